// The capture's SQL texts against the system's own: trigger programs, row-source clauses and
// drop statements, character for character. These texts define stored behaviour; they are
// written out here in full rather than built from the code under test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/sql/QueryBinding.h"
#include "tessmoor/metadata/TemporaryTrigger.h"
#include "tessmoor/metadata/TriggerRowSources.h"
#include "tessmoor/metadata/Triggers.h"

namespace {

using tessmoor::CapturedTable;
using tessmoor::ForeignKey;
using tessmoor::ForeignKeyAction;

// clang-format off
const std::string kLockEventsInsert =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_insert_on_lockEvents" AFTER INSERT ON "lockEvents" FOR EACH ROW BEGIN WITH "rootShares" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") IS (NULL)) AND (("tessmoor_icloud_metadata"."recordType") IS (NULL))) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" JOIN "rootShares" ON ("tessmoor_icloud_metadata"."recordName") IS ("rootShares"."parentRecordName")) SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.write-permission-error') FROM "rootShares" WHERE (((NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) AND (("rootShares"."parentRecordName") IS (NULL))) AND (NOT ("tessmoor_icloud_hasPermission"("rootShares"."share")))); INSERT INTO "tessmoor_icloud_metadata" ("recordPrimaryKey", "recordType", "zoneName", "ownerName", "parentRecordPrimaryKey", "parentRecordType") VALUES ("new"."id", 'lockEvents', coalesce("tessmoor_icloud_currentZoneName"(), 'co.fennowick.Tessmoor.defaultZone'), coalesce("tessmoor_icloud_currentOwnerName"(), '__defaultOwner__'), NULL, NULL) ON CONFLICT ("recordPrimaryKey", "recordType") DO UPDATE SET "_isDeleted" = 0, "zoneName" = coalesce("tessmoor_icloud_currentZoneName"(), "tessmoor_icloud_metadata"."zoneName"), "ownerName" = coalesce("tessmoor_icloud_currentOwnerName"(), "tessmoor_icloud_metadata"."ownerName"), "parentRecordPrimaryKey" = NULL, "parentRecordType" = NULL, "userModificationTime" = "tessmoor_icloud_currentTime"() WHERE ("tessmoor_icloud_metadata"."_isDeleted") AND (NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) ON CONFLICT DO NOTHING; END)sql";
// Starts like the insert trigger. Since lockEvents has no parent key, the rootShares walk begins
// at metadata rows whose recordPrimaryKey and recordType are both NULL, then climbs
// parentRecordName. RAISE aborts only when the flag is off, the row reached has no parent, and
// hasPermission rejects its share. The upsert revives a soft-deleted metadata row only outside
// synchronization. The extra UPDATE then moves the row to the bound zone and owner, or keeps its
// own when the context functions return NULL, clears the parent columns and stamps
// userModificationTime.
const std::string kLockEventsUpdate =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_update_on_lockEvents" AFTER UPDATE ON "lockEvents" FOR EACH ROW BEGIN WITH "rootShares" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") IS (NULL)) AND (("tessmoor_icloud_metadata"."recordType") IS (NULL))) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" JOIN "rootShares" ON ("tessmoor_icloud_metadata"."recordName") IS ("rootShares"."parentRecordName")) SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.write-permission-error') FROM "rootShares" WHERE (((NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) AND (("rootShares"."parentRecordName") IS (NULL))) AND (NOT ("tessmoor_icloud_hasPermission"("rootShares"."share")))); INSERT INTO "tessmoor_icloud_metadata" ("recordPrimaryKey", "recordType", "zoneName", "ownerName", "parentRecordPrimaryKey", "parentRecordType") VALUES ("new"."id", 'lockEvents', coalesce("tessmoor_icloud_currentZoneName"(), 'co.fennowick.Tessmoor.defaultZone'), coalesce("tessmoor_icloud_currentOwnerName"(), '__defaultOwner__'), NULL, NULL) ON CONFLICT ("recordPrimaryKey", "recordType") DO UPDATE SET "_isDeleted" = 0, "zoneName" = coalesce("tessmoor_icloud_currentZoneName"(), "tessmoor_icloud_metadata"."zoneName"), "ownerName" = coalesce("tessmoor_icloud_currentOwnerName"(), "tessmoor_icloud_metadata"."ownerName"), "parentRecordPrimaryKey" = NULL, "parentRecordType" = NULL, "userModificationTime" = "tessmoor_icloud_currentTime"() WHERE ("tessmoor_icloud_metadata"."_isDeleted") AND (NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) ON CONFLICT DO NOTHING; UPDATE "tessmoor_icloud_metadata" SET "zoneName" = coalesce("tessmoor_icloud_currentZoneName"(), "tessmoor_icloud_metadata"."zoneName"), "ownerName" = coalesce("tessmoor_icloud_currentOwnerName"(), "tessmoor_icloud_metadata"."ownerName"), "parentRecordPrimaryKey" = NULL, "parentRecordType" = NULL, "userModificationTime" = "tessmoor_icloud_currentTime"() WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."id")) AND (("tessmoor_icloud_metadata"."recordType") = ('lockEvents'))); END)sql";
// Runs only when the flag is off. After the same permission check, it marks the metadata row for
// "old"."id" as deleted by setting _isDeleted to 1 rather than removing the row. That
// false-to-true change is what the metadata delete trigger reacts to.
const std::string kLockEventsDeleteFromUser =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_delete_on_lockEvents_from_user" AFTER DELETE ON "lockEvents" FOR EACH ROW WHEN NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"()) BEGIN WITH "rootShares" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") IS (NULL)) AND (("tessmoor_icloud_metadata"."recordType") IS (NULL))) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" JOIN "rootShares" ON ("tessmoor_icloud_metadata"."recordName") IS ("rootShares"."parentRecordName")) SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.write-permission-error') FROM "rootShares" WHERE (((NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) AND (("rootShares"."parentRecordName") IS (NULL))) AND (NOT ("tessmoor_icloud_hasPermission"("rootShares"."share")))); UPDATE "tessmoor_icloud_metadata" SET "_isDeleted" = 1 WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("old"."id")) AND (("tessmoor_icloud_metadata"."recordType") = ('lockEvents'))); END)sql";
// Used while the sync engine applies changes: there is no permission check, and the metadata row
// is removed outright. Its WHEN clause is the negation of the user delete trigger's, so exactly
// one of the two runs for each deleted lockEvents row.
const std::string kLockEventsDeleteFromSyncEngine =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_delete_on_lockEvents_from_sync_engine" AFTER DELETE ON "lockEvents" FOR EACH ROW WHEN "tessmoor_icloud_syncEngineIsSynchronizingChanges"() BEGIN DELETE FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("old"."id")) AND (("tessmoor_icloud_metadata"."recordType") = ('lockEvents'))); END)sql";
// Fires only for updates of id where the value really changes (old <> new). It soft-deletes the
// metadata row of the old key, while the update trigger's INSERT, keyed on "new"."id", creates or
// revives the row for the new key. It has no WHEN guard on the flag, so the soft delete also
// happens during synchronization; only the RAISE is skipped then.
const std::string kLockEventsPrimaryKeyChange =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_primary_key_change_on_lockEvents" AFTER UPDATE OF "id" ON "lockEvents" FOR EACH ROW WHEN ("old"."id") <> ("new"."id") BEGIN WITH "rootShares" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") IS (NULL)) AND (("tessmoor_icloud_metadata"."recordType") IS (NULL))) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" JOIN "rootShares" ON ("tessmoor_icloud_metadata"."recordName") IS ("rootShares"."parentRecordName")) SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.write-permission-error') FROM "rootShares" WHERE (((NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) AND (("rootShares"."parentRecordName") IS (NULL))) AND (NOT ("tessmoor_icloud_hasPermission"("rootShares"."share")))); UPDATE "tessmoor_icloud_metadata" SET "_isDeleted" = 1 WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("old"."id")) AND (("tessmoor_icloud_metadata"."recordType") = ('lockEvents'))); END)sql";
// A child table's permission walk starts at its parent's metadata row (key "new"."parentID", type
// 'parents'), so the share checked is the one at the top of the parent chain. Zone and owner
// resolve in order: a bound zone, then the parent's metadata zone and owner, then the defaults.
// For example, a child inserted with no binding under a parent stored in zone Z lands in Z. The
// leading NULL in the inner coalesce is the slot that a private table fills.
const std::string kChildrenInsert =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_insert_on_children" AFTER INSERT ON "children" FOR EACH ROW BEGIN WITH "rootShares" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") IS ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") IS ('parents'))) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" JOIN "rootShares" ON ("tessmoor_icloud_metadata"."recordName") IS ("rootShares"."parentRecordName")) SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.write-permission-error') FROM "rootShares" WHERE (((NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) AND (("rootShares"."parentRecordName") IS (NULL))) AND (NOT ("tessmoor_icloud_hasPermission"("rootShares"."share")))); INSERT INTO "tessmoor_icloud_metadata" ("recordPrimaryKey", "recordType", "zoneName", "ownerName", "parentRecordPrimaryKey", "parentRecordType") VALUES ("new"."id", 'children', coalesce(coalesce(NULL, "tessmoor_icloud_currentZoneName"(), (SELECT "tessmoor_icloud_metadata"."zoneName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), 'co.fennowick.Tessmoor.defaultZone'), coalesce(coalesce(NULL, "tessmoor_icloud_currentOwnerName"(), (SELECT "tessmoor_icloud_metadata"."ownerName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), '__defaultOwner__'), "new"."parentID", 'parents') ON CONFLICT ("recordPrimaryKey", "recordType") DO UPDATE SET "_isDeleted" = 0, "zoneName" = coalesce(coalesce(NULL, "tessmoor_icloud_currentZoneName"(), (SELECT "tessmoor_icloud_metadata"."zoneName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), "tessmoor_icloud_metadata"."zoneName"), "ownerName" = coalesce(coalesce(NULL, "tessmoor_icloud_currentOwnerName"(), (SELECT "tessmoor_icloud_metadata"."ownerName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), "tessmoor_icloud_metadata"."ownerName"), "parentRecordPrimaryKey" = "new"."parentID", "parentRecordType" = 'parents', "userModificationTime" = "tessmoor_icloud_currentTime"() WHERE ("tessmoor_icloud_metadata"."_isDeleted") AND (NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) ON CONFLICT DO NOTHING; END)sql";
// Identical to the children trigger except for the first argument of the inner coalesce, which is
// the default zone and owner literal. A private table's row therefore always lands in the default
// zone with the default owner, whatever binding is in force and wherever its parent lives.
const std::string kPrivateNotesInsert =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_insert_on_privateNotes" AFTER INSERT ON "privateNotes" FOR EACH ROW BEGIN WITH "rootShares" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") IS ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") IS ('parents'))) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" JOIN "rootShares" ON ("tessmoor_icloud_metadata"."recordName") IS ("rootShares"."parentRecordName")) SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.write-permission-error') FROM "rootShares" WHERE (((NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) AND (("rootShares"."parentRecordName") IS (NULL))) AND (NOT ("tessmoor_icloud_hasPermission"("rootShares"."share")))); INSERT INTO "tessmoor_icloud_metadata" ("recordPrimaryKey", "recordType", "zoneName", "ownerName", "parentRecordPrimaryKey", "parentRecordType") VALUES ("new"."id", 'privateNotes', coalesce(coalesce('co.fennowick.Tessmoor.defaultZone', "tessmoor_icloud_currentZoneName"(), (SELECT "tessmoor_icloud_metadata"."zoneName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), 'co.fennowick.Tessmoor.defaultZone'), coalesce(coalesce('__defaultOwner__', "tessmoor_icloud_currentOwnerName"(), (SELECT "tessmoor_icloud_metadata"."ownerName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), '__defaultOwner__'), "new"."parentID", 'parents') ON CONFLICT ("recordPrimaryKey", "recordType") DO UPDATE SET "_isDeleted" = 0, "zoneName" = coalesce(coalesce('co.fennowick.Tessmoor.defaultZone', "tessmoor_icloud_currentZoneName"(), (SELECT "tessmoor_icloud_metadata"."zoneName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), "tessmoor_icloud_metadata"."zoneName"), "ownerName" = coalesce(coalesce('__defaultOwner__', "tessmoor_icloud_currentOwnerName"(), (SELECT "tessmoor_icloud_metadata"."ownerName" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") = ("new"."parentID")) AND (("tessmoor_icloud_metadata"."recordType") = ('parents'))))), "tessmoor_icloud_metadata"."ownerName"), "parentRecordPrimaryKey" = "new"."parentID", "parentRecordType" = 'parents', "userModificationTime" = "tessmoor_icloud_currentTime"() WHERE ("tessmoor_icloud_metadata"."_isDeleted") AND (NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) ON CONFLICT DO NOTHING; END)sql";
// Checks record names only outside synchronization. A name is refused when it starts with '_', is
// longer than 255 bytes, or has a multi-byte character (octet_length differs from length), and a
// row is refused when its recordPrimaryKey is empty. For example, "ab:t" passes, while "é:t" fails
// because it is 4 bytes but 3 characters. The "\n" between the two raw pieces puts a newline
// before WHERE, which the generated text must match. didUpdate then receives the new zone and
// owner as both new and old values, with no descendants.
const std::string kMetadataInsert =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_insert_on_tessmoor_icloud_metadata" AFTER INSERT ON "tessmoor_icloud_metadata" FOR EACH ROW WHEN NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"()) BEGIN SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.invalid-record-name-error'))sql" "\n"
    R"sql(WHERE NOT (((((substr("new"."recordName", 1, 1)) <> ('_')) AND ((octet_length("new"."recordName")) <= (255))) AND ((octet_length("new"."recordName")) = (length("new"."recordName")))) AND (("new"."recordPrimaryKey") <> (''))); SELECT "tessmoor_icloud_didUpdate"("new"."recordName", "new"."zoneName", "new"."ownerName", "new"."zoneName", "new"."ownerName", NULL); END)sql";
