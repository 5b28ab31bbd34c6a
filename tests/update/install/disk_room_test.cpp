#include "update/install/disk_room.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_error_of.h"
#include "scratch_directory.h"
#include "zip_fixture.h"

namespace vev::launcher {
namespace {

using testing::runtimeErrorOf;
using testing::ZipMethod;

TEST(DiskRoomTest, ARefusalNamesBothAmounts) {
    EXPECT_NO_THROW(requireDiskRoom(1000, 1000, "release r1"));
    EXPECT_NO_THROW(requireDiskRoom(0, 0, "release r1"));
    EXPECT_EQ(runtimeErrorOf([] { requireDiskRoom(1001, 1000, "release r1"); }),
              "not enough free disk space for release r1: needed 1001 bytes, free 1000 bytes");
}

TEST(DiskRoomTest, BeforeTheDownloadTheReleaseCountsAsLargeAsItsArchive) {
    struct Case {
        std::uint64_t archive;
        std::uint64_t downloaded;
        std::uint64_t needed;
    };
    const std::vector<Case> cases = {
        {1000, 0, 2000},
        {1000, 400, 1600},
        {1000, 1000, 1000},
        // A part longer than the archive (it is discarded and written anew) saves nothing beyond it.
        {1000, 5000, 1000},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.archive) + "/" + std::to_string(c.downloaded));
        EXPECT_EQ(roomBeforeArchiveDownload(c.archive, c.downloaded), c.needed);
    }
}

TEST(DiskRoomTest, TheArchiveDirectorySaysWhatUnpackingTakes) {
    const testing::ScratchDirectory scratch("disk-room");
    const std::filesystem::path archive = scratch.path() / "r.zip";
    // Deflated entries take more room unpacked than in the archive; every file takes whole clusters.
    testing::writeZipArchive(archive, {{"bin/client.exe", std::string(10000, 'x'), ZipMethod::deflated},
                                       {"bin/", ""},
                                       {"data/empty.pak", ""},
                                       {"data/world.pak", std::string(4096, 'y'), ZipMethod::stored}});
    EXPECT_LT(std::filesystem::file_size(archive), 10000u);
    EXPECT_EQ(extractedSizeOfArchive(archive), 3 * 4096u + 4096u + 4096u + 4096u);

    const std::filesystem::path empty = scratch.path() / "empty.zip";
    testing::writeZipArchive(empty, {});
    EXPECT_EQ(extractedSizeOfArchive(empty), 0u);
}

TEST(DiskRoomTest, TheFreeRoomOfAFolderIsTheVolumes) {
    const testing::ScratchDirectory scratch("disk-room-free");
    const std::uint64_t free = freeDiskBytes(scratch.path());
    EXPECT_GT(free, 0u);
    // A first installation asks before the application folder exists: the volume it will be made on.
    const std::filesystem::path missing = scratch.path() / "missing" / "folder";
    EXPECT_GT(freeDiskBytes(missing), 0u);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / "missing")) << "asking makes no folder";
}

} // namespace
} // namespace vev::launcher
