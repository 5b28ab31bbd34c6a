#include "fault_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace vev::tools {

std::optional<std::vector<FaultRule>> FaultFile::changedRules() {
    // Inode, size and both time stamps together: an editor's rename gives a new inode, and a
    // rewrite within one clock tick still changes the size or the change time.
    Version version;
    struct stat status {};
    if (::stat(path_.c_str(), &status) == 0) {
        version.exists = true;
        version.device = status.st_dev;
        version.inode = status.st_ino;
        version.size = status.st_size;
        version.modifiedNs =
            static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
        version.changedNs =
            static_cast<long long>(status.st_ctim.tv_sec) * 1000000000LL + status.st_ctim.tv_nsec;
    } else if (errno != ENOENT && errno != ENOTDIR) {
        throw FaultSyntaxError("cannot read the faults file " + path_.string() + ": " + std::strerror(errno));
    }
    if (seen_ == version) {
        return std::nullopt;
    }
    seen_ = version;
    if (!version.exists) {
        return std::vector<FaultRule>{};
    }
    std::ifstream file(path_, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file) {
        throw FaultSyntaxError("cannot read the faults file " + path_.string());
    }
    try {
        return parseFaultRules(content.str());
    } catch (const FaultSyntaxError& error) {
        throw FaultSyntaxError("faults file " + path_.string() + ": " + error.what());
    }
}

} // namespace vev::tools
