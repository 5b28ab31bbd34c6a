#include "release_tool_test_support.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <unzip.h>

#include "release_tool.h"
#include "scratch_directory.h"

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
    return runToolProgram(VEV_RELEASE_TOOL_EXECUTABLE, arguments, capture.path());
}

void writeFileText(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::vector<std::string> namesIn(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void makeInstallableClient(const std::filesystem::path& root, std::string_view executable) {
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "packaged_assets" / "ui");
    writeFileText(root / "bin" / "Client.exe", executable);
    writeFileText(root / "packaged_assets" / "world.pak", "world package");
    writeFileText(root / "packaged_assets" / "ui" / "strings.res", "strings");
}

std::vector<std::string> manifestMemberArguments() {
    return {"--channel",          "beta",
            "--release-id",       "client-2026-01-02",
            "--version",          "2.4.1",
            "--published-at",     "2026-01-02T03:04:05Z",
            "--zip-url",          "http://127.0.0.1:47613/duv-ozurevo/beta/client.zip",
            "--entry-executable", "bin/Client.exe"};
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
        entry.localExtra.resize(
            static_cast<std::size_t>(std::max(unzGetLocalExtrafield(zip.get(), nullptr, 0), 0)));
        EXPECT_EQ(unzGetLocalExtrafield(zip.get(), entry.localExtra.data(),
                                        static_cast<unsigned>(entry.localExtra.size())),
                  static_cast<int>(entry.localExtra.size()))
            << name;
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
