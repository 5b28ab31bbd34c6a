#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sha256_hex.h"
#include "tool_test_support.h"

namespace vev::tools::testing {

// The tool's whole logic in this process, with its output captured.
ToolRun releaseTool(const std::vector<std::string>& arguments);
// The built vev-release-tool program, with stdin from /dev/null and its output captured.
ToolRun releaseToolProgram(const std::vector<std::string>& arguments);

void writeFileText(const std::filesystem::path& path, std::string_view content);

// The names directly in a folder, sorted.
std::vector<std::string> namesIn(const std::filesystem::path& directory);

// The smallest client directory a launcher installs: bin/Client.exe with this content, and
// packaged_assets with one .pak and one .res package.
void makeInstallableClient(const std::filesystem::path& root, std::string_view executable = "client code");

// The options of the members every manifest needs, as manifest write and release take them. Every
// value differs from every other, so a member written into the wrong field shows.
std::vector<std::string> manifestMemberArguments();

using launcher::testing::sha256Hex;

// A stand-in for a launcher executable: bytes on both sides of a binding slot, zero bytes among
// them, so that any write outside the payload area or any change of size shows.
std::string launcherImage(std::string_view payload);
std::string bindingDocument(std::string_view slug);

inline constexpr unsigned long dosDate1980 = 0x00210000; // 1980-01-01 00:00:00
inline constexpr unsigned long utf8NameFlag = 0x0800;

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned long method = 0;
    unsigned long flag = 0;
    unsigned long dosDate = 0;
    unsigned long versionNeeded = 0;
    unsigned long extraBytes = 0;
    bool crcMatches = false;
    // The extra fields of the entry's local header (extraBytes counts the central directory's).
    std::string localExtra{};
};

// Every entry in archive order, read with minizip's unzip interface (the library the launcher
// extracts with), each to its end so that the library checks its CRC.
std::vector<ZipEntry> readZip(const std::filesystem::path& path);

} // namespace vev::tools::testing
