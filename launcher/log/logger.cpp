#include "log/logger.h"

#include <system_error>

#include "build_config.h"
#include "log/append_only_file.h"
#include "log/encrypted_log_writer.h"
#include "log/log_output.h"
#include "ui/text_utils.h"

namespace vev::launcher {

std::filesystem::path rotatedLogFilePath(const std::filesystem::path& logFile) {
    std::filesystem::path rotated = logFile;
    rotated += ".old";
    return rotated;
}

Logger::Logger(std::filesystem::path logFilePath) : logFilePath_(std::move(logFilePath)) {
    if (logFilePath_.has_parent_path()) {
        std::error_code failure;
        std::filesystem::create_directories(logFilePath_.parent_path(), failure);
        if (failure) {
            throw std::filesystem::filesystem_error("create_directories", logFilePath_.parent_path(),
                                                    failure);
        }
    }
    // Before the new session begins, so that the file starting now holds it whole. A file another
    // launcher holds without sharing it is left as it is, for a later start.
    rotateLogFile(logFilePath_, rotatedLogFilePath(logFilePath_), maxFileBytes);
    auto writer = std::make_unique<EncryptedLogWriter>();
    const EncryptedLogHeaderFields fields{std::string(BuildConfig::encryptedLogKeyId), "launcher",
                                          std::string(BuildConfig::releaseId),
                                          std::string(BuildConfig::build), std::string(BuildConfig::channel)};
    std::string failure;
    if (writer->open(logFilePath_, fields, BuildConfig::encryptedLogPublicKeyPem, &failure)) {
        sink_ = std::move(writer);
    } else {
        writeDebuggerOutput("RARIzovezur encrypted log sink init failed: " + failure + "\n");
    }
}

// Declared here, where EncryptedLogWriter is complete. Members go in reverse order: the recent
// lines first, then the sink, which closes the file.
Logger::~Logger() = default;

void Logger::info(std::string_view message) {
    write("INFO", message);
}

void Logger::warn(std::string_view message) {
    write("WARN", message);
}

void Logger::error(std::string_view message) {
    write("ERROR", message);
}

void Logger::write(std::string_view level, std::string_view message) {
    std::string line = logTimestamp();
    line += " [";
    line += level;
    line += "] ";
    line += message;
    {
        const std::lock_guard<std::mutex> hold(bufferLock_);
        recentLines_.push_back(line);
        recentBytes_ += line.size() + 1;
        while (!recentLines_.empty() &&
               (recentLines_.size() > maxRecentLines || recentBytes_ > maxRecentBytes)) {
            recentBytes_ -= recentLines_.front().size() + 1;
            recentLines_.pop_front();
        }
    }
    if (sink_) {
        std::string failure;
        if (!sink_->append(line, &failure)) {
            // The file keeps what it has; no reopening, so a broken disk cannot flood the run.
            writeDebuggerOutput("RARIzovezur encrypted log sink write failed: " + failure + "\n");
            sink_.reset();
        }
    }
}

std::string Logger::sessionExcerpt() const {
    const std::lock_guard<std::mutex> hold(bufferLock_);
    if (recentLines_.empty()) {
        return {};
    }
    const std::string& newest = recentLines_.back();
    if (newest.size() > maxExcerptBytes) {
        // The line's end, from the first whole character: a report carries only whole ones.
        return newest.substr(utf8SuffixStart(newest, newest.size() - maxExcerptBytes));
    }
    // Walk back from the newest line while the older one still fits, then join oldest first.
    std::size_t total = newest.size();
    std::size_t first = recentLines_.size() - 1;
    while (first > 0 && total + 1 + recentLines_[first - 1].size() <= maxExcerptBytes) {
        total += 1 + recentLines_[first - 1].size();
        --first;
    }
    std::string excerpt;
    excerpt.reserve(total);
    for (std::size_t i = first; i < recentLines_.size(); ++i) {
        if (i != first) {
            excerpt += '\n';
        }
        excerpt += recentLines_[i];
    }
    return excerpt;
}

} // namespace vev::launcher
