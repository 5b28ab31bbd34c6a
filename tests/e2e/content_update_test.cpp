// Updates from the release's content index with the real launcher under Wine: a first
// installation and an update that fetch only chunks, a kill during the chunk fetch after which
// the next start fetches only the rest, and a damaged pack that ends in the archive and a
// security report (see update_scenario.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

using nlohmann::json;

const std::string contentFolder = "/duv-ozurevo/beta/content/";

class ContentUpdateTest : public UpdateTest {
protected:
    // The bytes the server sent for requests to the pack of `releaseId` from the `skip`-th
    // logged request on.
    std::uint64_t packBytesServed(const std::string& releaseId, std::size_t skip = 0) const {
        std::uint64_t total = 0;
        const std::vector<json> lines = requests();
        for (std::size_t index = skip; index < lines.size(); ++index) {
            if (lines[index].value("path", "") == contentFolder + releaseId + ".pack") {
                total += lines[index].value("bytes", std::uint64_t{0});
            }
        }
        return total;
    }
    std::uint64_t packSize(const std::string& releaseId) const {
        return fs::file_size(serverRoot / "duv-ozurevo" / "beta" / "content" / (releaseId + ".pack"));
    }
    // How many bytes of the file being assembled the record of the interrupted update counts.
    std::uint64_t recordedPartialBytes(const std::string& releaseId) const {
        const fs::path record = appRoot / "downloads" / (releaseId + ".content") / "assembly.json";
        try {
            return json::parse(readFile(record)).value("partialBytes", std::uint64_t{0});
        } catch (const std::exception&) {
            return 0;
        }
    }
};

TEST_F(ContentUpdateTest, AKillDuringTheChunkFetchCostsTheNextStartOnlyTheRest) {
    publish("r1", 0, {"--content"});
    startServer();
    const ProcessResult first = launch();
    ASSERT_EQ(first.exitCode, 0) << first.output << scenario.messagesShown();
    waitForClientExits(1);
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r1"));
    EXPECT_EQ(archiveRequests("r1"), 0u) << "a first installation fetches chunks, not the archive";
    EXPECT_EQ(packBytesServed("r1"), packSize("r1"));

    // Three new MiB inside a package of the client; slow enough to be killed half way.
    publish("r2", 3, {"--content"});
    setFaults(json::array({{{"path", contentFolder + "r2.pack"}, {"bytesPerSecond", 400000}}}));
    const std::uint64_t pack = packSize("r2");
    launchAndKillWhen([&] { return recordedPartialBytes("r2") >= 3 * pack / 8; },
                      {{"VEV_TEST_RUN_TAG", "content-kill"}}, "VEV_TEST_RUN_TAG", "the chunk fetch");
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r1")) << "the installed client is not touched";
    const std::uint64_t kept = recordedPartialBytes("r2");
    ASSERT_GE(kept, 3 * pack / 8);

    setFaults(json::array());
    const std::size_t mark = requests().size();
    const ProcessResult second = launch();
    ASSERT_EQ(second.exitCode, 0) << second.output << scenario.messagesShown();
    waitForClientExits(2);
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r2"));
    EXPECT_EQ(currentReleaseId(), "r2");
    EXPECT_EQ(archiveRequests("r2"), 0u);
    // The rest of the pack, from the chunk the kill fell into (at most a maximal chunk before the
    // bytes the record counts); nothing the killed start kept is fetched again.
    const std::uint64_t rest = packBytesServed("r2", mark);
    EXPECT_GT(rest, 0u);
    EXPECT_LE(rest, pack - kept + 256 * 1024);
    EXPECT_FALSE(fs::exists(appRoot / "downloads" / "r2.content")) << "gone once the release is current";
    EXPECT_TRUE(fs::exists(appRoot / "installed-content.cidx"));
}

TEST_F(ContentUpdateTest, ADamagedPackEndsInTheArchiveAndASecurityReport) {
    publish("r1", 0, {"--content"});
    startServer();
    ASSERT_EQ(launch().exitCode, 0);
    waitForClientExits(1);

    publish("r2", 1, {"--content"});
    const fs::path packFile = serverRoot / "duv-ozurevo" / "beta" / "content" / "r2.pack";
    std::string pack = readFile(packFile);
    pack[pack.size() / 2] = static_cast<char>(pack[pack.size() / 2] ^ 0x01);
    std::ofstream(packFile, std::ios::binary | std::ios::trunc) << pack;

    const ProcessResult run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    waitForClientExits(2);
    EXPECT_EQ(clientFiles(appRoot), publishedClient("r2"));
    EXPECT_EQ(archiveRequests("r2"), 1u);
    const std::vector<std::string> lines = launcherLines();
    EXPECT_TRUE(hasLineContaining(
        lines, "[WARN] content update of release r2 not used: content chunk hash mismatch: "))
        << joined(lines);
    bool reported = false;
    for (const json& report : receivedReports()) {
        const json& context = report.value("context", json::object());
        if (context.value("securityConfidence", "") == "high" &&
            context.value("technicalMessage", "").find("content chunk hash mismatch") != std::string::npos) {
            reported = true;
        }
    }
    EXPECT_TRUE(reported) << json(receivedReports()).dump();
}

} // namespace
} // namespace vev::e2e
