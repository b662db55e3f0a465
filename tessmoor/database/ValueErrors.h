#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

namespace tessmoor {

// The errors of values that do not survive the trip between a typed value and SQLite. None
// carries a message of its own: each shows as its type and fields.

// A column read as a UUID holds text that is not one.
class InvalidUUID final : public foundation::Error {
public:
    std::string typeName() const override { return "InvalidUUID"; }
    std::string debugDescription() const override { return "InvalidUUID()"; }
};

// A column or SQL function argument read as an unsigned 64-bit integer holds a negative one.
class UInt64OverflowError final : public foundation::Error {
public:
    explicit UInt64OverflowError(std::int64_t signedInteger) : signedInteger(signedInteger) {}
    std::string typeName() const override { return "UInt64OverflowError"; }
    std::string debugDescription() const override;

    std::int64_t signedInteger;
};

// An unsigned binding above the largest signed 64-bit integer, which SQLite cannot store.
class Int64OverflowError final : public foundation::Error {
public:
    explicit Int64OverflowError(std::uint64_t unsignedInteger) : unsignedInteger(unsignedInteger) {}
    std::string typeName() const override { return "Int64OverflowError"; }
    std::string debugDescription() const override;

    std::uint64_t unsignedInteger;
};

// A row that an operation requires is not there.
class NotFound final : public foundation::Error {
public:
    std::string typeName() const override { return "NotFound"; }
    std::string debugDescription() const override { return "NotFound()"; }
};

// A date text in neither accepted form.
using foundation::InvalidDate;

}  // namespace tessmoor
