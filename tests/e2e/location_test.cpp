// Where the launcher runs from decides what it does before any update: it opens the installed
// launcher, installs a newer one from the signed bootstrap package, or installs itself, and only
// the launcher in the installed location goes on to update (or, with the server down, start) the
// client. One row per decision, each with its own LOCALAPPDATA and server (see update_scenario.h).
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

using nlohmann::json;

enum class StartFrom { downloads, staging, canonical };
// releaseWithoutLauncher: the release is there but the installed launcher is gone (the player or
// an antivirus removed it), so there is nothing to open.
enum class Installed { nothing, usable, usableWithBoundLauncher, releaseWithoutLauncher };
// serverDown: r2 is never published and the server is stopped before the run.
enum class Bootstrap { current, newer, failingChecks, serverDown };
// Which launcher is installed once the run is over.
enum class EndsWith { builtLauncher, newerLauncher, installedBefore };

struct LocationCase {
    std::string name;
    StartFrom start;
    Installed installed;
    Bootstrap bootstrap;
    std::vector<std::string> logged;    // lines the run leaves, in any order
    std::vector<std::string> notLogged; // lines it must not leave
    EndsWith endsWith;
    std::vector<std::string> securitySignals; // of the reports support receives, in order
    std::string startedRelease = "r2";        // the release the client is started from
};

void PrintTo(const LocationCase& row, std::ostream* out) {
    *out << row.name;
}

const std::string opened =
    "[INFO] bootstrap detected an existing installation and opened the installed launcher";
const std::string restarted = "[INFO] restarted from installed launcher location";
const std::string staging =
    "[INFO] self-update staging launcher will install itself before reopening the canonical launcher";
const std::string fallback = "[WARN] remote launcher bootstrap unavailable; falling back to local bootstrap "
                             "copy: launcher executable hash "
                             "does not match manifest";
const std::string fallbackServerDown =
    "[WARN] remote launcher bootstrap unavailable; falling back to local bootstrap copy: manifest request "
    "failed: ";
const std::string boundInstalled =
    "[INFO] installed launcher still has a source binding; reinstalling universal launcher";

class LocationTest : public UpdateTest, public ::testing::WithParamInterface<LocationCase> {
protected:
    // The binding-free hash of a launcher file, as the release tool computes it.
    std::string launcherHash(const fs::path& launcher) const {
        return releaseTool({"binding", "hash", launcher.string()}).output;
    }
};

