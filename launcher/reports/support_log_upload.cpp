#include "reports/support_log_upload.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "log/logger.h"
#include "reports/report_submission.h"
#include "update/http_client.h"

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

bool uploadSupportLog(httplib::Client& client, const json& reportDocument, const std::filesystem::path& file,
                      std::string_view kind, std::string_view reportId, std::string_view attachmentToken,
                      std::string_view installationId, std::string_view partnerId,
                      std::string_view processType, Logger& log) {
    if (file.empty() || reportId.empty() || attachmentToken.empty()) {
        return false;
    }
    const std::string subject = "pending " + std::string(kind);

    // The size first, so that an oversized file is never read into memory.
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(file, sizeError);
    if (sizeError || size == 0 || size > maxSupportLogBytes) {
        log.warn(subject + " attachment skipped due to invalid size: '" + reportPathText(file) + "'");
        return false;
    }
    const std::string format = logFormatForPath(file);
    if (format.empty()) {
        log.warn(subject + " attachment skipped due to unsupported extension: '" + reportPathText(file) + "'");
        return false;
    }

    std::string content = readFilePrefix(file, static_cast<std::size_t>(maxSupportLogBytes));
    if (content.empty()) {
        return false;
    }

    httplib::MultipartFormDataItems form{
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

    const httplib::Result result = client.Post(std::string(supportLogEndpointPath), form);
    if (!result) {
        log.warn(subject + " upload failed: " + httpErrorText(result.error()));
        return false;
    }
    if (result->status < 200 || result->status > 299) {
        log.warn(subject + " upload returned HTTP " + std::to_string(result->status));
        return false;
    }
    return true;
}

} // namespace vev::launcher
