#pragma once

// The fixture of the tests of what is built from a release's content (content_installation_test.cpp,
// release_repair_test.cpp): releases served with their archive, index and pack by the development
// update server, and what the server was asked for.

#include "release_installation_fixture.h"

#include <cstdint>
#include <functional>

#include "content_fixture.h"
#include "development_manifest.h"
#include "update/content/content_update.h"
#include "update/content/installed_content_record.h"

namespace vev::launcher::install_test {

using testing::ContentStoreFixture;
using testing::contentStoreFor;
using testing::pseudoRandomBytes;

inline constexpr std::uint64_t maxChunkBytes = 256 * 1024;

// A client whose pak spans many chunks; `pakSeed` and `changed` vary it between releases.
inline std::vector<ZipFixtureEntry> contentEntries(const std::string& pak,
                                                   const std::string& readme = "read me") {
    return {
        {"bin/Client.exe", newClient},
        {"bin/engine.dll", pseudoRandomBytes(40 * 1024, 7)},
        {"packaged_assets/maps/world.pak", pak},
        {"packaged_assets/ui/strings.res", "strings", testing::ZipMethod::deflated},
        {"readme.txt", readme},
        {"empty/", ""},
    };
}

inline std::map<std::string, std::string> treeOfEntries(const std::vector<ZipFixtureEntry>& entries) {
    std::map<std::string, std::string> tree;
    for (const ZipFixtureEntry& entry : entries) {
        tree[entry.name] = entry.content;
        for (std::size_t slash = entry.name.find('/');
             slash != std::string::npos && slash + 1 < entry.name.size();
             slash = entry.name.find('/', slash + 1)) {
            tree[entry.name.substr(0, slash + 1)] = "";
        }
    }
    return tree;
}

class ContentInstallTest : public InstallReleaseTest {
protected:
    void SetUp() override {
        InstallReleaseTest::SetUp();
        options_.content.trustedKeys = trustedManifestKeys();
        options_.content.retry = DownloadRetryPolicy{};
        options_.contentRefused = [this](std::string_view reason) { refused_.emplace_back(reason); };
    }

    std::string contentPath(const std::string& name) const { return folder_ + "/content/" + name; }

    // Serves the release's archive, index and pack, and returns its manifest with content members
    // signed by the development key.
    ReleaseManifest serveContentRelease(const std::string& releaseId,
                                        const std::vector<ZipFixtureEntry>& entries,
                                        const std::function<void(ContentEntry&)>& adjust = {}) {
        const std::string archive = testing::zipArchiveBytes(entries);
        ReleaseManifest manifest = serveArchive(releaseId, archive);
        archive_ = archive;
        entries_ = entries;
        // Signed like a published manifest, which names the launcher's package too.
        manifest.launcherBootstrapUrl = server_.httpUrl("/" + folder_ + "/launcher.zip");
        manifest.launcherBootstrapSha256Hex = sha256Hex("launcher");
        manifest.launcherBootstrapSizeBytes = 8;
        manifest.launcherExecutableSha256Hex = sha256Hex("launcher exe");
        store_ = contentStoreFor("beta", releaseId, archive, entries, adjust);
        server_.writeFile(contentPath(releaseId + ".cidx"), store_.indexBytes);
        server_.writeFile(contentPath(store_.packName), store_.packBytes);
        manifest.contentIndexUrl = server_.httpUrl("/" + contentPath(releaseId + ".cidx"));
        manifest.contentIndexSha256Hex = sha256Hex(store_.indexBytes);
        manifest.contentIndexSizeBytes = store_.indexBytes.size();
        manifest.contentSignature = testing::contentSignatureWithDevelopmentKey(manifest);
        return manifest;
    }

    // Serves another index for the release served last, with its entries changed by `adjust`.
    void serveIndex(ReleaseManifest& manifest, const std::function<void(ContentEntry&)>& adjust) {
        const ContentStoreFixture spoiled =
            contentStoreFor("beta", manifest.releaseId, archive_, entries_, adjust);
        server_.writeFile(contentPath(manifest.releaseId + ".cidx"), spoiled.indexBytes);
        manifest.contentIndexSha256Hex = sha256Hex(spoiled.indexBytes);
        manifest.contentIndexSizeBytes = spoiled.indexBytes.size();
        resign(manifest);
    }
    void resign(ReleaseManifest& manifest) const {
        manifest.contentSignature = testing::contentSignatureWithDevelopmentKey(manifest);
    }

    // The client as installed, without the installation's own record of it.
    std::map<std::string, std::string> installedClient() {
        std::map<std::string, std::string> tree = clientTree();
        tree.erase("installed-content.cidx");
        tree.erase("installed-files.tsv");
        return tree;
    }

    fs::path install(const ReleaseManifest& manifest) {
        return installRelease(paths_, manifest, log_, progress_, options_);
    }

    // The requests of this test since the mark whose path ends with `suffix`, once the log has
    // at least `count` of this test's own.
    std::vector<json> requestsEndingWith(std::string_view suffix, std::size_t count) const {
        const std::string own = "/" + folder_ + "/";
        std::vector<json> matching;
        for (const json& line : server_.loggedRequestsAfter(
                 requestMark_, count, [&own](std::string_view path) { return path.starts_with(own); })) {
            if (line["path"].get<std::string>().ends_with(suffix)) {
                matching.push_back(line);
            }
        }
        return matching;
    }

    std::uint64_t bytesServed(const std::vector<json>& requests) const {
        std::uint64_t total = 0;
        for (const json& line : requests) {
            total += line["bytes"].get<std::uint64_t>();
        }
        return total;
    }

    void markRequests() { requestMark_ = server_.loggedRequestCount(); }

    bool logged(std::string_view level, std::string_view text) const {
        for (const std::string& line : loggedMessages(log_, level)) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    ReleaseInstallOptions options_;
    std::vector<std::string> refused_;
    ContentStoreFixture store_;
    // What serveContentRelease served last.
    std::string archive_;
    std::vector<ZipFixtureEntry> entries_;
};

} // namespace vev::launcher::install_test
