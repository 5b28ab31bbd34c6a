#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client_directory.h"
#include "update/content/content_index.h"

namespace vev::tools {

// The folder a vendor publishes beside the release zips so that launchers can update chunk by
// chunk: per release <releaseId>.cidx (its content index) and <releaseId>.pack (the chunks no
// recent earlier pack holds), and content-store.json, the releaseIds in the order they were
// written. That order, not publishedAt, says which packs are the recent ones: a release re-cut
// for an older version still comes last.
inline constexpr std::string_view contentStoreRecordName = "content-store.json";
inline constexpr std::size_t defaultContentKeep = 10;

struct ContentStoreOptions {
    std::filesystem::path directory;
    // How many of the most recently written earlier releases' packs the new index may refer to.
    std::size_t keep = defaultContentKeep;
};

// What a staged release adds to the store, and how it was cut.
struct ContentStoreSummary {
    std::string indexName;
    std::string packName;
    std::uint64_t indexSizeBytes = 0;
    std::string indexSha256Hex;
    std::uint64_t files = 0;
    std::uint64_t chunks = 0;
    std::uint64_t reusedChunks = 0;   // found in an earlier pack
    std::uint64_t repeatedChunks = 0; // the same bytes as an earlier chunk of this release
    std::uint64_t deflatedChunks = 0; // of those written to the new pack
    std::uint64_t packSizeBytes = 0;
    std::size_t earlierPacksReferred = 0;
};

class StagedFile;

// The index and the pack of one release written in whole into the store under temporary names,
// not yet in place: publish() renames them and records the release in content-store.json. One
// that is never published is removed when the object goes, and the store stays as it was.
class StagedContent {
public:
    StagedContent(std::filesystem::path directory, std::string releaseId, std::vector<std::string> order,
                  std::unique_ptr<StagedFile> pack, std::unique_ptr<StagedFile> index,
                  ContentStoreSummary summary);
    StagedContent(StagedContent&&) noexcept;
    StagedContent& operator=(StagedContent&&) noexcept;
    ~StagedContent();

    const ContentStoreSummary& summary() const { return summary_; }
    // The complete index, until it is published.
    const std::filesystem::path& indexPath() const;
    // Throws RefusedInput when a rename fails; what it had renamed is taken back.
    void publish();

private:
    std::filesystem::path directory_;
    std::string releaseId_;
    std::vector<std::string> order_; // with this release at the end
    std::unique_ptr<StagedFile> pack_;
    std::unique_ptr<StagedFile> index_;
    ContentStoreSummary summary_;
};

// Cuts every file of the client into content-defined chunks (the default parameters), names each
// by its SHA-256 and stages <releaseId>.cidx and <releaseId>.pack in the store: a chunk that one of
// the `keep` most recent earlier packs holds is referred to there, every other one is written to
// the new pack once, raw-deflated where that saves a tenth. `header` gives the channel, the
// releaseId and the archive; its chunking, packs and entry count are filled in here. Files are
// streamed; memory holds one chunk, one file's chunk list and a table of the chunk digests of the
// packs in reach. Throws RefusedInput when the store already holds the release, an earlier index
// or pack of the store is damaged or missing, a file changed its size since it was listed, or a
// file cannot be read or written.
StagedContent stageContentRelease(const ClientDirectory& client, const launcher::ContentIndexHeader& header,
                                  const ContentStoreOptions& options);

// The releaseIds of the store in the order they were written: content-store.json, or when the
// store has none (one made by hand, or before the record existed) its indexes by modification
// time. Throws RefusedInput for a record that cannot be read.
std::vector<std::string> contentStoreOrder(const std::filesystem::path& directory);

// The folder URL and a file name in it: "https://cdn/c" and "https://cdn/c/" both give
// "https://cdn/c/NAME".
std::string joinFolderUrl(std::string_view folderUrl, std::string_view name);

} // namespace vev::tools
