// vev-release-tool's binding commands: a partner's launcher is made from the built one by
// rewriting the slot in place, so the file must keep its size and every byte but the payload's,
// and every refusal must leave the file exactly as it was.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "release_tool_test_support.h"
#include "scratch_directory.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using launcher::testing::ScratchDirectory;

class ReleaseToolBindingTest : public ::testing::Test {
protected:
    fs::path launcher(const std::string& content, const std::string& name = "RARIzovezur.exe") const {
        const fs::path path = scratch_.path() / name;
        writeFileText(path, content);
        return path;
    }

    ScratchDirectory scratch_{"release-binding-" +
                              std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
};

TEST_F(ReleaseToolBindingTest, WriteShowBlankAndHashWorkInPlace) {
    const fs::path exe = launcher(launcherImage(bindingDocument("brenmor")));
    const std::string blankHash = sha256Hex(launcherImage(""));

    const ToolRun hash = releaseTool({"binding", "hash", exe.string()});
    EXPECT_EQ(hash.exitCode, 0) << hash.err;
    EXPECT_EQ(hash.out, blankHash + "\n");
    EXPECT_EQ(releaseTool({"binding", "show", exe.string()}).out,
              "distributionMode: single_partner\nlockedPartnerSlug: brenmor\n");

    const ToolRun write = releaseTool({"binding", "write", "--slug", "acme-games_2", exe.string()});
    ASSERT_EQ(write.exitCode, 0) << write.err;
    EXPECT_EQ(readFileText(exe), launcherImage(bindingDocument("acme-games_2")));
    EXPECT_EQ(releaseTool({"binding", "show", exe.string()}).out,
              "distributionMode: single_partner\nlockedPartnerSlug: acme-games_2\n");
    EXPECT_EQ(releaseTool({"binding", "hash", exe.string()}).out, blankHash + "\n");

    // The longest slug still fits, with --slug=VALUE spelled the other way.
    const std::string longest(64, 'z');
    ASSERT_EQ(releaseTool({"binding", "write", "--slug=" + longest, exe.string()}).exitCode, 0);
    EXPECT_EQ(readFileText(exe), launcherImage(bindingDocument(longest)));

    const ToolRun blank = releaseTool({"binding", "blank", exe.string()});
    ASSERT_EQ(blank.exitCode, 0) << blank.err;
    EXPECT_EQ(readFileText(exe), launcherImage(""));
    EXPECT_EQ(releaseTool({"binding", "show", exe.string()}).out, "no binding\n");
    EXPECT_EQ(releaseTool({"binding", "hash", exe.string()}).out, blankHash + "\n");

    // Blanking a blank slot changes nothing.
    ASSERT_EQ(releaseTool({"binding", "blank", exe.string()}).exitCode, 0);
    EXPECT_EQ(readFileText(exe), launcherImage(""));
}

TEST_F(ReleaseToolBindingTest, AFileWithoutASlotIsHashedAsItIs) {
    const fs::path plain = launcher("abc", "plain.exe");
    EXPECT_EQ(releaseTool({"binding", "hash", plain.string()}).out,
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\n");
}

struct Refusal {
    const char* name;
    std::vector<std::string> command; // EXE is appended
    std::string content;
    std::string message;
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

class ReleaseToolBindingRefusalTest : public ReleaseToolBindingTest,
                                      public ::testing::WithParamInterface<Refusal> {};

TEST_P(ReleaseToolBindingRefusalTest, LeavesTheFileByteIdentical) {
    const Refusal& refusal = GetParam();
    const fs::path exe = launcher(refusal.content);
    std::vector<std::string> command = refusal.command;
    command.push_back(exe.string());
    const ToolRun run = releaseTool(command);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find(refusal.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(readFileText(exe), refusal.content);
}

const std::string bound = launcherImage(bindingDocument("brenmor"));
const std::string noSlot =
    std::string("MZ\x90\0 no slot here", 17) + "\n--RAR-IZOVEZUR-SOURCE-BINDING-V1--\n but no end marker";
const std::string badSlug = "invalid partner slug";

INSTANTIATE_TEST_SUITE_P(
    Table, ReleaseToolBindingRefusalTest,
    ::testing::Values(
        Refusal{"OneCharacter", {"binding", "write", "--slug", "a"}, bound, badSlug},
        Refusal{"TooLong", {"binding", "write", "--slug", std::string(65, 'a')}, bound, badSlug},
        Refusal{"CapitalLetter", {"binding", "write", "--slug", "Brenmor"}, bound, badSlug},
        Refusal{"LeadingHyphen", {"binding", "write", "--slug", "-brenmor"}, bound, badSlug},
        Refusal{"LeadingUnderscore", {"binding", "write", "--slug", "_brenmor"}, bound, badSlug},
        Refusal{"Dot", {"binding", "write", "--slug", "bren.mor"}, bound, badSlug},
        Refusal{"Space", {"binding", "write", "--slug", "bren mor"}, bound, badSlug},
        // A slug that would break out of the JSON string.
        Refusal{"Quote", {"binding", "write", "--slug", "ab\",\"x\":\"y"}, bound, badSlug},
        Refusal{"WriteWithoutSlot",
                {"binding", "write", "--slug", "acme"},
                noSlot,
                "no launcher source binding slot"},
        Refusal{"BlankWithoutSlot", {"binding", "blank"}, noSlot, "no launcher source binding slot"},
        Refusal{"ShowWithoutSlot", {"binding", "show"}, noSlot, "no launcher source binding slot"},
        Refusal{"ShowInvalid",
                {"binding", "show"},
                launcherImage("{\"schemaVersion\":2}"),
                "unsupported launcher source schema"}),
    [](const ::testing::TestParamInfo<Refusal>& row) { return std::string(row.param.name); });

TEST_F(ReleaseToolBindingTest, UsageErrorsTouchNothing) {
    const fs::path exe = launcher(bound);
    const fs::path other = launcher(bound, "other.exe");
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"binding", "write", exe.string()},
             {"binding", "write", "--slug", "", exe.string()},
             {"binding", "write", "--slug", "acme", exe.string(), other.string()},
             {"binding", "write", "--slug", "acme", "--mode", "x", exe.string()},
             {"binding", "blank"},
             {"binding", "blank", exe.string(), other.string()},
             {"binding", "hash"},
             {"binding"}}) {
        const ToolRun run = releaseTool(command);
        EXPECT_EQ(run.exitCode, 2) << command.size() << ": " << run.err;
    }
    EXPECT_EQ(readFileText(exe), bound);
    EXPECT_EQ(readFileText(other), bound);
}

TEST_F(ReleaseToolBindingTest, AMissingFileIsRefused) {
    const fs::path missing = scratch_.path() / "missing.exe";
    for (const char* command : {"blank", "hash", "show"}) {
        EXPECT_EQ(releaseTool({"binding", command, missing.string()}).exitCode, 1) << command;
    }
    EXPECT_EQ(releaseTool({"binding", "write", "--slug", "acme", missing.string()}).exitCode, 1);
    EXPECT_FALSE(fs::exists(missing));
}

} // namespace
} // namespace vev::tools::testing
