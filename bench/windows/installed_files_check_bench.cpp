// Times the checks of the installed files on a client laid out as an installation leaves it: the
// files, the installed content record and the files record below a LOCALAPPDATA of its own.
//
//   installed_files_check_bench.exe prepare LOCALAPPDATA SIZE_MIB FILES FOLDERS [--top-level]
//   installed_files_check_bench.exe quick LOCALAPPDATA [ROUNDS]
//   installed_files_check_bench.exe hash LOCALAPPDATA [ROUNDS]
//
// prepare writes a client of SIZE_MIB MiB of pseudo-random bytes in FILES files spread over
// FOLDERS folders (packaged_assets\folder-NN\data-NNNN.pak, as bench/install_bench.sh lays out a
// client; with --top-level, assets-NN\data-NNNN.pak), each hashed as it is written, and its
// records as an installation writes them. quick and hash run quickCheckInstalledFiles and the full
// hashCheckInstalledFiles ROUNDS times (default 5) and print each round's time, the findings and
// the process's peak working set. bench/installed_files_check_bench.sh runs them under Wine beside
// `openssl dgst -sha256` over the same files. The exit code is 0 when every check found the client
// whole, 1 otherwise, and 2 for a bad command line.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "launcher_paths.h"
#include "log/logger.h"
#include "peak_working_set.h"
#include "ui/progress_reporter.h"
#include "update/content/content_index.h"
#include "update/content/installed_content_record.h"
#include "update/content/installed_files_check.h"
#include "update/files/file_moves.h"
#include "update/files/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace vev::launcher;

constexpr char releaseId[] = "bench-release";

// The bench has no window: nothing is shown and nobody cancels.
class SilentProgress final : public ProgressReporter {
public:
    void setStage(std::string_view, std::string_view, int) override {}
    void setActivity(std::string_view, std::string_view, int, int) override {}
    bool isCancelRequested() const noexcept override { return false; }
};

std::string zeroPadded(std::uint64_t value, int width) {
    std::string text = std::to_string(value);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') +
           text;
}

// Bytes no chunking or compression finds a pattern in, fast enough not to dominate the writing.
void fillPseudoRandom(std::vector<char>& block, std::uint64_t& state) {
    auto* words = reinterpret_cast<std::uint64_t*>(block.data());
    for (std::size_t i = 0; i < block.size() / sizeof(std::uint64_t); ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[i] = state;
    }
}

