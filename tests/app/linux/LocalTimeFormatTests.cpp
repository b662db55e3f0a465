/*
 * Checks that formatTimeOfDay renders a local time in each locale's standard time format with no
 * date and no zone. It also checks that withoutTimeZone removes only the zone field from a Qt time
 * format string, keeping quoted text, escaped quotes and every other field as they were.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>

#include "app/linux/LocalTimeFormat.h"

using namespace quorvane;

namespace {

// Builds the instant for the given wall-clock time on a fixed day in the process's local zone. The
// formatted output therefore shows the hour and minute given, whatever zone the test runs in.
foundation::Date localTime(int hour, int minute, int second) {
    return foundation::Date::fromTimeIntervalSince1970(static_cast<double>(
        QDateTime(QDate(2024, 7, 1), QTime(hour, minute, second)).toSecsSinceEpoch()));
}

TEST(LocalTimeFormat, TheLocalesStandardTimeWithoutDateOrZone) {
    struct Case {
        QLocale locale;
        int hour;
        const char* expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), 9, "9:15:02 AM"},
        {QLocale(QLocale::English, QLocale::UnitedStates), 21, "9:15:02 PM"},
        {QLocale(QLocale::German, QLocale::Germany), 9, "09:15:02"},
        {QLocale(QLocale::Chinese, QLocale::China), 21, "21:15:02"},  // zone field first
        {QLocale(QLocale::Japanese, QLocale::Japan), 9, "9\u664215\u520602\u79d2"},
        {QLocale::c(), 9, "09:15:02"},
    };
    for (const auto& c : cases) {
        // Names the locale in any failure message, so the failing case can be told apart.
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(formatTimeOfDay(localTime(c.hour, 15, 2), c.locale), c.expected);
    }
}

TEST(LocalTimeFormat, OnlyTheZoneFieldGoes) {
    const std::pair<const char*, const char*> cases[] = {
        {"h:mm:ss AP t", "h:mm:ss AP"},
        {"t HH:mm:ss", "HH:mm:ss"},
        {"HH:mm:ss tttt", "HH:mm:ss"},
        {"HH 'at' mm:ss t", "HH 'at' mm:ss"},
        {"HH:mm:ss 'it''s' t", "HH:mm:ss 'it''s'"},
        {"HH:mm:ss", "HH:mm:ss"},
    };
    // The input format is streamed into the failure message to identify the case.
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(withoutTimeZone(format).toStdString(), expected) << format;
}

}  // namespace
