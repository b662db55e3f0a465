#pragma once

#include <chrono>
#include <compare>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace foundation {

// An instant, as seconds since the reference date 2001-01-01 00:00:00 UTC.
// Equality and ordering are exact on the stored double.
class Date {
public:
    // Seconds between 1970-01-01 and the reference date.
    static constexpr double kReferenceDateSince1970 = 978307200.0;

    constexpr Date() = default;
    constexpr explicit Date(double timeIntervalSinceReferenceDate)
        : interval_(timeIntervalSinceReferenceDate) {}

    static Date now();
    static constexpr Date fromTimeIntervalSince1970(double seconds) {
        return Date(seconds - kReferenceDateSince1970);
    }
    static Date fromSystemClock(std::chrono::system_clock::time_point time);

    constexpr double timeIntervalSinceReferenceDate() const { return interval_; }
    constexpr double timeIntervalSince1970() const { return interval_ + kReferenceDateSince1970; }
    std::chrono::system_clock::time_point toSystemClock() const;

    constexpr Date addingTimeInterval(double seconds) const { return Date(interval_ + seconds); }
    constexpr double timeIntervalSince(Date other) const { return interval_ - other.interval_; }

    friend constexpr bool operator==(Date, Date) = default;
    friend constexpr auto operator<=>(Date a, Date b) { return a.interval_ <=> b.interval_; }

private:
    double interval_ = 0;
};

// A date text in neither "yyyy-MM-dd HH:mm:ss.SSS" nor "yyyy-MM-dd HH:mm:ss".
class InvalidDate final : public Error {
public:
    explicit InvalidDate(std::string text) : string(std::move(text)) {}
    std::string typeName() const override { return "InvalidDate"; }
    std::string debugDescription() const override {
        return "InvalidDate(string: \"" + string + "\")";
    }

    std::string string;
};

// The one date text of the system: UTC "yyyy-MM-dd HH:mm:ss.SSS".
//
// The instant is first moved up to the next representable double, then its
// milliseconds are floored on the time line. The step up makes a whole millisecond
// that was stored as the double just below it print as itself; flooring (not
// truncating toward zero) keeps instants before 1970 and before 2001 on the right
// millisecond. Throws std::domain_error for a NaN or infinite date, and for one outside
// 0001-01-01 00:00:00.000 ... 9999-12-31 23:59:59.999, which has no text the parser reads.
std::string formatDateText(Date date);

// Reads "yyyy-MM-dd HH:mm:ss.SSS", then "yyyy-MM-dd HH:mm:ss", both in UTC, strictly:
// exact field widths, ASCII digits, real calendar dates. Throws InvalidDate otherwise.
Date parseDateText(std::string_view text);

}  // namespace foundation
