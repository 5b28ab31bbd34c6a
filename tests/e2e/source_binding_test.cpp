// The partner binding as it travels in the real RARIzovezur.exe: the slot the build leaves in
// the image, what the launcher logs about it under Wine, and copies the vendor's release tool
// rebinds or blanks.

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wine_harness.h"

namespace vev::e2e {
namespace {

// The line breaks belong to the markers, which makes them 36 and 37 bytes long. The slot's size
// and the payload offset computed below depend on that.
const std::string beginMarker = "\n--RAR-IZOVEZUR-SOURCE-BINDING-V1--\n";
const std::string endMarker = "\n--RAR-IZOVEZUR-SOURCE-BINDING-END--\n";
// These 99 bytes are compared one by one with the image, so the indentation, the key order and the
// final line break matter as much as the values.
const std::string asBuiltDocument = "{\n"
                                    "  \"schemaVersion\": 1,\n"
                                    "  \"distributionMode\": \"single_partner\",\n"
                                    "  \"lockedPartnerSlug\": \"brenmor\"\n"
                                    "}\n";

// Matched as the end of a log line, since other text stands in front of the level.
const std::string loadedBrenmor = "[INFO] loaded embedded launcher source binding for partner 'brenmor'";
const std::string usingBrenmor = "[INFO] using launcher source binding for partner 'brenmor'";

// Moves on by one character after a hit, so overlapping hits count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const std::string& haystack, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Leaves the exit code for the caller to check; a failing tool does not fail the test by itself.
ProcessResult releaseTool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {VEV_RELEASE_TOOL};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv);
}

