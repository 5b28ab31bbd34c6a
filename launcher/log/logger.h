#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vev::launcher {

class EncryptedLogWriter;

// Where a log that grew past Logger::maxFileBytes goes at the start of a run: the same name with
// ".old" added ("rar-izovezur.elog.old"). There is one such file; the next rotation replaces it.
std::filesystem::path rotatedLogFilePath(const std::filesystem::path& logFile);

// The launcher's one log. Every line goes to the encrypted log file (one session per Logger) and
// into a bounded list of recent lines, from which failure reports take their excerpt. When the
// file cannot be opened or a write fails, the Logger carries on in memory only: logging never
// stops the launcher.
class Logger {
public:
    static constexpr std::size_t maxRecentLines = 512;
    static constexpr std::uint64_t maxRecentBytes = 98304;
    static constexpr std::size_t maxExcerptBytes = 49152;
    // A log file larger than this when a Logger opens it is moved aside first (rotatedLogFilePath),
    // so that the file and its rotated copy together stay near the 2 MiB one support upload can
    // carry: the newest sessions of both fit in an upload, and the disk use stays bounded.
    static constexpr std::uintmax_t maxFileBytes = 1048576;

    // Creates the file's folder (a failure throws the filesystem error "create_directories"),
    // rotates a file past maxFileBytes, and opens the encrypted sink; a sink that cannot be
    // opened only leaves the Logger memory-only.
    explicit Logger(std::filesystem::path logFilePath);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void info(std::string_view message);
    void warn(std::string_view message);
    void error(std::string_view message);
    // level is "INFO", "WARN" or "ERROR".
    void write(std::string_view level, std::string_view message);

    // The newest lines, oldest first, joined by "\n", at most maxExcerptBytes; no final line end.
    std::string sessionExcerpt() const;

    bool writesToFile() const { return sink_ != nullptr; }

private:
    std::filesystem::path logFilePath_;
    std::unique_ptr<EncryptedLogWriter> sink_;
    mutable std::mutex bufferLock_;
    std::deque<std::string> recentLines_;
    std::uint64_t recentBytes_ = 0;
};

} // namespace vev::launcher
