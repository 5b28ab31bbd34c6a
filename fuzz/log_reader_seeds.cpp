// Writes valid encrypted logs under the build tree's development log key into a folder, as seeds
// for log_reader_fuzzer: the key is made per build tree, so these cannot live in the repository.
// Usage: log_reader_seeds PUBLIC_KEY.pem FOLDER

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "log/encrypted_log_writer.h"

namespace {

using namespace vev::launcher;

// Gives every inner vector a writer of its own on the same file, so the outer list sets the
// sessions and their order. The first open or append that fails ends the whole log, and what was
// written up to then stays on disk.
bool writeLog(const std::filesystem::path& file, const std::string& publicKey,
              const std::vector<std::vector<std::string>>& sessions) {
    // Done once before the loop: a rerun must not build on an old file, yet later sessions need
    // what earlier ones wrote. A file that does not exist is no error here.
    std::filesystem::remove(file);
    for (const std::vector<std::string>& lines : sessions) {
        // Declared inside the loop, so it is destroyed before the next session opens the file.
        EncryptedLogWriter writer;
        std::string error;
        if (!writer.open(file, {"eidnq-yqhp-ptzw-p8", "launcher", "fuzz-seed", "1.0.0", "beta"}, publicKey,
                         &error)) {
            std::fprintf(stderr, "log_reader_seeds: %s\n", error.c_str());
            return false;
        }
        for (const std::string& line : lines) {
            if (!writer.append(line, &error)) {
                std::fprintf(stderr, "log_reader_seeds: %s\n", error.c_str());
                return false;
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: log_reader_seeds PUBLIC_KEY.pem FOLDER\n");
        return 2;
    }
    std::ifstream keyFile(argv[1], std::ios::binary);
    const std::string publicKey((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder);
    // The chain stops at the first log that fails, and the exit code becomes 1. The explicit
    // length 24 covers the whole odd line: 13 bytes up to the escape byte, then 11 more.
    const bool written =
        writeLog(folder / "one-session.elog", publicKey,
                 {{"2024-05-01T12:00:00Z [INFO] launcher started", "2024-05-01T12:00:01Z [WARN] offline"}}) &&
        writeLog(folder / "two-sessions.elog", publicKey,
                 {{"2024-05-01T12:00:00Z [INFO] first"}, {"2024-05-01T12:01:00Z [ERROR] second", ""}}) &&
        writeLog(folder / "odd-lines.elog", publicKey,
                 {{std::string("bytes \xff\xfe and \x1b[2J escape", 24), std::string(3000, 'x'),
                   "\xc3\xa7\xc3\xa3o"}}) &&
        writeLog(folder / "empty-session.elog", publicKey, {{}});
    return written ? 0 : 1;
}
