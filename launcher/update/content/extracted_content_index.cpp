#include "update/content/extracted_content_index.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "log/logger.h"
#include "update/content/content_chunking.h"
#include "update/content/installed_content_record.h"
#include "update/files/file_moves.h"
#include "update/files/output_file_buffer.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

} // namespace

void ExtractedContentIndex::addFile(std::string path, std::uint64_t sizeBytes, const Sha256Digest& sha256) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
        addFolderChain(std::string_view(path).substr(0, slash));
    }
    files_.push_back(File{std::move(path), sizeBytes, sha256});
}

void ExtractedContentIndex::addFolder(const std::string& path) {
    addFolderChain(path);
}

// The folder and every folder that holds it, deepest first, up to one already known (its parents
// are known then too).
void ExtractedContentIndex::addFolderChain(std::string_view folder) {
    while (!folder.empty() && folders_.emplace(folder).second) {
        const std::size_t slash = folder.rfind('/');
        folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    }
}

void ExtractedContentIndex::write(const fs::path& file, const ReleaseManifest& manifest) {
    // A later entry of the archive overwrote the earlier file of the same path: of equal paths, in
    // the order reported, the last one stays.
    std::stable_sort(files_.begin(), files_.end(),
                     [](const File& a, const File& b) { return a.path < b.path; });
    std::vector<File> kept;
    for (std::size_t at = 0; at < files_.size(); ++at) {
        if (at + 1 < files_.size() && files_[at + 1].path == files_[at].path) {
            continue;
        }
        kept.push_back(std::move(files_[at]));
    }
    files_ = std::move(kept);

    ContentIndexHeader header;
    header.channel = manifest.channel;
    header.releaseId = manifest.releaseId;
    header.archiveSizeBytes = manifest.zipSizeBytes;
    header.archiveSha256 = digestFromHex(manifest.zipSha256Hex);
    header.chunking = defaultChunkingParameters();
    header.entryCount = files_.size() + folders_.size();

    OutputFile out(file);
    OutputFileBuffer buffer(out);
    std::ostream stream(&buffer);
    try {
        ContentIndexWriter writer(stream, header);
        // Two sorted lists merged; a name that is both a folder and a file is refused by the writer
        // as a path out of order.
        auto folder = folders_.begin();
        auto next = files_.begin();
        ContentEntry entry;
        while (folder != folders_.end() || next != files_.end()) {
            if (next == files_.end() || (folder != folders_.end() && *folder <= next->path)) {
                entry.kind = ContentEntryKind::folder;
                entry.path = *folder++;
                entry.sizeBytes = 0;
                entry.sha256 = {};
            } else {
                entry.kind = ContentEntryKind::file;
                entry.path = next->path;
                entry.sizeBytes = next->sizeBytes;
                entry.sha256 = next->sha256;
                ++next;
            }
            writer.add(entry);
        }
        writer.finish();
    } catch (const std::exception&) {
        if (out.error()) {
            throw std::runtime_error("could not write '" + pathUtf8Text(file) + "': " + out.error().text);
        }
        throw;
    }
    if (!out.close()) {
        throw std::runtime_error("could not write '" + pathUtf8Text(file) + "': " + out.error().text);
    }
}

void ExtractedContentIndex::record(const LauncherPaths& paths, const ReleaseManifest& manifest,
                                   Logger& log) noexcept {
    const fs::path file = extractedContentIndexPath(paths, manifest.releaseId);
    try {
        try {
            write(file, manifest);
        } catch (const std::exception& error) {
            std::error_code ignored;
            fs::remove(file, ignored);
            // Records of the release before would not name this one; no record is what is left.
            try {
                discardInstalledContentRecord(paths);
            } catch (const std::exception&) {
            }
            log.warn("could not record the installed content of release " + manifest.releaseId + ": " +
                     error.what());
            return;
        }
        writeInstalledContentRecord(paths, file, log);
    } catch (...) {
        // The installation stands whatever happens here.
    }
}

fs::path extractedContentIndexPath(const LauncherPaths& paths, const std::string& releaseId) {
    return paths.downloadsDir / utf8Path(releaseId + ".extracted.cidx");
}

} // namespace vev::launcher
