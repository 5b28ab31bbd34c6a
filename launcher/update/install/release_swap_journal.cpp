#include "update/install/release_swap_journal.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ui/text_utils.h"
#include "update/files/file_tree.h"
#include "update/files/sha256.h"
#include "update/manifest/release_id.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view journalFileName = "release-swap.json";
constexpr int journalSchemaVersion = 2;

// An entry name that names exactly one entry directly in its folder: not empty, not "." or "..",
// and without anything that makes a path of it (separators, a drive's colon, a NUL).
bool isPlainEntryName(const fs::path& name) {
    using Char = fs::path::value_type;
    const fs::path::string_type& text = name.native();
    static constexpr Char notInAName[] = {'/', '\\', ':', 0};
    static constexpr Char dot[] = {'.', 0};
    static constexpr Char dotDot[] = {'.', '.', 0};
    return !text.empty() && text != dot && text != dotDot && text.find_first_of(notInAName) == text.npos &&
           text.find(Char(0)) == text.npos;
}

int hexDigitValue(char symbol) {
    if (symbol >= '0' && symbol <= '9') {
        return symbol - '0';
    }
    if (symbol >= 'A' && symbol <= 'F') {
        return symbol - 'A' + 10;
    }
    return -1;
}

// Entry names travel as UTF-8 text. The few units of a name that have no UTF-8 form are written
// as escapes instead, so that such a name is moved like any other (and never fails the journal
// at every start): on Windows a lone surrogate as "%u" and four hex digits, elsewhere a byte that
// belongs to no UTF-8 character as "%" and two. A "%" of the name itself is written "%25", so
// every name reads back exactly as it was.
#ifdef _WIN32
std::string escapedEntryName(const fs::path& name) {
    const std::wstring& units = name.native();
    std::string text;
    for (std::size_t index = 0; index < units.size(); ++index) {
        const wchar_t unit = units[index];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && index + 1 < units.size() && units[index + 1] >= 0xDC00 && units[index + 1] <= 0xDFFF) {
            text += toUtf8(std::wstring_view(units).substr(index, 2));
            ++index;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            text += fmt::format("%u{:04X}", static_cast<unsigned>(unit));
        } else if (unit == L'%') {
            text += "%25";
        } else {
            text += toUtf8(std::wstring_view(units).substr(index, 1));
        }
    }
    return text;
}
#else
// The length of the UTF-8 character at the start of bytes, or 0 when none starts there (a stray
// continuation byte, a cut-off, overlong or surrogate sequence, or one beyond U+10FFFF).
std::size_t utf8CharacterLength(std::string_view bytes) {
    const auto byte = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned codePoint = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) {
        return 0;
    }
    for (std::size_t index = 1; index < length; ++index) {
        if ((byte(index) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(index) & 0x3F);
    }
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    return overlong || surrogate || codePoint > 0x10FFFF ? 0 : length;
}

std::string escapedEntryName(const fs::path& name) {
    const std::string_view bytes = name.native();
    std::string text;
    for (std::size_t index = 0; index < bytes.size();) {
        const std::size_t length = utf8CharacterLength(bytes.substr(index));
        if (length == 0) {
            text += fmt::format("%{:02X}", static_cast<unsigned char>(bytes[index]));
            ++index;
        } else if (bytes[index] == '%') {
            text += "%25";
            ++index;
        } else {
            text.append(bytes.substr(index, length));
            index += length;
        }
    }
    return text;
}
#endif

// The name an escaped text stands for; throws std::runtime_error for an escape this system never
// writes.
fs::path entryNameOfEscaped(std::string_view text) {
    fs::path::string_type name;
    std::string plain;
    const auto takePlain = [&] {
#ifdef _WIN32
        name += toUtf16(plain);
#else
        name += plain;
#endif
        plain.clear();
    };
    const auto hexValue = [&](std::size_t from, std::size_t digits) -> std::optional<unsigned> {
        if (from + digits > text.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (std::size_t index = from; index < from + digits; ++index) {
            const int digit = hexDigitValue(text[index]);
            if (digit < 0) {
                return std::nullopt;
            }
            value = value * 16 + static_cast<unsigned>(digit);
        }
        return value;
    };
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            plain += text[index];
            continue;
        }
        if (text.substr(index, 3) == "%25") {
            plain += '%';
            index += 2;
            continue;
        }
#ifdef _WIN32
        const std::optional<unsigned> unit =
            text.substr(index, 2) == "%u" ? hexValue(index + 2, 4) : std::nullopt;
        if (unit && *unit >= 0xD800 && *unit <= 0xDFFF) {
            takePlain();
            name += static_cast<wchar_t>(*unit);
            index += 5;
            continue;
        }
#else
        const std::optional<unsigned> byte = hexValue(index + 1, 2);
        if (byte && *byte >= 0x80) {
            takePlain();
            name += static_cast<char>(*byte);
            index += 2;
            continue;
        }
#endif
        throw std::runtime_error("'" + std::string(text) + "' holds an unknown escape");
    }
    takePlain();
    return fs::path(std::move(name));
}

} // namespace

