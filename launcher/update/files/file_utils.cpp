#include "update/files/file_utils.h"
#include "free_with.h"
#include "launcher_paths.h"
#include "ui/text_utils.h"
#include "update/files/file_utils_platform.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace vev::launcher {

namespace {

constexpr std::size_t hashChunkSize = 1024 * 1024;
constexpr int copyAttempts = 25;
constexpr std::chrono::milliseconds copyRetryPause{200};

void createParentDirectories(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    if (parent.empty()) {
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (!error && !std::filesystem::is_directory(parent, error) && !error) {
        // The library may report success when the name exists as something other than a directory.
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw std::filesystem::filesystem_error("create_directories", parent, error);
    }
}

std::vector<unsigned char> checkedDigest(const unsigned char* digest, std::size_t length) {
    if (length != 32) {
        throw std::runtime_error("unexpected SHA-256 digest size " + std::to_string(length));
    }
    return std::vector<unsigned char>(digest, digest + length);
}

std::vector<unsigned char> oneShotSha256(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_digest(nullptr, "SHA256", nullptr, data, size, digest, &length) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return checkedDigest(digest, length);
}

} // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view content) {
    createParentDirectories(target);
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            throw std::runtime_error("could not write '" + pathToUtf8(temporary) + "'");
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Flushing here makes a full disk show up now, while the target is still untouched.
        out.flush();
        if (!out) {
            throw std::runtime_error("could not flush '" + pathToUtf8(temporary) + "'");
        }
        out.close();
        if (!out) {
            throw std::runtime_error("could not flush '" + pathToUtf8(temporary) + "'");
        }
    }
    if (!file_utils_platform::replaceFile(temporary, target)) {
        throw std::runtime_error("could not atomically replace '" + pathToUtf8(target) + "'");
    }
}

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("could not open '" + pathToUtf8(path) + "'");
    }
    std::ostringstream content;
    content << file.rdbuf();
    return std::move(content).str();
}

std::vector<unsigned char> readBinaryFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
        throw std::runtime_error("could not open '" + pathToUtf8(path) + "'");
    }
    const std::streamoff size = file.tellg();
    if (size < 0) {
        throw std::runtime_error("could not determine size of '" + pathToUtf8(path) + "'");
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    file.seekg(0, std::ios::beg);
    if (size > 0) {
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    }
    if (!file || file.gcount() != static_cast<std::streamsize>(size)) {
        throw std::runtime_error("could not read '" + pathToUtf8(path) + "'");
    }
    return bytes;
}

std::vector<unsigned char> sha256Digest(std::string_view bytes) {
    return oneShotSha256(bytes.data(), bytes.size());
}

std::vector<unsigned char> sha256Digest(const std::vector<unsigned char>& bytes) {
    return oneShotSha256(bytes.data(), bytes.size());
}

std::string toLowerHex(const std::vector<unsigned char>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

std::string sha256FileHex(const std::filesystem::path& path) {
    // Release archives run to several GiB: the file passes through one fixed buffer, so the memory
    // needed does not depend on its size, and every byte is read once.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("could not open '" + pathToUtf8(path) + "'");
    }
    const std::unique_ptr<EVP_MD, FreeWith<EVP_MD_free>> sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    const std::unique_ptr<EVP_MD_CTX, FreeWith<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    if (!sha256 || !context || EVP_DigestInit_ex(context.get(), sha256.get(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    std::vector<char> chunk(hashChunkSize);
    for (;;) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize count = file.gcount();
        if (count > 0 &&
            EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(count)) != 1) {
            throw std::runtime_error("SHA-256 digest failed");
        }
        if (!file) {
            break;
        }
    }
    // Only the end of the file may stop the loop; anything else would hash a prefix as if it were
    // the whole file.
    if (file.bad() || !file.eof()) {
        throw std::runtime_error("could not read '" + pathToUtf8(path) + "'");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return toLowerHex(checkedDigest(digest, length));
}

std::uint64_t fileSizeBytes(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        throw std::filesystem::filesystem_error("file_size", path, error);
    }
    return size;
}

std::string formatByteSize(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    const double value = static_cast<double>(bytes);
    if (bytes >= gib) {
        return fmt::format("{:.1f} GB", value / static_cast<double>(gib));
    }
    if (bytes >= mib) {
        return fmt::format("{:.1f} MB", value / static_cast<double>(mib));
    }
    if (bytes >= kib) {
        return fmt::format("{:.1f} KB", value / static_cast<double>(kib));
    }
    return fmt::format("{} B", bytes);
}

void copyFileWithRetry(const std::filesystem::path& source, const std::filesystem::path& target) {
    createParentDirectories(target);
    clearReadOnlyAttribute(target);
    int lastError = 0;
    // A client that is just closing, or a scanner looking at the new file, lets go within a few
    // seconds: about five seconds of retries spare the player a failed update.
    for (int attempt = 0; attempt < copyAttempts; ++attempt) {
        if (file_utils_platform::copyFileReplacing(source, target, lastError)) {
            // The copy carries the source's attributes, read-only included.
            clearReadOnlyAttribute(target);
            return;
        }
        clearReadOnlyAttribute(target);
        std::this_thread::sleep_for(copyRetryPause);
    }
    throw std::runtime_error(describeFileUpdateError(target, lastError));
}

std::string describeFileUpdateError(const std::filesystem::path& path, int errorCode) {
    // Only the file's own name: the full path says little to a player and may carry their user name.
    const std::string belowRoot = pathToUtf8(path.relative_path());
    const std::size_t separator = belowRoot.find_last_of("\\/");
    std::string name = separator == std::string::npos ? belowRoot : belowRoot.substr(separator + 1);
    if (name.empty()) {
        name = pathToUtf8(path);
    }
    if (errorCode == 32 || errorCode == 33) {
        return "Could not apply the update because '" + name +
               "' is still open or locked by another process. "
               "Close VEV Launcher and vuzazurav.adi, then open the launcher again.";
    }
    if (errorCode == 5) {
        return "Could not apply the update because Windows denied access while replacing '" + name +
               "' (ERROR_ACCESS_DENIED). Possible causes include antivirus/Defender, file permissions, "
               "a read-only folder, Controlled Folder Access, or a file lock.";
    }
    return "Could not apply the update while writing '" + name +
           "': " + std::system_category().message(errorCode);
}

bool isFileBusy(int errorCode) {
    return errorCode == 32 || errorCode == 33 || errorCode == 5;
}

namespace {

bool existsOrThrow(const std::filesystem::path& path, const std::filesystem::file_status status,
                   const std::error_code& error) {
    if (status.type() == std::filesystem::file_type::not_found) {
        return false;
    }
    if (error || !std::filesystem::status_known(status)) {
        throw std::filesystem::filesystem_error("exists", path,
                                                error ? error : std::make_error_code(std::errc::io_error));
    }
    return true;
}

} // namespace

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return existsOrThrow(path, status, error);
}

