#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One row of "tessmoor_icloud_metadata": the cloud identity and synchronization state of one
// row of a synchronized table. A snapshot of the row when it was read; metadata changes only
// through SQL statements (the capture triggers, the engine's own), never by writing a changed
// value back.
//
// The table's columns, in the order of whole-record selects and of row decoding (which is not
// the order of its CREATE TABLE): recordPrimaryKey, recordType, zoneName, ownerName,
// recordName*, parentRecordPrimaryKey, parentRecordType, parentRecordName*,
// lastKnownServerRecord, _lastKnownServerRecordAllFields, share, _isDeleted,
// hasLastKnownServerRecord*, isShared*, userModificationTime, _inFlightRecord, _reachedServer.
// SQLite computes the four marked * and refuses to write them; the other thirteen are the
// writable columns, in the same order.
// Any SELECT whose result columns come in this order decodes as a SyncMetadata.
//
// Two fields carry a leading underscore their column lacks: `_hasLastKnownServerRecord` is
// "hasLastKnownServerRecord" and `_isShared` is "isShared".
struct SyncMetadata {
    // The record's primary key: the synchronized row's key as text and its table's name.
    struct ID {
        std::string recordPrimaryKey;
        std::string recordType;

        // Reads both texts; a NULL in either throws sql::MissingRequiredColumn for it.
        static ID decode(sql::QueryDecoder& decoder);
        friend bool operator==(const ID&, const ID&) = default;
    };

    // The same for the parent row.
    struct ParentID {
        std::string parentRecordPrimaryKey;
        std::string parentRecordType;

        static ParentID decode(sql::QueryDecoder& decoder);
        friend bool operator==(const ParentID&, const ParentID&) = default;
    };

    struct Draft;
    struct TableColumns;

    ID id;
    std::string zoneName;
    std::string ownerName;
    // recordPrimaryKey, ":" and recordType.
    std::string recordName;
    // None for a root row.
    std::optional<ParentID> parentRecordID;
    // parentRecordPrimaryKey, ":" and parentRecordType; none exactly when parentRecordID is.
    std::optional<std::string> parentRecordName;
    // The cloud objects are shared with whoever else holds them; the record does not copy or
    // change them. Null when absent.
    std::shared_ptr<ck::Record> lastKnownServerRecord;
    std::shared_ptr<ck::Record> _lastKnownServerRecordAllFields;
    std::shared_ptr<ck::Share> share;
    // Deleted locally; the deletion is not sent yet.
    bool _isDeleted = false;
    bool _hasLastKnownServerRecord = false;
    bool _isShared = false;
    // Time of the last local change, in the unit of "tessmoor_icloud_currentTime".
    std::int64_t userModificationTime = 0;
    // The record handed to an engine for sending since the server last answered for it, all
    // its fields, kept until a save of what the row holds is confirmed: what the merge of a
    // fetched record weighs the row against. Null when nothing waits for a result.
    std::shared_ptr<ck::Record> _inFlightRecord;
    // The row's life in its current zone reached the server and has not ended, though the row
    // holds no copy that tells it: it moved back into a zone whose life was kept.
    bool _reachedServer = false;

    // A record built in memory, with the generated fields worked out as SQLite works out the
    // columns: the parent (and its record name) only when both parent values are given, each
    // flag exactly when its object is given. `_isDeleted` and `_reachedServer` are false.
    static SyncMetadata make(std::string recordPrimaryKey, std::string recordType,
                             std::string zoneName, std::string ownerName,
                             std::optional<std::string> parentRecordPrimaryKey,
                             std::optional<std::string> parentRecordType,
                             std::shared_ptr<ck::Record> lastKnownServerRecord,
                             std::shared_ptr<ck::Record> lastKnownServerRecordAllFields,
                             std::shared_ptr<ck::Share> share, std::int64_t userModificationTime,
                             std::shared_ptr<ck::Record> inFlightRecord = nullptr);

    // The seventeen columns in the order above; the primary key is the pair (recordPrimaryKey,
    // recordType), which a TableDescription cannot name, so `primaryKey` is none.
    static const sql::TableDescription& tableDescription();

    // Reads the seventeen columns in order, field by field. A NULL in a required column throws
    // sql::MissingRequiredColumn for that column as soon as its field is read (both key
    // columns are read before either is checked); NULL in an archive column gives a null
    // object; an archive its representation refuses throws that representation's error
    // (ck::UnarchivingError or the DecodingError of SystemFieldsRepresentation or
    // AllFieldsRepresentation).
    static SyncMetadata decode(sql::QueryDecoder& decoder);

    // One binding per column in the order above, the generated ones included (writers leave
    // them out): texts, NULL for an absent parent or object, the objects' archives as BLOBs,
    // the flags as Booleans.
    std::vector<sql::QueryBinding> bindings() const;

    // All fifteen fields; cloud objects by identity, as the platform compares them.
    friend bool operator==(const SyncMetadata&, const SyncMetadata&) = default;
};

