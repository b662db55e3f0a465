/*
 * Builds the recursive common table expressions that walk the metadata table's parent links: up
 * from one row to its ancestors or their shares, down to its descendants, and down from root rows
 * to every record, each carrying its root. Each walk goes through recursiveClause, which renders a
 * start select and a UNION ALL step joined back on the expression's own name. The start and step
 * selects name their columns through selectList, so both halves yield the same column names. Each
 * TableDescription gives one expression's result columns, and RecordWithRoot decodes and binds
 * rows in that order.
 */
#include "tessmoor/metadata/TriggerRowSources.h"

#include <utility>

#include "platform/sql/Quoting.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tessmoor/metadata/TriggerSQL.h"

namespace tessmoor {
namespace {

using sql::ColumnKind;
using triggersql::binary;
using triggersql::column;
using triggersql::metadataColumn;
using triggersql::negated;

// Each name serves both as the expression's name and as the qualifier that the step's join
// condition reads from the previous level.
constexpr std::string_view kRootShares = "rootShares";
constexpr std::string_view kDescendantMetadatas = "descendantMetadatas";
constexpr std::string_view kAncestorMetadatas = "ancestorMetadatas";
constexpr std::string_view kRecordWithRoots = "recordWithRoots";

// Text columns are non-null unless asked otherwise. Archive columns are always nullable bytes,
// because an absent cloud object is stored as NULL.
sql::ColumnDescription text(std::string name, bool nullable = false) {
    return {.name = std::move(name), .kind = ColumnKind::text, .nullable = nullable};
}

sql::ColumnDescription archive(std::string name) {
    return {.name = std::move(name), .kind = ColumnKind::bytes, .nullable = true};
}

// One selected column: expression AS "name".
struct Selected {
    std::string expression;
    std::string_view name;
};

// Writes each expression, then AS and its quoted name, with commas between them: {{x,"a"},{y,"b"}}
// gives x AS "a", y AS "b".
std::string selectList(std::initializer_list<Selected> columns) {
    std::string text;
    for (const auto& selected : columns) {
        if (!text.empty()) text += ", ";
        text += selected.expression + " AS " + sql::quoteIdentifier(selected.name);
    }
    return text;
}

// name AS (SELECT start columns FROM meta <startWhere> UNION ALL SELECT step columns FROM meta
// JOIN name ON joinCondition): the one shape of every walk.
sql::QueryFragment recursiveClause(std::string_view name, std::string_view startColumns,
                                   const sql::QueryFragment& startWhere,
                                   std::string_view stepColumns, std::string_view joinCondition) {
    // startWhere comes right after the table name, so it must supply its own leading WHERE. It is
    // appended as a fragment, not as text, so the values it binds stay with the clause.
    const auto metadata = sql::quoteIdentifier(kMetadataTableName);
    const auto quotedName = sql::quoteIdentifier(name);
    return sql::QueryFragment(quotedName + " AS (SELECT " + std::string(startColumns) + " FROM " +
                              metadata)
        .append(startWhere)
        .append(" UNION ALL SELECT " + std::string(stepColumns) + " FROM " + metadata + " JOIN " +
                quotedName + " ON " + std::string(joinCondition) + ")");
}

sql::QueryFragment whereText(std::string text) {
    return sql::QueryFragment(std::move(text));
}

// A NULL archive gives a null record; otherwise the bytes are decoded as system fields.
std::shared_ptr<ck::Record> decodeArchive(const std::optional<sql::Bytes>& bytes) {
    return bytes ? decodeSystemFields<ck::Record>(*bytes) : nullptr;
}

}  // namespace

const sql::TableDescription& rootSharesTable() {
    static const sql::TableDescription table{
        .name = std::string(kRootShares),
        .columns = {text("parentRecordName", true), archive("share")}};
    return table;
}

const sql::TableDescription& descendantMetadatasTable() {
    static const sql::TableDescription table{
        .name = std::string(kDescendantMetadatas),
        .columns = {text("recordName"), text("parentRecordName", true)}};
    return table;
}

const sql::TableDescription& ancestorMetadatasTable() {
    static const sql::TableDescription table{
        .name = std::string(kAncestorMetadatas),
        .columns = {text("recordName"), text("parentRecordName", true),
                    archive("lastKnownServerRecord")}};
    return table;
}

// primaryKey and recordType are SQL expressions spliced into the text, not bound values. They are
// compared with IS, so a NULL in either still compares. The walk climbs by matching a row's
// recordName to the previous level's parentRecordName, yielding each level's share. A NULL parent
// matches no row, because recordName is computed and never NULL, so the walk ends there.
std::string rootSharesCTE(std::string_view primaryKey, std::string_view recordType) {
    const auto columns = selectList({{metadataColumn("parentRecordName"), "parentRecordName"},
                                     {metadataColumn("share"), "share"}});
    return recursiveClause(
               kRootShares, columns,
               whereText(triggersql::where(
                   {binary(binary(metadataColumn("recordPrimaryKey"), "IS", primaryKey), "AND",
                           binary(metadataColumn("recordType"), "IS", recordType))})),
               columns,
               binary(metadataColumn("recordName"), "IS", column(kRootShares, "parentRecordName")))
        .sql();
}

namespace {

// The rows below `recordName`, it first; `liveOnly` leaves out the rows the user deleted and
// what lies below them.
std::string descendantsCTE(std::string_view recordName, bool liveOnly) {
    // A child is joined when its parentRecordName equals the previous level's recordName. Under
    // liveOnly a deleted child is never joined, so nothing below it is reached either.
    std::string join =
        binary(metadataColumn("parentRecordName"), "=", column(kDescendantMetadatas, "recordName"));
    if (liveOnly) join = binary(join, "AND", negated(metadataColumn("_isDeleted")));
    // The start row selects NULL as its parentRecordName, so the first result carries only its own
    // name.
    return recursiveClause(kDescendantMetadatas,
                           selectList({{metadataColumn("recordName"), "recordName"},
                                       {"NULL", "parentRecordName"}}),
                           whereText(triggersql::where(
                               {binary(metadataColumn("recordName"), "=", recordName)})),
                           selectList({{metadataColumn("recordName"), "recordName"},
                                       {metadataColumn("parentRecordName"), "parentRecordName"}}),
                           join)
        .sql();
}

}  // namespace

std::string descendantMetadatasCTE(std::string_view recordName) {
    return descendantsCTE(recordName, false);
}

std::string liveDescendantMetadatasCTE(std::string_view recordName) {
    return descendantsCTE(recordName, true);
}

// Starts at the named row itself and climbs as rootSharesCTE does, carrying each level's last
// known server record.
std::string ancestorMetadatasCTE(std::string_view recordName) {
    const auto columns =
        selectList({{metadataColumn("recordName"), "recordName"},
                    {metadataColumn("parentRecordName"), "parentRecordName"},
                    {metadataColumn("lastKnownServerRecord"), "lastKnownServerRecord"}});
    return recursiveClause(kAncestorMetadatas, columns,
                           whereText(triggersql::where(
                               {binary(metadataColumn("recordName"), "=", recordName)})),
                           columns,
                           binary(metadataColumn("recordName"), "IS",
                                  column(kAncestorMetadatas, "parentRecordName")))
        .sql();
}

const sql::TableDescription& RecordWithRoot::tableDescription() {
    static const sql::TableDescription table{
        .name = std::string(kRecordWithRoots),
        .columns = {text("parentRecordName", true), text("recordName"),
                    archive("lastKnownServerRecord"), text("rootRecordName"),
                    archive("rootLastKnownServerRecord")}};
    return table;
}

// All five columns are read in order first. requireColumns then checks them against the
// description, where only recordName and rootRecordName are non-nullable, before those two are
// dereferenced.
RecordWithRoot RecordWithRoot::decode(sql::QueryDecoder& decoder) {
    auto parentRecordName = decoder.decodeText();
    auto recordName = decoder.decodeText();
    auto lastKnownServerRecord = decoder.decodeBytes();
    auto rootRecordName = decoder.decodeText();
    auto rootLastKnownServerRecord = decoder.decodeBytes();
    sql::requireColumns(tableDescription(), parentRecordName, recordName, lastKnownServerRecord,
                        rootRecordName, rootLastKnownServerRecord);
    return {std::move(parentRecordName), std::move(*recordName),
            decodeArchive(lastKnownServerRecord), std::move(*rootRecordName),
            decodeArchive(rootLastKnownServerRecord)};
}

// The same order as the description; an absent record binds NULL.
std::vector<sql::QueryBinding> RecordWithRoot::bindings() const {
    return {parentRecordName, recordName, systemFieldsBinding(lastKnownServerRecord),
            rootRecordName, systemFieldsBinding(rootLastKnownServerRecord)};
}

// Starts from the listed rows that have no parent, each being its own root, then walks down to
// their children, copying the root's name and last known record unchanged to each level. For a
// root A with child B, the rows are (A, root A) and (B, root A). A listed row that has a parent is
// not a starting point.
sql::QueryFragment recordWithRootsCTE(std::span<const ck::RecordID> recordIDs) {
    const auto startColumns =
        selectList({{metadataColumn("parentRecordName"), "parentRecordName"},
                    {metadataColumn("recordName"), "recordName"},
                    {metadataColumn("lastKnownServerRecord"), "lastKnownServerRecord"},
                    {metadataColumn("recordName"), "rootRecordName"},
                    {metadataColumn("lastKnownServerRecord"), "rootLastKnownServerRecord"}});
    const auto stepColumns = selectList(
        {{metadataColumn("parentRecordName"), "parentRecordName"},
         {metadataColumn("recordName"), "recordName"},
         {metadataColumn("lastKnownServerRecord"), "lastKnownServerRecord"},
         {column(kRecordWithRoots, "rootRecordName"), "rootRecordName"},
         {column(kRecordWithRoots, "rootLastKnownServerRecord"), "rootLastKnownServerRecord"}});
    // The record-ID condition is put in parentheses before the AND, so an OR inside it cannot
    // swallow the parent test. Its bound values travel with the fragment.
    const auto startWhere =
        sql::QueryFragment(" WHERE (")
            .append(findMetadataByRecordIDs(recordIDs))
            .append(") AND (" + binary(metadataColumn("parentRecordName"), "IS", "NULL") + ")");
    return recursiveClause(
        kRecordWithRoots, startColumns, startWhere, stepColumns,
        binary(column(kRecordWithRoots, "recordName"), "IS", metadataColumn("parentRecordName")));
}

}  // namespace tessmoor
