// The launcher's installation and repair as library calls, natively, for bench/repair_bench.sh
// --library: the same code the launcher runs, without Wine and without the launcher's start
// around it.
//
//   repair_library_bench install LOCALAPPDATA MANIFEST   installs the manifest's release
//   repair_library_bench repair LOCALAPPDATA MANIFEST    finds the files that are not as installed
//                                                        and repairs them
//
// MANIFEST is a signed manifest file as the release tool writes it; it is accepted with the keys
// and channel the build trusts. A file is found damaged as a start finds it: its size or time
// differs from the files record, and then its bytes from the record's SHA-256.

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/progress_reporter.h"
#include "update/content/content_index.h"
#include "update/content/installed_content_record.h"
#include "update/content/installed_files_check.h"
#include "update/files/file_io.h"
#include "update/files/file_state.h"
#include "update/files/sha256.h"
#include "update/install/release_installation.h"
#include "update/install/release_repair.h"
#include "update/manifest/release_manifest.h"

namespace {

namespace fs = std::filesystem;
using namespace vev::launcher;

class QuietProgress final : public ProgressReporter {
public:
    void setStage(std::string_view, std::string_view, int) override {}
    void setActivity(std::string_view, std::string_view, int, int) override {}
    bool isCancelRequested() const noexcept override { return false; }
};

std::vector<InstalledFileFinding> damagedFiles(const LauncherPaths& paths) {
    std::vector<InstalledFileFinding> damaged;
    InstalledContentReader reader(paths);
    ContentEntry entry;
    InstalledFileState recorded;
    while (reader.next(entry, recorded)) {
        std::error_code error;
        const FileState now = fileStateOf(paths.runtimeDir / utf8Path(entry.path), error);
        const EntryKind kind =
            entry.kind == ContentEntryKind::folder ? EntryKind::directory : EntryKind::file;
        InstalledFileFinding finding{entry.path, entry.kind, InstalledFileProblem::missing};
        if (now.kind == EntryKind::absent) {
            damaged.push_back(finding);
        } else if (now.kind != kind) {
            finding.problem = InstalledFileProblem::wrongKind;
            damaged.push_back(finding);
        } else if (kind == EntryKind::file && now.sizeBytes != recorded.sizeBytes) {
            finding.problem = InstalledFileProblem::sizeChanged;
            damaged.push_back(finding);
        } else if (kind == EntryKind::file && now.lastWriteTicks != recorded.lastWriteTicks &&
                   sha256FileHex(paths.runtimeDir / utf8Path(entry.path)) != digestHex(entry.sha256)) {
            finding.problem = InstalledFileProblem::contentChanged;
            damaged.push_back(finding);
        }
    }
    return damaged;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string_view(argv[1]) != "install" && std::string_view(argv[1]) != "repair")) {
        std::cerr << "usage: repair_library_bench install|repair LOCALAPPDATA MANIFEST\n";
        return 2;
    }
    try {
        const LauncherPaths paths = launcherPathsBelow(fs::absolute(argv[2]));
        ensureLauncherDirectories(paths);
        Logger log(paths.logFile);
        const ReleaseManifest manifest = acceptReleaseManifest(readTextFile(argv[3]), log);
        QuietProgress progress;
        ReleaseInstallOptions options;
        options.content.trustedKeys = trustedManifestKeys();
        options.contentRefused = [](std::string_view reason) {
            std::printf("content path refused: %.*s\n", static_cast<int>(reason.size()), reason.data());
        };
        const auto started = std::chrono::steady_clock::now();
        if (std::string_view(argv[1]) == "install") {
            installRelease(paths, manifest, log, progress, options);
        } else {
            const std::vector<InstalledFileFinding> damaged = damagedFiles(paths);
            for (const InstalledFileFinding& finding : damaged) {
                std::printf("damaged: %s (%s)\n", finding.path.c_str(),
                            finding.problem == InstalledFileProblem::contentChanged ? "other content"
                            : finding.problem == InstalledFileProblem::sizeChanged
                                ? "another size"
                                : "missing or another kind");
            }
            const ReleaseRepairResult result =
                repairInstalledFiles(paths, manifest, damaged, options, log, progress);
            for (const std::string& path : result.repaired) {
                std::printf("repaired: %s%s\n", path.c_str(),
                            result.fromArchive ? " (from the archive)" : "");
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s took %.2f s\n", argv[1], seconds);
    } catch (const std::exception& error) {
        std::cerr << "repair_library_bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
