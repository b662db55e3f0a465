/*
 * Pins down the fixed text form of Date values. formatDateText writes UTC as year-month-day
 * hours:minutes:seconds with exactly three millisecond digits, flooring any finer fraction.
 * parseDateText reads that form with or without the milliseconds, and for any other text it throws
 * InvalidDate carrying the rejected text. Round trips must give back the same text, and formatting
 * must throw std::domain_error for values that are not finite or fall outside years 0001 to 9999.
 * A last test checks the conversions to the system clock and to the 1970 epoch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/foundation/Date.h"

using foundation::Date;
using foundation::formatDateText;
using foundation::InvalidDate;
using foundation::parseDateText;

namespace {

// 2024-03-05 07:08:09 UTC, as seconds since 2001-01-01.
constexpr double kMarch5 = 731315289.0;

TEST(DateText, WritesUtcWithFlooredMilliseconds) {
    struct Case {
        const char* name;
        double interval;
        const char* text;
    };
    // Intervals count seconds from 2001-01-01, so the 1970 rows subtract 978307200, the seconds
    // between the two epochs. Fractions floor toward the past: 0.75 s before 1970 prints .250 of
    // the second before, not .750.
    const Case cases[] = {
        {"quarter second", kMarch5 + 0.25, "2024-03-05 07:08:09.250"},
        {"fraction of a millisecond is cut off", kMarch5 + 0.2504, "2024-03-05 07:08:09.250"},
        {"just before the next millisecond", kMarch5 + 0.2509, "2024-03-05 07:08:09.250"},
        {"reference date", 0.0, "2001-01-01 00:00:00.000"},
        {"unix epoch", -978307200.0, "1970-01-01 00:00:00.000"},
        {"before 2001", -1.5, "2000-12-31 23:59:58.500"},
        {"whole second before 1970", -978307200.0 - 14182940.0, "1969-07-20 20:17:40.000"},
        {"fraction before 1970", -978307200.0 - 0.75, "1969-12-31 23:59:59.250"},
        {"leap day", 730857600.0 + 86399.999, "2024-02-29 23:59:59.999"},
        {"last millisecond of 9999", 253402300799.999 - 978307200.0, "9999-12-31 23:59:59.999"},
    };
    for (const auto& c : cases) {
        // Names the failing row, since all rows share one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatDateText(Date(c.interval)), c.text);
    }
}

TEST(DateText, WholeMillisecondStoredJustBelowItselfKeepsItsMillisecond) {
    // 731315289.002 is stored as the double just below the exact instant, so a plain
    // truncation would print ".001".
    const double stored = kMarch5 + 0.002;
    // Guards the premise: if the sum were stored exactly, the check below would pass without
    // exercising the rounding case.
    ASSERT_EQ(std::floor((stored - kMarch5) * 1000.0), 1.0)
        << "precondition: stored below the millisecond";
    EXPECT_EQ(formatDateText(Date(stored)), "2024-03-05 07:08:09.002");
}

TEST(DateText, ParsesBothFormsInUtc) {
    // Parsing must land on the exact Date, not a near one, so equality is used rather than a
    // tolerance.
    EXPECT_EQ(parseDateText("2024-03-05 07:08:09"), Date(kMarch5));
    EXPECT_EQ(parseDateText("2024-03-05 07:08:09.250"), Date(kMarch5 + 0.25));
    EXPECT_EQ(parseDateText("1970-01-01 00:00:00.000"), Date::fromTimeIntervalSince1970(0));
    // One second before 1970 parses to -1, so times before the Unix epoch are read like any other.
    EXPECT_EQ(parseDateText("1969-12-31 23:59:59"), Date::fromTimeIntervalSince1970(-1));
}

TEST(DateText, RejectsEverythingElseWithTheText) {
    // Covers other separators and orders, a missing time, ISO T and Z, two or four fraction
    // digits, surrounding text, unpadded fields, days that do not exist (2023 is no leap year),
    // out-of-range fields, a sign and a stray letter.
    for (const char* text : {"05/03/2024 07:08:09",
                             "2024/03/05 07:08:09",
                             "2024-03-05",
                             "",
                             "2024-03-05T07:08:09",
                             "2024-03-05 07:08:09Z",
                             "2024-03-05 07:08:09.25",
                             "2024-03-05 07:08:09.2500",
                             " 2024-03-05 07:08:09",
                             "2024-3-5 07:08:09",
                             "2024-02-30 00:00:00",
                             "2023-02-29 00:00:00",
                             "2024-13-01 00:00:00",
                             "2024-00-10 00:00:00",
                             "2024-03-05 24:00:00",
                             "2024-03-05 07:60:00",
                             "2024-03-05 07:08:60",
                             "2024-03-05 07:08:09,250",
                             "+024-03-05 07:08:09",
                             "2024-03-05 07:08:0x"}) {
        try {
            parseDateText(text);
            // Reached only when no exception was thrown.
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const InvalidDate& error) {
            // The exception must carry the whole input unchanged, including the empty string.
            EXPECT_EQ(error.string, text);
        }
    }
}

TEST(DateText, FormatOfParseIsIdentity) {
    for (const char* text :
         {"2024-03-05 07:08:09.250", "2024-03-05 07:08:09.002", "2000-02-29 12:00:00.001",
          "1969-12-31 23:59:59.999", "1900-01-01 00:00:00.000", "0001-01-01 00:00:00.000",
          "9999-12-31 23:59:59.999", "2038-01-19 03:14:08.500"}) {
        EXPECT_EQ(formatDateText(parseDateText(text)), text);
    }
    // Every millisecond of one second survives the round trip.
    for (int ms = 0; ms < 1000; ++ms) {
        char text[32];
        // %03d pads, so 7 becomes ".007", matching the three digits the formatter writes.
        std::snprintf(text, sizeof text, "2026-12-12 13:45:32.%03d", ms);
        // ASSERT stops at the first bad millisecond instead of reporting up to a thousand
        // failures.
        ASSERT_EQ(formatDateText(parseDateText(text)), text);
    }
}

// A date the parser could not read back has no text: one such row would make every typed
// fetch of its table fail.
TEST(DateText, DatesOutsideTheFourDigitYearsHaveNoText) {
    // The lower bound comes from the parser itself, so the test holds whatever reference epoch
    // Date uses.
    const double first = parseDateText("0001-01-01 00:00:00").timeIntervalSinceReferenceDate();
    const double end = first + 3652059.0 * 86400;  // 10000-01-01 00:00:00
    const struct {
        const char* name;
        double interval;
    } cases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN()},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"minus infinity", -std::numeric_limits<double>::infinity()},
        {"year 11507", 3e11},
        {"far past any integer", 1e300},
        {"far before any integer", -1e300},
        {"the first instant of year 10000", end},
        {"a millisecond before year 1", first - 0.001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row lies outside the readable years or is not finite, and formatting must refuse
        // it, not print it.
        EXPECT_THROW(formatDateText(Date(c.interval)), std::domain_error);
    }
    // Both ends of the range still format: year 1 at its first instant and year 9999 at its last
    // millisecond.
    EXPECT_EQ(formatDateText(Date(first)), "0001-01-01 00:00:00.000");
    EXPECT_EQ(formatDateText(Date(end - 0.001)), "9999-12-31 23:59:59.999");
}

TEST(DateValue, ConvertsToAndFromTheSystemClock) {
    const Date date(kMarch5 + 0.25);
    EXPECT_DOUBLE_EQ(Date::fromSystemClock(date.toSystemClock()).timeIntervalSinceReferenceDate(),
                     date.timeIntervalSinceReferenceDate());
    // 731315289.25 since 2001 plus 978307200 gives 1709622489.25 since 1970.
    EXPECT_DOUBLE_EQ(date.timeIntervalSince1970(), 1709622489.25);
    EXPECT_LT(Date(1), Date(2));
}

}  // namespace
