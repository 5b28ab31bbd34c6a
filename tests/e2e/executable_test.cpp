#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "wine_harness.h"

namespace vev::e2e {
namespace {

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string objdumpHeaders() {
    const ProcessResult result =
        runProcess({"x86_64-w64-mingw32-objdump", "-p", launcherExecutable().string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

TEST(LauncherExecutableTest, IsAWindowsGuiProgram) {
    const std::string headers = objdumpHeaders();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(headers, match, std::regex(R"(Subsystem\s+([0-9a-fA-F]+))"))) << headers;
    EXPECT_EQ(std::stoul(match[1].str(), nullptr, 16), 2u);
    ASSERT_TRUE(std::regex_search(headers, match, std::regex(R"(Magic\s+([0-9a-fA-F]+))")));
    EXPECT_EQ(match[1].str(), "020b"); // PE32+: a 64-bit image
}

// A player has no MinGW runtime, and a DLL beside the launcher must never be loaded in place of a
// system one: the import table names only DLLs that Windows always takes from System32.
TEST(LauncherExecutableTest, ImportsOnlyKnownWindowsDlls) {
    const std::set<std::string> knownDlls = {
        "kernel32.dll", "user32.dll",   "gdi32.dll",   "shell32.dll", "ole32.dll",    "oleaut32.dll",
        "advapi32.dll", "msvcrt.dll",   "ws2_32.dll",  "shlwapi.dll", "comdlg32.dll", "rpcrt4.dll",
        "imm32.dll",    "sechost.dll",  "combase.dll", "psapi.dll",   "normaliz.dll", "nsi.dll",
        "setupapi.dll", "wldap32.dll",  "shcore.dll",  "msctf.dll",   "clbcatq.dll",  "difxapi.dll",
        "gdiplus.dll",  "imagehlp.dll", "coml2.dll",   "ntdll.dll"};
    const std::string headers = objdumpHeaders();
    std::set<std::string> imported;
    const std::regex dllName(R"(DLL Name:\s*(\S+))");
    for (auto it = std::sregex_iterator(headers.begin(), headers.end(), dllName);
         it != std::sregex_iterator(); ++it) {
        imported.insert(lowerCase((*it)[1].str()));
    }
    ASSERT_FALSE(imported.empty()) << headers;
    EXPECT_TRUE(imported.count("kernel32.dll"));
    for (const std::string& dll : imported) {
        EXPECT_TRUE(knownDlls.count(dll)) << dll << " is not a known Windows DLL";
    }
}

// What leaves the build tree carries no debug sections (they would be downloaded with every
// self-update and mapped at every start), and names the file beside it that holds them: with it, a
// crash address of the shipped exe still resolves to a function and a source line.
TEST(LauncherExecutableTest, IsStrippedAndNamesItsDebugInformationBesideIt) {
    const fs::path exe = launcherExecutable();
    const fs::path debug = fs::path(exe.string() + ".debug");
    const ProcessResult sections = runProcess({"x86_64-w64-mingw32-objdump", "-h", exe.string()});
    ASSERT_EQ(sections.exitCode, 0) << sections.output;
    EXPECT_EQ(sections.output.find(" .debug"), std::string::npos) << sections.output;
    EXPECT_NE(sections.output.find(" .gnu_debuglink "), std::string::npos) << sections.output;
    const std::string image = readFile(exe);
    EXPECT_NE(image.find(std::string("RARIzovezur.exe.debug\0", 22)), std::string::npos);

    const ProcessResult symbols = runProcess({"x86_64-w64-mingw32-nm", debug.string()});
    ASSERT_EQ(symbols.exitCode, 0) << symbols.output.substr(0, 2000);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(symbols.output, match, std::regex(R"(([0-9a-f]+) T wWinMain\n)")))
        << symbols.output.substr(0, 2000);
    const ProcessResult line =
        runProcess({"x86_64-w64-mingw32-addr2line", "-f", "-e", exe.string(), "0x" + match[1].str()});
    ASSERT_EQ(line.exitCode, 0) << line.output;
    EXPECT_TRUE(std::regex_search(line.output, std::regex(R"(^wWinMain\n.*main\.cpp:[0-9]+)")))
        << line.output;
}

TEST(LauncherExecutableTest, ManifestAsksForTheInvokersRightsAndLongPathsWithoutCommonControls6) {
    const std::string image = readFile(launcherExecutable());
    const std::size_t begin = image.find("<assembly");
    const std::size_t end = image.find("</assembly>", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string manifest = image.substr(begin, end - begin);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("dependency"), std::string::npos) << manifest;
    // Where the player's Windows allows paths past 260 characters, the launcher takes them too.
    EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                            "true</longPathAware>"),
              std::string::npos)
        << manifest;
}

TEST(LauncherExecutableTest, CarriesIconAndVersionResources) {
    const ProcessResult resources =
        runProcess({"x86_64-w64-mingw32-windres", "-i", launcherExecutable().string(), "-O", "rc"});
    ASSERT_EQ(resources.exitCode, 0) << resources.output;
    EXPECT_NE(resources.output.find("1 14 /* RT_GROUP_ICON */"), std::string::npos);
    EXPECT_NE(resources.output.find("1 24 /* RT_MANIFEST */"), std::string::npos);
    EXPECT_NE(resources.output.find("VALUE \"FileVersion\", \"1.0.0\""), std::string::npos);
    EXPECT_NE(resources.output.find("VALUE \"ProductVersion\", \"1.0.0\""), std::string::npos);
    EXPECT_TRUE(std::regex_search(resources.output, std::regex(R"(VALUE "PrivateBuild", "[a-z0-9-]+")")));
}

// Under Wine, a shcore.dll beside a program that imports shell32 is loaded in place of the system
// one. The launcher loads shell32 from System32 at run time, after restricting the DLL search, so
// the same planted DLL must stay unloaded. The control program shows the planting itself works.
// winhttp.dll, which the launcher loads at every start to read the proxy settings, is planted too.
TEST(DllPlantingTest, DllBesideTheLauncherInTheDownloadFolderIsNotLoaded) {
    Scenario scenario;
    const fs::path downloads = scenario.directory() / "Downloads";
    fs::create_directories(downloads);
    const fs::path launcher = downloads / "RARIzovezur.exe";
    const fs::path control = downloads / "shell32_importer.exe";
    fs::copy_file(launcherExecutable(), launcher);
    fs::copy_file(win64Program("tests/e2e/shell32_importer.exe"), control);
    fs::copy_file(win64Program("tests/e2e/planted_library.dll"), downloads / "shcore.dll");
    fs::copy_file(win64Program("tests/e2e/planted_library.dll"), downloads / "winhttp.dll");
    const fs::path marker = scenario.directory() / "planted-loaded.txt";
    const std::map<std::string, std::string> environment = {{"VEV_PLANTED_MARKER", windowsPath(marker)}};

    const ProcessResult controlRun = runWindowsProgram(environment, control, {});
    EXPECT_EQ(controlRun.exitCode, 77) << controlRun.output;
    ASSERT_TRUE(fs::exists(marker)) << "the planted DLL was not loaded even without protection";
    fs::remove(marker);

    const ProcessResult result =
        scenario.runLauncher(scenario.directory() / "local", {}, launcher, environment);
    EXPECT_EQ(result.exitCode, exitCodeOfHandOver) << result.output;
    EXPECT_FALSE(fs::exists(marker)) << readFile(marker);
    EXPECT_TRUE(fs::is_directory(scenario.directory() / "local" / "ridadeduz-udozizi" / "app" / "logs"));
}

// The first buffer holds 260 units; a path that fills or overflows it must come back whole.
TEST(ExecutablePathTest, LongPathsAreReturnedWhole) {
    Scenario scenario;
    const fs::path probe = win64Program("tests/executable_path_probe.exe");
    const std::string fileName = "\\" + probe.filename().string();
    for (std::size_t target : {258u, 259u, 260u, 261u, 300u, 521u, 1100u}) {
        SCOPED_TRACE("path of " + std::to_string(target) + " characters");
        fs::path directory = scenario.directory() / std::to_string(target);
        // Windows form: "Z:" + the Linux path; each folder name stays below the 255 limit.
        std::size_t length = windowsPath(directory).size();
        ASSERT_LT(length + fileName.size() + 2, target);
        std::size_t missing = target - length - fileName.size();
        while (missing > 0) {
            const std::size_t segment = std::min<std::size_t>(missing - 1, 100);
            if (segment == 0) {
                directory += "x";
                missing -= 1;
            } else {
                directory /= std::string(segment, 'd');
                missing -= segment + 1;
            }
        }
        const fs::path copy = directory / probe.filename();
        ASSERT_EQ(windowsPath(copy).size(), target);
        fs::create_directories(directory);
        fs::copy_file(probe, copy);
        const fs::path output = scenario.directory() / ("out-" + std::to_string(target) + ".txt");
        const ProcessResult result = runProcess(
            {"bash", VEV_WINE_RUN, "--state", VEV_WINE_STATE_DIR, copy.string(), windowsPath(output)});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(readFile(output), windowsPath(copy));
    }
}

} // namespace
} // namespace vev::e2e
