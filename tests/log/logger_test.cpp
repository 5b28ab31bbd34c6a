#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "log/logger.h"
#include "scratch_directory.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

class LoggerTest : public ::testing::Test {
protected:
    ScratchDirectory scratch_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
    fs::path logFile() const { return scratch_.path() / "logs" / "rar-izovezur.elog"; }
};

// Every line is "<utc time> [LEVEL] message": the time and level prefix is 23 to 24 bytes.
const std::regex linePattern(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z \[(INFO|WARN|ERROR)\] (.*))");

TEST_F(LoggerTest, LinesCarryUtcTimeLevelAndMessage) {
    Logger log(logFile());
    EXPECT_TRUE(log.writesToFile());
    EXPECT_EQ(log.sessionExcerpt(), "");
    log.info("launcher start");
    log.warn("careful");
    log.error("broken\nacross lines");
    log.write("INFO", "direct");
    const std::string excerpt = log.sessionExcerpt();
    EXPECT_NE(excerpt.back(), '\n');
    std::smatch match;
    const std::string first = excerpt.substr(0, excerpt.find('\n'));
    ASSERT_TRUE(std::regex_match(first, match, linePattern)) << first;
    EXPECT_EQ(match[1].str(), "INFO");
    EXPECT_EQ(match[2].str(), "launcher start");
    EXPECT_NE(excerpt.find("Z [WARN] careful\n"), std::string::npos) << excerpt;
    EXPECT_NE(excerpt.find("Z [ERROR] broken\nacross lines\n"), std::string::npos) << excerpt;
    EXPECT_TRUE(excerpt.ends_with("Z [INFO] direct"));
    EXPECT_GT(fs::file_size(logFile()), 513u);
}

TEST_F(LoggerTest, KeepsTheNewest512Lines) {
    Logger log(logFile());
    for (int i = 0; i < 513; ++i) {
        log.info("line " + std::to_string(i));
    }
    const std::string excerpt = log.sessionExcerpt();
    EXPECT_EQ(std::count(excerpt.begin(), excerpt.end(), '\n'), 511);
    EXPECT_EQ(excerpt.find("] line 0\n"), std::string::npos);
    EXPECT_NE(excerpt.find("] line 1\n"), std::string::npos);
    EXPECT_TRUE(excerpt.ends_with("] line 512"));
}

// Lines of exactly 1000 bytes: 98 of them hold 98098 bytes with their line ends; a 99th passes
// the 98304-byte budget, so the oldest goes.
TEST_F(LoggerTest, ByteBudgetDropsTheOldestLines) {
    Logger log(logFile());
    const std::size_t prefix = std::string("2026-01-01T00:00:00Z [INFO] ").size();
    auto lineNumbered = [prefix](int i) {
        std::string message = "#" + std::to_string(i) + " ";
        message.resize(1000 - prefix, 'x');
        return message;
    };
    for (int i = 0; i < 99; ++i) {
        log.info(lineNumbered(i));
    }
    // The excerpt shows at most 49152 bytes: 49 lines of 1000 bytes with 48 line ends between them.
    const std::string excerpt = log.sessionExcerpt();
    EXPECT_EQ(excerpt.size(), 49u * 1000u + 48u);
    EXPECT_TRUE(excerpt.ends_with(lineNumbered(98)));
    EXPECT_EQ(excerpt.find("#49 "), std::string::npos);
    EXPECT_NE(excerpt.find("#50 "), std::string::npos);
}

TEST_F(LoggerTest, ExcerptLimits) {
    {
        Logger log(logFile());
        log.info(std::string(200000, 'h'));
        EXPECT_EQ(log.sessionExcerpt(), ""); // too long for the buffer: it removed itself
        log.info("after");
        EXPECT_TRUE(log.sessionExcerpt().ends_with("] after"));
        EXPECT_EQ(log.sessionExcerpt().find('\n'), std::string::npos);
        // The long line still reached the file: header plus a record of more than 200000 bytes.
        EXPECT_GT(fs::file_size(logFile()), 200000u);
    }
    {
        Logger log(logFile());
        log.info("older");
        log.info(std::string(60000, 's'));
        EXPECT_EQ(log.sessionExcerpt(), std::string(49152, 's'));
    }
    {
        // The cut falls inside a two-byte character: the excerpt starts at the next whole one.
        Logger log(logFile());
        std::string message;
        while (message.size() < 60000) {
            message += "\xC3\xA9";
        }
        message += "!"; // an odd tail puts the 49152-byte cut on a continuation byte
        log.info(message);
        const std::string excerpt = log.sessionExcerpt();
        EXPECT_EQ(excerpt.size(), 49151u);
        EXPECT_TRUE(message.ends_with(excerpt));
        EXPECT_EQ(static_cast<unsigned char>(excerpt.front()), 0xC3u);
    }
    {
        Logger log(logFile());
        log.info(std::string(30000, 'a'));
        log.info(std::string(30000, 'b'));
        const std::string excerpt = log.sessionExcerpt();
        EXPECT_EQ(excerpt.size(), 30000u + std::string("2026-01-01T00:00:00Z [INFO] ").size());
        EXPECT_TRUE(excerpt.ends_with(std::string(30000, 'b')));
    }
}

// The log file only grows, run after run; past 1 MiB at a start it moves aside to one ".old"
// file (replacing the previous one) and the run begins a new file. At the limit it stays.
TEST_F(LoggerTest, AFilePastTheLimitMovesAsideAtTheStartOfARun) {
    const fs::path rotated = scratch_.path() / "logs" / "rar-izovezur.elog.old";
    EXPECT_EQ(rotatedLogFilePath(logFile()), rotated);
    const auto writeBytes = [](const fs::path& file, std::size_t size, char fill) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(size, fill);
    };

    writeBytes(logFile(), Logger::maxFileBytes, 'a');
    { Logger log(logFile()); }
    EXPECT_FALSE(fs::exists(rotated));
    EXPECT_GT(fs::file_size(logFile()), Logger::maxFileBytes);

    writeBytes(logFile(), Logger::maxFileBytes + 1, 'b');
    writeBytes(rotated, 10, 'z');
    {
        Logger log(logFile());
        log.info("first line after the rotation");
    }
    EXPECT_EQ(fs::file_size(rotated), Logger::maxFileBytes + 1);
    std::ifstream moved(rotated, std::ios::binary);
    EXPECT_EQ(moved.get(), 'b');
    // A new file: one session header and its record, nothing of before.
    std::ifstream fresh(logFile(), std::ios::binary);
    std::string magic(8, '\0');
    fresh.read(magic.data(), 8);
    EXPECT_EQ(magic, "ZOZORAV1");
    EXPECT_LT(fs::file_size(logFile()), 2000u);
}

TEST_F(LoggerTest, UnopenableFileLeavesAMemoryOnlyLogger) {
    fs::create_directories(logFile()); // a directory where the log file belongs
    Logger log(logFile());
    EXPECT_FALSE(log.writesToFile());
    log.info("still remembered");
    log.warn("and this");
    const std::string excerpt = log.sessionExcerpt();
    EXPECT_NE(excerpt.find("[INFO] still remembered\n"), std::string::npos);
    EXPECT_TRUE(excerpt.ends_with("[WARN] and this"));
}

TEST_F(LoggerTest, UncreatableFolderThrowsTheFilesystemError) {
    { std::ofstream(scratch_.path() / "file") << "x"; }
    try {
        Logger log(scratch_.path() / "file" / "logs" / "rar-izovezur.elog");
        FAIL() << "constructed below a file";
    } catch (const fs::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("create_directories"), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace vev::launcher
