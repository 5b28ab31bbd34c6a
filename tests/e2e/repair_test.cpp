// Installed game files that no longer are as installed, met as a player meets them with the real
// launcher under Wine: a start that finds a damaged package repairs it before the client starts,
// the repair switch checks every file and says what it did, and without the server a start warns
// and plays on while the repair switch says what it could not repair (see update_scenario.h).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

using nlohmann::json;

const std::string packagePath = "packaged_assets/padding.pak";
const std::string contentFolder = "/duv-ozurevo/beta/content/";

class RepairTest : public UpdateTest {
protected:
    // A client of a few MiB, installed from its content by a first start.
    void installRelease(const std::string& releaseId = "r1") {
        publish(releaseId, 4, {"--content"});
        startServer();
        const ProcessResult first = launch();
        ASSERT_EQ(first.exitCode, 0) << first.output << scenario.messagesShown();
        waitForClientExits(1);
        ASSERT_EQ(clientFiles(appRoot), publishedClient(releaseId));
        ASSERT_TRUE(fs::exists(appRoot / "installed-files.tsv"));
    }

    fs::path package() const { return appRoot / packagePath; }

    // One byte in the middle of the package changed; with `keepTime` the file keeps its size and
    // last-write time, so that only reading it shows the damage.
    void flipByte(bool keepTime) {
        struct stat before {};
        ASSERT_EQ(::stat(package().c_str(), &before), 0);
        {
            std::fstream file(package(), std::ios::binary | std::ios::in | std::ios::out);
            const auto middle = static_cast<std::streamoff>(fs::file_size(package()) / 2);
            file.seekg(middle);
            const char byte = static_cast<char>(file.get() ^ 0x5A);
            file.seekp(middle);
            file.put(byte);
        }
        if (keepTime) {
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, package().c_str(), times, 0), 0);
        }
    }

    std::uint64_t packBytesServed(std::size_t skip) const {
        std::uint64_t total = 0;
        const std::vector<json> lines = requests();
        for (std::size_t index = skip; index < lines.size(); ++index) {
            if (lines[index].value("path", "").rfind(contentFolder, 0) == 0 &&
                lines[index].value("path", "").ends_with(".pack")) {
                total += lines[index].value("bytes", std::uint64_t{0});
            }
        }
        return total;
    }

    bool reportedHashMismatchOf(const std::string& path) const {
        for (const json& report : receivedReports()) {
            const json& context = report.value("context", json::object());
            if (context.value("securityConfidence", "") == "high" &&
                context.value("technicalMessage", "").find("installed file hash mismatch: " + path) !=
                    std::string::npos) {
                return true;
            }
        }
        return false;
    }

    ProcessResult launchInPortuguese(const std::vector<std::string>& arguments) {
        return scenario.runLauncher(localAppData, arguments, canonicalLauncher, {},
                                    {{"LC_ALL", "pt_BR.UTF-8"}});
    }
};

TEST_F(RepairTest, AStartRepairsWhatTheQuickCheckFindsBeforeTheClientStarts) {
    installRelease();
    // What the client writes into its folder is not the release's and is never judged.
    { std::ofstream(appRoot / "settings.ini") << "volume=7\n"; }

    // Truncated: repaired, and no security report (a disk or a player did that).
    fs::resize_file(package(), fs::file_size(package()) / 3);
    std::size_t mark = requests().size();
    ProcessResult run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    waitForClientExits(2);
    EXPECT_EQ(clientFiles(appRoot).at(packagePath), publishedClient("r1").at(packagePath));
    EXPECT_EQ(readFile(appRoot / "settings.ini"), "volume=7\n");
    EXPECT_EQ(archiveRequests("r1"), 0u);
    // Two thirds of a 4 MiB package, at most, come again; the first third is read from the disk.
    EXPECT_LE(packBytesServed(mark), 3u * 1024 * 1024);
    std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(lines, "[WARN] installed files changed since their installation: " +
                                             packagePath + " (of another size)"))
        << joined(lines);
    EXPECT_FALSE(reportedHashMismatchOf(packagePath));

    // Other bytes at the same size (the time moves, as any write moves it): a security signal.
    flipByte(false);
    mark = requests().size();
    run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    waitForClientExits(3);
    std::map<std::string, std::string> installed = clientFiles(appRoot);
    EXPECT_EQ(installed.erase("settings.ini"), 1u) << "the client's own file stays";
    EXPECT_EQ(installed, publishedClient("r1"));
    EXPECT_LE(packBytesServed(mark), 512u * 1024) << "only the chunk around the changed byte";
    EXPECT_TRUE(reportedHashMismatchOf(packagePath)) << json(receivedReports()).dump();
    EXPECT_EQ(clientStarts().size(), 3u);

    // The next start finds everything as recorded again: nothing is hashed, nothing fetched.
    mark = requests().size();
    run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    waitForClientExits(4);
    EXPECT_EQ(packBytesServed(mark), 0u);
}

