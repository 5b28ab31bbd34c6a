#include "reports/support_log_upload.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "log/logger.h"
#include "reports/report_request.h"
#include "reports/report_submission.h"

namespace vev::launcher {

namespace {

using nlohmann::json;

constexpr std::string_view encryptedLogFormat = "encrypted";
constexpr std::string_view plainLogFormat = "plain";
// Files are read in pieces, so a small file costs no more memory than its size.
constexpr std::size_t readChunkBytes = 65536;

std::string asciiLowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The member's text when the document is an object and the member a string, otherwise "": the
// document is a file from disk, and a damaged one still gets its log uploaded.
std::string documentTextMember(const json& document, const char* name) {
    if (!document.is_object()) {
        return {};
    }
    const auto member = document.find(name);
    return member != document.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// A session header begins with its magic and the format version (1, little-endian); a match
// inside encrypted bytes is as unlikely as a collision of 80 random bits.
const std::string sessionMarker("ZOZORAV1\x01\x00", 10);

// The offsets where the sessions of an encrypted log begin: 0 (whatever the file starts with
// belongs to its first session) and every later header.
std::vector<std::uintmax_t> sessionStarts(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("could not open '" + reportPathText(file) + "'");
    }
    std::vector<std::uintmax_t> starts{0};
    std::string window;
    std::uintmax_t windowStart = 0;
    std::string chunk(readChunkBytes, '\0');
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (in.gcount() <= 0) {
            break;
        }
        window.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
        for (std::size_t at = window.find(sessionMarker); at != std::string::npos;
             at = window.find(sessionMarker, at + 1)) {
            if (windowStart + at > starts.back()) {
                starts.push_back(windowStart + at);
            }
        }
        // The tail that may hold the beginning of a marker the next piece completes.
        const std::size_t keep = std::min(window.size(), sessionMarker.size() - 1);
        windowStart += window.size() - keep;
        window.erase(0, window.size() - keep);
    }
    if (in.bad()) {
        throw std::runtime_error("could not read '" + reportPathText(file) + "'");
    }
    return starts;
}

std::string readFileRange(const std::filesystem::path& file, std::uintmax_t begin, std::uintmax_t length) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("could not open '" + reportPathText(file) + "'");
    }
    in.seekg(static_cast<std::streamoff>(begin));
    std::string content(static_cast<std::size_t>(length), '\0');
    in.read(content.data(), static_cast<std::streamsize>(length));
    if (in.bad()) {
        throw std::runtime_error("could not read '" + reportPathText(file) + "'");
    }
    content.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return content;
}

// One item of the upload form: a name and a content, with a file name and a content type when
// they are not empty.
struct FormItem {
    std::string name;
    std::string content;
    std::string filename;
    std::string contentType;
};

// A boundary that no log holds: 128 random bits in letters and digits behind a fixed prefix.
std::string newFormBoundary() {
    static constexpr char characters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::random_device seed;
    std::seed_seq sequence{seed(), seed(), seed(), seed()};
    std::mt19937 engine(sequence);
    std::string boundary = "vev-launcher-form-";
    for (int i = 0; i < 22; ++i) {
        boundary += characters[engine() % (sizeof(characters) - 1)];
    }
    return boundary;
}

// The form as a multipart/form-data body, part by part in the HTTP library's own layout. It is
// written here rather than by the library so that the upload can go out in pieces whose progress
// the transfer watch sees, with its length known in advance.
std::string multipartFormBody(const std::vector<FormItem>& items, const std::string& boundary) {
    std::string body;
    for (const FormItem& item : items) {
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + item.name + "\"";
        if (!item.filename.empty()) {
            body += "; filename=\"" + item.filename + "\"";
        }
        body += "\r\n";
        if (!item.contentType.empty()) {
            body += "Content-Type: " + item.contentType + "\r\n";
        }
        body += "\r\n";
        body += item.content;
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

std::string partFileName(const std::filesystem::path& file, std::string_view processType) {
    std::string name = reportPathText(file.filename());
    if (name.empty()) {
        name = std::string(processType) + "-support-log" + reportPathText(file.extension());
    }
    return name;
}

} // namespace

std::string logFormatForPath(const std::filesystem::path& path) {
    const std::string extension = asciiLowerCase(reportPathText(path.extension()));
    if (extension == ".elog") {
        return std::string(encryptedLogFormat);
    }
    if (extension == ".log") {
        return std::string(plainLogFormat);
    }
    return {};
}

std::string contentTypeForLogFormat(std::string_view format) {
    return format == plainLogFormat ? "text/plain" : "application/octet-stream";
}

std::string readFilePrefix(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("could not open '" + reportPathText(path) + "'");
    }
    std::string content;
    while (content.size() < limit) {
        const std::size_t offset = content.size();
        const std::size_t wanted = std::min(readChunkBytes, limit - offset);
        content.resize(offset + wanted);
        in.read(content.data() + offset, static_cast<std::streamsize>(wanted));
        content.resize(offset + static_cast<std::size_t>(in.gcount()));
        if (in.bad()) {
            // A read that broke off is not the file's beginning: support would get a log cut at
            // a random place with nothing to tell it so.
            throw std::runtime_error("could not read '" + reportPathText(path) + "'");
        }
        if (!in) {
            break;
        }
    }
    return content;
}

