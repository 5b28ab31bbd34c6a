#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log_private_key.h"

namespace vev::tools {

// The key id the launcher writes into every session header when it is built as shipped.
inline constexpr std::string_view defaultLogKeyId = "eidnq-yqhp-ptzw-p8";

// What can be wrong in a log file, each with its own name in the JSON output.
enum class LogProblemKind {
    authenticationFailed,
    indexOutOfSequence,
    copiedFromOtherSession,
    truncatedRecord,
    truncatedHeader,
    keyIdMismatch,
    keyUnwrapFailed,
    unknownData,
    unsupportedVersion,
};

// "authentication_failed", "index_out_of_sequence", ...
std::string_view logProblemKindName(LogProblemKind kind);

struct LogRecord {
    std::uint64_t offset = 0;
    std::uint64_t index = 0;
    std::string line{}; // the decrypted bytes as written: UTF-8 from the launcher, not checked here
};

struct LogSession {
    std::uint64_t offset = 0;
    std::uint64_t headerSize = 0;
    std::string keyId{};
    std::string processType{};
    std::string releaseId{};
    std::string build{};
    std::string channel{};
    std::uint64_t sessionId = 0;
    // False when the header was read but its file key was not usable (key id mismatch, wrong
    // private key): the header texts are still worth showing, the records cannot be read.
    bool keyUnwrapped = false;
    std::vector<LogRecord> records{};
};

struct LogProblem {
    std::uint64_t offset = 0;
    LogProblemKind kind = LogProblemKind::unknownData;
    std::string message{};
    // Filled where they apply, so scripts need not parse the message.
    std::optional<std::uint64_t> recordIndex{};
    std::optional<std::uint64_t> expectedIndex{};
    std::optional<std::uint64_t> neededBytes{};
    std::optional<std::uint64_t> availableBytes{};
    std::optional<std::uint64_t> sourceSessionOffset{};
};

// Bytes passed over while looking for the next session header after a problem.
struct SkippedBytes {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};

struct LogReadResult {
    std::uint64_t fileSize = 0;
    std::vector<LogSession> sessions{};
    std::vector<LogProblem> problems{};
    std::vector<SkippedBytes> skipped{};

    bool clean() const { return problems.empty(); }
};

// Reads a whole .elog file: every session header, every record decrypted and authenticated
// against its own session and position. Records of two sessions written at the same time
// (interleaved) each go to their own session. Damage does not stop it: each problem is recorded
// and reading resumes at the next session header. Throws only when OpenSSL itself fails.
LogReadResult readEncryptedLog(std::span<const unsigned char> file, const LogPrivateKey& key,
                               std::string_view expectedKeyId = defaultLogKeyId);

} // namespace vev::tools
