// The plan of an update from a content index against the installed record: which files are
// reused whole, which chunks are read from installed files and which are fetched.

#include "update/content/content_plan.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "content_fixture.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "recording_progress.h"
#include "scratch_directory.h"
#include "test_files.h"
#include "update/content/installed_content_record.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;

using testing::contentStoreFor;
using testing::pseudoRandomBytes;
using testing::ZipFixtureEntry;

std::vector<ContentEntry> entriesOf(const std::string& indexBytes) {
    ContentIndexReader reader(std::make_unique<std::istringstream>(indexBytes));
    std::vector<ContentEntry> entries;
    ContentEntry entry;
    while (reader.next(entry)) {
        entries.push_back(entry);
    }
    return entries;
}

class ContentPlanTest : public ::testing::Test {
protected:
    // Installs `entries` as release r1 with its record, as an installation leaves them.
    void install(const std::vector<ZipFixtureEntry>& entries) {
        for (const ZipFixtureEntry& entry : entries) {
            testing::writeText(paths_.runtimeDir / entry.name, entry.content);
        }
        installed_ = contentStoreFor("beta", "r1", "archive r1", entries).indexBytes;
        const fs::path index = scratch_.path() / "r1.cidx";
        testing::writeText(index, installed_);
        writeInstalledContentRecord(paths_, index, log_);
        ASSERT_TRUE(fs::exists(installedFilesRecordPath(paths_)));
    }

    std::string planned(const std::vector<ZipFixtureEntry>& entries) {
        const std::string bytes = contentStoreFor("beta", "r2", "archive r2", entries).indexBytes;
        const fs::path index = scratch_.path() / "r2.cidx";
        testing::writeText(index, bytes);
        return bytes;
    }

    testing::ScratchDirectory scratch_{"content-plan"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    testing::RecordingProgress progress_;
    std::string installed_;
};

TEST_F(ContentPlanTest, ReusesUntouchedFilesReadsInstalledChunksAndFetchesOnlyNewOnes) {
    std::string pak = pseudoRandomBytes(600 * 1024, 2);
    install({{"a.bin", pseudoRandomBytes(200 * 1024, 1)}, {"b.pak", pak}, {"c.txt", "the same text"}});
    // c.txt keeps its bytes but not its time: it is no longer known to be as installed.
    const fs::path touched = paths_.runtimeDir / "c.txt";
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::hours(1));

    pak.replace(300 * 1024, 32, pseudoRandomBytes(32, 3));
    const std::string index = planned({{"a.bin", pseudoRandomBytes(200 * 1024, 1)},
                                       {"b.pak", pak},
                                       {"c.txt", "the same text"},
                                       {"d.bin", pseudoRandomBytes(50 * 1024, 4)}});
    const ContentPlan plan(paths_, scratch_.path() / "r2.cidx", scratch_.path() / "work", std::string("r1"),
                           std::nullopt, log_, progress_);

    // The expected split, chunk by chunk: what the installed index holds is read, the rest fetched.
    std::set<Sha256Digest> installedChunks;
    for (const ContentEntry& entry : entriesOf(installed_)) {
        for (const ContentChunk& chunk : entry.chunks) {
            installedChunks.insert(chunk.sha256);
        }
    }
    std::uint64_t fetch = 0;
    std::uint64_t local = 0;
    std::uint64_t sharedPakChunks = 0;
    for (const ContentEntry& entry : entriesOf(index)) {
        if (entry.path == "a.bin") {
            continue;
        }
        for (const ContentChunk& chunk : entry.chunks) {
            if (installedChunks.contains(chunk.sha256)) {
                local += chunk.lengthBytes;
                sharedPakChunks += entry.path == "b.pak" ? 1 : 0;
            } else {
                fetch += chunk.storedLengthBytes;
            }
        }
    }
    ASSERT_GE(sharedPakChunks, 4U) << "a change of 32 bytes leaves most of the pak's chunks as they were";

    const ContentPlanTotals& totals = plan.totals();
    EXPECT_EQ(totals.reusedFiles, 1U);
    EXPECT_EQ(totals.reusedBytes, 200U * 1024);
    EXPECT_EQ(totals.assembledFiles, 3U);
    EXPECT_EQ(totals.fetchBytes, fetch);
    EXPECT_EQ(totals.localBytes, local);
    EXPECT_LT(totals.fetchBytes, 2U * 256 * 1024 + 50 * 1024);
    std::ifstream decisions(plan.decisionsFile(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(decisions)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes,
              std::string({static_cast<char>(EntryPlan::reuse), static_cast<char>(EntryPlan::assemble),
                           static_cast<char>(EntryPlan::assemble), static_cast<char>(EntryPlan::assemble)}));
}

TEST_F(ContentPlanTest, WithoutAnInstalledReleaseEverythingIsFetched) {
    const std::string index = planned({{"a.bin", pseudoRandomBytes(100 * 1024, 5)}, {"empty/", ""}});
    const ContentPlan plan(paths_, scratch_.path() / "r2.cidx", scratch_.path() / "work", std::nullopt,
                           std::nullopt, log_, progress_);
    std::uint64_t stored = 0;
    for (const ContentEntry& entry : entriesOf(index)) {
        for (const ContentChunk& chunk : entry.chunks) {
            stored += chunk.storedLengthBytes;
        }
    }
    EXPECT_EQ(plan.totals().fetchBytes, stored);
    EXPECT_EQ(plan.totals().localBytes, 0U);
    EXPECT_EQ(plan.totals().reusedFiles, 0U);
    EXPECT_EQ(plan.totals().bytesToWrite, 100U * 1024); // whole clusters already
}

} // namespace
} // namespace vev::launcher
