#include "site_verification.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "temporary_directory.h"
#include "tool_arguments.h"
#include "update/content/chunk_codec.h"
#include "update/content/content_index.h"
#include "update/files/sha256.h"
#include "update/manifest/release_manifest.h"
#include "update/transfer/http_client.h"
#include "update/transfer/http_transfer.h"

namespace vev::tools {

namespace {

namespace fs = std::filesystem;
using launcher::ChunkStorage;
using launcher::ContentChunk;
using launcher::ContentEntry;
using launcher::ContentIndexHeader;
using launcher::ContentPack;
using launcher::ReleaseManifest;

// The first object that does not verify, and why: what verify-site reports and stops at.
class SiteProblem : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A range request answers with at most this much: a pack is fetched as a launcher fetches it,
// piece by piece, rather than in one answer of gigabytes.
constexpr std::uint64_t maxRangeBytes = 16 * 1024 * 1024;

std::string hexOf(const std::vector<unsigned char>& digest) {
    return launcher::toLowerHex(digest);
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// One connection's worth of requests to the server of a URL, kept alive between them.
class SiteClient {
public:
    SiteClient(const std::string& url, const SiteVerificationOptions& options)
        : client_(launcher::makeHttpClient(launcher::splitHttpUrl(url).base,
                                           options.caBundle.value_or(fs::path()))) {
        client_.library().set_keep_alive(true);
    }

    // GET of the whole object; each piece goes to `sink`, which returns false to stop (the caller
    // then knows why).
    void getWhole(const std::string& object, const std::string& url,
                  const std::function<bool(std::string_view)>& sink) {
        const launcher::HttpUrlParts parts = launcher::splitHttpUrl(url);
        int status = 0;
        bool stopped = false;
        const httplib::Result result = client_.Get(
            parts.pathWithQuery, {},
            [&](const httplib::Response& response) {
                status = response.status;
                return status == 200;
            },
            [&](const char* data, std::size_t length) {
                stopped = !sink(std::string_view(data, length));
                return !stopped;
            });
        if (status != 0 && status != 200) {
            throw SiteProblem(object + " " + url + ": the server answered HTTP " + std::to_string(status));
        }
        if (!result && !stopped) {
            throw SiteProblem(object + " " + url +
                              ": request failed: " + client_.failureText(result.error()));
        }
    }

    launcher::HttpClient& client() { return client_; }

private:
    launcher::HttpClient client_;
};

std::string fetchManifest(SiteClient& site, const std::string& url) {
    std::string body;
    bool tooLarge = false;
    site.getWhole("manifest", url, [&](std::string_view piece) {
        if (body.size() + piece.size() > launcher::maxReleaseManifestBytes) {
            tooLarge = true;
            return false;
        }
        body.append(piece);
        return true;
    });
    if (tooLarge) {
        throw SiteProblem("manifest " + url + ": larger than the " +
                          std::to_string(launcher::maxReleaseManifestBytes) + " bytes a launcher reads");
    }
    return body;
}

// Fetches an object whose size and SHA-256 the manifest names, into `file` when given; a body that
// runs past the size is stopped there.
void fetchVerified(SiteClient& site, const std::string& object, const std::string& url,
                   std::uint64_t expectedSize, const std::string& expectedSha256Hex,
                   const std::optional<fs::path>& file) {
    std::ofstream out;
    if (file) {
        out.open(*file, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw RefusedInput("cannot write " + file->string());
        }
    }
    launcher::Sha256Hasher hasher;
    std::uint64_t received = 0;
    bool longer = false;
    site.getWhole(object, url, [&](std::string_view piece) {
        if (piece.size() > expectedSize - received) {
            longer = true;
            return false;
        }
        received += piece.size();
        hasher.update(piece.data(), piece.size());
        if (file) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        return !file || static_cast<bool>(out);
    });
    if (file && !out) {
        throw RefusedInput("cannot write " + file->string());
    }
    if (longer || received != expectedSize) {
        throw SiteProblem(object + " " + url + ": " +
                          (longer ? "more than" : std::to_string(received) + " bytes, not") + " the " +
                          std::to_string(expectedSize) + " bytes the manifest names");
    }
    const std::string sha256 = hasher.finishHex();
    if (sha256 != lowerCase(expectedSha256Hex)) {
        throw SiteProblem(object + " " + url + ": sha256 " + sha256 + ", not the " + expectedSha256Hex +
                          " the manifest names");
    }
}

// A chunk as the index places it in its pack, with the file it belongs to for the report.
struct PlacedChunk {
    std::uint64_t offset = 0;
    std::uint32_t storedLength = 0;
    std::uint32_t length = 0;
    ChunkStorage storage = ChunkStorage::stored;
    launcher::Sha256Digest sha256{};
    std::size_t file = 0;     // into the list of file paths
    std::uint32_t number = 0; // from 1 within its file
};

struct IndexContent {
    ContentIndexHeader header;
    std::vector<std::string> files;
    std::uint64_t entries = 0;
    std::vector<std::vector<PlacedChunk>> packs; // per pack of the header
};

IndexContent readIndex(const fs::path& file, const std::string& url, const ReleaseManifest& manifest) {
    IndexContent content;
    try {
        launcher::ContentIndexReader reader(file);
        content.header = reader.header();
        const ContentIndexHeader& header = content.header;
        const std::string archiveSha256 = launcher::digestHex(header.archiveSha256);
        if (header.channel != manifest.channel || header.releaseId != manifest.releaseId ||
            header.archiveSizeBytes != manifest.zipSizeBytes ||
            archiveSha256 != lowerCase(manifest.zipSha256Hex)) {
            throw SiteProblem("content index " + url + ": it describes release " + header.releaseId +
                              " of channel " + header.channel + " with an archive of " +
                              std::to_string(header.archiveSizeBytes) + " bytes, sha256 " + archiveSha256 +
                              ", not the manifest's release " + manifest.releaseId + " of channel " +
                              manifest.channel + " with " + std::to_string(manifest.zipSizeBytes) +
                              " bytes, sha256 " + manifest.zipSha256Hex);
        }
        content.packs.resize(header.packs.size());
        ContentEntry entry;
        while (reader.next(entry)) {
            ++content.entries;
            if (entry.kind != launcher::ContentEntryKind::file) {
                continue;
            }
            content.files.push_back(entry.path);
            for (std::size_t index = 0; index < entry.chunks.size(); ++index) {
                const ContentChunk& chunk = entry.chunks[index];
                content.packs[chunk.pack].push_back(
                    {chunk.packOffset, chunk.storedLengthBytes, chunk.lengthBytes, chunk.storage,
                     chunk.sha256, content.files.size() - 1, static_cast<std::uint32_t>(index + 1)});
            }
        }
    } catch (const SiteProblem&) {
        throw;
    } catch (const std::exception& error) {
        throw SiteProblem("content index " + url + ": " + error.what());
    }
    return content;
}

std::string describeChunk(const IndexContent& content, const PlacedChunk& chunk, const ContentPack& pack) {
    return "chunk " + std::to_string(chunk.number) + " of file '" + content.files[chunk.file] + "' (sha256 " +
           launcher::digestHex(chunk.sha256) + ") at bytes " + std::to_string(chunk.offset) + " to " +
           std::to_string(chunk.offset + chunk.storedLength) + " of pack " + pack.name;
}

// The distinct places of a pack's chunks in pack order; two chunks at the same place must be the
// same chunk, and no two places may overlap.
std::vector<PlacedChunk> distinctPlaces(const IndexContent& content, std::vector<PlacedChunk> chunks,
                                        const ContentPack& pack) {
    std::sort(chunks.begin(), chunks.end(),
              [](const PlacedChunk& left, const PlacedChunk& right) { return left.offset < right.offset; });
    std::vector<PlacedChunk> places;
    for (const PlacedChunk& chunk : chunks) {
        if (!places.empty() && places.back().offset == chunk.offset) {
            const PlacedChunk& first = places.back();
            if (first.storedLength != chunk.storedLength || first.length != chunk.length ||
                first.storage != chunk.storage || first.sha256 != chunk.sha256) {
                throw SiteProblem("content index: " + describeChunk(content, chunk, pack) +
                                  " lies where it places another chunk, " +
                                  describeChunk(content, first, pack));
            }
            continue;
        }
        if (!places.empty() && places.back().offset + places.back().storedLength > chunk.offset) {
            throw SiteProblem("content index: " + describeChunk(content, chunk, pack) + " overlaps " +
                              describeChunk(content, places.back(), pack));
        }
        places.push_back(chunk);
    }
    return places;
}

struct PackTally {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    bool whole = false; // the pack's every byte was fetched, in order, and its hash checked
};

// Whether a Content-Range answer is exactly the range asked for, in a pack of the size the index
// names; otherwise why not.
std::optional<std::string> contentRangeFault(std::string_view header, std::uint64_t first, std::uint64_t last,
                                             std::uint64_t packSize) {
    const std::size_t slash = header.rfind('/');
    std::uint64_t size = 0;
    const std::string_view total =
        slash == std::string_view::npos ? std::string_view() : header.substr(slash + 1);
    const auto [end, error] = std::from_chars(total.data(), total.data() + total.size(), size);
    if (slash == std::string_view::npos || error != std::errc() || end != total.data() + total.size()) {
        return "it answered the range bytes=" + std::to_string(first) + "-" + std::to_string(last) +
               " with Content-Range '" + std::string(header) + "'";
    }
    // A pack of another size is another pack (an older upload, a cut one): every offset is suspect.
    if (size != packSize) {
        return "the server's pack has " + std::string(total) + " bytes (Content-Range '" +
               std::string(header) + "'), its index says " + std::to_string(packSize);
    }
    if (header.substr(0, slash + 1) != "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/") {
        return "it answered the range bytes=" + std::to_string(first) + "-" + std::to_string(last) +
               " with Content-Range '" + std::string(header) + "'";
    }
    return std::nullopt;
}

PackTally verifyPack(SiteClient& site, const IndexContent& content, std::size_t packIndex,
                     const std::string& url) {
    const ContentPack& pack = content.header.packs[packIndex];
    const std::vector<PlacedChunk> places = distinctPlaces(content, content.packs[packIndex], pack);
    PackTally tally;
    tally.whole = !places.empty() || pack.sizeBytes == 0;
    // The whole pack is checked when its chunks cover it end to end.
    std::uint64_t covered = 0;
    for (const PlacedChunk& place : places) {
        tally.whole = tally.whole && place.offset == covered;
        covered = place.offset + place.storedLength;
    }
    tally.whole = tally.whole && covered == pack.sizeBytes;
    launcher::Sha256Hasher packHasher;

    const launcher::HttpUrlParts parts = launcher::splitHttpUrl(url);
    std::vector<unsigned char> stored;
    std::vector<unsigned char> inflated;
    std::size_t next = 0;
    while (next < places.size()) {
        // Adjacent chunks go into one range, up to its limit.
        std::size_t end = next + 1;
        std::uint64_t rangeEnd = places[next].offset + places[next].storedLength;
        while (end < places.size() && places[end].offset == rangeEnd &&
               rangeEnd + places[end].storedLength - places[next].offset <= maxRangeBytes) {
            rangeEnd += places[end].storedLength;
            ++end;
        }
        const std::uint64_t first = places[next].offset;
        const std::uint64_t last = rangeEnd - 1;
        std::optional<std::string> problem;
        std::size_t current = next;
        std::uint64_t received = 0;
        stored.clear();
        int status = 0;
        const httplib::Result result = site.client().Get(
            parts.pathWithQuery, {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(last)}},
            [&](const httplib::Response& response) {
                status = response.status;
                if (status != 206) {
                    problem = "it answered the range bytes=" + std::to_string(first) + "-" +
                              std::to_string(last) + " with HTTP " + std::to_string(status) +
                              " (a launcher needs 206)";
                    return false;
                }
                problem = contentRangeFault(response.get_header_value("Content-Range"), first, last,
                                            pack.sizeBytes);
                return !problem;
            },
            [&](const char* data, std::size_t length) {
                const auto* bytes = reinterpret_cast<const unsigned char*>(data);
                if (length > rangeEnd - first - received) {
                    problem = "it answered the range bytes=" + std::to_string(first) + "-" +
                              std::to_string(last) + " with more bytes than asked for";
                    return false;
                }
                received += length;
                if (tally.whole) {
                    packHasher.update(bytes, length);
                }
                while (length > 0) {
                    const PlacedChunk& chunk = places[current];
                    const std::size_t take =
                        std::min<std::size_t>(length, chunk.storedLength - stored.size());
                    stored.insert(stored.end(), bytes, bytes + take);
                    bytes += take;
                    length -= take;
                    if (stored.size() < chunk.storedLength) {
                        continue;
                    }
                    std::span<const unsigned char> plain(stored);
                    if (chunk.storage == ChunkStorage::deflated) {
                        inflated.resize(chunk.length);
                        try {
                            launcher::inflateChunk(stored, inflated);
                        } catch (const std::exception& error) {
                            problem =
                                describeChunk(content, chunk, pack) + " does not inflate: " + error.what();
                            return false;
                        }
                        plain = inflated;
                    }
                    const std::string sha256 = hexOf(launcher::sha256Digest(
                        std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size())));
                    if (sha256 != launcher::digestHex(chunk.sha256)) {
                        problem = describeChunk(content, chunk, pack) + " has the bytes of sha256 " + sha256;
                        return false;
                    }
                    ++tally.chunks;
                    ++current;
                    stored.clear();
                }
                return true;
            });
        ++tally.requests;
        if (problem) {
            throw SiteProblem("pack " + url + ": " + *problem);
        }
        if (!result) {
            throw SiteProblem("pack " + url +
                              ": request failed: " + site.client().failureText(result.error()));
        }
        if (received != rangeEnd - first) {
            throw SiteProblem("pack " + url + ": it answered the range bytes=" + std::to_string(first) + "-" +
                              std::to_string(last) + " with " + std::to_string(received) + " bytes");
        }
        tally.bytes += received;
        next = end;
    }
    if (tally.whole) {
        const std::string sha256 = packHasher.finishHex();
        if (sha256 != launcher::digestHex(pack.sha256)) {
            throw SiteProblem("pack " + url + ": its bytes have sha256 " + sha256 + ", its index says " +
                              launcher::digestHex(pack.sha256));
        }
    }
    return tally;
}

void verifyEverything(const SiteVerificationOptions& options, std::ostream& out) {
    const std::string& manifestUrl = options.manifestUrl;
    ReleaseManifest manifest;
    {
        SiteClient site(manifestUrl, options);
        const std::string body = fetchManifest(site, manifestUrl);
        try {
            manifest = launcher::parseReleaseManifest(body);
        } catch (const std::exception& error) {
            throw SiteProblem("manifest " + manifestUrl + ": " + error.what());
        }
        std::string error;
        if (!launcher::verifyManifestSignature(manifest, options.publicKey, &error)) {
            throw SiteProblem("manifest " + manifestUrl + ": its signature does not verify with the key " +
                              options.publicKey + ": " + error);
        }
        if (!manifest.contentMembersProblem.empty()) {
            throw SiteProblem("manifest " + manifestUrl +
                              ": its content members are set aside: " + manifest.contentMembersProblem);
        }
        try {
            launcher::validateContentMembers(manifest);
        } catch (const std::exception& caught) {
            throw SiteProblem("manifest " + manifestUrl +
                              ": no content update: " + std::string(caught.what()));
        }
        if (!launcher::verifyContentSignature(manifest, {options.publicKey}, &error)) {
            throw SiteProblem("manifest " + manifestUrl +
                              ": its content signature does not verify with the key " + options.publicKey +
                              ": " + error);
        }
    }
    out << "manifest " << manifestUrl << ": ok, release " << manifest.releaseId << " of channel "
        << manifest.channel << ", signature and content signature verified\n";

    if (options.checkArchive) {
        SiteClient site(manifest.zipUrl, options);
        fetchVerified(site, "archive", manifest.zipUrl, manifest.zipSizeBytes, manifest.zipSha256Hex,
                      std::nullopt);
        out << "archive " << manifest.zipUrl << ": ok, " << manifest.zipSizeBytes << " bytes\n";
    } else {
        out << "archive " << manifest.zipUrl << ": not checked (--check-archive fetches it)\n";
    }

    // The index and the packs beside it come from one server over one connection.
    SiteClient site(manifest.contentIndexUrl, options);
    const TemporaryDirectory scratch;
    const fs::path indexFile = scratch.path() / "index.cidx";
    fetchVerified(site, "content index", manifest.contentIndexUrl, manifest.contentIndexSizeBytes,
                  manifest.contentIndexSha256Hex, indexFile);
    const IndexContent content = readIndex(indexFile, manifest.contentIndexUrl, manifest);
    out << "content index " << manifest.contentIndexUrl << ": ok, " << manifest.contentIndexSizeBytes
        << " bytes, " << content.entries << " entries, " << content.header.packs.size() << " packs\n";

    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    for (std::size_t index = 0; index < content.header.packs.size(); ++index) {
        const std::string url =
            launcher::contentPackUrl(manifest.contentIndexUrl, content.header.packs[index].name);
        const PackTally tally = verifyPack(site, content, index, url);
        out << "pack " << url << ": ok, " << tally.chunks << " chunks, " << tally.bytes << " bytes in "
            << tally.requests << " range requests"
            << (tally.whole ? ", the whole pack (size and sha256 checked)" : "") << "\n";
        chunks += tally.chunks;
        bytes += tally.bytes;
        requests += tally.requests;
    }
    out << "OK: release " << manifest.releaseId << " verifies as a launcher fetches it: " << chunks
        << " chunks, " << bytes << " bytes of packs in " << requests << " range requests\n";
}

} // namespace

int verifySite(const SiteVerificationOptions& options, std::ostream& out) {
    try {
        verifyEverything(options, out);
        return 0;
    } catch (const SiteProblem& problem) {
        out << "REFUSED: " << problem.what() << "\n";
        return 1;
    }
}

} // namespace vev::tools
