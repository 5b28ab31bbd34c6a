/*
 * Converts fault rules from JSON and back, and hands them out to requests. parseFaultRules checks
 * the outer object and passes each entry to parseRule, which reads the keys through small typed
 * helpers; the first bad value throws FaultSyntaxError, so a caller gets the complete list or
 * none. Parsing touches no shared state, so a rejected document leaves the rules in a FaultSet as
 * they were. FaultSet guards its list with one mutex, and take() walks it in document order,
 * asking FaultRule::matches about each rule. faultRulesJson writes the format that parseFaultRules
 * reads.
 */
#include "fault_set.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vev::tools {

namespace {

using nlohmann::json;

// A new key has to be added here, in parseRule and in faultRulesJson; without its entry here
// parseRule refuses it as unknown. The array size must match the list, since a larger one would
// add empty names that count as known.
constexpr std::array<std::string_view, 13> ruleKeys{
    "path",    "status",      "redirect", "body",           "dropAfterBytes", "cutAtOffset", "extraBytes",
    "delayMs", "ignoreRange", "headers",  "bytesPerSecond", "trickleMs",      "once"};
constexpr std::array<int, 5> redirectStatuses{301, 302, 303, 307, 308};

// Entries are counted from 1 in messages, so index 0 reads "fault 1". Because this never returns,
// callers may use the checked value right after the test.
[[noreturn]] void fail(std::size_t index, const std::string& message) {
    throw FaultSyntaxError("fault " + std::to_string(index + 1) + ": " + message);
}

// An absent key gives nullopt, which stays distinct from a given 0: "dropAfterBytes": 0 is a real
// rule.
std::optional<std::uint64_t> count(const json& entry, std::size_t index, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return std::nullopt;
    }
    // The JSON parser stores only non-negative integers that fit 64 bits as unsigned, so -1, 1.5,
    // "5" in quotes and larger numbers are all refused here.
    if (!found->is_number_unsigned()) {
        fail(index, std::string("\"") + key + "\" must be a non-negative integer");
    }
    return found->get<std::uint64_t>();
}

// Absent and false give the same result, but null or 0 is an error.
bool flag(const json& entry, std::size_t index, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return false;
    }
    if (!found->is_boolean()) {
        fail(index, std::string("\"") + key + "\" must be true or false");
    }
    return found->get<bool>();
}

// The four-iterator std::equal also compares lengths, so a mere prefix does not match. The casts
// are needed because std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view first, std::string_view second) {
    return std::equal(first.begin(), first.end(), second.begin(), second.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::vector<std::pair<std::string, std::string>> headerList(const json& entry, std::size_t index) {
    std::vector<std::pair<std::string, std::string>> headers;
    const auto found = entry.find("headers");
    if (found == entry.end()) {
        return headers;
    }
    if (!found->is_object()) {
        fail(index, "\"headers\" must be an object of header names and texts");
    }
    // nlohmann::json keeps object keys sorted, so the headers come out in name order and not in
    // the order written. Names differing only in case remain separate entries.
    for (const auto& [name, value] : found->items()) {
        // A line break or a colon in a name would end the header early and corrupt the response.
        if (name.empty() || name.find_first_of(":\r\n \t") != std::string::npos) {
            fail(index, "\"headers\" has a name that is not a header name: \"" + name + "\"");
        }
        // The framing is the server's: a body that does not match its length breaks the connection,
        // not the client's handling of the answer.
        if (equalsIgnoringCase(name, "Content-Length") || equalsIgnoringCase(name, "Transfer-Encoding")) {
            fail(index, "\"headers\" may not set " + name);
        }
        // The type is tested first: get<std::string>() on another type would throw the library's
        // own exception instead of FaultSyntaxError. An empty text is accepted.
        if (!value.is_string() || value.get<std::string>().find_first_of("\r\n") != std::string::npos) {
            fail(index, "\"headers\" value of " + name + " must be a text on one line");
        }
        headers.emplace_back(name, value.get<std::string>());
    }
    return headers;
}

// An empty string counts as present; a caller that needs more, as for "redirect", checks that
// itself.
std::optional<std::string> text(const json& entry, std::size_t index, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return std::nullopt;
    }
    if (!found->is_string()) {
        fail(index, std::string("\"") + key + "\" must be a string");
    }
    return found->get<std::string>();
}

