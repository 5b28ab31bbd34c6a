/*
 * Finds the debug sections of a PE image held in memory. The walk goes from the "MZ" mark to the
 * PE signature, the COFF header and then the section table, and names too long for the table are
 * looked up in the string table behind the symbols. Header fields are read through bounds-checked
 * readers: a missing one gives an empty list, while a section table cut short ends the walk with
 * the names found so far.
 */
#include "pe_sections.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vev::tools {
namespace {

constexpr std::size_t dosHeaderPeOffsetField = 0x3C;
constexpr std::size_t coffHeaderSize = 20;
constexpr std::size_t sectionHeaderSize = 40;
constexpr std::size_t sectionNameSize = 8;
constexpr std::size_t symbolRecordSize = 18;

// Little-endian fields read only where the whole field lies inside the image.
std::optional<std::uint32_t> readU32(const std::vector<unsigned char>& bytes, std::size_t at) {
    // The first test keeps the subtraction from wrapping below zero. With 10 bytes, offset 6 is
    // the last that works; at 7 only 3 bytes are left.
    if (at > bytes.size() || bytes.size() - at < 4) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::optional<std::uint16_t> readU16(const std::vector<unsigned char>& bytes, std::size_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// "/123" names the text at offset 123 of the string table that follows the symbol table.
std::optional<std::string> longSectionName(const std::vector<unsigned char>& bytes,
                                           std::string_view reference, std::uint64_t stringTable) {
    std::uint64_t offset = 0;
    if (reference.size() < 2) {
        return std::nullopt;
    }
    for (const char digit : reference.substr(1)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        // Cannot overflow: the reference comes from an 8-byte name field, so at most seven digits
        // follow the slash.
        offset = offset * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    // Offsets count from the start of the string table, its 4-byte length field included, so the
    // first text is at offset 4.
    std::uint64_t at = stringTable + offset;
    std::string name;
    while (at < bytes.size() && bytes[at] != 0) {
        name.push_back(static_cast<char>(bytes[at]));
        ++at;
    }
    // The text ran to the end of the image without a terminating zero; the caller then keeps the
    // "/123" form.
    if (at >= bytes.size()) {
        return std::nullopt;
    }
    return name;
}

} // namespace

std::vector<std::string> debugSectionNames(const std::vector<unsigned char>& image) {
    std::vector<std::string> names;
    if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z') {
        return names;
    }
    const std::optional<std::uint32_t> peOffset = readU32(image, dosHeaderPeOffsetField);
    if (!peOffset || !readU32(image, *peOffset) || *readU32(image, *peOffset) != 0x00004550u) { // "PE\0\0"
        return names;
    }
    // The COFF header follows the 4-byte signature. Its section count is at 2, the symbol table's
    // file offset at 8, the symbol count at 12 and the optional header's size at 16.
    const std::size_t coff = static_cast<std::size_t>(*peOffset) + 4;
    const std::optional<std::uint16_t> sectionCount = readU16(image, coff + 2);
    const std::optional<std::uint32_t> symbolTable = readU32(image, coff + 8);
    const std::optional<std::uint32_t> symbolCount = readU32(image, coff + 12);
    const std::optional<std::uint16_t> optionalHeaderSize = readU16(image, coff + 16);
    if (!sectionCount || !symbolTable || !symbolCount || !optionalHeaderSize) {
        return names;
    }
    // Computed in 64 bits, since a 32-bit count times 18 can exceed 32 bits. A table at 1000 with
    // 10 symbols puts the strings at 1180.
    const std::uint64_t stringTable = static_cast<std::uint64_t>(*symbolTable) +
                                      static_cast<std::uint64_t>(*symbolCount) * symbolRecordSize;
    const std::size_t sections = coff + coffHeaderSize + *optionalHeaderSize;
    for (std::size_t index = 0; index < *sectionCount; ++index) {
        const std::size_t header = sections + index * sectionHeaderSize;
        if (header > image.size() || image.size() - header < sectionHeaderSize) {
            break;
        }
        std::string name;
        // A name that fills all 8 bytes has no terminating zero, so the field's length ends the
        // loop too.
        for (std::size_t at = header; at < header + sectionNameSize && image[at] != 0; ++at) {
            name.push_back(static_cast<char>(image[at]));
        }
        // A symbol table offset of 0 means there is no symbol table to find the strings behind, so
        // the name stays as it is.
        if (name.starts_with("/") && *symbolTable != 0) {
            if (const std::optional<std::string> resolved = longSectionName(image, name, stringTable)) {
                name = *resolved;
            }
        }
        if (name.starts_with(".debug") || name.starts_with(".zdebug")) {
            names.push_back(name);
        }
    }
    return names;
}

} // namespace vev::tools
