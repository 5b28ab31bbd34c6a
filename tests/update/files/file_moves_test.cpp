#include "update/files/file_moves.h"

#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace vev::launcher {
namespace {

// The C runtime reports errno values in both trees (on Windows for what goes through it, such as
// the library's own file calls). The messages tell these conditions apart by their Windows names,
// so each must carry the Windows code of its meaning, never the Windows code that happens to have
// the errno's number (EEXIST is 17, which is ERROR_NOT_SAME_DEVICE).
TEST(FileErrorTextTest, ErrnoValuesTakeTheWindowsCodeOfTheirMeaningInBothTrees) {
    const struct {
        std::errc condition;
        const char* prefix;
    } cases[] = {
        {std::errc::permission_denied, "ERROR_ACCESS_DENIED (5): "},
        {std::errc::operation_not_permitted, "ERROR_ACCESS_DENIED (5): "},
        {std::errc::read_only_file_system, "ERROR_ACCESS_DENIED (5): "},
        {std::errc::device_or_resource_busy, "ERROR_SHARING_VIOLATION (32): "},
        {std::errc::text_file_busy, "ERROR_SHARING_VIOLATION (32): "},
        {std::errc::no_space_on_device, "ERROR_DISK_FULL (112): "},
        {std::errc::cross_device_link, "ERROR_NOT_SAME_DEVICE (17): "},
        {std::errc::no_such_file_or_directory, "ERROR_FILE_NOT_FOUND (2): "},
        {std::errc::file_exists, "ERROR_ALREADY_EXISTS (183): "},
        {std::errc::directory_not_empty, "ERROR_ALREADY_EXISTS (183): "},
        {std::errc::invalid_argument, "Win32 (22): "},
    };
    for (const auto& item : cases) {
        const std::error_code error = std::make_error_code(item.condition);
        SCOPED_TRACE(error.message());
        const std::string text = fileErrorText(error);
        EXPECT_EQ(text.substr(0, std::string(item.prefix).size()), item.prefix);
        EXPECT_GT(text.size(), std::string(item.prefix).size()) << "the description follows the code";
    }
}

} // namespace
} // namespace vev::launcher
