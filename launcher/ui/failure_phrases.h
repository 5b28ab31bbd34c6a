#pragma once

// The words by which failure classification recognises a failure in its message: the rules look
// at the text alone, so each of these is a promise between the code that throws and the
// classifier. The throwing code builds its message with the constant and the classifier looks for
// the same constant; a message reworded at its throw site therefore cannot slip to the default
// report unnoticed (tests/ui/failure_phrases_test.cpp walks every throw site through the rules).
//
// Matching ignores ASCII letter case. Some phrases are the system's own words (Windows error
// names and descriptions, the C runtime's texts), which reach the messages through the error
// texts they carry; and a few are recognised although nothing in the launcher says them today.

#include <string_view>

namespace vev::launcher::failure_phrases {

// --- The manifest: fetching it and trusting it ----------------------------------------------------
// "manifest request failed: ..." and "manifest request returned HTTP 503".
inline constexpr std::string_view manifestRequest = "manifest request";
// The offline run that has neither a manifest nor an installed release to start.
inline constexpr std::string_view couldNotFetchManifest = "could not fetch a manifest";
// "manifest signature verification failed[: reason]".
inline constexpr std::string_view manifestSignature = "manifest signature";
// "manifest channel 'beta' does not match launcher channel 'live'".
inline constexpr std::string_view manifestChannel = "manifest channel";
// "manifest rollback refused: ...": a correctly signed manifest older than one accepted before.
inline constexpr std::string_view manifestRollback = "manifest rollback";

// --- A full disk (the system's words) -------------------------------------------------------------
inline constexpr std::string_view errorDiskFull = "ERROR_DISK_FULL";
inline constexpr std::string_view errorHandleDiskFull = "ERROR_HANDLE_DISK_FULL";
inline constexpr std::string_view notEnoughSpaceOnTheDisk = "not enough space on the disk"; // Windows
inline constexpr std::string_view noSpaceLeftOnDevice = "no space left on device";          // C runtime
// The room check before an installation: "not enough free disk space for release r2: needed 2000
// bytes, free 1000 bytes". The two amounts let the user text name what to free.
inline constexpr std::string_view notEnoughFreeDiskSpace = "not enough free disk space";
inline constexpr std::string_view diskRoomNeeded = "needed ";
inline constexpr std::string_view diskRoomFree = " bytes, free ";

// --- Downloads ----------------------------------------------------------------------------------
// "archive request failed: ...", "artifact request returned HTTP 404".
inline constexpr std::string_view archiveRequest = "archive request";
inline constexpr std::string_view artifactRequest = "artifact request";
// "content pack request failed: ...": the chunks of an update from its content index.
inline constexpr std::string_view contentPackRequest = "content pack request";
// "could not create download target '...'".
inline constexpr std::string_view downloadTarget = "download target";

// --- Integrity of what was downloaded -------------------------------------------------------------
// "archive hash mismatch", "artifact size mismatch".
inline constexpr std::string_view hashMismatch = "hash mismatch";
// An installed file whose bytes changed while its size did not: a security signal, as a damaged
// download is (it carries hashMismatch).
inline constexpr std::string_view installedFileHashMismatch = "installed file hash mismatch: ";
inline constexpr std::string_view sizeMismatch = "size mismatch";
// "entry executable hash does not match manifest", "launcher executable hash does not match manifest".
inline constexpr std::string_view doesNotMatchManifest = "does not match manifest";
// "release contains forbidden plaintext resource '...'".
inline constexpr std::string_view forbiddenPlaintextResource = "forbidden plaintext resource";
// The Authenticode check's words; a message that names WinVerifyTrust is a case for security review.
inline constexpr std::string_view winVerifyTrustRejected = "WinVerifyTrust rejected";
inline constexpr std::string_view winVerifyTrust = "WinVerifyTrust";

// --- The client's start -------------------------------------------------------------------------
// "client exited during startup observation (...)".
inline constexpr std::string_view clientExitedDuringStartup = "client exited during startup";
inline constexpr std::string_view couldNotCreateProcess = "could not create process";

// --- Another launcher -----------------------------------------------------------------------------
inline constexpr std::string_view anotherLauncherInstance = "another launcher instance";
// "timed out waiting for another launcher instance to finish".
inline constexpr std::string_view timedOutWaitingForAnotherLauncherInstance =
    "timed out waiting for another launcher instance";

// --- Applying the update --------------------------------------------------------------------------
// The standard library's words for a failed copy ("cannot copy file").
inline constexpr std::string_view copy = "copy";
// "could not remove runtime path '...': " + the error text.
inline constexpr std::string_view couldNotRemoveRuntimePath = "could not remove runtime path";
// "Could not apply the update while writing '...': " + the system's text: a file of the update
// that could not be written or put in place for a reason other than a lock or denied access.
inline constexpr std::string_view couldNotApplyTheUpdateWhileWriting =
    "Could not apply the update while writing";

// --- Access denied --------------------------------------------------------------------------------
inline constexpr std::string_view errorAccessDenied = "ERROR_ACCESS_DENIED";
inline constexpr std::string_view accessIsDenied = "access is denied";    // English Windows
inline constexpr std::string_view acessoNegado = "acesso negado";         // Portuguese Windows
inline constexpr std::string_view permissionDenied = "permission denied"; // C runtime
// "Could not apply the update because Windows denied access while replacing '...'".
inline constexpr std::string_view windowsDeniedAccess = "Windows denied access";
inline constexpr std::string_view windowsDeniedPermission = "Windows denied permission";

// --- A file in use --------------------------------------------------------------------------------
inline constexpr std::string_view errorSharingViolation = "ERROR_SHARING_VIOLATION";
inline constexpr std::string_view errorLockViolation = "ERROR_LOCK_VIOLATION";
inline constexpr std::string_view beingUsedByAnotherProcess = "being used by another process"; // Windows
// "Could not apply the update because '...' is still open or locked by another process. ...".
inline constexpr std::string_view stillOpenOrLockedByAnotherProcess =
    "still open or locked by another process";
inline constexpr std::string_view stillOpenInAnotherProcess = "still open in another process";

// --- What Windows says about the client's executable ----------------------------------------------
inline constexpr std::string_view errorElevationRequired = "ERROR_ELEVATION_REQUIRED";
inline constexpr std::string_view elevationRequired = "elevation required";
inline constexpr std::string_view errorBadExeFormat = "ERROR_BAD_EXE_FORMAT";
inline constexpr std::string_view badExeFormat = "bad exe format";

} // namespace vev::launcher::failure_phrases
