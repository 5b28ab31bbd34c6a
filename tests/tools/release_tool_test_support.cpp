#include "release_tool_test_support.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unzip.h>

#include "release_tool.h"
#include "scratch_directory.h"

extern char** environ;

namespace vev::tools::testing {

ToolRun releaseTool(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    ToolRun run;
    run.exitCode = runReleaseTool(arguments, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

ToolRun releaseToolProgram(const std::vector<std::string>& arguments) {
    const launcher::testing::ScratchDirectory capture("release-tool-output");
    const std::filesystem::path out = capture.path() / "stdout";
    const std::filesystem::path err = capture.path() / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> command = {VEV_RELEASE_TOOL_EXECUTABLE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : command) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ToolRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << spawned;
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFileText(out);
    run.err = readFileText(err);
    return run;
}

std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFileText(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

std::string launcherImage(std::string_view payload) {
    std::string image("MZ\x90\0\x03\0\0\0 launcher code", 22);
    image += "\n--RAR-IZOVEZUR-SOURCE-BINDING-V1--\n";
    image += payload;
    image.append(512 - payload.size(), ' ');
    image += "\n--RAR-IZOVEZUR-SOURCE-BINDING-END--\n";
    image += std::string("\0\0\xFF\x7F resources", 14);
    return image;
}

std::string bindingDocument(std::string_view slug) {
    return "{\n  \"schemaVersion\": 1,\n  \"distributionMode\": \"single_partner\",\n  "
           "\"lockedPartnerSlug\": \"" +
           std::string(slug) + "\"\n}\n";
}

namespace {

struct UnzipClose {
    void operator()(unzFile file) const noexcept { unzClose(file); }
};

} // namespace

std::vector<ZipEntry> readZip(const std::filesystem::path& path) {
    std::vector<ZipEntry> entries;
    const std::unique_ptr<void, UnzipClose> zip(unzOpen64(path.c_str()));
    if (!zip) {
        ADD_FAILURE() << "unzip cannot open " << path;
        return entries;
    }
    unz_global_info64 global{};
    EXPECT_EQ(unzGetGlobalInfo64(zip.get(), &global), UNZ_OK);
    for (int result = unzGoToFirstFile(zip.get()); result == UNZ_OK; result = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        char name[512] = {};
        EXPECT_EQ(unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0),
                  UNZ_OK);
        ZipEntry entry{name,
                       {},
                       info.compression_method,
                       info.flag,
                       info.dosDate,
                       info.version_needed,
                       info.size_file_extra,
                       false};
        EXPECT_EQ(unzOpenCurrentFile(zip.get()), UNZ_OK) << name;
        char buffer[8192];
        for (int count; (count = unzReadCurrentFile(zip.get(), buffer, sizeof buffer)) != 0;) {
            if (count < 0) {
                ADD_FAILURE() << "cannot read " << name << ": " << count;
                break;
            }
            entry.content.append(buffer, static_cast<std::size_t>(count));
        }
        entry.crcMatches = unzCloseCurrentFile(zip.get()) == UNZ_OK;
        entries.push_back(std::move(entry));
    }
    EXPECT_EQ(entries.size(), global.number_entry);
    return entries;
}

} // namespace vev::tools::testing
