#include "source_binding.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "launcher_image.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "update/files/file_copy.h"
#include "update/files/file_io.h"
#include "update/files/file_tree.h"

namespace vev::launcher {

namespace {

std::string normalizedOptionValue(std::string_view value) {
    return asciiLowerCase(trimmed(value));
}

// A number converts to a 32-bit integer, a fraction by dropping its fractional part. A number
// outside that range has no such value (a plain cast would wrap 4294967297 round to 1, and is
// undefined for a float), so it cannot name schema 1.
std::int32_t schemaVersionOf(const nlohmann::json& document) {
    if (document.is_object()) {
        const auto member = document.find("schemaVersion");
        if (member != document.end()) {
            bool inRange = true;
            // The library counts unsigned numbers as integers too, and its parser stores a plain 1
            // as unsigned. Without the second test a huge unsigned value would be read as signed
            // before the range check.
            if (member->is_number_integer() && !member->is_number_unsigned()) {
                inRange = std::in_range<std::int32_t>(member->get<std::int64_t>());
            } else if (member->is_number_unsigned()) {
                inRange = std::in_range<std::int32_t>(member->get<std::uint64_t>());
            } else if (member->is_number_float()) {
                const double value = member->get<double>();
                // The bounds are one wider than the integer range and exclusive because the
                // conversion drops the fraction: 2147483647.5 still becomes 2147483647, while
                // 2147483648.0 is refused. By the same rule 1.9 counts as schema 1.
                inRange = value > static_cast<double>(std::numeric_limits<std::int32_t>::min()) - 1.0 &&
                          value < static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0;
            }
            if (!inRange) {
                // Zero is also the result for a missing member, so both cases end in the caller's
                // "unsupported launcher source schema".
                return 0;
            }
        }
    }
    // value() throws the library's own type errors: not an object, or a member that is no number.
    return document.value("schemaVersion", std::int32_t{0});
}

// Writes bytes over the file's content at offset without truncating it first: the file keeps its
// size, and a failure part way leaves everything outside the range as it was.
void overwriteInPlace(const std::filesystem::path& file, std::size_t offset, std::string_view bytes,
                      const std::string& openFailure, const std::string& writeFailure) {
    // Opening for input as well as output keeps the existing content and fails when the file does
    // not exist; output alone would empty the file.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    if (!stream.is_open()) {
        throw std::runtime_error(openFailure);
    }
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed seek or write leaves the stream in a failed state and later steps do nothing, so
    // one check after the flush covers all three.
    stream.flush();
    if (!stream) {
        throw std::runtime_error(writeFailure);
    }
    // Closed by hand because the destructor would swallow an error that shows up only on closing.
    stream.close();
    if (stream.fail()) {
        throw std::runtime_error(writeFailure);
    }
}

} // namespace

bool isValidPartnerSlug(std::string_view slug) {
    if (slug.size() < 2 || slug.size() > 64) {
        return false;
    }
    const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lowerOrDigit(slug.front())) {
        return false;
    }
    // The length check above makes begin() + 1 valid. "a-" passes and "-a" does not, since only
    // the first character must be a letter or digit.
    return std::all_of(slug.begin() + 1, slug.end(),
                       [&](char c) { return lowerOrDigit(c) || c == '-' || c == '_'; });
}

std::optional<SourceBinding> parseSourceBindingPayload(std::string_view payload) {
    const std::string_view document = trimmed(payload);
    if (document.empty()) {
        return std::nullopt;
    }
    // The flags keep exceptions on and refuse comments, so malformed JSON leaves here as the
    // library's parse error.
    const nlohmann::json json = nlohmann::json::parse(document, nullptr, true, false);
    if (schemaVersionOf(json) != 1) {
        throw std::runtime_error("unsupported launcher source schema");
    }
    // The mode before the slug: a document of another mode need not carry a slug at all.
    std::string mode = normalizedOptionValue(json.value("distributionMode", std::string()));
    // A missing member reads as an empty string and fails here; a member that is not a string
    // makes value() throw instead.
    if (mode != singlePartnerDistributionMode) {
        throw std::runtime_error("unsupported launcher source distribution mode");
    }
    std::string slug = normalizedOptionValue(json.value("lockedPartnerSlug", std::string()));
    if (!isValidPartnerSlug(slug)) {
        throw std::runtime_error("invalid launcher source partner slug");
    }
    return SourceBinding{std::move(mode), std::move(slug)};
}

