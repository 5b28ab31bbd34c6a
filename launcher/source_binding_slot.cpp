// The partner binding slot of RARIzovezur.exe. A partner's copy gets its payload area rewritten
// in the file itself (the vendor's release tool does it in place, so the size stays), and the
// installed copy has it blanked; the launcher finds the slot by its markers. The export names the
// slot's place in the image for anyone looking from outside. The section of its own keeps the
// array whole and in one piece, away from any merging of constants, and "used" keeps it even
// where nothing in the program refers to it.

#include "source_binding.h"

extern "C" __declspec(dllexport) constexpr unsigned char RARIzovezurSourceBindingSlot[]
    __attribute__((used, section(".rdata$binding_slot"))) =
        "\n--RAR-IZOVEZUR-SOURCE-BINDING-V1--\n"
        // As built, the launcher is bound to brenmor: the document, then 413 spaces to the end of
        // the 512-byte payload area.
        "{\n"
        "  \"schemaVersion\": 1,\n"
        "  \"distributionMode\": \"single_partner\",\n"
        "  \"lockedPartnerSlug\": \"brenmor\"\n"
        "}\n"
        "                                                           "
        "                                                           "
        "                                                           "
        "                                                           "
        "                                                           "
        "                                                           "
        "                                                           "
        "\n--RAR-IZOVEZUR-SOURCE-BINDING-END--\n";

namespace {

using vev::launcher::sourceBindingBeginMarkerSize;
using vev::launcher::sourceBindingPayloadSize;
using vev::launcher::sourceBindingSlotSize;

// The slot and its closing zero byte, with the payload area exactly where the markers say.
static_assert(sizeof(RARIzovezurSourceBindingSlot) == sourceBindingSlotSize + 1);
static_assert(RARIzovezurSourceBindingSlot[sourceBindingBeginMarkerSize - 1] == '\n');
static_assert(RARIzovezurSourceBindingSlot[sourceBindingBeginMarkerSize] == '{');
static_assert(RARIzovezurSourceBindingSlot[sourceBindingBeginMarkerSize + sourceBindingPayloadSize - 1] ==
              ' ');
static_assert(RARIzovezurSourceBindingSlot[sourceBindingBeginMarkerSize + sourceBindingPayloadSize] == '\n');
static_assert(RARIzovezurSourceBindingSlot[sourceBindingSlotSize] == 0);

} // namespace
