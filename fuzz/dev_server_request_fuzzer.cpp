// The development update server's own reading of what a client sends it: the Range and If-Range
// headers of a file request, the request path mapped onto the served folder, the faults document a test posts
// to /__control/faults, and the names of uploaded form parts. (The HTTP framing, header and
// multipart parsing are cpp-httplib's.)

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "byte_range.h"
#include "fault_set.h"
#include "fuzz_support.h"
#include "inbox.h"
#include "served_path.h"

namespace {

namespace fs = std::filesystem;
using namespace vev::tools;

// A served folder with a file, a nested file, a folder, and links that point inside and outside.
const fs::path& servedRoot() {
    static const fs::path root = [] {
        const fs::path base = vev::fuzz::scratchDirectory() / "served";
        fs::create_directories(base / "root" / "releases" / "1.0");
        vev::fuzz::writeFile(base / "root" / "manifest.json", "{}");
        vev::fuzz::writeFile(base / "root" / "releases" / "1.0" / "client.zip", "PK");
        vev::fuzz::writeFile(base / "secret.txt", "outside");
        fs::create_symlink("../secret.txt", base / "root" / "escape");
        fs::create_symlink("releases/1.0/client.zip", base / "root" / "latest.zip");
        return fs::canonical(base / "root");
    }();
    return root;
}

void checkRange(const std::string& header, std::uint64_t length) {
    const RangeAnswer answer = answerRange(header, length);
    if (answer.kind == RangeKind::Partial && (answer.first > answer.last || answer.last >= length)) {
        vev::fuzz::fail("a partial answer names bytes the body does not have");
    }
    // The same header text as an If-Range, against the validators of a file of that length.
    const FileValidators validators = fileValidators(length, 1714564800, 123456789);
    if (ifRangeMatches(header, validators) && header.find(validators.etag) == std::string::npos &&
        header.find(validators.lastModified) == std::string::npos) {
        vev::fuzz::fail("an If-Range that names neither validator lets the range apply");
    }
}

void checkServedPath(const std::string& requestPath) {
    const ServedPath served = resolveServedPath(servedRoot(), requestPath);
    if (served.kind == ServedPathKind::File &&
        (!vev::fuzz::liesInside(served.file, servedRoot()) || !fs::is_regular_file(served.file))) {
        vev::fuzz::fail("request path '" + requestPath + "' serves a file outside the served folder");
    }
}

void checkFaults(const std::string& document) {
    std::vector<FaultRule> rules;
    try {
        rules = parseFaultRules(document);
    } catch (const FaultSyntaxError&) {
        return;
    } catch (const std::exception& error) {
        // The control endpoint answers a FaultSyntaxError with 400; anything else escapes it.
        vev::fuzz::fail(std::string("a faults document failed with other than a syntax error: ") +
                        error.what());
    }
    // What the server shows of its faults reads back as the same faults.
    const std::string shown = faultRulesJson(rules).dump();
    if (faultRulesJson(parseFaultRules(shown)).dump() != shown) {
        vev::fuzz::fail("the faults the server shows do not read back as the same faults");
    }
    FaultSet set;
    set.replace(rules);
    static_cast<void>(set.take("/releases/client.zip"));
}

void checkPartName(std::size_t index, const std::string& name) {
    const std::string file = inboxPartFileName(index, name);
    if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
        file.find('\0') != std::string::npos) {
        vev::fuzz::fail("part name '" + name + "' gives the file name '" + file + "'");
    }
}

} // namespace

// Input: one byte that picks the reader, then its input. The Range header comes after the body
// length (8 bytes, little-endian) and a shift (1 byte) that brings the length into every range of
// sizes; a part name after its index (2 bytes, little-endian).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        if (rest.size() < 9) {
            return 0;
        }
        std::uint64_t length = 0;
        std::memcpy(&length, rest.data(), sizeof length);
        length >>= static_cast<unsigned char>(rest[8]) % 64;
        checkRange(rest.substr(9), length);
        break;
    }
    case 1:
        checkServedPath(rest);
        break;
    case 2:
        checkFaults(rest);
        break;
    default: {
        if (rest.size() < 2) {
            return 0;
        }
        const std::size_t index = static_cast<unsigned char>(rest[0]) |
                                  (static_cast<std::size_t>(static_cast<unsigned char>(rest[1])) << 8);
        checkPartName(index, rest.substr(2));
        break;
    }
    }
    return 0;
}
