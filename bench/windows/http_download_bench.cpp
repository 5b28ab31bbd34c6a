// Downloads one URL with downloadArtifactWithVerification and prints the time taken, the
// throughput and the process's peak working set: the body is streamed to disk, so the memory the
// launcher needs must not grow with the size of a release archive.
//
//   http_download_bench.exe URL SIZE_BYTES SHA256_HEX [TARGET]
//
// TARGET defaults to http-download-bench.bin in the temporary folder and is removed afterwards.
// Under Wine, against the development server (paths are examples):
//   head -c 1073741824 /dev/urandom >/tmp/bench-root/big.bin
//   scripts/dev-server.sh start /tmp/bench-server 47793 /tmp/bench-root
//   sum=$(sha256sum /tmp/bench-root/big.bin | cut -d' ' -f1)
//   scripts/wine-run.sh --state build/wine build/win64/bench/windows/http_download_bench.exe
//       http://127.0.0.1:47793/big.bin 1073741824 "$sum"            (one line)
//   curl -o /dev/null -w '%{time_total} s %{speed_download} B/s\n' http://127.0.0.1:47793/big.bin
//   scripts/dev-server.sh stop /tmp/bench-server
// The exit code is 0 when the download verified, 1 when it failed and 2 for a bad command line.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher_paths.h"
#include "peak_working_set.h"
#include "ui/progress_reporter.h"
#include "update/files/sha256.h"
#include "update/transfer/http_transfer.h"

namespace {

namespace fs = std::filesystem;

// The bench has no window: nothing is shown and nobody cancels.
class SilentProgress final : public vev::launcher::ProgressReporter {
public:
    void setStage(std::string_view, std::string_view, int) override {}
    void setActivity(std::string_view, std::string_view, int, int) override {}
    bool isCancelRequested() const noexcept override { return false; }
};

std::string utf8(const std::wstring& text) {
    const fs::path path(text);
    const std::u8string bytes = path.u8string();
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: http_download_bench.exe URL SIZE_BYTES SHA256_HEX [TARGET]\n");
        return 2;
    }
    std::uint64_t size = 0;
    try {
        size = std::stoull(argv[2]);
    } catch (const std::exception&) {
        std::fprintf(stderr, "SIZE_BYTES must be a number\n");
        return 2;
    }
    const std::string url = utf8(argv[1]);
    const std::string sha256 = utf8(argv[3]);
    const fs::path target =
        argc == 5 ? fs::path(argv[4]) : fs::temp_directory_path() / "http-download-bench.bin";
    // No CA bundle below this folder: HTTPS URLs verify against the Windows root store.
    const vev::launcher::LauncherPaths paths = vev::launcher::launcherPathsBelow(target.parent_path());

    const double peakBefore = peakWorkingSetMib();
    SilentProgress progress;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    try {
        vev::launcher::downloadArtifactWithVerification(paths, url, target, size, sha256, progress);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "download failed: %s\n", error.what());
        status = 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The download ends with hashing the whole file; hashing it again (now from the cache) shows
    // about how much of the time that takes.
    double hashSeconds = -1;
    if (status == 0) {
        const auto hashStart = std::chrono::steady_clock::now();
        vev::launcher::sha256FileHex(target);
        hashSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - hashStart).count();
    }
    std::error_code ignored;
    fs::remove(target, ignored);

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    std::printf("size:               %.1f MiB\n", mib);
    std::printf("time (incl. hash):  %.2f s\n", seconds);
    std::printf("hash alone:         %.2f s\n", hashSeconds);
    std::printf("throughput:         %.1f MiB/s\n", seconds > 0 ? mib / seconds : 0.0);
    std::printf("peak working set:   %.1f MiB before, %.1f MiB after\n", peakBefore, peakWorkingSetMib());
    return status;
}