TEST_F(RepairTest, TheRepairSwitchChecksEveryFileRepairsWhatDiffersAndSaysSo) {
    installRelease();
    { std::ofstream(appRoot / "settings.ini") << "volume=7\n"; }
    flipByte(true);

    // Size and time as recorded: a start does not read the file, so the damage stays.
    ProcessResult run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    waitForClientExits(2);
    EXPECT_NE(readFile(package()), publishedClient("r1").at(packagePath));

    run = launch({"--repair"});
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    EXPECT_EQ(readFile(package()), publishedClient("r1").at(packagePath));
    EXPECT_EQ(readFile(appRoot / "settings.ini"), "volume=7\n");
    EXPECT_EQ(clientStarts().size(), 2u) << "the repair starts nothing";
    std::vector<ShownMessage> shown = scenario.shownMessages();
    ASSERT_EQ(shown.size(), 1u) << scenario.messagesShown();
    EXPECT_EQ(shown[0].kind, ShownMessage::Kind::information);
    EXPECT_TRUE(shown[0].says("All game files were checked. 1 files were repaired.")) << shown[0].record;
    EXPECT_TRUE(reportedHashMismatchOf(packagePath)) << json(receivedReports()).dump();

    run = launchInPortuguese({"--REPAIR"});
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    shown = scenario.shownMessages();
    ASSERT_EQ(shown.size(), 2u) << scenario.messagesShown();
    EXPECT_TRUE(
        shown[1].says("Todos os arquivos do jogo foram verificados. Nenhum arquivo precisou de reparo."))
        << shown[1].record;
    EXPECT_EQ(clientStarts().size(), 2u);

    // The diagnostics file tells support how the last full check ended.
    ASSERT_EQ(launch({"--diagnose"}).exitCode, 0);
    std::string diagnostics;
    for (const fs::directory_entry& entry : fs::directory_iterator(appRoot / "logs")) {
        if (entry.path().filename().string().rfind("launcher-diagnostics-", 0) == 0) {
            diagnostics = readFile(entry.path());
        }
    }
    EXPECT_NE(diagnostics.find("\nLast full file check\ncheckedAtUtc: "), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("\nreleaseId: r1\n"), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find(
                  "\ndamagedFiles: 0\nrepairedFiles: 0\nnotRepairedFiles: 0\nresult: all files whole\n"),
              std::string::npos)
        << diagnostics;
}

TEST_F(RepairTest, WithoutTheServerAStartWarnsAndPlaysAndTheRepairSwitchSaysWhatItCouldNotRepair) {
    installRelease();
    stopServer();
    fs::remove(package());

    ProcessResult run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    waitForClientExits(2);
    EXPECT_TRUE(hasLineContaining(launcherLines(),
                                  "[WARN] installed files changed since their installation, not repaired "
                                  "without the server: " +
                                      packagePath + " (missing)"))
        << joined(launcherLines());
    EXPECT_FALSE(fs::exists(package()));

    run = launch({"--repair"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    run = launchInPortuguese({"--repair"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::vector<ShownMessage> shown = scenario.shownMessages();
    ASSERT_EQ(shown.size(), 2u) << scenario.messagesShown();
    EXPECT_TRUE(
        shown[0].says("1 damaged game files could not be repaired. Check your connection, then try again."))
        << shown[0].record;
    EXPECT_TRUE(
        shown[1].says("1 arquivos do jogo danificados n\xC3\xA3o puderam ser reparados. Verifique sua "
                      "conex\xC3\xA3o e tente novamente."))
        << shown[1].record;
    EXPECT_EQ(clientStarts().size(), 2u);

    // Back online, the same switch repairs it.
    startServer();
    run = launch({"--repair"});
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    EXPECT_EQ(readFile(package()), publishedClient("r1").at(packagePath));
    EXPECT_TRUE(scenario.shownMessages().back().says("All game files were checked. 1 files were repaired."));
}

} // namespace
} // namespace vev::e2e
