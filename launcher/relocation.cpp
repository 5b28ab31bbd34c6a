#include "relocation.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <windows.h>

#include "build_config.h"
#include "client/process_start.h"
#include "log/logger.h"
#include "source_binding.h"
#include "test_pause_points.h"
#include "ui/progress_reporter.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/files/file_io.h"
#include "update/files/file_moves.h"
#include "update/files/file_tree.h"
#include "update/files/path_comparison.h"
#include "update/install/installed_release_state.h"

namespace vev::launcher {

namespace {

// The canonical launcher runs in its own folder, whatever folder the caller was started from.
// Returns the Windows error of a failed start (ERROR_SUCCESS when it started).
DWORD tryStartCanonicalLauncher(const LauncherPaths& paths,
                                const std::vector<std::wstring>& forwardedArguments) {
    DWORD error = ERROR_SUCCESS;
    if (!startDetachedProcess(paths.launcherExe, forwardedArguments, paths.launcherDir, nullptr, &error)) {
        return error == ERROR_SUCCESS ? static_cast<DWORD>(ERROR_GEN_FAILURE) : error;
    }
    return ERROR_SUCCESS;
}

void startCanonicalLauncher(const LauncherPaths& paths, const std::vector<std::wstring>& forwardedArguments) {
    if (const DWORD error = tryStartCanonicalLauncher(paths, forwardedArguments); error != ERROR_SUCCESS) {
        throw std::runtime_error("could not start installed launcher: " + windowsErrorText(error));
    }
}

// Errors that say the file is no program Windows can run (cut short, not an image at all): the
// installed launcher is then as good as absent.
bool isBrokenImageError(DWORD error) {
    switch (error) {
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_BAD_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
    case ERROR_INVALID_EXE_SIGNATURE:
    case ERROR_EXE_MARKED_INVALID:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t index = size; index > 0; --index) {
        value = (value << 8) | bytes[at + index - 1];
    }
    return value;
}

// Whether the file is a whole launcher executable: an image whose every section lies within the
// file (a copy cut short by a kill or a full disk has lost its tail) and that carries the
// partner binding slot every launcher has. Another program put in its place fails the second.
bool isCompleteLauncherImage(const std::filesystem::path& path) {
    std::vector<unsigned char> bytes;
    try {
        bytes = readBinaryFile(path);
    } catch (const std::exception&) {
        return false;
    }
    const auto fits = [&](std::size_t at, std::size_t size) {
        return at <= bytes.size() && size <= bytes.size() - at;
    };
    if (!fits(0, 0x40) || bytes[0] != 'M' || bytes[1] != 'Z') {
        return false;
    }
    const std::size_t header = littleEndian(bytes, 0x3C, 4);
    if (!fits(header, 24) || bytes[header] != 'P' || bytes[header + 1] != 'E' || bytes[header + 2] != 0 ||
        bytes[header + 3] != 0) {
        return false;
    }
    const std::size_t sectionCount = littleEndian(bytes, header + 6, 2);
    const std::size_t sections = header + 24 + littleEndian(bytes, header + 20, 2);
    if (sectionCount == 0 || !fits(sections, sectionCount * 40)) {
        return false;
    }
    for (std::size_t index = 0; index < sectionCount; ++index) {
        const std::size_t section = sections + index * 40;
        const std::size_t rawSize = littleEndian(bytes, section + 16, 4);
        const std::size_t rawStart = littleEndian(bytes, section + 20, 4);
        if (rawSize != 0 && !fits(rawStart, rawSize)) {
            return false;
        }
    }
    return findBindingSlot(bytes).has_value();
}

} // namespace

bool openExistingInstallation(const LauncherPaths& paths, const std::vector<std::wstring>& forwardedArguments,
                              Logger& log, ProgressReporter& progress) {
    const std::optional<InstalledReleaseState> installed = readInstalledReleaseState(paths, log);
    if (!installed || !isInstalledReleaseUsable(paths, *installed)) {
        return false;
    }
    if (!pathExists(paths.launcherExe)) {
        return false;
    }
    // A launcher damaged in place (by a copy that was cut short, before replacements became
    // atomic) would fail at every start from the shortcut: this launcher replaces it instead.
    if (!isCompleteLauncherImage(paths.launcherExe)) {
        log.warn("installed launcher is damaged; reinstalling it: '" + pathToUtf8(paths.launcherExe) +
                 "' is not a complete launcher executable");
        return false;
    }
    // A launcher installed by an older partner package still carries that partner's binding; opening
    // it would bind every later start to that partner. Relocation replaces it with this launcher.
    if (readEmbeddedSourceBinding(paths.launcherExe, log)) {
        log.info("installed launcher still has a source binding; reinstalling universal launcher");
        return false;
    }
    progress.setStage(uiText(UiTextId::clientAlreadyInstalled), uiText(UiTextId::openingInstalledLauncher),
                      100);
    if (const DWORD error = tryStartCanonicalLauncher(paths, forwardedArguments); error != ERROR_SUCCESS) {
        if (!isBrokenImageError(error)) {
            throw std::runtime_error("could not start installed launcher: " + windowsErrorText(error));
        }
        log.warn("installed launcher could not be started; reinstalling it: " + windowsErrorText(error));
        return false;
    }
    std::this_thread::sleep_for(installedLauncherOpenPause);
    log.info("bootstrap detected an existing installation and opened the installed launcher");
    return true;
}

void removeInterruptedLauncherReplacement(const LauncherPaths& paths, Logger& log) noexcept {
    for (const std::filesystem::path* target : {&paths.launcherExe, &paths.launcherCaBundle}) {
        if (removeInterruptedReplacement(*target)) {
            try {
                log.info("removed the copy an interrupted launcher replacement left beside '" +
                         pathToUtf8(*target) + "'");
            } catch (...) {
            }
        }
    }
}

bool relocateToCanonicalLocation(const LauncherPaths& paths,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log) {
    return relocateToCanonicalLocation(paths, currentExecutablePath(), forwardedArguments, log);
}

bool relocateToCanonicalLocation(const LauncherPaths& paths, const std::filesystem::path& runningExecutable,
                                 const std::vector<std::wstring>& forwardedArguments, Logger& log) {
    if (isSamePath(runningExecutable, paths.launcherExe)) {
        return false;
    }
    ensureLauncherDirectories(paths);
    // The new launcher takes the installed one's name only once it is whole and on the disk: the
    // shortcut and every later start find either the old launcher or the new one, whenever this
    // run is killed or the disk fills.
    replaceFileWithCopy(runningExecutable, paths.launcherExe, [&](const std::filesystem::path& copy) {
        // The installed launcher serves every partner: the binding of this copy reaches it only
        // through the forwarded partner-source options.
        clearSourceBinding(copy, log);
        pauseAtTestPoint("launcher-replacement-written");
    });

    const std::filesystem::path caBundleSource =
        runningExecutable.parent_path() / utf8Path(BuildConfig::caBundleFileName);
    if (pathExists(caBundleSource)) {
        replaceFileWithCopy(caBundleSource, paths.launcherCaBundle);
    }

    startCanonicalLauncher(paths, forwardedArguments);
    log.info("restarted from installed launcher location");
    return true;
}

} // namespace vev::launcher