// Fires when zoneName or ownerName really changes. First comes the name check, skipped during
// synchronization. Next, the record and its non-deleted descendants not yet in the new zone are
// copied into movedRecordDeletions, the record under its old zone, but only rows that reached the
// server, have a server record or have one in flight. didUpdate then gets a JSON array of
// descendant names. Those rows then move to the new zone with their server state cleared. Last,
// deletion entries already in the new zone are dropped unless they are deferred and the flag is
// off.
const std::string kMetadataZoneUpdate =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_zone_update_on_tessmoor_icloud_metadata" AFTER UPDATE OF "zoneName", "ownerName" ON "tessmoor_icloud_metadata" FOR EACH ROW WHEN (("new"."zoneName") <> ("old"."zoneName")) OR (("new"."ownerName") <> ("old"."ownerName")) BEGIN SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.invalid-record-name-error')
WHERE NOT (((((substr("new"."recordName", 1, 1)) <> ('_')) AND ((octet_length("new"."recordName")) <= (255))) AND ((octet_length("new"."recordName")) = (length("new"."recordName")))) AND (("new"."recordPrimaryKey") <> (''))) AND NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"()); INSERT INTO "tessmoor_icloud_movedRecordDeletions" ("recordName", "zoneName", "ownerName", "_lastKnownServerRecord") SELECT "tessmoor_icloud_metadata"."recordName", CASE WHEN ("tessmoor_icloud_metadata"."recordName") = ("new"."recordName") THEN "old"."zoneName" ELSE "tessmoor_icloud_metadata"."zoneName" END, CASE WHEN ("tessmoor_icloud_metadata"."recordName") = ("new"."recordName") THEN "old"."ownerName" ELSE "tessmoor_icloud_metadata"."ownerName" END, "tessmoor_icloud_metadata"."lastKnownServerRecord" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordName") IN (WITH "descendantMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", NULL AS "parentRecordName" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName" FROM "tessmoor_icloud_metadata" JOIN "descendantMetadatas" ON (("tessmoor_icloud_metadata"."parentRecordName") = ("descendantMetadatas"."recordName")) AND (NOT ("tessmoor_icloud_metadata"."_isDeleted"))) SELECT "descendantMetadatas"."recordName" FROM "descendantMetadatas")) AND ((("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) OR ((("tessmoor_icloud_metadata"."zoneName") <> ("new"."zoneName")) OR (("tessmoor_icloud_metadata"."ownerName") <> ("new"."ownerName"))))) AND (("tessmoor_icloud_metadata"."_reachedServer" OR (("tessmoor_icloud_metadata"."hasLastKnownServerRecord" = 1) AND ("tessmoor_icloud_metadata"."lastKnownServerRecord" OR 1)) OR ("tessmoor_icloud_metadata"."_inFlightRecord" IS NOT NULL))) ON CONFLICT DO NOTHING; SELECT "tessmoor_icloud_didUpdate"("new"."recordName", "new"."zoneName", "new"."ownerName", "old"."zoneName", "old"."ownerName", CASE WHEN (("new"."zoneName") <> ("old"."zoneName")) OR (("new"."ownerName") <> ("old"."ownerName")) THEN (WITH "descendantMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", NULL AS "parentRecordName" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName" FROM "tessmoor_icloud_metadata" JOIN "descendantMetadatas" ON (("tessmoor_icloud_metadata"."parentRecordName") = ("descendantMetadatas"."recordName")) AND (NOT ("tessmoor_icloud_metadata"."_isDeleted"))) SELECT json_group_array("descendantMetadatas"."recordName") FROM "descendantMetadatas" WHERE (("descendantMetadatas"."recordName") <> ("new"."recordName"))) END) WHERE (NOT ("new"."_isDeleted")) AND (NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())); UPDATE "tessmoor_icloud_metadata" SET "zoneName" = "new"."zoneName", "ownerName" = "new"."ownerName", "lastKnownServerRecord" = NULL, "_lastKnownServerRecordAllFields" = "tessmoor_icloud_baseWithSentValues"("tessmoor_icloud_metadata"."_lastKnownServerRecordAllFields", "tessmoor_icloud_metadata"."_inFlightRecord"), "_inFlightRecord" = NULL, "_reachedServer" = EXISTS (SELECT 1 FROM "tessmoor_icloud_movedRecordDeletions" WHERE (("tessmoor_icloud_movedRecordDeletions"."recordName") = ("tessmoor_icloud_metadata"."recordName")) AND ((("tessmoor_icloud_movedRecordDeletions"."zoneName") = ("new"."zoneName")) AND (("tessmoor_icloud_movedRecordDeletions"."ownerName") = ("new"."ownerName")))) WHERE ((("tessmoor_icloud_metadata"."recordName") IN (WITH "descendantMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", NULL AS "parentRecordName" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName" FROM "tessmoor_icloud_metadata" JOIN "descendantMetadatas" ON (("tessmoor_icloud_metadata"."parentRecordName") = ("descendantMetadatas"."recordName")) AND (NOT ("tessmoor_icloud_metadata"."_isDeleted"))) SELECT "descendantMetadatas"."recordName" FROM "descendantMetadatas")) AND ((("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) OR ((("tessmoor_icloud_metadata"."zoneName") <> ("new"."zoneName")) OR (("tessmoor_icloud_metadata"."ownerName") <> ("new"."ownerName"))))); DELETE FROM "tessmoor_icloud_movedRecordDeletions" WHERE ((("tessmoor_icloud_movedRecordDeletions"."zoneName") = ("new"."zoneName")) AND (("tessmoor_icloud_movedRecordDeletions"."ownerName") = ("new"."ownerName"))) AND (("tessmoor_icloud_movedRecordDeletions"."recordName") IN (WITH "descendantMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", NULL AS "parentRecordName" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName" FROM "tessmoor_icloud_metadata" JOIN "descendantMetadatas" ON (("tessmoor_icloud_metadata"."parentRecordName") = ("descendantMetadatas"."recordName")) AND (NOT ("tessmoor_icloud_metadata"."_isDeleted"))) SELECT "descendantMetadatas"."recordName" FROM "descendantMetadatas")) AND ((NOT ("tessmoor_icloud_movedRecordDeletions"."_deletionDeferred")) OR ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())); END)sql";
// Handles every other update of a non-deleted metadata row outside synchronization. Its WHEN
// clause excludes zone and owner changes, which the zone-update trigger handles, so the two never
// both fire for one update. Its descendant walk, unlike the zone trigger's, does not skip deleted
// rows.
const std::string kMetadataUpdate =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_update_on_tessmoor_icloud_metadata" AFTER UPDATE ON "tessmoor_icloud_metadata" FOR EACH ROW WHEN ((NOT ("new"."_isDeleted")) AND (NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"()))) AND (NOT ((("new"."zoneName") <> ("old"."zoneName")) OR (("new"."ownerName") <> ("old"."ownerName")))) BEGIN SELECT RAISE(ABORT, 'co.fennowick.Tessmoor.CloudKit.invalid-record-name-error')
WHERE NOT (((((substr("new"."recordName", 1, 1)) <> ('_')) AND ((octet_length("new"."recordName")) <= (255))) AND ((octet_length("new"."recordName")) = (length("new"."recordName")))) AND (("new"."recordPrimaryKey") <> (''))); SELECT "tessmoor_icloud_didUpdate"("new"."recordName", "new"."zoneName", "new"."ownerName", "old"."zoneName", "old"."ownerName", CASE WHEN (("new"."zoneName") <> ("old"."zoneName")) OR (("new"."ownerName") <> ("old"."ownerName")) THEN (WITH "descendantMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", NULL AS "parentRecordName" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName" FROM "tessmoor_icloud_metadata" JOIN "descendantMetadatas" ON ("tessmoor_icloud_metadata"."parentRecordName") = ("descendantMetadatas"."recordName")) SELECT json_group_array("descendantMetadatas"."recordName") FROM "descendantMetadatas" WHERE (("descendantMetadatas"."recordName") <> ("new"."recordName"))) END); END)sql";
// Although it reacts to an UPDATE, this is the delete path. It fires only when _isDeleted goes
// from false to true outside synchronization, which the user delete and primary key change
// triggers cause. didDelete receives the row's own last known server record, or, when that is
// NULL, the one on the ancestor reached by climbing parentRecordName to a row with no parent. Zone
// and owner are passed only if the record reached the server in one of the three ways; otherwise
// they are NULL.
const std::string kMetadataDelete =
    R"sql(CREATE TEMPORARY TRIGGER IF NOT EXISTS "tessmoor_icloud_after_delete_on_tessmoor_icloud_metadata" AFTER UPDATE OF "_isDeleted" ON "tessmoor_icloud_metadata" FOR EACH ROW WHEN ((NOT ("old"."_isDeleted")) AND ("new"."_isDeleted")) AND (NOT ("tessmoor_icloud_syncEngineIsSynchronizingChanges"())) BEGIN SELECT "tessmoor_icloud_didDelete"("new"."recordName", coalesce("new"."lastKnownServerRecord", (WITH "ancestorMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."lastKnownServerRecord" AS "lastKnownServerRecord" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."lastKnownServerRecord" AS "lastKnownServerRecord" FROM "tessmoor_icloud_metadata" JOIN "ancestorMetadatas" ON ("tessmoor_icloud_metadata"."recordName") IS ("ancestorMetadatas"."parentRecordName")) SELECT "ancestorMetadatas"."lastKnownServerRecord" FROM "ancestorMetadatas" WHERE (("ancestorMetadatas"."parentRecordName") IS (NULL)))), "new"."share", CASE WHEN ("new"."_reachedServer" OR (("new"."hasLastKnownServerRecord" = 1) AND ("new"."lastKnownServerRecord" OR 1)) OR ("new"."_inFlightRecord" IS NOT NULL)) THEN "new"."zoneName" END, CASE WHEN ("new"."_reachedServer" OR (("new"."hasLastKnownServerRecord" = 1) AND ("new"."lastKnownServerRecord" OR 1)) OR ("new"."_inFlightRecord" IS NOT NULL)) THEN "new"."ownerName" END); END)sql";