// The insertable form: the record without its four generated fields. Its table description
// has exactly the thirteen writable columns.
struct SyncMetadata::Draft {
    // None only for a draft read from a row whose key columns held NULL; inserting it fails on
    // the table's NOT NULL constraints.
    std::optional<ID> id;
    std::string zoneName;
    std::string ownerName;
    std::optional<ParentID> parentRecordID;
    std::shared_ptr<ck::Record> lastKnownServerRecord;
    std::shared_ptr<ck::Record> _lastKnownServerRecordAllFields;
    std::shared_ptr<ck::Share> share;
    bool _isDeleted = false;
    std::int64_t userModificationTime = 0;
    std::shared_ptr<ck::Record> _inFlightRecord;
    bool _reachedServer = false;

    // The record's draft: its fields without the generated ones.
    static Draft of(const SyncMetadata& metadata);

    static const sql::TableDescription& tableDescription();
    // The thirteen writable columns with the record's rules, except that a NULL in either key
    // column gives a draft without `id`.
    static Draft decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;

    friend bool operator==(const Draft&, const Draft&) = default;
};

// Conditions on the record's own columns.
struct SyncMetadata::TableColumns {
    // The server has returned the record:
    // (("tessmoor_icloud_metadata"."hasLastKnownServerRecord" = 1) AND
    //  ("tessmoor_icloud_metadata"."lastKnownServerRecord" OR 1))
    // on one line. The second operand is true for every row, NULL included.
    static sql::QueryFragment hasLastKnownServerRecord();
    // The record is the root of a share; the same form over "isShared" and "share".
    static sql::QueryFragment isShared();
    // A record handed to an engine waits for its result:
    // ("tessmoor_icloud_metadata"."_inFlightRecord" IS NOT NULL), over `row` as in reachedServer
    static sql::QueryFragment hasInFlightRecord(
        const sql::TableDescription& row = SyncMetadata::tableDescription());
    // The row's life in its current zone (its record name in that zone) reached the server and
    // has not ended, as far as this device knows: the row holds a server copy of that zone, a
    // record handed over for sending waits for its result, or the row moved back into a zone
    // whose life it had left kept (kMovedRecordDeletionsTableName). A row made here and never
    // handed to a send has none, even with the key of a record the server held or holds; so
    // has a row whose life in its zone ended (a deletion there confirmed or fetched) until it
    // reaches the server again. The lives a row left in other zones are the kept table's.
    // When in doubt it holds: a deletion sent for a record the server lacks costs one answer,
    // one withheld for a record it keeps loses the deletion.
    // ("tessmoor_icloud_metadata"."_reachedServer" OR <hasLastKnownServerRecord> OR
    //  <hasInFlightRecord>), on one line, with nothing bound. `row` names the metadata row the
    // columns are read from: the table, or a trigger's NEW (the table's description with that
    // alias), so the triggers read the one definition too.
    static sql::QueryFragment reachedServer(
        const sql::TableDescription& row = SyncMetadata::tableDescription());
    // A life of the row's record in a zone the row left waits for its deletion there
    // (kMovedRecordDeletionsTableName): the record reached the server, though maybe not in
    // the row's zone.
    // EXISTS (SELECT 1 FROM "tessmoor_icloud_movedRecordDeletions" WHERE
    //  "tessmoor_icloud_movedRecordDeletions"."recordName" =
    //  "tessmoor_icloud_metadata"."recordName"), on one line, with nothing bound.
    static sql::QueryFragment hasKeptLife();
};

// The metadata row of one record ID, all three names bound:
// ((("tessmoor_icloud_metadata"."recordName") = (?)) AND
//  (("tessmoor_icloud_metadata"."zoneName") = (?))) AND
//  (("tessmoor_icloud_metadata"."ownerName") = (?))
// on one line.
sql::QueryFragment findMetadataByRecordID(const ck::RecordID& recordID);

// The metadata rows of `zoneID`, zone name and owner name both bound:
// "tessmoor_icloud_metadata"."zoneName" = ? AND "tessmoor_icloud_metadata"."ownerName" = ?
// on one line.
sql::QueryFragment findMetadataInZone(const ck::RecordZoneID& zoneID);

// The live metadata row of the record named `recordName`, in whatever zone it lives here:
// ("tessmoor_icloud_metadata"."recordName") = (?) AND NOT "tessmoor_icloud_metadata"."_isDeleted",
// on one line.
sql::QueryFragment findLiveMetadataByRecordName(const std::string& recordName);

// Whether any metadata row of the record named `recordName` is here, in whatever zone, deleted
// or not:
// SELECT 1 FROM "tessmoor_icloud_metadata" WHERE "tessmoor_icloud_metadata"."recordName" = ?
// LIMIT 1, on one line.
sql::QueryFragment selectAnyMetadataOfRecordName(const std::string& recordName);

// "(?, ?, ?)": record name, zone name, owner name.
sql::QueryFragment metadataRecordIDRowValue(const ck::RecordID& recordID);

// Whether the life of `recordID` is kept (kMovedRecordDeletionsTableName), all three names bound,
// or, given `columns` (a result list of the table's columns), those columns of the kept life:
// SELECT <columns> FROM "tessmoor_icloud_movedRecordDeletions" WHERE ("recordName", "zoneName",
// "ownerName") = (?, ?, ?), on one line.
sql::QueryFragment selectKeptLife(const ck::RecordID& recordID, std::string_view columns = "1");

