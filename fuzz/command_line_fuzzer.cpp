// The arguments a player, a shortcut or a partner's page hands the launcher: the diagnostics
// switches, the partner-source options and the text conversions they pass through.
//
// Input: arguments separated by NUL bytes. A first byte with its low bit set gives the arguments
// as UTF-8 text; otherwise the rest are raw 32-bit wchar_t units (the native wchar_t), which
// reach code points no UTF-8 input can: surrogates and values above U+10FFFF.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.h"
#include "command_line.h"
#include "fuzz_support.h"
#include "source_binding.h"
#include "ui/text_utils.h"

namespace {

using namespace vev::launcher;

std::vector<std::wstring> utf8Arguments(std::string_view text) {
    std::vector<std::wstring> arguments;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\0', start), text.size());
        const std::string_view argument = text.substr(start, end - start);
        const std::wstring wide = toUtf16(argument);
        if (vev::fuzz::isUtf8(argument) && toUtf8(wide) != argument) {
            vev::fuzz::fail("UTF-8 text does not survive the way through wchar_t");
        }
        arguments.push_back(wide);
        start = end + 1;
    }
    return arguments;
}

std::vector<std::wstring> wideArguments(const std::uint8_t* data, std::size_t size) {
    std::vector<std::wstring> arguments(1);
    for (std::size_t at = 0; at + 4 <= size; at += 4) {
        std::uint32_t unit = 0;
        std::memcpy(&unit, data + at, 4);
        if (unit == 0) {
            arguments.emplace_back();
        } else {
            arguments.back().push_back(static_cast<wchar_t>(unit));
        }
    }
    return arguments;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::vector<std::wstring> arguments = (data[0] & 1) != 0
                                                    ? utf8Arguments(vev::fuzz::inputText(data + 1, size - 1))
                                                    : wideArguments(data + 1, size - 1);
    for (const std::wstring& argument : arguments) {
        const std::string text = toUtf8(argument);
        vev::fuzz::requireUtf8(text, "an argument as UTF-8");
        static_cast<void>(isDiagnosticsSwitch(text));
    }

    const std::optional<SourceBinding> binding = readCommandLineSourceBinding(arguments);
    if (binding && (binding->distributionMode != singlePartnerDistributionMode ||
                    !isValidPartnerSlug(binding->lockedPartnerSlug))) {
        vev::fuzz::fail("a command-line binding that breaks the binding rules was accepted");
    }
    const std::vector<std::wstring> forwarded =
        appendSourceBindingArguments(arguments, binding, vev::fuzz::memoryLogger());
    if (forwarded.size() < arguments.size() ||
        !std::equal(arguments.begin(), arguments.end(), forwarded.begin())) {
        vev::fuzz::fail("the forwarded arguments do not begin with the received ones");
    }
    if (binding) {
        for (const std::string_view prefix :
             {BuildConfig::partnerSourceDistributionModeOption,
              BuildConfig::partnerSourceLockedPartnerSlugOption, BuildConfig::partnerSourceProfileOption}) {
            if (std::none_of(forwarded.begin(), forwarded.end(), [prefix](const std::wstring& argument) {
                    return toUtf8(argument).starts_with(prefix);
                })) {
                vev::fuzz::fail("a bound launcher forwards no " + std::string(prefix) + " option");
            }
        }
    }
    return 0;
}
