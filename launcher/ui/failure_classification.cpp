#include "ui/failure_classification.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "ui/failure_phrases.h"
#include "ui/text_utils.h"

namespace vev::launcher {

namespace phrase = failure_phrases;

namespace {

// What one rule decides. Support reads the English summaries; the player sees one of the two user
// texts, chosen by the UI language.
struct RuleResult {
    // Several rules share one code, so it has to be read together with the stage:
    // "asset_validation_failed" stands for a rejected manifest as well as for a rejected download.
    // The views point at string literals, so a result can be copied and kept without regard to
    // lifetime.
    std::string_view reasonCode;
    std::string_view stage;
    // A fixed sentence that takes the place of the raw message in the report. The message itself
    // then survives only as the detail behind diagnosticsIntro.
    std::string_view technicalSummary;
    // The message is appended to this as technical detail.
    std::string_view diagnosticsIntro;
    std::string_view userMessageEn;
    std::string_view userMessagePt;
};

// Used when no rule matches, and by clientProcessFailed, which knows no better advice.
constexpr std::string_view defaultUserTextEn =
    "The update could not be completed. Open the launcher again. If the problem continues, contact support.";

// The accented letters stand here as themselves, so this source has to be compiled as UTF-8 for
// the text to come out as UTF-8.
constexpr std::string_view defaultUserTextPt =
    "Não foi possível concluir a atualização. Tente abrir o launcher novamente. Se o problema continuar, "
    "entre em contato com o suporte.";

// Chosen over manifestUnreachable when the message speaks of the manifest's signature, channel or
// rollback. Checking the connection would not help the player here, so the text does not suggest
// it.
constexpr RuleResult manifestUntrusted{
    "asset_validation_failed",
    "manifest_fetch",
    "the update manifest failed validation and was blocked",
    "Manifest validation failed. The launcher blocked the update instead of applying untrusted metadata.",
    "The update manifest did not pass validation, so the launcher blocked the update. Open the launcher "
    "again later; if this continues, contact support.",
    "O manifesto de atualização não passou na validação, então o launcher bloqueou a atualização. Tente "
    "novamente mais tarde; se continuar, entre em contato com o suporte."};

// The remaining manifest failures: the message has "manifest request" or "could not fetch a
// manifest" and none of the trust phrases.
constexpr RuleResult manifestUnreachable{
    "platform_unavailable",
    "manifest_fetch",
    "could not reach the update manifest",
    "Manifest fetch failed. Possible causes include internet, firewall/proxy, DNS, or temporary "
    "platform/network outage.",
    "The launcher could not connect to the update server. Check your internet, firewall or proxy, then try "
    "again in a few minutes.",
    "O launcher não conseguiu conectar ao servidor de atualização. Verifique sua internet, firewall ou "
    "proxy e tente novamente em alguns minutos."};

// The stage stays "apply_update" even when the disk fills up during a download, because the disk
// test comes before the download test.
constexpr RuleResult diskFull{
    "client_runtime_issue",
    "apply_update",
    "there is not enough free disk space for the update",
    "The update could not be written because the disk is full. The launcher removed the files of this "
    "attempt; "
    "free disk space on the drive of the local application data folder, then retry.",
    "There is not enough free disk space to download and install the update. Free some space on the drive, "
    "then open the launcher again.",
    "Não há espaço suficiente em disco para baixar e instalar a atualização. Libere espaço na unidade e abra "
    "o "
    "launcher novamente."};

// Also covers a local problem with the "download target", not just failed requests.
constexpr RuleResult downloadFailed{
    "asset_download_failed",
    "artifact_download",
    "could not download the update package",
    "Update package download failed. Possible causes include internet, firewall/proxy, CDN/platform outage, "
    "or interrupted connection.",
    "The launcher could not download the update package. Check your connection or firewall, then try again "
    "in a few minutes.",
    "O launcher não conseguiu baixar o pacote de atualização. Verifique sua conexão ou firewall e tente "
    "novamente em alguns minutos."};

// The reason code is the usual one; matchRule replaces it in its own copy when the message names
// WinVerifyTrust. Stage and texts stay the same in both cases.
constexpr RuleResult integrityFailed{
    "asset_validation_failed",
    "integrity_validation",
    "the downloaded update failed integrity validation and was blocked",
    "Downloaded update validation failed. The launcher blocked the update because signed manifest, hash, "
    "size, Authenticode, or protected-resource checks did not match.",
    "The downloaded update did not pass validation, so it was blocked. Try again later; if this continues, "
    "contact support.",
    "A atualização baixada não passou na validação, então foi bloqueada. Tente novamente mais tarde; se "
    "continuar, entre em contato com o suporte."};

constexpr RuleResult clientStartupFailed{
    "client_runtime_issue",
    "client_startup",
    "the client closed during startup after the update",
    "Client startup failed after launcher handoff. Possible causes include local runtime block, corrupted "
    "runtime state, incompatible files, or a client crash during boot.",
    "The client closed during startup after the update. Open the launcher again; if it keeps happening, "
    "contact support.",
    "O cliente fechou durante a inicialização depois da atualização. Abra o launcher novamente; se "
    "continuar, entre em contato com o suporte."};

// Has the same reason code and stage as launcherAlreadyOpen; the summaries and the advice differ.
// Here waiting is enough, there a window has to be closed.
constexpr RuleResult launcherStillFinishing{
    "client_runtime_issue",
    "single_instance",
    "another launcher instance is still finishing",
    "Single-instance wait timed out. Another launcher process may still be checking or applying an update.",
    "The launcher is still finishing a check or update. Wait a moment, then try again.",
    "O launcher ainda está finalizando uma verificação ou atualização. Aguarde alguns instantes e tente "
    "novamente."};

constexpr RuleResult launcherAlreadyOpen{
    "client_runtime_issue",
    "single_instance",
    "another launcher instance is already running",
    "Single-instance guard found another launcher process.",
    "The launcher is already open. Close the other launcher window, then try again.",
    "O launcher já está aberto. Feche a outra janela e tente novamente."};

// This and the next three results answer a failed process creation. They share reason code and
// stage, so the summary is what tells support which of them applied.
constexpr RuleResult clientStartDenied{
    "client_runtime_issue",
    "launcher_runtime",
    "Windows denied access while starting the client",
    "Windows denied client startup. Possible causes include antivirus/Defender, file permissions, "
    "Controlled Folder Access, missing execution rights, or local policy.",
    "Windows denied access while starting the client. This can be caused by antivirus/Defender, "
    "permissions, Controlled Folder Access, or local policy. Check those items and try again.",
    "O Windows negou acesso ao iniciar o cliente. Isso pode acontecer por antivírus/Defender, permissões, "
    "Acesso controlado a pastas ou política local. Verifique esses itens e tente novamente."};

constexpr RuleResult clientStartNeedsElevation{
    "client_runtime_issue",
    "launcher_runtime",
    "Windows requires elevated permission to start the client",
    "Windows requested elevation while starting the client. The launcher should normally run from a "
    "user-writable install directory.",
    "Windows requested administrator permission to start the client. Try opening the launcher as "
    "administrator once; if this repeats, contact support.",
    "O Windows pediu permissão de administrador para iniciar o cliente. Tente abrir o launcher como "
    "administrador uma vez; se repetir, entre em contato com o suporte."};

constexpr RuleResult clientExecutableRejected{
    "client_runtime_issue",
    "launcher_runtime",
    "Windows rejected the client executable format",
    "Windows rejected the executable format. The local executable may be incomplete, incompatible, or "
    "corrupted.",
    "Windows rejected the client executable. Open the launcher again so it can repair the installation.",
    "O Windows recusou o executável do cliente. Abra o launcher novamente para ele tentar reparar a "
    "instalação."};

// For a process creation failure whose cause none of the narrower tests recognizes. The player
// gets the default text, while the cause given in the message still reaches support as technical
// detail.
constexpr RuleResult clientProcessFailed{"client_runtime_issue",
                                         "launcher_runtime",
                                         "could not start the client process",
                                         "Client process creation failed.",
                                         defaultUserTextEn,
                                         defaultUserTextPt};

// The most specific of the three results for files that could not be replaced. It comes before
// updateAccessDenied because closing the program is something the player can do at once.
constexpr RuleResult updateFileLocked{
    "client_runtime_issue",
    "apply_update",
    "a launcher or client file is still open or locked",
    "Update apply was blocked by a file lock. Close VEV Launcher and vuzazurav.adi before retrying.",
    "The launcher or game is still open or locked, so the update was deferred. Close VEV windows, then open "
    "the launcher again.",
    "O launcher ou o jogo ainda está aberto ou com arquivo travado, então a atualização ficou para depois. "
    "Feche as janelas do VEV e abra o launcher novamente."};

constexpr RuleResult updateAccessDenied{
    "client_runtime_issue",
    "apply_update",
    "Windows denied access while applying the update",
    "Windows denied access while applying the update. Possible causes include antivirus/Defender, file "
    "permissions, a read-only folder, Controlled Folder Access, or a file lock.",
    "Windows denied access during the update. This can be caused by antivirus/Defender, missing permission, "
    "a read-only folder, Controlled Folder Access, or a file lock. Close VEV, check those items, then open "
    "the launcher again.",
    "O Windows negou acesso durante a atualização. Isso pode acontecer por antivírus/Defender, falta de "
    "permissão, pasta somente leitura, Acesso controlado a pastas ou arquivo travado. Feche o VEV, "
    "verifique esses itens e abra o launcher novamente."};

// What remains when a copy or removal failed and the message shows neither a lock nor denied
// access.
constexpr RuleResult updateWriteFailed{
    "client_runtime_issue",
    "apply_update",
    "could not write the updated launcher or client files",
    "Update apply failed while writing launcher or client files.",
    "The launcher could not write the updated files. Close VEV windows and try again; if it continues, "
    "contact support.",
    "O launcher não conseguiu gravar os arquivos atualizados. Feche as janelas do VEV e tente novamente; se "
    "continuar, entre em contato com o suporte."};

// The line below the user text. It starts with an empty line, so that it forms its own paragraph:
// the message window keeps the text before the first empty line as its main text.
constexpr std::string_view reportSentEn = "\n\nSupport report sent.";
constexpr std::string_view reportSentPt = "\n\nRelatório enviado ao suporte.";
// Shown only when sending was tried and the report was not accepted. When nothing was tried, the
// player is told nothing about reports.
constexpr std::string_view reportNotSentEn =
    "\n\nAn automatic support report could not be sent. Contact support if the problem continues.";
constexpr std::string_view reportNotSentPt = "\n\nNão foi possível enviar um relatório automático. Entre em "
                                             "contato com o suporte se o problema continuar.";

// Reports carry single lines of bounded size, however long the message is.
constexpr std::size_t technicalSummaryLimit = 600;
// Applies to a message that no rule matched. With a rule, the summary is the rule's intro plus the
// shorter detail below, and this limit is not used.
constexpr std::size_t diagnosticsSummaryLimit = 320;
// In bytes, like the two limits above, and including the closing dots: a longer message keeps at
// most 177 bytes and gets "...".
constexpr std::size_t technicalDetailLimit = 180;

// True as soon as one phrase occurs anywhere in the text, even inside a longer word, so "copy"
// also matches "copying". An empty list gives false.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [text](std::string_view needle) { return containsIgnoreCase(text, needle); });
}

// How many of the first `keep` bytes remain when a UTF-8 character that the cut at `keep` would
// split is left out whole. Half a character is not UTF-8: a report carrying it could not be
// serialized and would be lost.
std::size_t withoutSplitCharacter(std::string_view text, std::size_t keep) {
    // Walks back from the cut to the start of the last character. UTF-8 characters have at most
    // four bytes, so four steps are enough, and the second condition stops at the start of the
    // text; a keep of 0 skips the loop.
    for (std::size_t back = 1; back <= 4 && back <= keep; ++back) {
        const auto byte = static_cast<unsigned char>(text[keep - back]);
        // Bytes of the form 10xxxxxx continue a character; the first byte of another form begins
        // it.
        if ((byte & 0xC0) != 0x80) {
            // A lead byte (or ASCII): its sequence length decides whether it is complete.
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            // Here back is the number of the character's bytes that are kept. With the bytes 61 C3
            // A7 and a cut at 2, C3 is found at back 1 but needs 2 bytes, so 1 byte remains. With
            // a cut at 3, it is found at back 2, is complete, and all 3 stay.
            return length > back ? keep - back : keep;
        }
    }
    // No lead byte among the last four, so this is not valid UTF-8 and there is no character
    // boundary to respect.
    return keep;
}

// The result of the first rule whose test holds, in rule order; none when no rule holds.
std::optional<RuleResult> matchRule(std::string_view message) {
    if (containsAny(message,
                    {phrase::manifestRequest, phrase::couldNotFetchManifest, phrase::manifestSignature,
                     phrase::manifestChannel, phrase::manifestRollback})) {
        return isManifestTrustText(message) ? manifestUntrusted : manifestUnreachable;
    }
    // Before the download and installation rules: their messages carry the system's reason, and
    // a full disk is the one the player can mend.
    if (isDiskFullText(message)) {
        return diskFull;
    }
    if (containsAny(message, {phrase::archiveRequest, phrase::artifactRequest, phrase::contentPackRequest,
                              phrase::downloadTarget})) {
        return downloadFailed;
    }
    if (containsAny(message, {phrase::hashMismatch, phrase::sizeMismatch, phrase::doesNotMatchManifest,
                              phrase::forbiddenPlaintextResource, phrase::winVerifyTrustRejected})) {
        // A rejected Authenticode signature may mean a tampered client: support treats that as a
        // security case rather than as a broken download.
        RuleResult result = integrityFailed;
        if (containsIgnoreCase(message, phrase::winVerifyTrust)) {
            result.reasonCode = "security_review_required";
        }
        return result;
    }
    if (containsIgnoreCase(message, phrase::clientExitedDuringStartup)) {
        return clientStartupFailed;
    }
    if (isAnotherLauncherInstanceText(message)) {
        return containsIgnoreCase(message, phrase::timedOutWaitingForAnotherLauncherInstance)
                   ? launcherStillFinishing
                   : launcherAlreadyOpen;
    }
    if (containsIgnoreCase(message, phrase::couldNotCreateProcess)) {
        if (isAccessDeniedText(message)) {
            return clientStartDenied;
        }
        if (isElevationText(message)) {
            return clientStartNeedsElevation;
        }
        if (isBadExecutableFormatText(message)) {
            return clientExecutableRejected;
        }
        return clientProcessFailed;
    }
    // Last, because "copy" and the access-denied words also turn up in messages that rules above
    // describe better (a download target that could not be created is a download failure). The
    // file update's own text for a file in use names no Windows error, only that the file is
    // still open or locked.
    if (containsAny(message, {phrase::copy, phrase::couldNotRemoveRuntimePath,
                              phrase::couldNotApplyTheUpdateWhileWriting, phrase::beingUsedByAnotherProcess,
                              phrase::stillOpenOrLockedByAnotherProcess, phrase::accessIsDenied,
                              phrase::acessoNegado, phrase::errorAccessDenied, phrase::permissionDenied})) {
        if (isFileLockText(message)) {
            return updateFileLocked;
        }
        if (isAccessDeniedText(message)) {
            return updateAccessDenied;
        }
        return updateWriteFailed;
    }
    return std::nullopt;
}

} // namespace

