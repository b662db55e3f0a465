#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"

// The record trees of the metadata table, walked by recursive common table expressions.
//
// Records form trees through the metadata columns "recordName" and "parentRecordName". Each
// clause below starts at some metadata rows and joins the metadata table to itself, step by
// step, up towards the root or down towards the leaves. A clause is the text that follows
// "WITH " in the statement that uses it ("name AS (select UNION ALL select)"); SQLite sees it
// is recursive because its second select names the clause itself. The walks end: a parent
// always lives in another table than its child and the synchronized tables have no cycles.
//
// Each clause has a row type, a table description named after the clause (no schema, no
// alias) whose columns are the clause's columns in order.
namespace tessmoor {

// "rootShares": parentRecordName (text, nullable), share (system-fields archive, nullable).
const sql::TableDescription& rootSharesTable();
// "descendantMetadatas": recordName (text), parentRecordName (text, nullable).
const sql::TableDescription& descendantMetadatasTable();
// "ancestorMetadatas": recordName (text), parentRecordName (text, nullable),
// lastKnownServerRecord (system-fields archive, nullable).
const sql::TableDescription& ancestorMetadatasTable();

// From the metadata row whose key and type are the expressions `primaryKey` and `recordType`
// (compared with IS, so NULLs select nothing) up to its root: one row per step with the
// step's parent name and share. The row whose parent name is NULL is the root, and its share
// is the root's. For trigger programs: the expressions are SQL of the trigger's row.
std::string rootSharesCTE(std::string_view primaryKey, std::string_view recordType);

// The record whose name is the expression `recordName`, reported with a NULL parent name,
// and every record below it.
std::string descendantMetadatasCTE(std::string_view recordName);

// As descendantMetadatasCTE, without the records the user deleted and what lies below them: a
// deleted row no longer goes with its parent, and its deletion speaks of the zone it lived in.
std::string liveDescendantMetadatasCTE(std::string_view recordName);

// The record whose name is the expression `recordName` and every record above it, each with
// its last known server record; the row whose parent name is NULL is the root.
std::string ancestorMetadatasCTE(std::string_view recordName);

// One row of "recordWithRoots": a record and the root of its tree.
struct RecordWithRoot {
    std::optional<std::string> parentRecordName;
    std::string recordName;
    // Null when the server has not returned the record yet.
    std::shared_ptr<ck::Record> lastKnownServerRecord;
    std::string rootRecordName;
    std::shared_ptr<ck::Record> rootLastKnownServerRecord;

    // "recordWithRoots": parentRecordName, recordName, lastKnownServerRecord, rootRecordName,
    // rootLastKnownServerRecord; the archives as nullable BLOB columns.
    static const sql::TableDescription& tableDescription();

    // Reads the five columns, then checks the required ones (sql::MissingRequiredColumn for
    // the first NULL), then decodes the archives as the metadata's "lastKnownServerRecord"
    // (its representation's error for bytes that are no record's system fields).
    static RecordWithRoot decode(sql::QueryDecoder& decoder);

    // The five values in column order, the records as system-fields archives.
    std::vector<sql::QueryBinding> bindings() const;

    // Records by identity.
    friend bool operator==(const RecordWithRoot&, const RecordWithRoot&) = default;
};

// Those of the records `recordIDs` that are roots ("parentRecordName" IS NULL), each its own
// root, and every record below them with its root's name and server record. The record IDs
// are bound parameters (their names come from the server): an empty list starts nowhere, and a
// list beyond SQLite's bound-parameter limit fails when the statement is prepared.
sql::QueryFragment recordWithRootsCTE(std::span<const ck::RecordID> recordIDs);

}  // namespace tessmoor
