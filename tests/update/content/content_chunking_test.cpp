#include "update/content/content_chunking.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_error_of.h"
#include "update/files/sha256.h"

namespace vev::launcher {
namespace {

using testing::runtimeErrorOf;
using Bytes = std::vector<unsigned char>;

// Pseudo-random bytes from a fixed seed: the same buffer in every build and on every platform
// (mt19937_64's sequence is fixed by the standard), so the cuts of it are known in advance.
Bytes seededBytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    Bytes bytes(size);
    for (std::size_t index = 0; index < size; index += 8) {
        const std::uint64_t value = generator();
        for (std::size_t byte = 0; byte < 8 && index + byte < size; ++byte) {
            bytes[index + byte] = static_cast<unsigned char>(value >> (8 * byte));
        }
    }
    return bytes;
}

std::vector<std::size_t> cutByChunker(const ChunkingParameters& parameters,
                                      std::span<const unsigned char> bytes,
                                      const std::vector<std::size_t>& pieceSizes = {}) {
    std::vector<std::size_t> lengths;
    std::size_t offset = 0;
    ContentChunker chunker(parameters, [&](std::span<const unsigned char> chunk) {
        // Each chunk is the file's next bytes, handed over in order.
        EXPECT_TRUE(
            std::equal(chunk.begin(), chunk.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset)));
        offset += chunk.size();
        lengths.push_back(chunk.size());
    });
    std::size_t fed = 0;
    for (std::size_t piece = 0; fed < bytes.size(); ++piece) {
        const std::size_t size = pieceSizes.empty()
                                     ? bytes.size()
                                     : std::min(pieceSizes[piece % pieceSizes.size()], bytes.size() - fed);
        chunker.feed(bytes.subspan(fed, size));
        fed += size;
    }
    chunker.finish();
    EXPECT_EQ(offset, bytes.size());
    return lengths;
}

std::vector<std::size_t> cutByLength(const ChunkingParameters& parameters,
                                     std::span<const unsigned char> bytes) {
    std::vector<std::size_t> lengths;
    while (!bytes.empty()) {
        lengths.push_back(nextChunkLength(parameters, bytes));
        bytes = bytes.subspan(lengths.back());
    }
    return lengths;
}

std::vector<std::string> chunkNames(const ChunkingParameters& parameters,
                                    std::span<const unsigned char> bytes) {
    std::vector<std::string> names;
    for (const std::size_t length : cutByLength(parameters, bytes)) {
        names.push_back(toLowerHex(sha256Digest(std::string(bytes.begin(), bytes.begin() + length))));
        bytes = bytes.subspan(length);
    }
    return names;
}

ChunkingParameters smallParameters() {
    return {std::string(gearChunkingAlgorithm), 64, 256, 1024};
}

TEST(ContentChunkingTest, DefaultParametersAreTheFixedOnes) {
    const ChunkingParameters parameters = defaultChunkingParameters();
    EXPECT_EQ(parameters.algorithm, "gear-fastcdc-1");
    EXPECT_EQ(parameters.minSizeBytes, 16U * 1024);
    EXPECT_EQ(parameters.averageSizeBytes, 64U * 1024);
    EXPECT_EQ(parameters.maxSizeBytes, 256U * 1024);
    EXPECT_NO_THROW(requireSupportedChunking(parameters));
}

// The cuts of a known buffer, recorded when the algorithm was fixed: any change to the table, the
// masks or the cut rule moves them, and would make every installed chunk unknown to the releases
// cut before it.
TEST(ContentChunkingTest, CutsAKnownBufferWhereItWasAlwaysCut) {
    const Bytes bytes = seededBytes(1024 * 1024, 0x5EED);
    EXPECT_EQ(cutByLength(defaultChunkingParameters(), bytes),
              (std::vector<std::size_t>{84163, 95987, 31250, 68005, 19593, 30257, 36431, 80644, 68485, 30189,
                                        87294, 92201, 87390, 98255, 94174, 44258}));
    EXPECT_EQ(cutByLength(smallParameters(), std::span(bytes).first(4096)),
              (std::vector<std::size_t>{201, 290, 307, 269, 207, 445, 258, 334, 298, 283, 109, 273, 425, 263,
                                        134}));
}

// The rule as its comment states it, written out plainly: the fast scan must cut exactly there.
std::size_t cutByTheRule(const ChunkingParameters& parameters, std::span<const unsigned char> bytes) {
    std::uint64_t table[256];
    std::uint64_t state = 0x5645565F43444331ULL;
    for (std::uint64_t& value : table) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        value = z ^ (z >> 31);
    }
    const int bits = std::countr_zero(parameters.averageSizeBytes);
    const auto topBits = [](int count) {
        return count <= 0 ? std::uint64_t{0} : ~std::uint64_t{0} << (64 - count);
    };
    if (bytes.size() <= parameters.minSizeBytes) {
        return bytes.size();
    }
    const std::size_t limit = std::min<std::size_t>(bytes.size(), parameters.maxSizeBytes);
    std::uint64_t hash = 0;
    for (std::size_t i = parameters.minSizeBytes; i < limit; ++i) {
        hash = (hash << 1) + table[bytes[i]];
        const std::uint64_t mask = i < parameters.averageSizeBytes ? topBits(bits + 2) : topBits(bits - 2);
        if ((hash & mask) == 0) {
            return i;
        }
    }
    return limit;
}

