#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "../client/demo_client_fixture.h"
#include "client/process_start.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "relocation.h"
#include "source_binding.h"
#include "ui/progress_reporter.h"
#include "ui/text_utils.h"
#include "update/files/file_io.h"
#include "update/install/installed_release_state.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::DemoClientEnvironment;
using testing::loggedLines;
using testing::ScratchDirectory;

// These are compared with whole log lines, level prefix included, so a change of wording in the
// launcher has to be made here too.
constexpr char restartedLine[] = "[INFO] restarted from installed launcher location";
constexpr char openedLine[] =
    "[INFO] bootstrap detected an existing installation and opened the installed launcher";
constexpr char boundInstalledLine[] =
    "[INFO] installed launcher still has a source binding; reinstalling universal launcher";

const SourceBinding partnerBinding{"single_partner", "acme-games"};

struct ShownStage {
    std::string title;
    std::string detail;
    int percent = 0;

    bool operator==(const ShownStage&) const = default;
};

// GoogleTest prints values through this operator, so a failed comparison of stages shows their
// text.
std::ostream& operator<<(std::ostream& out, const ShownStage& stage) {
    return out << "{" << stage.title << ", " << stage.detail << ", " << stage.percent << "}";
}

class RecordingProgress final : public ProgressReporter {
public:
    void setStage(std::string_view title, std::string_view detail, int percent) override {
        stages.push_back({std::string(title), std::string(detail), percent});
    }
    void setActivity(std::string_view title, std::string_view detail, int fromPercent, int) override {
        // An activity is kept as a stage at the percent it starts from; the end of its range is
        // dropped, so a test cannot tell the two calls apart.
        stages.push_back({std::string(title), std::string(detail), fromPercent});
    }
    bool isCancelRequested() const noexcept override { return false; }

    std::vector<ShownStage> stages;
};