// Whether the record ID in the "recordName", "zoneName" and "ownerName" columns of the table
// `qualifier` names (quoted) is a kept life (kMovedRecordDeletionsTableName):
// (<qualifier>."recordName", <qualifier>."zoneName", <qualifier>."ownerName") IN (SELECT
// "recordName", "zoneName", "ownerName" FROM "tessmoor_icloud_movedRecordDeletions"), on one line.
sql::QueryFragment isKeptLife(std::string_view qualifier);

// Whether the kept life (kMovedRecordDeletionsTableName) in the row the query reads is one whose
// deletion a start leaves to the server's answer for its record: its deletion does not wait for
// its row, its last known version is kept (kKeptLifeServerRecordColumn), and no metadata row of
// its record is left but live ones of other zones, so that the merge of that answer judges it as
// a kept life's: NOT "_deletionDeferred" AND "_lastKnownServerRecord" IS NOT NULL AND NOT EXISTS
// (SELECT 1 FROM "tessmoor_icloud_metadata" WHERE "tessmoor_icloud_metadata"."recordName" =
// "tessmoor_icloud_movedRecordDeletions"."recordName" AND ("tessmoor_icloud_metadata"."_isDeleted"
// OR ("tessmoor_icloud_metadata"."zoneName", "tessmoor_icloud_metadata"."ownerName") IS
// ("tessmoor_icloud_movedRecordDeletions"."zoneName",
// "tessmoor_icloud_movedRecordDeletions"."ownerName"))), on one line.
std::string keptLifeAskedAtStart();

// The kept lives (kMovedRecordDeletionsTableName) of the record named `recordName`, in every
// zone, as unsynced record IDs are read:
// SELECT "recordName", "zoneName", "ownerName" FROM "tessmoor_icloud_movedRecordDeletions"
// WHERE "recordName" = ?, on one line.
sql::QueryFragment selectKeptLives(const std::string& recordName);

// Keeps the life of `recordID` with `serverRecord`, the last version of it this device knows
// (kKeptLifeServerRecordColumn), bound as its system fields, or NULL when none; one kept
// already takes a version given and otherwise stays as it is:
// INSERT INTO "tessmoor_icloud_movedRecordDeletions" ("recordName", "zoneName", "ownerName",
// "_lastKnownServerRecord") VALUES (?, ?, ?, ?) ON CONFLICT DO UPDATE SET
// "_lastKnownServerRecord" = coalesce("excluded"."_lastKnownServerRecord",
// "_lastKnownServerRecord"), on one line.
sql::QueryFragment insertKeptLife(const ck::RecordID& recordID, const ck::Record* serverRecord);

// The metadata rows of all the record IDs, in one condition (see recordIDIn): an empty list
// matches nothing; a list too long for SQLite's bound parameters fails at preparation.
sql::QueryFragment findMetadataByRecordIDs(std::span<const ck::RecordID> recordIDs);

// The metadata row of one row of `table`:
// "tessmoor_icloud_metadata"."recordPrimaryKey" = ? AND "tessmoor_icloud_metadata"."recordType" = ?
// with `primaryKey` (bound as the table's own column binds it, so a UUID key binds its
// lower-case text as the capture triggers store it) and the table's name.
sql::QueryFragment findMetadataByPrimaryKey(const sql::TableDescription& table,
                                            sql::QueryBinding primaryKey);

// The record name of each row of `table`, to be selected: its primary-key column, then
// " || ':' || " and the table's name as a text literal, e.g.
// "lockEvents"."id" || ':' || 'lockEvents'. Throws std::invalid_argument for a table without
// a primary key.
sql::QueryFragment recordNameExpression(const sql::TableDescription& table);

// The record name of the row of `table` whose primary key is `primaryKey`: the key's text,
// ":" and the table's name. A UUID key gives its lower-case text.
std::string recordNameOfRow(const sql::TableDescription& table, std::string_view primaryKey);
std::string recordNameOfRow(const sql::TableDescription& table, const foundation::UUID& primaryKey);

// The system-fields archive of a record or share as a column value: NULL when there is none.
sql::QueryBinding systemFieldsBinding(const std::shared_ptr<ck::Record>& record);
sql::QueryBinding systemFieldsBinding(const std::shared_ptr<ck::Share>& share);

}  // namespace tessmoor

template <>
struct std::hash<tessmoor::SyncMetadata::ID> {
    std::size_t operator()(const tessmoor::SyncMetadata::ID& id) const noexcept;
};

template <>
struct std::hash<tessmoor::SyncMetadata::ParentID> {
    std::size_t operator()(const tessmoor::SyncMetadata::ParentID& id) const noexcept;
};

// The fifteen fields in order; an absent optional feeds a 0 marker, a present one a 1 marker
// and its value; a cloud object its identity.
template <>
struct std::hash<tessmoor::SyncMetadata> {
    std::size_t operator()(const tessmoor::SyncMetadata& metadata) const noexcept;
};
