/*
 * Tests the stored form of an unsynced record ID, a row of record name, zone name and owner name.
 * Static tests check conversion to and from ck::RecordID and the SQL and bindings that the find,
 * findAll and insert helpers render. Fixture tests write rows through insertIDs and read them back
 * through stored(), whose fixed sort lets expected vectors be compared element by element. The
 * last two tests check failures: a parameter list longer than SQLite's limit, and a NULL column
 * met while decoding.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/UnsyncedRecordID.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/MetadatabaseFixture.h"

using namespace tessmoor;
using metadatatest::MetadatabaseTest;

namespace {

const ck::RecordZoneID kUnsyncedZone("co.fennowick.Tessmoor.defaultZone");
const ck::RecordZoneID kOtherZone("other");
// Same zone name as kUnsyncedZone but with the owner "_friend", so IDs in it differ from kA only
// by owner.
const ck::RecordZoneID kFriendsDefaultZone("co.fennowick.Tessmoor.defaultZone", "_friend");

// kA, kAInOtherZone and kAOfFriend share a record name and differ only by zone or owner, so the
// tests can show that matching uses all three columns.
const ck::RecordID kA("A:lockEvents", kUnsyncedZone);
const ck::RecordID kB("B:macSessions", kUnsyncedZone);
const ck::RecordID kAInOtherZone("A:lockEvents", kOtherZone);
const ck::RecordID kAOfFriend("A:lockEvents", kFriendsDefaultZone);

class UnsyncedRecordIDTest : public MetadatabaseTest {
protected:
    // All inserts run in one write; a repeated ID adds no row, because the insert ends with ON
    // CONFLICT DO NOTHING.
    void insertIDs(const std::vector<ck::RecordID>& ids) {
        write([&](db::Database& db) {
            for (const auto& id : ids) executeStatement(db, UnsyncedRecordID::insert(id));
        });
    }

    // The stored IDs, in record name, zone, owner order.
    std::vector<ck::RecordID> stored() {
        const auto rows = write([](db::Database& db) {
            const auto& table = UnsyncedRecordID::tableDescription();
            return fetchAllUnsyncedRecordIDs(db, UnsyncedRecordID::selectAll()
                                                     .orderBy(table.columnReference("recordName"))
                                                     .orderBy(table.columnReference("zoneName"))
                                                     .orderBy(table.columnReference("ownerName")));
        });
        std::vector<ck::RecordID> ids;
        for (const auto& row : rows) ids.push_back(row.recordID());
        return ids;
    }
};

TEST(UnsyncedRecordID, ConvertsToAndFromRecordIDs) {
    // Built from kAOfFriend, the row holds its three names, and recordID() rebuilds an equal
    // ck::RecordID.
    const UnsyncedRecordID row(kAOfFriend);
    EXPECT_EQ(row,
              (UnsyncedRecordID{"A:lockEvents", "co.fennowick.Tessmoor.defaultZone", "_friend"}));
    EXPECT_EQ(row.recordID(), kAOfFriend);
    // kA differs from kAOfFriend only by owner, and that alone makes the rows unequal.
    EXPECT_NE(UnsyncedRecordID(kA), row);
}

TEST(UnsyncedRecordID, FiltersRenderWithEveryNameBound) {
    const ck::RecordID ids[] = {kA, kAOfFriend};

    // One (?, ?, ?) group per ID, with the bindings flattened in ID order; kA's zone was built
    // without an owner, so its third binding is "__defaultOwner__".
    const auto findAll = UnsyncedRecordID::findAll(ids);
    EXPECT_EQ(findAll.sql(),
              "(\"tessmoor_icloud_unsyncedRecordIDs\".\"recordName\", "
              "\"tessmoor_icloud_unsyncedRecordIDs\".\"zoneName\", "
              "\"tessmoor_icloud_unsyncedRecordIDs\".\"ownerName\") IN ((?, ?, ?), (?, ?, ?))");
    EXPECT_EQ(findAll.bindings(),
              (std::vector<sql::QueryBinding>{"A:lockEvents", "co.fennowick.Tessmoor.defaultZone",
                                              "__defaultOwner__", "A:lockEvents",
                                              "co.fennowick.Tessmoor.defaultZone", "_friend"}));
    EXPECT_EQ(UnsyncedRecordID::find(kAOfFriend).bindings(),
              (std::vector<sql::QueryBinding>{"A:lockEvents", "co.fennowick.Tessmoor.defaultZone",
                                              "_friend"}));
    EXPECT_EQ(UnsyncedRecordID::insert(kA).queryFragment().sql(),
              "INSERT INTO \"tessmoor_icloud_unsyncedRecordIDs\" (\"recordName\", \"zoneName\", "
              "\"ownerName\") VALUES (?, ?, ?) ON CONFLICT DO NOTHING");
}

TEST_F(UnsyncedRecordIDTest, AnIDIsStoredOnce) {
    // kA is given twice but is stored once.
    insertIDs({kA, kB, kA});

    EXPECT_EQ(stored(), (std::vector<ck::RecordID>{kA, kB}));
}

TEST_F(UnsyncedRecordIDTest, DeletesTakeExactlyTheGivenIDs) {
    struct Case {
        std::vector<ck::RecordID> deleted;
        std::vector<ck::RecordID> left;
    };
    // The cases cover an empty list and an absent ID, both of which delete nothing, and
    // kAOfFriend, which must leave kA in place.
    const Case cases[] = {
        {{}, {kA, kAOfFriend, kAInOtherZone, kB}},
        {{kA, kB}, {kAOfFriend, kAInOtherZone}},
        {{kAOfFriend}, {kA, kAInOtherZone, kB}},
        {{ck::RecordID("missing", kUnsyncedZone)}, {kA, kAOfFriend, kAInOtherZone, kB}},
    };
    for (const auto& c : cases) {
        // The table is emptied before each case, so no case depends on the rows an earlier one
        // left.
        write(
            [](db::Database& db) { db.execute("DELETE FROM tessmoor_icloud_unsyncedRecordIDs"); });
        insertIDs({kA, kB, kAInOtherZone, kAOfFriend});

        write([&](db::Database& db) {
            executeStatement(db, UnsyncedRecordID::deleteRecordIDs(c.deleted));
        });

        // The size of the deleted list tells which case failed.
        EXPECT_EQ(stored(), c.left) << c.deleted.size();
    }
}

TEST_F(UnsyncedRecordIDTest, FindTellsOwnersApart) {
    insertIDs({kA, kAOfFriend});

    write([](db::Database& db) {
        // Deleting the friend's ID must leave kA, which has the same record name and zone.
        executeStatement(db, UnsyncedRecordID::deleteRecordID(kAOfFriend));
    });

    EXPECT_EQ(stored(), (std::vector<ck::RecordID>{kA}));
    const auto found = write([](db::Database& db) {
        return fetchAllUnsyncedRecordIDs(
            db, UnsyncedRecordID::selectAll().where(UnsyncedRecordID::find(kA)));
    });
    EXPECT_EQ(found, (std::vector<UnsyncedRecordID>{UnsyncedRecordID(kA)}));
}

TEST_F(UnsyncedRecordIDTest, AListTooLongForSQLiteFailsAndChangesNothing) {
    insertIDs({kA, kB});
    // Three parameters per ID, one ID more than the connection's limit allows.
    const int limit = write([](db::Database& db) {
        // Passing -1 reads the limit without changing it; with a limit of 999, for example, 334
        // IDs need 1002 parameters.
        return sqlite3_limit(db.handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    });
    const std::vector<ck::RecordID> ids(static_cast<std::size_t>(limit / 3 + 1), kA);

    const auto error = thrownDatabaseError([&] {
        write([&](db::Database& db) {
            executeStatement(db, UnsyncedRecordID::deleteRecordIDs(ids));
        });
    });

    EXPECT_EQ(error.message(), "too many SQL variables");
    EXPECT_EQ(stored(), (std::vector<ck::RecordID>{kA, kB}));
}

TEST_F(UnsyncedRecordIDTest, ANullColumnFailsTheRead) {
    const auto error = schematest::thrownDecodingError([&] {
        write([](db::Database& db) {
            // The query yields NULL in column 1, aliased zoneName, so the decoding error must
            // report that index and name.
            fetchAllUnsyncedRecordIDs(db, sql::QueryFragment("SELECT 'r', NULL AS zoneName, 'o'"));
        });
    });
    EXPECT_EQ(error.columnIndex, 1);
    EXPECT_EQ(error.columnName, "zoneName");
}

}  // namespace
