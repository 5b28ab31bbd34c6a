#pragma once

#include <cstdint>
#include <string_view>

#include "build_deployment.h"

namespace vev::launcher {

// Everything that depends on which product, channel and server this launcher serves is fixed
// when it is built; nothing here changes at run time and there is no configuration file.
// The deployment values (server URL, trusted keys, log key, build identifier) come from the
// build settings, see cmake/deployment.cmake.
struct BuildConfig {
    static constexpr std::string_view projectId = "ridadeduz-udozizi";
    static constexpr std::string_view channel = "beta";
    static constexpr std::string_view build = "1.0.0";
    static inline const std::string_view& releaseId = deployment::releaseId;
    static constexpr std::string_view manifestUrl = deployment::manifestUrl;
    static constexpr std::string_view primaryTrustedManifestKeys = deployment::primaryTrustedManifestKeys;
    static constexpr std::string_view secondaryTrustedManifestKeys = deployment::secondaryTrustedManifestKeys;
    static constexpr std::string_view launcherExecutableName = "RARIzovezur.exe";
    static constexpr std::string_view caBundleFileName = "cacert.pem";
    static constexpr std::string_view launcherBootstrapArchiveName = "launcher-bootstrap.zip";
    static constexpr std::string_view selfUpdateStagingPrefix = "launcher-self-update-";
    static constexpr std::string_view desktopShortcutFileName = "DUR Oziradu Zuvu.lnk";
    static constexpr std::string_view appUserModelId = "ZEZErerud.Edivuro.Riza";
    static constexpr std::string_view defaultUiLanguage = "en";
    static constexpr std::string_view partnerSourceDistributionModeOption =
        "--partner-source-distribution-mode=";
    static constexpr std::string_view partnerSourceLockedPartnerSlugOption =
        "--partner-source-locked-partner-slug=";
    static constexpr std::string_view partnerSourceProfileOption = "--partner-source-profile=";
    // The code-signing policy of a release's entry executable is declared, logged and printed,
    // but no check consults it.
    static constexpr bool requireEntryAuthenticode = false;
    static constexpr std::string_view entryAuthenticodePolicy =
        requireEntryAuthenticode ? "require" : "warn-only";
    static constexpr std::string_view encryptedLogKeyId = "eidnq-yqhp-ptzw-p8";
    static constexpr std::string_view encryptedLogPublicKeyPem = deployment::encryptedLogPublicKeyPem;
    static constexpr std::uint32_t pendingLauncherFailureMaxAgeHours = 336;
    static constexpr std::uint32_t pendingCrashReportMaxAgeHours = 336;
};

} // namespace vev::launcher