FaultRule parseRule(const json& entry, std::size_t index) {
    if (!entry.is_object()) {
        fail(index, "must be an object");
    }
    // Refusing unknown keys turns a misspelt "dropAfterByte" into an error instead of a rule that
    // quietly does nothing.
    for (const auto& [key, value] : entry.items()) {
        if (std::find(ruleKeys.begin(), ruleKeys.end(), key) == ruleKeys.end()) {
            fail(index, "unknown key \"" + key + "\"");
        }
    }
    FaultRule rule;
    const std::optional<std::string> path = text(entry, index, "path");
    if (!path) {
        fail(index, "\"path\" is missing");
    }
    rule.path = *path;
    // Looks for the first star, so "/a*b" and "/a**" both fail: the star is at 2, and 3 is not the
    // size 4. matches() can therefore treat a final star as the only one.
    const std::size_t star = rule.path.find('*');
    if (star != std::string::npos && star + 1 != rule.path.size()) {
        fail(index, "\"path\" may have \"*\" only at its end");
    }
    // This also refuses an empty path.
    if (!rule.path.starts_with('/') && rule.path != "*") {
        fail(index, "\"path\" must start with \"/\"");
    }

    // The range is tested on the 64-bit value, before the cast to int could change a huge number
    // into a plausible one.
    if (const std::optional<std::uint64_t> status = count(entry, index, "status")) {
        // An interim (1xx) status cannot end a response.
        if (*status < 200 || *status > 599) {
            fail(index, "\"status\" must be an HTTP status from 200 to 599");
        }
        rule.status = static_cast<int>(*status);
    }
    rule.redirect = text(entry, index, "redirect");
    if (rule.redirect) {
        // A line break would end the Location header early and corrupt the response.
        if (rule.redirect->empty() || rule.redirect->find_first_of("\r\n") != std::string::npos) {
            fail(index, "\"redirect\" must be a non-empty location on one line");
        }
        // Relies on rule.status being read above. Without a status the field stays empty and
        // answerStatus() supplies 302.
        if (rule.status && std::find(redirectStatuses.begin(), redirectStatuses.end(), *rule.status) ==
                               redirectStatuses.end()) {
            fail(index, "\"status\" with \"redirect\" must be 301, 302, 303, 307 or 308");
        }
    }
    rule.body = text(entry, index, "body");
    rule.dropAfterBytes = count(entry, index, "dropAfterBytes");
    rule.cutAtOffset = count(entry, index, "cutAtOffset");
    rule.ignoreRange = flag(entry, index, "ignoreRange");
    rule.headers = headerList(entry, index);
    rule.extraBytes = count(entry, index, "extraBytes");
    rule.delayMs = count(entry, index, "delayMs");
    rule.bytesPerSecond = count(entry, index, "bytesPerSecond");
    // A rate of 0 would never deliver a byte. The delay, the extra bytes and both cut points may
    // be 0.
    if (rule.bytesPerSecond && *rule.bytesPerSecond == 0) {
        fail(index, "\"bytesPerSecond\" must be at least 1");
    }
    rule.trickleMs = count(entry, index, "trickleMs");
    if (rule.trickleMs && *rule.trickleMs == 0) {
        fail(index, "\"trickleMs\" must be at least 1");
    }
    rule.once = flag(entry, index, "once");
    return rule;
}

} // namespace

bool FaultRule::matches(std::string_view requestPath) const {
    if (path.ends_with('*')) {
        return requestPath.starts_with(std::string_view(path).substr(0, path.size() - 1));
    }
    return requestPath == path;
}

