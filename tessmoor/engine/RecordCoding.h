#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordValue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"
#include "platform/sql/TableRecord.h"

// How a row of a synchronized table is laid out in its cloud record, column by column:
//
//   encrypted "<column>"                                  the value (absent for NULL)
//   plain "<column>"                                      blob columns only: an asset file
//   encrypted "<column>_hash"                             blob columns only: SHA-256, 32 bytes
//   encrypted "tessmoor_icloud_userModificationTime_<column>"   the column's time (int64)
//   encrypted "tessmoor_icloud_userModificationTime"            the record's time (int64)
//
// Conflicts are settled per column by these times. A write with a time older than the
// column's own is refused; an equal time is accepted, so the later writer of the same
// instant wins. A missing time, or one stored as anything but a 64-bit signed integer,
// reads as -1 and loses to every real time. Every write of a column also raises the
// record's time to the column's, so the record time is the newest of its columns and never
// goes down.
//
// A value enters the record as the query binding of its column (what an INSERT of the row
// would bind), so the column's kind decides its cloud kind: a date column travels as a date,
// a UUID as lower-case text. Scalars are written only when they change: the stored value is
// read with the new value's kind (a value of another kind counts as absent) and compared.
// Text compares byte for byte. A NaN never equals anything, so it is always written. Blobs
// go to asset files named by their digest and are written whenever their time allows.
//
// None of these functions throws. Failures of asset files and invalid bindings are reported
// as issues and leave the column as it was. A record is changed by one thread at a time.
// The data manager is read from the current dependencies at each asset operation.
namespace tessmoor {

// The key of the record's modification time.
inline constexpr std::string_view kRecordModificationTimeKey =
    "tessmoor_icloud_userModificationTime";
// The key of a column's modification time: the record time key, "_", the column name.
std::string fieldModificationTimeKey(std::string_view column);
// The key of a blob column's digest: the column name followed by "_hash".
std::string recordFieldHashKey(std::string_view column);

// Sets every value and encrypted value of `from` on `to`, with the times they carry; `to`
// keeps its own record ID and system fields.
void copyRecordFields(const ck::Record& from, ck::Record& to);

// The record's modification time, or -1.
std::int64_t recordModificationTime(const ck::Record& record);

// Stores the larger of the record's stored time and `time`.
void setRecordModificationTime(ck::Record& record, std::int64_t time);

// The column's modification time, or -1.
std::int64_t fieldModificationTime(const ck::Record& record, std::string_view column);
// Stores the larger of the column's stored time and `time`.
void setFieldModificationTime(ck::Record& record, std::int64_t time, std::string_view column);
// Whether the column's time key is present at all, whatever it holds.
bool hasFieldModificationTime(const ck::Record& record, std::string_view column);
// The earliest time `record` dates a writable column of `table` at; its record time when it
// dates none.
std::int64_t earliestFieldModificationTime(const ck::Record& record,
                                           const sql::TableDescription& table);

// The bytes stored under the column's digest key, or none (also when it holds no bytes).
std::optional<ck::RecordValue::Bytes> recordFieldHash(const ck::Record& record,
                                                      std::string_view column);
// Stores `digest` under the column's digest key; none removes the key.
void setRecordFieldHash(ck::Record& record, std::optional<ck::RecordValue::Bytes> digest,
                        std::string_view column);

// Whether a stored value, read in the kind of `value`, equals it: numbers read across their
// kinds when exactly representable (a stored 1 reads as true), a NaN equals nothing, text
// compares byte for byte; a value that does not read in that kind is unequal. A record
// value compares by the record values' own equality.
bool storedValueEquals(const ck::RecordValue& stored, bool value);
bool storedValueEquals(const ck::RecordValue& stored, std::int64_t value);
bool storedValueEquals(const ck::RecordValue& stored, std::uint64_t value);
bool storedValueEquals(const ck::RecordValue& stored, double value);
bool storedValueEquals(const ck::RecordValue& stored, foundation::Date value);
bool storedValueEquals(const ck::RecordValue& stored, const std::string& value);
bool storedValueEquals(const ck::RecordValue& stored, const ck::RecordValue& value);

// Writes a scalar into the column's encrypted value unless `time` is older than the column's
// time or the stored value, read with the new value's kind, equals it. On a write the column
// and record times are raised to `time`. Returns whether it wrote. Signed and unsigned
// integers compare as integers of their own kind.
bool setRecordFieldValue(ck::Record& record, bool value, std::string_view column,
                         std::int64_t time);
bool setRecordFieldValue(ck::Record& record, std::int64_t value, std::string_view column,
                         std::int64_t time);
bool setRecordFieldValue(ck::Record& record, std::uint64_t value, std::string_view column,
                         std::int64_t time);
bool setRecordFieldValue(ck::Record& record, double value, std::string_view column,
                         std::int64_t time);
bool setRecordFieldValue(ck::Record& record, foundation::Date value, std::string_view column,
                         std::int64_t time);
bool setRecordFieldValue(ck::Record& record, const std::string& value, std::string_view column,
                         std::int64_t time);
// A literal is text, not the boolean its pointer would convert to.
inline bool setRecordFieldValue(ck::Record& record, const char* value, std::string_view column,
                                std::int64_t time) {
    return setRecordFieldValue(record, std::string(value), column, time);
}
// Any record value, compared with the stored one by the record values' own equality.
bool setRecordFieldValue(ck::Record& record, const ck::RecordValue& value, std::string_view column,
                         std::int64_t time);

// Writes a blob column as an asset unless `time` is older than the column's time: saves the
// bytes through the data manager to the file named by their digest, sets the plain field to
// that asset, the digest key to the digest, and raises both times. A failing save leaves
// the record as it was and answers false; it is reported as "Tessmoor CloudKit Failure"
// with the error, unless it is a cancellation.
bool setRecordFieldAsset(ck::Record& record, std::span<const std::uint8_t> bytes,
                         std::string_view column, std::int64_t time);

// A NULL column: unless `time` is older than the column's time, removes the encrypted
// value, or else the plain field, raises both times and answers true. With neither present
// it answers false, and sets both times only when the column had no time yet. The digest
// key is left alone.
bool removeRecordFieldValue(ck::Record& record, std::string_view column, std::int64_t time);

// Whether `row` holds one binding per column of `table`; a mismatch is reported as an issue.
bool isRowOfTable(const sql::TableDescription& table, std::span<const sql::QueryBinding> row);

// Writes one column value into the record by the kind of its binding: scalars through the
// setter rule (a UUID as its lower-case text), bytes as an asset, NULL as a removal. An
// invalid binding is reported with its error alone and changes nothing. Returns what the
// setter answered: whether it wrote.
bool writeRecordColumn(ck::Record& record, const sql::QueryBinding& value, std::string_view column,
                       std::int64_t time);

// Writes one row of `table` into the record: every column that is not generated, in table
// order, by the kind of its binding. `row` holds one binding per column of the table, in
// declaration order (generated columns included), as TableRecord::bindings() gives them. An
// invalid binding is reported with its error alone and its column skipped. A row whose
// binding count does not match the table is reported and writes nothing.
void updateRecordFromRow(ck::Record& record, const sql::TableDescription& table,
                         std::span<const sql::QueryBinding> row, std::int64_t time);

template <sql::TableRecord R>
void updateRecordFromRow(ck::Record& record, const R& row, std::int64_t time) {
    updateRecordFromRow(record, R::tableDescription(), row.bindings(), time);
}

// A record value that SQL cannot store: lists, references, assets, and unsigned integers
// that are neither 64-bit signed integers nor exact doubles.
class Unbindable final : public foundation::Error {
public:
    std::string typeName() const override { return "Unbindable"; }
};

// The value as one bound parameter: the first of signed 64-bit integer, double, text, bytes
// and date that holds it exactly (so 3.0 binds as the integer 3, 2.5 as a double, true as
// 1). Anything else binds as an invalid binding carrying Unbindable, which fails the
// statement when it is prepared.
sql::QueryFragment recordValueBinding(const ck::RecordValue& value);

}  // namespace tessmoor
