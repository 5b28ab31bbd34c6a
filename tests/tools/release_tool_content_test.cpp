// vev-release-tool's content store: release --content-store cuts the client into an index and a
// pack, which are read back here with the launcher's index reader and an inflater of the test's
// own, and verify-site fetches them from the development server as a launcher would. A refused run
// must leave the store as it was.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "content_store.h"
#include "dev_server.h"
#include "log/logger.h"
#include "release_tool_test_support.h"
#include "scratch_directory.h"
#include "update/content/content_chunking.h"
#include "update/content/content_index.h"
#include "update/manifest/release_manifest.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using launcher::ChunkStorage;
using launcher::ContentEntry;
using launcher::ContentEntryKind;
using launcher::ContentIndexHeader;
using launcher::ContentIndexReader;
using launcher::Logger;
using launcher::ReleaseManifest;
using launcher::testing::ScratchDirectory;

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Text that deflates well but is not one repeated byte, so its chunks are cut by content.
std::string compressibleText(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    static const char* const words[] = {"sword ", "shield ", "potion ", "dragon ", "castle ", "river\n"};
    std::string text;
    while (text.size() < size) {
        text += words[generator() % 6];
    }
    text.resize(size);
    return text;
}

struct ReadIndex {
    ContentIndexHeader header;
    std::vector<ContentEntry> entries;

    const ContentEntry& entry(const std::string& path) const {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&](const ContentEntry& entry) { return entry.path == path; });
        if (found == entries.end()) {
            throw std::runtime_error("no entry " + path);
        }
        return *found;
    }
    const std::string& packOf(const launcher::ContentChunk& chunk) const {
        return header.packs[chunk.pack].name;
    }
};

ReadIndex readIndex(const fs::path& file) {
    ReadIndex index;
    ContentIndexReader reader(file);
    index.header = reader.header();
    ContentEntry entry;
    while (reader.next(entry)) {
        index.entries.push_back(entry);
    }
    return index;
}

// Raw inflate with zlib directly, not with the launcher's codec under test elsewhere.
std::string inflateRaw(const std::string& stored, std::size_t length) {
    std::string out(length, '\0');
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    stream.avail_in = static_cast<uInt>(stored.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.avail_out, 0u);
    EXPECT_EQ(stream.avail_in, 0u);
    inflateEnd(&stream);
    return out;
}

// The raw deflate at zlib's default level, as the tool makes it, with the test's own code.
std::size_t deflatedSize(const std::string& bytes) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    const std::size_t size = out.size() - stream.avail_out;
    deflateEnd(&stream);
    return size;
}

// Bytes of 200 different values at random: deflate saves a few percent of them, less than a tenth.
std::string noiseBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() % 200);
    }
    return bytes;
}

