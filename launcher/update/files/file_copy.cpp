#include "update/files/file_copy.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ui/failure_phrases.h"
#include "ui/text_utils.h"
#include "update/files/file_copy_platform.h"
#include "update/files/file_tree.h"

namespace vev::launcher {

namespace {

constexpr int copyAttempts = 25;
constexpr std::chrono::milliseconds copyRetryPause{200};

} // namespace

void copyFileWithRetry(const std::filesystem::path& source, const std::filesystem::path& target) {
    createParentDirectories(target);
    clearReadOnlyAttribute(target);
    int lastError = 0;
    // A client that is just closing, or a scanner looking at the new file, lets go within a few
    // seconds: about five seconds of retries spare the player a failed update.
    for (int attempt = 0; attempt < copyAttempts; ++attempt) {
        if (file_copy_platform::copyFileReplacing(source, target, lastError)) {
            // The copy carries the source's attributes, read-only included.
            clearReadOnlyAttribute(target);
            return;
        }
        clearReadOnlyAttribute(target);
        std::this_thread::sleep_for(copyRetryPause);
    }
    throw std::runtime_error(describeFileUpdateError(target, lastError));
}

std::string describeFileUpdateError(const std::filesystem::path& path, int errorCode) {
    // Only the file's own name: the full path says little to a player and may carry their user name.
    const std::string belowRoot = pathToUtf8(path.relative_path());
    const std::size_t separator = belowRoot.find_last_of("\\/");
    std::string name = separator == std::string::npos ? belowRoot : belowRoot.substr(separator + 1);
    if (name.empty()) {
        name = pathToUtf8(path);
    }
    if (errorCode == 32 || errorCode == 33) {
        return "Could not apply the update because '" + name + "' is " +
               std::string(failure_phrases::stillOpenOrLockedByAnotherProcess) +
               ". Close VEV Launcher and vuzazurav.adi, then open the launcher again.";
    }
    if (errorCode == 5) {
        return "Could not apply the update because " + std::string(failure_phrases::windowsDeniedAccess) +
               " while replacing '" + name + "' (" + std::string(failure_phrases::errorAccessDenied) +
               "). Possible causes include antivirus/Defender, file permissions, a read-only folder, "
               "Controlled Folder Access, or a file lock.";
    }
    return std::string(failure_phrases::couldNotApplyTheUpdateWhileWriting) + " '" + name +
           "': " + std::system_category().message(errorCode);
}

bool isFileBusy(int errorCode) {
    return errorCode == 32 || errorCode == 33 || errorCode == 5;
}

} // namespace vev::launcher
