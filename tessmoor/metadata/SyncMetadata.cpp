/*
 * Describes the sync metadata table and codes its rows in two forms: SyncMetadata is a full row
 * including the generated columns, and Draft is the writable subset, which Draft::tableDescription
 * derives by dropping each generated column. Each form's decode and bindings walk the columns in
 * exactly the order of its table description, so all three must change together when a column is
 * added. make fills a row in memory, deriving the record names as "key:type" and the two flags
 * from the pointers. The free functions build SQL that filters metadata by record ID, zone, name
 * or primary key, and that reads and writes the table named by kMovedRecordDeletionsTableName. The
 * hash specializations at the end fold every field into a single value.
 */
#include "tessmoor/metadata/SyncMetadata.h"

#include <stdexcept>
#include <utility>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/sql/HashCombine.h"
#include "platform/sql/Quoting.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/RecordIDFilters.h"

namespace tessmoor {
namespace {

using sql::ColumnKind;

// The four key columns are shared by the table description and by keyColumns, so a NULL key is
// reported under the same column name in both places.
const sql::ColumnDescription kRecordPrimaryKey{.name = "recordPrimaryKey",
                                               .kind = ColumnKind::text};
const sql::ColumnDescription kRecordType{.name = "recordType", .kind = ColumnKind::text};
const sql::ColumnDescription kParentRecordPrimaryKey{
    .name = "parentRecordPrimaryKey", .kind = ColumnKind::text, .nullable = true};
const sql::ColumnDescription kParentRecordType{
    .name = "parentRecordType", .kind = ColumnKind::text, .nullable = true};

// The description of a two-column key read on its own, for naming its NULL column.
sql::TableDescription keyColumns(sql::ColumnDescription first, sql::ColumnDescription second) {
    // The parent pair is nullable in the table. Here both are forced to be required, so
    // decodeKey's check rejects a NULL in either one once the pair is being decoded.
    first.nullable = second.nullable = false;
    return {.name = std::string(kMetadataTableName), .columns = {first, second}};
}

// Reads two texts and requires both, both read before either is checked.
std::pair<std::string, std::string> decodeKey(sql::QueryDecoder& decoder,
                                              const sql::TableDescription& key) {
    // Both texts are read before the check, so the decoder always advances by two columns.
    auto first = decoder.decodeText();
    auto second = decoder.decodeText();
    sql::requireColumns(key, first, second);
    return {std::move(*first), std::move(*second)};
}

// Built once, on first use, as a function-local static.
const sql::TableDescription& idColumns() {
    static const auto table = keyColumns(kRecordPrimaryKey, kRecordType);
    return table;
}

const sql::TableDescription& parentIDColumns() {
    static const auto table = keyColumns(kParentRecordPrimaryKey, kParentRecordType);
    return table;
}

// A missing record binds NULL; otherwise the record's archive with all of its fields.
sql::QueryBinding allFieldsArchiveBinding(const std::shared_ptr<ck::Record>& record) {
    if (!record) return {};
    return AllFieldsRepresentation{record}.archivedData();
}

// The fields both forms read after the key and the identity columns: the three archives.
struct Archives {
    std::shared_ptr<ck::Record> lastKnownServerRecord;
    std::shared_ptr<ck::Record> allFields;
    std::shared_ptr<ck::Share> share;

