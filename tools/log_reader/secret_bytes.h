#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vev::tools {

// Key material that is wiped when it goes: the unwrapped file keys of a log and the private
// key text in memory. Not copyable, so no stray copy outlives the wipe.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    ~SecretBytes();
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::span<const unsigned char> view() const { return bytes_; }

    // Shrinks without reallocating, so the wiped buffer stays the only one.
    void shrink(std::size_t size);

private:
    void wipe() noexcept;

    std::vector<unsigned char> bytes_;
};

} // namespace vev::tools
