#include "update/files/file_io.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "ui/text_utils.h"
#include "update/files/file_io_platform.h"
#include "update/files/file_tree.h"

namespace vev::launcher {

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
    if (!file_io_platform::replaceFile(temporary, target)) {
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

std::uint64_t fileSizeBytes(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        throw std::filesystem::filesystem_error("file_size", path, error);
    }
    return size;
}

} // namespace vev::launcher