// Walks down from the row named "new"."recordName". The anchor selects NULL as its parent so that
// the start record is included, and each step adds rows whose parentRecordName equals a name
// already found. Deleted rows are not filtered here, unlike in the walk inside the zone-update
// trigger.
const std::string kDescendantsOfNewRecord =
    R"sql("descendantMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", NULL AS "parentRecordName" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName" FROM "tessmoor_icloud_metadata" JOIN "descendantMetadatas" ON ("tessmoor_icloud_metadata"."parentRecordName") = ("descendantMetadatas"."recordName")))sql";
// Walks up instead: it starts at the named row and adds the row whose recordName IS the previous
// row's parentRecordName. The delete trigger keeps from this walk only the row whose parent IS
// NULL and reads its lastKnownServerRecord.
const std::string kAncestorsOfNewRecord =
    R"sql("ancestorMetadatas" AS (SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."lastKnownServerRecord" AS "lastKnownServerRecord" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName") = ("new"."recordName")) UNION ALL SELECT "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."lastKnownServerRecord" AS "lastKnownServerRecord" FROM "tessmoor_icloud_metadata" JOIN "ancestorMetadatas" ON ("tessmoor_icloud_metadata"."recordName") IS ("ancestorMetadatas"."parentRecordName")))sql";
