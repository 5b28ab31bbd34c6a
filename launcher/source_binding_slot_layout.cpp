#include "source_binding_slot_layout.h"

#include <string_view>

namespace vev::launcher {

namespace {

// The shared first piece of both markers; the second pieces make them whole only when joined.
constexpr std::string_view markerLead = "\n--RAR-IZOVEZUR-";
constexpr std::string_view beginMarkerTail = "SOURCE-BINDING-V1--\n";
constexpr std::string_view endMarkerTail = "SOURCE-BINDING-END--\n";

std::string_view bytesAsText(const std::vector<unsigned char>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

std::string sourceBindingBeginMarker() {
    std::string marker(markerLead);
    marker += beginMarkerTail;
    return marker;
}

std::string sourceBindingEndMarker() {
    std::string marker(markerLead);
    marker += endMarkerTail;
    return marker;
}

std::optional<BindingPayloadArea> findBindingSlot(const std::vector<unsigned char>& bytes) {
    const std::string_view text = bytesAsText(bytes);
    const std::string begin = sourceBindingBeginMarker();
    const std::string end = sourceBindingEndMarker();
    // The last begin marker: anything that merely quotes the marker sits before the slot.
    const std::size_t beginAt = text.rfind(begin);
    if (beginAt == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t payloadBegin = beginAt + begin.size();
    if (text.size() - payloadBegin < end.size()) {
        return std::nullopt;
    }
    const std::size_t endAt = text.find(end, payloadBegin);
    if (endAt == std::string_view::npos) {
        return std::nullopt;
    }
    return BindingPayloadArea{payloadBegin, endAt};
}

} // namespace vev::launcher
