#include "tool_arguments.h"

namespace vev::tools {

ToolArguments::ToolArguments(const std::vector<std::string>& arguments,
                             const std::set<std::string, std::less<>>& optionNames,
                             const std::set<std::string, std::less<>>& switchNames) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (optionsEnded || !argument.starts_with("--")) {
            positional_.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        if (switchNames.contains(name)) {
            if (equals != std::string::npos) {
                throw UsageError(name + " takes no value");
            }
            if (!switches_.insert(name).second) {
                throw UsageError(name + " is given more than once");
            }
            continue;
        }
        if (!optionNames.contains(name)) {
            throw UsageError("unknown option '" + name + "'");
        }
        std::string value;
        if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            throw UsageError(name + " needs a value");
        }
        // A repeated option is a mistake in a release script, not a choice to make silently.
        if (!options_.emplace(name, std::move(value)).second) {
            throw UsageError(name + " is given more than once");
        }
    }
}

std::optional<std::string> ToolArguments::option(std::string_view name) const {
    const auto found = options_.find(name);
    if (found == options_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string ToolArguments::required(std::string_view name) const {
    std::optional<std::string> value = option(name);
    // "--name=" stores an empty string, which option() returns but this rejects.
    if (!value || value->empty()) {
        throw UsageError("missing " + std::string(name));
    }
    return *value;
}

} // namespace vev::tools
