/*
 * Tests the pending record zone change table. Changes are written with one `sql::Insert` built
 * from the table description and read back through the typed fetch and the generic row fetch. The
 * STRICT BLOB column refuses a text value.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/sql/Insert.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/SyncRecordFetches.h"
#include "tessmoor/metadata/PendingRecordZoneChange.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/MetadatabaseFixture.h"

using namespace tessmoor;
using metadatatest::MetadatabaseTest;
using metadatatest::Rows;

namespace {

const ck::RecordZoneID kZone("co.fennowick.Tessmoor.defaultZone");
const ck::RecordZoneID kFriendsZone("shared zone", "_friend");

TEST_F(MetadatabaseTest, PendingChangesComeBackInTheOrderTheyWereParked) {
    const std::vector<ck::PendingRecordZoneChange> changes = {
        ck::PendingRecordZoneChange::saveRecord(ck::RecordID("B:lockEvents", kZone)),
        ck::PendingRecordZoneChange::deleteRecord(ck::RecordID("A:lockEvents", kFriendsZone)),
        ck::PendingRecordZoneChange::saveRecord(ck::RecordID("A:lockEvents", kFriendsZone)),
        // The same change twice is two rows.
        ck::PendingRecordZoneChange::saveRecord(ck::RecordID("B:lockEvents", kZone)),
    };
    // All records go into a single Insert statement.
    sql::Insert insert(PendingRecordZoneChange::tableDescription());
    for (const auto& change : changes) insert.record(PendingRecordZoneChange{change});

    // Inserting and reading inside one write, so the read sees the new rows.
    const auto read = write([&](db::Database& db) {
        executeStatement(db, insert);
        return fetchAllPendingRecordZoneChanges(
            db, sql::Select(PendingRecordZoneChange::tableDescription()));
    });

    // Rows come back in insertion order, and the duplicate save stays as a second row.
    EXPECT_EQ(read, changes);
    // The generic fetch gives the same changes, each wrapped in the table type.
    const auto records =
        write([](db::Database& db) { return fetchAllTableRows<PendingRecordZoneChange>(db); });
    std::vector<PendingRecordZoneChange> expected;
    for (const auto& change : changes) expected.push_back({change});
    EXPECT_EQ(records, expected);
}

// A text value bound to the STRICT BLOB column fails with SQLITE_CONSTRAINT_DATATYPE, and nothing
// is stored.
TEST_F(MetadatabaseTest, TheStrictColumnRefusesText) {
    const auto error = thrownDatabaseError([&] {
        write([](db::Database& db) {
            executeStatement(db, sql::Insert(PendingRecordZoneChange::tableDescription())
                                     .values(std::vector<sql::QueryBinding>{"saveRecord"}));
        });
    });

    EXPECT_EQ(error.extendedResultCode, SQLITE_CONSTRAINT_DATATYPE);
    EXPECT_EQ(rows("SELECT * FROM tessmoor_icloud_pendingRecordZoneChanges"), Rows{});
}

}  // namespace
