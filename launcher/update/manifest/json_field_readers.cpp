#include "update/manifest/json_field_readers.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace vev::launcher {

namespace {

// The JSON library converts any number to an integer with a plain cast: -1 would become a size of
// 2^64 - 1, 4294967299 a schemaVersion of 3, 2.5 a 2, and a huge float is undefined behaviour. A
// number is therefore taken only when it names a value of the field's type exactly.
template <typename Integer> bool namesValueExactly(const OrderedJson& value) {
    switch (value.type()) {
    case OrderedJson::value_t::number_integer:
        return std::in_range<Integer>(value.get<OrderedJson::number_integer_t>());
    case OrderedJson::value_t::number_unsigned:
        return std::in_range<Integer>(value.get<OrderedJson::number_unsigned_t>());
    case OrderedJson::value_t::number_float: {
        const double number = value.get<double>();
        // Both limits are powers of two (or zero), so they are exact as doubles.
        const double lowest = static_cast<double>(std::numeric_limits<Integer>::min());
        const double aboveHighest = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        return std::trunc(number) == number && number >= lowest && number < aboveHighest;
    }
    default:
        return false;
    }
}

} // namespace

void throwDocumentError(std::string_view prefix, std::string_view message) {
    throw std::runtime_error(fmt::format("{}{}", prefix, message));
}

void requireText(const std::string& value, std::string_view prefix, std::string_view message) {
    if (value.empty()) {
        throwDocumentError(prefix, message);
    }
}

std::string readString(const OrderedJson& object, const char* key) {
    return object.at(key).get<std::string>();
}

template <typename Integer> Integer readWholeNumber(const OrderedJson& object, const char* key) {
    const OrderedJson& value = object.at(key);
    if (value.is_number() && !namesValueExactly<Integer>(value)) {
        throw std::runtime_error(fmt::format("{} must be a whole number from {} to {}", key,
                                             std::numeric_limits<Integer>::min(),
                                             std::numeric_limits<Integer>::max()));
    }
    return value.get<Integer>();
}

template std::int32_t readWholeNumber<std::int32_t>(const OrderedJson&, const char*);
template std::uint64_t readWholeNumber<std::uint64_t>(const OrderedJson&, const char*);

std::int32_t readStrictInt32(const OrderedJson& object, const char* key) {
    const OrderedJson& value = object.at(key);
    // is_number_integer() holds for the signed and the unsigned kind alike.
    if (!value.is_number_integer()) {
        throw std::runtime_error(fmt::format("{} must be an integer", key));
    }
    if (!namesValueExactly<std::int32_t>(value)) {
        throw std::runtime_error(fmt::format("{} is out of range", key));
    }
    return value.get<std::int32_t>();
}

} // namespace vev::launcher