bool hasLine(const Logger& log, const std::string& line) {
    const std::vector<std::string> lines = loggedLines(log);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<unsigned char> fileBytes(const fs::path& path) {
    return readBinaryFile(path);
}

// A stand-in for a launcher executable: a program that records its start and ends (the demo
// client), with a binding slot behind its image as the launcher's, filled for a partner's launcher.
fs::path writeLauncherStandIn(const fs::path& target, const std::optional<SourceBinding>& binding) {
    fs::create_directories(target.parent_path());
    fs::copy_file(testing::builtDemoClient(), target, fs::copy_options::overwrite_existing);
    {
        std::ofstream out(target, std::ios::binary | std::ios::app);
        out << sourceBindingBeginMarker() << std::string(sourceBindingPayloadSize, ' ')
            << sourceBindingEndMarker() << '\0';
    }
    if (binding) {
        writeSourceBindingPayload(target, sourceBindingDocument(binding->lockedPartnerSlug));
    }
    return target;
}

std::vector<std::wstring> withPartnerOptions(std::vector<std::wstring> arguments) {
    for (std::wstring& option : sourceBindingArguments(partnerBinding)) {
        arguments.push_back(std::move(option));
    }
    return arguments;
}

nlohmann::json asJsonArguments(const std::vector<std::wstring>& arguments) {
    // Starts as an array, since a default json value is null and would not equal the empty list of
    // a launcher started without arguments.
    nlohmann::json expected = nlohmann::json::array();
    for (const std::wstring& argument : arguments) {
        expected.push_back(toUtf8(argument));
    }
    return expected;
}

// The record of a client installed in the fixed application folder, as an installation leaves it.
void writeInstalledRecord(const LauncherPaths& paths) {
    InstalledReleaseState state;
    state.channel = "beta";
    state.releaseId = "2026.01.15-beta-7";
    state.installDir = toUtf8(paths.runtimeDir.generic_wstring());
    // The same name that writeUsableInstallation gives the installed client; without a file of
    // this name the installation does not count as usable.
    state.entryExecutable = "vuzazurav.exe";
    state.installedAt = "2026-01-15T10:00:00Z";
    writeFile(paths.currentState, serializeInstalledReleaseState(state));
}

// A client installation that openExistingInstallation may hand over to.
void writeUsableInstallation(const LauncherPaths& paths) {
    testing::installDemoClient(paths.runtimeDir, "vuzazurav.exe");
    writeInstalledRecord(paths);
}

class RelocationTest : public ::testing::Test {
protected:
    // The start record number `count` (from 1) of the stand-ins started as launcherExe, waited for;
    // each started one is ended with the test if it is still running.
    std::optional<nlohmann::json> waitForStartRecord(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + testing::demoClientPatience;
        for (;;) {
            std::vector<nlohmann::json> records;
            // A failed parse leaves records empty, so the round counts as nothing found and the
            // deadline still applies.
            try {
                records = testing::demoClientStartRecords(paths_.localAppData);
            } catch (const nlohmann::json::exception&) {
                // A line being appended right now; read again on the next round.
            }
            // More records than asked for are fine: the one at count - 1 is taken, so a later
            // start does not hide an earlier one.
            if (records.size() >= count) {
                const nlohmann::json record = records[count - 1];
                environment_.endLater(record.value("processId", 0u), paths_.launcherExe);
                return record;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The stand-in started as launcherExe, in launcherDir, with exactly these arguments.
    void expectStartedCanonically(const nlohmann::json& record, const std::vector<std::wstring>& arguments) {
        EXPECT_EQ(record["arguments"], asJsonArguments(arguments));
        // Compared as files and not as text, because the same folder can be spelled in more than
        // one way.
        EXPECT_TRUE(
            fs::equivalent(utf8Path(record["workingDirectory"].get<std::string>()), paths_.launcherDir))
            << record["workingDirectory"];
        EXPECT_TRUE(fs::equivalent(utf8Path(record["executablePath"].get<std::string>()), paths_.launcherExe))
            << record["executablePath"];
    }

    // The order of these members must stay: environment_ needs scratch_, paths_ refers into
    // environment_, and log_ is made from paths_. Destruction runs the other way, so the scratch
    // folder goes last.
    ScratchDirectory scratch_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    // The spaces and accented letters here and in downloads_ put quoting and paths outside ASCII
    // through the copy and the start.
    DemoClientEnvironment environment_{scratch_.path() / L"Local App Data \u00E9"};
    const LauncherPaths& paths_ = environment_.paths();
    const fs::path downloads_ = scratch_.path() / L"Downloads Jo\u00E3o";
    Logger log_{paths_.logFile};
    RecordingProgress progress_;
};

TEST_F(RelocationTest, PartnerLauncherFromADownloadFolderInstallsAnUnboundCopyAndRestartsIt) {
    const fs::path running = writeLauncherStandIn(downloads_ / "RARIzovezur.exe", partnerBinding);
    writeFile(downloads_ / "cacert.pem", "downloaded bundle\n");
    // An older canonical launcher and bundle are replaced.
    writeFile(paths_.launcherExe, "older launcher");
    writeFile(paths_.launcherCaBundle, "older bundle\n");
    // One argument has spaces and a letter outside ASCII, and one is empty, which is lost unless
    // it is quoted on the command line. The partner options go along because the installed copy
    // carries no binding of its own.
    const std::vector<std::wstring> forwarded =
        withPartnerOptions({L"--demo-exit=0", L"C:\\Saved Games\\VEV \u00E7", L""});

    EXPECT_TRUE(relocateToCanonicalLocation(paths_, running, forwarded, log_));
    EXPECT_EQ(loggedLines(log_), std::vector<std::string>{restartedLine});

    const std::optional<nlohmann::json> record = waitForStartRecord(1);
    ASSERT_TRUE(record);
    expectStartedCanonically(*record, forwarded);

    // The copy is the running launcher byte for byte, but for a blank payload area.
    const std::vector<unsigned char> source = fileBytes(running);
    const std::vector<unsigned char> installed = fileBytes(paths_.launcherExe);
    // The comparisons below read as far into source as installed is long, so the sizes must match
    // first.
    ASSERT_EQ(installed.size(), source.size());
    const std::optional<BindingPayloadArea> area = findBindingSlot(installed);
    ASSERT_TRUE(area);
    // The payload area must sit at the same offsets in both files, otherwise the parts before and
    // after it would not line up.
    EXPECT_EQ(findBindingSlot(source), area);
    EXPECT_TRUE(std::equal(installed.begin(), installed.begin() + static_cast<std::ptrdiff_t>(area->begin),
                           source.begin()));
    EXPECT_TRUE(std::equal(installed.begin() + static_cast<std::ptrdiff_t>(area->end), installed.end(),
                           source.begin() + static_cast<std::ptrdiff_t>(area->end)));
    EXPECT_TRUE(std::all_of(installed.begin() + static_cast<std::ptrdiff_t>(area->begin),
                            installed.begin() + static_cast<std::ptrdiff_t>(area->end),
                            [](unsigned char byte) { return byte == ' '; }));
    EXPECT_FALSE(readEmbeddedSourceBinding(paths_.launcherExe, log_));
    // The launcher the player downloaded keeps its binding.
    EXPECT_EQ(readEmbeddedSourceBinding(running, log_), partnerBinding);

    EXPECT_EQ(testing::readWholeFile(paths_.launcherCaBundle), "downloaded bundle\n");
}

TEST_F(RelocationTest, CanonicalCaBundleIsReplacedOnlyByOneBesideTheRunningLauncher) {
    const struct {
        const char* name;
        std::optional<std::string> beside;
        std::optional<std::string> canonicalBefore;
        std::optional<std::string> canonicalAfter;
    } cases[] = {
        {"none beside, one installed", std::nullopt, "installed bundle\n", "installed bundle\n"},
        {"none beside, none installed", std::nullopt, std::nullopt, std::nullopt},
        {"one beside, none installed", "downloaded bundle\n", std::nullopt, "downloaded bundle\n"},
    };
    // Counts on over the cases, since they share one application folder and the earlier starts
    // stay on record.
    std::size_t started = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const fs::path folder = downloads_ / test.name;
        const fs::path running = writeLauncherStandIn(folder / "RARIzovezur.exe", std::nullopt);
        if (test.beside) {
            writeFile(folder / "cacert.pem", *test.beside);
        }
        // Removes what the case before left, so the bundle starts as this case states it; a
        // missing file is no error for remove.
        fs::remove(paths_.launcherCaBundle);
        if (test.canonicalBefore) {
            writeFile(paths_.launcherCaBundle, *test.canonicalBefore);
        }

        EXPECT_TRUE(relocateToCanonicalLocation(paths_, running, {L"--demo-exit=0"}, log_));
        ASSERT_TRUE(waitForStartRecord(++started));
        if (test.canonicalAfter) {
            EXPECT_EQ(testing::readWholeFile(paths_.launcherCaBundle), *test.canonicalAfter);
        } else {
            EXPECT_FALSE(fs::exists(paths_.launcherCaBundle));
        }
    }
}

TEST_F(RelocationTest, CanonicalLauncherStaysWhereItIs) {
    writeLauncherStandIn(paths_.launcherExe, std::nullopt);
    const std::vector<unsigned char> before = fileBytes(paths_.launcherExe);
    // The same file spelled as it is, with a dot, with a detour through the parent folder and with
    // forward slashes. A comparison of plain text would take some of these for another place and
    // relocate the launcher onto itself.
    const fs::path spellings[] = {
        paths_.launcherExe,
        paths_.launcherDir / "." / "RARIzovezur.exe",
        paths_.launcherDir / ".." / "launcher" / "RARIzovezur.exe",
        fs::path(paths_.launcherExe.generic_wstring()),
    };
    for (const fs::path& running : spellings) {
        SCOPED_TRACE(toUtf8(running.wstring()));
        EXPECT_FALSE(relocateToCanonicalLocation(paths_, running, {L"--demo-exit=0"}, log_));
    }
    EXPECT_TRUE(log_.sessionExcerpt().empty()) << log_.sessionExcerpt();
    EXPECT_EQ(fileBytes(paths_.launcherExe), before);
    EXPECT_FALSE(fs::exists(paths_.launcherCaBundle));
}

TEST_F(RelocationTest, CopyThatCannotBeStartedStaysAndTheFailureNamesTheWindowsError) {
    // Blocked by policy on a player's machine; here a file that is no program at all.
    const std::string notAProgram = "not a program\n";
    writeFile(downloads_ / "RARIzovezur.exe", notAProgram);
    try {
        // The copy is made before the start is tried and is not undone when that fails, so the
        // canonical file then holds the text written above.
        relocateToCanonicalLocation(paths_, downloads_ / "RARIzovezur.exe", {}, log_);
        FAIL() << "the relocation reported a start that cannot have happened";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "could not start installed launcher: " + windowsErrorText(ERROR_BAD_EXE_FORMAT));
    }
    EXPECT_EQ(testing::readWholeFile(paths_.launcherExe), notAProgram);
    EXPECT_FALSE(hasLine(log_, restartedLine));
}

TEST_F(RelocationTest, NothingUsableToOpenLeavesTheBootstrapToGoOn) {
    // The first row lacks the record and the client, the second the client, the third the
    // launcher; the last has everything, but the slot of its launcher is filled.
    const struct {
        const char* name;
        bool record;
        bool entryExecutable;
        bool installedLauncher;
        bool installedLauncherBound;
    } cases[] = {
        {"no installation record", false, false, true, false},
        {"installation without its entry executable", true, false, true, false},
        {"usable installation without an installed launcher", true, true, false, false},
        {"installed launcher that still has a binding", true, true, true, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // A separate tree and log for each case, so the log checks below see the lines of this
        // case only.
        const LauncherPaths paths = launcherPathsBelow(scratch_.path() / test.name);
        Logger log(paths.logFile);
        RecordingProgress progress;
        if (test.entryExecutable) {
            testing::installDemoClient(paths.runtimeDir, "vuzazurav.exe");
        }
        if (test.record) {
            writeInstalledRecord(paths);
        }
        if (test.installedLauncher) {
            const std::optional<SourceBinding> binding =
                test.installedLauncherBound ? std::optional(partnerBinding) : std::nullopt;
            writeLauncherStandIn(paths.launcherExe, binding);
        }

        EXPECT_FALSE(openExistingInstallation(paths, {L"--demo-exit=0"}, log, progress));
        // No stage is shown when the bootstrap goes on, as it would announce an opening that does
        // not follow.
        EXPECT_TRUE(progress.stages.empty());
        EXPECT_EQ(hasLine(log, boundInstalledLine), test.installedLauncherBound);
        EXPECT_FALSE(hasLine(log, openedLine));
        // The bound launcher is left in place for relocation to overwrite.
        if (test.installedLauncherBound) {
            EXPECT_EQ(readEmbeddedSourceBinding(paths.launcherExe, log), partnerBinding);
        }
    }
}

TEST_F(RelocationTest, UsableInstallationWithAnUnboundLauncherIsOpened) {
    writeUsableInstallation(paths_);
    writeLauncherStandIn(paths_.launcherExe, std::nullopt);
    // Quotes inside an argument must be escaped on the command line to arrive as they are.
    const std::vector<std::wstring> forwarded = withPartnerOptions({L"--demo-exit=0", L"say \"hi\""});

    // Taken before the call, on a clock that is never set back, as the pause is part of the call
    // itself.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(openExistingInstallation(paths_, forwarded, log_, progress_));
    // The pause that lets the installed launcher's window appear before this one goes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, installedLauncherOpenPause);
    EXPECT_EQ(progress_.stages,
              (std::vector<ShownStage>{{"Client already installed", "Opening installed launcher", 100}}));
    EXPECT_EQ(loggedLines(log_).back(), openedLine);

    const std::optional<nlohmann::json> record = waitForStartRecord(1);
    ASSERT_TRUE(record);
    expectStartedCanonically(*record, forwarded);
}

TEST_F(RelocationTest, ADamagedInstalledLauncherIsReplacedInsteadOfOpened) {
    writeUsableInstallation(paths_);
    // Built outside the application folder, so its bytes can be cut and the whole file put in
    // place at the end.
    const fs::path standIn =
        writeLauncherStandIn(scratch_.path() / "stand-in" / "RARIzovezur.exe", std::nullopt);
    const std::vector<unsigned char> whole = fileBytes(standIn);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no program at all", "not a program\n"},
        {"a copy cut short",
         std::string(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
        {"a whole program that is no launcher", testing::readWholeFile(testing::builtDemoClient())},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        writeFile(paths_.launcherExe, item.bytes);
        EXPECT_FALSE(openExistingInstallation(paths_, {L"--demo-exit=0"}, log_, progress_));
        EXPECT_EQ(loggedLines(log_).back(), "[WARN] installed launcher is damaged; reinstalling it: '" +
                                                toUtf8(paths_.launcherExe.wstring()) +
                                                "' is not a complete launcher executable");
        EXPECT_TRUE(progress_.stages.empty());
    }
    // The whole launcher itself is opened.
    fs::remove(paths_.launcherExe);
    fs::copy_file(standIn, paths_.launcherExe);
    EXPECT_TRUE(openExistingInstallation(paths_, {L"--demo-exit=0"}, log_, progress_));
    ASSERT_TRUE(waitForStartRecord(1));
}

TEST_F(RelocationTest, TheCopiesAKilledRelocationLeftGoAtTheNextStart) {
    writeLauncherStandIn(paths_.launcherExe, std::nullopt);
    writeFile(paths_.launcherCaBundle, "installed bundle");
    const fs::path launcherCopy = paths_.launcherDir / "RARIzovezur.exe.new";
    const fs::path bundleCopy = paths_.launcherDir / "cacert.pem.new";
    writeFile(launcherCopy, "MZ half a launcher");
    writeFile(bundleCopy, "half a bundle");
    ASSERT_NE(SetFileAttributesW(bundleCopy.c_str(), FILE_ATTRIBUTE_READONLY), FALSE);

    removeInterruptedLauncherReplacement(paths_, log_);

    EXPECT_FALSE(fs::exists(launcherCopy));
    EXPECT_FALSE(fs::exists(bundleCopy));
    EXPECT_TRUE(fs::exists(paths_.launcherExe));
    EXPECT_EQ(testing::readWholeFile(paths_.launcherCaBundle), "installed bundle");
    for (const fs::path* target : {&paths_.launcherExe, &paths_.launcherCaBundle}) {
        EXPECT_TRUE(
            hasLine(log_, "[INFO] removed the copy an interrupted launcher replacement left beside '" +
                              toUtf8(target->wstring()) + "'"));
    }

    // One that a scanner still holds stays for a later start, without a word.
    writeFile(launcherCopy, "MZ half a launcher");
    {
        const UniqueHandle held(CreateFileW(launcherCopy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        const std::size_t lines = loggedLines(log_).size();
        removeInterruptedLauncherReplacement(paths_, log_);
        EXPECT_TRUE(fs::exists(launcherCopy));
        EXPECT_EQ(loggedLines(log_).size(), lines);
    }
    removeInterruptedLauncherReplacement(paths_, log_);
    EXPECT_FALSE(fs::exists(launcherCopy));
}

TEST_F(RelocationTest, ARunningInstalledLauncherIsReplacedWholeByTheNewOne) {
    writeLauncherStandIn(paths_.launcherExe, std::nullopt);
    // Another launcher runs from the installed location (waiting for the lock, say).
    ASSERT_TRUE(startDetachedProcess(paths_.launcherExe, {L"--demo-stay-ms=20000"}, paths_.launcherDir));
    // Waits until the program has written its record, so it is surely running, and its file in
    // use, when the relocation begins. Windows does not let the file of a running program be
    // overwritten in place.
    ASSERT_TRUE(waitForStartRecord(1));
    const fs::path newer = writeLauncherStandIn(downloads_ / "RARIzovezur.exe", partnerBinding);
    { std::ofstream(newer, std::ios::binary | std::ios::app) << "a newer build"; }

    EXPECT_TRUE(relocateToCanonicalLocation(paths_, newer, {L"--demo-exit=0"}, log_));

    const std::string installed = testing::readWholeFile(paths_.launcherExe);
    // The added text lies behind the slot, so finding it at the end shows that the copy comes from
    // the newer file and was not cut short.
    EXPECT_TRUE(installed.ends_with("a newer build"));
    EXPECT_EQ(installed.size(), fs::file_size(newer));
    EXPECT_EQ(readEmbeddedSourceBinding(paths_.launcherExe, log_), std::nullopt)
        << "the copy's binding is cleared";
    // No file of this name may be left beside the launcher once it has been replaced.
    EXPECT_FALSE(fs::exists(paths_.launcherDir / "RARIzovezur.exe.new"));
    // The first record belongs to the older launcher started above; the restarted copy is the
    // second.
    const std::optional<nlohmann::json> record = waitForStartRecord(2);
    ASSERT_TRUE(record);
    expectStartedCanonically(*record, {L"--demo-exit=0"});
}

} // namespace
} // namespace vev::launcher
