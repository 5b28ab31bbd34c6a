#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// Where a partner binding sits in a launcher executable's bytes. Both the binding's reader and the
// one-pass image scan (launcher_image) find the slot by these markers.
namespace vev::launcher {

// The slot inside the executable: begin marker, payload area, end marker, then one zero byte.
inline constexpr std::size_t sourceBindingBeginMarkerSize = 36;
inline constexpr std::size_t sourceBindingPayloadSize = 512;
inline constexpr std::size_t sourceBindingEndMarkerSize = 37;
inline constexpr std::size_t sourceBindingSlotSize =
    sourceBindingBeginMarkerSize + sourceBindingPayloadSize + sourceBindingEndMarkerSize;

// Built at run time from two pieces each, so that the whole marker texts occur in the launcher
// executable only inside the slot, and a search for them never lands in the code's constants.
std::string sourceBindingBeginMarker();
std::string sourceBindingEndMarker();

// Offsets of the payload area in a file's bytes: [begin, end).
struct BindingPayloadArea {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const BindingPayloadArea&) const = default;
};

// The last begin marker, then the first end marker after it; nothing when either is missing.
std::optional<BindingPayloadArea> findBindingSlot(const std::vector<unsigned char>& bytes);

} // namespace vev::launcher
