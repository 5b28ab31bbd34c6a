// What the vendor's release tool lets through, the real launcher installs: a release published
// with vev-release-tool, checked with manifest verify as the server serves it, then installed and
// started under Wine. A publication the tool refuses leaves the served release as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

TEST_F(UpdateTest, AReleaseTheToolVerifiedIsInstalledAndOneItRefusedIsNeverServed) {
    // Inner dots in the id and a publication time with an offset: both are what a launcher takes.
    publish("2.4.1", 0, {"--published-at", "2026-06-01T12:00:00+02:00"});
    const fs::path manifest = serverRoot / "duv-ozurevo" / "beta" / "manifest.json";
    const ProcessResult verified =
        releaseTool({"manifest", "verify", "--public-key", VEV_TRUSTED_PRIMARY_KEY, "--channel", "beta",
                     "--zip-file", archivePath("2.4.1").string(), manifest.string()});
    ASSERT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_NE(
        verified.output.find("release content: ok\nOK: a launcher of channel beta installs this release\n"),
        std::string::npos)
        << verified.output;

    // The next publication names a folder Windows cannot keep ("2.4.2."): the tool refuses it and
    // the manifest on the server stays the verified one.
    const std::string served = readFile(manifest);
    const ProcessResult refused =
        runProcess({"bash", VEV_BUILD_DEMO_RELEASE, serverRoot.string(), "--release-id", "2.4.2.",
                    "--base-url", "http://127.0.0.1:" + std::to_string(VEV_DEV_SERVER_PORT)},
                   {{"VEV_WIN64_BUILD_DIR", VEV_WIN64_BUILD_DIR}, {"VEV_RELEASE_TOOL", VEV_RELEASE_TOOL}});
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find("releaseId '2.4.2.': release id is not a valid folder name: '2.4.2.'"),
              std::string::npos)
        << refused.output;
    EXPECT_EQ(readFile(manifest), served);
    EXPECT_FALSE(fs::exists(archivePath("2.4.2.")));

    startServer();
    const ProcessResult run = launch();
    ASSERT_EQ(run.exitCode, 0) << run.output << scenario.messagesShown();
    EXPECT_EQ(scenario.messagesShown(), "");
    EXPECT_EQ(currentReleaseId(), "2.4.1");
    EXPECT_EQ(clientFiles(appRoot), publishedClient("2.4.1"));
    const std::vector<json> starts = clientStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at("releaseId"), "2.4.1");
    EXPECT_EQ(archiveRequests("2.4.1"), 1u);
}

} // namespace
} // namespace vev::e2e
