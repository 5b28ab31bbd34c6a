#include "reports/pending_report_files.h"

namespace vev::launcher {

bool isHeldByAnotherProcess(const std::filesystem::path&) noexcept {
    // Opening a file for reading never waits on another process's share mode here.
    return false;
}

} // namespace vev::launcher