bool containsIgnoreCase(std::string_view text, std::string_view needle) {
    // Needed for an empty text: std::search would return its beginning, which is also its end, and
    // the comparison below would give false.
    if (needle.empty()) {
        return true;
    }
    const auto found = std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                   [](char a, char b) { return asciiLower(a) == asciiLower(b); });
    return found != text.end();
}

bool isAccessDeniedText(std::string_view message) {
    return containsAny(message, {phrase::errorAccessDenied, phrase::accessIsDenied, phrase::acessoNegado,
                                 phrase::windowsDeniedAccess, phrase::windowsDeniedPermission,
                                 phrase::permissionDenied});
}

bool isFileLockText(std::string_view message) {
    return containsAny(message, {phrase::errorSharingViolation, phrase::errorLockViolation,
                                 phrase::beingUsedByAnotherProcess, phrase::stillOpenOrLockedByAnotherProcess,
                                 phrase::stillOpenInAnotherProcess});
}

bool isElevationText(std::string_view message) {
    return containsAny(message, {phrase::errorElevationRequired, phrase::elevationRequired});
}

bool isBadExecutableFormatText(std::string_view message) {
    return containsAny(message, {phrase::errorBadExeFormat, phrase::badExeFormat});
}

bool isManifestTrustText(std::string_view message) {
    // A replayed older manifest is correctly signed and still not to be trusted.
    return containsAny(message,
                       {phrase::manifestSignature, phrase::manifestChannel, phrase::manifestRollback});
}

