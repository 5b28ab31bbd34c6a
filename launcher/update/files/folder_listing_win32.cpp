#include "update/files/folder_listing.h"

#include <string_view>
#include <utility>

#include <windows.h>

#include "ui/text_utils.h"
#include "update/files/long_path.h"

namespace vev::launcher {

namespace {

std::error_code systemError(DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category());
}

ListedEntryKind kindOfAttributes(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ListedEntryKind::other;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ListedEntryKind::folder : ListedEntryKind::file;
}

class SearchHandle {
public:
    explicit SearchHandle(HANDLE handle) : handle_(handle) {}
    SearchHandle(const SearchHandle&) = delete;
    SearchHandle& operator=(const SearchHandle&) = delete;
    ~SearchHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            FindClose(handle_);
        }
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

// FindExInfoBasic leaves out the short 8.3 name, which the system would otherwise look up for
// every entry, and FIND_FIRST_EX_LARGE_FETCH asks for the entries in large batches: a folder of
// a thousand files is then a few requests to the file system rather than hundreds. The size and
// times come from the same attributes GetFileAttributesExW reads.
std::error_code listFolder(const std::filesystem::path& folder, std::vector<ListedFolderEntry>& entries) {
    entries.clear();
    std::wstring pattern = extendedLengthPath(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const SearchHandle search(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                               FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (search.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Only a folder without even "." and ".." (the root of an empty drive) finds nothing at
        // all; a name that is no folder reports the same code.
        if (code == ERROR_FILE_NOT_FOUND) {
            const DWORD attributes = GetFileAttributesW(extendedLengthPath(folder).c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                return {};
            }
        }
        return systemError(code);
    }
    for (;;) {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            ListedFolderEntry entry;
            entry.name = toUtf8(name);
            entry.kind = kindOfAttributes(found.dwFileAttributes);
            if (entry.kind == ListedEntryKind::file) {
                entry.sizeBytes =
                    (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
            }
            entry.lastWriteTicks = static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                found.ftLastWriteTime.dwLowDateTime);
            entries.push_back(std::move(entry));
        }
        if (FindNextFileW(search.get(), &found) == FALSE) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES) {
                return {};
            }
            entries.clear();
            return systemError(code);
        }
    }
}

} // namespace vev::launcher
