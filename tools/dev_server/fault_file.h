#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <sys/types.h>

#include "fault_set.h"

namespace vev::tools {

// The faults file named by --faults. The server looks at it before each request and takes its
// rules whenever it changed (written, replaced, created or removed) since the last look; a
// missing file means no faults, so a test may create it later.
class FaultFile {
public:
    explicit FaultFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }

    // The file's rules when it changed since the last call (an empty list once it is gone),
    // nullopt when it did not. A file that does not parse throws FaultSyntaxError, once per
    // change: the caller keeps its current rules until the file changes again.
    std::optional<std::vector<FaultRule>> changedRules();

private:
    struct Version {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modifiedNs = 0;
        long long changedNs = 0;
        bool operator==(const Version&) const = default;
    };

    std::filesystem::path path_;
    std::optional<Version> seen_;
};

} // namespace vev::tools
