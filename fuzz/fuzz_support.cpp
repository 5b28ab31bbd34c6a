/*
 * Gives fuzz targets a scratch folder and a logger that live as long as the process, along with
 * text and path checks. The folder is created on first use, and the logger's path lies inside it.
 * A broken expectation ends in fail(), whose abort the fuzzer records as a crash.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "log/logger.h"

namespace vev::fuzz {

namespace {

// The destructor runs on a normal exit only; an abort leaves the folder behind, to be cleared by a
// later process that gets the same id.
struct Scratch {
    std::filesystem::path path;

    Scratch() {
        path = std::filesystem::temp_directory_path() / ("vev-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

const std::filesystem::path& scratchDirectory() {
    static const Scratch scratch;
    return scratch.path;
}

launcher::Logger& memoryLogger() {
    static const std::unique_ptr<launcher::Logger> logger = [] {
        // The log path names an existing directory, which cannot be opened as a file for writing.
        // Creating the scratch folder here also means it is destroyed after the logger.
        const std::filesystem::path folder = scratchDirectory() / "log-is-a-folder";
        std::filesystem::create_directories(folder);
        return std::make_unique<launcher::Logger>(folder);
    }();
    return *logger;
}

void fail(std::string_view what) {
    // A string_view need not end in a NUL, so the length is passed as the precision.
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

bool isUtf8(std::string_view text) {
    try {
        // With its default settings, dump() throws on text that is not valid UTF-8.
        static_cast<void>(nlohmann::json(std::string(text)).dump());
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

void requireUtf8(std::string_view text, std::string_view what) {
    try {
        static_cast<void>(nlohmann::json(std::string(text)).dump());
    } catch (const nlohmann::json::exception& error) {
        fail(std::string(what) + " is not UTF-8: " + error.what());
    }
}

// Inserted paths are not searched again. The token must not be empty, or the position would never
// advance. "@LOGS@/a" with the folder /tmp/x becomes "/tmp/x/a".
std::string withFolder(std::string_view text, std::string_view token, const std::filesystem::path& folder) {
    const std::string path = folder.generic_string();
    std::string result;
    result.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text.substr(at, token.size()) == token) {
            result += path;
            at += token.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

// Links are resolved first, so a link inside the folder that points out of it counts as outside. A
// path that does not exist gives false.
bool liesInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::path resolvedFile = std::filesystem::canonical(file, error);
    if (error) {
        return false;
    }
    const std::filesystem::path resolvedFolder = std::filesystem::canonical(folder, error);
    if (error) {
        return false;
    }
    const std::filesystem::path relative = resolvedFile.lexically_relative(resolvedFolder);
    // Compares whole components: /a/bc/f against /a/b gives ../bc/f and is outside. The folder
    // itself gives "." and is not inside either.
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also sees late write errors.
    out.close();
    if (!out) {
        fail("could not write " + file.string());
    }
}

} // namespace vev::fuzz
