#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace db {

// One SQLite storage value: NULL, INTEGER, REAL, TEXT or BLOB.
//
// Arguments of statements are lists of these, bound in placeholder order, and single
// columns read back come out as one. Types with a text or integer form of their own
// (dates, UUIDs, Booleans, unsigned integers) are converted by the layer above; there is
// deliberately no conversion from bool or unsigned integers here.
class DatabaseValue {
public:
    using Blob = std::vector<std::uint8_t>;
    using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

    DatabaseValue() : storage_(nullptr) {}
    DatabaseValue(std::nullptr_t) : storage_(nullptr) {}
    DatabaseValue(std::int64_t value) : storage_(value) {}
    DatabaseValue(int value) : storage_(std::int64_t{value}) {}
    DatabaseValue(double value) : storage_(value) {}
    DatabaseValue(std::string value) : storage_(std::move(value)) {}
    DatabaseValue(std::string_view value) : storage_(std::string(value)) {}
    DatabaseValue(const char* value) : storage_(std::string(value)) {}
    DatabaseValue(Blob value) : storage_(std::move(value)) {}
    DatabaseValue(bool) = delete;

    const Storage& storage() const { return storage_; }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }

    // A SQL-literal-like form for logs and test output: NULL, 42, 1.5, 'it''s', X'00FF'.
    std::string description() const;

    friend bool operator==(const DatabaseValue&, const DatabaseValue&) = default;

private:
    Storage storage_;
};

std::ostream& operator<<(std::ostream& out, const DatabaseValue& value);

}  // namespace db
