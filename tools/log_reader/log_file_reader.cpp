#include "log_file_reader.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include <openssl/evp.h>

#include "printable_text.h"

namespace vev::tools {
namespace {

constexpr std::string_view headerMagic = "ZOZORAV1";
constexpr std::string_view recordMagic = "ELGR";
constexpr std::uint16_t supportedVersion = 1;
constexpr std::size_t fileKeySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
// Magic, version, the five text lengths, sessionId and the wrapped key's length: a header is
// never shorter than this.
constexpr std::uint64_t headerFixedSize = 8 + 2 + 5 * 2 + 8 + 4;
// Magic, index, nonce and length come before the ciphertext; the tag after it.
constexpr std::uint64_t recordPrefixSize = 4 + 8 + nonceSize + 4;
constexpr std::uint64_t recordFixedSize = recordPrefixSize + tagSize;

using Bytes = std::span<const unsigned char>;

std::string_view asText(Bytes bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads little-endian fields; every read is preceded by has(), so nothing here runs past the end.
class Cursor {
public:
    Cursor(Bytes file, std::size_t offset) : file_(file), position_(offset) {}

    std::size_t position() const { return position_; }
    bool has(std::uint64_t count) const { return count <= file_.size() - position_; }

    std::uint64_t little(std::size_t width) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value |= std::uint64_t{file_[position_ + i]} << (8 * i);
        }
        position_ += width;
        return value;
    }

    Bytes take(std::size_t count) {
        const Bytes part = file_.subspan(position_, count);
        position_ += count;
        return part;
    }

private:
    Bytes file_;
    std::size_t position_;
};

// The associated data of record `index` in a session: it ties the record to that session's
// texts and sessionId and to its position, so records cannot be moved unnoticed.
std::string associatedData(const LogSession& session, std::uint64_t index) {
    std::string data;
    data.reserve(headerMagic.size() + session.keyId.size() + session.processType.size() +
                 session.releaseId.size() + session.build.size() + session.channel.size() + 48);
    data += headerMagic;
    for (const std::string* text :
         {&session.keyId, &session.processType, &session.releaseId, &session.build, &session.channel}) {
        data += '\n';
        data += *text;
    }
    data += '\n';
    data += std::to_string(session.sessionId);
    data += '\n';
    data += std::to_string(index);
    return data;
}

// AES-256-GCM decryption with the tag checked; nullopt when the record does not authenticate.
std::optional<std::string> openRecord(const SecretBytes& key, Bytes nonce, Bytes ciphertext, Bytes tag,
                                      std::string_view aad) {
    EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) !=
            1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        throw std::runtime_error("cannot set up AES-256-GCM decryption: " + takeOpenSslError());
    }
    // OpenSSL counts in int; a record may in principle be larger, so it goes in slices.
    constexpr std::size_t slice = 1 << 20;
    int written = 0;
    for (std::size_t done = 0; done < aad.size(); done += slice) {
        const std::size_t count = std::min(slice, aad.size() - done);
        if (EVP_DecryptUpdate(context.get(), nullptr, &written,
                              reinterpret_cast<const unsigned char*>(aad.data()) + done,
                              static_cast<int>(count)) != 1) {
            return std::nullopt;
        }
    }
    std::string plain(ciphertext.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    for (std::size_t done = 0; done < ciphertext.size(); done += slice) {
        const std::size_t count = std::min(slice, ciphertext.size() - done);
        if (EVP_DecryptUpdate(context.get(), out + done, &written, ciphertext.data() + done,
                              static_cast<int>(count)) != 1) {
            return std::nullopt;
        }
    }
    std::array<unsigned char, tagSize> expectedTag{};
    std::copy(tag.begin(), tag.end(), expectedTag.begin());
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagSize),
                            expectedTag.data()) != 1) {
        throw std::runtime_error("cannot set the GCM tag: " + takeOpenSslError());
    }
    unsigned char finalBlock[16];
    if (EVP_DecryptFinal_ex(context.get(), finalBlock, &written) != 1) {
        return std::nullopt;
    }
    return plain;
}

// One header as found at one offset, with its file key when that could be unwrapped.
struct HeaderReading {
    enum class Status {
        complete,
        truncated,
        unsupportedVersion,
    };
    enum class KeyStatus {
        unwrapped,
        keyIdMismatch,
        unwrapFailed,
        wrongKeySize,
    };

