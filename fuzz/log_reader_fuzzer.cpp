// The support side: the log reader opens whatever a player sends in as rar-izovezur.elog. Every
// byte sequence must give a reading (with its problems) and both renderings, and the JSON one
// must be a document a script can parse.
//
// The key is the development log key of the build tree, so the seeds written by
// log_reader_seeds (valid logs under that key) reach the decrypting paths.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "log_file_reader.h"
#include "log_private_key.h"
#include "log_report.h"

namespace {

using namespace vev::tools;

const LogPrivateKey& fuzzKey() {
    static const LogPrivateKey key = LogPrivateKey::fromPemFile(VEV_FUZZ_LOG_PRIVATE_KEY_FILE);
    return key;
}

bool isTerminalSafe(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LogReadResult result = readEncryptedLog(std::span<const unsigned char>(data, size), fuzzKey());
    if (result.fileSize != size) {
        vev::fuzz::fail("the reading names another file size");
    }
    const std::string text = renderLogText(result, "fuzz.elog");
    if (!isTerminalSafe(text)) {
        vev::fuzz::fail("the text rendering holds control characters");
    }
    const std::string json = renderLogJson(result, "fuzz.elog");
    if (!nlohmann::json::accept(json)) {
        vev::fuzz::fail("the JSON rendering does not parse");
    }
    return 0;
}
