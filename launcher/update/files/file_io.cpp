#include "update/files/file_io.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "ui/text_utils.h"
#include "update/files/file_io_platform.h"
#include "update/files/file_moves.h"
#include "update/files/file_operation_spy.h"
#include "update/files/file_tree.h"

namespace vev::launcher {

void writeFileAtomically(const std::filesystem::path& target, std::string_view content) {
    createParentDirectories(target);
    std::filesystem::path temporary = target;
    temporary += ".tmp";
    const auto fail = [&](std::string_view what, const std::filesystem::path& named,
                          const FileOperationError& error) {
        // A temporary file this write made goes with the failure: on a full disk it holds space
        // that the clean-up after the failure needs, and nothing ever reads it.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error(std::string(what) + " '" + pathToUtf8(named) + "': " + error.text);
    };
    FileOperationError failure;
    {
        FileOperationError openError;
        OutputFile out(temporary, 0, openError);
        if (!out.isOpen()) {
            // Nothing was made: what is in the way (a folder of that name) is not this write's.
            throw std::runtime_error("could not write '" + pathToUtf8(temporary) + "': " + openError.text);
        }
        // The bytes go to the disk before the rename makes them the target: after a power cut the
        // target holds the old content or the new, never a name whose bytes were lost. The flush
        // also makes a full disk show up now, while the target is still untouched.
        if (!out.write(content.data(), content.size()) || !out.flushToDisk() || !out.close()) {
            failure = out.error();
        }
    }
    if (failure) {
        fail("could not flush", temporary, failure);
    }
    if (const FileOperationError error = file_io_platform::replaceFile(temporary, target)) {
        fail("could not atomically replace", target, error);
    }
    noteFileOperation(DurableFileOperation::replace, target);
}

void replaceFileAtomically(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    if (const FileOperationError error = file_io_platform::replaceFile(temporary, target)) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error("could not atomically replace '" + pathToUtf8(target) + "': " + error.text);
    }
    noteFileOperation(DurableFileOperation::replace, target);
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

std::uint64_t fileSizeBytes(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        throw std::filesystem::filesystem_error("file_size", path, error);
    }
    return size;
}

} // namespace vev::launcher
