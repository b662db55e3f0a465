/*
 * Exercises handleEvent on fetched database changes that carry zone deletions, checking the user
 * tables, the sync metadata, the parked changes, the private engine's pending record and zone
 * changes, and the reported issues. A deleted or purged zone loses its rows and metadata, and the
 * default zone is queued to be saved again. An encrypted-data reset instead queues saves, in the
 * reset zone, of every row of each table that has a stored server record there. The fixture
 * helpers edit the metadatabase directly to place rows in zones and give them server records, then
 * read back sorted text summaries.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/cloudkit/ZoneDeletionReason.h"
#include "tessmoor/exchange/Dispatcher.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tests/tessmoor/exchange/ExchangeFixture.h"

namespace exchangetest {
namespace {

using Event = ck::SyncEngineEvent;
using Deletion = Event::ZoneDeletion;
using Reason = ck::ZoneDeletionReason;

// A zone named "shared" with the owner "other", so it differs from the default zone by name and by
// owner.
const ck::RecordZoneID kSharedZone("shared", "other");
const ck::RecordZoneID kResetZone("reset");
// Named like the default zone, owned by someone else.
const ck::RecordZoneID kOtherOwnersDefaultZone(std::string(tessmoor::kDefaultZoneName), "other");
// The name carries single quotes, so the case checks that matching by zone name touches only the
// rows of this zone.
const ck::RecordZoneID kQuotedZone("x' OR '1'='1");

// Rows written by the application land in the default zone; the engine is stopped, so what
// it would send waits in the metadatabase, and zone events come from the private engine.
class ZoneDeletions : public ExchangeTest {
protected:
    // Builds one FetchedDatabaseChanges event from the deleted and modified zones and hands it to
    // handleEvent together with the private engine.
    void deliver(std::vector<Deletion> deletions,
                 std::vector<ck::RecordZoneID> modifications = {}) {
        tessmoor::handleEvent(
            *engine,
            Event(Event::FetchedDatabaseChanges{std::move(modifications), std::move(deletions)}),
            *privateEngine);
    }

    // Places the metadata of `key` of `recordType` in `zoneID`, as a fetch from there would.
    void moveToZone(std::string_view key, std::string_view recordType,
                    const ck::RecordZoneID& zoneID) {
        // Rows are matched on both primary key and record type, because one key may exist in
        // several tables.
        engine->userDatabase().write([&](db::Database& db) {
            db.execute(
                R"(UPDATE "tessmoor_icloud_metadata" SET "zoneName" = ?, "ownerName" = ?
                          WHERE "recordPrimaryKey" = ? AND "recordType" = ?)",
                {zoneID.zoneName(), zoneID.ownerName(), std::string(key), std::string(recordType)});
        });
    }

    // Stores a last known server record of `key` in `zoneID` (or bytes that decode to none).
    void setServerRecord(std::string_view key, std::string_view recordType,
                         const ck::RecordZoneID& zoneID, bool decodes = true) {
        // The archived record's ID uses `zoneID`, and this is the zone a reset later compares
        // against. When `decodes` is false, a two-byte blob is stored in its place.
        const ck::Record record(std::string(recordType), recordIDOf(key, recordType, zoneID));
        engine->userDatabase().write([&](db::Database& db) {
            db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "lastKnownServerRecord" = ?
                          WHERE "recordPrimaryKey" = ? AND "recordType" = ?)",
                       {decodes ? db::DatabaseValue(ck::archiveSystemFields(record))
                                : db::DatabaseValue(db::DatabaseValue::Blob{0x00, 0x01}),
                        std::string(key), std::string(recordType)});
        });
    }

    // The keys of `table` as "k1 k2 ...", in key order.
    std::string keys(std::string_view table) {
        // coalesce turns the NULL that group_concat returns for an empty table into "". The table
        // name is spliced into the SQL text, so callers pass only the fixed test table names.
        return text(R"(SELECT coalesce(group_concat("id", ' '), '') FROM (SELECT "id" FROM ")" +
                    std::string(table) + R"(" ORDER BY "id"))");
    }
    // The metadata rows as "type:key", in that order.
    std::string metadataKeys() {
        // Sorted on the combined "type:key" string, so "items:…" always comes before "lists:…".
        return text(R"(SELECT coalesce(group_concat("k", ' '), '') FROM
                       (SELECT "recordType" || ':' || "recordPrimaryKey" AS "k"
                        FROM "tessmoor_icloud_metadata" ORDER BY "k"))");
    }
    // Expects exactly one text value: std::get throws std::bad_variant_access if the column holds
    // anything else.
    std::string text(const std::string& sql) {
        return database->writeWithoutTransaction(
            [&](db::Database& db) { return std::get<std::string>(db.fetchOne(sql)->storage()); });
    }
    // Changes queued while the engine is stopped wait in this table, so its row count shows
    // whether the event queued anything.
    std::int64_t parked() {
        return count(R"(SELECT count(*) FROM "tessmoor_icloud_pendingRecordZoneChanges")");
    }

    std::vector<ck::PendingDatabaseChange> zoneSaves() {
        return privateEngine->mockState()->pendingDatabaseChanges();
    }
    std::vector<ck::PendingDatabaseChange> defaultZoneSave() {
        return {ck::PendingDatabaseChange::saveZone(engine->defaultZone())};
    }

    // Lowers SQLite's maximum number of bound parameters per statement on this connection, forcing
    // any work over many keys to be split.
    void limitVariables(int limit) {
        database->writeWithoutTransaction([&](db::Database& db) {
            sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, limit);
        });
    }
};

TEST_F(ZoneDeletions, ModifiedZonesAloneChangeAndQueueNothing) {
    addList("L1");
    const auto parkedBefore = parked();
    deliver({}, {defaultZoneID(), kSharedZone});
    EXPECT_EQ(keys("lists"), "L1");
    EXPECT_EQ(metadataKeys(), "lists:L1");
    EXPECT_EQ(parked(), parkedBefore);
    EXPECT_TRUE(zoneSaves().empty());
    EXPECT_TRUE(privateEngine->pending().empty());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

// Each pass clears the lists, the metadata and the pending changes first, so the second reason
// starts from the same state as the first.
TEST_F(ZoneDeletions, ADeletedOrPurgedDefaultZoneLosesItsRowsAndIsSavedAgain) {
    for (const auto reason : {Reason::deleted, Reason::purged}) {
        SCOPED_TRACE(ck::description(reason));
        appWrite(R"(DELETE FROM "lists")");
        engine->userDatabase().write(
            [](db::Database& db) { db.execute(R"(DELETE FROM "tessmoor_icloud_metadata")"); });
        privateEngine->mockState()->removePendingChanges();
        addList("L1");
        addItem("I1", "L1");
        addList("L2");
        moveToZone("L2", "lists", kSharedZone);
        const auto parkedBefore = parked();

        deliver({{defaultZoneID(), reason}});

        // L2 was placed in the shared zone and survives. I1 goes along with the zone, and its
        // deletion is never queued, so the parked count stays the same.
        EXPECT_EQ(keys("lists"), "L2");
        EXPECT_EQ(keys("items"), "");
        EXPECT_EQ(metadataKeys(), "lists:L2");
        EXPECT_EQ(parked(), parkedBefore);
        EXPECT_TRUE(privateEngine->pending().empty());
        EXPECT_EQ(zoneSaves(), defaultZoneSave());
        EXPECT_EQ(issueMessages(), std::vector<std::string>{});
    }
}

// Rows of other zones that the rows of a deleted zone take along by cascade (items of this
// user's zone in a list someone shared) are still on the server: each one the server has
// gets its deletion queued in its own zone. The zone's own rows went with the zone, and an
// item the server never had just goes.
TEST_F(ZoneDeletions, CascadedRowsOfOtherZonesThatTheServerHasAreDeletedThere) {
    addList("L1");
    addItem("I1", "L1");
    addItem("I2", "L1");
    addItem("I3", "L1");
    addList("L2");
    addItem("I4", "L2");
    // I1 and I2 are placed in this user's zone while their list is in the shared one. Only I1 has
    // a server record there. I3's server record lies in the shared zone itself, so it counts as
    // that zone's own row.
    moveToZone("L1", "lists", kSharedZone);
    moveToZone("I1", "items", defaultZoneID());
    moveToZone("I2", "items", defaultZoneID());
    setServerRecord("I1", "items", defaultZoneID());
    setServerRecord("I3", "items", kSharedZone);
    setServerRecord("I4", "items", defaultZoneID());
    // Clearing the parked changes leaves only what the zone deletion queues.
    engine->userDatabase().write([](db::Database& db) {
        db.execute(R"(DELETE FROM "tessmoor_icloud_pendingRecordZoneChanges")");
    });

    deliver({{kSharedZone, Reason::deleted}});

    EXPECT_EQ(keys("lists"), "L2");
    EXPECT_EQ(keys("items"), "I4");
    // I1's metadata stays, marked deleted with its server record kept, because its queued deletion
    // still needs it. I2 had no server record, so nothing remains of it.
    EXPECT_EQ(metadataKeys(), "items:I1 items:I4 lists:L2");
    const auto kept = metadata(recordIDOf("I1", "items"));
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->_isDeleted);
    EXPECT_TRUE(kept->lastKnownServerRecord);
    const auto parkedChanges = database->writeWithoutTransaction(
        [](db::Database& db) { return tessmoor::readParkedChanges(db).changes; });
    EXPECT_EQ(parkedChanges, Changes{deletion(recordIDOf("I1", "items"))});
    EXPECT_TRUE(zoneSaves().empty());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(ZoneDeletions, AZoneMatchesByNameAndOwnerAndQueuesNoZoneSave) {
    struct Case {
        const char* name;
        ck::RecordZoneID zoneID;
    };
    const Case cases[] = {
        {"another user's shared zone", kSharedZone},
        {"another user's zone named like the default zone", kOtherOwnersDefaultZone},
        {"a zone whose name is quoted SQL", kQuotedZone},
    };
    addList("L1");
    addItem("I1", "L1");
    // Z and ZI are added again on each pass, because the previous pass deleted them with their
    // zone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        addList("Z");
        addItem("ZI", "Z");
        moveToZone("Z", "lists", c.zoneID);
        moveToZone("ZI", "items", c.zoneID);

        // The default zone's rows L1 and I1 must survive even when the deleted zone has the
        // default zone's name under another owner.
        deliver({{c.zoneID, Reason::deleted}});

        EXPECT_EQ(keys("lists"), "L1");
        EXPECT_EQ(keys("items"), "I1");
        EXPECT_EQ(metadataKeys(), "items:I1 lists:L1");
        EXPECT_TRUE(zoneSaves().empty());
        EXPECT_EQ(issueMessages(), std::vector<std::string>{});
    }
}

TEST_F(ZoneDeletions, TwoZonesOfOneEventGoTogetherWithOneZoneSave) {
    addList("L1");
    addList("L2");
    addList("L3");
    moveToZone("L2", "lists", kSharedZone);
    moveToZone("L3", "lists", kResetZone);

    // L3 sits in a zone that is not in the event and stays. The default zone is saved again only
    // once, although two zones went.
    deliver({{kSharedZone, Reason::purged}, {defaultZoneID(), Reason::deleted}});

    EXPECT_EQ(keys("lists"), "L3");
    EXPECT_EQ(metadataKeys(), "lists:L3");
    EXPECT_EQ(zoneSaves(), defaultZoneSave());
}

// A record of the zone without its row (a child that waited for its parent) can never be
// fetched again: its metadata goes with the zone.
TEST_F(ZoneDeletions, MetadataOfAnUnsyncedTypeStaysAndWithoutItsRowGoes) {
    addList("L1");
    // N1 is of a type with no table here, and L9 has metadata in the default zone but no row in
    // "lists".
    seedMetadata({
        SyncMetadata::make("N1", "notes", defaultZoneID().zoneName(), defaultZoneID().ownerName(),
                           std::nullopt, std::nullopt, nullptr, nullptr, nullptr, 1),
        SyncMetadata::make("L9", "lists", defaultZoneID().zoneName(), defaultZoneID().ownerName(),
                           std::nullopt, std::nullopt, nullptr, nullptr, nullptr, 1),
    });

    deliver({{defaultZoneID(), Reason::deleted}});

    EXPECT_EQ(keys("lists"), "");
    EXPECT_EQ(metadataKeys(), "notes:N1");
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(ZoneDeletions, AResetZoneQueuesEveryRowOfItsTablesIntoThatZone) {
    addList("L1");
    addList("L2");
    addItem("I1", "L1");
    addList("L3");
    moveToZone("L3", "lists", kSharedZone);
    // A single server record of "lists" in the reset zone is enough to queue saves of all three
    // lists, including L3 from the shared zone.
    setServerRecord("L1", "lists", kResetZone);
    // A record of the same type in another zone brings in nothing.
    setServerRecord("I1", "items", defaultZoneID());
    privateEngine->mockState()->removePendingChanges();

    deliver({{kResetZone, Reason::encryptedDataReset}});

    // The rows and their metadata stay. Only saves are queued, each addressed to the reset zone.
    EXPECT_EQ(privateEngine->pending(), (Changes{save(recordIDOf("L1", "lists", kResetZone)),
                                                 save(recordIDOf("L2", "lists", kResetZone)),
                                                 save(recordIDOf("L3", "lists", kResetZone))}));
    EXPECT_EQ(keys("lists"), "L1 L2 L3");
    EXPECT_EQ(metadataKeys(), "items:I1 lists:L1 lists:L2 lists:L3");
    EXPECT_TRUE(zoneSaves().empty());

    // The default zone reset: its zone is not saved again either. A zone without a server
    // record in it adds nothing, in an add of its own.
    privateEngine->mockState()->removePendingChanges();
    std::vector<Changes> added;
    // Records each batch passed to the private engine, so an empty add for a zone shows up as its
    // own entry.
    privateEngine->hookedState().onAdd = [&](const Changes& changes) { added.push_back(changes); };
    deliver(
        {{defaultZoneID(), Reason::encryptedDataReset}, {kSharedZone, Reason::encryptedDataReset}});
    // The default zone yields I1, whose server record is there. The shared zone has no server
    // record, so its add is empty.
    EXPECT_EQ(added, (std::vector<Changes>{{save(recordIDOf("I1", "items"))}, {}}));
    EXPECT_EQ(privateEngine->pending(), (Changes{save(recordIDOf("I1", "items"))}));
    EXPECT_TRUE(zoneSaves().empty());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(ZoneDeletions, AResetVisitsItsTablesInTheOrderTheMetadataReadMeetsThem) {
    // Rows of four tables are written interleaved. The expected saves below keep that write order
    // rather than grouping by table.
    appWrite(R"(INSERT INTO "macSessions" ("id") VALUES ('M1'))");
    addList("L1");
    appWrite(R"(INSERT INTO "lockEvents" ("id") VALUES ('E1'))");
    addItem("I1", "L1");
    for (const auto& [key, table] : {std::pair{"M1", "macSessions"}, std::pair{"L1", "lists"},
                                     std::pair{"E1", "lockEvents"}, std::pair{"I1", "items"}}) {
        setServerRecord(key, table, kResetZone);
    }
    privateEngine->mockState()->removePendingChanges();

    deliver({{kResetZone, Reason::encryptedDataReset}});

    EXPECT_EQ(privateEngine->pending(), (Changes{save(recordIDOf("M1", "macSessions", kResetZone)),
                                                 save(recordIDOf("L1", "lists", kResetZone)),
                                                 save(recordIDOf("E1", "lockEvents", kResetZone)),
                                                 save(recordIDOf("I1", "items", kResetZone))}));
}

TEST_F(ZoneDeletions, AStoredServerRecordThatDoesNotDecodeLosesNoZoneDeletion) {
    addList("L1");
    addItem("I1", "L1");
    addList("L2");
    moveToZone("L2", "lists", kSharedZone);
    setServerRecord("L1", "lists", kResetZone);
    // Only I1's server record fails to decode. The lists from the same reset and the shared zone's
    // deletion still go through, and one failure is reported.
    setServerRecord("I1", "items", kResetZone, false);
    privateEngine->mockState()->removePendingChanges();

    deliver({{kResetZone, Reason::encryptedDataReset}, {kSharedZone, Reason::deleted}});

    // L2 is queued as a save in the reset zone before the shared zone's deletion then removes its
    // row.
    EXPECT_EQ(privateEngine->pending(), (Changes{save(recordIDOf("L1", "lists", kResetZone)),
                                                 save(recordIDOf("L2", "lists", kResetZone))}));
    EXPECT_EQ(keys("lists"), "L1");
    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
}

TEST_F(ZoneDeletions, AnUnknownReasonIsReportedAndTheNextZoneFollows) {
    addList("L1");
    addList("L2");
    moveToZone("L2", "lists", kSharedZone);

    // Raw value 7 matches none of the known reasons. The default zone is left alone and not saved
    // again, while the shared zone after it is still deleted.
    deliver({{defaultZoneID(), static_cast<Reason>(7)}, {kSharedZone, Reason::deleted}});

    EXPECT_EQ(keys("lists"), "L1");
    EXPECT_TRUE(zoneSaves().empty());
    EXPECT_EQ(issueMessages(),
              std::vector<std::string>{"Unknown deletion reason: ZoneDeletionReason(rawValue: 7)"});
}

TEST_F(ZoneDeletions, AFailedReadOfALaterZoneRollsBackTheEarlierOnes) {
    addList("L1");
    addList("L2");
    moveToZone("L2", "lists", kSharedZone);
    // Once the first zone's rows are deleted, the next read of zone names is refused.
    const auto deleted = std::make_shared<bool>(false);
    const auto refusal = refuseOnWriter(
        [deleted](int action, std::string_view first, std::string_view second, bool inTrigger) {
            if (action == SQLITE_DELETE && first == "lists") *deleted = true;
            return *deleted && !inTrigger && action == SQLITE_READ &&
                   first == "tessmoor_icloud_metadata" && second == "ownerName";
        });

    deliver({{defaultZoneID(), Reason::deleted}, {kSharedZone, Reason::deleted}});

    EXPECT_TRUE(*deleted);
    // Both zones' rows and metadata are back, showing that the deletions of one event commit
    // together or not at all.
    EXPECT_EQ(keys("lists"), "L1 L2");
    EXPECT_EQ(metadataKeys(), "lists:L1 lists:L2");
    EXPECT_TRUE(zoneSaves().empty());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
}

TEST_F(ZoneDeletions, AZoneWithMoreRowsThanTheVariableLimitIsEmptied) {
    // Writes 1500 lists into the default zone, more than the 999 parameters the limit below allows
    // in one statement.
    appWrite(
        R"(WITH RECURSIVE "n"("i") AS (SELECT 1 UNION ALL SELECT "i" + 1 FROM "n" WHERE "i" < 1500)
                INSERT INTO "lists" ("id") SELECT 'L' || "i" FROM "n")");
    addList("K1");
    moveToZone("K1", "lists", kSharedZone);
    limitVariables(999);

    deliver({{defaultZoneID(), Reason::deleted}});

    // Every one of the 1500 rows is removed, so the deletion must not depend on binding all the
    // keys in one statement.
    EXPECT_EQ(keys("lists"), "K1");
    EXPECT_EQ(metadataKeys(), "lists:K1");
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

}  // namespace
}  // namespace exchangetest
