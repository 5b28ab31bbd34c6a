#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vev::tools {

// A command used the wrong way: the tool prints the message and its usage and exits with 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Input the tool will not act on (a file without a slot, a key of the wrong kind, a manifest
// that does not verify): the tool prints the message and exits with 1.
class RefusedInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The options of one command, "--name VALUE" or "--name=VALUE", its switches ("--name" alone) and
// its other arguments in order. Only the names the command declares are accepted, each at most
// once; "--" ends the options.
class ToolArguments {
public:
    ToolArguments(const std::vector<std::string>& arguments,
                  const std::set<std::string, std::less<>>& optionNames,
                  const std::set<std::string, std::less<>>& switchNames = {});

    std::optional<std::string> option(std::string_view name) const;
    bool isSet(std::string_view switchName) const { return switches_.contains(switchName); }
    bool has(std::string_view name) const { return option(name).has_value(); }
    // Throws UsageError naming the option when it is missing or empty.
    std::string required(std::string_view name) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::map<std::string, std::string, std::less<>> options_;
    std::set<std::string, std::less<>> switches_;
    std::vector<std::string> positional_;
};

} // namespace vev::tools
