// Whether the installed release's files are still as installed: the quick check reads attributes
// only and the hash check reads the bytes, each judging only what the record names and changing
// nothing on the disk.

#include "update/content/installed_files_check.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "content_fixture.h"
#include "launcher_errors.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "recording_progress.h"
#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "test_files.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "update/content/content_index.h"
#include "update/content/installed_content_record.h"
#include "update/files/sha256.h"

namespace vev::launcher {

// Findings print readably in a failed comparison.
inline void PrintTo(const InstalledFileFinding& finding, std::ostream* out) {
    *out << "{" << finding.path << ", " << (finding.kind == ContentEntryKind::folder ? "folder" : "file")
         << ", " << installedFileProblemText(finding.problem) << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::loggedMessages;
using testing::pseudoRandomBytes;
using testing::RecordingProgress;
using testing::runtimeErrorOf;
using testing::ScratchDirectory;
using testing::treeOf;
using testing::writeText;

constexpr std::size_t mib = 1024 * 1024;
using Findings = std::vector<InstalledFileFinding>;
constexpr auto file = ContentEntryKind::file;
constexpr auto folder = ContentEntryKind::folder;

Sha256Digest digestOf(std::string_view bytes) {
    const std::vector<unsigned char> digest = sha256Digest(bytes);
    Sha256Digest out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

// Changes one byte in place; the file keeps its size.
void flipByte(const fs::path& path, std::uint64_t offset) {
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(io.is_open()) << path;
    io.seekg(static_cast<std::streamoff>(offset));
    char byte = 0;
    io.get(byte);
    io.seekp(static_cast<std::streamoff>(offset));
    io.put(static_cast<char>(~byte));
    ASSERT_TRUE(io.good()) << path;
}

// Runs `change` on the file and puts its last-write time back, as a tool that hides its change
// would.
void keepingTime(const fs::path& path, const std::function<void()>& change) {
    const fs::file_time_type time = fs::last_write_time(path);
    change();
    fs::last_write_time(path, time);
}

class InstalledFilesCheckTest : public ::testing::Test {
protected:
    InstalledFilesCheckTest() { ensureLauncherDirectories(paths_); }

    // The client as installed, and its record as an installation writes it. Names sort around
    // '/' on purpose ("data-extra.txt" and "data.pak" before "data/...", "data0.bin" after), so
    // the record's walk leaves a folder and comes back to its parent; the large files take
    // several read blocks.
    void install(const std::vector<std::pair<std::string, std::string>>& files,
                 const std::vector<std::string>& folders) {
        std::vector<ContentEntry> entries;
        for (const std::string& path : folders) {
            fs::create_directories(runtime(path));
            ContentEntry entry;
            entry.kind = folder;
            entry.path = path;
            entries.push_back(entry);
        }
        for (const auto& [path, content] : files) {
            writeText(runtime(path), content);
            // Whole seconds: the library of the Windows build reads and sets times to the second
            // only, so a test that puts a time back restores exactly what was installed.
            const std::chrono::sys_seconds installedAt{std::chrono::seconds(1577836800 + entries.size())};
            fs::last_write_time(runtime(path), std::chrono::file_clock::from_sys(installedAt));
            ContentEntry entry;
            entry.path = path;
            entry.sizeBytes = content.size();
            entry.sha256 = digestOf(content);
            entries.push_back(entry);
        }
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path < b.path; });
        ContentIndexHeader header;
        header.channel = "beta";
        header.releaseId = "client-1";
        header.archiveSha256 = digestOf("archive");
        header.chunking = defaultChunkingParameters();
        header.entryCount = entries.size();
        const fs::path index = paths_.downloadsDir / "client-1.cidx";
        {
            std::ofstream out(index, std::ios::binary);
            ContentIndexWriter writer(out, header);
            for (const ContentEntry& entry : entries) {
                writer.add(entry);
            }
            writer.finish();
        }
        const std::size_t warnings = loggedMessages(log_, "WARN").size();
        writeInstalledContentRecord(paths_, index, log_);
        ASSERT_EQ(loggedMessages(log_, "WARN").size(), warnings) << loggedMessages(log_, "WARN").back();
        ASSERT_TRUE(fs::exists(installedFilesRecordPath(paths_)));
    }

    void installClient() { install(clientFiles_, {"data", "data/sub", "empty"}); }

    fs::path runtime(const std::string& path) const { return paths_.runtimeDir / fs::path(path); }

    // The app folder without the client: only the launcher's own files and folders stay.
    void removeClient() const {
        for (const fs::directory_entry& entry : fs::directory_iterator(paths_.runtimeDir)) {
            if (!isReservedRuntimePath(paths_, entry.path())) {
                fs::remove_all(entry.path());
            }
        }
    }

    // Everything in the app folder, the records among it, but the log the checks write to.
    std::map<std::string, std::string> appFolder() const {
        std::map<std::string, std::string> tree = treeOf(paths_.runtimeDir);
        std::erase_if(tree, [](const auto& item) { return item.first.starts_with("logs/"); });
        return tree;
    }

    std::uint64_t clientBytes() const {
        std::uint64_t total = 0;
        for (const auto& item : clientFiles_) {
            total += item.second.size();
        }
        return total;
    }

    InstalledFilesHashCheck hashCheck(const std::optional<Findings>& only, RecordingProgress& progress,
                                      HashCheckProgress shown = {}) {
        return hashCheckInstalledFiles(paths_, "client-1", only, progress, shown, log_);
    }

    ScratchDirectory scratch_{"installed-files-check"};
    const LauncherPaths paths_ = launcherPathsBelow(scratch_.path() / "LocalAppData");
    Logger log_{paths_.logFile};
    const std::vector<std::pair<std::string, std::string>> clientFiles_ = {
        {"Client.exe", "MZ client"},
        {"data-extra.txt", "extra"},
        {"data.pak", pseudoRandomBytes(3 * mib + mib / 2, 1)},
        {"data/a.pak", pseudoRandomBytes(2 * mib + mib / 4, 2)},
        {"data/empty.dat", ""},
        {"data/sub/b.pak", pseudoRandomBytes(mib + mib / 2, 3)},
        {"data0.bin", "zero"},
        {"readme.txt", "read me"},
    };
};

// Every kind of damage, and what the client writes itself, as each check sees it: the quick
// check, the full hash check, and the hash check of what the quick check named (which a start
// runs). Neither check changes anything on the disk.
TEST_F(InstalledFilesCheckTest, EachCheckFindsTheDamageItCanSeeAndNothingTheClientWrote) {
    struct Case {
        std::string name;
        std::function<void()> damage;
        Findings quick;
        Findings hashed;
        std::vector<std::string> touched;
    };
    std::vector<Case> cases = {
        {"a byte flipped with size and time restored",
         [&] { keepingTime(runtime("data/a.pak"), [&] { flipByte(runtime("data/a.pak"), mib + 12345); }); },
         {},
         {{"data/a.pak", file, InstalledFileProblem::contentChanged}},
         {}},
        {"the last byte flipped with size and time restored",
         [&] {
             keepingTime(runtime("data.pak"), [&] { flipByte(runtime("data.pak"), 3 * mib + mib / 2 - 1); });
         },
         {},
         {{"data.pak", file, InstalledFileProblem::contentChanged}},
         {}},
        {"truncated",
         [&] { fs::resize_file(runtime("data.pak"), mib); },
         {{"data.pak", file, InstalledFileProblem::sizeChanged}},
         {{"data.pak", file, InstalledFileProblem::sizeChanged}},
         {}},
        {"grown",
         [&] { writeText(runtime("Client.exe"), "MZ client and more"); },
         {{"Client.exe", file, InstalledFileProblem::sizeChanged}},
         {{"Client.exe", file, InstalledFileProblem::sizeChanged}},
         {}},
        {"deleted",
         [&] { fs::remove(runtime("data/empty.dat")); },
         {{"data/empty.dat", file, InstalledFileProblem::missing}},
         {{"data/empty.dat", file, InstalledFileProblem::missing}},
         {}},
        {"a folder replaced by a file",
         [&] {
             fs::remove_all(runtime("data/sub"));
             writeText(runtime("data/sub"), "in the way");
         },
         {{"data/sub", folder, InstalledFileProblem::wrongKind},
          {"data/sub/b.pak", file, InstalledFileProblem::missing}},
         {{"data/sub", folder, InstalledFileProblem::wrongKind},
          {"data/sub/b.pak", file, InstalledFileProblem::missing}},
         {}},
        {"a folder deleted with what it held",
         [&] { fs::remove_all(runtime("data")); },
         {{"data", folder, InstalledFileProblem::missing},
          {"data/a.pak", file, InstalledFileProblem::missing},
          {"data/empty.dat", file, InstalledFileProblem::missing},
          {"data/sub", folder, InstalledFileProblem::missing},
          {"data/sub/b.pak", file, InstalledFileProblem::missing}},
         {{"data", folder, InstalledFileProblem::missing},
          {"data/a.pak", file, InstalledFileProblem::missing},
          {"data/empty.dat", file, InstalledFileProblem::missing},
          {"data/sub", folder, InstalledFileProblem::missing},
          {"data/sub/b.pak", file, InstalledFileProblem::missing}},
         {}},
        {"an empty folder deleted",
         [&] { fs::remove(runtime("empty")); },
         {{"empty", folder, InstalledFileProblem::missing}},
         {{"empty", folder, InstalledFileProblem::missing}},
         {}},
        {"a file replaced by a folder",
         [&] {
             fs::remove(runtime("data0.bin"));
             fs::create_directories(runtime("data0.bin") / "inside");
         },
         {{"data0.bin", file, InstalledFileProblem::wrongKind}},
         {{"data0.bin", file, InstalledFileProblem::wrongKind}},
         {}},
        {"only the time touched",
         [&] {
             fs::last_write_time(runtime("readme.txt"),
                                 fs::last_write_time(runtime("readme.txt")) + std::chrono::hours(1));
         },
         {{"readme.txt", file, InstalledFileProblem::timeChanged}},
         {},
         {"readme.txt"}},
        {"the time touched and the bytes changed at the same size",
         [&] {
             flipByte(runtime("data/sub/b.pak"), 10);
             fs::last_write_time(runtime("data/sub/b.pak"),
                                 fs::last_write_time(runtime("data/sub/b.pak")) + std::chrono::hours(1));
         },
         {{"data/sub/b.pak", file, InstalledFileProblem::timeChanged}},
         {{"data/sub/b.pak", file, InstalledFileProblem::contentChanged}},
         {}},
        {"files and folders the client wrote",
         [&] {
             writeText(runtime("settings.ini"), "volume=3");
             writeText(runtime("data/cache.tmp"), "cache");
             writeText(runtime("data/sub/new/log.txt"), "log");
             writeText(runtime("data.pak.bak"), "a backup");
             fs::create_directories(runtime("saves"));
         },
         {},
         {},
         {}},
#ifdef _WIN32
        // Windows names are not case-sensitive: the file is where the record says.
        {"a file renamed in letter case only",
         [&] { fs::rename(runtime("readme.txt"), runtime("README.txt")); },
         {},
         {},
         {}},
#else
        {"a file renamed in letter case only",
         [&] { fs::rename(runtime("readme.txt"), runtime("README.txt")); },
         {{"readme.txt", file, InstalledFileProblem::missing}},
         {{"readme.txt", file, InstalledFileProblem::missing}},
         {}},
        // (Wine makes no links through the standard library.)
        {"a file replaced by a link to the same bytes",
         [&] {
             fs::rename(runtime("data-extra.txt"), scratch_.path() / "moved.txt");
             fs::create_symlink(scratch_.path() / "moved.txt", runtime("data-extra.txt"));
         },
         {{"data-extra.txt", file, InstalledFileProblem::wrongKind}},
         {{"data-extra.txt", file, InstalledFileProblem::wrongKind}},
         {}},
        {"a folder replaced by a link to the same files",
         [&] {
             fs::rename(runtime("data/sub"), scratch_.path() / "sub");
             fs::create_directory_symlink(scratch_.path() / "sub", runtime("data/sub"));
         },
         {{"data/sub", folder, InstalledFileProblem::wrongKind}, {"data/sub/b.pak", file, InstalledFileProblem::missing}},
         {{"data/sub", folder, InstalledFileProblem::wrongKind}, {"data/sub/b.pak", file, InstalledFileProblem::missing}},
         {}},
#endif
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        removeClient();
        fs::remove_all(scratch_.path() / "moved.txt");
        fs::remove_all(scratch_.path() / "sub");
        installClient();
        item.damage();
        const std::map<std::string, std::string> damaged = appFolder();
        const std::size_t warnings = loggedMessages(log_, "WARN").size();

        const std::optional<Findings> quick = quickCheckInstalledFiles(paths_, "client-1", log_);
        ASSERT_TRUE(quick.has_value());
        EXPECT_EQ(*quick, item.quick);

        RecordingProgress progress;
        const InstalledFilesHashCheck full = hashCheck(std::nullopt, progress);
        EXPECT_EQ(full.damaged, item.hashed);
        EXPECT_EQ(full.touched, item.touched);
        EXPECT_EQ(full.filesChecked, clientFiles_.size());

        // A start hashes only what the quick check named.
        Findings hashedOfQuick;
        std::vector<std::string> touchedOfQuick;
        const auto named = [&](const std::string& path) {
            return std::ranges::any_of(item.quick, [&](const auto& finding) { return finding.path == path; });
        };
        std::ranges::copy_if(item.hashed, std::back_inserter(hashedOfQuick),
                             [&](const auto& f) { return named(f.path); });
        std::ranges::copy_if(item.touched, std::back_inserter(touchedOfQuick), named);
        RecordingProgress quickProgress;
        const InstalledFilesHashCheck ofQuick = hashCheck(quick, quickProgress);
        EXPECT_EQ(ofQuick.damaged, hashedOfQuick);
        EXPECT_EQ(ofQuick.touched, touchedOfQuick);

        EXPECT_EQ(appFolder(), damaged) << "a check changes nothing";
        EXPECT_EQ(loggedMessages(log_, "WARN").size(), warnings);
    }
}

TEST_F(InstalledFilesCheckTest, AWholeClientIsFoundWholeWithEveryByteHashed) {
    installClient();
    EXPECT_EQ(quickCheckInstalledFiles(paths_, "client-1", log_), std::optional<Findings>(Findings{}));
    RecordingProgress progress;
    const InstalledFilesHashCheck full = hashCheck(std::nullopt, progress);
    EXPECT_TRUE(full.damaged.empty());
    EXPECT_TRUE(full.touched.empty());
    EXPECT_EQ(full.filesChecked, clientFiles_.size());
    EXPECT_EQ(full.bytesHashed, clientBytes());
}

// The bar moves from the first to the last percentage by the bytes hashed, a new stage only when
// the percentage changes, with the bytes in the detail.
TEST_F(InstalledFilesCheckTest, TheProgressShowsTheBytesHashedOnceForEveryPercent) {
    installClient();
    RecordingProgress progress;
    const InstalledFilesHashCheck full = hashCheck(std::nullopt, progress, {20, 60});
    ASSERT_GE(progress.stages.size(), 2u);
    const std::string total = formatByteSize(clientBytes());
    EXPECT_EQ(progress.stages.front(), (testing::ShownStage{std::string(uiText(UiTextId::verifyingFiles)),
                                                            "0 B / " + total, 20, std::nullopt}));
    EXPECT_EQ(progress.stages.back(), (testing::ShownStage{std::string(uiText(UiTextId::verifyingFiles)),
                                                           total + " / " + total, 60, std::nullopt}));
    const std::vector<int> percents = progress.percents();
    EXPECT_TRUE(std::ranges::adjacent_find(percents, std::greater_equal<>()) == percents.end())
        << "each stage has a higher percentage than the one before";
    for (const testing::ShownStage& stage : progress.stages) {
        EXPECT_EQ(stage.title, uiText(UiTextId::verifyingFiles));
        EXPECT_TRUE(stage.detail.ends_with(" / " + total)) << stage.detail;
    }
    EXPECT_EQ(full.bytesHashed, clientBytes());

    // What the quick check named is all the bar counts.
    keepingTime(runtime("data/a.pak"), [&] { flipByte(runtime("data/a.pak"), 5); });
    RecordingProgress some;
    const InstalledFilesHashCheck named =
        hashCheck(Findings{{"data/a.pak", file, InstalledFileProblem::timeChanged}}, some, {0, 100});
    EXPECT_EQ(named.bytesHashed, clientFiles_[3].second.size());
    EXPECT_EQ(named.filesChecked, 1u);
    ASSERT_FALSE(some.stages.empty());
    EXPECT_EQ(some.stages.front().detail, "0 B / " + formatByteSize(clientFiles_[3].second.size()));
    EXPECT_EQ(some.stages.back().percent, 100);
}

// `only` limits the check to what it names: a damaged file it does not name is not read, a folder
// among them is checked for its kind alone.
TEST_F(InstalledFilesCheckTest, TheHashCheckOfNamedEntriesReadsNothingElse) {
    installClient();
    keepingTime(runtime("data.pak"), [&] { flipByte(runtime("data.pak"), 99); });
    keepingTime(runtime("data/sub/b.pak"), [&] { flipByte(runtime("data/sub/b.pak"), 99); });
    fs::remove(runtime("empty"));
    writeText(runtime("empty"), "a file now");
    RecordingProgress progress;
    const InstalledFilesHashCheck check =
        hashCheck(Findings{{"data.pak", file, InstalledFileProblem::timeChanged},
                           {"data/sub", folder, InstalledFileProblem::wrongKind},
                           {"empty", folder, InstalledFileProblem::wrongKind},
                           {"not/in/the/record.pak", file, InstalledFileProblem::missing}},
                  progress);
    EXPECT_EQ(check.damaged, (Findings{{"data.pak", file, InstalledFileProblem::contentChanged},
                                       {"empty", folder, InstalledFileProblem::wrongKind}}));
    EXPECT_EQ(check.filesChecked, 1u);
    EXPECT_EQ(check.bytesHashed, clientFiles_[2].second.size());

    RecordingProgress nothing;
    const InstalledFilesHashCheck none = hashCheck(Findings{}, nothing);
    EXPECT_TRUE(none.damaged.empty());
    EXPECT_EQ(none.bytesHashed, 0u);
}

TEST_F(InstalledFilesCheckTest, WithoutAUsableRecordNeitherCheckJudgesAnything) {
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string releaseId;
        std::string warning; // the start of the WARN line; empty: none
        std::string error;   // the start of the hash check's error
        // What the quick check finds; none: it finds no usable record.
        std::optional<std::vector<InstalledFileFinding>> quick = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"no record", [] {}, "client-1", "",
         "installed content record error: installed-content.cidx is missing"},
        {"a damaged record",
         [&] {
             installClient();
             std::string text = testing::readText(installedFilesRecordPath(paths_));
             text.replace(text.find("\tdata.pak\n"), 10, "\tdata.pak");
             writeText(installedFilesRecordPath(paths_), text);
         },
         "client-1", "installed content record not used: installed files record error: line ",
         "installed content record error: installed files record error: line "},
        {"records that disagree",
         [&] {
             installClient();
             std::string text = testing::readText(installedFilesRecordPath(paths_));
             text.replace(text.find("f\t9\t"), 4, "f\t8\t");
             writeText(installedFilesRecordPath(paths_), text);
         },
         // A start reads the files record alone (the index is the size of every chunk list),
         // so it goes by what that says; hashing reads both and refuses.
         "client-1", "", "installed content record error: the two records disagree at 'Client.exe'",
         std::vector<InstalledFileFinding>{
             {"Client.exe", ContentEntryKind::file, InstalledFileProblem::sizeChanged}}},
        {"an index alone",
         [&] {
             installClient();
             fs::remove(installedFilesRecordPath(paths_));
         },
         "client-1", "installed content record not used: installed-files.tsv is missing",
         "installed content record error: installed-files.tsv is missing"},
        {"a files record of another release",
         [&] {
             installClient();
             std::string text = testing::readText(installedFilesRecordPath(paths_));
             text.replace(text.find("\tclient-1\n"), 10, "\tclient-0\n");
             writeText(installedFilesRecordPath(paths_), text);
         },
         "client-1",
         "installed content record not used: installed-files.tsv names release 'client-0', not 'client-1'",
         "installed content record error: installed-files.tsv names release 'client-0', not 'client-1'"},
        {"the record of another release", [&] { installClient(); }, "client-2",
         "installed content record not used: it names release 'client-1', not 'client-2'",
         "installed content record error: it names release 'client-1', not 'client-2'"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        removeClient();
        discardInstalledContentRecord(paths_);
        item.prepare();
        const std::size_t mark = loggedMessages(log_, "WARN").size();

        EXPECT_EQ(quickCheckInstalledFiles(paths_, item.releaseId, log_), item.quick);
        const std::vector<std::string> warnings = loggedMessages(log_, "WARN");
        if (item.warning.empty()) {
            EXPECT_EQ(warnings.size(), mark);
        } else {
            ASSERT_EQ(warnings.size(), mark + 1);
            EXPECT_TRUE(warnings.back().starts_with(item.warning)) << warnings.back();
        }

        RecordingProgress progress;
        const std::string error = runtimeErrorOf(
            [&] { hashCheckInstalledFiles(paths_, item.releaseId, std::nullopt, progress, {}, log_); });
        EXPECT_TRUE(error.starts_with(item.error)) << error;
        EXPECT_TRUE(progress.stages.empty()) << "nothing is shown for a check that cannot start";
    }
}