std::vector<FaultRule> parseFaultRules(std::string_view jsonText) {
    // The last argument turns exceptions off: broken JSON yields a discarded value, which is then
    // reported as FaultSyntaxError, the type FaultFile::changedRules catches to add the file's
    // name.
    const json document = json::parse(jsonText, nullptr, false);
    if (document.is_discarded()) {
        throw FaultSyntaxError("the faults are not valid JSON");
    }
    if (!document.is_object()) {
        throw FaultSyntaxError("the faults must be a JSON object with a \"faults\" array");
    }
    for (const auto& [key, value] : document.items()) {
        if (key != "faults") {
            throw FaultSyntaxError("unknown key \"" + key + "\" (only \"faults\" is known)");
        }
    }
    // The array is mandatory but may be empty, which gives an empty list and so no faults.
    const auto list = document.find("faults");
    if (list == document.end() || !list->is_array()) {
        throw FaultSyntaxError("the faults must be a JSON object with a \"faults\" array");
    }
    std::vector<FaultRule> rules;
    for (std::size_t index = 0; index < list->size(); ++index) {
        rules.push_back(parseRule((*list)[index], index));
    }
    return rules;
}

// Uses ordered_json so that keys appear in the order they are set here, with "path" first. Unset
// options and false flags are left out, which parses back to the same rule; a number that is set
// to 0 is still written.
nlohmann::ordered_json faultRulesJson(const std::vector<FaultRule>& rules) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const FaultRule& rule : rules) {
        // The doubled braces matter: a list of pairs that start with a string becomes a JSON
        // object, here with one member.
        nlohmann::ordered_json entry = {{"path", rule.path}};
        if (rule.status) {
            entry["status"] = *rule.status;
        }
        if (rule.redirect) {
            entry["redirect"] = *rule.redirect;
        }
        if (rule.body) {
            entry["body"] = *rule.body;
        }
        if (rule.dropAfterBytes) {
            entry["dropAfterBytes"] = *rule.dropAfterBytes;
        }
        if (rule.cutAtOffset) {
            entry["cutAtOffset"] = *rule.cutAtOffset;
        }
        if (rule.ignoreRange) {
            entry["ignoreRange"] = true;
        }
        if (!rule.headers.empty()) {
            nlohmann::ordered_json headers = nlohmann::ordered_json::object();
            for (const auto& [name, value] : rule.headers) {
                headers[name] = value;
            }
            entry["headers"] = std::move(headers);
        }
        if (rule.extraBytes) {
            entry["extraBytes"] = *rule.extraBytes;
        }
        if (rule.delayMs) {
            entry["delayMs"] = *rule.delayMs;
        }
        if (rule.bytesPerSecond) {
            entry["bytesPerSecond"] = *rule.bytesPerSecond;
        }
        if (rule.trickleMs) {
            entry["trickleMs"] = *rule.trickleMs;
        }
        if (rule.once) {
            entry["once"] = true;
        }
        list.push_back(std::move(entry));
    }
    return {{"faults", std::move(list)}};
}

// Swaps the whole list at once, so a concurrent take() sees the old rules or the new ones, never a
// mixture. Rules already handed out are copies and stay in effect for their requests.
void FaultSet::replace(std::vector<FaultRule> rules) {
    const std::lock_guard lock(mutex_);
    rules_ = std::move(rules);
}

std::optional<FaultRule> FaultSet::take(std::string_view requestPath) {
    const std::lock_guard lock(mutex_);
    const auto found = std::find_if(rules_.begin(), rules_.end(),
                                    [&](const FaultRule& rule) { return rule.matches(requestPath); });
    if (found == rules_.end()) {
        return std::nullopt;
    }
    // Copied before the erase, which destroys the element `found` points to. With a "once" entry
    // followed by a lasting one for the same path, the first request gets the former and later
    // ones the latter.
    FaultRule rule = *found;
    if (rule.once) {
        rules_.erase(found);
    }
    return rule;
}

// Returns a copy made under the lock, so the caller can go through it while other threads take or
// replace rules. "Once" rules already handed out are no longer in it.
std::vector<FaultRule> FaultSet::rules() const {
    const std::lock_guard lock(mutex_);
    return rules_;
}

} // namespace vev::tools
