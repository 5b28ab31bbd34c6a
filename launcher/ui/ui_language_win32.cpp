#include "ui/ui_language.h"

#include <windows.h>

#include "build_config.h"

namespace vev::launcher {

const std::string& detectUiLanguage() {
    // A function-local static is initialised once, thread-safely, on first use.
    static const std::string language = [] {
        wchar_t localeName[LOCALE_NAME_MAX_LENGTH] = {};
        const int length = GetUserDefaultLocaleName(localeName, LOCALE_NAME_MAX_LENGTH);
        if (length > 0) {
            std::string fromLocale =
                languageFromLocaleName(std::wstring_view(localeName, LOCALE_NAME_MAX_LENGTH));
            if (!fromLocale.empty()) {
                return fromLocale;
            }
        }
        const std::string fromUi = languageFromUiLanguageId(GetUserDefaultUILanguage());
        return fromUi == "pt" ? fromUi : std::string(BuildConfig::defaultUiLanguage);
    }();
    return language;
}

} // namespace vev::launcher