LogSessionsAttachment newestLogSessions(const std::vector<std::filesystem::path>& files,
                                        std::uintmax_t maxBytes) {
    struct Session {
        const std::filesystem::path* file;
        std::uintmax_t begin;
        std::uintmax_t end;
    };
    std::vector<Session> sessions;
    for (const std::filesystem::path& file : files) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::status(file, error)) || error) {
            continue;
        }
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (error || size == 0) {
            continue;
        }
        const std::vector<std::uintmax_t> starts = sessionStarts(file);
        for (std::size_t i = 0; i < starts.size() && starts[i] < size; ++i) {
            sessions.push_back(
                {&file, starts[i], i + 1 < starts.size() ? std::min(starts[i + 1], size) : size});
        }
    }
    // From the newest back, while the next older one still fits: support wants the latest runs,
    // and a gap in the middle would hide where the history breaks.
    std::size_t first = sessions.size();
    std::uintmax_t total = 0;
    while (first > 0 && total + (sessions[first - 1].end - sessions[first - 1].begin) <= maxBytes) {
        total += sessions[first - 1].end - sessions[first - 1].begin;
        --first;
    }
    LogSessionsAttachment attachment;
    attachment.sessionsLeftOut = first;
    attachment.content.reserve(static_cast<std::size_t>(total));
    for (std::size_t i = first; i < sessions.size(); ++i) {
        attachment.content +=
            readFileRange(*sessions[i].file, sessions[i].begin, sessions[i].end - sessions[i].begin);
    }
    return attachment;
}

bool uploadSupportLog(HttpClient& client, const json& reportDocument, const std::filesystem::path& file,
                      std::string_view kind, std::string_view reportId, std::string_view attachmentToken,
                      std::string_view installationId, std::string_view partnerId,
                      std::string_view processType, Logger& log, PendingUploadRound* round) {
    if (file.empty() || reportId.empty() || attachmentToken.empty()) {
        return false;
    }
    PendingUploadRound ownRound;
    PendingUploadRound& requests = round != nullptr ? *round : ownRound;
    if (!requests.serverAnswered()) {
        return false;
    }
    const std::string subject = "pending " + std::string(kind);

    // The size first, so that an oversized file is never read into memory. An encrypted log may
    // be larger: only its newest whole sessions are read.
    const std::string format = logFormatForPath(file);
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    if (sizeError || size == 0 || (size > maxSupportLogBytes && format != encryptedLogFormat)) {
        log.warn(subject + " attachment skipped due to invalid size: '" + reportPathText(file) + "'");
        return false;
    }
    if (format.empty()) {
        log.warn(subject + " attachment skipped due to unsupported extension: '" + reportPathText(file) +
                 "'");
        return false;
    }

    std::string content;
    if (format == encryptedLogFormat) {
        // The launcher's log only grows, and the sessions before its last rotation lie beside it:
        // the report it belongs to may be among those.
        LogSessionsAttachment sessions =
            newestLogSessions({rotatedLogFilePath(file), file}, maxSupportLogBytes);
        if (sessions.content.empty()) {
            log.warn(subject + " attachment skipped due to invalid size: '" + reportPathText(file) + "'");
            return false;
        }
        if (sessions.sessionsLeftOut > 0) {
            log.info(subject + " attachment leaves out " + std::to_string(sessions.sessionsLeftOut) +
                     " older session(s) to stay within " + std::to_string(maxSupportLogBytes) + " bytes");
        }
        content = std::move(sessions.content);
    } else {
        content = readFilePrefix(file, static_cast<std::size_t>(maxSupportLogBytes));
    }
    if (content.empty()) {
        return false;
    }

    std::vector<FormItem> form{
        {"attachmentToken", std::string(attachmentToken), "", ""},
        {"reportId", std::string(reportId), "", ""},
        {"installationId", std::string(installationId), "", ""},
        {"partnerId", std::string(partnerId), "", ""},
        {"logFormat", format, "", ""},
        {"log", std::move(content), partFileName(file, processType), contentTypeForLogFormat(format)},
    };
    // An encrypted log names its release and process in its own header; a plain one does not.
    if (format == plainLogFormat) {
        form.push_back({"releaseId", documentTextMember(reportDocument, "releaseId"), "", ""});
        form.push_back({"processType", std::string(processType), "", ""});
    }
    if (std::string assetKey = documentTextMember(reportDocument, "partnerSlug"); !assetKey.empty()) {
        form.push_back({"assetKey", std::move(assetKey), "", ""});
    }

    const std::string boundary = newFormBoundary();
    std::string body = multipartFormBody(form, boundary);
    form.clear();
    const TransferLimits limits = requests.limitsFor(supportLogUploadLimits(requests.limits(), body.size()));
    const ReportAnswer answer =
        postReportRequest(client, std::string(supportLogEndpointPath), std::move(body),
                          "multipart/form-data; boundary=" + boundary, requests.progress(), limits);
    if (!answer.responded) {
        log.warn(subject + " upload failed: " + answer.transportError);
        requests.recordNoAnswer();
        return false;
    }
    if (answer.status < 200 || answer.status > 299) {
        log.warn(subject + " upload returned HTTP " + std::to_string(answer.status));
        return false;
    }
    return true;
}

} // namespace vev::launcher
