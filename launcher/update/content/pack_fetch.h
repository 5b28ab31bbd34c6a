#pragma once

// Fetching chunks from the packs beside a content index: one ranged GET per run of chunks that lie
// one after the other in a pack, all over one kept-alive connection, each chunk checked against
// its SHA-256 as soon as its last byte has arrived. A run that breaks off goes on from the first
// chunk not yet handed over, after the pauses of the download retry policy.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "ui/progress_reporter.h"
#include "update/content/content_index.h"
#include "update/transfer/http_transfer.h"
#include "update/transfer/transfer_watch.h"

namespace vev::launcher {

// A connection to the packs that stayed broken after the retries (or ran out of its time limits).
// Nothing about the content was wrong, so the update ends as a failed download does, keeping what
// arrived for the next start, rather than fetching the archive over the same broken way.
class ContentTransferFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The URL of a pack: the index's URL with its last path segment (and any query) replaced by the
// pack's name.
std::string packUrlFor(std::string_view indexUrl, std::string_view packName);

// The chunk's own bytes from what the pack stores of it (as it is, or raw deflate inflated to
// exactly its length, chunk_codec.h), checked against its SHA-256. Throws std::runtime_error
// "content chunk hash mismatch: <sha256>", or inflateChunk's "content chunk error: ...".
void decodeChunk(const ContentChunk& chunk, std::span<const unsigned char> stored,
                 std::vector<unsigned char>& out);

// Whether one ranged request may carry `next` after `previous`: the same pack, right after it.
bool followsInPack(const ContentChunk& previous, const ContentChunk& next);

class PackFetcher {
public:
    using Deliver = std::function<void(std::span<const unsigned char> chunkBytes)>;

    // `indexUrl` names where the packs lie; `header` their names and sizes.
    PackFetcher(const LauncherPaths& paths, std::string_view indexUrl, const ContentIndexHeader& header,
                DownloadRetryPolicy retry, TransferLimits limits, Logger& log, ProgressReporter& progress);
    ~PackFetcher();
    PackFetcher(const PackFetcher&) = delete;
    PackFetcher& operator=(const PackFetcher&) = delete;

    // Fetches `chunks` (followsInPack each after the one before) and hands each one's checked bytes
    // to `deliver`, in order. Throws LauncherCancelled; std::runtime_error "content pack request
    // failed: ..." when the connection stays broken, "content pack answer does not fit: ..." for an
    // answer that is not exactly the range asked for, and what decodeChunk throws.
    void fetch(std::span<const ContentChunk> chunks, const Deliver& deliver);

    // Body bytes received so far, over every request.
    std::uint64_t bytesReceived() const { return received_; }
    std::uint64_t requestCount() const { return requests_; }

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    const ContentIndexHeader& header_;
    std::string indexUrl_;
    DownloadRetryPolicy retry_;
    TransferLimits limits_;
    Logger& log_;
    ProgressReporter& progress_;
    std::uint64_t received_ = 0;
    std::uint64_t requests_ = 0;
};

} // namespace vev::launcher
