#pragma once

// A release's content index and pack as the release tool publishes them, made from the same
// entries as its test archive (zip_fixture.h): every file cut with the default chunking, each
// distinct chunk stored once in the pack (deflated where that saves a tenth), in path order.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/content/content_index.h"
#include "zip_fixture.h"

namespace vev::launcher::testing {

struct ContentStoreFixture {
    std::string indexBytes;
    std::string packBytes;
    std::string packName;
};

// `adjust` may change each entry before it is written (a wrong hash, for a test).
ContentStoreFixture contentStoreFor(std::string_view channel, std::string_view releaseId,
                                    std::string_view archiveBytes,
                                    const std::vector<ZipFixtureEntry>& entries,
                                    const std::function<void(ContentEntry&)>& adjust = {});

// Bytes that no chunking finds a pattern in, the same for the same seed.
std::string pseudoRandomBytes(std::size_t length, std::uint64_t seed);

} // namespace vev::launcher::testing