// Starts from rows with no parent that match one of the given (recordName, zoneName, ownerName)
// triples, with one (?, ?, ?) tuple per ID, and walks downward. Each descendant carries a copy of
// its root's name and last known server record, so every row can be tied back to its root.
const std::string kRecordWithRootsOfTwoIDs =
    R"sql("recordWithRoots" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."lastKnownServerRecord" AS "lastKnownServerRecord", "tessmoor_icloud_metadata"."recordName" AS "rootRecordName", "tessmoor_icloud_metadata"."lastKnownServerRecord" AS "rootLastKnownServerRecord" FROM "tessmoor_icloud_metadata" WHERE (("tessmoor_icloud_metadata"."recordName", "tessmoor_icloud_metadata"."zoneName", "tessmoor_icloud_metadata"."ownerName") IN ((?, ?, ?), (?, ?, ?))) AND (("tessmoor_icloud_metadata"."parentRecordName") IS (NULL)) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."recordName" AS "recordName", "tessmoor_icloud_metadata"."lastKnownServerRecord" AS "lastKnownServerRecord", "recordWithRoots"."rootRecordName" AS "rootRecordName", "recordWithRoots"."rootLastKnownServerRecord" AS "rootLastKnownServerRecord" FROM "tessmoor_icloud_metadata" JOIN "recordWithRoots" ON ("recordWithRoots"."recordName") IS ("tessmoor_icloud_metadata"."parentRecordName")))sql";
