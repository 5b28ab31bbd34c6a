// The content index of a release. The launcher checks its size and SHA-256 against the signed
// manifest before it reads it, but the reader must hold without that: whatever the bytes, it
// accepts them or refuses them with a content index error, and never holds more than an entry.
// An index it accepts is one the writer writes back byte for byte (the format has one encoding
// of a content), and reading it one chunk at a time from a stream that cannot tell its size
// accepts and refuses the same indexes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "update/content/content_index.h"

namespace {

using namespace vev::launcher;

// An input the reader cannot seek in: the counts are then checked only as bytes arrive.
class UnseekableBuffer : public std::streambuf {
public:
    explicit UnseekableBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        setg(bytes_.data(), bytes_.data(), bytes_.data() + bytes_.size());
    }

private:
    std::string bytes_;
};

class UnseekableStream : public std::istream {
public:
    explicit UnseekableStream(std::string bytes) : std::istream(nullptr), buffer_(std::move(bytes)) {
        rdbuf(&buffer_);
    }

private:
    UnseekableBuffer buffer_;
};

void requireIndexError(const std::runtime_error& error) {
    if (!std::string_view(error.what()).starts_with("content index error: ")) {
        vev::fuzz::fail(std::string("a refusal without the content index error's prefix: ") + error.what());
    }
}

struct WholeRead {
    bool accepted = false;
    ContentIndexHeader header;
    std::vector<ContentEntry> entries;
};

WholeRead readWhole(const std::string& bytes) {
    WholeRead result;
    try {
        ContentIndexReader reader(std::make_unique<std::istringstream>(bytes));
        ContentEntry entry;
        while (reader.next(entry)) {
            result.entries.push_back(entry);
        }
        result.header = reader.header();
        result.accepted = true;
    } catch (const std::runtime_error& error) {
        requireIndexError(error);
    }
    return result;
}

// The same bytes, chunk by chunk; every other entry's chunks are left for the reader to skip.
bool readChunkByChunk(const std::string& bytes, const std::vector<ContentEntry>& expected) {
    try {
        ContentIndexReader reader(std::make_unique<UnseekableStream>(bytes));
        ContentEntry entry;
        std::uint32_t chunkCount = 0;
        std::size_t index = 0;
        while (reader.nextEntry(entry, chunkCount)) {
            if (index % 2 == 0) {
                ContentChunk chunk;
                while (reader.nextChunk(chunk)) {
                    entry.chunks.push_back(chunk);
                }
                if (entry.chunks.size() != chunkCount) {
                    vev::fuzz::fail("nextChunk handed out another number of chunks than nextEntry announced");
                }
                if (index < expected.size() && entry != expected[index]) {
                    vev::fuzz::fail("an entry read chunk by chunk differs from the same entry read whole");
                }
            }
            ++index;
        }
        return true;
    } catch (const std::runtime_error& error) {
        requireIndexError(error);
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(vev::fuzz::inputText(data, size));
    const WholeRead whole = readWhole(bytes);
    if (readChunkByChunk(bytes, whole.entries) != whole.accepted) {
        vev::fuzz::fail(whole.accepted ? "an index refused chunk by chunk but accepted whole"
                                       : "an index accepted chunk by chunk but refused whole");
    }
    if (!whole.accepted) {
        return 0;
    }
    std::ostringstream out;
    try {
        ContentIndexWriter writer(out, whole.header);
        for (const ContentEntry& entry : whole.entries) {
            writer.add(entry);
        }
        writer.finish();
    } catch (const std::runtime_error& error) {
        vev::fuzz::fail(std::string("the writer refused an index the reader accepted: ") + error.what());
    }
    if (out.str() != bytes) {
        vev::fuzz::fail("an accepted index that the writer does not write back byte for byte");
    }
    return 0;
}
