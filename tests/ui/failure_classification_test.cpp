#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "row_names.h"
#include "ui/failure_classification.h"
#ifdef _WIN32
#include "ui/ui_language.h"
#endif

namespace vev::launcher {
namespace {

// One call of containsIgnoreCase. The members are filled by position and the first two have the
// same type, so a swapped pair still compiles: text "ab" with needle "abc" expects false, while
// the reverse would be true.
struct ContainsCase {
    const char* text;
    const char* needle;
    bool contained;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as the row type.
void PrintTo(const ContainsCase& c, std::ostream* out) {
    *out << '"' << c.needle << "\" in \"" << c.text << '"';
}

class ContainsIgnoreCaseTest : public ::testing::TestWithParam<ContainsCase> {};

// Upper and lower case of an ASCII letter differ by 0x20, but so do other pairs of bytes. The fold
// must therefore check that a byte is a letter before it treats two bytes as equal.
TEST_P(ContainsIgnoreCaseTest, FoldsAsciiLettersOnly) {
    // The macro itself would print only true and false for a mismatch, so the two strings are
    // added to the message.
    EXPECT_EQ(containsIgnoreCase(GetParam().text, GetParam().needle), GetParam().contained)
        << '"' << GetParam().text << "\" / \"" << GetParam().needle << '"';
}

// An empty needle is found in any text here, even in an empty one. The last row pairs punctuation
// that lies 0x20 apart, such as '[' (0x5B) and '{' (0x7B), and fails for a fold that sets that bit
// without checking for a letter. In UTF-8 the capital and small c with cedilla are C3 87 and C3
// A7, also 0x20 apart in the second byte, and must stay different.
INSTANTIATE_TEST_SUITE_P(
    Table, ContainsIgnoreCaseTest,
    ::testing::Values(ContainsCase{"", "", true}, ContainsCase{"anything", "", true},
                      ContainsCase{"", "a", false}, ContainsCase{"Timed Out waiting", "timed out", true},
                      ContainsCase{"x ERROR_ACCESS_DENIED (5)", "error_access_denied", true},
                      ContainsCase{"ACESSO NEGADO", "acesso negado", true},
                      // Bytes outside ASCII are compared as they are.
                      ContainsCase{"A\xC3\x87\xC3\x83O", "a\xC3\xA7\xC3\xA3o", false},
                      ContainsCase{"a\xC3\xA7\xC3\xA3o", "A\xC3\xA7\xC3\xA3O", true},
                      ContainsCase{"abc", "bcd", false}, ContainsCase{"ab", "abc", false},
                      ContainsCase{"[\\]^_`", "{|}~", false}),
    [](const ::testing::TestParamInfo<ContainsCase>& row) {
        // Test names in one suite must be unique, and GoogleTest accepts only ASCII letters,
        // digits and underscores in them. These strings hold spaces, punctuation and other bytes,
        // so they go through rowName together with the row index.
        return testing::rowName(row.index, std::string(row.param.needle) + " in " + row.param.text);
    });

// The first two messages share the phrase "another launcher instance", in different case and at
// different places. The third leaves out "instance" and must not match, so the phrase counts as a
// whole and not word by word.
TEST(AnotherLauncherInstanceTextTest, RecognisesTheLockMessages) {
    EXPECT_TRUE(isAnotherLauncherInstanceText("timed out waiting for another launcher instance to finish"));
    EXPECT_TRUE(isAnotherLauncherInstanceText("Another launcher instance is active"));
    EXPECT_FALSE(isAnotherLauncherInstanceText("another launcher is active"));
}

// Which of the text tests hold for a message.
struct TextTestCase {
    // Passed unchanged to all five predicates, so a row also states which of them must stay
    // silent.
    const char* message;
    // The five flags are set by position and share one type, so two swapped values compile without
    // a warning. Their order is the order of the checks in the test body.
    bool accessDenied;
    bool fileLock;
    bool elevation;
    bool badExecutableFormat;
    bool manifestTrust;
};

void PrintTo(const TextTestCase& c, std::ostream* out) {
    *out << '"' << c.message << '"';
}

class FailureTextTestsTest : public ::testing::TestWithParam<TextTestCase> {};

// The predicates do not exclude one another: the last row names both an access error and a sharing
// violation and expects two of them to hold. Choosing between them is left to the order of the
// rules in classifyFailure. EXPECT rather than ASSERT lets one run show each predicate that is
// wrong for a row.
TEST_P(FailureTextTestsTest, EachTestHoldsForItsOwnNeedlesOnly) {
    const TextTestCase& c = GetParam();
    // Access wordings are matched as fixed phrases. "Access Is Denied." and "Permission denied"
    // hold, while "access was denied" does not, because a word stands between the parts.
    EXPECT_EQ(isAccessDeniedText(c.message), c.accessDenied) << c.message;
    // "is still open in another process" and "is still open or locked" hold, but "still open
    // elsewhere" does not. The words "still open" alone are too weak to count as a lock.
    EXPECT_EQ(isFileLockText(c.message), c.fileLock) << c.message;
    // "Elevation Required" holds and "elevation needed" does not.
    EXPECT_EQ(isElevationText(c.message), c.elevation) << c.message;
    // The phrase must be complete: "bad EXE format" holds, and "bad exe" alone does not.
    EXPECT_EQ(isBadExecutableFormatText(c.message), c.badExecutableFormat) << c.message;
    // The word "manifest" is not enough. A failed manifest request is a connection problem and
    // gets other texts than a manifest that was fetched and then refused.
    EXPECT_EQ(isManifestTrustText(c.message), c.manifestTrust) << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureTextTestsTest,
    ::testing::Values(
        TextTestCase{"x: ERROR_ACCESS_DENIED (5): Access denied.", true, false, false, false, false},
        TextTestCase{"Access Is Denied.", true, false, false, false, false},
        TextTestCase{"ERROR_ACCESS_DENIED (5): Acesso negado.", true, false, false, false, false},
        TextTestCase{"windows denied access to the folder", true, false, false, false, false},
        TextTestCase{"Windows denied permission", true, false, false, false, false},
        TextTestCase{"rename: Permission denied", true, false, false, false, false},
        TextTestCase{"ERROR_SHARING_VIOLATION (32): ...", false, true, false, false, false},
        TextTestCase{"error_lock_violation (33)", false, true, false, false, false},
        TextTestCase{"it is being used by another process.", false, true, false, false, false},
        TextTestCase{"client.exe is still open or locked by another process", false, true, false, false,
                     false},
        TextTestCase{"client.exe is still open in another process", false, true, false, false, false},
        TextTestCase{"ERROR_ELEVATION_REQUIRED (740): ...", false, false, true, false, false},
        TextTestCase{"Elevation Required", false, false, true, false, false},
        TextTestCase{"ERROR_BAD_EXE_FORMAT (193): ...", false, false, false, true, false},
        TextTestCase{"bad EXE format", false, false, false, true, false},
        TextTestCase{"Manifest Signature is invalid", false, false, false, false, true},
        TextTestCase{"manifest channel mismatch", false, false, false, false, true},
        TextTestCase{"Manifest Rollback refused: older", false, false, false, false, true},
        // Near misses: the wording must be the needle's own.
        TextTestCase{"access was denied; still open elsewhere; elevation needed", false, false, false, false,
                     false},
        TextTestCase{"manifest request failed; bad exe", false, false, false, false, false},
        TextTestCase{"", false, false, false, false, false},
        TextTestCase{"ERROR_ACCESS_DENIED and ERROR_SHARING_VIOLATION", true, true, false, false, false}),
    [](const ::testing::TestParamInfo<TextTestCase>& row) {
        return testing::rowName(row.index, row.param.message);
    });

// One message in both languages. The members point to string literals, which live as long as the
// program, so a row can hold a copy of the struct at the cost of two pointers.
struct UserTexts {
    const char* en;
    const char* pt;
};

// Expected for messages that no rule recognises, the empty message among them. It is also the user
// text when a client process could not be created for a reason without a text of its own, as with
// "The system cannot find the file specified."
const UserTexts defaultTexts{
    "The update could not be completed. Open the launcher again. If the problem continues, contact support.",
    "Não foi possível concluir a atualização. Tente abrir o launcher novamente. Se o problema continuar, "
    "entre em "
    "contato com o suporte."};
// For a manifest that arrived but was refused because of its signature, channel or age. "manifest
// signature hash mismatch" belongs here although it also contains the "hash mismatch" that marks a
// damaged download, so the manifest rule has to be tried before the integrity rule.
const UserTexts manifestTrustTexts{"The update manifest did not pass validation, so the launcher blocked the "
                                   "update. Open the launcher again "
                                   "later; if this continues, contact support.",
                                   "O manifesto de atualização não passou na validação, então o launcher "
                                   "bloqueou a atualização. Tente novamente "
                                   "mais tarde; se continuar, entre em contato com o suporte."};
// For a manifest that could not be obtained. A message that starts with "manifest request failed"
// ends here even when it goes on to name a download target and ERROR_ACCESS_DENIED, each of which
// selects another rule when no manifest request is named.
const UserTexts manifestFetchTexts{"The launcher could not connect to the update server. Check your "
                                   "internet, firewall or proxy, then try again "
                                   "in a few minutes.",
                                   "O launcher não conseguiu conectar ao servidor de atualização. Verifique "
                                   "sua internet, firewall ou proxy e "
                                   "tente novamente em alguns minutos."};
// For failures while fetching the package. "archive request ended early: size mismatch" is a
// broken transfer and gets this text, not the one for a download that failed validation.
const UserTexts downloadTexts{"The launcher could not download the update package. Check your connection or "
                              "firewall, then try again in a "
                              "few minutes.",
                              "O launcher não conseguiu baixar o pacote de atualização. Verifique sua "
                              "conexão ou firewall e tente novamente "
                              "em alguns minutos."};
// Shared by two reason codes. A hash, size or content mismatch gives asset_validation_failed, and
// a message that names WinVerifyTrust gives security_review_required, but the user reads the same
// text for both.
const UserTexts integrityTexts{"The downloaded update did not pass validation, so it was blocked. Try again "
                               "later; if this continues, contact "
                               "support.",
                               "A atualização baixada não passou na validação, então foi bloqueada. Tente "
                               "novamente mais tarde; se continuar, "
                               "entre em contato com o suporte."};
// A client that exits during startup keeps this text even when the message also says that a copy
// failed, so the startup rule must come before the rule for writing files.
const UserTexts clientStartupTexts{"The client closed during startup after the update. Open the launcher "
                                   "again; if it keeps happening, contact "
                                   "support.",
                                   "O cliente fechou durante a inicialização depois da atualização. Abra o "
                                   "launcher novamente; se continuar, "
                                   "entre em contato com o suporte."};
// Chosen when the wait for the other instance ran out. The phrase "timed out waiting for"
// separates it from the text for a launcher that is simply open, because both kinds of message
// name another launcher instance.
const UserTexts stillFinishingTexts{
    "The launcher is still finishing a check or update. Wait a moment, then try again.",
    "O launcher ainda está finalizando uma verificação ou atualização. Aguarde alguns instantes e tente "
    "novamente."};
// For an instance message without a timeout. The row for it also contains "access is denied", so
// the instance rule has to win over the rule for denied file access.
const UserTexts alreadyOpenTexts{
    "The launcher is already open. Close the other launcher window, then try again.",
    "O launcher já está aberto. Feche a outra janela e tente novamente."};
// Only for messages with "could not create process". The same Windows error after "could not start
// client executable" reaches the update rule instead and gets the text about denied access during
// the update.
const UserTexts startDeniedTexts{
    "Windows denied access while starting the client. This can be caused by antivirus/Defender, permissions, "
    "Controlled Folder Access, or local policy. Check those items and try again.",
    "O Windows negou acesso ao iniciar o cliente. Isso pode acontecer por antivírus/Defender, permissões, "
    "Acesso "
    "controlado a pastas ou política local. Verifique esses itens e tente novamente."};
// Within process creation, elevation ranks below denied access and above a bad executable format.
// "permission denied, elevation required" does not come here, while "ERROR_ELEVATION_REQUIRED
// (740): bad exe format" does.
const UserTexts elevationTexts{"Windows requested administrator permission to start the client. Try opening "
                               "the launcher as administrator "
                               "once; if this repeats, contact support.",
                               "O Windows pediu permissão de administrador para iniciar o cliente. Tente "
                               "abrir o launcher como administrador "
                               "uma vez; se repetir, entre em contato com o suporte."};
// The last of the three specific causes of a failed process creation to be tested.
const UserTexts badExecutableTexts{
    "Windows rejected the client executable. Open the launcher again so it can repair the installation.",
    "O Windows recusou o executável do cliente. Abra o launcher novamente para ele tentar reparar a "
    "instalação."};
// Ranks above denied access: "access is denied: still open in another process" is reported as a
// lock, because the open program is the cause that the user can remove.
const UserTexts fileLockTexts{"The launcher or game is still open or locked, so the update was deferred. "
                              "Close VEV windows, then open the "
                              "launcher again.",
                              "O launcher ou o jogo ainda está aberto ou com arquivo travado, então a "
                              "atualização ficou para depois. Feche "
                              "as janelas do VEV e abra o launcher novamente."};
// Also the result for bare wordings without any context, such as "Acesso Negado" or "Permission
// denied" after a rename.
const UserTexts applyDeniedTexts{
    "Windows denied access during the update. This can be caused by antivirus/Defender, missing permission, "
    "a "
    "read-only folder, Controlled Folder Access, or a file lock. Close VEV, check those items, then open the "
    "launcher again.",
    "O Windows negou acesso durante a atualização. Isso pode acontecer por antivírus/Defender, falta de "
    "permissão, "
    "pasta somente leitura, Acesso controlado a pastas ou arquivo travado. Feche o VEV, verifique esses "
    "itens e "
    "abra o launcher novamente."};
// The remainder of the update rule: a copy or a removal failed, and the message shows neither a
// lock nor denied access. The words "disk full" after a failed copy end here too, as they are not
// one of the wordings that the disk space rule knows.
const UserTexts writeFailedTexts{
    "The launcher could not write the updated files. Close VEV windows and try again; if it continues, "
    "contact "
    "support.",
    "O launcher não conseguiu gravar os arquivos atualizados. Feche as janelas do VEV e tente novamente; se "
    "continuar, entre em contato com o suporte."};

// Chosen by the Windows error names ERROR_DISK_FULL and ERROR_HANDLE_DISK_FULL or by the system
// sentences about missing space. Such messages often name the failed step as well, for example
// "archive request failed", so this rule must be tried before the download rule.
const UserTexts diskFullTexts{
    "There is not enough free disk space to download and install the update. Free some "
    "space on the drive, then open the launcher again.",
    "Não há espaço suficiente em disco para baixar e instalar a atualização. Libere "
    "espaço na unidade e abra o launcher novamente."};
// This and the following intros are the fixed first part of the diagnostics summary, which exists
// in English only. The classifier appends " Technical: " and the cleaned message to them, so they
// must not end in a space.
constexpr const char* diskFullIntro =
    "The update could not be written because the disk is full. The launcher removed the files of this "
    "attempt; "
    "free disk space on the drive of the local application data folder, then retry.";
constexpr const char* manifestTrustIntro =
    "Manifest validation failed. The launcher blocked the update instead of applying untrusted metadata.";
constexpr const char* manifestFetchIntro = "Manifest fetch failed. Possible causes include internet, "
                                           "firewall/proxy, DNS, or temporary platform/network outage.";
constexpr const char* downloadIntro = "Update package download failed. Possible causes include internet, "
                                      "firewall/proxy, CDN/platform outage, or interrupted connection.";
// Used for both reason codes of a failed validation, so the reason code is the only field in these
// rows that tells a WinVerifyTrust rejection from a plain mismatch.
constexpr const char* integrityIntro = "Downloaded update validation failed. The launcher blocked the update "
                                       "because signed manifest, hash, size, "
                                       "Authenticode, or protected-resource checks did not match.";
constexpr const char* clientStartupIntro = "Client startup failed after launcher handoff. Possible causes "
                                           "include local runtime block, corrupted runtime "
                                           "state, incompatible files, or a client crash during boot.";
constexpr const char* stillFinishingIntro =
    "Single-instance wait timed out. Another launcher process may still be checking or applying an update.";
// Differs from the intro before it only in whether a wait had timed out. Both belong to the stage
// "single_instance".
constexpr const char* alreadyOpenIntro = "Single-instance guard found another launcher process.";
constexpr const char* startDeniedIntro =
    "Windows denied client startup. Possible causes include antivirus/Defender, file permissions, Controlled "
    "Folder Access, missing execution rights, or local policy.";
constexpr const char* elevationIntro = "Windows requested elevation while starting the client. The launcher "
                                       "should normally run from a user-writable install directory.";
constexpr const char* badExecutableIntro = "Windows rejected the executable format. The local executable may "
                                           "be incomplete, incompatible, or corrupted.";
// Process creation without a known cause has its own intro and technical summary but borrows the
// default user texts. It is the one rule in the table that does so.
constexpr const char* processFailedIntro = "Client process creation failed.";
constexpr const char* fileLockIntro =
    "Update apply was blocked by a file lock. Close VEV Launcher and vuzazurav.adi before retrying.";
constexpr const char* applyDeniedIntro =
    "Windows denied access while applying the update. Possible causes include antivirus/Defender, file "
    "permissions, a read-only folder, Controlled Folder Access, or a file lock.";
// Used when the update step is known but neither a lock nor denied access explains the failure.
constexpr const char* writeFailedIntro = "Update apply failed while writing launcher or client files.";

// A Portuguese Windows describes a sharing violation without any English words.
#define PT_SHARING_VIOLATION                                                                                 \
    "ERROR_SHARING_VIOLATION (32): O processo não pode acessar o arquivo porque ele está sendo usado por " \
    "outro "                                                                                                 \
    "processo."

// A message and every part of the report expected for it. The strings are literals and the rows
// hold only pointers to them.
struct ClassifyCase {
    // Returned unchanged as the GoogleTest name of the row, so it must be unique in the table and
    // made of letters, digits or underscores.
    const char* name;
    // For a row with an intro this must be a single line without white space at its ends and at
    // most 180 bytes long, because the test expects it unchanged after the intro.
    // PT_SHARING_VIOLATION is a macro so that the compiler can join it to the neighbouring
    // literals.
    const char* message;
    // A coarser value than the stage. "client_runtime_issue" covers client startup, a second
    // launcher, update errors and unrecognised messages alike, so a row needs both values to pin
    // down a rule.
    const char* reasonCode;
    const char* stage;
    // For the default report: the cleaned message.
    const char* technicalSummary;
    // The intro the message is appended to; nullptr for the default report, whose diagnostics
    // summary is the cleaned message.
    const char* diagnosticsIntro;
    // Held by value, so a row without a text pair of its own has to name defaultTexts explicitly.
    UserTexts texts;
};

// Names the case in failure output instead of dumping its bytes.
void PrintTo(const ClassifyCase& c, std::ostream* out) {
    *out << c.name;
}

// Has no fixture state. classifyFailure gets nothing but the message, so the rows may run in any
// order.
class ClassifyFailureTest : public ::testing::TestWithParam<ClassifyCase> {};

// Many messages match several rules on purpose, and the expected values name the rule that must
// win. When a rule is added or moved, the rows that fail show which messages changed sides.
TEST_P(ClassifyFailureTest, FirstMatchingRuleDecides) {
    const ClassifyCase& c = GetParam();
    const FailureReport report = classifyFailure(c.message);
    EXPECT_EQ(report.reasonCode, c.reasonCode);
    EXPECT_EQ(report.stage, c.stage);
    // The same for each row, whichever rule decides, so it is written here and not in the table.
    EXPECT_EQ(report.category, "client_update");
    // A rule reports its own fixed sentence here and leaves the message out. Only a message
    // without a rule shows up itself, after cleaning: "  first line\r\nsecond\tline \n" becomes
    // "first line  second line", with one space for each of the two line break characters.
    EXPECT_EQ(report.technicalSummary, c.technicalSummary);
    // The table's messages are single lines well under every limit, so the detail is the message.
    const std::string expectedDiagnostics =
        c.diagnosticsIntro == nullptr ? std::string(c.technicalSummary)
                                      : std::string(c.diagnosticsIntro) + " Technical: " + c.message;
    // The message can be appended as it stands only because rows with an intro need no cleaning.
    // Rows without an intro compare with the cleaned text in technicalSummary instead.
    EXPECT_EQ(report.diagnosticsSummary, expectedDiagnostics);
    EXPECT_EQ(report.userMessageEn, c.texts.en);
    EXPECT_EQ(report.userMessagePt, c.texts.pt);
    // failureUserText takes the raw message, not the report, so this also checks that both ways to
    // the user text agree on the rule.
    EXPECT_EQ(failureUserText(c.message, "en"), c.texts.en);
    EXPECT_EQ(failureUserText(c.message, "pt"), c.texts.pt);
}

INSTANTIATE_TEST_SUITE_P(
    RuleOrder, ClassifyFailureTest,
    ::testing::Values(
        // Manifest fetch and acceptance.
        ClassifyCase{"manifestHttpStatus", "manifest request returned HTTP 503", "platform_unavailable",
                     "manifest_fetch", "could not reach the update manifest", manifestFetchIntro,
                     manifestFetchTexts},
        ClassifyCase{"offlineNoManifest", "could not fetch a manifest from the server or the cache",
                     "platform_unavailable", "manifest_fetch", "could not reach the update manifest",
                     manifestFetchIntro, manifestFetchTexts},
        ClassifyCase{"manifestSignatureAnyCase", "MANIFEST Signature did not verify with any trusted key",
                     "asset_validation_failed", "manifest_fetch",
                     "the update manifest failed validation and was blocked", manifestTrustIntro,
                     manifestTrustTexts},
        ClassifyCase{"manifestChannel", "manifest channel 'beta' is not the launcher's channel 'live'",
                     "asset_validation_failed", "manifest_fetch",
                     "the update manifest failed validation and was blocked", manifestTrustIntro,
                     manifestTrustTexts},
        // A correctly signed manifest older than the one accepted before is not trusted either.
        ClassifyCase{
            "manifestRollback",
            "manifest rollback refused: release 'a' published at 2026-01-01T00:00:00Z is older than "
            "release 'b' published at 2026-02-01T00:00:00Z, which this launcher has already accepted",
            "asset_validation_failed", "manifest_fetch",
            "the update manifest failed validation and was blocked", manifestTrustIntro, manifestTrustTexts},
        // A trust failure of the manifest is not an integrity failure of a download.
        ClassifyCase{"manifestSignatureBeforeIntegrity", "manifest signature hash mismatch",
                     "asset_validation_failed", "manifest_fetch",
                     "the update manifest failed validation and was blocked", manifestTrustIntro,
                     manifestTrustTexts},
        ClassifyCase{"manifestRequestWhateverElse",
                     "manifest request failed: could not create download target: ERROR_ACCESS_DENIED (5)",
                     "platform_unavailable", "manifest_fetch", "could not reach the update manifest",
                     manifestFetchIntro, manifestFetchTexts},
        // A full disk, whatever step met it and whatever the display language, before the download
        // and installation rules its messages also match.
        ClassifyCase{"diskFullDownload",
                     "archive request failed: ERROR_DISK_FULL (112): Espaço insuficiente no disco.",
                     "client_runtime_issue", "apply_update",
                     "there is not enough free disk space for the update", diskFullIntro, diskFullTexts},
        ClassifyCase{
            "diskFullExtraction",
            "zip extraction failed: could not write destination file 'a.pak': No space left on device",
            "client_runtime_issue", "apply_update", "there is not enough free disk space for the update",
            diskFullIntro, diskFullTexts},
        ClassifyCase{
            "diskFullCopy",
            "Could not apply the update while writing 'a.pak': There is not enough space on the disk.",
            "client_runtime_issue", "apply_update", "there is not enough free disk space for the update",
            diskFullIntro, diskFullTexts},
        // The room check before the download knows how much is missing, and the player is told.
        ClassifyCase{
            "roomCheckNamesTheAmount",
            "not enough free disk space for release r2: needed 3000000 bytes, free 1000000 bytes",
            "client_runtime_issue", "apply_update", "there is not enough free disk space for the update",
            diskFullIntro,
            UserTexts{"There is not enough free disk space to download and install the update. Free at "
                      "least 2.0 MB on the drive, then open the launcher again.",
                      "Não há espaço suficiente em disco para baixar e instalar a atualização. Libere "
                      "pelo menos 2.0 MB na unidade e abra o launcher novamente."}},
        // Never less than is missing: 1025 bytes are shown as 1.1 KB, not 1.0 KB.
        ClassifyCase{
            "roomCheckRoundsUp", "not enough free disk space for release r2: needed 1025 bytes, free 0 bytes",
            "client_runtime_issue", "apply_update", "there is not enough free disk space for the update",
            diskFullIntro,
            UserTexts{"There is not enough free disk space to download and install the update. Free at "
                      "least 1.1 KB on the drive, then open the launcher again.",
                      "Não há espaço suficiente em disco para baixar e instalar a atualização. Libere "
                      "pelo menos 1.1 KB na unidade e abra o launcher novamente."}},
        ClassifyCase{"handleDiskFull", "could not flush 'x': ERROR_HANDLE_DISK_FULL (39): The disk is full.",
                     "client_runtime_issue", "apply_update",
                     "there is not enough free disk space for the update", diskFullIntro, diskFullTexts},
        // Download.
        ClassifyCase{"archiveRequest", "archive request returned HTTP 404", "asset_download_failed",
                     "artifact_download", "could not download the update package", downloadIntro,
                     downloadTexts},
        ClassifyCase{"artifactRequest", "Artifact Request failed: connection reset", "asset_download_failed",
                     "artifact_download", "could not download the update package", downloadIntro,
                     downloadTexts},
        ClassifyCase{
            "downloadTargetAccessDenied",
            "could not create download target 'C:\\app\\downloads\\r1.zip': ERROR_ACCESS_DENIED (5): "
            "Access is denied.",
            "asset_download_failed", "artifact_download", "could not download the update package",
            downloadIntro, downloadTexts},
        ClassifyCase{"archiveRequestBeforeIntegrity", "archive request ended early: size mismatch",
                     "asset_download_failed", "artifact_download", "could not download the update package",
                     downloadIntro, downloadTexts},
        // Integrity.
        ClassifyCase{"archiveHashMismatch", "archive hash mismatch", "asset_validation_failed",
                     "integrity_validation",
                     "the downloaded update failed integrity validation and was blocked", integrityIntro,
                     integrityTexts},
        ClassifyCase{"sizeMismatch", "archive Size Mismatch: expected 10 bytes, got 9",
                     "asset_validation_failed", "integrity_validation",
                     "the downloaded update failed integrity validation and was blocked", integrityIntro,
                     integrityTexts},
        ClassifyCase{"fileNotInManifest", "installed file 'bin/a.dll' does not match manifest",
                     "asset_validation_failed", "integrity_validation",
                     "the downloaded update failed integrity validation and was blocked", integrityIntro,
                     integrityTexts},
        ClassifyCase{"plaintextResource", "forbidden plaintext resource 'data/config.txt' in release",
                     "asset_validation_failed", "integrity_validation",
                     "the downloaded update failed integrity validation and was blocked", integrityIntro,
                     integrityTexts},
        ClassifyCase{"winVerifyTrustRejected", "WinVerifyTrust rejected 'client.exe': TRUST_E_NOSIGNATURE",
                     "security_review_required", "integrity_validation",
                     "the downloaded update failed integrity validation and was blocked", integrityIntro,
                     integrityTexts},
        ClassifyCase{"hashMismatchNamingWinVerifyTrust", "archive hash mismatch after winverifytrust check",
                     "security_review_required", "integrity_validation",
                     "the downloaded update failed integrity validation and was blocked", integrityIntro,
                     integrityTexts},
        // Client startup.
        ClassifyCase{"clientExitedEarly", "client exited during startup with code 3", "client_runtime_issue",
                     "client_startup", "the client closed during startup after the update",
                     clientStartupIntro, clientStartupTexts},
        ClassifyCase{"clientExitedBeforeCopy", "Client exited during startup; copy of its crash file failed",
                     "client_runtime_issue", "client_startup",
                     "the client closed during startup after the update", clientStartupIntro,
                     clientStartupTexts},
        // Another launcher.
        ClassifyCase{"instanceWaitTimedOut", "timed out waiting for another launcher instance to finish",
                     "client_runtime_issue", "single_instance",
                     "another launcher instance is still finishing", stillFinishingIntro,
                     stillFinishingTexts},
        ClassifyCase{"instanceWaitTimedOutAnyCase", "Timed Out Waiting For Another Launcher Instance",
                     "client_runtime_issue", "single_instance",
                     "another launcher instance is still finishing", stillFinishingIntro,
                     stillFinishingTexts},
        ClassifyCase{"instanceRunning", "another launcher instance holds the lock; access is denied",
                     "client_runtime_issue", "single_instance",
                     "another launcher instance is already running", alreadyOpenIntro, alreadyOpenTexts},
        // Process creation.
        ClassifyCase{"createProcessAccessDenied",
                     "could not create process 'client.exe': ERROR_ACCESS_DENIED (5): Access denied.",
                     "client_runtime_issue", "launcher_runtime",
                     "Windows denied access while starting the client", startDeniedIntro, startDeniedTexts},
        ClassifyCase{"createProcessDeniedPermission", "could not create process: Windows denied permission",
                     "client_runtime_issue", "launcher_runtime",
                     "Windows denied access while starting the client", startDeniedIntro, startDeniedTexts},
        ClassifyCase{"createProcessDeniedBeforeElevation",
                     "could not create process: permission denied, elevation required",
                     "client_runtime_issue", "launcher_runtime",
                     "Windows denied access while starting the client", startDeniedIntro, startDeniedTexts},
        ClassifyCase{"createProcessElevation",
                     "could not create process: ERROR_ELEVATION_REQUIRED (740): bad exe format",
                     "client_runtime_issue", "launcher_runtime",
                     "Windows requires elevated permission to start the client", elevationIntro,
                     elevationTexts},
        ClassifyCase{"createProcessBadFormat",
                     "Could Not Create Process: ERROR_BAD_EXE_FORMAT (193): not valid",
                     "client_runtime_issue", "launcher_runtime",
                     "Windows rejected the client executable format", badExecutableIntro, badExecutableTexts},
        ClassifyCase{"createProcessOther",
                     "could not create process: Win32 (2): The system cannot find the file specified.",
                     "client_runtime_issue", "launcher_runtime", "could not start the client process",
                     processFailedIntro, defaultTexts},
        // Applying the update, and client starts that reach it through a Windows error text.
        ClassifyCase{
            "clientStartAccessDenied",
            "could not start client executable 'C:\\app\\client.exe': ERROR_ACCESS_DENIED (5): Access "
            "denied.",
            "client_runtime_issue", "apply_update", "Windows denied access while applying the update",
            applyDeniedIntro, applyDeniedTexts},
        ClassifyCase{
            "clientStartElevationIsDefault",
            "could not start client executable 'C:\\app\\client.exe': ERROR_ELEVATION_REQUIRED (740): "
            "The requested operation requires elevation.",
            "client_runtime_issue", "launcher_runtime",
            "could not start client executable 'C:\\app\\client.exe': ERROR_ELEVATION_REQUIRED (740): "
            "The requested operation requires elevation.",
            nullptr, defaultTexts},
        ClassifyCase{
            "sharingViolationEnglish",
            "could not replace 'C:\\app\\client.exe': ERROR_SHARING_VIOLATION (32): The process cannot "
            "access the file because it is being used by another process.",
            "client_runtime_issue", "apply_update", "a launcher or client file is still open or locked",
            fileLockIntro, fileLockTexts},
        ClassifyCase{"sharingViolationPortugueseIsDefault",
                     "could not replace 'C:\\app\\client.exe': " PT_SHARING_VIOLATION, "client_runtime_issue",
                     "launcher_runtime", "could not replace 'C:\\app\\client.exe': " PT_SHARING_VIOLATION,
                     nullptr, defaultTexts},
        ClassifyCase{"sharingViolationPortugueseCopy",
                     "could not copy 'a.dll' to 'b.dll': " PT_SHARING_VIOLATION, "client_runtime_issue",
                     "apply_update", "a launcher or client file is still open or locked", fileLockIntro,
                     fileLockTexts},
        ClassifyCase{"removeRuntimePathLockViolation",
                     "could not remove runtime path 'C:\\app\\bin': ERROR_LOCK_VIOLATION (33): locked",
                     "client_runtime_issue", "apply_update",
                     "a launcher or client file is still open or locked", fileLockIntro, fileLockTexts},
        // The file update's text for a file in use names no Windows error.
        ClassifyCase{"fileUpdateStillOpen",
                     "Could not apply the update because 'vuzazurav.exe' is still open or locked by another "
                     "process. Close VEV Launcher and vuzazurav.adi, then open the launcher again.",
                     "client_runtime_issue", "apply_update",
                     "a launcher or client file is still open or locked", fileLockIntro, fileLockTexts},
        ClassifyCase{"fileLockBeforeAccessDenied", "access is denied: still open in another process",
                     "client_runtime_issue", "apply_update",
                     "a launcher or client file is still open or locked", fileLockIntro, fileLockTexts},
        ClassifyCase{"portugueseAccessDenied", "could not move 'a': ERROR_ACCESS_DENIED (5): Acesso negado.",
                     "client_runtime_issue", "apply_update",
                     "Windows denied access while applying the update", applyDeniedIntro, applyDeniedTexts},
        ClassifyCase{"acessoNegadoAlone", "Acesso Negado", "client_runtime_issue", "apply_update",
                     "Windows denied access while applying the update", applyDeniedIntro, applyDeniedTexts},
        ClassifyCase{"posixPermissionDenied", "rename 'a' to 'b': Permission denied", "client_runtime_issue",
                     "apply_update", "Windows denied access while applying the update", applyDeniedIntro,
                     applyDeniedTexts},
        ClassifyCase{"copyDeniedByWindows", "COPY of 'a' failed: Windows denied access",
                     "client_runtime_issue", "apply_update",
                     "Windows denied access while applying the update", applyDeniedIntro, applyDeniedTexts},
        ClassifyCase{"copyFailed", "could not copy 'a' to 'b': disk full", "client_runtime_issue",
                     "apply_update", "could not write the updated launcher or client files", writeFailedIntro,
                     writeFailedTexts},
        ClassifyCase{
            "removeRuntimePathOther", "could not remove runtime path 'C:\\app\\bin': directory not empty",
            "client_runtime_issue", "apply_update", "could not write the updated launcher or client files",
            writeFailedIntro, writeFailedTexts},
        // Access-denied wordings that are not rule-7 needles reach no rule on their own.
        ClassifyCase{"windowsDeniedAccessAlone", "Windows denied access to 'C:\\app'", "client_runtime_issue",
                     "launcher_runtime", "Windows denied access to 'C:\\app'", nullptr, defaultTexts},
        // Unrecognised messages.
        ClassifyCase{"unrecognised", "unexpected end of JSON input", "client_runtime_issue",
                     "launcher_runtime", "unexpected end of JSON input", nullptr, defaultTexts},
        ClassifyCase{"unrecognisedIsCleaned", "  first line\r\nsecond\tline \n", "client_runtime_issue",
                     "launcher_runtime", "first line  second line", nullptr, defaultTexts},
        ClassifyCase{"empty", "", "client_runtime_issue", "launcher_runtime", "", nullptr, defaultTexts},
        ClassifyCase{"whiteSpaceOnly", " \t\r\n\v\f ", "client_runtime_issue", "launcher_runtime", "",
                     nullptr, defaultTexts}),
    [](const ::testing::TestParamInfo<ClassifyCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Printable bytes that differ from their neighbours, so a cut at the wrong place shows.
std::string printableText(std::size_t length) {
    // Holds no spaces or control characters, so cleaning leaves it unchanged and only the length
    // limits can alter it.
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        // Runs from '!' (33) to '~' (126), which is 94 characters, and then starts again: index 93
        // gives '~' and index 94 gives '!'.
        text += static_cast<char>('!' + i % 94);
    }
    return text;
}

// Without a rule both summaries are made from the message, each with its own limit. The three dots
// count towards the limit: 597 + 3 = 600 bytes for the technical summary and 317 + 3 = 320 for the
// diagnostics summary.
TEST(ClassifyFailureLimitsTest, UnrecognisedMessageIsCutToEachSummaryLimit) {
    const std::string message = printableText(1000);
    const FailureReport report = classifyFailure(message);
    EXPECT_EQ(report.technicalSummary, message.substr(0, 597) + "...");
    EXPECT_EQ(report.diagnosticsSummary, message.substr(0, 317) + "...");

    // Exactly 600 bytes, so the limit is inclusive and nothing is cut from the technical summary.
    // The same message is still too long for the diagnostics summary.
    const std::string fits = printableText(600);
    const FailureReport fitting = classifyFailure(fits);
    EXPECT_EQ(fitting.technicalSummary, fits);
    EXPECT_EQ(fitting.diagnosticsSummary, fits.substr(0, 317) + "...");
}

// With a rule, the long message can affect only the detail after the intro. The prefix has 25
// bytes, so the message has 425 bytes and is cut to 177 + 3 = 180, which keeps 152 bytes of the
// pattern. The intro (115 bytes), " Technical: " (12) and the detail make 307 bytes together.
TEST(ClassifyFailureLimitsTest, RuleKeepsItsFixedSummaryAndBoundsTheDetail) {
    const std::string message = "manifest request failed: " + printableText(400);
    const FailureReport report = classifyFailure(message);
    EXPECT_EQ(report.technicalSummary, "could not reach the update manifest");
    EXPECT_EQ(report.diagnosticsSummary,
              std::string(manifestFetchIntro) + " Technical: " + message.substr(0, 177) + "...");
}

// The table cannot find a wrong character set by itself: its expected literals would be converted
// in the same wrong way as the texts of the code under test, and both would still agree. Byte
// escapes are not converted.
TEST(ClassifyFailureTextTest, PortugueseTextsAreUtf8) {
    // Spelled out byte by byte, so a source or execution character set other than UTF-8 shows.
    const std::string start = "N\xC3\xA3o foi poss\xC3\xADvel concluir a atualiza\xC3\xA7\xC3\xA3o.";
    // The empty message selects the default text. Only its first sentence is compared, which
    // already holds three different accented letters.
    EXPECT_EQ(failureUserText("", "pt").substr(0, start.size()), start);
}

// The text is cleaned first and measured afterwards, so expected can be shorter than limit even
// when text is longer.
struct SanitizeCase {
    std::string text;
    // Counts bytes, not characters, and includes the three dots of a shortened text.
    std::size_t limit;
    std::string expected;
};

// Prints the limit too, because several rows share one text and differ only in that number.
void PrintTo(const SanitizeCase& c, std::ostream* out) {
    *out << '"' << c.text << "\" to " << c.limit << " bytes";
}

class SanitizeReportTextTest : public ::testing::TestWithParam<SanitizeCase> {};

// The steps have a fixed order: trim the ends, turn tabs and line breaks into spaces, then cut to
// the limit. Cutting before trimming would lose text that fits, as "   abcd   " with limit 4
// shows.
TEST_P(SanitizeReportTextTest, OneBoundedLine) {
    const SanitizeCase& c = GetParam();
    EXPECT_EQ(sanitizeReportText(c.text, c.limit), c.expected);
}

// With limit 5 "abcdef" keeps 5 - 3 = 2 bytes and becomes "ab...". At limit 3 or less there is no
// room for text and dots, so the cut is plain: "abc", "a" or nothing. If the cut falls inside a
// UTF-8 character, the whole character goes: "ab", two euro signs and "x" are 9 bytes, limit 7
// leaves 4 for text, the first euro sign would need 5, and the result is "ab...", shorter than the
// limit allows. The same holds for the plain cut in the last row.
INSTANTIATE_TEST_SUITE_P(
    Table, SanitizeReportTextTest,
    ::testing::Values(SanitizeCase{"  a\tb\r\nc  ", 100, "a b  c"},
                      // Vertical tab and form feed are trimmed at the ends but kept inside.
                      SanitizeCase{"\v\f a\vb\fc \f\v", 100, "a\vb\fc"}, SanitizeCase{"", 10, ""},
                      SanitizeCase{" \t\r\n\v\f", 10, ""}, SanitizeCase{"abcdef", 6, "abcdef"},
                      SanitizeCase{"abcdef", 5, "ab..."}, SanitizeCase{"abcdef", 4, "a..."},
                      SanitizeCase{"abcdef", 3, "abc"}, SanitizeCase{"abcdef", 1, "a"},
                      SanitizeCase{"abcdef", 0, ""},
                      // The limit applies to the trimmed text.
                      SanitizeCase{"   abcd   ", 4, "abcd"},
                      // Replaced line breaks count like any other byte.
                      SanitizeCase{"ab\r\ncd", 6, "ab  cd"}, SanitizeCase{"ab\r\ncd", 5, "ab..."},
                      // The cut counts bytes and never keeps half of a UTF-8 character ("a" "ç"
                      // "ã" "o!"; "€" is three bytes, U+1F600 four).
                      SanitizeCase{"a\xC3\xA7\xC3\xA3o!", 7, "a\xC3\xA7\xC3\xA3o!"},
                      SanitizeCase{"a\xC3\xA7\xC3\xA3o!", 6, "a\xC3\xA7..."},
                      SanitizeCase{"a\xC3\xA7\xC3\xA3o!", 5, "a..."},
                      SanitizeCase{"ab\xE2\x82\xAC\xE2\x82\xACx", 8, "ab\xE2\x82\xAC..."},
                      SanitizeCase{"ab\xE2\x82\xAC\xE2\x82\xACx", 7, "ab..."},
                      SanitizeCase{"a\xF0\x9F\x98\x80z", 5, "a..."},
                      SanitizeCase{"a\xF0\x9F\x98\x80z", 3, "a"}),
    [](const ::testing::TestParamInfo<SanitizeCase>& row) {
        // Six rows use "abcdef" and differ only in the limit, so the limit is made part of the
        // name.
        return testing::rowName(row.index, row.param.text + " " + std::to_string(row.param.limit));
    });

// Owns its strings, unlike the rows made of literals: some are built by printableText at run time,
// and a pointer into such a temporary would dangle once the row is stored.
struct DetailCase {
    std::string intro;
    std::string message;
    std::string expected;
};

void PrintTo(const DetailCase& c, std::ostream* out) {
    *out << '"' << c.intro << "\" + \"" << c.message << '"';
}

class WithTechnicalDetailTest : public ::testing::TestWithParam<DetailCase> {};

// The label " Technical: " joins two parts and is left out when either is empty. An empty intro
// gives the message alone, and a message of white space only gives the intro alone.
TEST_P(WithTechnicalDetailTest, AppendsTheCleanedMessage) {
    EXPECT_EQ(withTechnicalDetail(GetParam().intro, GetParam().message), GetParam().expected);
}

// The 180-byte limit applies to the detail and not to the whole result: 180 bytes pass unchanged,
// and 181 become 177 and three dots. The detail is cleaned like any other report text, so " a\r\nb
// " ends up as "a  b".
INSTANTIATE_TEST_SUITE_P(
    Table, WithTechnicalDetailTest,
    ::testing::Values(
        DetailCase{"Intro.", "boom", "Intro. Technical: boom"}, DetailCase{"", "boom", "boom"},
        DetailCase{"Intro.", "", "Intro."}, DetailCase{"Intro.", " \r\n\t ", "Intro."},
        DetailCase{"", "", ""}, DetailCase{"Intro.", " a\r\nb ", "Intro. Technical: a  b"},
        DetailCase{"Intro.", printableText(180), "Intro. Technical: " + printableText(180)},
        DetailCase{"Intro.", printableText(181), "Intro. Technical: " + printableText(177) + "..."},
        DetailCase{"Intro.", printableText(500), "Intro. Technical: " + printableText(177) + "..."}),
    [](const ::testing::TestParamInfo<DetailCase>& row) {
        // Intro and message are joined because neither is unique by itself: "Intro." stands in
        // most rows and "boom" in two.
        return testing::rowName(row.index, row.param.intro + " " + row.param.message);
    });

// The expected line for one report outcome in one language.
struct OutcomeCase {
    // Becomes the test name without any conversion, so only letters, digits and underscores may be
    // used, and no name twice.
    const char* name;
    // No value means that there is no outcome to tell. It is a different input from an outcome
    // with both flags false, although both give an empty line.
    std::optional<ReportOutcome> outcome;
    const char* language;
    const char* expected;
};

void PrintTo(const OutcomeCase& row, std::ostream* out) {
    *out << row.name;
}

// The outcome lines begin with two line breaks because they are appended directly to the user
// text, which ends without one. The blank line between the two paragraphs comes from here.
constexpr const char* sentEn = "\n\nSupport report sent.";
constexpr const char* sentPt = "\n\nRelatório enviado ao suporte.";
// Expected only when sending was attempted and the report was not accepted. If nothing was
// attempted, the line stays empty, so the user is not told of a failure that did not happen.
constexpr const char* notSentEn =
    "\n\nAn automatic support report could not be sent. Contact support if the problem "
    "continues.";
constexpr const char* notSentPt =
    "\n\nNão foi possível enviar um relatório automático. Entre em contato com o "
    "suporte se o problema continuar.";

class ReportOutcomeLineTest : public ::testing::TestWithParam<OutcomeCase> {};

// The accepted flag, the second member, is decisive. If it is set, the line says that the report
// was sent, even with the attempt flag false. If it is not set, the attempt flag chooses between
// the "could not be sent" line and no line.
TEST_P(ReportOutcomeLineTest, SaysWhetherSupportGotTheReport) {
    EXPECT_EQ(reportOutcomeLine(GetParam().outcome, GetParam().language), GetParam().expected);
}

// The language is compared exactly, with no folding of case and no match on a prefix. "pt-BR",
// "PT" and an empty language all get English, so a caller has to reduce a system locale to "pt"
// before passing it on.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportOutcomeLineTest,
    ::testing::Values(OutcomeCase{"noReportEn", std::nullopt, "en", ""},
                      OutcomeCase{"noReportPt", std::nullopt, "pt", ""},
                      OutcomeCase{"notAttempted", ReportOutcome{false, false}, "pt", ""},
                      OutcomeCase{"acceptedEn", ReportOutcome{true, true}, "en", sentEn},
                      OutcomeCase{"acceptedPt", ReportOutcome{true, true}, "pt", sentPt},
                      // Acceptance is what counts, whatever the attempt flag says.
                      OutcomeCase{"acceptedWithoutAttemptFlag", ReportOutcome{false, true}, "pt", sentPt},
                      OutcomeCase{"notAcceptedEn", ReportOutcome{true, false}, "en", notSentEn},
                      OutcomeCase{"notAcceptedPt", ReportOutcome{true, false}, "pt", notSentPt},
                      // Only exactly "pt" is Portuguese.
                      OutcomeCase{"regionalPortugueseIsEnglish", ReportOutcome{true, false}, "pt-BR",
                                  notSentEn},
                      OutcomeCase{"upperCasePortugueseIsEnglish", ReportOutcome{true, true}, "PT", sentEn},
                      OutcomeCase{"emptyLanguageIsEnglish", ReportOutcome{true, true}, "", sentEn}),
    [](const ::testing::TestParamInfo<OutcomeCase>& caseInfo) { return std::string(caseInfo.param.name); });

// The same language rule for the user text itself. If it differed from the rule for the outcome
// line, one message could mix two languages.
TEST(FailureUserTextTest, OnlyExactlyPtIsPortuguese) {
    const char* message = "archive request returned HTTP 500";
    EXPECT_EQ(failureUserText(message, "pt"), downloadTexts.pt);
    // "pt " with its trailing space shows that the language is not trimmed, and "es" that another
    // language falls back to English.
    for (const char* language : {"en", "", "pt-BR", "PT", "pt ", "es"}) {
        EXPECT_EQ(failureUserText(message, language), downloadTexts.en) << '"' << language << '"';
    }
}

// Checks that the two parts are joined without any separator, in the same language, with the user
// text first. The message reads "disk full" but is expected to get the text for failed writing, as
// in the classification table.
TEST(FailureUserTextWithOutcomeTest, OutcomeLineFollowsTheUserText) {
    const char* message = "copy failed: disk full";
    EXPECT_EQ(failureUserTextWithOutcome(message, ReportOutcome{true, false}, "pt"),
              std::string(writeFailedTexts.pt) + notSentPt);
    EXPECT_EQ(failureUserTextWithOutcome(message, ReportOutcome{true, true}, "en"),
              std::string(writeFailedTexts.en) + sentEn);
    // Neither a missing outcome nor one with both flags false may leave trailing line breaks: the
    // result has to equal the plain user text.
    EXPECT_EQ(failureUserTextWithOutcome(message, std::nullopt, "pt"), writeFailedTexts.pt);
    EXPECT_EQ(failureUserTextWithOutcome("", ReportOutcome{false, false}, "en"), defaultTexts.en);
}

#ifdef _WIN32
// Calls the overloads without a language argument and compares them with the explicit form for the
// detected language. No wording is written out, so the test holds on a machine with any display
// language. The header that declares the detection is included only on Windows, which is why the
// test is compiled only there.
TEST(FailureUserTextWin32Test, UsesTheDetectedLanguage) {
    const std::string& language = detectUiLanguage();
    const char* message = "manifest channel mismatch";
    // Attempted but not accepted, because this outcome gives a line that is not empty and differs
    // between the languages. An outcome with an empty line would compare equal even if the wrong
    // language were used.
    const ReportOutcome notSent{true, false};
    EXPECT_EQ(failureUserText(message), failureUserText(message, language));
    EXPECT_EQ(reportOutcomeLine(notSent), reportOutcomeLine(notSent, language));
    EXPECT_EQ(failureUserTextWithOutcome(message, notSent),
              failureUserTextWithOutcome(message, notSent, language));
    // Without an outcome the combined form must match the plain user text in the detected
    // language, so a missing outcome adds nothing in this overload either.
    EXPECT_EQ(failureUserTextWithOutcome(message, std::nullopt), failureUserText(message, language));
}
#endif

} // namespace
} // namespace vev::launcher