// rootSharesCTE places both arguments into the text as SQL, so "NULL" gives the IS (NULL) anchor
// of the lockEvents triggers, while "new"."parentID" gives the children anchor.
const std::string kRootSharesOfNoParent =
    R"sql("rootShares" AS (SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" WHERE ((("tessmoor_icloud_metadata"."recordPrimaryKey") IS (NULL)) AND (("tessmoor_icloud_metadata"."recordType") IS (NULL))) UNION ALL SELECT "tessmoor_icloud_metadata"."parentRecordName" AS "parentRecordName", "tessmoor_icloud_metadata"."share" AS "share" FROM "tessmoor_icloud_metadata" JOIN "rootShares" ON ("tessmoor_icloud_metadata"."recordName") IS ("rootShares"."parentRecordName")))sql";
// clang-format on

const ck::RecordZoneID kDefaultZone("co.fennowick.Tessmoor.defaultZone");

// Builds a key from a child column to parentTable's "id". The generated SQL uses parentTable as
// the parent's recordType literal and column as the "new" column holding the parent key. The two
// actions and the flag are passed in ForeignKey's order; only the table and column appear in the
// expected texts.
ForeignKey parentKey(std::string parentTable, std::string column) {
    return {std::move(parentTable),    std::move(column),          "id",
            ForeignKeyAction::cascade, ForeignKeyAction::noAction, true};
}

