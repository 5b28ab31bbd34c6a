#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vev::launcher {

// The launcher's own JSON documents (the release manifest, current.json) are insertion-ordered,
// so a document written back keeps its members in the order they were added.
using OrderedJson = nlohmann::ordered_json;

// Throws std::runtime_error(prefix + message); the prefix names the document in every message
// about it ("launcher manifest error: ").
[[noreturn]] void throwDocumentError(std::string_view prefix, std::string_view message);
// A required text: an empty one throws prefix + message.
void requireText(const std::string& value, std::string_view prefix, std::string_view message);

// The string at key: at() names a missing key and get<std::string>() refuses a value of another
// type, each in the JSON library's own words.
std::string readString(const OrderedJson& object, const char* key);

// The number at key as an Integer (std::int32_t or std::uint64_t): any JSON number that names a
// value of that type exactly (3.0 is 3); any other number throws "KEY must be a whole number from
// MIN to MAX". A value of another type is left to the JSON library, which reads a boolean as 0
// or 1 and refuses the rest in its own words.
template <typename Integer> Integer readWholeNumber(const OrderedJson& object, const char* key);
extern template std::int32_t readWholeNumber<std::int32_t>(const OrderedJson&, const char*);
extern template std::uint64_t readWholeNumber<std::uint64_t>(const OrderedJson&, const char*);

// The stricter reading of a 32-bit member: only a JSON integer is taken. A fraction, a boolean or
// a string throws "KEY must be an integer", a value past 32 bits "KEY is out of range"; nothing
// is converted.
std::int32_t readStrictInt32(const OrderedJson& object, const char* key);

} // namespace vev::launcher
