#include "update/manifest/json_field_readers.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace vev::launcher {
namespace {

// What a reader makes of the document: "=" and the value it read, or the message it threw.
template <typename Value>
std::string outcome(const std::function<Value(const OrderedJson&)>& read, const std::string& document) {
    try {
        return "=" + std::to_string(read(OrderedJson::parse(document)));
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The two readings of a 32-bit member side by side: the manifest's takes any number that names
// the value exactly and a boolean, current.json's only a JSON integer. Each keeps its own texts.
TEST(JsonFieldReadersTest, TheTwo32BitReadingsTakeAndRefuseInTheirOwnWords) {
    const std::string whole = "k must be a whole number from -2147483648 to 2147483647";
    const struct {
        const char* value;
        std::string wholeNumber;
        std::string strict;
    } rows[] = {
        {"3", "=3", "=3"},
        {"-2147483648", "=-2147483648", "=-2147483648"},
        {"2147483647", "=2147483647", "=2147483647"},
        {"3.0", "=3", "k must be an integer"},
        {"true", "=1", "k must be an integer"},
        {"2.5", whole, "k must be an integer"},
        {"4294967299", whole, "k is out of range"},
        {"-2147483649", whole, "k is out of range"},
        {"1e300", whole, "k must be an integer"},
        {"\"3\"", "[json.exception.type_error.302] type must be number, but is string",
         "k must be an integer"},
        {"null", "[json.exception.type_error.302] type must be number, but is null", "k must be an integer"},
    };
    const std::function<std::int32_t(const OrderedJson&)> wholeNumber = [](const OrderedJson& document) {
        return readWholeNumber<std::int32_t>(document, "k");
    };
    const std::function<std::int32_t(const OrderedJson&)> strict = [](const OrderedJson& document) {
        return readStrictInt32(document, "k");
    };
    for (const auto& row : rows) {
        const std::string document = std::string(R"({"k":)") + row.value + "}";
        EXPECT_EQ(outcome(wholeNumber, document), row.wholeNumber) << row.value;
        EXPECT_EQ(outcome(strict, document), row.strict) << row.value;
    }
    const std::string missing = "[json.exception.out_of_range.403] key 'k' not found";
    EXPECT_EQ(outcome(wholeNumber, R"({"j":1})"), missing);
    EXPECT_EQ(outcome(strict, R"({"j":1})"), missing);
}

TEST(JsonFieldReadersTest, AnUnsigned64BitNumberIsTakenOnlyWhenItNamesTheValueExactly) {
    const std::string whole = "k must be a whole number from 0 to 18446744073709551615";
    const struct {
        const char* value;
        std::string expected;
    } rows[] = {
        {"0", "=0"},
        {"18446744073709551615", "=18446744073709551615"},
        {"4096.0", "=4096"},
        {"-1", whole},
        // 2^64 as a double: one past the largest value, not wrapped round to 0.
        {"18446744073709551616.0", whole},
        {"1e300", whole},
        {"0.5", whole},
        {"true", "[json.exception.type_error.302] type must be number, but is boolean"},
    };
    const std::function<std::uint64_t(const OrderedJson&)> read = [](const OrderedJson& document) {
        return readWholeNumber<std::uint64_t>(document, "k");
    };
    for (const auto& row : rows) {
        EXPECT_EQ(outcome(read, std::string(R"({"k":)") + row.value + "}"), row.expected) << row.value;
    }
}

} // namespace
} // namespace vev::launcher
