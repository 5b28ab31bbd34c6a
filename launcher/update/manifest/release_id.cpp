#include "update/manifest/release_id.h"

#include <stdexcept>
#include <string>

#include "ui/text_utils.h"

namespace vev::launcher {

namespace {

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 open a device instead of a file, in any letter case
// and with any extension ("nul.txt", "Com1.tar.gz"): Windows looks only at the part before the
// first dot.
bool isWindowsDeviceName(std::string_view name) {
    const std::string stem = asciiLowerCase(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

} // namespace

void requirePlainReleaseId(std::string_view releaseId) {
    bool plain = !releaseId.empty() && releaseId != "." && releaseId != ".." && releaseId.back() != '.' &&
                 releaseId.back() != ' ' && !isWindowsDeviceName(releaseId);
    for (const char symbol : releaseId) {
        const auto byte = static_cast<unsigned char>(symbol);
        if (byte < 0x20 || byte == 0x7F ||
            std::string_view("/\\:*?\"<>|").find(symbol) != std::string_view::npos) {
            plain = false;
        }
    }
    if (!plain) {
        throw std::runtime_error("release id is not a valid folder name: '" + std::string(releaseId) + "'");
    }
}

} // namespace vev::launcher