std::optional<SourceBinding> readEmbeddedSourceBinding(const std::filesystem::path& executable, Logger& log) {
    std::optional<SourceBinding> binding;
    try {
        const LauncherImage image = launcherImageOf(executable);
        if (image.bindingPayloadTooLarge) {
            throw std::runtime_error("the launcher source binding payload is larger than " +
                                     std::to_string(maxBindingPayloadBytes) + " bytes");
        }
        // An executable without a slot is an ordinary unbound launcher, so it leaves no warning.
        if (!image.bindingPayload) {
            return std::nullopt;
        }
        binding = parseSourceBindingPayload(*image.bindingPayload);
    } catch (const std::exception& error) {
        // Read errors, broken JSON and violated rules all end here: the run goes on without a
        // partner instead of failing.
        log.warn("ignored embedded launcher source binding: " + std::string(error.what()));
        return std::nullopt;
    }
    if (binding) {
        log.info("loaded embedded launcher source binding for partner '" + binding->lockedPartnerSlug + "'");
    }
    return binding;
}

std::optional<SourceBinding> readCommandLineSourceBinding(const std::vector<std::wstring>& arguments) {
    try {
        std::string mode;
        std::string slug;
        // A repeated option replaces the earlier one, even when the later value is invalid. The
        // normalized values are own strings, so they outlive the text converted for each argument.
        for (const std::wstring& argument : arguments) {
            const std::string text = toUtf8(argument);
            const std::string_view view(text);
            if (view.starts_with(BuildConfig::partnerSourceDistributionModeOption)) {
                mode = normalizedOptionValue(
                    view.substr(BuildConfig::partnerSourceDistributionModeOption.size()));
            } else if (view.starts_with(BuildConfig::partnerSourceLockedPartnerSlugOption)) {
                slug = normalizedOptionValue(
                    view.substr(BuildConfig::partnerSourceLockedPartnerSlugOption.size()));
            }
        }
        // An option that was not given is still empty and fails its check, so one half of the pair
        // never makes a binding.
        if (mode == singlePartnerDistributionMode && isValidPartnerSlug(slug)) {
            return SourceBinding{std::move(mode), std::move(slug)};
        }
    } catch (const std::exception&) {
        // Only an allocation can fail here; without a binding the slot is read instead.
    }
    return std::nullopt;
}

std::optional<SourceBinding> resolveSourceBinding(const std::filesystem::path& runningExecutable,
                                                  const std::vector<std::wstring>& arguments, Logger& log) {
    // A launcher started with the forwarded options keeps its partner this way even if its own
    // slot has been blanked.
    if (std::optional<SourceBinding> binding = readCommandLineSourceBinding(arguments)) {
        log.info("loaded launcher source binding from command line for partner '" +
                 binding->lockedPartnerSlug + "'");
        return binding;
    }
    return readEmbeddedSourceBinding(runningExecutable, log);
}

// The order must match the prefixes array in appendSourceBindingArguments, which pairs the two by
// index. For the slug "north-1" the profile value is "partner-north-1".
std::vector<std::wstring> sourceBindingArguments(const SourceBinding& binding) {
    return {
        toUtf16(std::string(BuildConfig::partnerSourceDistributionModeOption) + binding.distributionMode),
        toUtf16(std::string(BuildConfig::partnerSourceLockedPartnerSlugOption) + binding.lockedPartnerSlug),
        toUtf16(std::string(BuildConfig::partnerSourceProfileOption) + "partner-" +
                binding.lockedPartnerSlug),
    };
}