int prepare(const LauncherPaths& paths, std::uint64_t sizeMib, std::uint64_t files, std::uint64_t folders,
            bool topLevel) {
    ensureLauncherDirectories(paths);
    std::vector<ContentEntry> entries;
    // Top-level names cost the record's reader more than the others: it asks the file system
    // whether each is one of the launcher's own.
    const std::string folderPrefix = topLevel ? "assets-" : "packaged_assets/folder-";
    if (!topLevel) {
        ContentEntry entry;
        entry.kind = ContentEntryKind::folder;
        entry.path = "packaged_assets";
        entries.push_back(entry);
    }
    for (std::uint64_t folder = 0; folder < folders; ++folder) {
        ContentEntry entry;
        entry.kind = ContentEntryKind::folder;
        entry.path = folderPrefix + zeroPadded(folder, 2);
        fs::create_directories(paths.runtimeDir / utf8Path(entry.path));
        entries.push_back(entry);
    }
    std::vector<char> block(1024 * 1024);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint64_t remaining = sizeMib * 1024 * 1024;
    for (std::uint64_t index = 0; index < files; ++index) {
        ContentEntry entry;
        entry.path = folderPrefix + zeroPadded(index % folders, 2) + "/data-" + zeroPadded(index, 4) + ".pak";
        entry.sizeBytes = remaining / (files - index);
        remaining -= entry.sizeBytes;
        OutputFile out(paths.runtimeDir / utf8Path(entry.path));
        Sha256Hasher hasher;
        for (std::uint64_t left = entry.sizeBytes; left > 0;) {
            fillPseudoRandom(block, state);
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
            if (!out.write(block.data(), piece)) {
                throw std::runtime_error("could not write " + entry.path + ": " + out.error().text);
            }
            hasher.update(block.data(), piece);
            left -= piece;
        }
        if (!out.close()) {
            throw std::runtime_error("could not write " + entry.path + ": " + out.error().text);
        }
        const std::vector<unsigned char> digest = hasher.finish();
        std::copy(digest.begin(), digest.end(), entry.sha256.begin());
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ContentIndexHeader header;
    header.channel = "beta";
    header.releaseId = releaseId;
    header.chunking = defaultChunkingParameters();
    header.entryCount = entries.size();
    const fs::path index = paths.downloadsDir / "bench-release.cidx";
    {
        std::ofstream out(index, std::ios::binary | std::ios::trunc);
        ContentIndexWriter writer(out, header);
        for (const ContentEntry& entry : entries) {
            writer.add(entry);
        }
        writer.finish();
    }
    Logger log(paths.logFile);
    writeInstalledContentRecord(paths, index, log);
    if (!fs::exists(installedFilesRecordPath(paths))) {
        std::fprintf(stderr, "the records were not written (see the log)\n");
        return 1;
    }
    std::printf("prepared %llu MiB in %llu files and %llu folders below %s\n",
                static_cast<unsigned long long>(sizeMib), static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(folders), paths.runtimeDir.string().c_str());
    return 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int quick(const LauncherPaths& paths, int rounds) {
    Logger log(paths.logFile);
    bool whole = true;
    for (int round = 1; round <= rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<std::vector<InstalledFileFinding>> findings =
            quickCheckInstalledFiles(paths, releaseId, log);
        const double seconds = secondsSince(start);
        whole = whole && findings && findings->empty();
        std::printf("quick round %d: %.2f ms, %s\n", round, seconds * 1000,
                    !findings ? "no record" : (std::to_string(findings->size()) + " findings").c_str());
    }
    std::printf("peak working set %.1f MiB\n", peakWorkingSetMib());
    return whole ? 0 : 1;
}

int hash(const LauncherPaths& paths, int rounds) {
    Logger log(paths.logFile);
    SilentProgress progress;
    bool whole = true;
    for (int round = 1; round <= rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const InstalledFilesHashCheck check =
            hashCheckInstalledFiles(paths, releaseId, std::nullopt, progress, {}, log);
        const double seconds = secondsSince(start);
        whole = whole && check.damaged.empty();
        std::printf("hash round %d: %.3f s, %llu files, %llu bytes, %.0f MiB/s, %zu damaged\n", round,
                    seconds, static_cast<unsigned long long>(check.filesChecked),
                    static_cast<unsigned long long>(check.bytesHashed),
                    static_cast<double>(check.bytesHashed) / (1024.0 * 1024.0) / seconds,
                    check.damaged.size());
    }
    std::printf("peak working set %.1f MiB\n", peakWorkingSetMib());
    return whole ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const auto usage = [] {
        std::fprintf(stderr, "usage: installed_files_check_bench.exe prepare LOCALAPPDATA SIZE_MIB FILES "
                             "FOLDERS [--top-level]\n"
                             "       installed_files_check_bench.exe quick|hash LOCALAPPDATA [ROUNDS]\n");
        return 2;
    };
    if (argc < 3) {
        return usage();
    }
    const std::wstring mode = argv[1];
    try {
        const LauncherPaths paths = launcherPathsBelow(fs::path(argv[2]));
        if (mode == L"prepare" && (argc == 6 || (argc == 7 && std::wstring(argv[6]) == L"--top-level"))) {
            const std::uint64_t size = std::stoull(argv[3]);
            const std::uint64_t files = std::stoull(argv[4]);
            const std::uint64_t folders = std::stoull(argv[5]);
            if (files == 0 || folders == 0 || folders > 100 || files > 10000) {
                return usage();
            }
            return prepare(paths, size, files, folders, argc == 7);
        }
        const int rounds = argc == 4 ? std::stoi(argv[3]) : 5;
        if (argc > 4 || rounds < 1) {
            return usage();
        }
        if (mode == L"quick") {
            return quick(paths, rounds);
        }
        if (mode == L"hash") {
            return hash(paths, rounds);
        }
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "installed_files_check_bench: %s\n", error.what());
        return 1;
    }
}
