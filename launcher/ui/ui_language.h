#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vev::launcher {

// The short texts of the progress window, by id. Several ids share an English wording, so callers
// name texts by id, never by wording.
enum class UiTextId : std::int32_t {
    preparingUpdateTitle = 0,
    initializingLauncher = 1,
    progressWindowCaption = 2,
    connectingToServer = 3,
    checkingForUpdates = 4,
    updateFound = 5,
    preparingUpdate = 6,
    downloadingUpdate = 7,
    downloadComplete = 8,
    filesVerified = 9,
    extractingFiles = 10,
    preparingFiles = 11,
    installationCheckingInstallation = 12,
    installationCheckingFiles = 13,
    applyingUpdate = 14,
    installingFiles = 15,
    finishingInstallation = 16,
    installationVerifyingInstallation = 17,
    updateReady = 18,
    installationCompleted = 19,
    preparingStartup = 20,
    fastPathCheckingInstallation = 21,
    fastPathCheckingFiles = 22,
    completed = 23,
    startingGame = 24,
    updateRequired = 25,
    installingUpdate = 26,
    noUpdateAvailable = 27,
    offlineStartingGame = 28,
    clientAlreadyInstalled = 29,
    openingInstalledLauncher = 30,
    waitingForActiveLauncher = 31,
    anotherStartupFinishing = 32,
    verifyingFiles = 33,
};

// The language of a locale name: its leading ASCII letters, lower-cased ("pt-BR" gives "pt");
// empty when the name does not start with a letter.
std::string languageFromLocaleName(std::wstring_view localeName);

// "pt" when the primary language of a Windows language id is Portuguese, otherwise "en".
std::string languageFromUiLanguageId(std::uint16_t languageId);

// The text of an id in a language: the "pt" text for "pt", the English text for any other
// language, the empty text for an unknown id.
std::string_view uiTextFor(std::int32_t id, std::string_view language);

// The user's language, decided once per process: the regional format (locale name) first, then
// the display language. Every text of the launcher is Portuguese when this is "pt", else English.
// Outside Windows (the vendor tools and the native tests) it is the default language.
const std::string& detectUiLanguage();

// The text of an id in the user's language.
std::string_view uiText(UiTextId id);
std::string_view uiText(std::int32_t id);

} // namespace vev::launcher
