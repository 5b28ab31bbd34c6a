#include "reports/report_submission.h"

#include <algorithm>
#include <iterator>

#include <windows.h>

#include <objbase.h>

#include "source_binding.h"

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
    std::string id = wideToUtf8(buffer);
    std::erase_if(id, [](char c) { return c == '{' || c == '}'; });
    std::transform(id.begin(), id.end(), id.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return id;
}

std::uint32_t currentProcessId() {
    return static_cast<std::uint32_t>(GetCurrentProcessId());
}

} // namespace vev::launcher