// Returns the tool's output as printed, including its final line break, so a hash from another
// source needs one appended before the two are compared.
std::string bindingHash(const fs::path& executable) {
    const ProcessResult result = releaseTool({"binding", "hash", executable.string()});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// Where in the file the loader puts the byte the slot's export names: the export's RVA, moved
// by the difference between the virtual address and the file offset of the section holding it.
std::uint64_t exportFileOffset(const fs::path& executable, const std::string& name) {
    const ProcessResult headers = runProcess({"x86_64-w64-mingw32-objdump", "-p", executable.string()});
    EXPECT_EQ(headers.exitCode, 0) << headers.output;
    std::smatch match;
    // "[   0] +base[   1] 44eba0 Export RVA" then, in the name table, "[   0] RARIzovezurSourceBindingSlot".
    if (!std::regex_search(headers.output, match,
                           std::regex(R"(\+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA)"))) {
        ADD_FAILURE() << "no exported address in\n" << headers.output;
        return 0;
    }
    // This is the address of the first export listed. The check that follows requires entry 0 of
    // the name table to carry the expected name, which ties the two together.
    const std::uint64_t rva = std::stoull(match[1].str(), nullptr, 16);
    EXPECT_TRUE(std::regex_search(headers.output, std::regex(R"(\[\s*0\]\s+)" + name + R"(\s)")))
        << headers.output;
    std::smatch imageBase;
    EXPECT_TRUE(std::regex_search(headers.output, imageBase, std::regex(R"(ImageBase\s+([0-9a-fA-F]+))")));
    // The section table lists absolute virtual addresses, so the image base has to be added to the
    // RVA before the two can be compared.
    const std::uint64_t address = std::stoull(imageBase[1].str(), nullptr, 16) + rva;

    const ProcessResult sections = runProcess({"x86_64-w64-mingw32-objdump", "-h", executable.string()});
    // Captures name, size, virtual address and file offset; the load address between the last two
    // is matched but not captured.
    const std::regex row(R"(\s*\d+\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+))");
    for (auto it = std::sregex_iterator(sections.output.begin(), sections.output.end(), row);
         it != std::sregex_iterator(); ++it) {
        const std::uint64_t size = std::stoull((*it)[2].str(), nullptr, 16);
        const std::uint64_t start = std::stoull((*it)[3].str(), nullptr, 16);
        // The end is exclusive, so an address on a boundary belongs to the following section. With
        // a section at 14044e000 stored at file offset 44c400, address 14044eba0 lies ba0 into it
        // and gives 44cfa0.
        if (address >= start && address < start + size) {
            return address - start + std::stoull((*it)[4].str(), nullptr, 16);
        }
    }
    ADD_FAILURE() << "no section holds address " << std::hex << address << "\n" << sections.output;
    return 0;
}

// GoogleTest builds a new fixture for each test, so tests do not share scenario_; several runs
// within one test do.
class SourceBindingTest : public ::testing::Test {
protected:
    // A copy of the built launcher, as a player finds it in a download folder.
    fs::path downloadedLauncher(const std::string& folder = "Downloads") const {
        const fs::path directory = scenario_.directory() / folder;
        fs::create_directories(directory);
        const fs::path copy = directory / "RARIzovezur.exe";
        fs::copy_file(launcherExecutable(), copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    // Returns the log lines of the launcher passed in, not those of the installed copy. With no
    // session it records a failure and returns no lines, so a caller's checks for absent lines
    // cannot turn the test green.
    std::vector<std::string> runAndReadLog(const fs::path& executable,
                                           const std::vector<std::string>& arguments = {}) {
        const fs::path localAppData = scenario_.directory() / "local";
        // Without this, a second run in the same test would find the earlier run's installed
        // launcher and log, and front() would return the earlier run's session.
        fs::remove_all(localAppData);
        const ProcessResult result = scenario_.runLauncher(localAppData, arguments, executable);
        EXPECT_EQ(result.exitCode, exitCodeOfHandOver) << result.output;
        const DecryptedLog log =
            readLauncherLog(localAppData / "ridadeduz-udozizi" / "app" / "logs" / "rar-izovezur.elog");
        EXPECT_TRUE(log.clean) << log.readerOutput;
        // The launcher that was started; the installed copy it hands over to has a session of its own.
        if (log.sessions.empty()) {
            ADD_FAILURE() << log.readerOutput;
            return {};
        }
        return log.sessions.front().lines;
    }

    Scenario scenario_;
};

TEST_F(SourceBindingTest, TheBuiltImageHoldsOneExportedSlotBoundToBrenmor) {
    const std::string image = readFile(launcherExecutable());
    // Only inside the slot: the launcher's code builds the markers from pieces.
    EXPECT_EQ(occurrences(image, beginMarker), 1u);
    EXPECT_EQ(occurrences(image, endMarker), 1u);

    const std::size_t slot = image.find(beginMarker);
    ASSERT_NE(slot, std::string::npos);
    ASSERT_GE(image.size(), slot + 586);
    // The whole slot byte for byte: 36 for the begin marker, 512 for the payload, 37 for the end
    // marker and 1 for the closing zero make 586. The document takes 99 bytes of the payload and
    // 413 spaces fill the rest.
    const std::string expected =
        beginMarker + asBuiltDocument + std::string(413, ' ') + endMarker + std::string(1, '\0');
    ASSERT_EQ(expected.size(), 586u);
    EXPECT_EQ(image.substr(slot, 586), expected);

    // The export must lead to the first byte of the begin marker, so finding the slot by its
    // export and by searching for the marker give the same place.
    EXPECT_EQ(exportFileOffset(launcherExecutable(), "RARIzovezurSourceBindingSlot"), slot);
    const ProcessResult show = releaseTool({"binding", "show", launcherExecutable().string()});
    EXPECT_EQ(show.exitCode, 0) << show.output;
    EXPECT_EQ(show.output, "distributionMode: single_partner\nlockedPartnerSlug: brenmor\n");
}

TEST_F(SourceBindingTest, ALauncherFromADownloadFolderUsesItsEmbeddedBinding) {
    const std::vector<std::string> lines = runAndReadLog(downloadedLauncher());
    const auto loaded = std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.ends_with(loadedBrenmor); });
    const auto used = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.ends_with(usingBrenmor); });
    ASSERT_NE(loaded, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_NE(used, lines.end()) << ::testing::PrintToString(lines);
    // The binding has to be loaded before it is used. The assertions above make sure that both
    // positions are real lines.
    EXPECT_LT(loaded - lines.begin(), used - lines.begin());
    // The command line would name the same partner, so the source of the binding is checked as
    // well.
    EXPECT_FALSE(hasLineEndingWith(lines, "from command line for partner 'brenmor'"));
    // No warning about the binding (the run itself ends without an update server, which warns).
    for (const std::string& line : lines) {
        if (line.find("[WARN]") != std::string::npos) {
            EXPECT_EQ(line.find("partner"), std::string::npos) << line;
            EXPECT_EQ(line.find("binding"), std::string::npos) << line;
        }
    }
}

