#include "update/files/file_tree.h"

#include <utility>

#include "update/files/file_tree_platform.h"

namespace vev::launcher {

namespace {

bool existsOrThrow(const std::filesystem::path& path, EntryKind kind, const std::error_code& error) {
    if (error) {
        throw std::filesystem::filesystem_error("exists", path, error);
    }
    return kind != EntryKind::absent;
}

// The entries of directory, or the filesystem error of the listing under the given operation
// names (for a listing that could not start and for one that failed further on).
std::vector<file_tree_platform::ListedEntry>
listedEntries(const std::filesystem::path& directory, const char* openOperation, const char* nextOperation) {
    std::vector<file_tree_platform::ListedEntry> entries;
    bool opened = false;
    if (const std::error_code error = file_tree_platform::listDirectory(directory, entries, opened)) {
        throw std::filesystem::filesystem_error(opened ? nextOperation : openOperation, directory, error);
    }
    return entries;
}

} // namespace

bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    const EntryKind kind = file_tree_platform::followedKind(path, error);
    return existsOrThrow(path, kind, error);
}

bool entryExists(const std::filesystem::path& path) {
    std::error_code error;
    const EntryKind kind = file_tree_platform::entryKind(path, error);
    return existsOrThrow(path, kind, error);
}

EntryKind entryKindOf(const std::filesystem::path& path, std::error_code& error) {
    return file_tree_platform::entryKind(path, error);
}

EntryKind followedEntryKind(const std::filesystem::path& path, std::error_code& error) {
    return file_tree_platform::followedKind(path, error);
}

std::vector<std::filesystem::path> topLevelEntries(const std::filesystem::path& directory) {
    std::vector<std::filesystem::path> entries;
    for (const file_tree_platform::ListedEntry& entry : listedEntries(
             directory, "directory_iterator::directory_iterator", "directory_iterator::operator++")) {
        entries.push_back(directory / entry.name);
    }
    return entries;
}

bool walkTree(const std::filesystem::path& root, const std::function<WalkStep(const TreeEntry&)>& visit) {
    struct Folder {
        std::filesystem::path path;
        std::vector<file_tree_platform::ListedEntry> entries;
        std::size_t next = 0;
    };
    // A stack of its own: a deep tree cannot exhaust the thread's stack.
    std::vector<Folder> folders;
    folders.push_back({root,
                       listedEntries(root, "recursive_directory_iterator::recursive_directory_iterator",
                                     "recursive_directory_iterator::operator++"),
                       0});
    while (!folders.empty()) {
        Folder& folder = folders.back();
        if (folder.next == folder.entries.size()) {
            folders.pop_back();
            continue;
        }
        const file_tree_platform::ListedEntry& listed = folder.entries[folder.next++];
        TreeEntry entry{folder.path / listed.name, listed.kind};
        const WalkStep step = visit(entry);
        if (step == WalkStep::stop) {
            return false;
        }
        if (entry.kind == EntryKind::directory && step == WalkStep::goOn) {
            std::vector<file_tree_platform::ListedEntry> below =
                listedEntries(entry.path, "recursive_directory_iterator::operator++",
                              "recursive_directory_iterator::operator++");
            folders.push_back({std::move(entry.path), std::move(below), 0});
        }
    }
    return true;
}

void createDirectoryChain(const std::filesystem::path& directory) {
    // The missing folders from the innermost up to the first that exists; then made outward.
    std::vector<std::filesystem::path> missing;
    std::error_code error;
    for (std::filesystem::path current = directory; !current.empty();) {
        const EntryKind kind = file_tree_platform::followedKind(current, error);
        if (error) {
            throw std::filesystem::filesystem_error("create_directories", directory, error);
        }
        if (kind == EntryKind::directory) {
            break;
        }
        if (kind != EntryKind::absent) {
            throw std::filesystem::filesystem_error("create_directories", directory,
                                                    std::make_error_code(std::errc::not_a_directory));
        }
        missing.push_back(current);
        if (!current.has_relative_path()) {
            break;
        }
        std::filesystem::path parent = current.parent_path();
        if (parent == current) {
            break;
        }
        current = std::move(parent);
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        // A name of dots alone ("a/./b", "a/b/") names a folder already on the way.
        if (!folder->has_filename() || folder->filename() == "." || folder->filename() == "..") {
            continue;
        }
        if ((error = file_tree_platform::createDirectory(*folder))) {
            throw std::filesystem::filesystem_error("create_directories", directory, error);
        }
    }
}

void createParentDirectories(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    if (parent.empty()) {
        return;
    }
    createDirectoryChain(parent);
}

namespace {

std::error_code removeOneEntry(const std::filesystem::path& path, EntryKind kind) {
    std::error_code error = file_tree_platform::removeEntry(path, kind);
    if (error && file_tree_platform::isAccessDenied(error)) {
        // A read-only file (or folder) refuses removal with access denied on Windows, where a
        // client or a player's copy leaves the attribute; cleared once, the removal goes through.
        // An entry that is really held open fails again and keeps its error.
        clearReadOnlyAttribute(path);
        error = file_tree_platform::removeEntry(path, kind);
    }
    return error;
}

} // namespace

std::error_code removeTree(const std::filesystem::path& path) {
    struct Pending {
        std::filesystem::path path;
        EntryKind kind;
        bool listed = false;
    };
    std::error_code error;
    const EntryKind rootKind = file_tree_platform::entryKind(path, error);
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
            std::vector<file_tree_platform::ListedEntry> children;
            bool opened = false;
            if ((error = file_tree_platform::listDirectory(directory, children, opened))) {
                return error;
            }
            for (file_tree_platform::ListedEntry& child : children) {
                pending.push_back({directory / child.name, child.kind});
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
    return file_tree_platform::entryKind(path, error) == EntryKind::directory && !error;
}

void removeTreeOrThrow(const std::filesystem::path& path) {
    if (const std::error_code error = removeTree(path)) {
        throw std::filesystem::filesystem_error("remove_all", path, error);
    }
}

} // namespace vev::launcher
