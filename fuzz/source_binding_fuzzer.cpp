// The partner binding slot of the launcher's own executable, which a partner (or anyone who
// edits the file) fills: the slot search over the file's bytes and the payload document inside.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "source_binding.h"

namespace {

using namespace vev::launcher;

void checkPayload(std::string_view payload) {
    std::optional<SourceBinding> binding;
    try {
        binding = parseSourceBindingPayload(payload);
    } catch (const std::exception&) {
        return;
    }
    if (!binding) {
        return;
    }
    if (binding->distributionMode != singlePartnerDistributionMode ||
        !isValidPartnerSlug(binding->lockedPartnerSlug)) {
        vev::fuzz::fail("a binding that breaks the binding rules was accepted");
    }
    // The document the release tool writes for that partner must give the same binding.
    if (parseSourceBindingPayload(sourceBindingDocument(binding->lockedPartnerSlug)) != binding) {
        vev::fuzz::fail("the document of an accepted binding reads back differently");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    const std::optional<BindingPayloadArea> area = findBindingSlot(bytes);
    if (area) {
        if (area->begin > area->end || area->end > bytes.size()) {
            vev::fuzz::fail("the slot's payload area lies outside the file");
        }
        checkPayload(vev::fuzz::inputText(data + area->begin, area->end - area->begin));
    }
    // The payload reader on its own, for documents the slot search would rarely reach.
    if (size <= sourceBindingPayloadSize) {
        checkPayload(vev::fuzz::inputText(data, size));
    }
    return 0;
}
