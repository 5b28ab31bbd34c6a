#include "update/content/pack_fetch.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>

#include "launcher_errors.h"
#include "log/logger.h"
#include "ui/failure_phrases.h"
#include "update/content/chunk_codec.h"
#include "update/files/sha256.h"
#include "update/transfer/http_client.h"
#include "update/transfer/http_transfer.h"

namespace vev::launcher {

namespace {

[[noreturn]] void misfit(std::string_view what) {
    throw std::runtime_error("content pack answer does not fit: " + std::string(what));
}

} // namespace

std::string packUrlFor(std::string_view indexUrl, std::string_view packName) {
    std::string_view url = indexUrl.substr(0, indexUrl.find_first_of("?#"));
    const std::size_t slash = url.rfind('/');
    return std::string(url.substr(0, slash == std::string_view::npos ? 0 : slash + 1)) +
           std::string(packName);
}

void decodeChunk(const ContentChunk& chunk, std::span<const unsigned char> stored,
                 std::vector<unsigned char>& out) {
    if (chunk.storage == ChunkStorage::deflated) {
        out.resize(chunk.lengthBytes);
        inflateChunk(stored, out);
    } else {
        if (stored.size() != chunk.lengthBytes) {
            throw std::runtime_error("content chunk " + digestHex(chunk.sha256) + " is stored in " +
                                     std::to_string(stored.size()) + " bytes, not its length of " +
                                     std::to_string(chunk.lengthBytes));
        }
        out.assign(stored.begin(), stored.end());
    }
    Sha256Hasher hasher;
    hasher.update(out.data(), out.size());
    const std::vector<unsigned char> digest = hasher.finish();
    if (!std::equal(digest.begin(), digest.end(), chunk.sha256.begin(), chunk.sha256.end())) {
        throw std::runtime_error("content chunk hash mismatch: " + digestHex(chunk.sha256));
    }
}

bool followsInPack(const ContentChunk& previous, const ContentChunk& next) {
    return previous.pack == next.pack && previous.packOffset + previous.storedLengthBytes == next.packOffset;
}

struct PackFetcher::Connection {
    HttpClient client;
    HttpClientInterrupt interrupt;
    std::string base;
    std::string indexPath;