TEST(ContentChunkingTest, CutsWhereTheStatedRuleCuts) {
    const std::vector<ChunkingParameters> parameterSets = {
        defaultChunkingParameters(),
        smallParameters(),
        {std::string(gearChunkingAlgorithm), 1, 1, 1},
        {std::string(gearChunkingAlgorithm), 1, 2, 8},
        {std::string(gearChunkingAlgorithm), 100, 128, 128},
        {std::string(gearChunkingAlgorithm), 512, 512, 4096},
    };
    for (std::size_t set = 0; set < parameterSets.size(); ++set) {
        SCOPED_TRACE(set);
        const ChunkingParameters& parameters = parameterSets[set];
        const Bytes bytes = seededBytes(600 * 1024 + 17, set + 1);
        std::span<const unsigned char> rest(bytes);
        while (!rest.empty()) {
            const std::size_t expected = cutByTheRule(parameters, rest);
            ASSERT_EQ(nextChunkLength(parameters, rest), expected);
            rest = rest.subspan(expected);
        }
    }
}

TEST(ContentChunkingTest, KeepsEveryChunkWithinTheSizes) {
    const ChunkingParameters parameters = defaultChunkingParameters();
    // Random bytes cut near the average; a run of one byte value never matches the mask and is
    // cut at the maximum; a short tail is one chunk, however short.
    Bytes bytes = seededBytes(3 * 1024 * 1024, 7);
    bytes.insert(bytes.end(), 1024 * 1024, 0);
    bytes.insert(bytes.end(), 100, 0x55);
    const std::vector<std::size_t> lengths = cutByChunker(parameters, bytes);
    ASSERT_GT(lengths.size(), 20U);
    for (std::size_t index = 0; index + 1 < lengths.size(); ++index) {
        EXPECT_GE(lengths[index], parameters.minSizeBytes) << index;
        EXPECT_LE(lengths[index], parameters.maxSizeBytes) << index;
    }
    EXPECT_EQ(lengths[lengths.size() - 2], parameters.maxSizeBytes);
    std::uint64_t randomTotal = 0;
    std::size_t randomChunks = 0;
    for (std::size_t index = 0; randomTotal < 3 * 1024 * 1024 - parameters.maxSizeBytes; ++index) {
        randomTotal += lengths[index];
        ++randomChunks;
    }
    const std::uint64_t mean = randomTotal / randomChunks;
    EXPECT_GT(mean, 48U * 1024);
    EXPECT_LT(mean, 96U * 1024);

    EXPECT_EQ(cutByChunker(parameters, std::span(bytes).first(parameters.minSizeBytes)),
              std::vector<std::size_t>{parameters.minSizeBytes});
    EXPECT_EQ(cutByChunker(parameters, std::span(bytes).first(5)), std::vector<std::size_t>{5});
    EXPECT_TRUE(cutByChunker(parameters, {}).empty());
    EXPECT_EQ(nextChunkLength(parameters, {}), 0U);
}

// An insertion or removal of a few bytes early in a file moves the cuts only around it: the
// chunks before it and nearly all after it keep their names, so an update fetches about what
// changed.
TEST(ContentChunkingTest, AShiftEarlyInAFileChangesOnlyTheChunksAroundIt) {
    const ChunkingParameters parameters = defaultChunkingParameters();
    const Bytes original = seededBytes(8 * 1024 * 1024, 42);
    const std::vector<std::size_t> originalLengths = cutByLength(parameters, original);
    const std::vector<std::string> originalNames = chunkNames(parameters, original);
    const std::set<std::string> known(originalNames.begin(), originalNames.end());
    ASSERT_GT(originalNames.size(), 80U);

    struct Splice {
        std::size_t offset;
        std::size_t removed;
        Bytes inserted;
    };
    struct Edit {
        const char* name;
        std::vector<Splice> splices; // from the end of the file to its start
    };
    const std::vector<Edit> edits = {
        {"three bytes inserted", {{100 * 1024 + 5, 0, {1, 2, 3}}}},
        {"seven bytes removed", {{200 * 1024 + 1, 7, {}}}},
        {"one byte changed", {{150 * 1024, 1, {0xAA}}}},
        {"two places", {{5 * 1024 * 1024, 2, {}}, {300 * 1024, 0, {9, 9, 9, 9, 9}}}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        Bytes changed = original;
        for (const Splice& splice : edit.splices) {
            const auto at = changed.begin() + static_cast<std::ptrdiff_t>(splice.offset);
            changed.insert(changed.erase(at, at + static_cast<std::ptrdiff_t>(splice.removed)),
                           splice.inserted.begin(), splice.inserted.end());
        }
        const std::vector<std::string> names = chunkNames(parameters, changed);
        const auto unknown = static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [&](const std::string& name) { return !known.contains(name); }));
        EXPECT_GE(unknown, edit.splices.size());
        EXPECT_LE(unknown, 2 * edit.splices.size());
        // The chunks that end before the first edit are the original's own, in order.
        std::size_t end = 0;
        std::size_t index = 0;
        for (; end + originalLengths[index] <= edit.splices.back().offset; ++index) {
            end += originalLengths[index];
            EXPECT_EQ(names[index], originalNames[index]) << index;
        }
        EXPECT_GT(index, 0U);
    }
}