// Pairs an expected trigger name with its full CREATE text. createSQL refers to one of the
// namespace-scope constants above, which live for the whole run, so the reference stays valid.
struct ExpectedTrigger {
    std::string name;
    const std::string& createSQL;
};

// The table has no parent key (std::nullopt) and no private tables are passed, so every permission
// walk starts from NULL.
TEST(TableTriggers, LockEventsGetsTheFiveTriggersInCreationOrder) {
    const CapturedTable lockEvents{"lockEvents", "id", std::nullopt};
    const ExpectedTrigger expected[] = {
        {"tessmoor_icloud_after_insert_on_lockEvents", kLockEventsInsert},
        {"tessmoor_icloud_after_update_on_lockEvents", kLockEventsUpdate},
        {"tessmoor_icloud_after_delete_on_lockEvents_from_user", kLockEventsDeleteFromUser},
        {"tessmoor_icloud_after_delete_on_lockEvents_from_sync_engine",
         kLockEventsDeleteFromSyncEngine},
        {"tessmoor_icloud_after_primary_key_change_on_lockEvents", kLockEventsPrimaryKeyChange},
    };
    // Creation order is checked by index: insert, update, user delete, sync-engine delete, primary
    // key change.
    const auto triggers = tessmoor::buildTableTriggers(lockEvents, kDefaultZone, {});
    // ASSERT stops the test before the loop if the count differs, so expected is never indexed
    // past its five entries.
    ASSERT_EQ(triggers.size(), std::size(expected));
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(triggers[i].name, expected[i].name);
        // Whole strings are compared, so any change in spacing, parentheses or quoting fails;
        // these texts are exactly what the database runs.
        EXPECT_EQ(triggers[i].createSQL(), expected[i].createSQL);
    }
    // tableTriggerNames derives the same five names, in the same order, from the table name alone,
    // without building any SQL.
    EXPECT_EQ(tessmoor::tableTriggerNames("lockEvents"),
              (std::vector<std::string>{expected[0].name, expected[1].name, expected[2].name,
                                        expected[3].name, expected[4].name}));
}

