#include "update/manifest/release_id.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace vev::launcher {
namespace {

TEST(PlainReleaseIdTest, DeviceNamesAndNamesWindowsWouldChangeAreRefused) {
    for (const char* refused : {"CON", "con", "Prn", "AUX", "nul", "NUL.zip", "nul.tar.gz", "COM1",
                                "com9.txt", "Lpt1", "LPT9", "client.", "client ", "..", ".", ""}) {
        SCOPED_TRACE(refused);
        try {
            requirePlainReleaseId(refused);
            ADD_FAILURE() << "taken";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "release id is not a valid folder name: '" + std::string(refused) + "'");
        }
    }
    for (const char* taken : {"client-1", "2026.03.1", "CONSOLE", "con-client", "nul_1", "COM10", "com0",
                              "LPT", "lpt1x", "aux-2.0", ".hidden", "a.con"}) {
        SCOPED_TRACE(taken);
        EXPECT_NO_THROW(requirePlainReleaseId(taken));
    }
}

} // namespace
} // namespace vev::launcher
