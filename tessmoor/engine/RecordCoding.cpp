/*
 * Writes table rows into a record's fields and turns stored record values back into query
 * bindings. It keeps a modification time for each field and one for the record, so that a write
 * older than the field's time loses. Each field time is an encrypted value keyed by the
 * record-time key, "_" and the column. Every setter compares its time with that field time, skips
 * a value equal to the stored one, then stores the value and raises both times. Byte columns
 * become asset files saved through the DataManager dependency, with their digest kept under the
 * column name plus "_hash".
 */
#include "tessmoor/engine/RecordCoding.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/foundation/Dependencies.h"
#include "platform/foundation/IssueReporter.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/SHA256.h"

namespace tessmoor {
namespace {

constexpr std::string_view kCloudKitFailure = "Tessmoor CloudKit Failure";

// A key that is absent or not a signed integer reads as -1, so any write time of -1 or more beats
// a field that was never timed.
std::int64_t storedTime(const ck::Record& record, std::string_view key) {
    const ck::RecordValue* value = record.encryptedValue(key);
    if (!value || value->kind() != ck::RecordValue::Kind::signedInteger) return -1;
    return *value->asInt64();
}

void raiseStoredTime(ck::Record& record, std::string key, std::int64_t time) {
    // Stored times only rise: writing 5 over a stored 8 keeps 8, so a late write carrying an older
    // time never moves a time back.
    const std::int64_t larger = std::max(storedTime(record, key), time);
    record.setEncryptedValue(std::move(key), larger);
}

// The setter rule shared by every scalar kind.
template <class T>
bool setIfChanged(ck::Record& record, const T& value, std::string_view column, std::int64_t time) {
    // Equal times pass the check, so a write with exactly the field's stored time still applies.
    if (time < fieldModificationTime(record, column)) return false;
    // An equal stored value returns false without touching any time, so applying the same row
    // twice changes nothing the second time.
    if (const ck::RecordValue* stored = record.encryptedValue(column);
        stored && storedValueEquals(*stored, value))
        return false;
    // Scalars go to the encrypted values, while setRecordFieldAsset puts assets in the plain
    // values.
    record.setEncryptedValue(std::string(column), ck::RecordValue(value));
    setFieldModificationTime(record, time, column);
    setRecordModificationTime(record, time);
    return true;
}

}  // namespace

// For column "title", the key is the record-time key, then "_", then "title".
std::string fieldModificationTimeKey(std::string_view column) {
    std::string key(kRecordModificationTimeKey);
    key.append("_").append(column);
    return key;
}

// The digest for column "photo" is stored under "photo_hash".
std::string recordFieldHashKey(std::string_view column) {
    return std::string(column) + "_hash";
}

std::int64_t recordModificationTime(const ck::Record& record) {
    return storedTime(record, kRecordModificationTimeKey);
}

void copyRecordFields(const ck::Record& from, ck::Record& to) {
    // This only sets values; a key that `from` lacks is left as it is in `to`.
    for (const auto& [key, value] : from.values()) to.setValue(key, value);
    for (const auto& [key, value] : from.encryptedValues()) to.setEncryptedValue(key, value);
}

void setRecordModificationTime(ck::Record& record, std::int64_t time) {
    raiseStoredTime(record, std::string(kRecordModificationTimeKey), time);
}

std::int64_t fieldModificationTime(const ck::Record& record, std::string_view column) {
    return storedTime(record, fieldModificationTimeKey(column));
}

void setFieldModificationTime(ck::Record& record, std::int64_t time, std::string_view column) {
    raiseStoredTime(record, fieldModificationTimeKey(column), time);
}

bool hasFieldModificationTime(const ck::Record& record, std::string_view column) {
    return record.encryptedValue(fieldModificationTimeKey(column)) != nullptr;
}

std::int64_t earliestFieldModificationTime(const ck::Record& record,
                                           const sql::TableDescription& table) {
    std::optional<std::int64_t> earliest;
    // Generated columns and columns with no stored time are skipped. With no timed column at all,
    // the record's own time is returned, or -1 if that is absent too.
    for (const auto& column : table.columns) {
        if (column.generated || !hasFieldModificationTime(record, column.name)) continue;
        const std::int64_t time = fieldModificationTime(record, column.name);
        if (!earliest || time < *earliest) earliest = time;
    }
    return earliest.value_or(recordModificationTime(record));
}

std::optional<ck::RecordValue::Bytes> recordFieldHash(const ck::Record& record,
                                                      std::string_view column) {
    const ck::RecordValue* value = record.encryptedValue(recordFieldHashKey(column));
    // A hash stored as anything other than bytes reads as none.
    if (!value || !value->asBytes()) return std::nullopt;
    return *value->asBytes();
}

void setRecordFieldHash(ck::Record& record, std::optional<ck::RecordValue::Bytes> digest,
                        std::string_view column) {
    // An empty digest removes the stored hash instead of leaving the old one in place.
    if (digest) {
        record.setEncryptedValue(recordFieldHashKey(column), std::move(*digest));
    } else {
        record.removeEncryptedValue(recordFieldHashKey(column));
    }
}

// Scalar comparison goes through the optional accessors. A stored value of another kind yields
// none, which never equals the given value, so the setter then overwrites it.
bool storedValueEquals(const ck::RecordValue& stored, bool value) {
    return stored.asBool() == value;
}

bool storedValueEquals(const ck::RecordValue& stored, std::int64_t value) {
    return stored.asInt64() == value;
}

bool storedValueEquals(const ck::RecordValue& stored, std::uint64_t value) {
    return stored.asUInt64() == value;
}

bool storedValueEquals(const ck::RecordValue& stored, double value) {
    const std::optional<double> number = stored.asDouble();
    return number && *number == value;
}

bool storedValueEquals(const ck::RecordValue& stored, foundation::Date value) {
    const foundation::Date* date = stored.asDate();
    return date && *date == value;
}

bool storedValueEquals(const ck::RecordValue& stored, const std::string& value) {
    const std::string* text = stored.asString();
    return text && *text == value;
}

bool storedValueEquals(const ck::RecordValue& stored, const ck::RecordValue& value) {
    return stored == value;
}

bool setRecordFieldValue(ck::Record& record, bool value, std::string_view column,
                         std::int64_t time) {
    return setIfChanged(record, value, column, time);
}

bool setRecordFieldValue(ck::Record& record, std::int64_t value, std::string_view column,
                         std::int64_t time) {
    return setIfChanged(record, value, column, time);
}

bool setRecordFieldValue(ck::Record& record, std::uint64_t value, std::string_view column,
                         std::int64_t time) {
    return setIfChanged(record, value, column, time);
}

bool setRecordFieldValue(ck::Record& record, double value, std::string_view column,
                         std::int64_t time) {
    return setIfChanged(record, value, column, time);
}

bool setRecordFieldValue(ck::Record& record, foundation::Date value, std::string_view column,
                         std::int64_t time) {
    return setIfChanged(record, value, column, time);
}

bool setRecordFieldValue(ck::Record& record, const std::string& value, std::string_view column,
                         std::int64_t time) {
    return setIfChanged(record, value, column, time);
}

bool setRecordFieldValue(ck::Record& record, const ck::RecordValue& value, std::string_view column,
                         std::int64_t time) {
    return setIfChanged(record, value, column, time);
}

bool setRecordFieldAsset(ck::Record& record, std::span<const std::uint8_t> bytes,
                         std::string_view column, std::int64_t time) {
    // The time check comes before hashing and saving, so a write that would lose does no file
    // work.
    if (time < fieldModificationTime(record, column)) return false;
    SHA256Digest digest;
    std::filesystem::path url;
    try {
        // A throw from fetching the dependency, hashing, naming or saving is reported and returns
        // false with the record unchanged.
        const auto dataManager = foundation::dependency<DataManagerKey>();
        digest = SHA256::hash(bytes);
        url = assetFileURL(*dataManager, digest);
        dataManager->save(bytes, url);
    } catch (...) {
        foundation::reportIssue(kCloudKitFailure, std::current_exception());
        return false;
    }
    // There is no unchanged-value check here: equal bytes are saved again and still raise the
    // times. The field time, the hash and the record time are set only after the save succeeded.
    record.setValue(std::string(column), ck::Asset(std::move(url)));
    setFieldModificationTime(record, time, column);
    setRecordFieldHash(record, ck::RecordValue::Bytes(digest.begin(), digest.end()), column);
    setRecordModificationTime(record, time);
    return true;
}

bool removeRecordFieldValue(ck::Record& record, std::string_view column, std::int64_t time) {
    if (time < fieldModificationTime(record, column)) return false;
    // The encrypted value is tried first; removeValue runs only when no encrypted value was there,
    // which covers an asset in the plain values.
    if (record.removeEncryptedValue(column) || record.removeValue(column)) {
        setFieldModificationTime(record, time, column);
        setRecordModificationTime(record, time);
        return true;
    }
    // Removing an absent field reports no change. A field that was never timed still takes this
    // time, so a value arriving later with an older time is refused.
    if (!hasFieldModificationTime(record, column)) {
        setFieldModificationTime(record, time, column);
        setRecordModificationTime(record, time);
    }
    return false;
}

bool writeRecordColumn(ck::Record& record, const sql::QueryBinding& binding,
                       std::string_view column, std::int64_t time) {
    using Kind = sql::QueryBinding::Kind;
    const auto& value = binding.value();
    // The binding's kind picks the setter. A UUID is stored as lowercase text, so it comes back as
    // a string.
    switch (binding.kind()) {
        case Kind::bytes:
            return setRecordFieldAsset(record, std::get<sql::Bytes>(value), column, time);
        case Kind::boolean:
            return setRecordFieldValue(record, std::get<bool>(value), column, time);
        case Kind::real:
            return setRecordFieldValue(record, std::get<double>(value), column, time);
        case Kind::date:
            return setRecordFieldValue(record, std::get<foundation::Date>(value), column, time);
        case Kind::int64:
            return setRecordFieldValue(record, std::get<std::int64_t>(value), column, time);
        case Kind::text:
            return setRecordFieldValue(record, std::get<std::string>(value), column, time);
        case Kind::uint64:
            return setRecordFieldValue(record, std::get<std::uint64_t>(value), column, time);
        case Kind::uuid:
            return setRecordFieldValue(record, std::get<foundation::UUID>(value).lowercaseString(),
                                       column, time);
        // An invalid binding reports its own error and writes nothing to the record.
        case Kind::invalid:
            foundation::reportIssue(std::get<sql::QueryBinding::Invalid>(value).error);
            return false;
        case Kind::null:
            return removeRecordFieldValue(record, column, time);
    }
    // Reached only for a kind that none of the cases names.
    return false;
}

bool isRowOfTable(const sql::TableDescription& table, std::span<const sql::QueryBinding> row) {
    // The width must match exactly. Three bindings for a four-column table are reported with both
    // counts, and the whole row is skipped.
    if (row.size() == table.columns.size()) return true;
    foundation::reportIssue(std::make_exception_ptr(std::invalid_argument(
        "a row of \"" + table.name + "\" needs " + std::to_string(table.columns.size()) +
        " bindings, not " + std::to_string(row.size()))));
    return false;
}

void updateRecordFromRow(ck::Record& record, const sql::TableDescription& table,
                         std::span<const sql::QueryBinding> row, std::int64_t time) {
    if (!isRowOfTable(table, row)) return;
    // Bindings match columns by position. Each write's result is ignored, so one failed asset save
    // does not stop the other columns.
    for (std::size_t i = 0; i < row.size(); ++i) {
        const sql::ColumnDescription& column = table.columns[i];
        if (column.generated) continue;
        writeRecordColumn(record, row[i], column.name, time);
    }
}

sql::QueryFragment recordValueBinding(const ck::RecordValue& value) {
    // The accessors are tried in a fixed order, and the first that yields a value decides the
    // binding's kind.
    if (const auto integer = value.asInt64()) return sql::QueryFragment::bound(*integer);
    if (const auto number = value.asDouble()) return sql::QueryFragment::bound(*number);
    if (const auto* text = value.asString()) return sql::QueryFragment::bound(*text);
    if (const auto* bytes = value.asBytes()) return sql::QueryFragment::bound(*bytes);
    if (const auto* date = value.asDate()) return sql::QueryFragment::bound(*date);
    // A value that no accessor accepts becomes an invalid binding carrying Unbindable, rather than
    // a throw here.
    return sql::QueryFragment::bound(
        sql::QueryBinding::invalid(std::make_exception_ptr(Unbindable())));
}

}  // namespace tessmoor