// The same parent key on two tables gives different zone rules, because only privateNotes is in
// the private list.
TEST(TableTriggers, ChildRowsFollowTheirParentUnlessTheirTableIsPrivate) {
    const std::vector<std::string> privateTables{"privateNotes"};
    struct Case {
        CapturedTable table;
        const std::string& createSQL;
    };
    const Case cases[] = {
        {{"children", "id", parentKey("parents", "parentID")}, kChildrenInsert},
        {{"privateNotes", "id", parentKey("parents", "parentID")}, kPrivateNotesInsert},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table.name);
        // Only the insert trigger is built here, through insertTrigger, with the same table, zone
        // and private list that buildTableTriggers takes.
        EXPECT_EQ(tessmoor::insertTrigger(c.table, kDefaultZone, privateTables).createSQL(),
                  c.createSQL);
    }
}

// Identifiers are wrapped in double quotes with any inner " doubled; string literals use single
// quotes with any inner ' doubled. So we"ird'name becomes "we""ird'name" as a table name and
// 'we"ird''name' as the recordType, and owner o'wner" becomes 'o''wner"'.
TEST(TableTriggers, DeveloperNamesEnterQuoted) {
    const CapturedTable table{"we\"ird'name", "i\"d", parentKey("pa'rent\"s", "pa\"rent'ID")};
    // Listing the table as private puts the zone and owner literals first in the coalesce, so the
    // quoted zone and owner appear where the fragments look for them.
    const std::vector<std::string> privateTables{"we\"ird'name"};
    const ck::RecordZoneID zone("z'one", "o'wner\"");
    const auto triggers = tessmoor::buildTableTriggers(table, zone, privateTables);
    // Index 0 is the insert trigger, and index 4 below is the primary key change trigger,
    // following the creation order checked earlier.
    const auto& insert = triggers[0].createSQL();
    for (
        const std::string fragment : {
            R"sql(EXISTS "tessmoor_icloud_after_insert_on_we""ird'name" AFTER INSERT ON "we""ird'name" FOR)sql",
            R"sql(IS ("new"."pa""rent'ID")) AND (("tessmoor_icloud_metadata"."recordType") IS ('pa''rent"s')))sql",
            R"sql(VALUES ("new"."i""d", 'we"ird''name', coalesce(coalesce('z''one', )sql",
            R"sql(coalesce(coalesce('o''wner"', "tessmoor_icloud_currentOwnerName"(), )sql",
            R"sql(('pa''rent"s'))))), 'o''wner"'), "new"."pa""rent'ID", 'pa''rent"s') ON CONFLICT)sql",
        }) {
        // The fragments are matched as substrings rather than as the whole text. On failure, the
        // message shows the fragment and the full SQL.
        EXPECT_NE(insert.find(fragment), std::string::npos) << fragment << "\nin\n" << insert;
    }
    // The primary key column must be quoted in the OF list and in both the "old" and "new"
    // references.
    EXPECT_NE(
        triggers[4].createSQL().find(
            R"sql(AFTER UPDATE OF "i""d" ON "we""ird'name" FOR EACH ROW WHEN ("old"."i""d") <> ("new"."i""d") BEGIN)sql"),
        std::string::npos);
}

// The metadata table's own triggers take no table, zone or private list. They are compared in full
// and in order: insert, zone update, other update, delete.
TEST(MetadataTriggers, TheFourTriggersInCreationOrder) {
    const ExpectedTrigger expected[] = {
        {"tessmoor_icloud_after_insert_on_tessmoor_icloud_metadata", kMetadataInsert},
        {"tessmoor_icloud_after_zone_update_on_tessmoor_icloud_metadata", kMetadataZoneUpdate},
        {"tessmoor_icloud_after_update_on_tessmoor_icloud_metadata", kMetadataUpdate},
        {"tessmoor_icloud_after_delete_on_tessmoor_icloud_metadata", kMetadataDelete},
    };
    const auto triggers = tessmoor::metadataTriggers();
    ASSERT_EQ(triggers.size(), std::size(expected));
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(triggers[i].name, expected[i].name);
        EXPECT_EQ(triggers[i].createSQL(), expected[i].createSQL);
    }
}

