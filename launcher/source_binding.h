#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source_binding_slot_layout.h"

namespace vev::launcher {

class Logger;

// Ties a handed-out launcher to one partner. Only a binding that passed the rules below exists:
// the mode is "single_partner" and the slug passes isValidPartnerSlug.
struct SourceBinding {
    std::string distributionMode;
    std::string lockedPartnerSlug;

    bool operator==(const SourceBinding&) const = default;
};

inline constexpr std::string_view singlePartnerDistributionMode = "single_partner";

// 2 to 64 characters; the first a lower-case ASCII letter or digit, the others lower-case ASCII
// letters, digits, '-' or '_'.
bool isValidPartnerSlug(std::string_view slug);

// Nothing for a payload of white space only; otherwise the binding, or an exception with the
// JSON library's message or one of the binding's own rule messages.
std::optional<SourceBinding> parseSourceBindingPayload(std::string_view payload);

// Never throws: a slot that cannot be read or holds an invalid document leaves one WARN line.
std::optional<SourceBinding> readEmbeddedSourceBinding(const std::filesystem::path& executable, Logger& log);

// Never throws and never logs: an incomplete or invalid pair of options is no binding.
std::optional<SourceBinding> readCommandLineSourceBinding(const std::vector<std::wstring>& arguments);

// The command line wins; the running executable's slot is read only when it gives no binding.
std::optional<SourceBinding> resolveSourceBinding(const std::filesystem::path& runningExecutable,
                                                  const std::vector<std::wstring>& arguments, Logger& log);

// The mode, slug and profile options, in that order.
std::vector<std::wstring> sourceBindingArguments(const SourceBinding& binding);

// Adds each of the binding's options whose prefix no argument carries yet; options the user gave
// stay as they are.
std::vector<std::wstring> appendSourceBindingArguments(std::vector<std::wstring> arguments,
                                                       const std::optional<SourceBinding>& binding,
                                                       Logger& log);

// Blanks the slot's payload area in place: the file keeps its size and every other byte, and an
// interrupted write can damage no more than the payload area itself. Never throws; a failure
// leaves one WARN line.
void clearSourceBinding(const std::filesystem::path& executable, Logger& log) noexcept;

// Writes document, padded with spaces, into the payload area of the file's slot in place (the
// vendor's release tool uses it; the launcher only clears). Throws std::runtime_error when the
// file has no slot, the document does not fit the area, or the file cannot be written.
void writeSourceBindingPayload(const std::filesystem::path& executable, std::string_view document);

// The document a partner's launcher carries in its slot: two-space indentation, LF line ends.
std::string sourceBindingDocument(std::string_view lockedPartnerSlug);

// Lower-case hex SHA-256 of the file with its payload area blanked: the same for every partner
// a launcher is bound to, and for its cleared installed copy. Throws the file read errors.
std::string launcherHashWithoutBinding(const std::filesystem::path& executable);

} // namespace vev::launcher
