/*
 * Converts record values between numeric forms. Boolean, signed, unsigned and double storage each
 * turn into another numeric form only when the number survives exactly; otherwise the result is
 * none. Equality builds on these conversions, so numbers compare by value across kinds, while
 * other kinds compare their stored variant.
 */
#include "platform/cloudkit/RecordValue.h"

#include <cmath>

namespace ck {

namespace {

// 2^63 and 2^64, exact as doubles: the first values past the integer ranges.
constexpr double kTwoToThe63 = 9223372036854775808.0;
constexpr double kTwoToThe64 = 18446744073709551616.0;

std::optional<std::int64_t> int64FromDouble(double value) {
    // The negated test is false for NaN, so NaN is refused. The upper bound is exclusive because
    // 2^63 does not fit in int64, while -2^63 does.
    if (!(value >= -kTwoToThe63 && value < kTwoToThe63)) return std::nullopt;  // NaN too
    // A fractional value such as 2.5 is refused instead of being truncated to 2.
    if (std::trunc(value) != value) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<std::uint64_t> uint64FromDouble(double value) {
    if (!(value >= 0 && value < kTwoToThe64)) return std::nullopt;
    if (std::trunc(value) != value) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

bool RecordValue::isNumber() const {
    const Kind k = kind();
    return k == Kind::boolean || k == Kind::signedInteger || k == Kind::unsignedInteger ||
           k == Kind::floatingPoint;
}

std::optional<std::int64_t> RecordValue::asInt64() const {
    switch (kind()) {
        case Kind::boolean:
            return std::get<bool>(storage_) ? 1 : 0;
        case Kind::signedInteger:
            return std::get<std::int64_t>(storage_);
        case Kind::unsignedInteger: {
            const std::uint64_t value = std::get<std::uint64_t>(storage_);
            // e.g. 2^63 stored unsigned has no int64 form and gives none.
            if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(value);
        }
        case Kind::floatingPoint:
            return int64FromDouble(std::get<double>(storage_));
        default:
            return std::nullopt;
    }
}

std::optional<std::uint64_t> RecordValue::asUInt64() const {
    switch (kind()) {
        case Kind::boolean:
            return std::get<bool>(storage_) ? 1 : 0;
        case Kind::signedInteger: {
            const std::int64_t value = std::get<std::int64_t>(storage_);
            if (value < 0) return std::nullopt;
            return static_cast<std::uint64_t>(value);
        }
        case Kind::unsignedInteger:
            return std::get<std::uint64_t>(storage_);
        case Kind::floatingPoint:
            return uint64FromDouble(std::get<double>(storage_));
        default:
            return std::nullopt;
    }
}

std::optional<double> RecordValue::asDouble() const {
    switch (kind()) {
        case Kind::boolean:
            return std::get<bool>(storage_) ? 1.0 : 0.0;
        case Kind::signedInteger: {
            const std::int64_t value = std::get<std::int64_t>(storage_);
            const double converted = static_cast<double>(value);
            // A conversion that rounds is refused: 2^53 + 1 becomes 2^53 as a double, which reads
            // back as a different integer, so the result is none.
            if (int64FromDouble(converted) != value) return std::nullopt;
            return converted;
        }
        case Kind::unsignedInteger: {
            const std::uint64_t value = std::get<std::uint64_t>(storage_);
            const double converted = static_cast<double>(value);
            if (uint64FromDouble(converted) != value) return std::nullopt;
            return converted;
        }
        case Kind::floatingPoint:
            return std::get<double>(storage_);
        default:
            return std::nullopt;
    }
}

std::optional<bool> RecordValue::asBool() const {
    if (kind() == Kind::boolean) return std::get<bool>(storage_);
    const std::optional<std::int64_t> number = asInt64();
    // Any number equal to 0 or 1 reads as a bool, such as the double 1.0; 2 or 0.5 give none, and
    // a comparison with an empty optional is false.
    if (number == 0) return false;
    if (number == 1) return true;
    return std::nullopt;
}

bool operator==(const RecordValue& a, const RecordValue& b) {
    if (a.isNumber() && b.isNumber()) {
        if (a.kind() == RecordValue::Kind::floatingPoint &&
            b.kind() == RecordValue::Kind::floatingPoint) {
            // Two doubles compare as doubles, so NaN equals nothing, not even itself.
            return std::get<double>(a.storage_) == std::get<double>(b.storage_);
        }
        // A double that is not integral reads as neither integer, so it equals no integer.
        const auto aSigned = a.asInt64();
        const auto bSigned = b.asInt64();
        // Signed forms are compared first. If either side has none, the unsigned forms decide:
        // e.g. a uint 2^63 equals a double 2^63 through asUInt64.
        if (aSigned && bSigned) return *aSigned == *bSigned;
        const auto aUnsigned = a.asUInt64();
        const auto bUnsigned = b.asUInt64();
        return aUnsigned && bUnsigned && *aUnsigned == *bUnsigned;
    }
    // Reached for non-numbers, or a number against a non-number. Variant equality is false across
    // different alternatives.
    return a.storage_ == b.storage_;
}

}  // namespace ck
