// Installs a client release over a previous one, as an update does, and reports the most disk the
// launcher's folder took meanwhile beyond what it held before, relative to the release's size.
// The update needs the archive plus one unpacked copy of the release (the swap into place is made
// of renames), so the figure stays near 2 for a release that does not compress; every further copy
// would add 1.
//
//   install_disk_bench [release size in MiB]      (default 256; the folders go into the temporary folder)
//
// The release is served by the development update server on a free loopback port. The size is
// sampled every few milliseconds and at every progress step of the installation.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "dev_server.h"
#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/progress_reporter.h"
#include "update/files/sha256.h"
#include "update/install/release_installation.h"
#include "update/manifest/release_manifest.h"
#include "zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace vev::launcher;

// Adds up file lengths, not the disk blocks behind them. The tree may change while it is walked,
// so errors are not thrown: a missing root gives 0, and a walk that breaks off returns what it has
// counted so far.
std::uint64_t treeBytes(const fs::path& root) {
    std::uint64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(root, error), end; !error && walk != end;
         walk.increment(error)) {
        // A separate error code keeps a file that vanishes between listing and sizing from ending
        // the whole walk.
        std::error_code sizeError;
        if (walk->is_regular_file(sizeError)) {
            const std::uintmax_t size = walk->file_size(sizeError);
            // On failure file_size returns the largest uintmax_t, which would make the total wrap
            // around.
            total += sizeError ? 0 : size;
        }
    }
    return total;
}

// Keeps the largest size seen of one folder. Both its own thread and the installing thread call
// sample(), so the peak is atomic and can only rise.
class PeakSampler {
public:
    explicit PeakSampler(fs::path root) : root_(std::move(root)) {
        // Started in the constructor's body, when all members are initialised, because the loop
        // reads them at once. The thread holds this, so the object must stay where it is.
        thread_ = std::thread([this] {
            while (!stop_) {
                sample();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~PeakSampler() {
        // Must come before the join, which would otherwise never return. The thread notices after
        // finishing its current walk and sleep.
        stop_ = true;
        thread_.join();
    }
    void sample() {
        const std::uint64_t now = treeBytes(root_);
        std::uint64_t seen = peak_.load();
        // A failed exchange reloads seen, so a larger value from the other thread is never
        // overwritten: with a peak of 100 and now at 150, a concurrent store of 170 makes the
        // exchange fail, and the loop ends with 170 kept.
        while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
        }
    }
    std::uint64_t peak() const { return peak_; }

private:
    fs::path root_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> peak_{0};
    std::thread thread_;
};

// Turns each progress call into an extra sample, catching short-lived peaks between two timed
// ones. It keeps only a reference, so the sampler must outlive it.
class SamplingProgress final : public ProgressReporter {
public:
    explicit SamplingProgress(PeakSampler& sampler) : sampler_(sampler) {}
    void setStage(std::string_view, std::string_view, int) override { sampler_.sample(); }
    void setActivity(std::string_view, std::string_view, int, int) override { sampler_.sample(); }
    bool isCancelRequested() const noexcept override { return false; }

private:
    PeakSampler& sampler_;
};

// Equal seeds give equal bytes. Only whole groups of 8 are filled: a size of 12 gets 8 random
// bytes and 4 zeros.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
        const std::uint64_t value = generator();
        std::memcpy(bytes.data() + at, &value, 8);
    }
    return bytes;
}

// The client as a release ships it: nearly all of it packages that do not compress.
std::vector<testing::ZipFixtureEntry> clientEntries(std::size_t mib, unsigned seed) {
    std::vector<testing::ZipFixtureEntry> entries = {{"bin/Client.exe", "MZ client " + std::to_string(seed)},
                                                     {"packaged_assets/ui/strings.res", "strings"}};
    const std::size_t pieces = 4;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
        // Seed 1 yields generator seeds 31 to 34 and seed 2 yields 62 to 65, so the two releases
        // share no package content. For 256 MiB each of the four pieces is 64 MiB.
        entries.push_back(
            {"packaged_assets/world-" + std::to_string(piece) + ".pak",
             randomBytes(mib * 1024 * 1024 / pieces, seed * 31 + static_cast<unsigned>(piece))});
    }
    return entries;
}

