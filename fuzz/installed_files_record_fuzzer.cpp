// installed-files.tsv on the player's disk (anything on the machine can have written or cut it
// short): what the reader takes from it stays in the client's part of the app folder, in order,
// and is exactly what the file says.
//
// Input: the record file's bytes.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "launcher_paths.h"
#include "update/content/installed_content_record.h"

namespace {

using namespace vev::launcher;

const LauncherPaths& fuzzPaths() {
    static const LauncherPaths paths = [] {
        LauncherPaths made = launcherPathsBelow(vev::fuzz::scratchDirectory() / "local-app-data");
        ensureLauncherDirectories(made);
        return made;
    }();
    return paths;
}

// The launcher's own entries in root, spelled as the record would (the fuzz tree is native: the
// letter case counts).
bool namesLauncherOwnPath(std::string_view path) {
    static const std::set<std::string, std::less<>> own = {
        "launcher", "launcher-updates", "downloads", "releases", "tmp", "logs"};
    static const std::set<std::string, std::less<>> ownFiles = {
        "current.json", "launcher-installation-id", "accepted-manifest.json", "installed-content.cidx",
        "installed-files.tsv"};
    const std::string_view first = path.substr(0, path.find('/'));
    return own.contains(first) || (first.size() == path.size() && ownFiles.contains(path));
}

// Stays below the root whatever joins it: relative, no "." or ".." or empty segment, no
// backslash or colon, no control character.
bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find_first_of("\\:") != std::string_view::npos) {
        return false;
    }
    for (const char c : path) {
        if (static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return false;
        }
        start = end + 1;
    }
    return vev::fuzz::isUtf8(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = vev::fuzz::inputText(data, size);
    const LauncherPaths& paths = fuzzPaths();
    vev::fuzz::writeFile(installedFilesRecordPath(paths), input);

    std::string rewritten;
    std::string last;
    std::uint64_t count = 0;
    try {
        InstalledFilesReader reader(paths, installedFilesRecordPath(paths));
        rewritten = "vev-installed-files\t1\t" + reader.releaseId() + "\n";
        InstalledFileState state;
        while (reader.next(state)) {
            if (!isPlainRelativePath(state.path) || namesLauncherOwnPath(state.path)) {
                vev::fuzz::fail("a path outside the client's part of the app folder was read");
            }
            if (count > 0 && !(last < state.path)) {
                vev::fuzz::fail("paths were read out of order or twice");
            }
            const bool folder = state.kind == ContentEntryKind::folder;
            if (folder && (state.sizeBytes != 0 || state.lastWriteTicks != 0)) {
                vev::fuzz::fail("a folder was read with a size or a time");
            }
            if (state.lastWriteTicks < 0) {
                vev::fuzz::fail("a time before the clock's start was read");
            }
            rewritten += std::string(folder ? "d" : "f") + "\t" + std::to_string(state.sizeBytes) + "\t" +
                         std::to_string(state.lastWriteTicks) + "\t" + state.path + "\n";
            last = state.path;
            ++count;
        }
    } catch (const std::exception& error) {
        if (std::string_view(error.what()).rfind("installed files record error: ", 0) != 0) {
            vev::fuzz::fail("a refusal without the record's error prefix");
        }
        return 0;
    }
    // One spelling per record: what was read, written out again, is the file byte for byte.
    rewritten += "end\t" + std::to_string(count) + "\n";
    if (rewritten != input) {
        vev::fuzz::fail("a record was read that is not the canonical text of what it holds");
    }
    return 0;
}