std::vector<std::wstring> appendSourceBindingArguments(std::vector<std::wstring> arguments,
                                                       const std::optional<SourceBinding>& binding,
                                                       Logger& log) {
    if (!binding) {
        return arguments;
    }
    const std::vector<std::wstring> options = sourceBindingArguments(*binding);
    const std::array<std::string_view, 3> prefixes = {BuildConfig::partnerSourceDistributionModeOption,
                                                      BuildConfig::partnerSourceLockedPartnerSlugOption,
                                                      BuildConfig::partnerSourceProfileOption};
    std::vector<std::string> given;
    given.reserve(arguments.size());
    for (const std::wstring& argument : arguments) {
        given.push_back(toUtf8(argument));
    }
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        // Only the prefix counts, not the value. If the user gave just a profile option, the mode
        // and slug are added and that profile stays.
        const bool present = std::any_of(given.begin(), given.end(), [&](const std::string& argument) {
            return argument.starts_with(prefixes[i]);
        });
        if (!present) {
            arguments.push_back(options[i]);
        }
    }
    log.info("using launcher source binding for partner '" + binding->lockedPartnerSlug + "'");
    return arguments;
}

void clearSourceBinding(const std::filesystem::path& executable, Logger& log) noexcept {
    try {
        const std::vector<unsigned char> bytes = readBinaryFile(executable);
        const std::optional<BindingPayloadArea> area = findBindingSlot(bytes);
        if (!area) {
            return;
        }
        // Done only once a slot is found, so a file without one keeps its attribute; a read-only
        // file could not be opened for writing.
        clearReadOnlyAttribute(executable);
        const std::string path = pathToUtf8(executable);
        // Spaces, because parseSourceBindingPayload reads a blank area as no binding. The length
        // is that of the area found, so both markers stay intact.
        overwriteInPlace(executable, area->begin, std::string(area->end - area->begin, ' '),
                         "could not clear launcher source binding from '" + path + "'",
                         "could not flush cleared launcher source binding into '" + path + "'");
    } catch (const std::exception& error) {
        // Building or writing the message can throw as well, and an exception leaving a noexcept
        // function would end the process.
        try {
            log.warn("could not clear installed launcher source binding: " + std::string(error.what()));
        } catch (const std::exception&) {
            // Nothing is left to tell it to; the caller goes on either way.
        }
    }
}

// The document is written as given, without parsing it; sourceBindingDocument produces one that
// the parser accepts.
void writeSourceBindingPayload(const std::filesystem::path& executable, std::string_view document) {
    const std::vector<unsigned char> bytes = readBinaryFile(executable);
    const std::optional<BindingPayloadArea> area = findBindingSlot(bytes);
    const std::string path = pathToUtf8(executable);
    if (!area) {
        throw std::runtime_error("no launcher source binding slot in '" + path + "'");
    }
    const std::size_t areaSize = area->end - area->begin;
    // Checked before the file is opened for writing, so a document that is too long changes
    // nothing. An exact fit is allowed.
    if (document.size() > areaSize) {
        throw std::runtime_error(fmt::format("launcher source binding document of {} bytes does not fit the "
                                             "{}-byte payload area of '{}'",
                                             document.size(), areaSize, path));
    }
    std::string payload(document);
    // Padding to the full area also overwrites what a longer earlier document left behind, which
    // would otherwise follow the new JSON and break parsing.
    payload.resize(areaSize, ' ');
    overwriteInPlace(executable, area->begin, payload, "could not open '" + path + "' for writing",
                     "could not write launcher source binding into '" + path + "'");
}

// The slug is checked as it stands, not normalized first: "North" is refused here, although
// parsing a slot would lower-case it.
std::string sourceBindingDocument(std::string_view lockedPartnerSlug) {
    // A valid slug needs no JSON escaping, so the text can be laid out by hand.
    if (!isValidPartnerSlug(lockedPartnerSlug)) {
        throw std::runtime_error("invalid launcher source partner slug");
    }
    // Doubled braces print as single ones. The fixed text takes 92 bytes, so even a 64-character
    // slug gives 156 and fits the 512-byte area.
    return fmt::format(
        "{{\n  \"schemaVersion\": 1,\n  \"distributionMode\": \"{}\",\n  \"lockedPartnerSlug\": "
        "\"{}\"\n}}\n",
        singlePartnerDistributionMode, lockedPartnerSlug);
}

// Uses the same launcher image as readEmbeddedSourceBinding but catches nothing, so a read failure
// reaches the caller.
std::string launcherHashWithoutBinding(const std::filesystem::path& executable) {
    return launcherImageOf(executable).hashWithoutBinding;
}

} // namespace vev::launcher