TEST(TriggerRowSources, ClausesOfTheTreeWalks) {
    const std::string newRecordName = R"sql("new"."recordName")sql";
    // The two arguments are SQL expressions for the parent's key and type; "NULL" for both gives
    // the anchor used by tables without a parent.
    EXPECT_EQ(tessmoor::rootSharesCTE("NULL", "NULL"), kRootSharesOfNoParent);
    // The record name is passed as SQL text, here a reference to the "new" row, and appears
    // unchanged in both walks.
    EXPECT_EQ(tessmoor::descendantMetadatasCTE(newRecordName), kDescendantsOfNewRecord);
    EXPECT_EQ(tessmoor::ancestorMetadatasCTE(newRecordName), kAncestorsOfNewRecord);
}

// The IDs never enter the SQL text. Each becomes a (?, ?, ?) tuple, and the bindings list name,
// zone and owner for each ID in order. The first zone has no owner, so ck::kCurrentUserDefaultName
// is bound in its place. Its quote needs no doubling because it is a bound value.
TEST(TriggerRowSources, RecordWithRootsBindsItsRecordIDs) {
    const std::vector<ck::RecordID> ids{
        ck::RecordID("a:t", ck::RecordZoneID("zone'1")),
        ck::RecordID("b:t", ck::RecordZoneID("zone2", "owner")),
    };
    const auto clause = tessmoor::recordWithRootsCTE(ids);
    EXPECT_EQ(clause.sql(), kRecordWithRootsOfTwoIDs);
    EXPECT_EQ(clause.bindings(),
              (std::vector<sql::QueryBinding>{"a:t", "zone'1", ck::kCurrentUserDefaultName, "b:t",
                                              "zone2", "owner"}));
}

// These column lists follow the aliases of the matching clauses in order. For example, rootShares
// selects parentRecordName and then share, and the description must list them the same way.
TEST(TriggerRowSources, RowTypesListTheirColumnsInOrder) {
    const auto joined = [](const sql::TableDescription& table) {
        return sql::QueryFragment::joined(table.columnReferences(), ", ").sql();
    };
    EXPECT_EQ(joined(tessmoor::rootSharesTable()),
              R"sql("rootShares"."parentRecordName", "rootShares"."share")sql");
    EXPECT_EQ(
        joined(tessmoor::descendantMetadatasTable()),
        R"sql("descendantMetadatas"."recordName", "descendantMetadatas"."parentRecordName")sql");
    EXPECT_EQ(
        joined(tessmoor::ancestorMetadatasTable()),
        R"sql("ancestorMetadatas"."recordName", "ancestorMetadatas"."parentRecordName", "ancestorMetadatas"."lastKnownServerRecord")sql");
    EXPECT_EQ(
        joined(tessmoor::RecordWithRoot::tableDescription()),
        R"sql("recordWithRoots"."parentRecordName", "recordWithRoots"."recordName", "recordWithRoots"."lastKnownServerRecord", "recordWithRoots"."rootRecordName", "recordWithRoots"."rootLastKnownServerRecord")sql");
}

// dropSQL quotes the name like any identifier, doubling an inner ", and adds IF EXISTS only when
// asked.
TEST(TemporaryTrigger, DropTexts) {
    struct Case {
        std::string name;
        bool ifExists;
        std::string sql;
    };
    const Case cases[] = {
        {"tessmoor_icloud_after_insert_on_lockEvents", false,
         R"sql(DROP TRIGGER "tessmoor_icloud_after_insert_on_lockEvents")sql"},
        {"tessmoor_icloud_after_insert_on_lockEvents", true,
         R"sql(DROP TRIGGER IF EXISTS "tessmoor_icloud_after_insert_on_lockEvents")sql"},
        {"tessmoor_icloud_after_insert_on_we\"ird'name", false,
         R"sql(DROP TRIGGER "tessmoor_icloud_after_insert_on_we""ird'name")sql"},
    };
    for (const auto& c : cases) {
        // Only name is set, and the drop text depends on nothing else in the trigger.
        tessmoor::TemporaryTrigger trigger;
        trigger.name = c.name;
        EXPECT_EQ(trigger.dropSQL(c.ifExists), c.sql);
    }
}

}  // namespace