// The chunker cuts a file fed in pieces of any sizes exactly where nextChunkLength cuts it whole.
TEST(ContentChunkingTest, CutsAlikeWhateverPiecesItIsFed) {
    std::mt19937 random(2027);
    for (const ChunkingParameters& parameters : {defaultChunkingParameters(), smallParameters()}) {
        const std::size_t size = parameters.maxSizeBytes * 24 + 333;
        const Bytes bytes = seededBytes(size, parameters.maxSizeBytes);
        const std::vector<std::size_t> whole = cutByLength(parameters, bytes);
        ASSERT_EQ(cutByChunker(parameters, bytes), whole);
        const std::vector<std::vector<std::size_t>> fixedPieces = {
            {1},
            {parameters.minSizeBytes},
            {parameters.maxSizeBytes},
            {parameters.maxSizeBytes - 1, 2},
            {parameters.minSizeBytes + 1, 1, parameters.maxSizeBytes + 5},
        };
        for (const std::vector<std::size_t>& pieces : fixedPieces) {
            SCOPED_TRACE(pieces.front());
            EXPECT_EQ(cutByChunker(parameters, bytes, pieces), whole);
        }
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(round);
            std::vector<std::size_t> pieces(50);
            const std::size_t largest =
                round % 2 == 0 ? parameters.maxSizeBytes * 3 : parameters.minSizeBytes / 4;
            for (std::size_t& piece : pieces) {
                piece = 1 + random() % largest;
            }
            EXPECT_EQ(cutByChunker(parameters, bytes, pieces), whole);
        }
    }
}

TEST(ContentChunkingTest, StartsEachFileAfreshAfterFinish) {
    const ChunkingParameters parameters = smallParameters();
    const Bytes first = seededBytes(5000, 1);
    const Bytes second = seededBytes(7000, 2);
    std::vector<std::size_t> lengths;
    ContentChunker chunker(parameters,
                           [&](std::span<const unsigned char> chunk) { lengths.push_back(chunk.size()); });
    // The first file's tail stays inside the chunker until finish, and never joins the second.
    chunker.feed(std::span(first).first(3000));
    chunker.feed(std::span(first).subspan(3000));
    chunker.finish();
    const std::size_t firstCount = lengths.size();
    chunker.feed(second);
    chunker.finish();
    chunker.finish();
    EXPECT_EQ(
        std::vector<std::size_t>(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(firstCount)),
        cutByLength(parameters, first));
    EXPECT_EQ(
        std::vector<std::size_t>(lengths.begin() + static_cast<std::ptrdiff_t>(firstCount), lengths.end()),
        cutByLength(parameters, second));
}

TEST(ContentChunkingTest, RefusesChunkingItDoesNotKnow) {
    const std::string gear(gearChunkingAlgorithm);
    const std::vector<std::pair<ChunkingParameters, std::string>> rows = {
        {{"rabin-1", 16, 64, 256}, "unsupported chunking algorithm 'rabin-1'"},
        {{"", 16, 64, 256}, "unsupported chunking algorithm ''"},
        {{gear, 0, 64, 256}, "unsupported chunking sizes: minimum 0, average 64, maximum 256"},
        {{gear, 65, 64, 256}, "unsupported chunking sizes: minimum 65"},
        {{gear, 16, 96, 256}, "average 96"},
        {{gear, 16, 64, 63}, "maximum 63"},
        {{gear, 16, 64, 32U * 1024 * 1024}, "maximum 33554432"},
        {{gear, 16, 0, 256}, "average 0"},
    };
    for (const auto& row : rows) {
        const ChunkingParameters& parameters = row.first;
        const std::string& expected = row.second;
        SCOPED_TRACE(expected);
        const std::string error = runtimeErrorOf([&] { requireSupportedChunking(parameters); });
        EXPECT_TRUE(error.starts_with("content index error: unsupported chunking")) << error;
        EXPECT_NE(error.find(expected), std::string::npos) << error;
        EXPECT_EQ(runtimeErrorOf([&] { ContentChunker(parameters, [](std::span<const unsigned char>) {}); }),
                  error);
        EXPECT_EQ(runtimeErrorOf([&] { nextChunkLength(parameters, Bytes(10)); }), error);
    }
    for (const ChunkingParameters& fine :
         {ChunkingParameters{gear, 1, 1, 1}, ChunkingParameters{gear, 8, 8, 16U * 1024 * 1024}}) {
        EXPECT_NO_THROW(requireSupportedChunking(fine));
    }
}

} // namespace
} // namespace vev::launcher