bool isAnotherLauncherInstanceText(std::string_view message) {
    return containsAny(message,
                       {phrase::anotherLauncherInstance, phrase::timedOutWaitingForAnotherLauncherInstance});
}

bool isDiskFullText(std::string_view message) {
    return containsAny(message,
                       {phrase::errorDiskFull, phrase::errorHandleDiskFull, phrase::notEnoughSpaceOnTheDisk,
                        phrase::noSpaceLeftOnDevice, phrase::notEnoughFreeDiskSpace});
}

std::string sanitizeReportText(std::string_view text, std::size_t limit) {
    // Tabs and line breaks become spaces, which trimming removes at the ends anyway, so the ends can
    // be trimmed first and only the kept part copied.
    const std::string_view kept = trimmed(text);

    const bool cut = kept.size() > limit;
    std::size_t keep = !cut ? kept.size() : limit > 3 ? limit - 3 : limit;
    if (cut) {
        keep = withoutSplitCharacter(kept, keep);
    }
    std::string line(kept.substr(0, keep));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    if (cut && limit > 3) {
        line += "...";
    }
    return line;
}

std::string withTechnicalDetail(std::string_view intro, std::string_view message) {
    const std::string detail = sanitizeReportText(message, technicalDetailLimit);
    std::string result(intro);
    // An empty or blank message leaves the intro alone, without a dangling "Technical:" label.
    if (detail.empty()) {
        return result;
    }
    // Gives "intro Technical: detail"; without an intro the detail stands by itself, with no label
    // or leading space.
    if (!intro.empty()) {
        result += " Technical: ";
    }
    result += detail;
    return result;
}

