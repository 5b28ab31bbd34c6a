/*
 * Supplies the language for callers that pass none: each overload asks detectUiLanguage at the
 * moment of the call and forwards to the overload that takes the language as its last argument.
 */
#include "ui/failure_classification.h"

#include "ui/ui_language.h"

namespace vev::launcher {

std::string failureUserText(std::string_view message) {
    return failureUserText(message, detectUiLanguage());
}

std::string reportOutcomeLine(const std::optional<ReportOutcome>& outcome) {
    return reportOutcomeLine(outcome, detectUiLanguage());
}

std::string failureUserTextWithOutcome(std::string_view message,
                                       const std::optional<ReportOutcome>& outcome) {
    return failureUserTextWithOutcome(message, outcome, detectUiLanguage());
}

} // namespace vev::launcher
