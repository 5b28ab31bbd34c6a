// The encrypted launcher log as it lies on the player's disk, rotated or not, damaged or not: what
// of it goes to support, split into sessions at their headers. Whatever the bytes, the attachment
// is the newest whole sessions that fit, in file order, and nothing else.
//
// Input: one byte that pads the newer file at its front with that many times 1 KiB of filler (so
// headers fall at and across the boundaries of the pieces the splitter reads the file in), one
// byte for the size limit (that many times 256 bytes, 0 for none that fits), then the older file
// (rar-izovezur.elog.old), "\n--newer--\n" and the newer one. Without the separator there is only
// the newer file.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "reports/support_log_upload.h"

namespace {

using namespace vev::launcher;

constexpr std::string_view newerSeparator = "\n--newer--\n";
// A session's header begins with the format's magic and version 1 (little-endian).
const std::string sessionHeader("ZOZORAV1\x01\x00", 10);

struct Session {
    std::size_t file;
    std::size_t begin;
    std::size_t end;
};

// The sessions of the files in order, found in each whole file at once: whatever a file begins
// with belongs to its first session, and every header begins another.
std::vector<Session> sessionsOf(const std::vector<std::string>& files) {
    std::vector<Session> sessions;
    for (std::size_t file = 0; file < files.size(); ++file) {
        const std::string& content = files[file];
        if (content.empty()) {
            continue;
        }
        std::vector<std::size_t> starts{0};
        for (std::size_t at = content.find(sessionHeader, 1); at != std::string::npos;
             at = content.find(sessionHeader, at + 1)) {
            starts.push_back(at);
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            sessions.push_back({file, starts[i], i + 1 < starts.size() ? starts[i + 1] : content.size()});
        }
    }
    return sessions;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t padding = static_cast<std::size_t>(data[0]) * 1024;
    const std::uintmax_t maxBytes = static_cast<std::uintmax_t>(data[1]) * 256;
    const std::string_view rest = vev::fuzz::inputText(data + 2, size - 2);
    const std::size_t separator = rest.find(newerSeparator);
    std::vector<std::string> contents;
    if (separator != std::string_view::npos) {
        contents.emplace_back(rest.substr(0, separator));
        contents.emplace_back(std::string(padding, '.') +
                              std::string(rest.substr(separator + newerSeparator.size())));
    } else {
        contents.emplace_back(std::string(padding, '.') + std::string(rest));
    }

    const std::filesystem::path folder = vev::fuzz::scratchDirectory();
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        files.push_back(folder / (i + 1 < contents.size() ? "rar-izovezur.elog.old" : "rar-izovezur.elog"));
        vev::fuzz::writeFile(files.back(), contents[i]);
    }
    // A file that is not there is passed over, as a log that was never rotated.
    files.insert(files.begin(), folder / "never-written.elog");

    LogSessionsAttachment attachment;
    try {
        attachment = newestLogSessions(files, maxBytes);
    } catch (const std::exception&) {
        vev::fuzz::fail("files that can be read were not");
    }

    const std::vector<Session> sessions = sessionsOf(contents);
    std::size_t first = sessions.size();
    std::uintmax_t total = 0;
    while (first > 0 && total + (sessions[first - 1].end - sessions[first - 1].begin) <= maxBytes) {
        total += sessions[first - 1].end - sessions[first - 1].begin;
        --first;
    }
    std::string expected;
    for (std::size_t i = first; i < sessions.size(); ++i) {
        const Session& session = sessions[i];
        expected += contents[session.file].substr(session.begin, session.end - session.begin);
    }
    if (attachment.content.size() > maxBytes) {
        vev::fuzz::fail("an attachment larger than its limit");
    }
    if (attachment.sessionsLeftOut != first) {
        vev::fuzz::fail("the sessions left out are not the older ones that did not fit");
    }
    if (attachment.content != expected) {
        vev::fuzz::fail("the attachment is not the newest whole sessions that fit, in file order");
    }
    return 0;
}