namespace {

// The decimal number at the start of `text`, with its length; none without a digit.
std::optional<std::pair<std::uint64_t, std::size_t>> leadingNumber(std::string_view text) {
    std::uint64_t value = 0;
    std::size_t length = 0;
    while (length < text.size() && length < 19 && text[length] >= '0' && text[length] <= '9') {
        value = value * 10 + static_cast<std::uint64_t>(text[length] - '0');
        ++length;
    }
    if (length == 0) {
        return std::nullopt;
    }
    return std::make_pair(value, length);
}

// What the room check says is missing: needed minus free, from "needed N bytes, free M bytes".
std::optional<std::uint64_t> missingDiskRoom(std::string_view message) {
    const std::size_t at = message.find(phrase::diskRoomNeeded);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = message.substr(at + phrase::diskRoomNeeded.size());
    const auto needed = leadingNumber(rest);
    if (!needed) {
        return std::nullopt;
    }
    rest.remove_prefix(needed->second);
    if (rest.substr(0, phrase::diskRoomFree.size()) != phrase::diskRoomFree) {
        return std::nullopt;
    }
    const auto free = leadingNumber(rest.substr(phrase::diskRoomFree.size()));
    if (!free || free->first >= needed->first) {
        return std::nullopt;
    }
    return needed->first - free->first;
}

// An amount to free, rounded up to what formatByteSize shows (a tenth of its unit), so that the
// player is never told to free less than the update needs.
std::uint64_t roundedUpForDisplay(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    std::uint64_t step = 1;
    if (bytes >= kib * kib * kib) {
        step = kib * kib * kib / 10;
    } else if (bytes >= kib * kib) {
        step = kib * kib / 10;
    } else if (bytes >= kib) {
        step = kib / 10;
    }
    return (bytes + step - 1) / step * step;
}

} // namespace

