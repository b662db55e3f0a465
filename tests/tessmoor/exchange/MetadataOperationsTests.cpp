/*
 * Tests the metadata operations: adopting a newer server record into a metadata row, deleting
 * metadata by record IDs, single-row and pair fetches, and the chunking of IN lists under SQLite's
 * bound-parameter limit. Rows are seeded through listRow, which stores one server record as both
 * the last known copy and the all-fields copy, with a user modification time of 500;
 * adoptNewerServerRecord is then judged against that by modification date and record time. Several
 * tests lower SQLITE_LIMIT_VARIABLE_NUMBER on the writer connection to force a statement to split.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Date.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/exchange/InListChunks.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tessmoor/metadata/RecordType.h"
#include "tests/tessmoor/exchange/ExchangeFixture.h"

using namespace exchangetest;
using tessmoor::adoptNewerServerRecord;
using tessmoor::deleteMetadataOfRecordIDs;
using tessmoor::InFlightRecord;

namespace {

// The user modification time of every seeded row; a case keeps it when adoption is refused or the
// incoming time is older.
constexpr std::int64_t kStoredTime = 500;
// Two fixed dates, kEarlier before kLater, used as modification dates.
const foundation::Date kEarlier(1000.0);
const foundation::Date kLater(2000.0);

// A server copy of "1:lists" marked by its change tag, with a title and a record time.
std::shared_ptr<ck::Record> serverRecord(const std::string& tag,
                                         std::optional<foundation::Date> modified,
                                         std::int64_t time) {
    // Every copy has the same ID, "1:lists", so only the change tag tells the copies apart.
    auto record = ck::Record::make("lists", recordIDOf("1", "lists"));
    record->setRecordChangeTag(tag);
    record->setModificationDate(modified);
    // The title text names the tag, so the stored fields show which copy won; time stamps the
    // field.
    tessmoor::setRecordFieldValue(*record, "title from " + tag, "title", time);
    return record;
}

SyncMetadata listRow(std::string key, std::shared_ptr<ck::Record> stored,
                     const ck::RecordZoneID& zoneID = defaultZoneID()) {
    // stored becomes both the last known server record and the all-fields copy, and the user
    // modification time is kStoredTime.
    return SyncMetadata::make(std::move(key), "lists", zoneID.zoneName(), zoneID.ownerName(),
                              std::nullopt, std::nullopt, stored, stored, nullptr, kStoredTime);
}

class MetadataOperations : public ExchangeTest {
protected:
    // Lowers the writer connection's limit of bound parameters.
    void limitVariables(int limit) {
        database->writeWithoutTransaction([&](db::Database& db) {
            sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, limit);
        });
    }
};

TEST_F(MetadataOperations, AdoptsOnlyARecordNewerThanTheStoredOne) {
    struct Case {
        const char* what;
        bool hasRow;
        std::optional<std::optional<foundation::Date>> stored;  // none: no stored record
        std::optional<foundation::Date> incoming;
        std::int64_t incomingTime;
        bool adopted;
        std::int64_t time;
    };
    // When a case is adopted, the row's time becomes the later of the two: 900 beats 500, but an
    // incoming 100 leaves 500. An undated stored record gives way to any incoming one, while a
    // dated one refuses an undated, equal or earlier incoming record.
    const Case cases[] = {
        {"no metadata row", false, std::nullopt, kLater, 900, false, 0},
        {"no stored record", true, std::nullopt, std::nullopt, 900, true, 900},
        {"undated stored record, dated incoming", true, std::optional<foundation::Date>(), kLater,
         900, true, 900},
        {"undated stored record, undated incoming", true, std::optional<foundation::Date>(),
         std::nullopt, 900, true, 900},
        {"dated stored record, undated incoming", true, kEarlier, std::nullopt, 900, false,
         kStoredTime},
        {"equal dates", true, kEarlier, kEarlier, 900, false, kStoredTime},
        {"earlier incoming", true, kLater, kEarlier, 900, false, kStoredTime},
        {"later incoming with a later time", true, kEarlier, kLater, 900, true, 900},
        {"later incoming with an older time", true, kEarlier, kLater, 100, true, kStoredTime},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty metadata table.
        engine->userDatabase().write(
            [](db::Database& db) { db.execute(R"(DELETE FROM "tessmoor_icloud_metadata")"); });
        if (c.hasRow) {
            // An outer nullopt seeds a row with no record; an inner nullopt seeds a stored record
            // that has no date.
            seedMetadata({listRow("1", c.stored ? serverRecord("old", *c.stored, 100) : nullptr)});
        }

        adoptNewerServerRecord(*engine, *serverRecord("new", c.incoming, c.incomingTime),
                               InFlightRecord::confirmed);

        const auto row = metadata(recordIDOf("1", "lists"));
        ASSERT_EQ(row.has_value(), c.hasRow);
        if (!row) continue;
        const std::string expectedTag = c.adopted ? "new" : "old";
        // Refused with nothing stored, the row stays without a record.
        if (!c.adopted && !c.stored) {
            EXPECT_EQ(row->lastKnownServerRecord, nullptr);
        } else {
            ASSERT_NE(row->lastKnownServerRecord, nullptr);
            EXPECT_EQ(row->lastKnownServerRecord->recordChangeTag(), expectedTag);
            ASSERT_NE(row->_lastKnownServerRecordAllFields, nullptr);
            const auto* title = row->_lastKnownServerRecordAllFields->encryptedValue("title");
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(*title, ck::RecordValue("title from " + expectedTag));
        }
        EXPECT_EQ(row->userModificationTime, c.time);
    }
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(MetadataOperations, AdoptionTakesTheRecordsZoneAndLeavesOtherZonesAlone) {
    const ck::RecordZoneID otherZone("otherZone", "otherOwner");
    seedMetadata({listRow("1", nullptr), listRow("2", nullptr, otherZone)});
    auto elsewhere = ck::Record::make("lists", recordIDOf("2", "lists"));
    // The record is named in the default zone, with time 900; the only row for "2:lists" lies in
    // otherZone, so nothing matches.
    tessmoor::setRecordModificationTime(*elsewhere, 900);

    adoptNewerServerRecord(*engine, *elsewhere, InFlightRecord::confirmed);

    // "2:lists" lives in another zone than the record names: its row is not the record's.
    const auto row = metadata(recordIDOf("2", "lists", otherZone));
    ASSERT_TRUE(row.has_value());
    // The other zone's row keeps no record and its time of 500.
    EXPECT_EQ(row->lastKnownServerRecord, nullptr);
    EXPECT_EQ(row->userModificationTime, kStoredTime);
}

// Records handed to the engine and confirmed by the server, in order, and the change tag of
// the in-flight copy each leaves ("" for none): the last record handed over stays until the
// server confirms the save of that very record; the late result of an earlier save leaves it.
TEST_F(MetadataOperations, TheInFlightCopyIsTheLastHandedOverUntilItsSaveIsConfirmed) {
    // A record handed over carries the date of the server copy it was built from; the server
    // dates a save it confirms later than that, and keeps its fields as they were sent.
    const foundation::Date kLatest(3000.0);
    struct Step {
        const char* tag;
        // The tag of the record whose fields this one carries.
        const char* fieldsOf;
        InFlightRecord role;
        foundation::Date modified;
        const char* inFlight;
    };
    // Trace: handing over "first" sets it in flight; "second" replaces it; confirming "first"
    // leaves "second"; confirming "second" clears it; a repeat confirmation stays clear; handing
    // over "third" sets it.
    const Step steps[] = {
        {"first", "first", InFlightRecord::handedOver, kEarlier, "first"},
        {"second", "second", InFlightRecord::handedOver, kEarlier, "second"},
        {"first saved", "first", InFlightRecord::confirmed, kLater, "second"},
        {"second saved", "second", InFlightRecord::confirmed, kLatest, ""},
        {"second saved again", "second", InFlightRecord::confirmed, kLatest, ""},
        {"third", "third", InFlightRecord::handedOver, kLatest, "third"},
    };
    // The stored copy is dated kEarlier, so even the first handed-over record is not newer than
    // it.
    seedMetadata({listRow("1", serverRecord("stored", kEarlier, 100))});
    // Reads the in-flight column from the only row; no value gives "", and a record with no change
    // tag gives "?".
    const auto inFlightTag = [this] {
        const auto copy = engine->metadatabase()->read([](db::Database& db) {
            return tessmoor::fetchOneValue<tessmoor::columns::AllFieldsArchive>(
                db,
                sql::QueryFragment(R"(SELECT "_inFlightRecord" FROM "tessmoor_icloud_metadata")"));
        });
        return copy && *copy ? (*copy)->recordChangeTag().value_or("?") : std::string();
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tag);
        // The fields come from fieldsOf, and the tag is then replaced with the step's own name.
        const auto record = serverRecord(step.fieldsOf, step.modified, 900);
        record->setRecordChangeTag(step.tag);
        adoptNewerServerRecord(*engine, *record, step.role);
        EXPECT_EQ(inFlightTag(), step.inFlight);
    }
    // The latest confirmation is the stored copy; records that are not newer leave it.
    EXPECT_EQ(metadata(recordIDOf("1", "lists"))->lastKnownServerRecord->recordChangeTag(),
              "second saved");
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(MetadataOperations, AFailedAdoptionIsReportedAndNotThrown) {
    seedMetadata({listRow("1", nullptr)});
    // A temporary trigger aborts every update of the metadata table, so the adoption's write
    // fails.
    appWrite(R"(CREATE TEMP TRIGGER "refuse" BEFORE UPDATE ON "tessmoor_icloud_metadata"
                BEGIN SELECT RAISE(ABORT, 'refused'); END)");

    // The call returns normally despite the failed write.
    adoptNewerServerRecord(*engine, *serverRecord("new", kLater, 900), InFlightRecord::confirmed);

    // The failure shows up as one reported issue, and the row keeps its empty record.
    EXPECT_EQ(issueMessages(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
    EXPECT_EQ(metadata(recordIDOf("1", "lists"))->lastKnownServerRecord, nullptr);
}

TEST_F(MetadataOperations, DeletesExactlyTheRowsOfTheRecordIDs) {
    const ck::RecordZoneID otherZone("otherZone");
    const ck::RecordZoneID otherOwner(defaultZoneID().zoneName(), "otherOwner");
    seedMetadata({listRow("1", nullptr), listRow("2", nullptr), listRow("3", nullptr, otherZone),
                  listRow("4", nullptr, otherOwner)});

    engine->userDatabase().write([&](db::Database& db) {
        // Only row 1 matches: 3 and 4 are named in the default zone though their rows lie
        // elsewhere, 9 has no row, and "1:items" is another type.
        const std::vector<ck::RecordID> ids = {recordIDOf("1", "lists"), recordIDOf("3", "lists"),
                                               recordIDOf("4", "lists"), recordIDOf("9", "lists"),
                                               recordIDOf("1", "items")};
        deleteMetadataOfRecordIDs(db, ids);
        // An empty list deletes nothing and raises nothing.
        deleteMetadataOfRecordIDs(db, {});
    });

    EXPECT_FALSE(metadata(recordIDOf("1", "lists")).has_value());
    EXPECT_TRUE(metadata(recordIDOf("2", "lists")).has_value());
    EXPECT_TRUE(metadata(recordIDOf("3", "lists", otherZone)).has_value());
    EXPECT_TRUE(metadata(recordIDOf("4", "lists", otherOwner)).has_value());
    EXPECT_EQ(issueMessages(), std::vector<std::string>{});
}

TEST_F(MetadataOperations, DeletesMoreRecordIDsThanOneStatementCanBind) {
    // If each ID binds three values, as in the chunk cases below, 999 variables fit 333 IDs, so
    // 400 IDs take two statements.
    limitVariables(999);
    std::vector<SyncMetadata> rows;
    std::vector<ck::RecordID> ids;
    for (int key = 0; key < 400; ++key) {
        rows.push_back(listRow(std::to_string(key), nullptr));
        ids.push_back(recordIDOf(std::to_string(key), "lists"));
    }
    // "kept" is not in the list and must be the one row left.
    rows.push_back(listRow("kept", nullptr));
    seedMetadata(rows);

    engine->userDatabase().write([&](db::Database& db) { deleteMetadataOfRecordIDs(db, ids); });

    EXPECT_EQ(count(R"(SELECT count(*) FROM "tessmoor_icloud_metadata")"), 1);
    EXPECT_TRUE(metadata(recordIDOf("kept", "lists")).has_value());
}

TEST_F(MetadataOperations, FetchesReadTheFirstMatchingRowOrNone) {
    seedMetadata({listRow("1", nullptr), listRow("2", nullptr)});
    // One record-type row for lists, whose schema text is "CREATE".
    appWrite(R"(INSERT INTO "tessmoor_icloud_recordTypes" VALUES ('lists', 'CREATE', '[]'))");
    const auto metadataTable = SyncMetadata::tableDescription();

    engine->metadatabase()->read([&](db::Database& db) {
        // Of IDs 9 and 2, only 2 exists, so the first match is "2:lists"; an empty ID list finds
        // none.
        const auto found = tessmoor::fetchOneMetadata(
            db, tessmoor::metadataWhereRecordIDsIn(
                    std::vector{recordIDOf("9", "lists"), recordIDOf("2", "lists")}));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->recordName, "2:lists");
        EXPECT_FALSE(
            tessmoor::fetchOneMetadata(db, tessmoor::metadataWhereRecordIDsIn({})).has_value());

        const auto& recordTypes = tessmoor::RecordType::tableDescription();
        const auto lists = tessmoor::fetchOneRecordType(
            db, recordTypes.columnReference("tableName").append(" = ").bind("lists"));
        ASSERT_TRUE(lists.has_value());
        EXPECT_EQ(lists->schema, "CREATE");
        EXPECT_FALSE(tessmoor::fetchOneRecordType(
                         db, recordTypes.columnReference("tableName").append(" = ").bind("items"))
                         .has_value());

        // Pairs of record name and zone name, ordered by record name.
        const auto pairs = tessmoor::fetchAllMetadataPairs(
            db, sql::Select(metadataTable)
                    .column(metadataTable.columnReference("recordName"))
                    .column(metadataTable.columnReference("zoneName"))
                    .orderBy(metadataTable.columnReference("recordName")));
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"1:lists", defaultZoneID().zoneName()}, {"2:lists", defaultZoneID().zoneName()}};
        EXPECT_EQ(pairs, expected);
    });
}

TEST(InListChunks, ChunksCoverTheListInOrderWithinTheConnectionsLimit) {
    struct Case {
        int limit;
        std::size_t perValue;
        std::size_t other;
        std::size_t values;
        std::size_t expectedSize;
    };
    // Chunk size is (limit - other) / perValue: (999-0)/3 = 333, (999-2)/3 = 332, 9/3 = 3. With
    // limit 2 and three per value the quotient is 0, yet the size is 1; with zero values the
    // callback never runs.
    const Case cases[] = {
        {999, 3, 0, 400, 333}, {999, 3, 2, 400, 332}, {9, 3, 0, 3, 3},
        {2, 3, 0, 5, 1},       {999, 1, 0, 0, 999},
    };
    // One in-memory queue; each case sets its own limit before asking.
    db::DatabaseQueue queue;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", " << c.values << " values");
        queue.write([&](db::Database& db) {
            sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, c.limit);
            EXPECT_EQ(tessmoor::inListChunkSize(db, c.perValue, c.other), c.expectedSize);
            std::vector<int> values(c.values);
            // Values 0 to n-1, so order and coverage are easy to compare.
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>(i);
            std::vector<int> seen;
            tessmoor::forEachInListChunk(
                db, std::span<const int>(values), c.perValue,
                [&](std::span<const int> chunk) {
                    EXPECT_FALSE(chunk.empty());
                    EXPECT_LE(chunk.size(), c.expectedSize);
                    seen.insert(seen.end(), chunk.begin(), chunk.end());
                },
                c.other);
            // The chunks joined in call order must equal the input: no value lost, repeated or
            // reordered.
            EXPECT_EQ(seen, values);
        });
    }
}

}  // namespace