    Connection(HttpClient made, std::string madeBase, std::string path)
        : client(std::move(made)), interrupt(client), base(std::move(madeBase)), indexPath(std::move(path)) {}
};

PackFetcher::PackFetcher(const LauncherPaths& paths, std::string_view indexUrl,
                         const ContentIndexHeader& header, DownloadRetryPolicy retry, TransferLimits limits,
                         Logger& log, ProgressReporter& progress)
    : header_(header), indexUrl_(indexUrl), retry_(std::move(retry)), limits_(limits), log_(log),
      progress_(progress) {
    const HttpUrlParts url = splitHttpUrl(indexUrl);
    HttpClient client = makeHttpClient(url.base, paths.launcherCaBundle, &progress);
    // Every range of the update goes over the one connection as long as the server keeps it.
    client.library().set_keep_alive(true);
    connection_ = std::make_unique<Connection>(std::move(client), url.base, url.pathWithQuery);
}

PackFetcher::~PackFetcher() = default;

void PackFetcher::fetch(std::span<const ContentChunk> chunks, const Deliver& deliver) {
    std::size_t done = 0;
    std::size_t retries = 0;
    std::vector<unsigned char> stored;
    std::vector<unsigned char> decoded;
    while (done < chunks.size()) {
        throwIfCancelled(progress_);
        const ContentChunk& first = chunks[done];
        const ContentChunk& last = chunks.back();
        if (first.pack >= header_.packs.size()) {
            misfit("a chunk names pack " + std::to_string(first.pack) + " of " +
                   std::to_string(header_.packs.size()));
        }
        const ContentPack& pack = header_.packs[first.pack];
        const std::uint64_t begin = first.packOffset;
        const std::uint64_t end = last.packOffset + last.storedLengthBytes; // exclusive
        const std::string range = std::to_string(begin) + "-" + std::to_string(end - 1);
        const std::string expectedRange = "bytes " + range + "/" + std::to_string(pack.sizeBytes);
        const std::string path = splitHttpUrl(packUrlFor(indexUrl_, pack.name)).pathWithQuery;
        httplib::Headers headers{{"Range", "bytes=" + range}};

        std::size_t next = done;
        stored.clear();
        std::optional<std::string> answerMisfit;
        std::exception_ptr failure;
        std::uint64_t bodyBytes = 0;
        TransferWatch watch(progress_, limits_, [this] { connection_->interrupt.interrupt(); });
        ++requests_;
        const httplib::Result result = connection_->client.Get(
            path, headers,
            [&](const httplib::Response& response) {
                if (response.status != 206) {
                    answerMisfit = "HTTP " + std::to_string(response.status) + " to a request for bytes " +
                                   range + " of '" + pack.name + "'";
                    return false;
                }
                const std::string contentRange = response.get_header_value("Content-Range");
                if (contentRange != expectedRange) {
                    answerMisfit = "Content-Range '" + contentRange + "' to a request for " + expectedRange +
                                   " of '" + pack.name + "'";
                    return false;
                }
                return true;
            },
            [&](const char* data, std::size_t length) {
                if (progress_.isCancelRequested()) {
                    return false;
                }
                received_ += length;
                bodyBytes += length;
                watch.noteBodyBytes(bodyBytes);
                const auto* bytes = reinterpret_cast<const unsigned char*>(data);
                while (length > 0) {
                    if (next == chunks.size()) {
                        answerMisfit = "more bytes than the range " + range + " of '" + pack.name + "'";
                        return false;
                    }
                    const ContentChunk& chunk = chunks[next];
                    const std::size_t take =
                        std::min<std::size_t>(length, chunk.storedLengthBytes - stored.size());
                    stored.insert(stored.end(), bytes, bytes + take);
                    bytes += take;
                    length -= take;
                    if (stored.size() == chunk.storedLengthBytes) {
                        try {
                            decodeChunk(chunk, stored, decoded);
                            deliver(decoded);
                        } catch (...) {
                            failure = std::current_exception();
                            return false;
                        }
                        stored.clear();
                        ++next;
                    }
                }
                return true;
            });
        const TransferStop stop = watch.finish();
        throwIfCancelled(progress_);
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (answerMisfit) {
            misfit(*answerMisfit);
        }
        const bool progressed = next > done;
        done = next;
        if (result && done < chunks.size()) {
            misfit("the answer for bytes " + range + " of '" + pack.name + "' ended after " +
                   std::to_string(bodyBytes) + " bytes");
        }
        if (result) {
            continue;
        }
        if (stop == TransferStop::stalled) {
            throw ContentTransferFailed(std::string(failure_phrases::contentPackRequest) +
                                        " failed: timed out after " +
                                        transferLimitText(limits_.withoutProgress) + " without progress");
        }
        if (stop == TransferStop::timedOut) {
            throw ContentTransferFailed(std::string(failure_phrases::contentPackRequest) +
                                        " failed: timed out after " + transferLimitText(limits_.total));
        }
        const std::string text = connection_->client.failureText(result.error());
        if (!isTransportFailure(result.error()) || connection_->client.proxyRefusedTunnel()) {
            throw ContentTransferFailed(std::string(failure_phrases::contentPackRequest) +
                                        " failed: " + text);
        }
        if (progressed) {
            retries = 0; // a connection that moves is no lost cause
        }
        if (retries >= retry_.pauses.size()) {
            throw ContentTransferFailed(std::string(failure_phrases::contentPackRequest) +
                                        " failed: " + text);
        }
        const std::chrono::milliseconds pause = retry_.pauses[retries++];
        log_.warn("content pack download interrupted (" + text + ") in '" + pack.name +
                  "'; trying again in " + std::to_string(pause.count()) + " ms");
        pauseBeforeRetry(pause, progress_);
    }
}

} // namespace vev::launcher
