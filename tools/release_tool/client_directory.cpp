#include "client_directory.h"

#include <algorithm>
#include <system_error>

#include "tool_arguments.h"

namespace vev::tools {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) {
    return printableName(path.native());
}

std::string kindOf(fs::file_type type) {
    switch (type) {
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::character:
        return "a character device";
    default:
        return "a file of an unknown kind";
    }
}

// The launcher unpacks on Windows: a backslash or a colon would change what the name means there
// (another directory level, a drive, an alternate data stream), and the other characters cannot
// be part of a Windows file name at all, so the release would fail to install.
bool isWindowsFileNameCharacter(unsigned char c) {
    static constexpr std::string_view forbidden = "<>:\"\\|?*";
    return c >= 0x20 && forbidden.find(static_cast<char>(c)) == std::string_view::npos;
}

void checkName(const std::string& name, const fs::path& path) {
    if (!isValidUtf8(name)) {
        throw RefusedInput("the name of " + shown(path) +
                           " is not valid UTF-8; release zip entry names are UTF-8");
    }
    if (!std::all_of(name.begin(), name.end(), [](char c) {
            return c == '/' || isWindowsFileNameCharacter(static_cast<unsigned char>(c));
        })) {
        throw RefusedInput(
            "the name of " + shown(path) +
            " cannot be a Windows file name: no control characters and none of < > : \" \\ | ? *");
    }
    if (name.size() > maxReleaseEntryNameBytes) {
        throw RefusedInput("the name '" + printableName(name) + "' is " + std::to_string(name.size()) +
                           " bytes long; the launcher reads entry names of at most " +
                           std::to_string(maxReleaseEntryNameBytes) + " bytes");
    }
}

// Adds what lies below dir; the names of its entries start with prefix.
void listBelow(const fs::path& dir, const std::string& prefix, std::vector<ClientEntry>& entries) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = prefix + entry.path().filename().native();
        checkName(name, entry.path());
        // The link itself, never its target: a link would pack a file from elsewhere, or loop.
        const fs::file_type type = entry.symlink_status().type();
        if (type == fs::file_type::symlink) {
            throw RefusedInput(shown(entry.path()) +
                               " is a symbolic link; a release zip holds only regular files and directories");
        }
        if (type == fs::file_type::directory) {
            const std::size_t before = entries.size();
            listBelow(entry.path(), name + "/", entries);
            if (entries.size() == before) {
                // Files bring their directories along; an empty one would be lost without its own entry.
                const std::string directoryName = name + "/";
                checkName(directoryName, entry.path());
                entries.push_back({directoryName, entry.path(), 0});
            }
            continue;
        }
        if (type != fs::file_type::regular) {
            throw RefusedInput(shown(entry.path()) + " is " + kindOf(type) +
                               "; a release zip holds only regular files and directories");
        }
        entries.push_back({name, entry.path(), entry.file_size()});
    }
}

} // namespace

const ClientEntry* ClientDirectory::find(std::string_view name) const {
    const auto found =
        std::lower_bound(entries.begin(), entries.end(), name,
                         [](const ClientEntry& entry, std::string_view key) { return entry.name < key; });
    return found != entries.end() && found->name == name ? &*found : nullptr;
}

ClientDirectory readClientDirectory(const fs::path& dir) {
    std::error_code error;
    const fs::file_status status = fs::status(dir, error);
    if (status.type() == fs::file_type::not_found) {
        throw RefusedInput("the client directory " + shown(dir) + " does not exist");
    }
    if (error) {
        throw RefusedInput("cannot read the client directory " + shown(dir) + ": " + error.message());
    }
    if (status.type() != fs::file_type::directory) {
        throw RefusedInput(shown(dir) + " is not a directory");
    }
    ClientDirectory client{fs::canonical(dir), {}};
    listBelow(client.root, "", client.entries);
    if (std::none_of(client.entries.begin(), client.entries.end(),
                     [](const ClientEntry& entry) { return !entry.isDirectory(); })) {
        throw RefusedInput("the client directory " + shown(dir) + " holds no files");
    }
    // Byte order of the UTF-8 names, never the order the file system lists them in: the same tree
    // gives the same zip on every machine.
    std::sort(client.entries.begin(), client.entries.end(),
              [](const ClientEntry& first, const ClientEntry& second) { return first.name < second.name; });
    return client;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        unsigned char low = 0x80;  // the range of the second byte, narrowed where a lead allows
        unsigned char high = 0xBF; // overlong forms, surrogates or values past U+10FFFF
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (text.size() - i < length || byte(i + 1) < low || byte(i + 1) > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

std::string printableName(std::string_view name) {
    const bool utf8 = isValidUtf8(name);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace vev::tools