TEST_P(LocationTest, TheRightLauncherEndsUpInstalledAndRunning) {
    const LocationCase& row = GetParam();
    const fs::path newer = scenario.directory() / "newer" / "RARIzovezur.exe";
    fs::create_directories(newer.parent_path());
    fs::copy_file(launcherExecutable(), newer);
    { std::ofstream(newer, std::ios::binary | std::ios::app) << "a newer launcher build"; }

    startServer();
    std::size_t startsBefore = 0;
    if (row.installed != Installed::nothing) {
        publish("r1");
        if (row.installed == Installed::usable) {
            // An installed launcher from an earlier download: installed copies carry no binding.
            ASSERT_EQ(releaseTool({"binding", "blank", canonicalLauncher.string()}).exitCode, 0);
        }
        ASSERT_EQ(launch().exitCode, 0) << scenario.messagesShown();
        startsBefore = clientStarts().size();
        ASSERT_EQ(startsBefore, 1u);
        waitForClientExits(1);
        fs::remove(scenario.directory() / "messages.txt");
        if (row.installed == Installed::releaseWithoutLauncher) {
            fs::remove(canonicalLauncher);
        }
    } else {
        fs::remove(canonicalLauncher);
    }
    const std::string installedBefore = fs::exists(canonicalLauncher) ? launcherHash(canonicalLauncher) : "";
    switch (row.bootstrap) {
    case Bootstrap::current:
        publish("r2");
        break;
    case Bootstrap::newer:
        publish("r2", 0, {"--launcher", newer.string()});
        break;
    case Bootstrap::failingChecks:
        publish("r2", 0, {"--launcher", newer.string(), "--launcher-sha256", std::string(64, 'a')});
        break;
    case Bootstrap::serverDown:
        stopServer();
        break;
    }
    const std::size_t reportsBefore = receivedReports().size();
    const std::size_t linesBefore =
        fs::exists(appRoot / "logs" / "rar-izovezur.elog") ? launcherLines().size() : 0;

    fs::path program;
    switch (row.start) {
    case StartFrom::downloads:
        program = scenario.directory() / "Downloads" / "RARIzovezur.exe";
        break;
    case StartFrom::staging:
        program = appRoot / "launcher-updates" / "launcher-self-update-r0" / "RARIzovezur.exe";
        break;
    case StartFrom::canonical:
        program = canonicalLauncher;
        break;
    }
    if (program != canonicalLauncher) {
        fs::create_directories(program.parent_path());
        fs::copy_file(launcherExecutable(), program, fs::copy_options::overwrite_existing);
    }
    const ProcessResult result = scenario.runLauncher(localAppData, {"--demo-stay-ms=3000"}, program);

    ASSERT_EQ(result.exitCode, 0) << result.output << scenario.messagesShown();
    EXPECT_EQ(scenario.messagesShown(), "");
    std::vector<std::string> lines = launcherLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
    for (const std::string& expected : row.logged) {
        EXPECT_TRUE(hasLineContaining(lines, expected)) << expected << "\n" << joined(lines);
    }
    for (const std::string& unexpected : row.notLogged) {
        EXPECT_FALSE(hasLineContaining(lines, unexpected)) << unexpected << "\n" << joined(lines);
    }

    // The launcher that ends up installed is the one that updated and started the client.
    switch (row.endsWith) {
    case EndsWith::builtLauncher:
        EXPECT_EQ(launcherHash(canonicalLauncher), launcherHash(launcherExecutable()));
        EXPECT_EQ(releaseTool({"binding", "show", canonicalLauncher.string()}).output.find("brenmor"),
                  std::string::npos)
            << "an installed copy carries no binding";
        break;
    case EndsWith::newerLauncher:
        EXPECT_EQ(launcherHash(canonicalLauncher), launcherHash(newer));
        break;
    case EndsWith::installedBefore:
        EXPECT_EQ(launcherHash(canonicalLauncher), installedBefore);
        break;
    }
    EXPECT_EQ(currentReleaseId(), row.startedRelease);
    const std::vector<json> starts = clientStarts();
    ASSERT_EQ(starts.size(), startsBefore + 1);
    EXPECT_EQ(starts.back().value("releaseId", ""), row.startedRelease);

    std::vector<json> reports = receivedReports();
    reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(reportsBefore));
    std::vector<std::string> signals;
    for (const json& report : reports) {
        signals.push_back(report.at("context").value("securitySignal", "none"));
    }
    EXPECT_EQ(signals, row.securitySignals);
    // Nothing either is kept for support to receive at a later start.
    const std::vector<fs::path> pending = pendingFailures();
    EXPECT_TRUE(pending.empty()) << pending.size() << " pending, the first " << pending.front();
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocationTest,
    ::testing::Values(
        LocationCase{"downloadsNothingInstalled",
                     StartFrom::downloads,
                     Installed::nothing,
                     Bootstrap::current,
                     {restarted},
                     {opened, staging, "remote launcher bootstrap unavailable"},
                     EndsWith::builtLauncher,
                     {}},
        LocationCase{"downloadsOpensTheInstalledLauncher",
                     StartFrom::downloads,
                     Installed::usable,
                     Bootstrap::current,
                     {opened},
                     {restarted, staging},
                     EndsWith::installedBefore,
                     {}},
        // The old installed launcher still carries a binding: it is replaced, not opened.
        LocationCase{"downloadsReplacesABoundInstalledLauncher",
                     StartFrom::downloads,
                     Installed::usableWithBoundLauncher,
                     Bootstrap::current,
                     {boundInstalled, restarted},
                     {opened},
                     EndsWith::builtLauncher,
                     {}},
        LocationCase{"downloadsInstallsTheNewerLauncher",
                     StartFrom::downloads,
                     Installed::nothing,
                     Bootstrap::newer,
                     {staging, restarted},
                     {opened, "remote launcher bootstrap unavailable"},
                     EndsWith::newerLauncher,
                     {}},
        // A package that fails its checks is never started: the downloaded copy installs itself,
        // and support hears of the package from it and again from the installed copy.
        LocationCase{
            "downloadsFallsBackWhenTheBootstrapFailsItsChecks",
            StartFrom::downloads,
            Installed::nothing,
            Bootstrap::failingChecks,
            {fallback, restarted,
             "[WARN] launcher self-update failed; continuing with current launcher: launcher executable hash "
             "does not match manifest"},
            {staging},
            EndsWith::builtLauncher,
            {"launcher_integrity_validation", "launcher_integrity_validation"}},
        // An unreachable server is no sign of an attack: the fallback is logged and support hears
        // nothing of it, now or later. The installed copy then starts the release that is there.
        LocationCase{"downloadsFallsBackWhenTheServerIsDown",
                     StartFrom::downloads,
                     Installed::releaseWithoutLauncher,
                     Bootstrap::serverDown,
                     {fallbackServerDown, restarted,
                      "[WARN] manifest fetch failed: manifest request failed: ",
                      "[WARN] launching current release without applying updates"},
                     {opened, staging, "high-confidence security report"},
                     EndsWith::builtLauncher,
                     {},
                     "r1"},
        LocationCase{"stagingInstallsItself",
                     StartFrom::staging,
                     Installed::nothing,
                     Bootstrap::current,
                     {staging, restarted},
                     {opened, "remote launcher bootstrap unavailable"},
                     EndsWith::builtLauncher,
                     {}},
        LocationCase{"canonicalUpdatesItselfFirst",
                     StartFrom::canonical,
                     Installed::usable,
                     Bootstrap::newer,
                     {staging, restarted},
                     {opened, "remote launcher bootstrap unavailable"},
                     EndsWith::newerLauncher,
                     {}}),
    [](const ::testing::TestParamInfo<LocationCase>& row) { return row.param.name; });

} // namespace
} // namespace vev::e2e
