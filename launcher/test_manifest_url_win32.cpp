#include "test_manifest_url.h"

#include <windows.h>

#include "build_config.h"
#include "ui/text_utils.h"

namespace vev::launcher {

std::string builtInManifestUrl() {
#ifdef VEV_TEST_MANIFEST_URL
    const DWORD needed = GetEnvironmentVariableW(L"VEV_TEST_MANIFEST_URL", nullptr, 0);
    if (needed > 1) {
        std::wstring value(needed, L'\0');
        const DWORD length = GetEnvironmentVariableW(L"VEV_TEST_MANIFEST_URL", value.data(), needed);
        if (length > 0 && length < needed) {
            value.resize(length);
            return toUtf8(value);
        }
    }
#endif
    return std::string(BuildConfig::manifestUrl);
}

} // namespace vev::launcher