    Status status = Status::truncated;
    KeyStatus keyStatus = KeyStatus::unwrapFailed;
    LogSession session; // texts, sessionId, offset and size when complete
    std::uint16_t version = 0;
    std::uint64_t neededBytes = 0; // when truncated: what the header needs, as far as it tells
    std::uint64_t availableBytes = 0;
    std::optional<std::uint64_t> cutBy; // the session header that cuts this one short
    std::size_t unwrappedSize = 0;
    Bytes wrappedKey;
    std::optional<SecretBytes> fileKey;
};

std::string hexPreview(Bytes bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes.first(std::min<std::size_t>(bytes.size(), 8))) {
        if (!text.empty()) {
            text += ' ';
        }
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

std::string quotedText(std::string_view text) {
    return "\"" + printableText(text) + "\"";
}

class LogFileReading {
public:
    LogFileReading(Bytes file, const LogPrivateKey& key, std::string_view expectedKeyId)
        : file_(file), key_(key), expectedKeyId_(expectedKeyId) {}

    LogReadResult run() {
        result_.fileSize = file_.size();
        findHeaders();
        const std::string_view text = asText(file_);
        while (position_ < file_.size()) {
            const std::string_view rest = text.substr(position_);
            // A magic cut short ends where the file ends or where the next session begins.
            const std::string_view beforeNextHeader =
                rest.substr(0, nextHeaderAfter(position_).value_or(file_.size()) - position_);
            const auto cutMagic = [&](std::string_view magic) {
                return beforeNextHeader.size() < magic.size() && magic.starts_with(beforeNextHeader);
            };
            if (rest.starts_with(headerMagic) || cutMagic(headerMagic)) {
                readHeaderAt(position_);
            } else if (session_ && (rest.starts_with(recordMagic) || cutMagic(recordMagic))) {
                readRecordAt(position_);
            } else {
                reportUnknownData(position_);
            }
        }
        return std::move(result_);
    }

private:
    // The first pass: every header in the file, so a record that fails under its own session
    // can be tried against the others, and truncation can be told by the header that follows.
    void findHeaders() {
        const std::string_view text = asText(file_);
        for (std::size_t at = text.find(headerMagic); at != std::string_view::npos;
             at = text.find(headerMagic, at + 1)) {
            headerOffsets_.push_back(at);
        }
        headers_.reserve(headerOffsets_.size());
        for (const std::size_t offset : headerOffsets_) {
            headers_.push_back(readHeader(offset));
        }
    }

    std::optional<std::size_t> nextHeaderAfter(std::size_t offset) const {
        const auto next = std::upper_bound(headerOffsets_.begin(), headerOffsets_.end(), offset);
        if (next == headerOffsets_.end()) {
            return std::nullopt;
        }
        return *next;
    }

    // The header at offset as far as the bytes before `end` tell: complete, cut short (with
    // the size it needs so far) or of a version whose layout is unknown.
    HeaderReading parseHeader(std::size_t offset, std::size_t end) const {
        HeaderReading reading;
        reading.session.offset = offset;
        reading.neededBytes = headerFixedSize;
        reading.availableBytes = end - offset;
        Cursor cursor(file_.first(end), offset);
        if (!cursor.has(headerMagic.size() + 2)) {
            return reading;
        }
        cursor.take(headerMagic.size());
        reading.version = static_cast<std::uint16_t>(cursor.little(2));
        if (reading.version != supportedVersion) {
            reading.status = HeaderReading::Status::unsupportedVersion;
            return reading;
        }
        for (std::string* text :
             {&reading.session.keyId, &reading.session.processType, &reading.session.releaseId,
              &reading.session.build, &reading.session.channel}) {
            if (!cursor.has(2)) {
                return reading;
            }
            const std::uint64_t length = cursor.little(2);
            reading.neededBytes += length;
            if (!cursor.has(length)) {
                return reading;
            }
            *text = std::string(asText(cursor.take(length)));
        }
        if (!cursor.has(8 + 4)) {
            return reading;
        }
        reading.session.sessionId = cursor.little(8);
        const std::uint64_t wrappedSize = cursor.little(4);
        reading.neededBytes += wrappedSize;
        if (!cursor.has(wrappedSize)) {
            return reading;
        }
        reading.wrappedKey = cursor.take(wrappedSize);
        reading.session.headerSize = cursor.position() - offset;
        reading.status = HeaderReading::Status::complete;
        return reading;
    }

    void unwrapFileKey(HeaderReading& reading) const {
        if (reading.session.keyId != expectedKeyId_) {
            reading.keyStatus = HeaderReading::KeyStatus::keyIdMismatch;
            return;
        }
        std::optional<SecretBytes> fileKey = key_.unwrap(reading.wrappedKey);
        if (!fileKey) {
            reading.keyStatus = HeaderReading::KeyStatus::unwrapFailed;
        } else if (fileKey->size() != fileKeySize) {
            reading.keyStatus = HeaderReading::KeyStatus::wrongKeySize;
            reading.unwrappedSize = fileKey->size();
        } else {
            reading.keyStatus = HeaderReading::KeyStatus::unwrapped;
            reading.session.keyUnwrapped = true;
            reading.fileKey = std::move(fileKey);
        }
    }

    HeaderReading readHeader(std::size_t offset) const {
        const std::optional<std::size_t> next = nextHeaderAfter(offset);
        if (!asText(file_.subspan(offset)).starts_with(headerMagic)) {
            // Only the start of a magic: the file or the session ended right there.
            HeaderReading cut = parseHeader(offset, next.value_or(file_.size()));
            cut.cutBy = next;
            return cut;
        }
        HeaderReading reading = parseHeader(offset, file_.size());
        const std::uint64_t extent =
            reading.status == HeaderReading::Status::complete             ? reading.session.headerSize
            : reading.status == HeaderReading::Status::unsupportedVersion ? headerMagic.size() + 2
                                                                          : reading.neededBytes;
        const bool reachesNextHeader = next && *next - offset < extent;
        if (reading.status == HeaderReading::Status::complete) {
            unwrapFileKey(reading);
            // Only a key that unwraps makes a header that reaches into the next one its own.
            if (!reachesNextHeader || reading.keyStatus == HeaderReading::KeyStatus::unwrapped) {
                return reading;
            }
        } else if (!reachesNextHeader) {
            return reading;
        }
        // A session cut short while its header was written, followed by the next session's
        // header: what this header needs is told only by the bytes before that one.
        HeaderReading cut = parseHeader(offset, *next);
        cut.status = HeaderReading::Status::truncated;
        cut.cutBy = *next;
        return cut;
    }

    void readHeaderAt(std::size_t offset) {
        const auto found = std::lower_bound(headerOffsets_.begin(), headerOffsets_.end(), offset);
        // Only a magic cut short (by the end of the file or by the next session) is not among
        // the headers found.
        HeaderReading cutMagic;
        const bool listed = found != headerOffsets_.end() && *found == offset;
        if (!listed) {
            cutMagic = readHeader(offset);
        }
        const HeaderReading& header =
            listed ? headers_[static_cast<std::size_t>(found - headerOffsets_.begin())] : cutMagic;
        const std::string where = "session header at offset " + std::to_string(offset);

        if (header.status == HeaderReading::Status::truncated) {
            report({.offset = offset,
                    .kind = LogProblemKind::truncatedHeader,
                    .message = where + " is cut short: it needs at least " +
                               std::to_string(header.neededBytes) + " bytes, only " +
                               std::to_string(header.availableBytes) + " remain " +
                               remainderPlace(header.cutBy),
                    .neededBytes = header.neededBytes,
                    .availableBytes = header.availableBytes});
            resynchronise(offset);
            return;
        }
        if (header.status == HeaderReading::Status::unsupportedVersion) {
            report({.offset = offset,
                    .kind = LogProblemKind::unsupportedVersion,
                    .message = where + " has format version " + std::to_string(header.version) +
                               "; this reader knows version " + std::to_string(supportedVersion)});
            resynchronise(offset);
            return;
        }

        LogSession session = header.session;
        result_.sessions.push_back(std::move(session));
        switch (header.keyStatus) {
        case HeaderReading::KeyStatus::unwrapped:
            session_ = &header;
            resultSession_ = result_.sessions.size() - 1;
            expectedIndex_ = 0;
            started_[&header] = {*resultSession_, 0};
            position_ = offset + header.session.headerSize;
            return;
        case HeaderReading::KeyStatus::keyIdMismatch:
            report({.offset = offset,
                    .kind = LogProblemKind::keyIdMismatch,
                    .message = where + " names key id " + quotedText(header.session.keyId) + " where " +
                               quotedText(expectedKeyId_) + " is expected (--key-id sets the expected one)"});
            break;
        case HeaderReading::KeyStatus::unwrapFailed:
            report({.offset = offset,
                    .kind = LogProblemKind::keyUnwrapFailed,
                    .message =
                        "the file key of the " + where +
                        " does not unwrap with the given private key (another key, or a damaged header)"});
            break;
        case HeaderReading::KeyStatus::wrongKeySize:
            report({.offset = offset,
                    .kind = LogProblemKind::keyUnwrapFailed,
                    .message = "the file key of the " + where + " unwraps to " +
                               std::to_string(header.unwrappedSize) + " bytes instead of " +
                               std::to_string(fileKeySize)});
            break;
        }
        resynchronise(offset);
    }

    void readRecordAt(std::size_t offset) {
        const std::optional<std::size_t> next = nextHeaderAfter(offset);
        const auto truncated = [&](std::uint64_t needed, std::optional<std::uint64_t> index) {
            const bool cut = next && *next - offset < needed;
            const std::uint64_t available = cut ? *next - offset : file_.size() - offset;
            report({.offset = offset,
                    .kind = LogProblemKind::truncatedRecord,
                    .message = "record at offset " + std::to_string(offset) + " is cut short: it needs " +
                               (index ? "" : "at least ") + std::to_string(needed) + " bytes, only " +
                               std::to_string(available) + " remain " +
                               remainderPlace(cut ? next : std::nullopt),
                    .recordIndex = index,
                    .neededBytes = needed,
                    .availableBytes = available});
            resynchronise(offset);
        };

        // Until the record authenticates, its index and length are only claims: a session that
        // ends in a partly written record is followed by the next session's header, which then
        // provides the rest of the record's fields.
        const std::uint64_t beforeNextHeader = next ? *next - offset : file_.size() - offset;
        Cursor cursor(file_, offset);
        if (!cursor.has(recordPrefixSize)) {
            truncated(recordFixedSize, std::nullopt);
            return;
        }
        cursor.take(recordMagic.size());
        const std::uint64_t index = cursor.little(8);
        const Bytes nonce = cursor.take(nonceSize);
        const std::uint64_t length = cursor.little(4);
        const std::uint64_t size = recordFixedSize + length;
        const bool inFile = cursor.has(length + tagSize);
        const Bytes ciphertext = inFile ? cursor.take(length) : Bytes();
        const Bytes tag = inFile ? cursor.take(tagSize) : Bytes();
        const LogSession& own = session_->session;

        if (inFile && index == expectedIndex_) {
            if (auto line =
                    openRecord(*session_->fileKey, nonce, ciphertext, tag, associatedData(own, index))) {
                result_.sessions[*resultSession_].records.push_back(
                    {.offset = offset, .index = index, .line = std::move(*line)});
                position_ = offset + size;
                ++expectedIndex_;
                started_[session_].nextIndex = expectedIndex_;
                return;
            }
        }
        if (beforeNextHeader < recordPrefixSize) {
            truncated(recordFixedSize, std::nullopt);
            return;
        }
        if (!inFile || beforeNextHeader < size) {
            truncated(size, index);
            return;
        }
        // Two launcher runs write at the same time when one hands over to the next and still logs
        // its last lines: their records interleave. A record that authenticates as the next one of
        // a session begun earlier in the file is that session's, not damage.
        for (auto& [header, started] : started_) {
            if (header == session_ || !header->fileKey || index != started.nextIndex) {
                continue;
            }
            if (auto line = openRecord(*header->fileKey, nonce, ciphertext, tag,
                                       associatedData(header->session, index))) {
                result_.sessions[started.resultSession].records.push_back(
                    {.offset = offset, .index = index, .line = std::move(*line)});
                ++started.nextIndex;
                position_ = offset + size;
                return;
            }
        }
        const std::string where = "record " + std::to_string(index) + " at offset " + std::to_string(offset);
        if (index != expectedIndex_) {
            report({.offset = offset,
                    .kind = LogProblemKind::indexOutOfSequence,
                    .message = "record at offset " + std::to_string(offset) + " carries index " +
                               std::to_string(index) + " where index " + std::to_string(expectedIndex_) +
                               " belongs (records removed, reordered or inserted)",
                    .recordIndex = index,
                    .expectedIndex = expectedIndex_});
            resynchronise(offset);
            return;
        }
        for (const HeaderReading& other : headers_) {
            if (&other == session_ || !other.fileKey) {
                continue;
            }
            if (openRecord(*other.fileKey, nonce, ciphertext, tag, associatedData(other.session, index))) {
                report({.offset = offset,
                        .kind = LogProblemKind::copiedFromOtherSession,
                        .message = where + " does not belong to the session at offset " +
                                   std::to_string(own.offset) +
                                   ": record copied from the session at offset " +
                                   std::to_string(other.session.offset),
                        .recordIndex = index,
                        .sourceSessionOffset = other.session.offset});
                resynchronise(offset);
                return;
            }
        }
        report({.offset = offset,
                .kind = LogProblemKind::authenticationFailed,
                .message =
                    where +
                    " fails authentication: its bytes were altered, or it comes from no session in this file",
                .recordIndex = index});
        resynchronise(offset);
    }

    void reportUnknownData(std::size_t offset) {
        const Bytes rest = file_.subspan(offset);
        std::string message;
        if (!session_ && asText(rest).starts_with(recordMagic)) {
            message = "a record at offset " + std::to_string(offset) + " with no session header before it";
        } else {
            message = "unknown data at offset " + std::to_string(offset) + " where " +
                      (session_ ? "a record or a session header" : "a session header") + " should begin (" +
                      hexPreview(rest) + (rest.size() > 8 ? " ...)" : ")");
        }
        report({.offset = offset, .kind = LogProblemKind::unknownData, .message = std::move(message)});
        resynchronise(offset);
    }

    static std::string remainderPlace(std::optional<std::uint64_t> cutBy) {
        return cutBy ? "before the session header at offset " + std::to_string(*cutBy) : "in the file";
    }

    void report(LogProblem problem) { result_.problems.push_back(std::move(problem)); }

    // After a problem nothing that follows in its session can be trusted to be where its
    // framing says (a failed record's length is as doubtful as its contents), so reading goes on
    // at the next session header, and the bytes passed over are reported.
    void resynchronise(std::size_t problemOffset) {
        const std::size_t resume = nextHeaderAfter(problemOffset).value_or(file_.size());
        result_.skipped.push_back({.offset = problemOffset, .count = resume - problemOffset});
        position_ = resume;
        session_ = nullptr;
        resultSession_.reset();
    }

    Bytes file_;
    const LogPrivateKey& key_;
    std::string expectedKeyId_;
    std::vector<std::size_t> headerOffsets_;
    std::vector<HeaderReading> headers_; // one per entry of headerOffsets_
    LogReadResult result_;
    std::size_t position_ = 0;
    const HeaderReading* session_ = nullptr; // the session whose records are being read
    std::optional<std::size_t> resultSession_;
    std::uint64_t expectedIndex_ = 0;
    // Every session whose header was read with a usable key: where its records go and which index
    // comes next, so records of sessions written side by side find their own session.
    struct StartedSession {
        std::size_t resultSession = 0;
        std::uint64_t nextIndex = 0;
    };
    std::map<const HeaderReading*, StartedSession> started_;
};

} // namespace

std::string_view logProblemKindName(LogProblemKind kind) {
    switch (kind) {
    case LogProblemKind::authenticationFailed:
        return "authentication_failed";
    case LogProblemKind::indexOutOfSequence:
        return "index_out_of_sequence";
    case LogProblemKind::copiedFromOtherSession:
        return "copied_from_other_session";
    case LogProblemKind::truncatedRecord:
        return "truncated_record";
    case LogProblemKind::truncatedHeader:
        return "truncated_header";
    case LogProblemKind::keyIdMismatch:
        return "key_id_mismatch";
    case LogProblemKind::keyUnwrapFailed:
        return "key_unwrap_failed";
    case LogProblemKind::unknownData:
        return "unknown_data";
    case LogProblemKind::unsupportedVersion:
        return "unsupported_version";
    }
    return "unknown_problem";
}

LogReadResult readEncryptedLog(std::span<const unsigned char> file, const LogPrivateKey& key,
                               std::string_view expectedKeyId) {
    return LogFileReading(file, key, expectedKeyId).run();
}

} // namespace vev::tools
