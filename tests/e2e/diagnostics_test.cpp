// --diagnose as support asks a player for it: the launcher writes its diagnostics file into its
// logs folder, says where, and updates and starts nothing.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

// Works on the folder tree a launcher run leaves behind. The launcher runs as a real process, and
// the tests read the file it wrote, the messages it showed and its log.
class DiagnosticsTest : public UpdateTest {
protected:
    fs::path logsDir() const { return appRoot / "logs"; }

    std::vector<fs::path> diagnosticsFiles() const {
        std::vector<fs::path> files;
        // The folder may not exist before a run; the result is then empty instead of an exception
        // from the iterator.
        if (fs::is_directory(logsDir())) {
            for (const fs::directory_entry& entry : fs::directory_iterator(logsDir())) {
                // The logs folder also holds other files, so the name prefix picks out the
                // diagnostics.
                if (entry.path().filename().string().rfind("launcher-diagnostics-", 0) == 0) {
                    files.push_back(entry.path());
                }
            }
        }
        // Directory order is unspecified. The names carry date and time as fixed-width digits, so
        // sorting by name also sorts by time.
        std::sort(files.begin(), files.end());
        return files;
    }
};

TEST_F(DiagnosticsTest, ACleanMachineGetsTheFileAndItsPathAndNothingElseHappens) {
    const ProcessResult result = launch({" --DIAGNOSE "});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<fs::path> files = diagnosticsFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex(R"(launcher-diagnostics-\d{8}-\d{6}\.txt)")));
    const std::string shown = scenario.messagesShown();
    EXPECT_NE(shown.find("Launcher diagnostics saved to:"), std::string::npos) << shown;
    EXPECT_NE(shown.find(windowsPath(files[0])), std::string::npos) << shown;
    EXPECT_TRUE(hasLineContaining(launcherLines(),
                                  "[INFO] launcher diagnostics saved to '" + windowsPath(files[0]) + "'"));

    const std::string text = readFile(files[0]);
    EXPECT_EQ(text.rfind("VEV Launcher diagnostics\ncreatedAtUtc: ", 0), 0u) << text;
    for (const std::string& expected : std::vector<std::string>{
             "\nprojectId: ridadeduz-udozizi\nchannel: beta\nbuild: 1.0.0\n",
             "\nmanifestUrl: http://127.0.0.1:" + std::to_string(VEV_DEV_SERVER_PORT) +
                 "/duv-ozurevo/beta/manifest.json\n",
             "\ncurrentExecutable: " + windowsPath(canonicalLauncher) + "\n",
             "\nentryAuthenticodePolicy: warn-only\ndistributionMode: single_partner\nlockedPartnerSlug: "
             "brenmor\n\nPaths\n",
             "\nlauncherExe: " + windowsPath(canonicalLauncher) +
                 " (exists, size=" + std::to_string(fs::file_size(canonicalLauncher)) + ")\n",
             "\nlauncherCaBundle: " + windowsPath(appRoot / "launcher" / "cacert.pem") + " (missing)\n",
             "\ncurrentState: " + windowsPath(appRoot / "current.json") + " (missing)\n",
             "\npendingLauncherFailuresDir: " + windowsPath(logsDir() / "pending-launcher-failures") +
                 " (exists, size=0)\n",
             "\nPending reports\nlauncherFailures: 0\nclientCrashes: 0\n\nLast full file "
             "check\nnone\n\nLauncher "
             "log\nformat: encrypted\n"
             "encrypted log is not embedded in this text diagnostic; send the .elog file separately if "
             "requested.\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
    }
    EXPECT_EQ(text.find("\ncurrent.json\n"), std::string::npos) << text;
    EXPECT_TRUE(clientStarts().empty());
    EXPECT_FALSE(fs::exists(appRoot / "launcher-installation-id")) << "nothing was reported";
}

TEST_F(DiagnosticsTest, ALargeInstalledRecordIsCutToItsFirst16KiB) {
    fs::create_directories(appRoot);
    std::string record = "{\"releaseId\": \"r1\", \"padding\": \"";
    record += std::string(20000 - record.size() - 2, 'p');
    record += "\"}";
    ASSERT_EQ(record.size(), 20000u);
    { std::ofstream(appRoot / "current.json", std::ios::binary) << record; }

    ASSERT_EQ(launch({"--diagnostics"}).exitCode, 0);
    const std::vector<fs::path> files = diagnosticsFiles();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = readFile(files[0]);
    EXPECT_NE(text.find("\ncurrent.json\n" + record.substr(0, 16384) + "\n\nLast full file check\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" (exists, size=20000)\n"), std::string::npos);
}

} // namespace
} // namespace vev::e2e