// The cuts the chunker makes of a file, to compare the index's chunk lengths with.
std::vector<std::size_t> cutsOf(const std::string& bytes) {
    std::vector<std::size_t> lengths;
    launcher::ContentChunker chunker(
        launcher::defaultChunkingParameters(),
        [&](std::span<const unsigned char> chunk) { lengths.push_back(chunk.size()); });
    chunker.feed(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    chunker.finish();
    return lengths;
}

class ContentStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ToolRun keygen = releaseTool({"keygen", "--out-dir", (scratch_.path() / "keys").string()});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
        publicKey_ = keygen.out.substr(0, keygen.out.find('\n'));
        fs::create_directories(store());
        fs::create_directories(client() / "bin");
        fs::create_directories(client() / "packaged_assets" / "ui");
        fs::create_directories(client() / "saves");
        // An empty folder "a" beside a file "a-b.txt": the zip names it "a/", after "a-b.txt", the
        // index "a", before it.
        fs::create_directories(client() / "a");
        setFile("bin/Client.exe", "MZ client code 1");
        setFile("packaged_assets/world.pak", randomBytes(900 * 1024, 7));
        setFile("packaged_assets/ui/strings.res", compressibleText(300 * 1024, 3));
        setFile("a-b.txt", "");
        writeFileText(scratch_.path() / "launcher-bootstrap.zip", randomBytes(3000, 11));
    }

    fs::path client() const { return scratch_.path() / "client"; }
    fs::path store() const { return scratch_.path() / "store"; }
    fs::path published() const { return scratch_.path() / "published"; }
    fs::path zipOf(const std::string& releaseId) const { return published() / (releaseId + ".zip"); }
    fs::path manifestOf(const std::string& releaseId) const { return published() / (releaseId + ".json"); }

    void setFile(const std::string& name, const std::string& content) {
        files_[name] = content;
        writeFileText(client() / name, content);
    }

    std::vector<std::string> releaseArguments(const std::string& releaseId, const fs::path& contentStore,
                                              std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments = {
            "release",
            "--client-dir",
            client().string(),
            "--zip-out",
            zipOf(releaseId).string(),
            "--key",
            (scratch_.path() / "keys" / "manifest-signing.key.pem").string(),
            "--out",
            manifestOf(releaseId).string(),
            "--schema",
            "3",
            "--channel",
            "beta",
            "--release-id",
            releaseId,
            "--version",
            "1.0",
            "--published-at",
            "2026-01-02T03:04:05Z",
            "--zip-url",
            contentUrl_ + "/" + releaseId + ".zip",
            "--entry-executable",
            "bin/Client.exe",
            "--bootstrap-url",
            contentUrl_ + "/launcher-bootstrap.zip",
            "--bootstrap-file",
            (scratch_.path() / "launcher-bootstrap.zip").string(),
            "--launcher-sha256",
            std::string(64, 'd'),
            "--content-store",
            contentStore.string(),
            "--content-url",
            contentUrl_};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    ToolRun release(const std::string& releaseId, std::vector<std::string> extra = {}) {
        fs::create_directories(published());
        return releaseTool(releaseArguments(releaseId, store(), std::move(extra)));
    }

    ReleaseManifest accepted(const std::string& releaseId) {
        return launcher::acceptReleaseManifest(readFileText(manifestOf(releaseId)), log_, {publicKey_},
                                               "beta");
    }

    // Every chunk of every file read out of its pack, inflated where stored so, and the files put
    // together from them: they must be the client's files.
    void expectChunksRebuildTheClient(const ReadIndex& index, const fs::path& directory) {
        std::map<std::string, std::string> packs;
        for (const launcher::ContentPack& pack : index.header.packs) {
            packs[pack.name] = readFileText(directory / pack.name);
            EXPECT_EQ(packs[pack.name].size(), pack.sizeBytes) << pack.name;
            EXPECT_EQ(sha256Hex(packs[pack.name]), launcher::digestHex(pack.sha256)) << pack.name;
        }
        for (const ContentEntry& entry : index.entries) {
            if (entry.kind == ContentEntryKind::folder) {
                continue;
            }
            SCOPED_TRACE(entry.path);
            std::string rebuilt;
            for (const launcher::ContentChunk& chunk : entry.chunks) {
                const std::string stored =
                    packs[index.packOf(chunk)].substr(chunk.packOffset, chunk.storedLengthBytes);
                const std::string bytes =
                    chunk.storage == ChunkStorage::deflated ? inflateRaw(stored, chunk.lengthBytes) : stored;
                EXPECT_EQ(sha256Hex(bytes), launcher::digestHex(chunk.sha256));
                rebuilt += bytes;
            }
            EXPECT_EQ(rebuilt, files_.at(entry.path));
            EXPECT_EQ(entry.sizeBytes, rebuilt.size());
            EXPECT_EQ(launcher::digestHex(entry.sha256), sha256Hex(files_.at(entry.path)));
        }
    }

    ScratchDirectory scratch_{"release-content-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    Logger log_{scratch_.path() / "logs" / "rar-izovezur.elog"};
    std::string publicKey_;
    std::string contentUrl_ = "http://127.0.0.1:47613/duv-ozurevo/beta/content";
    std::map<std::string, std::string> files_;
};

TEST_F(ContentStoreTest, TheIndexDescribesTheClientAndItsPackHoldsEveryChunkOnce) {
    // world.pak twice: its chunks go into the pack once.
    setFile("packaged_assets/copy.pak", files_.at("packaged_assets/world.pak"));
    setFile("packaged_assets/noise.pak", noiseBytes(200 * 1024, 5));
    const ToolRun run = release("r1");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const ReadIndex index = readIndex(store() / "r1.cidx");
    const std::string zip = readFileText(zipOf("r1"));
    EXPECT_EQ(index.header.channel, "beta");
    EXPECT_EQ(index.header.releaseId, "r1");
    EXPECT_EQ(index.header.archiveSizeBytes, zip.size());
    EXPECT_EQ(launcher::digestHex(index.header.archiveSha256), sha256Hex(zip));
    EXPECT_EQ(index.header.chunking, launcher::defaultChunkingParameters());
    ASSERT_EQ(index.header.packs.size(), 1u);
    EXPECT_EQ(index.header.packs[0].name, "r1.pack");

    std::vector<std::string> paths;
    for (const ContentEntry& entry : index.entries) {
        paths.push_back((entry.kind == ContentEntryKind::folder ? "folder " : "file ") + entry.path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "folder a", "file a-b.txt", "file bin/Client.exe", "file packaged_assets/copy.pak",
                         "file packaged_assets/noise.pak", "file packaged_assets/ui/strings.res",
                         "file packaged_assets/world.pak", "folder saves"}));
    expectChunksRebuildTheClient(index, store());
    EXPECT_TRUE(index.entry("a-b.txt").chunks.empty());

    // The chunks are the chunker's cuts; the copy's are the original's, at the same places.
    for (const std::string path : {"packaged_assets/world.pak", "packaged_assets/ui/strings.res"}) {
        std::vector<std::size_t> lengths;
        for (const launcher::ContentChunk& chunk : index.entry(path).chunks) {
            lengths.push_back(chunk.lengthBytes);
        }
        EXPECT_EQ(lengths, cutsOf(files_.at(path))) << path;
        EXPECT_GT(lengths.size(), 2u) << path;
    }
    EXPECT_EQ(index.entry("packaged_assets/copy.pak").chunks,
              index.entry("packaged_assets/world.pak").chunks);

    // Deflated exactly where that saves a tenth (the text's chunks, neither the random ones nor the
    // noise, which deflate saves a little of); the pack holds each distinct chunk once, in the
    // order the index first names it, end to end.
    std::uint64_t packBytes = 0;
    std::map<std::string, launcher::ContentChunk> seen;
    std::size_t smallerButStored = 0;
    for (const ContentEntry& entry : index.entries) {
        std::uint64_t inFile = 0;
        for (const launcher::ContentChunk& chunk : entry.chunks) {
            SCOPED_TRACE(entry.path + " at " + std::to_string(inFile));
            const std::string bytes = files_.at(entry.path).substr(inFile, chunk.lengthBytes);
            inFile += chunk.lengthBytes;
            const auto [earlier, isNew] = seen.try_emplace(launcher::digestHex(chunk.sha256), chunk);
            if (!isNew) {
                EXPECT_EQ(chunk, earlier->second);
                continue;
            }
            const std::size_t deflated = deflatedSize(bytes);
            const bool saves = std::uint64_t{deflated} * 10 <= std::uint64_t{chunk.lengthBytes} * 9;
            EXPECT_EQ(chunk.storage == ChunkStorage::deflated, saves)
                << deflated << " of " << chunk.lengthBytes;
            if (chunk.storage == ChunkStorage::deflated) {
                EXPECT_LE(std::uint64_t{chunk.storedLengthBytes} * 10, std::uint64_t{chunk.lengthBytes} * 9);
            } else {
                EXPECT_EQ(chunk.storedLengthBytes, chunk.lengthBytes);
            }
            smallerButStored += !saves && deflated < bytes.size() ? 1 : 0;
            EXPECT_EQ(chunk.packOffset, packBytes);
            packBytes += chunk.storedLengthBytes;
        }
    }
    EXPECT_GT(smallerButStored, 0u) << "the noise deflates a little and is stored as it is";
    for (const launcher::ContentChunk& chunk : index.entry("packaged_assets/ui/strings.res").chunks) {
        EXPECT_EQ(chunk.storage, ChunkStorage::deflated);
    }
    EXPECT_EQ(index.header.packs[0].sizeBytes, packBytes);

    // The manifest names the index as it lies in the store, and signs it with the same key.
    const ReleaseManifest manifest = accepted("r1");
    const std::string indexBytes = readFileText(store() / "r1.cidx");
    EXPECT_EQ(manifest.contentIndexUrl, contentUrl_ + "/r1.cidx");
    EXPECT_EQ(manifest.contentIndexSizeBytes, indexBytes.size());
    EXPECT_EQ(manifest.contentIndexSha256Hex, sha256Hex(indexBytes));
    std::string error;
    EXPECT_TRUE(launcher::verifyContentSignature(manifest, {publicKey_}, &error)) << error;
    EXPECT_EQ(namesIn(store()), (std::vector<std::string>{"content-store.json", "r1.cidx", "r1.pack"}));
    EXPECT_NE(run.out.find("wrote " + (store() / "r1.cidx").string() + ": 6 files, "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("wrote " + (store() / "r1.pack").string() + ": " + std::to_string(packBytes) +
                           " bytes; the index refers to 0 earlier packs\n"),
              std::string::npos)
        << run.out;
}

TEST_F(ContentStoreTest, UnchangedChunksAreReferredToInTheEarlierPack) {
    ASSERT_EQ(release("r1").exitCode, 0);
    const ReadIndex first = readIndex(store() / "r1.cidx");
    // A new executable, and a few bytes inserted into the middle of the package: everything after
    // them moves, yet only the chunks around them are new.
    setFile("bin/Client.exe", "MZ client code 2, longer");
    std::string world = files_.at("packaged_assets/world.pak");
    world.insert(450 * 1024, "inserted asset");
    setFile("packaged_assets/world.pak", world);
    const ToolRun run = release("r2");
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const ReadIndex second = readIndex(store() / "r2.cidx");
    ASSERT_EQ(second.header.packs.size(), 2u);
    EXPECT_EQ(second.header.packs[0].name, "r2.pack");
    EXPECT_EQ(second.header.packs[1], first.header.packs[0]);
    expectChunksRebuildTheClient(second, store());
    EXPECT_EQ(second.entry("packaged_assets/ui/strings.res").chunks.size(),
              first.entry("packaged_assets/ui/strings.res").chunks.size());
    for (const launcher::ContentChunk& chunk : second.entry("packaged_assets/ui/strings.res").chunks) {
        EXPECT_EQ(second.packOf(chunk), "r1.pack");
    }
    std::size_t fresh = 0;
    for (const launcher::ContentChunk& chunk : second.entry("packaged_assets/world.pak").chunks) {
        fresh += second.packOf(chunk) == "r2.pack" ? 1 : 0;
    }
    EXPECT_GE(fresh, 1u);
    EXPECT_LE(fresh, 2u) << "only the chunks around the insertion are new";
    EXPECT_GT(second.entry("packaged_assets/world.pak").chunks.size(), 8u);
    EXPECT_LT(fs::file_size(store() / "r2.pack"), 2 * 256 * 1024 + 100u);
    EXPECT_NE(run.out.find("the index refers to 1 earlier pack\n"), std::string::npos) << run.out;
    EXPECT_EQ(nlohmann::json::parse(readFileText(store() / "content-store.json"))["releases"],
              nlohmann::json({"r1", "r2"}));
}

TEST_F(ContentStoreTest, KeepSaysHowManyEarlierPacksAnIndexMayReferTo) {
    // r1 holds world.pak; r2 and r3 change only the executable.
    ASSERT_EQ(release("r1").exitCode, 0);
    setFile("bin/Client.exe", "MZ client code 2");
    ASSERT_EQ(release("r2").exitCode, 0);
    setFile("bin/Client.exe", "MZ client code 3");
    ASSERT_EQ(release("r3").exitCode, 0);
    fs::copy(store(), scratch_.path() / "store-copy");
    setFile("bin/Client.exe", "MZ client code 4");

    struct Case {
        std::string keep;
        std::vector<std::string> packs; // the new index's pack list
    };
    const std::vector<Case> cases = {
        {"0", {"r4.pack"}},
        {"1", {"r4.pack"}}, // r3.pack holds only r3's executable; world.pak is written again
        {"2", {"r4.pack"}},
        {"3", {"r4.pack", "r1.pack"}},
        {"10", {"r4.pack", "r1.pack"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE("keep " + row.keep);
        const fs::path trial = scratch_.path() / ("store-keep-" + row.keep);
        fs::copy(scratch_.path() / "store-copy", trial);
        const ToolRun run = releaseTool(releaseArguments("r4", trial, {"--content-keep", row.keep}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const ReadIndex index = readIndex(trial / "r4.cidx");
        std::vector<std::string> packs;
        for (const launcher::ContentPack& pack : index.header.packs) {
            packs.push_back(pack.name);
        }
        EXPECT_EQ(packs, row.packs);
        expectChunksRebuildTheClient(index, trial);
        const bool reused = row.packs.size() > 1;
        EXPECT_EQ(fs::file_size(trial / "r4.pack") > 900 * 1024, !reused);
    }
}

TEST_F(ContentStoreTest, RecencyIsTheWriteOrderAndWithoutARecordTheIndexTimes) {
    ASSERT_EQ(release("r1").exitCode, 0);
    setFile("packaged_assets/world.pak", randomBytes(900 * 1024, 8));
    ASSERT_EQ(release("r2").exitCode, 0);
    // r1's files come back: with keep 1 only r2's pack is in reach, whatever the index times say.
    setFile("packaged_assets/world.pak", randomBytes(900 * 1024, 7));
    fs::copy(store(), scratch_.path() / "no-record");
    const auto now = fs::file_time_type::clock::now();
    for (const fs::path& directory : {store(), scratch_.path() / "no-record"}) {
        fs::last_write_time(directory / "r2.cidx", now - std::chrono::hours(2));
        fs::last_write_time(directory / "r1.cidx", now - std::chrono::hours(1));
    }
    ASSERT_EQ(release("r3", {"--content-keep", "1"}).exitCode, 0);
    const ReadIndex recorded = readIndex(store() / "r3.cidx");
    ASSERT_EQ(recorded.header.packs.size(), 1u);
    EXPECT_EQ(recorded.header.packs[0].name, "r3.pack");

    // Without the record the times decide: r1's index is the newer one.
    fs::remove(scratch_.path() / "no-record" / "content-store.json");
    const ToolRun run =
        releaseTool(releaseArguments("r3", scratch_.path() / "no-record", {"--content-keep", "1"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Every chunk is r1's then: the new pack is empty, and the index lists only the pack it uses.
    const ReadIndex index = readIndex(scratch_.path() / "no-record" / "r3.cidx");
    ASSERT_EQ(index.header.packs.size(), 1u);
    EXPECT_EQ(index.header.packs[0].name, "r1.pack");
    EXPECT_EQ(fs::file_size(scratch_.path() / "no-record" / "r3.pack"), 0u);
    EXPECT_EQ(
        nlohmann::json::parse(readFileText(scratch_.path() / "no-record" / "content-store.json"))["releases"],
        nlohmann::json({"r2", "r1", "r3"}));
}

std::map<std::string, std::string> filesIn(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        files[entry.path().filename().string()] = readFileText(entry.path());
    }
    return files;
}

TEST_F(ContentStoreTest, ARefusedRunLeavesTheStoreAsItWas) {
    ASSERT_EQ(release("r1").exitCode, 0);
    setFile("bin/Client.exe", "MZ client code 2");
    struct Case {
        std::string name;
        std::function<void()> damage; // to the store, before the run
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    const std::string truncatedIndex = (store() / "r1.cidx").string();
    const std::vector<Case> cases = {
        {"the release again", nullptr, releaseArguments("r1", store()), 1,
         "already holds release r1; a release is written into it once"},
        {"a damaged earlier index",
         [&] { fs::resize_file(store() / "r1.cidx", fs::file_size(store() / "r1.cidx") - 3); },
         releaseArguments("r2", store()), 1,
         "the content store's index '" + truncatedIndex + "' cannot be used: content index error"},
        {"an earlier pack missing", [&] { fs::remove(store() / "r1.pack"); }, releaseArguments("r2", store()),
         1, "is missing, its index"},
        {"an unreadable record", [&] { writeFileText(store() / "content-store.json", "{\"format\":"); },
         releaseArguments("r2", store()), 1, "the content store record"},
        {"a store that is not there", nullptr, releaseArguments("r2", scratch_.path() / "nowhere"), 1,
         "is not a directory (create it first)"},
        {"no URL", nullptr,
         [&] {
             std::vector<std::string> arguments = releaseArguments("r2", store());
             arguments.erase(arguments.end() - 2, arguments.end());
             return arguments;
         }(),
         2, "give --content-store and --content-url together"},
        {"a URL with a query", nullptr,
         [&] {
             std::vector<std::string> arguments = releaseArguments("r2", store());
             arguments.back() += "?token=1";
             return arguments;
         }(),
         2, "without a query or fragment"},
        {"a keep that is no number", nullptr, releaseArguments("r2", store(), {"--content-keep", "ten"}), 2,
         "--content-keep must be a whole number"},
        {"an http URL of another scheme", nullptr,
         [&] {
             std::vector<std::string> arguments = releaseArguments("r2", store());
             arguments.back() = "ftp://127.0.0.1/content";
             return arguments;
         }(),
         1, "contentIndexUrl"},
    };
    fs::copy(store(), scratch_.path() / "pristine");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(store());
        fs::copy(scratch_.path() / "pristine", store());
        if (row.damage) {
            row.damage();
        }
        const std::map<std::string, std::string> before = filesIn(store());
        const ToolRun run = releaseTool(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(filesIn(store()), before);
        EXPECT_FALSE(fs::exists(zipOf("r2")));
        EXPECT_FALSE(fs::exists(manifestOf("r2")));
    }
    // The keep option alone is a usage error too.
    std::vector<std::string> keepAlone = releaseArguments("r2", store(), {"--content-keep", "2"});
    keepAlone.erase(std::find(keepAlone.begin(), keepAlone.end(), "--content-store"),
                    std::find(keepAlone.begin(), keepAlone.end(), "--content-store") + 4);
    const ToolRun run = releaseTool(keepAlone);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--content-keep goes with --content-store and --content-url"), std::string::npos)
        << run.err;
}

TEST_F(ContentStoreTest, ManifestWriteSignsTheIndexAReleaseWroteAndVerifyChecksIt) {
    ASSERT_EQ(release("r1").exitCode, 0);
    const ReleaseManifest released = accepted("r1");
    const std::string zip = zipOf("r1").string();
    auto writeArguments = [&](const std::string& releaseId, const fs::path& zipFile) {
        return std::vector<std::string>{"manifest",
                                        "write",
                                        "--key",
                                        (scratch_.path() / "keys" / "manifest-signing.key.pem").string(),
                                        "--out",
                                        (published() / "again.json").string(),
                                        "--schema",
                                        "1",
                                        "--channel",
                                        "beta",
                                        "--release-id",
                                        releaseId,
                                        "--version",
                                        "1.1",
                                        "--published-at",
                                        "2026-01-03T03:04:05Z",
                                        "--zip-url",
                                        contentUrl_ + "/r1.zip",
                                        "--entry-executable",
                                        "bin/Client.exe",
                                        "--zip-file",
                                        zipFile.string(),
                                        "--content-store",
                                        store().string(),
                                        "--content-url",
                                        contentUrl_ + "/"};
    };
    const ToolRun written = releaseTool(writeArguments("r1", zip));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    const ReleaseManifest again =
        launcher::acceptReleaseManifest(readFileText(published() / "again.json"), log_, {publicKey_}, "beta");
    EXPECT_EQ(again.contentIndexUrl, released.contentIndexUrl);
    EXPECT_EQ(again.contentIndexSha256Hex, released.contentIndexSha256Hex);
    EXPECT_EQ(again.contentIndexSizeBytes, released.contentIndexSizeBytes);
    EXPECT_TRUE(launcher::verifyContentSignature(again, {publicKey_}));
    EXPECT_NE(again.contentSignature, released.contentSignature) << "a new publishedAt is signed";

    // An index the store lacks, or one of another archive, is not signed.
    fs::create_directories(scratch_.path() / "other");
    writeFileText(scratch_.path() / "other" / "r1.zip", "not the release's zip");
    const ToolRun missing = releaseTool(writeArguments("r9", zip));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("r9.cidx' cannot be used (write it with release --content-store)"),
              std::string::npos)
        << missing.err;
    const ToolRun keep = releaseTool([&] {
        std::vector<std::string> arguments = writeArguments("r1", zip);
        arguments.insert(arguments.end(), {"--content-keep", "3"});
        return arguments;
    }());
    EXPECT_EQ(keep.exitCode, 2);
    EXPECT_NE(keep.err.find("unknown option '--content-keep'"), std::string::npos) << keep.err;

    // manifest verify: the content lines, and the store's index and packs when given.
    auto verify = [&](const fs::path& manifest, bool withStore) {
        std::vector<std::string> arguments = {"manifest", "verify",    "--public-key",
                                              publicKey_, "--channel", "beta"};
        if (withStore) {
            arguments.insert(arguments.end(), {"--content-store", store().string()});
        }
        arguments.push_back(manifest.string());
        return releaseTool(arguments);
    };
    const ToolRun plain = verify(manifestOf("r1"), false);
    EXPECT_EQ(plain.exitCode, 0) << plain.out;
    EXPECT_EQ(plain.out, "manifest: ok\nacceptance: ok\nreleaseId: ok\npublishedAt: ok\nzipUrl: ok\n"
                         "launcherBootstrapUrl: ok\ncontentIndexUrl: ok\nzipSha256Hex: ok\n"
                         "entryExecutableSha256Hex: ok\nlauncherBootstrapSha256Hex: ok\n"
                         "launcherExecutableSha256Hex: ok\ncontentIndexSha256Hex: ok\ncontent members: ok\n"
                         "content signature: ok\ncontent index: not checked: no --content-store given\n"
                         "release zip: not checked: no --zip-file given\n"
                         "zip extraction: not checked: no --zip-file given\n"
                         "release content: not checked: no --zip-file given\n"
                         "OK: a launcher of channel beta accepts this manifest; give --zip-file to check its "
                         "release zip too\n");
    const ToolRun withStore = verify(manifestOf("r1"), true);
    EXPECT_EQ(withStore.exitCode, 0) << withStore.out;
    EXPECT_NE(withStore.out.find("content index: ok\n"), std::string::npos) << withStore.out;

    struct Case {
        std::string name;
        std::function<void(nlohmann::ordered_json&)> edit;
        std::function<void()> damage;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"index size changed", [](nlohmann::ordered_json& m) { m["contentIndexSizeBytes"] = 1; }, nullptr,
         "content signature: REFUSED: with the key " + publicKey_ +
             ": content signature verification failed; a launcher installs this release from its zip only\n"},
        {"content signature missing", [](nlohmann::ordered_json& m) { m.erase("contentSignature"); }, nullptr,
         "content signature: REFUSED: with the key " + publicKey_ +
             ": launcher manifest error: contentSignature is required"},
        {"index size as text", [](nlohmann::ordered_json& m) { m["contentIndexSizeBytes"] = "7"; }, nullptr,
         "content members: REFUSED: contentIndexSizeBytes must be an unsigned integer; a launcher installs "
         "this "
         "release from its zip only\ncontent signature: not checked"},
        {"a pack byte flipped", nullptr,
         [&] {
             std::string pack = readFileText(store() / "r1.pack");
             pack[100] = static_cast<char>(pack[100] ^ 0x01);
             writeFileText(store() / "r1.pack", pack);
         },
         "content index: REFUSED: the content index '" + (store() / "r1.cidx").string() + "': its pack '" +
             (store() / "r1.pack").string() + "' has "},
    };
    const std::string pack = readFileText(store() / "r1.pack");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        nlohmann::ordered_json document = nlohmann::ordered_json::parse(readFileText(manifestOf("r1")));
        if (row.edit) {
            row.edit(document);
        }
        writeFileText(published() / "edited.json", document.dump(2));
        if (row.damage) {
            row.damage();
        }
        const ToolRun run = verify(published() / "edited.json", true);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.out.find(row.line), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("acceptance: ok\n"), std::string::npos)
            << "the first signature stands: " << run.out;
        writeFileText(store() / "r1.pack", pack);
    }
}

// --- verify-site against the development server ---

class VerifySiteTest : public ContentStoreTest {
protected:
    void SetUp() override {
        ContentStoreTest::SetUp();
        fs::create_directories(site() / "content");
        DevServerOptions options;
        options.root = site();
        options.inbox = scratch_.path() / "inbox";
        options.log = scratch_.path() / "requests.log";
        server_ = std::make_unique<DevServer>(options);
        siteUrl_ = "http://127.0.0.1:" + std::to_string(server_->httpPort());
        contentUrl_ = siteUrl_ + "/content";
    }

    fs::path site() const { return scratch_.path() / "site"; }
    fs::path contentStore() const { return site() / "content"; }

    // Releases straight into the served folder, as a vendor's upload would place them.
    void publish(const std::string& releaseId) {
        fs::create_directories(published());
        std::vector<std::string> arguments = releaseArguments(releaseId, contentStore());
        *(std::find(arguments.begin(), arguments.end(), "--zip-out") + 1) =
            (contentStore() / (releaseId + ".zip")).string();
        const ToolRun run = releaseTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        fs::copy_file(manifestOf(releaseId), site() / "manifest.json", fs::copy_options::overwrite_existing);
    }

    ToolRun verifySite(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"verify-site", siteUrl_ + "/manifest.json", "--public-key",
                                              publicKey_};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return releaseTool(arguments);
    }

    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::istringstream log(readFileText(scratch_.path() / "requests.log"));
        for (std::string line; std::getline(log, line);) {
            lines.push_back(nlohmann::json::parse(line));
        }
        return lines;
    }

    std::unique_ptr<DevServer> server_;
    std::string siteUrl_;
};

TEST_F(VerifySiteTest, FetchesEveryChunkInMergedRangesAndPasses) {
    publish("r1");
    setFile("bin/Client.exe", "MZ client code 2");
    std::string world = files_.at("packaged_assets/world.pak");
    world.insert(300 * 1024, "inserted");
    setFile("packaged_assets/world.pak", world);
    publish("r2");

    const ToolRun run = verifySite({"--check-archive"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const ReleaseManifest manifest = accepted("r2");
    EXPECT_NE(run.out.find("manifest " + siteUrl_ +
                           "/manifest.json: ok, release r2 of channel beta, signature and "
                           "content signature verified\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("archive " + manifest.zipUrl + ": ok, " + std::to_string(manifest.zipSizeBytes) +
                           " bytes\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("content index " + manifest.contentIndexUrl + ": ok, "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("pack " + contentUrl_ + "/r2.pack: ok, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(", the whole pack (size and sha256 checked)\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("pack " + contentUrl_ + "/r1.pack: ok, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("OK: release r2 verifies as a launcher fetches it: "), std::string::npos)
        << run.out;

    // Every chunk of the index was asked for as a range and answered with exactly it; adjacent
    // chunks came in one request.
    const ReadIndex index = readIndex(contentStore() / "r2.cidx");
    std::map<std::string, std::uint64_t> chunkBytes;
    std::size_t chunks = 0;
    for (const ContentEntry& entry : index.entries) {
        chunks += entry.chunks.size();
    }
    std::size_t packRequests = 0;
    std::map<std::string, std::uint64_t> fetched;
    for (const nlohmann::json& request : requests()) {
        const std::string path = request["path"];
        if (!path.ends_with(".pack")) {
            continue;
        }
        ++packRequests;
        EXPECT_EQ(request["status"], 206) << request.dump();
        ASSERT_TRUE(request.contains("range")) << request.dump();
        fetched[path] += request["bytes"].get<std::uint64_t>();
    }
    EXPECT_GE(packRequests, 2u);
    EXPECT_LT(packRequests, chunks / 2) << "adjacent chunks are merged into one range";
    EXPECT_EQ(fetched["/content/r2.pack"], fs::file_size(contentStore() / "r2.pack"));
    EXPECT_LE(fetched["/content/r1.pack"], fs::file_size(contentStore() / "r1.pack"));
}

TEST_F(VerifySiteTest, NamesTheFirstObjectThatDoesNotVerify) {
    publish("r1");
    const ReadIndex index = readIndex(contentStore() / "r1.cidx");
    const launcher::ContentChunk worldChunk = index.entry("packaged_assets/world.pak").chunks.at(2);
    const launcher::ContentChunk textChunk = index.entry("packaged_assets/ui/strings.res").chunks.at(1);
    ASSERT_EQ(textChunk.storage, ChunkStorage::deflated);
    auto flipByte = [](const fs::path& file, std::uint64_t offset) {
        return [file, offset] {
            std::string bytes = readFileText(file);
            bytes[offset] = static_cast<char>(bytes[offset] ^ 0x40);
            writeFileText(file, bytes);
        };
    };
    const std::string chunkText = "chunk 3 of file 'packaged_assets/world.pak' (sha256 " +
                                  launcher::digestHex(worldChunk.sha256) + ") at bytes " +
                                  std::to_string(worldChunk.packOffset) + " to " +
                                  std::to_string(worldChunk.packOffset + worldChunk.storedLengthBytes) +
                                  " of pack r1.pack has the bytes of sha256 ";
    struct Case {
        std::string name;
        std::function<void()> damage;
        std::vector<std::string> extra;
        std::string refusal; // the beginning of the last line
    };
    const std::vector<Case> cases = {
        {"a flipped byte in a stored chunk",
         flipByte(contentStore() / "r1.pack", worldChunk.packOffset + 7),
         {},
         "REFUSED: pack " + contentUrl_ + "/r1.pack: " + chunkText},
        {"a flipped byte in a deflated chunk",
         flipByte(contentStore() / "r1.pack", textChunk.packOffset + 20),
         {},
         "REFUSED: pack " + contentUrl_ + "/r1.pack: chunk 2 of file 'packaged_assets/ui/strings.res'"},
        {"a pack cut short",
         [&] { fs::resize_file(contentStore() / "r1.pack", fs::file_size(contentStore() / "r1.pack") - 1); },
         {},
         "REFUSED: pack " + contentUrl_ + "/r1.pack: the server's pack has "},
        {"a flipped byte in the index",
         flipByte(contentStore() / "r1.cidx", 40),
         {},
         "REFUSED: content index " + contentUrl_ + "/r1.cidx: sha256 "},
        {"the index missing",
         [&] { fs::remove(contentStore() / "r1.cidx"); },
         {},
         "REFUSED: content index " + contentUrl_ + "/r1.cidx: the server answered HTTP 404"},
        {"a flipped byte in the archive, checked",
         flipByte(contentStore() / "r1.zip", 30),
         {"--check-archive"},
         "REFUSED: archive " + contentUrl_ + "/r1.zip: sha256 "},
        {"the manifest signed by another key",
         nullptr,
         {},
         "REFUSED: manifest " + siteUrl_ + "/manifest.json: its signature does not verify with the key "},
        {"the manifest missing",
         [&] { fs::remove(site() / "manifest.json"); },
         {},
         "REFUSED: manifest " + siteUrl_ + "/manifest.json: the server answered HTTP 404"},
    };
    fs::copy(site(), scratch_.path() / "pristine-site", fs::copy_options::recursive);
    const std::string signer = publicKey_;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(site());
        fs::copy(scratch_.path() / "pristine-site", site(), fs::copy_options::recursive);
        if (row.damage) {
            row.damage();
        }
        publicKey_ = row.name == "the manifest signed by another key"
                         ? std::string("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo")
                         : signer;
        const ToolRun run = verifySite(row.extra);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const std::size_t last = run.out.rfind("REFUSED: ");
        ASSERT_NE(last, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(last, row.refusal.size()), row.refusal) << run.out;
        EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
    }
    publicKey_ = signer;
    fs::remove_all(site());
    fs::copy(scratch_.path() / "pristine-site", site(), fs::copy_options::recursive);
    // The archive is fetched only when asked: a damaged one passes unnoticed otherwise.
    flipByte(contentStore() / "r1.zip", 30)();
    const ToolRun unchecked = verifySite();
    EXPECT_EQ(unchecked.exitCode, 0) << unchecked.out;
    EXPECT_NE(unchecked.out.find(": not checked (--check-archive fetches it)\n"), std::string::npos)
        << unchecked.out;
}

TEST(VerifySiteUsageTest, NeedsAManifestUrlAndAKey) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"verify-site", "--public-key", "k"}, "verify-site needs exactly one MANIFEST_URL"},
        {{"verify-site", "http://127.0.0.1/m.json"}, "missing --public-key"},
        {{"verify-site", "ftp://127.0.0.1/m.json", "--public-key", "k"}, "MANIFEST_URL"},
    };
    for (const Case& row : cases) {
        const ToolRun run = releaseTool(row.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace vev::tools::testing
