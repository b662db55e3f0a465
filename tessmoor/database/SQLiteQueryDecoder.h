#pragma once

#include <optional>

#include "tessmoor/database/SQLiteValueReads.h"

namespace tessmoor {

// Reads the columns of a prepared statement's current row one after the other, starting at
// column 0, for the query builder's records and values.
//
// Every read takes the column at `currentIndex()` and moves past it, NULL or not, before any
// conversion error, so after an error `currentIndex() - 1` is the offending column. NULL
// reads as none. Dates are read from their date text (InvalidDate otherwise), UUIDs from
// 8-4-4-4-12 text in either case (InvalidUUID otherwise), unsigned integers from non-negative
// INTEGERs (UInt64OverflowError otherwise), Booleans from integers (anything but 0 is true);
// text ends at its first NUL byte. Reading past the last column throws std::out_of_range.
//
// The decoder owns nothing: the statement belongs to its cursor, and the decoder is used on
// the thread that steps it, between one step and the next.
class SQLiteQueryDecoder final : public detail::SQLiteValueReads<SQLiteQueryDecoder> {
public:
    explicit SQLiteQueryDecoder(sqlite3_stmt* statement) : statement_(statement) {}

    sqlite3_stmt* statement() const { return statement_; }
    int currentIndex() const { return currentIndex_; }
    void setCurrentIndex(int index) { currentIndex_ = index; }

private:
    friend class detail::SQLiteValueReads<SQLiteQueryDecoder>;

    // The column to read now; moves past it.
    //
    // Each column is taken once as a value and read with the value functions: every column
    // function of SQLite takes the connection's mutex again, which costs a row more than its
    // reads do. The value is safe to read so: the connection is lent to one thread at a time,
    // and the value stays as it is until the next step.
    sqlite3_value* next() {
        if (currentIndex_ >= sqlite3_column_count(statement_)) throwPastLastColumn();
        return sqlite3_column_value(statement_, currentIndex_++);
    }
    [[noreturn]] void throwPastLastColumn() const;
    [[noreturn]] static std::optional<foundation::UUID> textIsNoUUID();

    sqlite3_stmt* statement_;
    int currentIndex_ = 0;
};

}  // namespace tessmoor
