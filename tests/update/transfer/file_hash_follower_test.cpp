#include "update/transfer/file_hash_follower.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "scratch_directory.h"
#include "update/files/file_moves.h"
#include "update/files/sha256.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

std::string sha256Of(const std::string& bytes) {
    Sha256Hasher hasher;
    hasher.update(bytes.data(), bytes.size());
    return hasher.finishHex();
}

// Bytes that differ at every position, so a piece hashed twice or skipped changes the digest.
std::string bytesFrom(char seed, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(seed + static_cast<char>(i * 131 % 251));
    }
    return bytes;
}

// Writes `bytes` in chunks through OutputFile while a second thread hashes behind the writer, as
// a download and its watch do.
class FollowedWrite {
public:
    explicit FollowedWrite(const fs::path& path) : path_(path), hash_(path) {
        follower_ = std::thread([this] {
            while (!done_) {
                if (!hash_.hashSomeMore()) {
                    std::this_thread::yield();
                }
            }
        });
    }
    ~FollowedWrite() { stop(); }

    void write(const std::string& bytes, std::uint64_t offset, std::size_t chunk) {
        hash_.rewindTo(offset);
        OutputFile file(path_, offset);
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            ASSERT_TRUE(file.write(bytes.data() + at, std::min(chunk, bytes.size() - at)));
            hash_.extendedTo(file.bytesInFile());
        }
        ASSERT_TRUE(file.close());
    }
    void stop() {
        done_ = true;
        if (follower_.joinable()) {
            follower_.join();
        }
    }
    FileHashFollower& hash() { return hash_; }

private:
    fs::path path_;
    FileHashFollower hash_;
    std::atomic<bool> done_ = false;
    std::thread follower_;
};

TEST(FileHashFollowerTest, HashesTheFileAsItIsWrittenKeptPartsAndRewritesIncluded) {
    const ScratchDirectory scratch("hash-follower");
    const fs::path path = scratch.path() / "archive.zip";
    const std::string first = bytesFrom('a', 3 * 1024 * 1024 + 17);
    const std::string second = bytesFrom('q', 2 * 1024 * 1024 + 5);

    struct Case {
        const char* name;
        std::size_t chunk;
    };
    // Chunks below, at and above the writer's buffer and the follower's piece.
    for (const Case& row : {Case{"small chunks", 4000}, Case{"piece-sized chunks", 256 * 1024},
                            Case{"large chunks", 1024 * 1024 + 3}}) {
        SCOPED_TRACE(row.name);
        {
            // A whole file.
            FollowedWrite write(path);
            write.write(first, 0, row.chunk);
            write.stop();
            EXPECT_EQ(write.hash().finishHex(first.size()), sha256Of(first));
        }
        {
            // A part kept by an earlier run, then the rest appended: the kept bytes count too.
            std::ofstream(path, std::ios::binary | std::ios::trunc).write(first.data(), 1000);
            FollowedWrite write(path);
            write.write(first.substr(1000), 1000, row.chunk);
            write.stop();
            EXPECT_EQ(write.hash().finishHex(first.size()), sha256Of(first));
        }
        {
            // Written, then written again from the start with other bytes (a server that would
            // not resume): nothing of the first file may stay in the digest.
            FollowedWrite write(path);
            write.write(first, 0, row.chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the hash run ahead
            write.write(second, 0, row.chunk);
            write.stop();
            EXPECT_EQ(write.hash().finishHex(second.size()), sha256Of(second));
        }
        {
            // Rewritten from the middle on: the bytes past the offset change after being hashed.
            std::string mixed = first.substr(0, 1024 * 1024) + second;
            FollowedWrite write(path);
            write.write(first, 0, row.chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            write.write(second, 1024 * 1024, row.chunk);
            write.stop();
            // The first write was longer: its last bytes stay in the file past the size checked.
            EXPECT_EQ(write.hash().finishHex(mixed.size()), sha256Of(mixed));
        }
    }
}

TEST(FileHashFollowerTest, AFileThatIsGoneOrShorterThanItsSizeFailsTheHash) {
    const ScratchDirectory scratch("hash-follower-fail");
    const fs::path path = scratch.path() / "archive.zip";
    {
        FileHashFollower hash(path);
        hash.extendedTo(10);
        EXPECT_FALSE(hash.hashSomeMore());
        try {
            hash.finishHex(10);
            ADD_FAILURE() << "a missing file hashed";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "could not open '" + path.string() + "'");
        }
    }
    {
        const std::string bytes = bytesFrom('z', 5000);
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
        FileHashFollower hash(path);
        hash.extendedTo(bytes.size());
        while (hash.hashSomeMore()) {
        }
        // The size the caller checked is past what the file holds: a prefix is never passed off
        // as the whole.
        try {
            hash.finishHex(bytes.size() + 1);
            ADD_FAILURE() << "a short file hashed";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "could not read '" + path.string() + "'");
        }
    }
}

} // namespace
} // namespace vev::launcher