TEST_F(SourceBindingTest, ABlankedCopyHasNoBindingTheSameSizeAndTheSameHash) {
    const fs::path copy = downloadedLauncher();
    const std::string original = readFile(launcherExecutable());
    const ProcessResult blank = releaseTool({"binding", "blank", copy.string()});
    ASSERT_EQ(blank.exitCode, 0) << blank.output;

    const std::string blanked = readFile(copy);
    // Equal sizes are required first, because the comparisons below use the same offsets in both
    // files.
    ASSERT_EQ(blanked.size(), original.size());
    const std::size_t payload = original.find(beginMarker) + beginMarker.size();
    // Three pieces cover the file: everything up to and including the begin marker is unchanged,
    // the 512 payload bytes are all spaces, and the rest, from the end marker on, is unchanged.
    EXPECT_EQ(blanked.substr(0, payload), original.substr(0, payload));
    EXPECT_EQ(blanked.substr(payload, 512), std::string(512, ' '));
    EXPECT_EQ(blanked.substr(payload + 512), original.substr(payload + 512));

    const std::string hash = bindingHash(launcherExecutable());
    EXPECT_EQ(bindingHash(copy), hash);
    // With the slot already blank, the hash is that of the file as it is.
    const ProcessResult sha256sum = runProcess({"sha256sum", copy.string()});
    ASSERT_EQ(sha256sum.exitCode, 0) << sha256sum.output;
    // sha256sum prints 64 hex digits and then the file name; the line break is added to match what
    // bindingHash returns.
    EXPECT_EQ(sha256sum.output.substr(0, 64) + "\n", hash);

    const std::vector<std::string> lines = runAndReadLog(copy);
    EXPECT_FALSE(hasLineEndingWith(lines, loadedBrenmor)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(hasLineEndingWith(lines, usingBrenmor)) << ::testing::PrintToString(lines);
    // Broader than the two checks above: a blank slot must not be mentioned at all, not even in a
    // warning.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("source binding"), std::string::npos) << line;
    }
}

TEST_F(SourceBindingTest, CommandLineOptionsWinOverTheSlot) {
    const fs::path acme = downloadedLauncher("Partner");
    ASSERT_EQ(releaseTool({"binding", "write", "--slug", "acme", acme.string()}).exitCode, 0);
    // Writing another partner into the slot leaves the hash as it was, as blanking does, so one
    // hash identifies the launcher whichever partner it is bound to.
    EXPECT_EQ(bindingHash(acme), bindingHash(launcherExecutable()));

    // The slot says acme and the options say brenmor, so the partner in the log shows which source
    // won. The odd capitals and the spaces around the slug must be gone by the time it is logged
    // as 'brenmor'.
    const std::vector<std::string> overridden =
        runAndReadLog(acme, {"--partner-source-distribution-mode=Single_PARTNER",
                             "--partner-source-locked-partner-slug= Brenmor "});
    EXPECT_TRUE(hasLineEndingWith(
        overridden, "[INFO] loaded launcher source binding from command line for partner 'brenmor'"))
        << ::testing::PrintToString(overridden);
    EXPECT_TRUE(hasLineEndingWith(overridden, usingBrenmor)) << ::testing::PrintToString(overridden);
    // The overridden partner must not turn up anywhere in this session, even as a binding that was
    // read and then dropped.
    for (const std::string& line : overridden) {
        EXPECT_EQ(line.find("acme"), std::string::npos) << line;
    }

    // Only the slug on the command line is no binding: the slot decides.
    const std::vector<std::string> slotDecides =
        runAndReadLog(acme, {"--partner-source-locked-partner-slug=brenmor"});
    EXPECT_TRUE(
        hasLineEndingWith(slotDecides, "[INFO] loaded embedded launcher source binding for partner 'acme'"))
        << ::testing::PrintToString(slotDecides);
    EXPECT_TRUE(hasLineEndingWith(slotDecides, "[INFO] using launcher source binding for partner 'acme'"));
}

} // namespace
} // namespace vev::e2e
