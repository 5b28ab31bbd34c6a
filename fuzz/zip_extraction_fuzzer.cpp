// The release archive's names and contents. The archive is checked against the signed manifest
// before it is opened, but the extraction must hold without that: arbitrary bytes are extracted
// into a scratch folder, and nothing may appear outside it.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <minizip/unzip.h>

#include "fuzz_support.h"
#include "launcher_paths.h"
#include "update/install/archive_extraction.h"

namespace {

namespace fs = std::filesystem;
using namespace vev::launcher;

struct Folders {
    fs::path archive;
    fs::path fence; // holds nothing but the destination root
    fs::path root;
};

const Folders& folders() {
    static const Folders made = [] {
        const fs::path base = vev::fuzz::scratchDirectory() / "zip";
        Folders result{base / "release.zip", base / "fence", base / "fence" / "root"};
        fs::create_directories(result.fence);
        return result;
    }();
    return made;
}

bool lexicallyInside(const fs::path& path, const fs::path& root) {
    const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// Every name the archive's central directory holds, read with the library directly: what the
// extraction would join onto the root, even for entries it never gets to.
std::vector<std::string> entryNames(const fs::path& archive) {
    std::vector<std::string> names;
    const unzFile file = unzOpen64(archive.c_str());
    if (file == nullptr) {
        return names;
    }
    for (int status = unzGoToFirstFile(file); status == UNZ_OK && names.size() < 4096;
         status = unzGoToNextFile(file)) {
        unz_file_info64 info{};
        std::vector<char> name(65536);
        if (unzGetCurrentFileInfo64(file, &info, name.data(), static_cast<uLong>(name.size() - 1), nullptr, 0,
                                    nullptr, 0) != UNZ_OK) {
            break;
        }
        names.emplace_back(name.data());
    }
    unzClose(file);
    return names;
}

void checkEntryName(std::string_view name, const fs::path& root) {
    fs::path target;
    try {
        target = resolveArchiveEntryPath(root, utf8Path(name));
    } catch (const std::exception&) {
        return;
    }
    if (!lexicallyInside(target, root)) {
        vev::fuzz::fail("entry name '" + std::string(name) + "' resolves outside the destination root");
    }
}

void checkTree(const Folders& where) {
    for (const fs::directory_entry& entry : fs::directory_iterator(where.fence)) {
        if (entry.path() != where.root) {
            vev::fuzz::fail("extraction wrote '" + entry.path().string() + "' beside the destination root");
        }
    }
    if (!fs::exists(where.root)) {
        return;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(where.root)) {
        if (entry.is_symlink() || (!entry.is_regular_file() && !entry.is_directory())) {
            vev::fuzz::fail("extraction made something other than a file or folder: " +
                            entry.path().string());
        }
        if (!vev::fuzz::liesInside(entry.path(), where.root)) {
            vev::fuzz::fail("extraction wrote outside the destination root: " + entry.path().string());
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Folders& where = folders();
    // The entry-name rules on their own, with the input as one name.
    if (size <= 1024) {
        checkEntryName(vev::fuzz::inputText(data, size), where.root);
    }

    vev::fuzz::writeFile(where.archive, vev::fuzz::inputText(data, size));
    for (const std::string& name : entryNames(where.archive)) {
        checkEntryName(name, where.root);
    }
    try {
        extractZipArchive(where.archive, where.root);
    } catch (const std::exception&) {
        // A damaged archive is refused; what was written before the failure must still be inside.
    }
    checkTree(where);
    std::error_code ignored;
    fs::remove_all(where.root, ignored);
    return 0;
}