FailureReport classifyFailure(std::string_view message) {
    FailureReport report{"client_runtime_issue",
                         "launcher_runtime",
                         "client_update",
                         sanitizeReportText(message, technicalSummaryLimit),
                         sanitizeReportText(message, diagnosticsSummaryLimit),
                         std::string(defaultUserTextEn),
                         std::string(defaultUserTextPt)};
    if (const std::optional<RuleResult> rule = matchRule(message)) {
        report.reasonCode = rule->reasonCode;
        report.stage = rule->stage;
        report.technicalSummary = rule->technicalSummary;
        report.diagnosticsSummary = withTechnicalDetail(rule->diagnosticsIntro, message);
        report.userMessageEn = rule->userMessageEn;
        report.userMessagePt = rule->userMessagePt;
        // The room check knows the amount before anything is written; the player is told it.
        if (rule->userMessageEn == diskFull.userMessageEn) {
            if (const std::optional<std::uint64_t> missing = missingDiskRoom(message)) {
                const std::string amount = formatByteSize(roundedUpForDisplay(*missing));
                report.userMessageEn =
                    "There is not enough free disk space to download and install the update. "
                    "Free at least " +
                    amount + " on the drive, then open the launcher again.";
                report.userMessagePt =
                    "Não há espaço suficiente em disco para baixar e instalar a atualização. "
                    "Libere pelo menos " +
                    amount + " na unidade e abra o launcher novamente.";
            }
        }
    }
    return report;
}

