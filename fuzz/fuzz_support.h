#pragma once

// What the fuzz targets share: a scratch folder of their own per process, a Logger that keeps its
// lines in memory only, and the checks that end a run the way libFuzzer reports as a crash.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vev::launcher {
class Logger;
}

namespace vev::fuzz {

// The bytes of one input as text.
inline std::string_view inputText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder below the system's temporary folder, made once per process and removed at its exit.
const std::filesystem::path& scratchDirectory();

// A Logger whose file cannot be opened (its path is a folder), so it logs to memory only: a
// fuzzer writing one encrypted session per input would fill the disk.
launcher::Logger& memoryLogger();

// Ends the process with the message on stderr; libFuzzer reports it as a crash and keeps the input.
[[noreturn]] void fail(std::string_view what);

// Whether text is valid UTF-8, as the JSON library checks it when it writes a document.
bool isUtf8(std::string_view text);

// Fails unless text is valid UTF-8, the one condition a report document needs to serialise.
void requireUtf8(std::string_view text, std::string_view what);

// Replaces every token ("@LOGS@", "@ROOT@") in text with the folder's absolute path: the readers
// accept only files inside the launcher's own folders, whose paths an input cannot know.
std::string withFolder(std::string_view text, std::string_view token, const std::filesystem::path& folder);

// Whether file, an existing file, lies below folder once both are resolved by the system: the
// fuzzers' own test of what the readers decide with the launcher's path helpers.
bool liesInside(const std::filesystem::path& file, const std::filesystem::path& folder);

// Writes bytes to a file, replacing it; fails the run when it cannot.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

} // namespace vev::fuzz
