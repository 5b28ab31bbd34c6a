#include "release_zip.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zip.h>

#include "free_with.h"
#include "system_error_text.h"
#include "tool_arguments.h"
#include "unique_fd.h"
#include "update/files/file_io.h"
#include "update/files/path_comparison.h"
#include "update/files/sha256.h"

namespace vev::tools {

namespace fs = std::filesystem;

// The zip being written: a new file beside the target, created exclusively, removed again unless
// it was renamed onto the target.
class TemporaryZip {
public:
    explicit TemporaryZip(const fs::path& target) {
        // O_EXCL never takes over an existing file or a planted link; the mode follows the umask
        // like any other file the tool writes, so the zip can be published as it is.
        for (int attempt = 0; attempt < 100 && !file_; ++attempt) {
            fs::path candidate = target;
            candidate += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            UniqueFd fd(::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
            if (!fd) {
                if (errno == EEXIST) {
                    continue;
                }
                throw RefusedInput("cannot create " + printableName(candidate.native()) + ": " +
                                   systemError(errno));
            }
            path_ = candidate;
            file_ = ::fdopen(fd.get(), "w+b");
            if (file_ == nullptr) {
                const int error = errno;
                ::unlink(path_.c_str());
                throw RefusedInput("cannot write " + printableName(path_.native()) + ": " +
                                   systemError(error));
            }
            fd.release();
        }
        if (!file_) {
            throw RefusedInput("cannot create a temporary file beside " + printableName(target.native()));
        }
    }
    TemporaryZip(const TemporaryZip&) = delete;
    TemporaryZip& operator=(const TemporaryZip&) = delete;
    ~TemporaryZip() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }

    const fs::path& path() const { return path_; }
    std::FILE* file() const { return file_; }

    // On the disk in whole before the rename, so the name never stands for a part of a zip.
    void close() {
        const bool flushed = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0;
        const int error = errno;
        const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
        if (!flushed || !closed) {
            throw RefusedInput("cannot write " + printableName(path_.native()) + ": " +
                               systemError(flushed ? errno : error));
        }
    }
    void renameOnto(const fs::path& target) {
        if (std::rename(path_.c_str(), target.c_str()) != 0) {
            throw RefusedInput("cannot rename " + printableName(path_.native()) + " to " +
                               printableName(target.native()) + ": " + systemError(errno));
        }
        path_.clear();
    }

private:
    fs::path path_;
    std::FILE* file_ = nullptr;
};

namespace {

// 1980-01-01 00:00:00, the first moment an MS-DOS date can hold: day 1 in bits 16-20, month 1 in
// bits 21-24, year 0 (1980) above them, and a time of zero.
constexpr uLong fixedDosDate = (1u << 21) | (1u << 16);
// General purpose bit 11: the entry name is UTF-8, whatever code page the reading machine uses.
constexpr uLong utf8NameFlag = 1u << 11;
// "Made by" version 2.0 on MS-DOS: the attributes are MS-DOS ones, and no Unix mode is carried.
constexpr uLong madeByMsDos20 = 20;
// The attribute bit that marks an entry as a directory; files are written with no attributes at
// all.
constexpr uLong msDosDirectoryAttribute = 0x10;
constexpr std::size_t readChunkBytes = 256 * 1024;

std::string shown(const fs::path& path) {
    return printableName(path.native());
}

class Sha256Stream {
public:
    Sha256Stream() : context_(EVP_MD_CTX_new()) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw RefusedInput("SHA-256 digest failed");
        }
    }
    void update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(context_.get(), data, size) != 1) {
            throw RefusedInput("SHA-256 digest failed");
        }
    }
    std::string finalHex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) {
            throw RefusedInput("SHA-256 digest failed");
        }
        // The buffer has room for the largest digest OpenSSL makes, so just the length bytes that
        // were filled in are converted: 32 for SHA-256, which gives 64 hex digits.
        return launcher::toLowerHex(std::vector<unsigned char>(digest, digest + length));
    }

private:
    std::unique_ptr<EVP_MD_CTX, launcher::FreeWith<EVP_MD_CTX_free>> context_;
};

// minizip's file functions over the temporary zip's stream.
struct ZipOutput {
    std::FILE* file = nullptr;
    int writeError = 0;
};

// The name and mode are ignored, since the file is already open. The stream returned here is what
// minizip hands to the other callbacks.
voidpf openOutput(voidpf opaque, const void*, int) {
    return static_cast<ZipOutput*>(opaque)->file;
}

uLong readOutput(voidpf, voidpf stream, void* buffer, uLong size) {
    return std::fread(buffer, 1, size, static_cast<std::FILE*>(stream));
}