bool entryExists(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return existsOrThrow(path, status, error);
}

namespace {

// CON, PRN, AUX, NUL, COM1-COM9 and LPT1-LPT9 open a device instead of a file, in any letter case
// and with any extension ("nul.txt", "Com1.tar.gz"): Windows looks only at the part before the
// first dot.
bool isWindowsDeviceName(std::string_view name) {
    const std::string stem = asciiLowerCase(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

} // namespace

void requirePlainReleaseId(std::string_view releaseId) {
    bool plain = !releaseId.empty() && releaseId != "." && releaseId != ".." && releaseId.back() != '.' &&
                 releaseId.back() != ' ' && !isWindowsDeviceName(releaseId);
    for (const char symbol : releaseId) {
        const auto byte = static_cast<unsigned char>(symbol);
        if (byte < 0x20 || byte == 0x7F ||
            std::string_view("/\\:*?\"<>|").find(symbol) != std::string_view::npos) {
            plain = false;
        }
    }
    if (!plain) {
        throw std::runtime_error("release id is not a valid folder name: '" + std::string(releaseId) + "'");
    }
}

std::vector<std::filesystem::path> topLevelEntries(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    std::filesystem::directory_iterator listing(directory, error);
    if (error) {
        throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", directory, error);
    }
    for (const std::filesystem::directory_iterator end{}; listing != end;) {
        entries.push_back(listing->path());
        listing.increment(error);
        if (error) {
            throw std::filesystem::filesystem_error("directory_iterator::operator++", directory, error);
        }
    }
    return entries;
}

void createDirectoryChain(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (!error && !std::filesystem::is_directory(directory, error) && !error) {
        // The library may report success when the name exists as something other than a folder.
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        throw std::filesystem::filesystem_error("create_directories", directory, error);
    }
}

namespace {

std::error_code removeOneEntry(const std::filesystem::path& path, file_utils_platform::EntryKind kind) {
    std::error_code error = file_utils_platform::removeEntry(path, kind);
    if (error && file_utils_platform::isAccessDenied(error)) {
        // A read-only file (or folder) refuses removal with access denied on Windows, where a
        // client or a player's copy leaves the attribute; cleared once, the removal goes through.
        // An entry that is really held open fails again and keeps its error.
        clearReadOnlyAttribute(path);
        error = file_utils_platform::removeEntry(path, kind);
    }
    return error;
}

} // namespace

std::error_code removeTree(const std::filesystem::path& path) {
    using file_utils_platform::EntryKind;
    struct Pending {
        std::filesystem::path path;
        EntryKind kind;
        bool listed = false;
    };
    std::error_code error;
    const EntryKind rootKind = file_utils_platform::entryKind(path, error);
    if (error || rootKind == EntryKind::absent) {
        return error;
    }
    // Depth first with a stack of its own: a folder goes once everything below it is gone, and a
    // deep tree cannot exhaust the thread's stack.
    std::vector<Pending> pending{{path, rootKind}};
    while (!pending.empty()) {
        if (pending.back().kind == EntryKind::directory && !pending.back().listed) {
            pending.back().listed = true;
            const std::filesystem::path directory = pending.back().path;
            std::filesystem::directory_iterator listing(directory, error);
            std::vector<std::filesystem::path> children;
            for (const std::filesystem::directory_iterator end{}; !error && listing != end;) {
                children.push_back(listing->path());
                listing.increment(error);
            }
            if (error) {
                return error;
            }
            for (const std::filesystem::path& child : children) {
                const EntryKind kind = file_utils_platform::entryKind(child, error);
                if (error) {
                    return error;
                }
                if (kind != EntryKind::absent) {
                    pending.push_back({child, kind});
                }
            }
            continue;
        }
        if ((error = removeOneEntry(pending.back().path, pending.back().kind))) {
            return error;
        }
        pending.pop_back();
    }
    return {};
}

bool isPlainDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return file_utils_platform::entryKind(path, error) == file_utils_platform::EntryKind::directory && !error;
}

void removeTreeOrThrow(const std::filesystem::path& path) {
    if (const std::error_code error = removeTree(path)) {
        throw std::filesystem::filesystem_error("remove_all", path, error);
    }
}

namespace {

// "\\?\C:\x" and "\\?\UNC\server\share\x" are the long-path spellings of "C:\x" and
// "\\server\share\x"; the final names Windows gives back use them.
std::filesystem::path withoutLongPathPrefix(const std::filesystem::path& path) {
    const std::filesystem::path::string_type& text = path.native();
    using Char = std::filesystem::path::value_type;
    static constexpr Char longPrefix[] = {'\\', '\\', '?', '\\', 0};
    static constexpr Char uncPrefix[] = {'\\', '\\', '?', '\\', 'U', 'N', 'C', '\\', 0};
    if (text.starts_with(uncPrefix)) {
        return std::filesystem::path::string_type(2, Char('\\')) + text.substr(8);
    }
    if (text.starts_with(longPrefix)) {
        return text.substr(4);
    }
    return path;
}

// "a\b\" names the same folder as "a\b"; a root keeps its separator.
std::filesystem::path withoutTrailingSeparator(std::filesystem::path path) {
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

bool componentsMatch(std::filesystem::path::const_iterator& candidatePart,
                     const std::filesystem::path::const_iterator candidateEnd,
                     const std::filesystem::path& base) {
    // Whole components, not text: "app-old" does not lie inside "app".
    for (const std::filesystem::path& basePart : base) {
        if (candidatePart == candidateEnd ||
            !file_utils_platform::sameComponentName(*candidatePart, basePart)) {
            return false;
        }
        ++candidatePart;
    }
    return true;
}

} // namespace

std::filesystem::path comparablePath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path full = std::filesystem::absolute(withoutLongPathPrefix(path), error);
    if (error) {
        full = withoutLongPathPrefix(path);
    }
    // Windows itself resolves "." and ".." in the text before it looks at the disk, so "link\.."
    // is the folder holding the link, whatever the link points to.
    full = withoutTrailingSeparator(full.lexically_normal());
    // The longest leading part that exists is named as the file system names it; the rest, which
    // does not exist yet, stays as written and is compared by the platform's rule for names.
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path existing = full;;) {
        if (const std::optional<std::filesystem::path> named = file_utils_platform::finalPathName(existing)) {
            std::filesystem::path resolved = withoutTrailingSeparator(withoutLongPathPrefix(*named));
            for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
                resolved /= *part;
            }
            return resolved;
        }
        if (!existing.has_relative_path()) {
            return full;
        }
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
}

bool isSameComparablePath(const std::filesystem::path& first, const std::filesystem::path& second) {
    auto firstPart = first.begin();
    return componentsMatch(firstPart, first.end(), second) && firstPart == first.end();
}

bool isComparablePathInside(const std::filesystem::path& candidate, const std::filesystem::path& base) {
    auto candidatePart = candidate.begin();
    return componentsMatch(candidatePart, candidate.end(), base);
}

std::optional<std::vector<std::filesystem::path>> componentsBelow(const std::filesystem::path& candidate,
                                                                  const std::filesystem::path& base) {
    const std::filesystem::path candidateForm = comparablePath(candidate);
    auto candidatePart = candidateForm.begin();
    if (!componentsMatch(candidatePart, candidateForm.end(), comparablePath(base))) {
        return std::nullopt;
    }
    return std::vector<std::filesystem::path>(candidatePart, candidateForm.end());
}

bool isSamePath(const std::filesystem::path& first, const std::filesystem::path& second) {
    return isSameComparablePath(comparablePath(first), comparablePath(second));
}

bool isPathInside(const std::filesystem::path& candidate, const std::filesystem::path& base) {
    return isComparablePathInside(comparablePath(candidate), comparablePath(base));
}

} // namespace vev::launcher