    // Reads the three archive columns in their table order: the server record's system fields, its
    // all-fields archive, then the share's system fields. SyncMetadata::decode and Draft::decode
    // both call this right after the parent columns.
    static Archives decode(sql::QueryDecoder& decoder) {
        Archives archives;
        archives.lastKnownServerRecord = columns::SystemFieldsArchive<ck::Record>::decode(decoder);
        archives.allFields = columns::AllFieldsArchive::decode(decoder);
        archives.share = columns::SystemFieldsArchive<ck::Share>::decode(decoder);
        return archives;
    }
};

// Builds "key:type" with exactly one allocation. For example, key "42" and type "notes" give
// "42:notes", the same layout that recordNameExpression builds in SQL.
std::string joinedRecordName(std::string_view key, std::string_view type) {
    std::string name;
    name.reserve(key.size() + 1 + type.size());
    name.append(key).append(":").append(type);
    return name;
}

// "((flag = 1) AND (archive OR 1))" over the metadata table's columns.
sql::QueryFragment flagCondition(
    std::string_view flagColumn, std::string_view archiveColumn,
    const sql::TableDescription& table = SyncMetadata::tableDescription()) {
    // SQLite treats "x OR 1" as true for every x, NULL included, so the whole condition depends on
    // the flag alone. The default table qualifies the columns by the metadata table; reachedServer
    // passes another description to qualify them differently.
    return sql::QueryFragment("((")
        .append(table.columnReference(flagColumn))
        .append(" = 1) AND (")
        .append(table.columnReference(archiveColumn))
        .append(" OR 1))");
}

}  // namespace

// Both key texts must be present; a NULL one is reported as recordPrimaryKey or recordType.
SyncMetadata::ID SyncMetadata::ID::decode(sql::QueryDecoder& decoder) {
    auto [key, type] = decodeKey(decoder, idColumns());
    return {std::move(key), std::move(type)};
}

SyncMetadata::ParentID SyncMetadata::ParentID::decode(sql::QueryDecoder& decoder) {
    auto [key, type] = decodeKey(decoder, parentIDColumns());
    return {std::move(key), std::move(type)};
}

// Fills in what the generated columns would hold. The parent ID and parent record name are set
// only when both parent parts are given, so passing just one leaves both empty. _isDeleted and
// _reachedServer are not set here.
SyncMetadata SyncMetadata::make(std::string recordPrimaryKey, std::string recordType,
                                std::string zoneName, std::string ownerName,
                                std::optional<std::string> parentRecordPrimaryKey,
                                std::optional<std::string> parentRecordType,
                                std::shared_ptr<ck::Record> lastKnownServerRecord,
                                std::shared_ptr<ck::Record> lastKnownServerRecordAllFields,
                                std::shared_ptr<ck::Share> share, std::int64_t userModificationTime,
                                std::shared_ptr<ck::Record> inFlightRecord) {
    SyncMetadata metadata;
    metadata.recordName = joinedRecordName(recordPrimaryKey, recordType);
    metadata.id = {std::move(recordPrimaryKey), std::move(recordType)};
    metadata.zoneName = std::move(zoneName);
    metadata.ownerName = std::move(ownerName);
    if (parentRecordPrimaryKey && parentRecordType) {
        metadata.parentRecordName = joinedRecordName(*parentRecordPrimaryKey, *parentRecordType);
        metadata.parentRecordID =
            ParentID{std::move(*parentRecordPrimaryKey), std::move(*parentRecordType)};
    }
    // The flags are taken before the pointers are moved out below, because a moved-from shared_ptr
    // is null and would read as false.
    metadata._hasLastKnownServerRecord = lastKnownServerRecord != nullptr;
    metadata._isShared = share != nullptr;
    metadata.lastKnownServerRecord = std::move(lastKnownServerRecord);
    metadata._lastKnownServerRecordAllFields = std::move(lastKnownServerRecordAllFields);
    metadata.share = std::move(share);
    metadata.userModificationTime = userModificationTime;
    metadata._inFlightRecord = std::move(inFlightRecord);
    return metadata;
}

// This column order is the order that decode and bindings follow. The recordName,
// parentRecordName, hasLastKnownServerRecord and isShared columns are generated, which is why the
// Draft leaves them out. userModificationTime defaults to a call to the SQL function
// "tessmoor_icloud_currentTime".
const sql::TableDescription& SyncMetadata::tableDescription() {
    static const sql::TableDescription table{
        .name = std::string(kMetadataTableName),
        .columns = {kRecordPrimaryKey,
                    kRecordType,
                    {.name = "zoneName", .kind = ColumnKind::text},
                    {.name = "ownerName", .kind = ColumnKind::text},
                    {.name = "recordName", .kind = ColumnKind::text, .generated = true},
                    kParentRecordPrimaryKey,
                    kParentRecordType,
                    {.name = "parentRecordName",
                     .kind = ColumnKind::text,
                     .nullable = true,
                     .generated = true},
                    {.name = "lastKnownServerRecord", .kind = ColumnKind::bytes, .nullable = true},
                    {.name = "_lastKnownServerRecordAllFields",
                     .kind = ColumnKind::bytes,
                     .nullable = true},
                    {.name = "share", .kind = ColumnKind::bytes, .nullable = true},
                    {.name = "_isDeleted", .kind = ColumnKind::boolean, .defaultValue = "0"},
                    {.name = "hasLastKnownServerRecord",
                     .kind = ColumnKind::boolean,
                     .generated = true},
                    {.name = "isShared", .kind = ColumnKind::boolean, .generated = true},
                    {.name = "userModificationTime",
                     .kind = ColumnKind::int64,
                     .defaultValue = "\"tessmoor_icloud_currentTime\"()"},
                    {.name = std::string(kInFlightRecordColumn),
                     .kind = ColumnKind::bytes,
                     .nullable = true},
                    {.name = std::string(kReachedServerColumn),
                     .kind = ColumnKind::boolean,
                     .defaultValue = "0"}},
    };
    return table;
}

// Reads all seventeen columns, the generated ones included, in the description's order.
SyncMetadata SyncMetadata::decode(sql::QueryDecoder& decoder) {
    SyncMetadata metadata;
    metadata.id = ID::decode(decoder);
    metadata.zoneName = sql::decode<std::string>(decoder);
    metadata.ownerName = sql::decode<std::string>(decoder);
    metadata.recordName = sql::decode<std::string>(decoder);
    metadata.parentRecordID = sql::decode<std::optional<ParentID>>(decoder);
    metadata.parentRecordName = sql::decode<std::optional<std::string>>(decoder);
    auto archives = Archives::decode(decoder);
    metadata.lastKnownServerRecord = std::move(archives.lastKnownServerRecord);
    metadata._lastKnownServerRecordAllFields = std::move(archives.allFields);
    metadata.share = std::move(archives.share);
    metadata._isDeleted = sql::decode<bool>(decoder);
    metadata._hasLastKnownServerRecord = sql::decode<bool>(decoder);
    metadata._isShared = sql::decode<bool>(decoder);
    metadata.userModificationTime = sql::decode<std::int64_t>(decoder);
    metadata._inFlightRecord = columns::AllFieldsArchive::decode(decoder);
    metadata._reachedServer = sql::decode<bool>(decoder);
    return metadata;
}

// Binds all seventeen columns, including the generated ones. A missing parent ID binds NULL to
// both parent columns.
std::vector<sql::QueryBinding> SyncMetadata::bindings() const {
    return {
        id.recordPrimaryKey,
        id.recordType,
        zoneName,
        ownerName,
        recordName,
        parentRecordID ? sql::QueryBinding(parentRecordID->parentRecordPrimaryKey)
                       : sql::QueryBinding(),
        parentRecordID ? sql::QueryBinding(parentRecordID->parentRecordType) : sql::QueryBinding(),
        parentRecordName,
        systemFieldsBinding(lastKnownServerRecord),
        allFieldsArchiveBinding(_lastKnownServerRecordAllFields),
        systemFieldsBinding(share),
        _isDeleted,
        _hasLastKnownServerRecord,
        _isShared,
        userModificationTime,
        allFieldsArchiveBinding(_inFlightRecord),
        _reachedServer};
}

// Copies every field that is not generated. The shared_ptr copies point to the same record and
// share objects as the source.
SyncMetadata::Draft SyncMetadata::Draft::of(const SyncMetadata& metadata) {
    return {metadata.id,
            metadata.zoneName,
            metadata.ownerName,
            metadata.parentRecordID,
            metadata.lastKnownServerRecord,
            metadata._lastKnownServerRecordAllFields,
            metadata.share,
            metadata._isDeleted,
            metadata.userModificationTime,
            metadata._inFlightRecord,
            metadata._reachedServer};
}

// Derived once from the full description, keeping the thirteen columns that are not generated, in
// the same relative order.
const sql::TableDescription& SyncMetadata::Draft::tableDescription() {
    static const sql::TableDescription table = [] {
        const auto& record = SyncMetadata::tableDescription();
        sql::TableDescription writable{.name = record.name};
        for (const auto& column : record.columns) {
            if (!column.generated) writable.columns.push_back(column);
        }
        return writable;
    }();
    return table;
}

// The ID is optional here, so a NULL pair gives an empty ID instead of an error, and an empty ID
// binds NULL to both key columns.
SyncMetadata::Draft SyncMetadata::Draft::decode(sql::QueryDecoder& decoder) {
    Draft draft;
    draft.id = sql::decode<std::optional<ID>>(decoder);
    draft.zoneName = sql::decode<std::string>(decoder);
    draft.ownerName = sql::decode<std::string>(decoder);
    draft.parentRecordID = sql::decode<std::optional<ParentID>>(decoder);
    auto archives = Archives::decode(decoder);
    draft.lastKnownServerRecord = std::move(archives.lastKnownServerRecord);
    draft._lastKnownServerRecordAllFields = std::move(archives.allFields);
    draft.share = std::move(archives.share);
    draft._isDeleted = sql::decode<bool>(decoder);
    draft.userModificationTime = sql::decode<std::int64_t>(decoder);
    draft._inFlightRecord = columns::AllFieldsArchive::decode(decoder);
    draft._reachedServer = sql::decode<bool>(decoder);
    return draft;
}

std::vector<sql::QueryBinding> SyncMetadata::Draft::bindings() const {
    return {
        id ? sql::QueryBinding(id->recordPrimaryKey) : sql::QueryBinding(),
        id ? sql::QueryBinding(id->recordType) : sql::QueryBinding(),
        zoneName,
        ownerName,
        parentRecordID ? sql::QueryBinding(parentRecordID->parentRecordPrimaryKey)
                       : sql::QueryBinding(),
        parentRecordID ? sql::QueryBinding(parentRecordID->parentRecordType) : sql::QueryBinding(),
        systemFieldsBinding(lastKnownServerRecord),
        allFieldsArchiveBinding(_lastKnownServerRecordAllFields),
        systemFieldsBinding(share),
        _isDeleted,
        userModificationTime,
        allFieldsArchiveBinding(_inFlightRecord),
        _reachedServer};
}

sql::QueryFragment SyncMetadata::TableColumns::hasLastKnownServerRecord() {
    return flagCondition("hasLastKnownServerRecord", "lastKnownServerRecord");
}

sql::QueryFragment SyncMetadata::TableColumns::isShared() {
    return flagCondition("isShared", "share");
}

// `row` lets the caller qualify the column under a name other than the metadata table's.
sql::QueryFragment SyncMetadata::TableColumns::hasInFlightRecord(const sql::TableDescription& row) {
    return sql::QueryFragment("(")
        .append(row.columnReference(kInFlightRecordColumn))
        .append(" IS NOT NULL)");
}

// True when the reached-server column is set, when hasLastKnownServerRecord is 1, or when an
// in-flight record is stored. All three are read through `row`.
sql::QueryFragment SyncMetadata::TableColumns::reachedServer(const sql::TableDescription& row) {
    return sql::QueryFragment("(")
        .append(row.columnReference(kReachedServerColumn))
        .append(" OR ")
        .append(flagCondition("hasLastKnownServerRecord", "lastKnownServerRecord", row))
        .append(" OR ")
        .append(hasInFlightRecord(row))
        .append(")");
}

// A correlated subquery: true when any row of the moved-deletions table has this metadata row's
// recordName, whatever its zone.
sql::QueryFragment SyncMetadata::TableColumns::hasKeptLife() {
    const std::string kept = sql::quoteIdentifier(kMovedRecordDeletionsTableName);
    return sql::QueryFragment("EXISTS (SELECT 1 FROM " + kept + " WHERE " + kept +
                              ".\"recordName\" = ")
        .append(tableDescription().columnReference("recordName"))
        .append(")");
}

sql::QueryFragment findMetadataByRecordID(const ck::RecordID& recordID) {
    return recordIDEquals(SyncMetadata::tableDescription(), recordID);
}

// Zone and owner names are bound as parameters, not spliced into the SQL text.
sql::QueryFragment findMetadataInZone(const ck::RecordZoneID& zoneID) {
    const auto& metadata = SyncMetadata::tableDescription();
    return metadata.columnReference("zoneName")
        .append(" = ")
        .bind(zoneID.zoneName())
        .append(" AND ")
        .append(metadata.columnReference("ownerName"))
        .append(" = ")
        .bind(zoneID.ownerName());
}

// Matches rows that have the name and are not marked deleted.
sql::QueryFragment findLiveMetadataByRecordName(const std::string& recordName) {
    const auto& metadata = SyncMetadata::tableDescription();
    return metadata.columnReference("recordName")
        .append(" = ")
        .bind(recordName)
        .append(" AND NOT ")
        .append(metadata.columnReference("_isDeleted"));
}

// Returns the text of a SELECT 1 … LIMIT 1, for use inside a larger query. Unlike
// findLiveMetadataByRecordName, it also matches deleted rows.
sql::QueryFragment selectAnyMetadataOfRecordName(const std::string& recordName) {
    const auto& metadata = SyncMetadata::tableDescription();
    return sql::Select(metadata)
        .column(sql::QueryFragment("1"))
        .where(metadata.columnReference("recordName").append(" = ").bind(recordName))
        .limit(1)
        .queryFragment();
}

sql::QueryFragment metadataRecordIDRowValue(const ck::RecordID& recordID) {
    return recordIDRowValue(recordID);
}

// `columns` is inserted into the SQL exactly as given. The row is matched on the full (recordName,
// zoneName, ownerName) row value of `recordID`.
sql::QueryFragment selectKeptLife(const ck::RecordID& recordID, std::string_view columns) {
    return sql::QueryFragment("SELECT " + std::string(columns) + " FROM " +
                              sql::quoteIdentifier(kMovedRecordDeletionsTableName) +
                              " WHERE (\"recordName\", \"zoneName\", \"ownerName\") = ")
        .append(recordIDRowValue(recordID));
}

// `qualifier` is spliced in as given, so it must already be a usable SQL name or alias.
sql::QueryFragment isKeptLife(std::string_view qualifier) {
    const std::string table(qualifier);
    return sql::QueryFragment("(" + table + ".\"recordName\", " + table + ".\"zoneName\", " +
                              table +
                              ".\"ownerName\") IN (SELECT \"recordName\", \"zoneName\", "
                              "\"ownerName\" FROM " +
                              sql::quoteIdentifier(kMovedRecordDeletionsTableName) + ")");
}

// Returns plain SQL with no bindings, where the deferred and server-record columns are
// unqualified. It is true when the row is not deferred, holds a server record, and no metadata row
// with the same recordName is deleted or sits in the same zone and owner. IS compares the row
// values treating NULLs as equal.
std::string keptLifeAskedAtStart() {
    const std::string kept = sql::quoteIdentifier(kMovedRecordDeletionsTableName);
    const std::string metadata = sql::quoteIdentifier(kMetadataTableName);
    return "NOT " + sql::quoteIdentifier(kDeletionDeferredColumn) + " AND " +
           sql::quoteIdentifier(kKeptLifeServerRecordColumn) + " IS NOT NULL AND NOT EXISTS " +
           "(SELECT 1 FROM " + metadata + " WHERE " + metadata + ".\"recordName\" = " + kept +
           ".\"recordName\" AND (" + metadata + ".\"_isDeleted\" OR (" + metadata +
           ".\"zoneName\", " + metadata + ".\"ownerName\") IS (" + kept + ".\"zoneName\", " + kept +
           ".\"ownerName\")))";
}

// Every row with that recordName, in any zone.
sql::QueryFragment selectKeptLives(const std::string& recordName) {
    return sql::QueryFragment("SELECT \"recordName\", \"zoneName\", \"ownerName\" FROM " +
                              sql::quoteIdentifier(kMovedRecordDeletionsTableName) +
                              " WHERE \"recordName\" = ")
        .bind(recordName);
}

// Only the server record's system fields are archived. On conflict, coalesce keeps the stored
// archive when the new one is NULL. For example, inserting with a record and then again with
// nullptr leaves the first archive in place.
sql::QueryFragment insertKeptLife(const ck::RecordID& recordID, const ck::Record* serverRecord) {
    const std::string column = sql::quoteIdentifier(kKeptLifeServerRecordColumn);
    const ck::RecordZoneID& zoneID = recordID.zoneID();
    return sql::QueryFragment(
               "INSERT INTO " + sql::quoteIdentifier(kMovedRecordDeletionsTableName) +
               " (\"recordName\", \"zoneName\", \"ownerName\", " + column + ") VALUES (")
        .bind(recordID.recordName())
        .append(", ")
        .bind(zoneID.zoneName())
        .append(", ")
        .bind(zoneID.ownerName())
        .append(", ")
        .bind(serverRecord ? sql::QueryBinding(sql::Bytes(ck::archiveSystemFields(*serverRecord)))
                           : sql::QueryBinding())
        .append(") ON CONFLICT DO UPDATE SET " + column + " = coalesce(\"excluded\"." + column +
                ", " + column + ")");
}

sql::QueryFragment findMetadataByRecordIDs(std::span<const ck::RecordID> recordIDs) {
    return recordIDIn(SyncMetadata::tableDescription(), recordIDs);
}

// The source table's name acts as the record type, so this finds the metadata of one row of
// `table`.
sql::QueryFragment findMetadataByPrimaryKey(const sql::TableDescription& table,
                                            sql::QueryBinding primaryKey) {
    const auto& metadata = SyncMetadata::tableDescription();
    return metadata.columnReference("recordPrimaryKey")
        .append(" = ")
        .bind(std::move(primaryKey))
        .append(" AND ")
        .append(metadata.columnReference("recordType"))
        .append(" = ")
        .bind(table.name);
}

// A SQL expression for a row's record name, such as id || ':' || 'notes' for a table "notes" whose
// primary key is "id". It throws std::invalid_argument when the table has no primary key.
sql::QueryFragment recordNameExpression(const sql::TableDescription& table) {
    if (!table.primaryKey) {
        throw std::invalid_argument("table \"" + table.name + "\" has no primary key");
    }
    return table.columnReference(*table.primaryKey)
        .append(" || ':' || ")
        .append(sql::quoteLiteral(table.name));
}

// The C++ counterpart of recordNameExpression, built with the same "key:type" joining.
std::string recordNameOfRow(const sql::TableDescription& table, std::string_view primaryKey) {
    return joinedRecordName(primaryKey, table.name);
}

std::string recordNameOfRow(const sql::TableDescription& table,
                            const foundation::UUID& primaryKey) {
    // Uses the UUID's lowercase string as the key text.
    return recordNameOfRow(table, primaryKey.lowercaseString());
}

static_assert(sql::TableRecord<SyncMetadata>);
static_assert(sql::TableRecord<SyncMetadata::Draft>);

// A missing record binds NULL; otherwise only its system fields are archived, unlike
// allFieldsArchiveBinding.
sql::QueryBinding systemFieldsBinding(const std::shared_ptr<ck::Record>& record) {
    if (!record) return {};
    return SystemFieldsRepresentation<ck::Record>{record}.archivedData();
}

sql::QueryBinding systemFieldsBinding(const std::shared_ptr<ck::Share>& share) {
    if (!share) return {};
    return SystemFieldsRepresentation<ck::Share>{share}.archivedData();
}

}  // namespace tessmoor

