/*
 * Gives the report code its Windows identifiers: a new random GUID in lower case without braces,
 * or an empty string when either system call fails, and the id of the running process.
 */
#include "reports/report_submission.h"

#include <algorithm>
#include <iterator>

#include <windows.h>

#include <objbase.h>

#include "ui/text_utils.h"

namespace vev::launcher {

std::string generateInstallationId() {
    GUID guid{};
    if (CoCreateGuid(&guid) != S_OK) {
        return {};
    }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" needs 39 units; the buffer leaves room.
    wchar_t buffer[64] = {};
    if (StringFromGUID2(guid, buffer, static_cast<int>(std::size(buffer))) == 0) {
        return {};
    }
    std::string id = asciiLowerCase(toUtf8(buffer));
    // The 38 characters of the braced form become 36.
    std::erase_if(id, [](char c) { return c == '{' || c == '}'; });
    return id;
}

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

} // namespace vev::launcher
