#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include "startup_fallback.h"
#include "ui/text_utils.h"
#include "ui/ui_language.h"
#include "win32_test_support.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readWholeFile;
using testing::ScopedEnvironmentVariable;
using testing::ScratchDirectory;

// regex_match must consume the whole string, so a match proves there is exactly one complete line
// ending in a newline. Group 1 is the text after the level tag.
const std::regex fallbackLine(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z \[ERROR\] ([^\n]*)\n)");

// GetTempPathW reads TMP first, so a test can point the fallback file at its own folder.
class StartupFallbackTest : public ::testing::Test {
protected:
    // Named after the running test, so each test gets its own folder name. As a fixture member it
    // outlives the locals of the test body, including the TMP override.
    ScratchDirectory scratch_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
};

TEST_F(StartupFallbackTest, AppendsOneLinePerFailure) {
    ScopedEnvironmentVariable tmp(L"TMP", scratch_.path().wstring());
    const std::string first = earlyStartupFailureMessage("create_directories: Access is denied");
    const fs::path path = writeStartupFallbackLog(first);
    EXPECT_EQ(path, scratch_.path() / "rar-izovezur-startup-fallback.log");
    const std::string once = readWholeFile(path);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(once, match, fallbackLine)) << once;
    EXPECT_EQ(match[1].str(),
              "launcher failed before normal diagnostics completed: create_directories: Access is denied");

    writeStartupFallbackLog(std::string(unknownEarlyStartupFailureMessage));
    const std::string twice = readWholeFile(path);
    ASSERT_EQ(twice.substr(0, once.size()), once);
    const std::string second = twice.substr(once.size());
    ASSERT_TRUE(std::regex_match(second, match, fallbackLine)) << second;
    EXPECT_EQ(match[1].str(), "launcher failed before normal diagnostics completed: unknown exception");
    EXPECT_EQ(twice.find('\r'), std::string::npos);
}

TEST_F(StartupFallbackTest, KeepsNonAsciiTextAndCreatesAMissingTemporaryFolder) {
    // Two levels are missing here, so creating just the last folder would not be enough.
    const fs::path folder = scratch_.path() / L"a\u00E7\u00E3o" / L"tmp";
    ScopedEnvironmentVariable tmp(L"TMP", folder.wstring());
    // UTF-8 bytes written as escapes. A hex escape swallows every hex digit after it, so split the
    // literal if the next letter is a to f.
    const std::string message = earlyStartupFailureMessage("n\xC3\xA3o foi poss\xC3\xADvel");
    const fs::path path = writeStartupFallbackLog(message);
    EXPECT_EQ(path, folder / "rar-izovezur-startup-fallback.log");
    std::smatch match;
    const std::string content = readWholeFile(path);
    ASSERT_TRUE(std::regex_match(content, match, fallbackLine)) << content;
    EXPECT_EQ(match[1].str(), message);
}

TEST_F(StartupFallbackTest, UnwritableFolderLeavesNoFileAndDoesNotThrow) {
    std::ofstream(scratch_.path() / "file", std::ios::binary) << "x";
    // A regular file stands where a parent folder is needed, so the folder cannot be created. The
    // intended path is still returned, so a returned path does not prove that a file exists.
    const fs::path folder = scratch_.path() / "file" / "below";
    ScopedEnvironmentVariable tmp(L"TMP", folder.wstring());
    fs::path path;
    EXPECT_NO_THROW(path = writeStartupFallbackLog("message"));
    EXPECT_EQ(path, folder / "rar-izovezur-startup-fallback.log");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(StartupFallbackTest, TooLongTemporaryFolderFallsBackToTheCurrentDirectory) {
    // The 250 extra characters push the path past MAX_PATH (260): a 40-character scratch path
    // gives 40 + 1 + 250 = 291.
    ScopedEnvironmentVariable tmp(L"TMP", scratch_.path().wstring() + L"\\" + std::wstring(250, L't'));
    const fs::path previous = fs::current_path();
    fs::current_path(scratch_.path());
    const fs::path path = writeStartupFallbackLog("message");
    // Restored before the checks, because Windows will not remove a folder that is a process's
    // current directory. The returned path is relative, so the file is read below through
    // scratch_.
    fs::current_path(previous);
    EXPECT_EQ(path, fs::path("rar-izovezur-startup-fallback.log"));
    std::smatch match;
    const std::string content = readWholeFile(scratch_.path() / "rar-izovezur-startup-fallback.log");
    EXPECT_TRUE(std::regex_match(content, match, fallbackLine)) << content;
}

TEST(EarlyFailureUserMessageTest, NamesTheFailureAndTheFallbackFile) {
    const fs::path path = L"C:\\Users\\Jo\u00E3o\\AppData\\Local\\Temp\\rar-izovezur-startup-fallback.log";
    const std::string pathText =
        "C:\\Users\\Jo\xC3\xA3o\\AppData\\Local\\Temp\\rar-izovezur-startup-fallback.log";
    const std::string message = earlyStartupFailureMessage("could not resolve LOCALAPPDATA");
    const std::string intro =
        detectUiLanguage() == "pt"
            ? "O launcher falhou antes de concluir o diagn\xC3\xB3stico normal. Tente abrir "
              "novamente. Se continuar, envie o arquivo de diagn\xC3\xB3stico abaixo ao suporte."
            : "The launcher failed before normal diagnostics completed. Try opening it again. If "
              "it continues, send the diagnostic file below to support.";
    EXPECT_EQ(earlyFailureUserMessage(message, path, true),
              intro + "\n\n" + message + "\nFallback diagnostic: " + pathText);
    // After a non-standard exception nothing more is trusted: a short English text only.
    EXPECT_EQ(earlyFailureUserMessage(std::string(unknownEarlyStartupFailureMessage), path, false),
              "The launcher failed before normal diagnostics completed.\n\nFallback diagnostic: " + pathText);
}

} // namespace
} // namespace vev::launcher
