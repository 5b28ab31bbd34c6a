// The one-pass read of a launcher executable against the whole-file view of the same bytes
// (findBindingSlot, then the payload area blanked and hashed): the two must agree on every file,
// also where a marker straddles two of the pieces the file is read in.

#include "launcher_image.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher_paths.h"
#include "scratch_directory.h"
#include "source_binding.h"
#include "ui/text_utils.h"
#include "update/files/sha256.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

// The line feeds at both ends belong to the marker, so the payload lies strictly between two
// markers and neighbouring markers can share one line feed.
const std::string beginMarker = "\n--RAR-IZOVEZUR-SOURCE-BINDING-V1--\n";
const std::string endMarker = "\n--RAR-IZOVEZUR-SOURCE-BINDING-END--\n";
// The file is read in pieces of this size.
constexpr std::size_t piece = 256 * 1024;

// Neighbouring bytes differ by 31 modulo 251, so two in a row are never equal and the double
// hyphen of a marker cannot arise by chance. The pattern repeats after 251 bytes, which does not
// divide the piece size.
std::string filler(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251);
    }
    return bytes;
}

// Filler of `size` bytes with the slot text starting at `at`.
std::string imageWith(std::size_t size, std::size_t at, const std::string& text) {
    std::string bytes = filler(size, 'x');
    // Overwrites as many bytes as the text has, so the size stays as asked while at + text.size()
    // is at most size; a longer text would make the image grow.
    bytes.replace(at, text.size(), text);
    return bytes;
}

std::string slotText(const std::string& payload) {
    return beginMarker + payload + endMarker;
}

struct Expected {
    std::optional<std::string> payload;
    std::string hash;
};

// The whole-file view, as the release tool and the slot writers use it.
Expected wholeFileView(const std::string& content) {
    std::vector<unsigned char> bytes(content.begin(), content.end());
    Expected expected;
    if (const std::optional<BindingPayloadArea> area = findBindingSlot(bytes)) {
        // Cut from content, since bytes is blanked next. The area is half open: with the begin
        // marker at 10 and the payload "first" it runs from 46 to 51.
        expected.payload = content.substr(area->begin, area->end - area->begin);
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(area->begin),
                  bytes.begin() + static_cast<std::ptrdiff_t>(area->end), static_cast<unsigned char>(' '));
    }
    // Without a slot the bytes are hashed unchanged. With one, only the payload is blanked, so two
    // launchers that differ in nothing but a payload of the same length have the same hash.
    expected.hash = toLowerHex(sha256Digest(bytes));
    return expected;
}

struct ImageCase {
    std::string name;
    std::string content;
};

TEST(LauncherImageTest, AgreesWithTheWholeFileViewOfTheSlotAndHash) {
    const std::string payload = "{\"schemaVersion\": 1}" + std::string(490, ' ');
    const std::string later = "{\"later\": true}";
    // The begin marker has 36 bytes, the end marker 37 and the payload 510. A slot at piece - 10
    // leaves 10 bytes of the begin marker in the first piece; one at piece - 551 starts its end
    // marker at piece - 5. With the shared line feed the second marker starts at 75, so a search
    // resumed after the whole first marker would miss it and start the payload at 76 instead of
    // 111.
    const std::vector<ImageCase> cases = {
        {"empty file", ""},
        {"no markers", filler(3 * piece + 5, 'a')},
        {"a slot in the first piece", imageWith(piece + 100, 1000, slotText(payload))},
        {"an empty payload", imageWith(5000, 10, slotText(""))},
        {"begin marker across the first boundary", imageWith(2 * piece, piece - 10, slotText(payload))},
        {"end marker across the boundary",
         imageWith(2 * piece, piece - beginMarker.size() - payload.size() - 5, slotText(payload))},
        {"payload across a boundary",
         imageWith(4 * piece, piece - 100, beginMarker + filler(1000, ' ') + endMarker)},
        {"the last begin marker wins", imageWith(3 * piece, 100, slotText(payload))
                                           .replace(2 * piece + 7, slotText(later).size(), slotText(later))},
        {"a last begin marker without an end marker means no slot",
         imageWith(3 * piece, 100, slotText(payload)).replace(2 * piece, beginMarker.size(), beginMarker)},
        {"a begin marker only", imageWith(piece, 40, beginMarker)},
        {"an end marker before the begin marker",
         imageWith(piece, 40, endMarker + "between" + slotText(payload))},
        {"begin markers sharing their line feed",
         imageWith(piece, 40, beginMarker + beginMarker.substr(1) + payload + endMarker)},
        {"the first end marker ends the payload", imageWith(piece, 40, slotText("one") + "two" + endMarker)},
        {"the slot at the very end", filler(piece - 3, 'z') + slotText(payload)},
        {"the end marker cut off by the end of the file",
         filler(100, 'z') + beginMarker + payload + endMarker.substr(0, 20)},
    };
    const ScratchDirectory scratch("launcher-image");
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scratch.path() / "launcher.exe";
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read back.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        const Expected expected = wholeFileView(c.content);
        const LauncherImage image = readLauncherImage(file);
        EXPECT_EQ(image.hashWithoutBinding, expected.hash);
        EXPECT_FALSE(image.bindingPayloadTooLarge);
        EXPECT_EQ(image.bindingPayload.has_value(), expected.payload.has_value());
        if (image.bindingPayload && expected.payload) {
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the raw
            // bytes.
            EXPECT_TRUE(*image.bindingPayload == *expected.payload)
                << image.bindingPayload->size() << " bytes instead of " << expected.payload->size();
        }
    }
}

