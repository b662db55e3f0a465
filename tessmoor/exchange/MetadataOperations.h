#pragma once

#include <compare>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/db/Database.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Select.h"
#include "tessmoor/exchange/StatementCache.h"
#include "tessmoor/metadata/RecordType.h"
#include "tessmoor/metadata/SyncMetadata.h"

// The reads and writes of "tessmoor_icloud_metadata" that the handlers of the exchange
// share. The reads and the deletion run on whatever connection the caller lends (a reader
// of the metadatabase, or the user database's write transaction, where the metadatabase is
// attached) and throw the database's errors to the caller, which reports them.
namespace tessmoor {

class SyncEngine;

// The metadata rows of `recordIDs`: (recordName, zoneName, ownerName) IN the row values of
// the IDs, in list order, every name bound. An empty list matches nothing. The condition is
// not cut to the connection's variable limit: statements over lists that may be long run
// once per chunk (forEachInListChunk), as deleteMetadataOfRecordIDs does.
sql::QueryFragment metadataWhereRecordIDsIn(std::span<const ck::RecordID> recordIDs);

// The first metadata row that satisfies `condition`, or none. Throws database and
// decoding errors (an archive column that does not decode among them).
std::optional<SyncMetadata> fetchOneMetadata(db::Database& db, sql::QueryFragment condition);

// The first row of "tessmoor_icloud_recordTypes" that satisfies `condition`, or none.
std::optional<RecordType> fetchOneRecordType(db::Database& db, sql::QueryFragment condition);

// Every row of `query`, a SELECT of two text columns, as pairs in the order SQLite gives
// them. A NULL in either column is a decoding error.
std::vector<std::pair<std::string, std::string>> fetchAllMetadataPairs(db::Database& db,
                                                                       const sql::Select& query);

// Deletes the metadata rows of `recordIDs` on `db` (of those only the rows that also satisfy
// `alsoWhere`, unless it is empty), one DELETE per chunk of IDs that the connection can
// bind, so inside the caller's transaction. IDs without a row delete nothing; no IDs run no
// statement.
void deleteMetadataOfRecordIDs(db::Database& db, std::span<const ck::RecordID> recordIDs,
                               const sql::QueryFragment& alsoWhere = {});

// Forgets the kept lives (kMovedRecordDeletionsTableName) of `recordIDs`: their deletion is
// settled, or another's deletion ended them. One DELETE per chunk of IDs.
void forgetKeptLives(db::Database& db, std::span<const ck::RecordID> recordIDs);

// The lives of `recordIDs` ended on the server: a deletion of each was confirmed or fetched.
// Their kept lives are forgotten, and a live metadata row in such a zone (a row made again, or
// moved back, while the deletion was on its way) no longer counts that life as reached: only
// its own copies, or its next save, tell that it reached the server again. One DELETE and one
// UPDATE per chunk of IDs.
void endServerLives(db::Database& db, std::span<const ck::RecordID> recordIDs);

// How the server ordered two saves by the dates it gave them, later for every later version it
// stores: nothing when either is undated (a save never answered), which orders no two saves.
std::optional<std::partial_ordering> saveOrder(const std::optional<foundation::Date>& first,
                                               const std::optional<foundation::Date>& second);

// Whether the server held `record` before `stored`: both carry the modification date the server
// gave them, later for every later version it stores, and `record`'s is earlier. Such a record
// (a refusal or a fetch answered before a later save was confirmed) holds nothing the later
// version lacks. An undated `record` (this device's own save, never answered) predates every
// dated `stored`; an undated `stored` is predated by nothing.
bool predatesServerRecord(const ck::Record& record, const ck::Record& stored);

// The IDs among `recordIDs` whose metadata row meets `condition`, a condition on the metadata
// table's columns (nothing decoded), read a chunk of IDs at a time. Throws the database's
// errors.
std::vector<ck::RecordID> recordIDsWhoseMetadataMeets(db::Database& db,
                                                      std::span<const ck::RecordID> recordIDs,
                                                      const sql::QueryFragment& condition);

// Whether the metadata row of `recordID` meets `condition`, a condition on the metadata table's
// columns (nothing decoded). Throws the database's errors.
bool metadataOfRecordMeets(db::Database& db, const ck::RecordID& recordID,
                           sql::QueryFragment condition);
// Whether `recordID` has a metadata row at all. Throws the database's errors.
bool hasMetadata(db::Database& db, const ck::RecordID& recordID);

// Whether the metadata row of `recordID` holds a server copy, read from the flag alone (nothing
// decoded). Throws the database's errors.
bool holdsServerCopy(db::Database& db, const ck::RecordID& recordID);

// The server copy ("lastKnownServerRecord") the metadata row of `recordID` holds: nothing when
// no row has that record ID, a null copy when the row holds none. Throws the database's errors.
std::optional<std::shared_ptr<ck::Record>> fetchServerCopy(db::Database& db,
                                                           const ck::RecordID& recordID);

// Keeps `record` as the last known server record of its metadata row when it is newer than
// the stored one (the row's stored system fields decide): when the row has none, when the stored
// one has no modification date, or when `record` has a strictly later one. Equal dates keep the
// stored record; a record without a date never replaces one that has a date. The adoption is one
// UPDATE of the row with the server-record columns (setServerRecordColumns), so the row's time
// becomes the larger of its own and the record's. No row, or no adoption: nothing is written.
// Answers whether it adopted `record`. Throws the database's errors.
bool adoptNewerServerRecordWrite(db::Database& db, const ck::Record& record);

// One UPDATE of the metadata row of `recordID` with the server-record columns
// (setServerRecordColumns): `record` becomes its server copy, or, with none, the stored copy
// is forgotten and the row keeps its zone and time. No row: nothing is written. Throws the
// database's errors.
void setServerRecordOfMetadata(db::Database& db, const ck::RecordID& recordID,
                               const ck::Record* record);

// What a record passed to adoptNewerServerRecord is to the in-flight copy of its row
// (SyncMetadata::_inFlightRecord): one handed to the engine for sending, or the server's answer to
// a save.
enum class InFlightRecord { handedOver, confirmed };

// Keeps `record`, handed to the engine for sending, as the in-flight copy of its metadata row:
// until the server confirms that save, the row is judged against the last record it sent. A
// value that differs from it was changed since, and a value it dates later than the server
// copy does was sent as an edit (a title set back, dated at the edit); both stay edits however
// the server's older answers arrive. No row: nothing is written. Throws the database's errors.
void keepInFlightRecordWrite(db::Database& db, const ck::Record& record);

// Forgets the in-flight copy of the metadata row of `recordID`. Throws the database's errors.
void forgetInFlightRecordWrite(db::Database& db, const ck::RecordID& recordID);

// Forgets the in-flight copy of the row of `fetched`, a record a fetch brought, when that copy
// is the save `fetched` holds, field for field (isInFlightRecord), and the row holds `fetched`
// and nothing more, nor more than its server copy (a fetch answered before a later record
// reached the row brings the save back older than that copy): the server took that save, as
// its confirmation would tell, whose answer may never come (the process ended with it on its
// way). Whether it forgot it. Throws the database's errors.
bool forgetInFlightRecordFetchedBackWrite(const SyncEngine& engine, db::Database& db,
                                          const ck::Record& fetched);

// Queues a save of the record of `recordID` as a local change would: parked with this write
// through the capture's own function, so it is handed over once the write commits and undone
// with it. Throws the database's errors.
void queueSave(const ck::RecordID& recordID, StatementCache& statements);

// The statement that queues the deletion of `record` as the capture queues a deleted row's:
// parked through the capture's own function with the write that runs it, handed over once that
// write commits and undone with it. Only the record's name, zone and system fields count.
sql::QueryFragment queueDeletionStatement(const ck::Record& record);

// Whether the in-flight copy of the row of `sent`, a record handed over, is `sent`, field for
// field: no later send of the row has been handed over since. Throws the database's errors.
bool isInFlightRecord(db::Database& db, const ck::Record& sent);

// adoptNewerServerRecordWrite, then keepInFlightRecordWrite for a record handed over or
// forgetInFlightRecordWrite for a confirmed one whose row still holds what it holds (a row
// changed since keeps its copy until a save of what it holds is confirmed) and that is the
// save of the in-flight copy, field for field (the late result of an earlier save leaves the
// copy of the send still waiting); a confirmed record so adopted whose row holds it dates the
// row at the earliest time it dates a column at. All in one write transaction of its own on the
// engine's user database (the synchronizing flag set, so the metadata update is not queued
// as a local change). A failure is reported as "Tessmoor CloudKit Failure" with the error,
// never thrown; the record itself is not affected.
void adoptNewerServerRecord(SyncEngine& engine, const ck::Record& record, InFlightRecord role);

// adoptNewerServerRecordWrite then keepInFlightRecordWrite for each of `records`, records
// handed to the engine, in one write transaction on the engine's user database (the
// synchronizing flag set), each record inside a savepoint of its own: a
// record whose adoption fails is reported as "Tessmoor CloudKit Failure" with the error and
// leaves nothing behind, and the others are adopted. A failure of the transaction itself is
// reported once. Never throws; nothing is written for no records.
void adoptNewerServerRecords(SyncEngine& engine,
                             std::span<const std::shared_ptr<ck::Record>> records);

}  // namespace tessmoor