// Closing the window stops the check within a block or so: every thread asks before each block it
// reads (a check that is not cancelled asks at least once a block), so the questions after the
// cancel are about one per thread, however much is left to read.
TEST_F(InstalledFilesCheckTest, ACancelStopsTheHashCheckAtOnce) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int index = 0; index < 6; ++index) {
        files.emplace_back("packs/" + std::to_string(index) + ".pak",
                           pseudoRandomBytes(12 * mib, 10 + index));
    }
    install(files, {"packs"});
    constexpr int blocks = 72;
    constexpr int questionsAfterTheCancel = 16;
    struct Case {
        std::string name;
        std::function<void(RecordingProgress&)> arm;
        bool cancelled = true;
    };
    const std::vector<Case> cases = {
        {"at the first progress shown", [](RecordingProgress& progress) { progress.cancelAfterStages = 1; }},
        {"while the files are read", [](RecordingProgress& progress) { progress.cancelAfterQuestions = 6; }},
        {"never", [](RecordingProgress&) {}, false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        RecordingProgress progress;
        item.arm(progress);
        if (!item.cancelled) {
            EXPECT_EQ(hashCheck(std::nullopt, progress).bytesHashed, blocks * mib);
            EXPECT_GE(progress.questions, blocks);
            continue;
        }
        EXPECT_THROW(hashCheck(std::nullopt, progress), LauncherCancelled);
        EXPECT_TRUE(progress.cancelled);
        EXPECT_LE(progress.questions, progress.cancelAfterQuestions.value_or(1) + questionsAfterTheCancel);
        ASSERT_FALSE(progress.stages.empty());
        EXPECT_LT(progress.stages.back().percent, 50) << "the bar stops where the cancel came";
    }
}

} // namespace
} // namespace vev::launcher
