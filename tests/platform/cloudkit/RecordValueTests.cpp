/*
 * Checks how a RecordValue stores numbers, booleans, text, bytes, dates and lists, how each reads
 * back through the optional as* accessors, and how values compare. A number of any kind reads as
 * another numeric type only when the value fits exactly, and numbers compare equal across kinds by
 * exact value. Other kinds read and compare only as themselves. The table-driven cases run under
 * SCOPED_TRACE so that a failing expectation names its case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/cloudkit/RecordValue.h"

using ck::RecordValue;

namespace {

// One stored value with the result expected from each reader; an empty optional means that reader
// must refuse the value.
struct NumberRead {
    const char* name;
    RecordValue value;
    std::optional<bool> asBool;
    std::optional<std::int64_t> asInt64;
    std::optional<std::uint64_t> asUInt64;
    std::optional<double> asDouble;
};

constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kUInt64Max = std::numeric_limits<std::uint64_t>::max();
const auto none = std::nullopt;

TEST(RecordValue, NumbersReadLikeBoxedNumbers) {
    // asBool succeeds only for values equal to 0 or 1, so "two" and "minus one" refuse it.
    // asDouble refuses integers a double cannot hold exactly: 2^53 + 1 = 9007199254740993 falls
    // between two doubles, while 2^53 itself is exact. A double at 2^63 is one past int64 max, so
    // only the unsigned read succeeds. -2^63 is exactly int64 min, and 2^64 fits neither integer
    // type. The negative zero row passes for either sign, since -0.0 == 0.0.
    const NumberRead cases[] = {
        {"integral double", 3.0, none, 3, 3u, 3.0},
        {"fractional double", 2.5, none, none, none, 2.5},
        {"negative zero", -0.0, false, 0, 0u, -0.0},
        {"negative integral double", -4.0, none, -4, none, -4.0},
        {"double at 2^63", 9223372036854775808.0, none, none, 9223372036854775808u,
         9223372036854775808.0},
        {"double at 2^64", 18446744073709551616.0, none, none, none, 18446744073709551616.0},
        {"double at -2^63", -9223372036854775808.0, none, kInt64Min, none, -9223372036854775808.0},
        {"true", true, true, 1, 1u, 1.0},
        {"false", false, false, 0, 0u, 0.0},
        {"one", 1, true, 1, 1u, 1.0},
        {"two", 2, none, 2, 2u, 2.0},
        {"minus one", -1, none, -1, none, -1.0},
        {"int64 max", kInt64Max, none, kInt64Max, static_cast<std::uint64_t>(kInt64Max), none},
        {"2^53 + 1", std::int64_t{9007199254740993}, none, 9007199254740993, 9007199254740993u,
         none},
        {"2^53", std::int64_t{9007199254740992}, none, 9007199254740992, 9007199254740992u,
         9007199254740992.0},
        {"uint64 max", kUInt64Max, none, none, kUInt64Max, none},
        {"unsigned zero", std::uint64_t{0}, false, 0, 0u, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.value.isNumber());
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(c.value.asInt64(), c.asInt64);
        EXPECT_EQ(c.value.asUInt64(), c.asUInt64);
        EXPECT_EQ(c.value.asDouble(), c.asDouble);
    }
}

TEST(RecordValue, NaNAndInfinityReadOnlyAsDoubles) {
    for (const double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
        const RecordValue stored(value);
        EXPECT_FALSE(stored.asInt64());
        EXPECT_FALSE(stored.asUInt64());
        EXPECT_FALSE(stored.asBool());
        ASSERT_TRUE(stored.asDouble());
    }
    // Equality follows IEEE comparison, so a NaN is not equal even to another NaN.
    EXPECT_NE(RecordValue(std::nan("")), RecordValue(std::nan("")));
}

TEST(RecordValue, KeepsTheKindItWasGiven) {
    EXPECT_EQ(RecordValue(true).kind(), RecordValue::Kind::boolean);
    EXPECT_EQ(RecordValue(7).kind(), RecordValue::Kind::signedInteger);
    EXPECT_EQ(RecordValue(7u).kind(), RecordValue::Kind::unsignedInteger);
    EXPECT_EQ(RecordValue(7.0).kind(), RecordValue::Kind::floatingPoint);
    // A string literal is text, not a boolean.
    EXPECT_EQ(RecordValue("text").kind(), RecordValue::Kind::string);
    EXPECT_EQ(RecordValue(foundation::Date(5)).kind(), RecordValue::Kind::date);
}

TEST(RecordValue, NumbersCompareByValueAcrossKinds) {
    EXPECT_EQ(RecordValue(3.0), RecordValue(3));
    EXPECT_EQ(RecordValue(3), RecordValue(std::uint64_t{3}));
    EXPECT_EQ(RecordValue(true), RecordValue(1));
    EXPECT_EQ(RecordValue(false), RecordValue(0.0));
    EXPECT_NE(RecordValue(2.5), RecordValue(2));
    // -1 must not wrap to uint64 max when a signed value is compared with an unsigned one.
    EXPECT_NE(RecordValue(-1), RecordValue(kUInt64Max));
    // The comparison is exact: converting 2^53 + 1 to double would round it to 2^53 and wrongly
    // make these two equal.
    EXPECT_NE(RecordValue(std::int64_t{9007199254740993}), RecordValue(9007199254740992.0));
    // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, so it is exactly
    // representable both as a double and as a uint64.
    EXPECT_EQ(RecordValue(18446744073709549568.0),
              RecordValue(std::uint64_t{18446744073709549568u}));
}

TEST(RecordValue, OtherKindsReadAndCompareOnlyAsThemselves) {
    const RecordValue text("1");
    EXPECT_FALSE(text.asInt64());
    EXPECT_FALSE(text.asBool());
    ASSERT_NE(text.asString(), nullptr);
    EXPECT_EQ(*text.asString(), "1");
    EXPECT_EQ(text.asBytes(), nullptr);
    // Text holding digits never equals the number they spell.
    EXPECT_NE(text, RecordValue(1));

    const RecordValue bytes(RecordValue::Bytes{0x31});
    EXPECT_EQ(bytes.asString(), nullptr);
    EXPECT_NE(bytes, text);

    const RecordValue date(foundation::Date(1.0));
    // A date does not read as its underlying number or equal a double of the same value, but it
    // does equal another date of the same value.
    EXPECT_FALSE(date.asDouble());
    EXPECT_NE(date, RecordValue(1.0));
    EXPECT_EQ(date, RecordValue(foundation::Date(1.0)));
}

TEST(RecordValue, ListsCompareElementByElement) {
    const RecordValue list(RecordValue::List{1, "a", 2.5});
    // Elements compare with the cross-kind number rule, so 1 and 1.0 match; a shorter list, or the
    // same elements in another order, does not.
    EXPECT_EQ(list, RecordValue(RecordValue::List{1.0, "a", 2.5}));
    EXPECT_NE(list, RecordValue(RecordValue::List{1, "a"}));
    EXPECT_NE(list, RecordValue(RecordValue::List{"a", 1, 2.5}));
    ASSERT_NE(list.asList(), nullptr);
    EXPECT_EQ(list.asList()->at(1), RecordValue("a"));
    EXPECT_FALSE(list.asInt64());
}

}  // namespace