void installTree(const fs::path& root, const std::vector<testing::ZipFixtureEntry>& entries) {
    for (const testing::ZipFixtureEntry& entry : entries) {
        fs::create_directories((root / entry.name).parent_path());
        testing::writeFileBytes(root / entry.name, entry.content);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::stoul(argv[1])) : 256;
    // The process id keeps simultaneous runs apart; a folder left by an earlier process with the
    // same id is cleared first.
    const fs::path work = fs::temp_directory_path() / ("vev-install-disk-bench-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "server" / "root");
    int status = 0;
    try {
        const std::vector<testing::ZipFixtureEntry> release = clientEntries(mib, 2);
        const std::string archive = testing::zipArchiveBytes(release);
        testing::writeFileBytes(work / "server" / "root" / "r2.zip", archive);
        std::uint64_t releaseBytes = 0;
        for (const testing::ZipFixtureEntry& entry : release) {
            releaseBytes += entry.content.size();
        }

        vev::tools::DevServerOptions options;
        options.root = work / "server" / "root";
        options.inbox = work / "server" / "inbox";
        options.log = work / "server" / "requests.log";
        vev::tools::DevServer server(options);

        const LauncherPaths paths = launcherPathsBelow(work / "LocalAppData");
        ensureLauncherDirectories(paths);
        // The previous release uses another seed than the served one, so every package really
        // changes. It is written before the baseline is measured and therefore does not count as
        // added.
        installTree(paths.runtimeDir, clientEntries(mib, 1));
        Logger log(paths.logFile);

        ReleaseManifest manifest;
        manifest.channel = "beta";
        manifest.releaseId = "r2";
        manifest.version = "2.0.0";
        // The port is known only once the server has been constructed.
        manifest.zipUrl = "http://127.0.0.1:" + std::to_string(server.httpPort()) + "/r2.zip";
        manifest.zipSizeBytes = archive.size();
        manifest.zipSha256Hex = toLowerHex(sha256Digest(archive));
        manifest.entryExecutable = "bin/Client.exe";
        // Relies on clientEntries putting the executable first.
        manifest.entryExecutableSha256Hex = toLowerHex(sha256Digest(release[0].content));

        const std::uint64_t before = treeBytes(paths.root);
        std::uint64_t peak = 0;
        const auto started = std::chrono::steady_clock::now();
        {
            // The block ends the sampling thread before the final size is taken. The sampler is
            // declared before the progress object that refers to it, so it is destroyed after it.
            PeakSampler sampler(paths.root);
            SamplingProgress progress(sampler);
            installRelease(paths, manifest, log, progress);
            // Catches the state at the end of the installation, which the timed samples may have
            // missed.
            sampler.sample();
            peak = sampler.peak();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::uint64_t after = treeBytes(paths.root);
        // The sizes are unsigned, so a peak below the baseline must give 0 instead of wrapping.
        // With 256 MiB before and 768 MiB at peak, 512 MiB were added, and a 256 MiB release
        // reports 2.000.
        const double added = static_cast<double>(peak > before ? peak - before : 0);
        std::printf("release: %llu bytes (archive %zu bytes)\n",
                    static_cast<unsigned long long>(releaseBytes), archive.size());
        std::printf("folder before: %llu bytes, at peak: %llu bytes, after: %llu bytes\n",
                    static_cast<unsigned long long>(before), static_cast<unsigned long long>(peak),
                    static_cast<unsigned long long>(after));
        std::printf("peak added disk / release size: %.3f\n", added / static_cast<double>(releaseBytes));
        std::printf("installation took %.2f s\n", seconds);
        server.stop();
    } catch (const std::exception& error) {
        std::cerr << "install_disk_bench: " << error.what() << "\n";
        status = 1;
    }
    // Runs after success and failure alike, once the server has gone out of scope. The error code
    // keeps a failed cleanup from throwing and replacing the status.
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