fs::path releaseSwapJournalPath(const LauncherPaths& paths) {
    return paths.tmpDir / utf8Path(journalFileName);
}

bool isReleaseSwapHoldingName(const fs::path& name) {
    return pathToUtf8(name).starts_with(releaseSwapHoldingPrefix);
}

bool isUnreadableReleaseSwapJournalName(const fs::path& name) {
    return pathToUtf8(name).starts_with(unreadableReleaseSwapJournalName);
}

fs::path releaseSwapStagingFolder(const LauncherPaths& paths, const ReleaseSwapJournal& journal) {
    return paths.releasesDir / utf8Path(journal.releaseId);
}

fs::path releaseSwapHoldingFolder(const LauncherPaths& paths, const ReleaseSwapJournal& journal) {
    return paths.tmpDir / utf8Path(journal.holding);
}

std::optional<std::string> currentStateSha256(const LauncherPaths& paths) {
    if (!entryExists(paths.currentState)) {
        return std::nullopt;
    }
    return sha256FileHex(paths.currentState);
}

std::string serializeReleaseSwapJournal(const ReleaseSwapJournal& journal) {
    const auto names = [](const std::vector<fs::path>& entries) {
        json list = json::array();
        for (const fs::path& entry : entries) {
            list.push_back(escapedEntryName(entry));
        }
        return list;
    };
    json document = {{"schemaVersion", journalSchemaVersion},
                     {"phase", journal.phase},
                     {"releaseId", journal.releaseId},
                     {"holding", journal.holding},
                     {"previousEntries", names(journal.previousEntries)},
                     {"stagedEntries", names(journal.stagedEntries)},
                     {"previousStateSha256", nullptr}};
    if (journal.previousStateSha256) {
        document["previousStateSha256"] = *journal.previousStateSha256;
    }
    return document.dump(2);
}

ReleaseSwapJournal parseReleaseSwapJournal(const LauncherPaths& paths, std::string_view text) {
    const auto refuse = [](const std::string& why) {
        throw std::runtime_error("release swap journal is invalid: " + why);
    };
    ReleaseSwapJournal journal;
    std::vector<std::string> previousNames;
    std::vector<std::string> stagedNames;
    try {
        const json document = json::parse(text);
        if (document.at("schemaVersion").get<int>() != journalSchemaVersion) {
            throw std::runtime_error("unsupported schemaVersion");
        }
        journal.phase = document.at("phase").get<std::string>();
        journal.releaseId = document.at("releaseId").get<std::string>();
        journal.holding = document.at("holding").get<std::string>();
        previousNames = document.at("previousEntries").get<std::vector<std::string>>();
        stagedNames = document.at("stagedEntries").get<std::vector<std::string>>();
        if (!document.at("previousStateSha256").is_null()) {
            journal.previousStateSha256 = document.at("previousStateSha256").get<std::string>();
        }
    } catch (const std::exception& error) {
        refuse(error.what());
    }
    if (journal.phase != "holding" && journal.phase != "moving" && journal.phase != "cleaning") {
        refuse("unknown phase '" + journal.phase + "'");
    }
    try {
        requirePlainReleaseId(journal.releaseId);
    } catch (const std::exception& error) {
        refuse(error.what());
    }
    if (!isPlainEntryName(utf8Path(journal.holding)) ||
        !isReleaseSwapHoldingName(utf8Path(journal.holding))) {
        refuse("'" + journal.holding + "' is not a holding folder");
    }
    if (const std::optional<std::string>& digest = journal.previousStateSha256;
        digest &&
        (digest->size() != 64 || digest->find_first_not_of("0123456789abcdef") != std::string::npos)) {
        refuse("'" + *digest + "' is not a SHA-256 digest");
    }
    for (auto [names, entries] : {std::pair{&previousNames, &journal.previousEntries},
                                  std::pair{&stagedNames, &journal.stagedEntries}}) {
        for (const std::string& written : *names) {
            fs::path name;
            try {
                name = entryNameOfEscaped(written);
            } catch (const std::exception& error) {
                refuse(error.what());
            }
            if (!isPlainEntryName(name) || isReservedRuntimePath(paths, paths.runtimeDir / name)) {
                refuse("'" + written + "' is not an entry of the client");
            }
            entries->push_back(std::move(name));
        }
    }
    return journal;
}

} // namespace vev::launcher
