#include "check_results.h"

#include "tool_arguments.h"

namespace vev::tools {

void refuseUnlessPassed(const std::vector<CheckResult>& results) {
    std::string refusals;
    for (const CheckResult& result : results) {
        if (result.outcome == CheckResult::Outcome::refused) {
            refusals += "\n  " + result.detail;
        }
    }
    // Every refusal at once: a vendor who mistyped two values fixes both in one go.
    if (!refusals.empty()) {
        throw RefusedInput("a launcher would not install this release; nothing was written:" + refusals);
    }
}

} // namespace vev::tools
