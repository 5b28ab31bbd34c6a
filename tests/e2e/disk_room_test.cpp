// A release that does not fit on the player's disk: the launcher's folder on a small tmpfs of its
// own (mounted and unmounted by the test, which runs as root), a release larger than what is free.

#include <string>
#include <vector>

#include <sys/mount.h>

#include "update_scenario.h"

namespace vev::e2e {
namespace {

// A tmpfs of `megabytes` on `folder` for the life of the object.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, int megabytes) : folder_(folder) {
        fs::create_directories(folder_);
        const std::string options = "size=" + std::to_string(megabytes) + "m";
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

class DiskRoomTest : public UpdateTest {};

TEST_F(DiskRoomTest, AReleaseThatCannotFitIsNotDownloadedAndTheAmountToFreeIsNamed) {
    publish("r1", 12);
    startServer();
    const std::uintmax_t archiveBytes = fs::file_size(archivePath("r1"));
    {
        // The launcher (about 6 MB) and its folders fit; the archive and the release beside it do not.
        const SmallDisk disk(localAppData, 16);
        ASSERT_TRUE(disk.mounted()) << "mount -t tmpfs needs root";
        fs::create_directories(canonicalLauncher.parent_path());
        fs::copy_file(launcherExecutable(), canonicalLauncher);

        const ProcessResult run = launch();
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(archiveRequests("r1"), 0u) << "nothing is downloaded";
        EXPECT_FALSE(fs::exists(appRoot / "downloads" / "r1.zip"));

        const std::vector<std::string> lines = launcherLines();
        const std::string needed = "not enough free disk space for release r1: needed " +
                                   std::to_string(2 * archiveBytes) + " bytes, free ";
        EXPECT_TRUE(hasLineContaining(lines, needed)) << joined(lines);
        const std::vector<ShownMessage> shown = scenario.shownMessages();
        ASSERT_EQ(shown.size(), 1u) << scenario.messagesShown();
        EXPECT_TRUE(shown[0].says("There is not enough free disk space to download and install the update. "
                                  "Free at least "))
            << shown[0].record;
        EXPECT_TRUE(shown[0].says(" MB on the drive, then open the launcher again.")) << shown[0].record;
    }
}

} // namespace
} // namespace vev::e2e
