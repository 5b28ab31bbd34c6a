#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vev::launcher {

// SHA-256 of bytes that arrive piece by piece, for data that passes through the launcher once
// (a download as it is written) and should not be read back just to be hashed.
class Sha256Hasher {
public:
    // Throws std::runtime_error "SHA-256 digest failed" when OpenSSL cannot set up the digest.
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;
    Sha256Hasher(Sha256Hasher&&) noexcept;
    Sha256Hasher& operator=(Sha256Hasher&&) noexcept;

    // Throws "SHA-256 digest failed"; so do both after the hasher has ended.
    void update(const void* data, std::size_t length);
    // The digest of everything given (32 bytes). Ends the hasher.
    std::vector<unsigned char> finish();
    // The same as lower-case hex.
    std::string finishHex();
    // A hasher that has been given what this one has, and goes on from there on its own.
    Sha256Hasher copy() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::vector<unsigned char> sha256Digest(std::string_view bytes);
std::vector<unsigned char> sha256Digest(const std::vector<unsigned char>& bytes);
std::string toLowerHex(const std::vector<unsigned char>& bytes);
// Hashes the file in fixed-size chunks: memory does not grow with the file.
std::string sha256FileHex(const std::filesystem::path& path);

} // namespace vev::launcher