std::size_t std::hash<tessmoor::SyncMetadata::ID>::operator()(
    const tessmoor::SyncMetadata::ID& id) const noexcept {
    const std::hash<std::string> text;
    return sql::hashCombine(text(id.recordPrimaryKey), text(id.recordType));
}

std::size_t std::hash<tessmoor::SyncMetadata::ParentID>::operator()(
    const tessmoor::SyncMetadata::ParentID& id) const noexcept {
    const std::hash<std::string> text;
    return sql::hashCombine(text(id.parentRecordPrimaryKey), text(id.parentRecordType));
}

// Each optional part adds a presence bit, then its value's hash only when present, so an absent
// value and a present value whose hash is 0 still differ. std::hash of a shared_ptr hashes the
// pointer, so two records with equal contents but different objects give different hashes.
std::size_t std::hash<tessmoor::SyncMetadata>::operator()(
    const tessmoor::SyncMetadata& metadata) const noexcept {
    using tessmoor::SyncMetadata;
    const std::hash<std::string> text;
    std::size_t seed = std::hash<SyncMetadata::ID>{}(metadata.id);
    seed = sql::hashCombine(seed, text(metadata.zoneName));
    seed = sql::hashCombine(seed, text(metadata.ownerName));
    seed = sql::hashCombine(seed, text(metadata.recordName));
    auto feedOptional = [&seed](bool present, std::size_t valueHash) {
        seed = sql::hashCombine(seed, present ? 1 : 0);
        if (present) seed = sql::hashCombine(seed, valueHash);
    };
    feedOptional(metadata.parentRecordID.has_value(),
                 metadata.parentRecordID
                     ? std::hash<SyncMetadata::ParentID>{}(*metadata.parentRecordID)
                     : 0);
    feedOptional(metadata.parentRecordName.has_value(),
                 metadata.parentRecordName ? text(*metadata.parentRecordName) : 0);
    feedOptional(metadata.lastKnownServerRecord != nullptr,
                 std::hash<std::shared_ptr<ck::Record>>{}(metadata.lastKnownServerRecord));
    feedOptional(
        metadata._lastKnownServerRecordAllFields != nullptr,
        std::hash<std::shared_ptr<ck::Record>>{}(metadata._lastKnownServerRecordAllFields));
    feedOptional(metadata.share != nullptr,
                 std::hash<std::shared_ptr<ck::Share>>{}(metadata.share));
    seed = sql::hashCombine(seed, metadata._isDeleted ? 1 : 0);
    seed = sql::hashCombine(seed, metadata._hasLastKnownServerRecord ? 1 : 0);
    seed = sql::hashCombine(seed, metadata._isShared ? 1 : 0);
    // A negative time wraps around in the cast, which still gives a stable hash input.
    seed = sql::hashCombine(seed, static_cast<std::size_t>(metadata.userModificationTime));
    feedOptional(metadata._inFlightRecord != nullptr,
                 std::hash<std::shared_ptr<ck::Record>>{}(metadata._inFlightRecord));
    seed = sql::hashCombine(seed, metadata._reachedServer ? 1 : 0);
    return seed;
}
