#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Bytes.h"

namespace sql {

class QueryDecoder;

// A type that reads itself from a row (or from the arguments of an SQL function) with further
// reads of a decoder: `static Output decode(QueryDecoder&)`, which throws
// MissingRequiredColumn when a value it needs is NULL. Records are such types.
template <class T>
concept QueryRepresentable = requires(QueryDecoder& decoder) {
    { T::decode(decoder) } -> std::move_constructible;
};

// What decoding a query-representable type gives.
template <QueryRepresentable T>
using QueryOutput = std::remove_cvref_t<decltype(T::decode(std::declval<QueryDecoder&>()))>;

// A required value was NULL. Decoders never throw it themselves (every read gives none for
// NULL); callers that need a value turn the none into it, and the cursor reports it as its
// decoding error naming the column.
class MissingRequiredColumn final : public foundation::Error {
public:
    // `columnsBack`: how many columns before the decoder's current index the NULL column lies
    // when this is thrown. 1 is the column just read. A record that reads all its n columns
    // before it checks them reports n minus the position of the first required column that
    // was NULL.
    explicit MissingRequiredColumn(int columnsBack = 1) : columnsBack(columnsBack) {}

    std::string typeName() const override { return "MissingRequiredColumn"; }
    std::string debugDescription() const override;

    int columnsBack;
};

// A value is there but is none of what its column may hold: an enumeration's text that names
// none of its cases. Thrown by the record at once, not turned into a missing value.
class DataCorruptedError final : public foundation::Error {
public:
    explicit DataCorruptedError(std::string reason) : reason(std::move(reason)) {}

    std::string typeName() const override { return "DataCorruptedError"; }
    std::string localizedDescription() const override;
    std::string debugDescription() const override;

    // What was found, for a developer: "Cannot initialize ForeignKeyAction from invalid
    // String value cascade".
    std::string reason;
};

// `value`, or MissingRequiredColumn for the column just read when it is none.
template <class T>
T requireValue(std::optional<T> value) {
    if (!value) throw MissingRequiredColumn();
    return std::move(*value);
}

// Reads the values of one row (or of one SQL function call) one after the other.
//
// Every read takes the value at the decoder's current position and moves past it, whether
// the value is NULL or not and before any conversion error, so after an error the position
// minus one names the offending value. Every read gives none for NULL. Implementations raise
// their own errors for values that do not convert (text that is no UUID or date, a negative
// integer read as unsigned).
//
// A decoder is used on the thread that steps its statement or runs its function call, and
// never outlives either.
class QueryDecoder {
public:
    virtual ~QueryDecoder() = default;

    virtual std::optional<Bytes> decodeBytes() = 0;
    virtual std::optional<double> decodeDouble() = 0;
    virtual std::optional<std::int64_t> decodeInt64() = 0;
    virtual std::optional<std::uint64_t> decodeUInt64() = 0;
    virtual std::optional<std::string> decodeText() = 0;
    virtual std::optional<bool> decodeBool() = 0;
    // The machine integer, 64 bits here.
    virtual std::optional<std::int64_t> decodeInt() = 0;
    virtual std::optional<foundation::Date> decodeDate() = 0;
    virtual std::optional<foundation::UUID> decodeUUID() = 0;

    // The type reads itself with further reads of this decoder; a required value it found
    // NULL makes the whole value none. Its other errors pass through.
    template <QueryRepresentable T>
    std::optional<QueryOutput<T>> decodeValue() {
        try {
            return T::decode(*this);
        } catch (const MissingRequiredColumn&) {
            return std::nullopt;
        }
    }
};

namespace detail {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
auto decodeOptional(QueryDecoder& decoder) {
    if constexpr (std::is_same_v<T, Bytes>) {
        return decoder.decodeBytes();
    } else if constexpr (std::is_same_v<T, double>) {
        return decoder.decodeDouble();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return decoder.decodeInt64();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return decoder.decodeUInt64();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return decoder.decodeText();
    } else if constexpr (std::is_same_v<T, bool>) {
        return decoder.decodeBool();
    } else if constexpr (std::is_same_v<T, foundation::Date>) {
        return decoder.decodeDate();
    } else if constexpr (std::is_same_v<T, foundation::UUID>) {
        return decoder.decodeUUID();
    } else {
        static_assert(QueryRepresentable<T>, "no decoder read for this type");
        return decoder.template decodeValue<T>();
    }
}

}  // namespace detail

// Reads the next value as `T`, picking the read by type: Bytes, double, std::int64_t,
// std::uint64_t, std::string, bool, foundation::Date, foundation::UUID, or a
// query-representable type.
// - `std::optional<U>` gives none for NULL (for a query-representable U: when a required
//   value inside it is NULL).
// - Any other `T` is required: a NULL throws MissingRequiredColumn. A query-representable T
//   decodes itself directly, so its error names the column it found NULL.
template <class T>
auto decode(QueryDecoder& decoder) {
    if constexpr (detail::kIsOptional<T>) {
        return detail::decodeOptional<typename T::value_type>(decoder);
    } else if constexpr (QueryRepresentable<T>) {
        return T::decode(decoder);
    } else {
        return requireValue(detail::decodeOptional<T>(decoder));
    }
}

}  // namespace sql
