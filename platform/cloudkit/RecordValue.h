#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cloudkit/Asset.h"
#include "platform/cloudkit/Reference.h"
#include "platform/foundation/Date.h"

namespace ck {

// One value stored in a record field: a boolean, a signed or unsigned 64-bit integer, a
// double, a text, bytes, a date, a reference, an asset, or a list of such values.
//
// The four number kinds behave as one family, the way boxed numbers of the original
// platform do: each read succeeds whenever the stored number is exactly representable in
// the asked kind (3.0 reads as the integer 3, 2.5 does not; a boolean reads as 0 or 1;
// 0 and 1 read as booleans), and numbers compare equal by value across kinds. Every other
// kind reads and compares only as itself.
class RecordValue {
public:
    using Bytes = std::vector<std::uint8_t>;
    using List = std::vector<RecordValue>;

    enum class Kind {
        boolean,
        signedInteger,
        unsignedInteger,
        floatingPoint,
        string,
        bytes,
        date,
        reference,
        asset,
        list,
    };

    RecordValue(bool value) : storage_(value) {}
    // Signed integer types are stored as int64, unsigned ones as uint64.
    template <std::integral T>
    requires(!std::same_as<T, bool>) RecordValue(T value) {
        if constexpr (std::is_signed_v<T>) {
            storage_ = static_cast<std::int64_t>(value);
        } else {
            storage_ = static_cast<std::uint64_t>(value);
        }
    }
    RecordValue(double value) : storage_(value) {}
    RecordValue(std::string value) : storage_(std::move(value)) {}
    RecordValue(const char* value) : storage_(std::string(value)) {}
    RecordValue(Bytes value) : storage_(std::move(value)) {}
    RecordValue(foundation::Date value) : storage_(value) {}
    RecordValue(Reference value) : storage_(std::move(value)) {}
    RecordValue(Asset value) : storage_(std::move(value)) {}
    RecordValue(List value) : storage_(std::move(value)) {}

    // The kind the value was stored as.
    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNumber() const;

    // Number reads: nullopt unless the value is a number exactly representable in the
    // asked kind (a boolean only for the numbers 0 and 1).
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInt64() const;
    std::optional<std::uint64_t> asUInt64() const;
    std::optional<double> asDouble() const;

    // The held value of that kind, or null. The pointer lives as long as this value.
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const Bytes* asBytes() const { return std::get_if<Bytes>(&storage_); }
    const foundation::Date* asDate() const { return std::get_if<foundation::Date>(&storage_); }
    const Reference* asReference() const { return std::get_if<Reference>(&storage_); }
    const Asset* asAsset() const { return std::get_if<Asset>(&storage_); }
    const List* asList() const { return std::get_if<List>(&storage_); }

    // Numbers by value across kinds (a NaN equals nothing); lists element by element;
    // anything else by kind and value.
    friend bool operator==(const RecordValue& a, const RecordValue& b);

private:
    // The order of the alternatives is the order of Kind.
    std::variant<bool, std::int64_t, std::uint64_t, double, std::string, Bytes, foundation::Date,
                 Reference, Asset, List>
        storage_;
};

}  // namespace ck
