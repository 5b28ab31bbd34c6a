#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vev::launcher {

// A file that is only ever appended to, shared with other processes appending to it at the same
// time (an old and a new launcher during a hand-over). The system appends each write at the
// file's end as one step (FILE_APPEND_DATA on Windows, O_APPEND elsewhere), and each record goes
// in one write call, so records of two writers never overlap or overwrite each other. Other
// processes may read, append to, rename or delete the file while it is open. Under Wine, whose
// append is not one step, the writers of a file also take turns through a named mutex.
class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Opens (creating when missing) the file for appending; false when it cannot.
    bool open(const std::filesystem::path& path) noexcept;
    // Appends all of bytes with one write; false when not all of it was written.
    bool append(std::string_view bytes) noexcept;
    void close() noexcept;
    bool isOpen() const;

private:
#ifdef _WIN32
    void* handle_ = nullptr;
    void* appendLock_ = nullptr; // the named mutex of this file's appends, when it could be made
#else
    int descriptor_ = -1;
#endif
};

// Moves a log that has grown past maxBytes to `rotated` (replacing what was there) so that the
// next session starts a new file; a smaller or missing log stays. Never throws: a move that
// fails (another process holding the file without sharing it) is tried again at the next start.
// True when the file was moved.
bool rotateLogFile(const std::filesystem::path& log, const std::filesystem::path& rotated,
                   std::uintmax_t maxBytes) noexcept;

} // namespace vev::launcher
