#include "update/files/file_tree.h"

#include "update/files/file_tree_platform.h"

namespace vev::launcher {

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

void createParentDirectories(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    if (parent.empty()) {
        return;
    }
    createDirectoryChain(parent);
}

namespace {

std::error_code removeOneEntry(const std::filesystem::path& path, file_tree_platform::EntryKind kind) {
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
    using file_tree_platform::EntryKind;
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
                const EntryKind kind = file_tree_platform::entryKind(child, error);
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
    return file_tree_platform::entryKind(path, error) == file_tree_platform::EntryKind::directory && !error;
}

void removeTreeOrThrow(const std::filesystem::path& path) {
    if (const std::error_code error = removeTree(path)) {
        throw std::filesystem::filesystem_error("remove_all", path, error);
    }
}

} // namespace vev::launcher