uLong writeOutput(voidpf opaque, voidpf stream, const void* buffer, uLong size) {
    ZipOutput& output = *static_cast<ZipOutput*>(opaque);
    errno = 0;
    const std::size_t written = std::fwrite(buffer, 1, size, static_cast<std::FILE*>(stream));
    if (written != size && output.writeError == 0) {
        output.writeError = errno != 0 ? errno : EIO;
    }
    return written;
}

ZPOS64_T tellOutput(voidpf, voidpf stream) {
    const off_t position = ::ftello(static_cast<std::FILE*>(stream));
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long seekOutput(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    return ::fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

// The stream stays open: TemporaryZip closes it and checks that the data reached the disk.
int closeOutput(voidpf, voidpf stream) {
    return std::fflush(static_cast<std::FILE*>(stream)) == 0 ? 0 : -1;
}

int outputError(voidpf, voidpf stream) {
    return std::ferror(static_cast<std::FILE*>(stream));
}

// Opened once for every entry of the release.
class ZipWriter {
public:
    ZipWriter(TemporaryZip& temporary, const fs::path& target)
        : target_(target), output_{temporary.file(), 0} {
        zlib_filefunc64_def functions{openOutput, readOutput,  writeOutput, tellOutput,
                                      seekOutput, closeOutput, outputError, &output_};
        zip_ = zipOpen2_64(temporary.path().c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
        if (zip_ == nullptr) {
            throw RefusedInput("cannot start the release zip " + shown(target_));
        }
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter() {
        if (zip_ != nullptr) {
            zipClose(zip_, nullptr);
        }
    }

    // zip64Sizes: the entry's sizes get ZIP64 fields (and its local header room for them).
    void openEntry(const ClientEntry& entry, bool zip64Sizes = false) {
        zip_fileinfo info{};
        info.dosDate = fixedDosDate;
        info.external_fa = entry.isDirectory() ? msDosDirectoryAttribute : 0;
        const int method = entry.isDirectory() ? 0 : Z_DEFLATED;
        const int level = entry.isDirectory() ? 0 : Z_DEFAULT_COMPRESSION;
        check(zipOpenNewFileInZip4_64(zip_, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      method, level, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      nullptr, 0, madeByMsDos20, utf8NameFlag, zip64Sizes ? 1 : 0));
    }
    void write(const void* data, std::size_t size) {
        check(zipWriteInFileInZip(zip_, data, static_cast<unsigned>(size)));
    }
    void closeEntry() { check(zipCloseFileInZip(zip_)); }
    // Writes the central directory.
    void finish() { check(zipClose(std::exchange(zip_, nullptr), nullptr)); }

private:
    void check(int result) const {
        if (output_.writeError != 0) {
            throw RefusedInput("cannot write the release zip " + shown(target_) + ": " +
                               systemError(output_.writeError));
        }
        if (result != ZIP_OK) {
            throw RefusedInput("cannot write the release zip " + shown(target_) + ": minizip error " +
                               std::to_string(result));
        }
    }

    fs::path target_;
    ZipOutput output_;
    zipFile zip_ = nullptr;
};

// Whether a file of sizeBytes needs ZIP64 sizes: its own size or the longest stream deflate could
// make of it (incompressible data grows a little) reaches the limit. minizip cannot add the
// fields once the entry is written, and refuses to close an entry that outgrew 32 bits without them.
bool needsZip64Sizes(std::uint64_t sizeBytes, const ReleaseZipLimits& limits) {
    return sizeBytes >= limits.zip64FileBytes ||
           compressBound(static_cast<uLong>(sizeBytes)) >= limits.zip64FileBytes;
}

void packFile(ZipWriter& zip, const ClientEntry& entry, std::vector<unsigned char>& buffer,
              Sha256Stream* hash, const ReleaseZipLimits& limits) {
    // O_NOFOLLOW and the check of what was opened: a link or a FIFO put in place of a listed file
    // after the listing is refused too, and O_NONBLOCK keeps a FIFO from stalling the open.
    UniqueFd fd(::open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        throw RefusedInput("cannot read " + shown(entry.path) + ": " + systemError(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        throw RefusedInput(shown(entry.path) + " is no longer a regular file");
    }
    zip.openEntry(entry, needsZip64Sizes(static_cast<std::uint64_t>(status.st_size), limits));
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw RefusedInput("cannot read " + shown(entry.path) + ": " + systemError(errno));
        }
        if (count == 0) {
            break;
        }
        zip.write(buffer.data(), static_cast<std::size_t>(count));
        if (hash != nullptr) {
            hash->update(buffer.data(), static_cast<std::size_t>(count));
        }
    }
    zip.closeEntry();
}

void checkDestination(const ClientDirectory& client, const fs::path& zipFile) {
    std::error_code error;
    // The zip need not exist yet, so the part of the path that does exist is resolved, links
    // included, and the rest is appended. A link leading into the client directory is therefore
    // noticed.
    const fs::path destination = fs::weakly_canonical(fs::absolute(zipFile), error);
    if (error) {
        throw RefusedInput("cannot resolve the release zip path " + shown(zipFile) + ": " + error.message());
    }
    if (launcher::isPathInside(destination, client.root)) {
        throw RefusedInput("the release zip " + shown(zipFile) + " would lie inside the client directory " +
                           shown(client.root) + " and be packed into a later release");
    }
}

void checkNotADirectory(const fs::path& zipFile) {
    std::error_code error;
    // The link itself is examined, not what it points to, because rename replaces a link. A
    // missing target is no directory and passes, so the error code is not needed.
    if (fs::is_directory(fs::symlink_status(zipFile, error))) {
        throw RefusedInput("the release zip " + shown(zipFile) + " is a directory");
    }
}

} // namespace

StagedZip::StagedZip(std::unique_ptr<TemporaryZip> temporary, fs::path target, PackedRelease packed)
    : temporary_(std::move(temporary)), target_(std::move(target)), packed_(std::move(packed)) {}
StagedZip::StagedZip(StagedZip&&) noexcept = default;
StagedZip& StagedZip::operator=(StagedZip&&) noexcept = default;
StagedZip::~StagedZip() = default;

const fs::path& StagedZip::path() const {
    return temporary_->path();
}

void StagedZip::publish() {
    temporary_->renameOnto(target_);
}

PackedRelease packReleaseZip(const ClientDirectory& client, const fs::path& zipFile,
                             std::string_view entryExecutable, const ReleaseZipLimits& limits) {
    StagedZip staged = stageReleaseZip(client, zipFile, entryExecutable, limits);
    staged.publish();
    return staged.packed();
}

StagedZip stageReleaseZip(const ClientDirectory& client, const fs::path& zipFile,
                          std::string_view entryExecutable, const ReleaseZipLimits& limits) {
    checkDestination(client, zipFile);
    const ClientEntry* toHash = entryExecutable.empty() ? nullptr : client.find(entryExecutable);
    if (!entryExecutable.empty() && (toHash == nullptr || toHash->isDirectory())) {
        throw RefusedInput("the entry executable '" + printableName(entryExecutable) +
                           "' is not a regular file of the client directory " + shown(client.root) +
                           " (its path there, with '/' between the parts)");
    }
    return stageZipEntries(client.entries, zipFile, entryExecutable, {}, limits);
}

PackedRelease packZipEntries(const std::vector<ClientEntry>& entries, const fs::path& zipFile,
                             std::string_view hashedEntry, std::string_view expectedSha256Hex,
                             const ReleaseZipLimits& limits) {
    StagedZip staged = stageZipEntries(entries, zipFile, hashedEntry, expectedSha256Hex, limits);
    staged.publish();
    return staged.packed();
}

StagedZip stageZipEntries(const std::vector<ClientEntry>& entries, const fs::path& zipFile,
                          std::string_view hashedEntry, std::string_view expectedSha256Hex,
                          const ReleaseZipLimits& limits) {
    checkNotADirectory(zipFile);
    const fs::path parent = zipFile.parent_path();
    std::error_code error;
    if (!parent.empty() && !fs::create_directories(parent, error) && error) {
        throw RefusedInput("cannot create the directory " + shown(parent) + ": " + error.message());
    }

    auto temporary = std::make_unique<TemporaryZip>(zipFile);
    PackedRelease packed;
    std::vector<unsigned char> buffer(readChunkBytes);
    {
        ZipWriter zip(*temporary, zipFile);
        for (const ClientEntry& entry : entries) {
            if (entry.isDirectory()) {
                zip.openEntry(entry);
                zip.closeEntry();
                continue;
            }
            if (!hashedEntry.empty() && entry.name == hashedEntry) {
                Sha256Stream hash;
                packFile(zip, entry, buffer, &hash, limits);
                packed.entryExecutableSha256Hex = hash.finalHex();
            } else {
                packFile(zip, entry, buffer, nullptr, limits);
            }
        }
        zip.finish();
    }
    if (!expectedSha256Hex.empty() && packed.entryExecutableSha256Hex != expectedSha256Hex) {
        throw RefusedInput(shown(zipFile) + ": " + printableName(hashedEntry) +
                           " changed while it was packed; pack it again");
    }
    temporary->close();
    packed.entryCount = entries.size();
    packed.sizeBytes = launcher::fileSizeBytes(temporary->path());
    packed.sha256Hex = launcher::sha256FileHex(temporary->path());
    return {std::move(temporary), zipFile, std::move(packed)};
}

} // namespace vev::tools
