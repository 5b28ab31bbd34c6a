#pragma once

// Whether the installed release's files are still as its installation left them, judged against
// the installed content record (installed_content_record.h). The quick check, at every start,
// reads attributes only, one folder listing at a time; the hash check reads the files it is given
// (or all of them) and compares each with the size and SHA-256 of the record's index. Neither
// changes anything on the disk. What is not in the record (what the client itself writes into the
// app folder: settings, logs, caches) is never judged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/content/content_index.h"

namespace vev::launcher {

class Logger;

enum class InstalledFileProblem : std::uint8_t {
    missing,        // nothing at the path
    wrongKind,      // a folder where a file was installed, a file where a folder was, or neither
    sizeChanged,    // a file of another size than installed (truncated, grown)
    timeChanged,    // (quick check only) the same size, another last-write time
    contentChanged, // (hash check only) the same size, other bytes
};

// "missing", "of another kind", "of another size", "changed since its installation",
// "of other content".
std::string_view installedFileProblemText(InstalledFileProblem problem);

struct InstalledFileFinding {
    // As the record names it: '/'-separated, relative to runtimeDir.
    std::string path;
    // What the record says it is.
    ContentEntryKind kind = ContentEntryKind::file;
    InstalledFileProblem problem = InstalledFileProblem::missing;
    bool operator==(const InstalledFileFinding&) const = default;
};

// The quick check of current.json's release `releaseId`: every entry of the files record is there
// with its kind, and every file with its recorded size and last-write time. Reads one listing per
// folder (a file missing from a listing is asked for once by its name, so a name that differs in
// letter case only is not taken for missing). nullopt when there is no usable record
// (readInstalledContentRecord logs why). The findings in the record's order; never throws.
std::optional<std::vector<InstalledFileFinding>>
quickCheckInstalledFiles(const LauncherPaths& paths, std::string_view releaseId, Logger& log);

struct InstalledFilesHashCheck {
    // Entries not as installed (missing, wrongKind, sizeChanged, contentChanged), in record order.
    std::vector<InstalledFileFinding> damaged;
    // Files whose bytes are exactly as installed although their size or time on disk no longer
    // match the files record (a touched time): the caller refreshes the record for them.
    std::vector<std::string> touched;
    std::uint64_t filesChecked = 0;
    std::uint64_t bytesHashed = 0;
};

// What the progress window shows while files are hashed: the title "Verifying files", the
// detail formatByteSize(hashed) + " / " + formatByteSize(total), and a bar from firstPercent to
// lastPercent by the bytes hashed.
struct HashCheckProgress {
    int firstPercent = 0;
    int lastPercent = 100;
};

// Hashes the files of current.json's release `releaseId` that `only` names (the findings of a
// quick check; a folder among them is checked for its kind alone), or every entry of the record
// when `only` is nullopt (the full check). Several files are read at once. Throws
// LauncherCancelled as soon as the player closes the window, and std::runtime_error
// "installed content record error: ..." when there is no usable record.
InstalledFilesHashCheck hashCheckInstalledFiles(const LauncherPaths& paths, std::string_view releaseId,
                                                const std::optional<std::vector<InstalledFileFinding>>& only,
                                                ProgressReporter& progress, const HashCheckProgress& shown,
                                                Logger& log);

} // namespace vev::launcher
