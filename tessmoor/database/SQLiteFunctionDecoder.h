#pragma once

#include <optional>

#include "tessmoor/database/SQLiteValueReads.h"

namespace tessmoor {

// Reads the arguments of one call of an application-defined SQL function one after the other,
// with the same reads and the same index rule as SQLiteQueryDecoder, with one difference: an
// argument read as a UUID whose text is no UUID reads as none, so a required UUID argument of
// that kind fails as a missing value.
//
// A function reads exactly the arguments it declares. Reading past the last one is a fault of
// the function's code: it throws std::out_of_range and touches nothing outside SQLite's array.
// The decoder owns nothing and lives for the one call it was made for.
class SQLiteFunctionDecoder final : public detail::SQLiteValueReads<SQLiteFunctionDecoder> {
public:
    // `arguments` may be null when `argumentCount` is 0.
    SQLiteFunctionDecoder(int argumentCount, sqlite3_value** arguments)
        : argumentCount_(argumentCount), arguments_(arguments) {}

    int argumentCount() const { return argumentCount_; }
    sqlite3_value** arguments() const { return arguments_; }
    int currentIndex() const { return currentIndex_; }

private:
    friend class detail::SQLiteValueReads<SQLiteFunctionDecoder>;

    // The argument to read now; moves past it.
    sqlite3_value* next() {
        if (!arguments_ || currentIndex_ >= argumentCount_) throwPastLastArgument();
        return arguments_[currentIndex_++];
    }
    [[noreturn]] void throwPastLastArgument() const;
    static std::optional<foundation::UUID> textIsNoUUID() { return std::nullopt; }

    int argumentCount_;
    sqlite3_value** arguments_;
    int currentIndex_ = 0;
};

}  // namespace tessmoor