TEST(LauncherImageTest, APayloadPastTheLimitIsNotKeptButStillBlankedInTheHash) {
    const ScratchDirectory scratch("launcher-image-large");
    const fs::path file = scratch.path() / "launcher.exe";
    // The limit itself is still allowed, one byte more is not. The expected hash comes from the
    // whole-file view, which knows no limit.
    for (const std::size_t size : {maxBindingPayloadBytes, maxBindingPayloadBytes + 1}) {
        SCOPED_TRACE(size);
        // Across a boundary of the pieces the file is read in, so the blanking goes on in the next.
        const std::string content = imageWith(3 * piece, piece - 1000, slotText(std::string(size, 'p')));
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const LauncherImage image = readLauncherImage(file);
        EXPECT_EQ(image.hashWithoutBinding, wholeFileView(content).hash);
        EXPECT_EQ(image.bindingPayloadTooLarge, size > maxBindingPayloadBytes);
        EXPECT_EQ(image.bindingPayload.has_value(), size <= maxBindingPayloadBytes);
    }
}

TEST(LauncherImageTest, AMissingFileIsARuntimeErrorNamingIt) {
    const ScratchDirectory scratch("launcher-image-missing");
    const fs::path file = scratch.path() / "missing.exe";
    try {
        readLauncherImage(file);
        ADD_FAILURE() << "expected a runtime error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "could not open '" + pathToUtf8(file) + "'");
    }
}

// The running launcher is read at the start only: what the later looks at its path give is what
// was read then, and other files are read afresh each time.
TEST(LauncherImageTest, TheRunningLauncherIsReadOnce) {
    const ScratchDirectory scratch("launcher-image-running");
    const fs::path running = scratch.path() / "running.exe";
    const fs::path other = scratch.path() / "other.exe";
    const std::string first = imageWith(5000, 10, slotText("first"));
    std::ofstream(running, std::ios::binary | std::ios::trunc) << first;
    rememberRunningLauncherImage(running);
    // With the file gone, a second read of this path would fail, so the hash and payload below can
    // only come from the remembered image.
    fs::remove(running);
    EXPECT_EQ(launcherHashWithoutBinding(running), wholeFileView(first).hash);
    ASSERT_TRUE(launcherImageOf(running).bindingPayload.has_value());
    EXPECT_EQ(*launcherImageOf(running).bindingPayload, "first");

    std::ofstream(other, std::ios::binary | std::ios::trunc) << first;
    EXPECT_EQ(launcherHashWithoutBinding(other), wholeFileView(first).hash);
    const std::string second = imageWith(5000, 10, slotText("second"));
    // Same path and the same 5000 bytes in size as before, so an answer kept by path or by size
    // would still say "first".
    std::ofstream(other, std::ios::binary | std::ios::trunc) << second;
    EXPECT_EQ(*launcherImageOf(other).bindingPayload, "second");
}

} // namespace
} // namespace vev::launcher