std::string failureUserText(std::string_view message, std::string_view language) {
    FailureReport report = classifyFailure(message);
    if (language == "pt") {
        // A rule without a text falls back to the default, so the window is never empty. The move
        // is written out because returning a member of a local object would otherwise copy it.
        return report.userMessagePt.empty() ? std::string(defaultUserTextPt)
                                            : std::move(report.userMessagePt);
    }
    // Every language other than exactly "pt" gets English, so a value such as "pt-BR" has to be
    // reduced by the caller first.
    return report.userMessageEn.empty() ? std::string(defaultUserTextEn) : std::move(report.userMessageEn);
}

std::string reportOutcomeLine(const std::optional<ReportOutcome>& outcome, std::string_view language) {
    const bool portuguese = language == "pt";
    // No outcome means there is nothing to say about a report yet, and an empty string leaves the
    // failure text unchanged.
    if (!outcome) {
        return {};
    }
    // Tested before attempted, so an accepted report counts as sent whatever the other flag says.
    if (outcome->accepted) {
        return std::string(portuguese ? reportSentPt : reportSentEn);
    }
    if (outcome->attempted) {
        return std::string(portuguese ? reportNotSentPt : reportNotSentEn);
    }
    return {};
}

std::string failureUserTextWithOutcome(std::string_view message, const std::optional<ReportOutcome>& outcome,
                                       std::string_view language) {
    // The outcome line brings its own empty line in front, so plain joining gives two paragraphs,
    // or just the failure text when the line is empty.
    return failureUserText(message, language) + reportOutcomeLine(outcome, language);
}

} // namespace vev::launcher
