// Hashes a sparse file of 3 GiB with sha256FileHex and reports the digest, the time taken, the
// throughput and the process's peak resident memory before and after. A release archive of that
// size must hash without its size showing up in the memory the launcher needs.
//
//   sha256_file_bench [size in MiB]      (default 3072; the file goes into the temporary folder)
//
// The exit code is 0 when the digest agrees with sha256sum (or sha256sum is not installed) and 1
// otherwise.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ui/text_utils.h"
#include "update/files/sha256.h"

namespace {

namespace fs = std::filesystem;

long peakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux
}

// The benchmark's folder and file, removed again however the run ends.
class TemporaryFolder {
public:
    TemporaryFolder() : path_(fs::temp_directory_path() / ("vev-sha256-bench-" + std::to_string(getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void createSparseFile(const fs::path& path, std::uint64_t size) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (descriptor < 0) {
        throw std::runtime_error("could not create " + path.string());
    }
    const bool sized = ::ftruncate(descriptor, static_cast<off_t>(size)) == 0;
    ::close(descriptor);
    if (!sized) {
        throw std::runtime_error("could not size " + path.string());
    }
}

// The digest sha256sum prints for the file, or an empty text when it cannot be run.
std::string sha256sumOf(const fs::path& path) {
    if (path.string().find('\'') != std::string::npos ||
        std::system("command -v sha256sum >/dev/null 2>&1") != 0) {
        return {};
    }
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char digest[65] = {};
    const std::size_t read = std::fread(digest, 1, 64, pipe);
    ::pclose(pipe);
    return read == 64 ? std::string(digest, 64) : std::string();
}

} // namespace

int main(int argc, char** argv) {
    try {
        const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 3072;
        const std::uint64_t size = mib * 1024 * 1024;
        const TemporaryFolder folder;
        const fs::path file = folder.path() / "release.zip";
        createSparseFile(file, size);

        const long rssBefore = peakResidentKib();
        const auto start = std::chrono::steady_clock::now();
        const std::string digest = vev::launcher::sha256FileHex(file);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const long rssAfter = peakResidentKib();

        std::cout << "file:            " << file.string() << " (" << vev::launcher::formatByteSize(size)
                  << ", sparse)\n";
        std::cout << "sha256FileHex:   " << digest << "\n";
        std::cout << "elapsed:         " << elapsed.count() << " s\n";
        std::cout << "throughput:      " << static_cast<double>(size) / (1024.0 * 1024.0) / elapsed.count()
                  << " MiB/s\n";
        std::cout << "peak RSS before: " << rssBefore << " KiB\n";
        std::cout << "peak RSS after:  " << rssAfter << " KiB (growth " << rssAfter - rssBefore << " KiB)\n";

        const std::string expected = sha256sumOf(file);
        if (expected.empty()) {
            std::cout << "sha256sum:       not available, digest not compared\n";
            return 0;
        }
        const bool agrees = expected == digest;
        std::cout << "sha256sum:       " << expected << (agrees ? " (agrees)" : " (DIFFERS)") << "\n";
        return agrees ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "sha256_file_bench: " << error.what() << "\n";
        return 2;
    }
}
