// Numbers read from files someone else may have written: a number out of the target's range is
// refused or read as 0, never converted (undefined behaviour).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "common/json_file.h"

namespace qx {
namespace {

TEST(JsonNumbers, IntegerMemberCutsFractionsAndReadsWhatNoInt64HoldsAsZero) {
    const struct {
        const char* json;
        std::int64_t expected;
    } cases[] = {
        {R"({"n": 42})", 42},
        {R"({"n": -7})", -7},
        {R"({"n": 3.9})", 3},
        {R"({"n": -3.9})", -3},
        {R"({"n": 9223372036854775807})", INT64_MAX},
        {R"({"n": 18446744073709551615})", 0},  // unsigned, above INT64_MAX
        {R"({"n": 1.1e123})", 0},
        {R"({"n": -1e19})", 0},
        {R"({"n": "12"})", 0},
        {R"({"m": 12})", 0},
        {R"([12])", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integer_member(ordered_json::parse(c.json), "n"), c.expected) << c.json;
    }
}

TEST(JsonNumbers, WholeNumberTakesOnlyWholeValuesWithinTheBounds) {
    constexpr std::int64_t int_max = std::numeric_limits<int>::max();
    const struct {
        const char* json;
        std::int64_t low, high;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"5", 0, 10, 5},
        {"5.0", 0, 10, 5},
        {"5.5", 0, 10, std::nullopt},
        {"11", 0, 10, std::nullopt},
        {"-1", 0, 10, std::nullopt},
        {"2147483647", 0, int_max, int_max},
        {"2147483648", 0, int_max, std::nullopt},
        {"2147483648.0", 0, int_max, std::nullopt},
        {"1.1e123", INT64_MIN, INT64_MAX, std::nullopt},
        {"9223372036854775808", INT64_MIN, INT64_MAX, std::nullopt},
        {"true", 0, 10, std::nullopt},
        {"\"5\"", 0, 10, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whole_number(ordered_json::parse(c.json), c.low, c.high), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace qx
