#include "platform/foundation/Date.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

namespace foundation {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian civil date, and back
// (Howard Hinnant's algorithms, exact over the whole int64 range we use).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

constexpr Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    return {y + (m <= 2), m, d};
}

constexpr bool isLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr unsigned daysInMonth(std::int64_t y, unsigned m) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

constexpr std::int64_t kReferenceDateSince1970 = 978307200;

// The years the four-digit text can hold: 0001-01-01 00:00:00 up to, not including,
// 10000-01-01 00:00:00, in seconds since the reference date.
constexpr double kFirstWritableInterval =
    static_cast<double>(daysFromCivil(1, 1, 1) * 86400 - kReferenceDateSince1970);
constexpr double kEndOfWritableIntervals =
    static_cast<double>(daysFromCivil(10000, 1, 1) * 86400 - kReferenceDateSince1970);

void appendPadded(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out.push_back('-');
        value = -value;
    }
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

// Reads exactly `width` ASCII digits at `pos`.
std::optional<unsigned> digitsAt(std::string_view text, std::size_t pos, std::size_t width) {
    if (pos + width > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

Date Date::now() {
    return fromSystemClock(std::chrono::system_clock::now());
}

Date Date::fromSystemClock(std::chrono::system_clock::time_point time) {
    const auto since1970 = std::chrono::duration<double>(time.time_since_epoch()).count();
    return fromTimeIntervalSince1970(since1970);
}

std::chrono::system_clock::time_point Date::toSystemClock() const {
    const auto since1970 = std::chrono::duration<double>(timeIntervalSince1970());
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since1970));
}

std::string formatDateText(Date date) {
    const double interval = date.timeIntervalSinceReferenceDate();
    if (!std::isfinite(interval))
        throw std::domain_error("a date that is not finite has no date text");
    const double moved = std::nextafter(interval, std::numeric_limits<double>::infinity());
    // Checked before any conversion to an integer: past the years 1 to 9999 the text would
    // need a fifth digit or a sign, which the parser refuses, and far enough out the
    // conversion itself is undefined.
    if (!(moved >= kFirstWritableInterval && moved < kEndOfWritableIntervals)) {
        throw std::domain_error("a date outside the years 1 to 9999 has no date text");
    }

    // Split in the reference-date frame: floor and the difference are exact there,
    // while adding the 1970 offset first would round away the fraction.
    const double wholeSeconds = std::floor(moved);
    const double fraction = moved - wholeSeconds;
    auto milliseconds = static_cast<std::int64_t>(std::floor(fraction * 1000.0));
    if (milliseconds > 999) milliseconds = 999;

    const std::int64_t since1970 =
        static_cast<std::int64_t>(wholeSeconds) + kReferenceDateSince1970;
    std::int64_t days = since1970 / 86400;
    std::int64_t secondOfDay = since1970 % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    const Civil civil = civilFromDays(days);

    std::string out;
    out.reserve(23);
    appendPadded(out, civil.year, 4);
    out.push_back('-');
    appendPadded(out, civil.month, 2);
    out.push_back('-');
    appendPadded(out, civil.day, 2);
    out.push_back(' ');
    appendPadded(out, secondOfDay / 3600, 2);
    out.push_back(':');
    appendPadded(out, secondOfDay / 60 % 60, 2);
    out.push_back(':');
    appendPadded(out, secondOfDay % 60, 2);
    out.push_back('.');
    appendPadded(out, milliseconds, 3);
    return out;
}

Date parseDateText(std::string_view text) {
    // "yyyy-MM-dd HH:mm:ss" is 19 characters; ".SSS" makes 23.
    const bool withFraction = text.size() == 23;
    if (text.size() != 19 && !withFraction) throw InvalidDate(std::string(text));
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2),
               day = digitsAt(text, 8, 2), hour = digitsAt(text, 11, 2),
               minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const bool separators = text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
                            text[13] == ':' && text[16] == ':' &&
                            (!withFraction || text[19] == '.');
    const auto millis = withFraction ? digitsAt(text, 20, 3) : std::optional<unsigned>(0);
    if (!separators || !year || !month || !day || !hour || !minute || !second || !millis ||
        *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
        *minute > 59 || *second > 59) {
        throw InvalidDate(std::string(text));
    }

    const std::int64_t since1970 =
        daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
    // One division of an exact integer: the nearest double to the instant, which the
    // formatter's step up turns back into the same millisecond.
    const std::int64_t millisSinceReference =
        (since1970 - kReferenceDateSince1970) * 1000 + *millis;
    return Date(static_cast<double>(millisSinceReference) / 1000.0);
}

}  // namespace foundation
