#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vev::launcher {

// What support and the player learn about one failure. Every field is UTF-8 and filled; only the
// message-dependent summaries can be empty, and only when the message itself is blank.
struct FailureReport {
    std::string reasonCode;
    std::string stage;
    std::string category;
    std::string technicalSummary;
    std::string diagnosticsSummary;
    std::string userMessageEn;
    std::string userMessagePt;
};

// The facts of a report submission that decide the line below the user text: whether sending was
// tried at all and whether the server took the report.
struct ReportOutcome {
    bool attempted = false;
    bool accepted = false;
};

// Failures are recognised by substrings of their English messages. Only ASCII letters are folded,
// so UTF-8 text (Portuguese Windows messages) compares byte for byte. An empty needle is found
// in every text.
bool containsIgnoreCase(std::string_view text, std::string_view needle);

bool isAccessDeniedText(std::string_view message);
bool isFileLockText(std::string_view message);
bool isElevationText(std::string_view message);
bool isBadExecutableFormatText(std::string_view message);
// "manifest signature", "manifest channel" or "manifest rollback": a manifest that was received
// but not trusted.
bool isManifestTrustText(std::string_view message);
bool isAnotherLauncherInstanceText(std::string_view message);
// A write that met a full disk: the Windows codes' symbolic names, whatever the display language,
// and the English texts of Windows and of the C runtime.
bool isDiskFullText(std::string_view message);

// One line of at most `limit` bytes: tabs and line breaks become spaces, the ends are trimmed and
// a longer text is cut (with "..." when the limit leaves room for it). The cut counts bytes.
std::string sanitizeReportText(std::string_view text, std::size_t limit);

// The intro followed by " Technical: " and the cleaned message (at most 180 bytes).
std::string withTechnicalDetail(std::string_view intro, std::string_view message);

// Looks at the message text only: the first matching rule decides every field it names.
FailureReport classifyFailure(std::string_view message);

// The player's text for a failure: Portuguese when `language` is exactly "pt", English otherwise.
std::string failureUserText(std::string_view message, std::string_view language);

// "\n\n" and whether a support report was sent, in `language`; empty when no report was made.
std::string reportOutcomeLine(const std::optional<ReportOutcome>& outcome, std::string_view language);

std::string failureUserTextWithOutcome(std::string_view message, const std::optional<ReportOutcome>& outcome,
                                       std::string_view language);

#ifdef _WIN32
// The same texts in the language of the user's Windows (detectUiLanguage).
std::string failureUserText(std::string_view message);
std::string reportOutcomeLine(const std::optional<ReportOutcome>& outcome);
std::string failureUserTextWithOutcome(std::string_view message, const std::optional<ReportOutcome>& outcome);
#endif

} // namespace vev::launcher
