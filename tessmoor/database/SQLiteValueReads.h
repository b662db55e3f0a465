#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Bytes.h"
#include "platform/sql/QueryDecoder.h"
#include "tessmoor/database/ValueErrors.h"

// The reads shared by the row decoder and the SQL function argument decoder: both read one
// SQLite value at a time, a statement column or a function argument, as a sqlite3_value.
namespace tessmoor::detail {

// The value as text, up to its first NUL byte; none for NULL. The view lives until the value
// changes (the next step, or the end of the function call).
inline std::optional<std::string_view> readTextView(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
    // SQLite gives no pointer for a value only when it ran out of memory converting it.
    if (!text) {
        if (size == 0) return std::string_view();
        throw std::bad_alloc();
    }
    if (const void* nul = std::memchr(text, '\0', size)) {
        return std::string_view(text,
                                static_cast<std::size_t>(static_cast<const char*>(nul) - text));
    }
    return std::string_view(text, size);
}

inline std::optional<std::string> readText(sqlite3_value* value) {
    const auto view = readTextView(value);
    if (!view) return std::nullopt;
    return std::string(*view);
}

inline std::optional<sql::Bytes> readBytes(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
    const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
    // A zero-length BLOB comes with no pointer.
    if (size == 0) return sql::Bytes();
    if (!data) throw std::bad_alloc();
    return sql::Bytes(data, data + size);
}

inline std::optional<double> readDouble(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    return sqlite3_value_double(value);
}

inline std::optional<std::int64_t> readInt64(sqlite3_value* value) {
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    return sqlite3_value_int64(value);
}

inline std::optional<std::uint64_t> readUInt64(sqlite3_value* value) {
    const auto integer = readInt64(value);
    if (!integer) return std::nullopt;
    if (*integer < 0) throw UInt64OverflowError(*integer);
    return static_cast<std::uint64_t>(*integer);
}

inline std::optional<bool> readBool(sqlite3_value* value) {
    const auto integer = readInt64(value);
    if (!integer) return std::nullopt;
    return *integer != 0;
}

inline std::optional<foundation::Date> readDate(sqlite3_value* value) {
    const auto text = readTextView(value);
    if (!text) return std::nullopt;
    return foundation::parseDateText(*text);
}

// The query builder's decoder reads over the values that `Derived::next()` hands out one after
// the other. `Derived::textIsNoUUID()` answers a UUID read of text that is no UUID.
template <class Derived>
class SQLiteValueReads : public sql::QueryDecoder {
public:
    std::optional<sql::Bytes> decodeBytes() final { return readBytes(self().next()); }
    std::optional<double> decodeDouble() final { return readDouble(self().next()); }
    std::optional<std::int64_t> decodeInt64() final { return readInt64(self().next()); }
    std::optional<std::uint64_t> decodeUInt64() final { return readUInt64(self().next()); }
    std::optional<std::string> decodeText() final { return readText(self().next()); }
    std::optional<bool> decodeBool() final { return readBool(self().next()); }
    std::optional<std::int64_t> decodeInt() final { return readInt64(self().next()); }
    std::optional<foundation::Date> decodeDate() final { return readDate(self().next()); }
    std::optional<foundation::UUID> decodeUUID() final {
        const auto text = readTextView(self().next());
        if (!text) return std::nullopt;
        if (auto uuid = foundation::UUID::parse(*text)) return uuid;
        return Derived::textIsNoUUID();
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace tessmoor::detail
