#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vev::tools {

// One check of what a player's launcher will do with a release, as manifest verify lists it and
// release and manifest write apply it before they write anything.
struct CheckResult {
    enum class Outcome { passed, refused, notChecked };

    std::string name; // the member or the step: "releaseId", "zip extraction", ...
    Outcome outcome = Outcome::passed;
    // For a refusal the member, the value and the rule; for a check not made, why not.
    std::string detail;

    static CheckResult passed(std::string name) { return {std::move(name), Outcome::passed, {}}; }
    static CheckResult refused(std::string name, std::string detail) {
        return {std::move(name), Outcome::refused, std::move(detail)};
    }
    static CheckResult notChecked(std::string name, std::string why) {
        return {std::move(name), Outcome::notChecked, std::move(why)};
    }
};

// Throws RefusedInput naming every refused check, one a line, when any refused.
void refuseUnlessPassed(const std::vector<CheckResult>& results);

} // namespace vev::tools
