/*
 * Tests SyncMetadata, the row type of tessmoor_icloud_metadata. It covers how make derives the
 * record name, parent fields and flags, and how equality and hashing cover every field. It checks
 * how rows and drafts are written and decoded by column position, and which errors bad rows raise.
 * It also pins the SQL text and bindings of the predicates that find rows by record ID, zone or
 * primary key, and checks them against real rows. Tests without a fixture build values in memory;
 * the MetadatabaseTest ones use its insert, rows and write helpers against the metadata table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/Delete.h"
#include "platform/sql/Insert.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Select.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/SyncMetadata.h"
#include "tests/platform/cloudkit/RecordExpectations.h"
#include "tests/tessmoor/metadata/MetadatabaseFixture.h"

using namespace tessmoor;
using metadatatest::MetadatabaseTest;
using metadatatest::Rows;

namespace {

using Value = db::DatabaseValue;

// This zone gets no owner here, and the rendering test shows it binds as "__defaultOwner__".
// kSharedZone binds "_friend".
const ck::RecordZoneID kMetadataZone("co.fennowick.Tessmoor.defaultZone");
const ck::RecordZoneID kSharedZone("co.fennowick.Tessmoor.defaultZone", "_friend");

// A one-column table with a text primary key, used as the source table for record names and
// primary-key lookups.
const sql::TableDescription kLockEvents{
    .name = "lockEvents",
    .columns = {{.name = "id", .kind = sql::ColumnKind::text}},
    .primaryKey = "id",
};

// The change tag and encrypted value make this record's system-fields archive differ from its
// all-fields archive.
std::shared_ptr<ck::Record> serverRecord(const std::string& recordName) {
    auto record = ck::Record::make("lockEvents", ck::RecordID(recordName, kMetadataZone));
    record->setRecordChangeTag("7");
    record->setEncryptedValue("state", "locked");
    return record;
}

// A plain row: no parent, no archives.
SyncMetadata plainMetadata(std::string key, std::string type = "lockEvents",
                           const ck::RecordZoneID& zone = kMetadataZone) {
    // Passes no parent type or key, no server records, no share, and userModificationTime 1.
    return SyncMetadata::make(std::move(key), std::move(type), zone.zoneName(), zone.ownerName(),
                              std::nullopt, std::nullopt, nullptr, nullptr, nullptr, 1);
}

std::vector<std::string> recordNamesWhere(db::Database& db, const sql::QueryFragment& condition) {
    const auto& table = SyncMetadata::tableDescription();
    // Sorting by recordName lets results be compared as lists whatever the insert order.
    auto select = sql::Select(table)
                      .column(table.columnReference("recordName"))
                      .where(condition)
                      .orderBy(table.columnReference("recordName"));
    return fetchAllValues<std::string>(db, select);
}

// ---- Building records ----

TEST(SyncMetadata, BuildsGeneratedFieldsAsSQLiteDoes) {
    const auto record = serverRecord("K:lockEvents");
    const auto share = ck::Share::make(*record, ck::RecordID("share-1", kMetadataZone));

    // The same record is given as both the last known server record and its all-fields form,
    // together with a share.
    const auto child = SyncMetadata::make("K", "lockEvents", "zone", "owner", "M", "macSessions",
                                          record, record, share, 42);
    // recordName is key, colon, type: "K" and "lockEvents" give "K:lockEvents". parentRecordName
    // follows the same rule.
    EXPECT_EQ(child.id, (SyncMetadata::ID{"K", "lockEvents"}));
    EXPECT_EQ(child.recordName, "K:lockEvents");
    EXPECT_EQ(child.parentRecordID, (SyncMetadata::ParentID{"M", "macSessions"}));
    EXPECT_EQ(child.parentRecordName, "M:macSessions");
    // The two flags follow from a server record and a share being present, while _isDeleted
    // defaults to false.
    EXPECT_TRUE(child._hasLastKnownServerRecord);
    EXPECT_TRUE(child._isShared);
    EXPECT_FALSE(child._isDeleted);
    EXPECT_EQ(child.userModificationTime, 42);

    // The parent key "M" is given without a parent type, so both parent fields come out null.
    const auto orphan = SyncMetadata::make("K", "lockEvents", "zone", "owner", "M", std::nullopt,
                                           nullptr, nullptr, nullptr, 42);
    EXPECT_EQ(orphan.parentRecordID, std::nullopt);
    EXPECT_EQ(orphan.parentRecordName, std::nullopt);
    EXPECT_FALSE(orphan._hasLastKnownServerRecord);
    EXPECT_FALSE(orphan._isShared);
}

TEST(SyncMetadata, EqualityAndHashTakeEveryField) {
    const auto record = serverRecord("K:lockEvents");
    const auto base = SyncMetadata::make("K", "lockEvents", "zone", "owner", "M", "macSessions",
                                         record, record, nullptr, 42);
    const auto same = base;
    EXPECT_EQ(base, same);
    EXPECT_EQ(std::hash<SyncMetadata>{}(base), std::hash<SyncMetadata>{}(same));

    // Each lambda alters one field. Even replacing lastKnownServerRecord with a copy holding the
    // same fields must make the value unequal.
    const std::function<void(SyncMetadata&)> changes[] = {
        [](SyncMetadata& m) { m.id.recordPrimaryKey = "L"; },
        [](SyncMetadata& m) { m.id.recordType = "macSessions"; },
        [](SyncMetadata& m) { m.zoneName = "other"; },
        [](SyncMetadata& m) { m.ownerName = "other"; },
        [](SyncMetadata& m) { m.recordName = "other"; },
        [](SyncMetadata& m) { m.parentRecordID.reset(); },
        [](SyncMetadata& m) { m.parentRecordName.reset(); },
        // The same fields in another object.
        [](SyncMetadata& m) { m.lastKnownServerRecord = m.lastKnownServerRecord->copy(); },
        [](SyncMetadata& m) { m._lastKnownServerRecordAllFields.reset(); },
        [&](SyncMetadata& m) {
            m.share = ck::Share::make(*record, ck::RecordID("s", kMetadataZone));
        },
        [](SyncMetadata& m) { m._isDeleted = true; },
        [](SyncMetadata& m) { m._hasLastKnownServerRecord = false; },
        [](SyncMetadata& m) { m._isShared = true; },
        [](SyncMetadata& m) { m.userModificationTime = 43; },
        [&](SyncMetadata& m) { m._inFlightRecord = record; },
        [](SyncMetadata& m) { m._reachedServer = true; },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        auto changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        // The hash must change for every single-field change too, so it cannot skip any field.
        EXPECT_NE(std::hash<SyncMetadata>{}(changed), std::hash<SyncMetadata>{}(base))
            << "change " << i;
    }
}

TEST(SyncMetadata, IDsCompareAndHashByBothTexts) {
    const SyncMetadata::ID id{"K", "lockEvents"};
    EXPECT_EQ(id, (SyncMetadata::ID{"K", "lockEvents"}));
    EXPECT_NE(id, (SyncMetadata::ID{"K", "macSessions"}));
    // Keys compare case-sensitively: "k" differs from "K".
    EXPECT_NE(id, (SyncMetadata::ID{"k", "lockEvents"}));
    EXPECT_EQ(std::hash<SyncMetadata::ID>{}(id),
              std::hash<SyncMetadata::ID>{}(SyncMetadata::ID{"K", "lockEvents"}));
    // Swapping key and type changes the hash, so the pair is not hashed order-independently.
    EXPECT_NE(std::hash<SyncMetadata::ParentID>{}({"K", "lockEvents"}),
              std::hash<SyncMetadata::ParentID>{}({"lockEvents", "K"}));
}

// ---- Writing and reading rows ----

TEST_F(MetadatabaseTest, WritesTheWritableColumnsAndReadsTheRecordBack) {
    const auto record = serverRecord("K:lockEvents");
    const auto share = ck::Share::make(*record, ck::RecordID("share-1", kMetadataZone));
    // sent differs from record only in its "state" value and is written as the in-flight record.
    const auto sent = serverRecord("K:lockEvents");
    sent->setEncryptedValue("state", ck::RecordValue(std::string("sent")));
    auto written = SyncMetadata::make("K", "lockEvents", "zone", "owner", "M", "macSessions",
                                      record, record, share, 42, sent);
    written._reachedServer = true;

    insert(written);

    // lastKnownServerRecord and share hold system-fields archives, while the all-fields column and
    // _inFlightRecord hold full archives.
    EXPECT_EQ(rows("SELECT lastKnownServerRecord, _lastKnownServerRecordAllFields, share, "
                   "_inFlightRecord FROM tessmoor_icloud_metadata"),
              (Rows{{Value(ck::archiveSystemFields(*record)), Value(ck::archiveAllFields(*record)),
                     Value(ck::archiveSystemFields(*share)), Value(ck::archiveAllFields(*sent))}}));
    const auto read = write([](db::Database& db) { return fetchAllTableRows<SyncMetadata>(db); });
    ASSERT_EQ(read.size(), 1u);
    const auto& row = read[0];
    EXPECT_EQ(row.id, written.id);
    EXPECT_EQ(row.zoneName, "zone");
    EXPECT_EQ(row.ownerName, "owner");
    EXPECT_EQ(row.recordName, "K:lockEvents");
    EXPECT_EQ(row.parentRecordID, written.parentRecordID);
    EXPECT_EQ(row.parentRecordName, "M:macSessions");
    ASSERT_TRUE(row.lastKnownServerRecord && row._lastKnownServerRecordAllFields && row.share);
    ck::expectSameSystemFields(*row.lastKnownServerRecord, *record);
    // Decoding a system-fields archive yields a record without its encrypted values.
    EXPECT_TRUE(row.lastKnownServerRecord->encryptedValues().empty());
    ck::expectSameFields(*row._lastKnownServerRecordAllFields, *record);
    ck::expectSameSystemFields(*row.share, *share);
    EXPECT_FALSE(row._isDeleted);
    EXPECT_TRUE(row._hasLastKnownServerRecord);
    EXPECT_TRUE(row._isShared);
    EXPECT_EQ(row.userModificationTime, 42);
    ASSERT_TRUE(row._inFlightRecord);
    ck::expectSameFields(*row._inFlightRecord, *sent);
    EXPECT_TRUE(row._reachedServer);
    // Reading the same row as a Draft also restores the in-flight record and _reachedServer.
    const auto drafts =
        write([](db::Database& db) { return fetchAllTableRows<SyncMetadata::Draft>(db); });
    ASSERT_EQ(drafts.size(), 1u);
    ASSERT_TRUE(drafts[0]._inFlightRecord);
    ck::expectSameFields(*drafts[0]._inFlightRecord, *sent);
    EXPECT_TRUE(drafts[0]._reachedServer);
}

TEST_F(MetadatabaseTest, DraftsInsertTheRecordWithoutItsGeneratedFields) {
    auto metadata = plainMetadata("K");
    metadata.parentRecordID = SyncMetadata::ParentID{"M", "macSessions"};
    metadata._isDeleted = true;
    const auto draft = SyncMetadata::Draft::of(metadata);
    // The draft binds one value per draft column, so the insert fills every draft column.
    EXPECT_EQ(SyncMetadata::Draft::tableDescription().columns.size(), draft.bindings().size());

    insert(draft);

    // recordName and parentRecordName come from the database, built from the draft's key, type and
    // parent. The deleted flag reads back as 1.
    EXPECT_EQ(rows("SELECT recordName, parentRecordName, _isDeleted FROM "
                   "tessmoor_icloud_metadata"),
              (Rows{{Value("K:lockEvents"), Value("M:macSessions"), Value(1)}}));
    const auto drafts =
        write([](db::Database& db) { return fetchAllTableRows<SyncMetadata::Draft>(db); });
    // Reading the row back as a Draft gives a value equal to the one inserted.
    EXPECT_EQ(drafts, std::vector<SyncMetadata::Draft>{draft});
}

TEST_F(MetadatabaseTest, ADraftWithoutKeyReadsWithoutID) {
    const auto drafts = write([](db::Database& db) {
        // These are the draft columns in order. The second column is NULL, so the draft gets no id
        // while the zone and time still decode.
        return fetchAllValues<SyncMetadata::Draft>(
            db, sql::QueryFragment("SELECT 'K', NULL, 'z', 'o', NULL, NULL, NULL, NULL, NULL, "
                                   "0, 5, NULL, 0"));
    });
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].id, std::nullopt);
    EXPECT_EQ(drafts[0].zoneName, "z");
    EXPECT_EQ(drafts[0].userModificationTime, 5);
}

TEST_F(MetadatabaseTest, DecodesAnySelectOfTheColumnsInOrder) {
    struct Case {
        const char* columns;
        std::optional<SyncMetadata::ParentID> parent;
        std::optional<std::string> parentRecordName;
    };
    // SyncMetadata decodes 17 columns by position: key, type, zone, owner, recordName, parent key,
    // parent type, parentRecordName, three archives, _isDeleted, the two flags, time, in-flight
    // record and _reachedServer. A parent ID needs both parent texts, so 'p' with NULL, or NULL
    // with 'P', gives none.
    const Case cases[] = {
        {"'K', 'T', 'z', 'o', 'K:T', 'p', 'P', 'p:P', NULL, NULL, NULL, 1, 0, 0, 9, NULL, 1",
         SyncMetadata::ParentID{"p", "P"}, "p:P"},
        {"'K', 'T', 'z', 'o', 'K:T', 'p', NULL, NULL, NULL, NULL, NULL, 1, 0, 0, 9, NULL, 1",
         std::nullopt, std::nullopt},
        {"'K', 'T', 'z', 'o', 'K:T', NULL, 'P', NULL, NULL, NULL, NULL, 1, 0, 0, 9, NULL, 1",
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = write([&](db::Database& db) {
            return fetchAllValues<SyncMetadata>(
                db, sql::QueryFragment(std::string("SELECT ") + c.columns));
        });
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].id, (SyncMetadata::ID{"K", "T"}));
        EXPECT_EQ(read[0].recordName, "K:T");
        EXPECT_EQ(read[0].parentRecordID, c.parent) << c.columns;
        EXPECT_EQ(read[0].parentRecordName, c.parentRecordName) << c.columns;
        EXPECT_EQ(read[0].lastKnownServerRecord, nullptr);
        EXPECT_EQ(read[0]._lastKnownServerRecordAllFields, nullptr);
        EXPECT_EQ(read[0].share, nullptr);
        EXPECT_TRUE(read[0]._isDeleted);
        EXPECT_FALSE(read[0]._hasLastKnownServerRecord);
        EXPECT_FALSE(read[0]._isShared);
        EXPECT_EQ(read[0].userModificationTime, 9);
        // The final 1 decodes as _reachedServer true, while the NULL before it leaves no in-flight
        // record.
        EXPECT_TRUE(read[0]._reachedServer);
    }
}

TEST_F(MetadatabaseTest, ANullRequiredColumnFailsTheRowNamingIt) {
    struct Case {
        const char* columns;
        int columnIndex;
        const char* columnName;
    };
    // Each row also holds an unreadable archive: a required column before it is checked first.
    const Case cases[] = {
        {"NULL AS a, NULL AS b, 'z', 'o', 'n', NULL, NULL, NULL, x'00', NULL, NULL, 0, 0, 0, 1", 0,
         "a"},
        {"'K', NULL AS recordType, 'z', 'o', 'n', NULL, NULL, NULL, x'00', NULL, NULL, 0, 0, 0, 1",
         1, "recordType"},
        {"'K', 'T', NULL AS zoneName, 'o', 'n', NULL, NULL, NULL, x'00', NULL, NULL, 0, 0, 0, 1", 2,
         "zoneName"},
        {"'K', 'T', 'z', 'o', NULL AS recordName, NULL, NULL, NULL, x'00', NULL, NULL, 0, 0, 0, 1",
         4, "recordName"},
        {"'K', 'T', 'z', 'o', 'n', NULL, NULL, NULL, NULL, NULL, NULL, NULL AS d, 0, 0, 1", 11,
         "d"},
        {"'K', 'T', 'z', 'o', 'n', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, NULL AS s, 1", 13,
         "s"},
        {"'K', 'T', 'z', 'o', 'n', NULL, NULL, NULL, NULL, NULL, NULL, 0, 0, 0, NULL AS t", 14,
         "t"},
    };
    for (const auto& c : cases) {
        // The aliases show that the reported column name comes from the result columns of the
        // statement, not from the table definition.
        const auto error = schematest::thrownDecodingError([&] {
            write([&](db::Database& db) {
                fetchAllValues<SyncMetadata>(
                    db, sql::QueryFragment(std::string("SELECT ") + c.columns));
            });
        });
        EXPECT_EQ(error.columnIndex, c.columnIndex) << c.columns;
        EXPECT_EQ(error.columnName, c.columnName) << c.columns;
    }
}

TEST_F(MetadatabaseTest, AnUnreadableArchiveFailsTheRowWithItsOwnError) {
    const auto record = serverRecord("K:lockEvents");
    // A record's system-fields archive, put where a share archive is expected.
    const Value recordArchive(ck::archiveSystemFields(*record));
    struct Case {
        std::string column;  // which archive column holds the bytes
        Value bytes;
        const std::type_info& error;
    };
    // A three-byte blob and an empty blob both fail to unarchive. A record archive in the share
    // column fails with the representation error instead.
    const Case cases[] = {
        {"lastKnownServerRecord", Value(db::DatabaseValue::Blob{0, 1, 2}),
         typeid(ck::UnarchivingError)},
        {"_lastKnownServerRecordAllFields", Value(db::DatabaseValue::Blob{}),
         typeid(ck::UnarchivingError)},
        // A record's archive where a share's is expected.
        {"share", recordArchive, typeid(SystemFieldsRepresentationDecodingError)},
    };
    for (const auto& c : cases) {
        write([&](db::Database& db) {
            // Clearing first means each case reads only the row carrying its one bad archive.
            db.execute("DELETE FROM tessmoor_icloud_metadata");
            // The column name is spliced into the SQL in double quotes, while the bytes go in as a
            // bound parameter.
            db.execute(
                "INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, "
                "zoneName, ownerName, userModificationTime, \"" +
                    c.column + "\") VALUES ('K', 'T', 'z', 'o', 1, ?)",
                {c.bytes});
        });
        try {
            write([](db::Database& db) { fetchAllTableRows<SyncMetadata>(db); });
            ADD_FAILURE() << c.column << ": no error";
        } catch (const std::exception& error) {
            // typeid compares exact dynamic types, so a subclass of the expected error would fail
            // the check.
            EXPECT_EQ(typeid(error), c.error) << c.column;
        }
    }
}

TEST_F(MetadatabaseTest, OneKeyInTwoTablesIsTwoRecords) {
    // Rows with the same key but different record types get different ids and different record
    // names.
    insert(plainMetadata("K", "lockEvents"), plainMetadata("K", "macSessions"));

    const auto read = write([](db::Database& db) { return fetchAllTableRows<SyncMetadata>(db); });

    ASSERT_EQ(read.size(), 2u);
    EXPECT_NE(read[0].id, read[1].id);
    EXPECT_EQ(read[0].recordName, "K:lockEvents");
    EXPECT_EQ(read[1].recordName, "K:macSessions");
}

// ---- Predicates ----

struct FragmentCase {
    sql::QueryFragment fragment;
    std::string sql;
    std::vector<sql::QueryBinding> bindings;
};

// Each case pins both the exact SQL text and the bindings in order.
TEST(SyncMetadataPredicates, RenderTheSystemsTexts) {
    const ck::RecordID a("A:lockEvents", kMetadataZone);
    const ck::RecordID b("B:lockEvents", kSharedZone);
    const ck::RecordID ids[] = {a, b};
    const auto uuid = *foundation::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The table name holds both quote kinds. As an identifier its double quote is doubled, and as
    // a string literal its single quote is doubled.
    const sql::TableDescription quoted{
        .name = "we'ird\"table",
        .columns = {{.name = "key", .kind = sql::ColumnKind::text}},
        .primaryKey = "key",
    };
    // Record ID lookups bind record name, zone and owner in that order. An empty ID list renders
    // "IN ()" with no bindings, and a UUID key is bound as the UUID value with the type after it.
    const FragmentCase cases[] = {
        {SyncMetadata::TableColumns::hasLastKnownServerRecord(),
         "((\"tessmoor_icloud_metadata\".\"hasLastKnownServerRecord\" = 1) AND "
         "(\"tessmoor_icloud_metadata\".\"lastKnownServerRecord\" OR 1))",
         {}},
        {SyncMetadata::TableColumns::isShared(),
         "((\"tessmoor_icloud_metadata\".\"isShared\" = 1) AND "
         "(\"tessmoor_icloud_metadata\".\"share\" OR 1))",
         {}},
        {findMetadataByRecordID(b),
         "(((\"tessmoor_icloud_metadata\".\"recordName\") = (?)) AND "
         "((\"tessmoor_icloud_metadata\".\"zoneName\") = (?))) AND "
         "((\"tessmoor_icloud_metadata\".\"ownerName\") = (?))",
         {"B:lockEvents", "co.fennowick.Tessmoor.defaultZone", "_friend"}},
        {findMetadataInZone(b.zoneID()),
         "\"tessmoor_icloud_metadata\".\"zoneName\" = ? AND "
         "\"tessmoor_icloud_metadata\".\"ownerName\" = ?",
         {"co.fennowick.Tessmoor.defaultZone", "_friend"}},
        {metadataRecordIDRowValue(a),
         "(?, ?, ?)",
         {"A:lockEvents", "co.fennowick.Tessmoor.defaultZone", "__defaultOwner__"}},
        {findMetadataByRecordIDs(ids),
         "(\"tessmoor_icloud_metadata\".\"recordName\", \"tessmoor_icloud_metadata\".\"zoneName\", "
         "\"tessmoor_icloud_metadata\".\"ownerName\") IN ((?, ?, ?), (?, ?, ?))",
         {"A:lockEvents", "co.fennowick.Tessmoor.defaultZone", "__defaultOwner__", "B:lockEvents",
          "co.fennowick.Tessmoor.defaultZone", "_friend"}},
        {findMetadataByRecordIDs({}),
         "(\"tessmoor_icloud_metadata\".\"recordName\", \"tessmoor_icloud_metadata\".\"zoneName\", "
         "\"tessmoor_icloud_metadata\".\"ownerName\") IN ()",
         {}},
        {findMetadataByPrimaryKey(kLockEvents, uuid),
         "\"tessmoor_icloud_metadata\".\"recordPrimaryKey\" = ? AND "
         "\"tessmoor_icloud_metadata\".\"recordType\" = ?",
         {uuid, "lockEvents"}},
        {recordNameExpression(kLockEvents), "\"lockEvents\".\"id\" || ':' || 'lockEvents'", {}},
        {recordNameExpression(quoted),
         "\"we'ird\"\"table\".\"key\" || ':' || 'we''ird\"table'",
         {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.fragment.sql(), c.sql);
        EXPECT_EQ(c.fragment.bindings(), c.bindings) << c.sql;
    }
}

TEST(SyncMetadataPredicates, RecordNameExpressionNeedsAPrimaryKey) {
    // A table without a primary key has no column to build a record name from, so this throws.
    EXPECT_THROW(recordNameExpression(sql::TableDescription{.name = "t"}), std::invalid_argument);
}

TEST_F(MetadatabaseTest, FlagPredicatesSelectTheRowsWhoseFlagIsOne) {
    // The four rows cover no archives, zero-length archives, only a record, and only a share.
    // Their record names come out as "key:t".
    write([](db::Database& db) {
        db.execute(
            "INSERT INTO tessmoor_icloud_metadata (recordPrimaryKey, recordType, zoneName, "
            "ownerName, userModificationTime, lastKnownServerRecord, share) VALUES "
            "('none', 't', 'z', 'o', 1, NULL, NULL), "
            "('empty', 't', 'z', 'o', 1, x'', x''), "
            "('record', 't', 'z', 'o', 1, x'01', NULL), "
            "('share', 't', 'z', 'o', 1, NULL, x'01')");
    });
    struct Case {
        sql::QueryFragment predicate;
        const char* plain;
    };
    const Case cases[] = {
        {SyncMetadata::TableColumns::hasLastKnownServerRecord(), "hasLastKnownServerRecord = 1"},
        {SyncMetadata::TableColumns::isShared(), "isShared = 1"},
    };
    // Each predicate must select the same rows as a plain flag check. Its negation must match "IS
    // NOT TRUE", which also takes in rows whose flag is NULL.
    for (const auto& c : cases) {
        write([&](db::Database& db) {
            EXPECT_EQ(recordNamesWhere(db, c.predicate),
                      recordNamesWhere(db, sql::QueryFragment(c.plain)))
                << c.plain;
            const auto negated = sql::QueryFragment("NOT (").append(c.predicate).append(")");
            EXPECT_EQ(recordNamesWhere(db, negated),
                      recordNamesWhere(db, sql::QueryFragment(c.plain).append(" IS NOT TRUE")))
                << c.plain;
        });
    }
    // The zero-length blob row counts as having a server record, just like the row with one byte.
    EXPECT_EQ(write([](db::Database& db) {
                  return recordNamesWhere(db,
                                          SyncMetadata::TableColumns::hasLastKnownServerRecord());
              }),
              (std::vector<std::string>{"empty:t", "record:t"}));
}

TEST_F(MetadatabaseTest, RecordIDListsFindTheirRowsAndNothingElse) {
    // otherZone gets no owner, so it binds the same owner as kMetadataZone.
    const ck::RecordZoneID otherZone("other");
    insert(plainMetadata("A"), plainMetadata("B"), plainMetadata("C"),
           plainMetadata("A", "macSessions"));
    // Same record name as A, in another zone.
    write([&](db::Database& db) {
        // C keeps its record name and owner but moves to zone 'other'.
        db.execute(
            "UPDATE tessmoor_icloud_metadata SET zoneName = 'other' WHERE "
            "recordPrimaryKey = 'C'");
    });
    const ck::RecordID a("A:lockEvents", kMetadataZone);
    const ck::RecordID b("B:lockEvents", kMetadataZone);
    const ck::RecordID cInOtherZone("C:lockEvents", otherZone);
    const ck::RecordID cInDefaultZone("C:lockEvents", kMetadataZone);
    const ck::RecordID aOfFriend("A:lockEvents", kSharedZone);

    struct Case {
        std::vector<ck::RecordID> ids;
        std::vector<std::string> found;
    };
    // An empty list finds nothing, and ID order does not matter because results are sorted. C
    // matches only in its new zone. A under the friend owner matches nothing, because name, zone
    // and owner must all agree. The A row of macSessions never matches, since its record name is
    // "A:macSessions".
    const Case cases[] = {
        {{}, {}},
        {{a}, {"A:lockEvents"}},
        {{b, a}, {"A:lockEvents", "B:lockEvents"}},
        {{cInOtherZone}, {"C:lockEvents"}},
        {{cInDefaultZone, aOfFriend}, {}},
    };
    write([&](db::Database& db) {
        for (const auto& c : cases) {
            EXPECT_EQ(recordNamesWhere(db, findMetadataByRecordIDs(c.ids)), c.found);
            // Single-ID cases must give the same rows through findMetadataByRecordID.
            if (c.ids.size() == 1) {
                EXPECT_EQ(recordNamesWhere(db, findMetadataByRecordID(c.ids[0])), c.found);
            }
        }
    });
}

TEST_F(MetadatabaseTest, PrimaryKeyLookupBindsTheKeyAsTheTableStoresIt) {
    const auto uuid = *foundation::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The UUID row's key is stored as lowercase text. The UUID lookup must bind it so that it
    // matches that text.
    insert(plainMetadata(uuid.lowercaseString()), plainMetadata("K"),
           plainMetadata("K", "macSessions"));

    write([&](db::Database& db) {
        EXPECT_EQ(recordNamesWhere(db, findMetadataByPrimaryKey(kLockEvents, uuid)),
                  std::vector<std::string>{recordNameOfRow(kLockEvents, uuid)});
        // A text key "K" finds only the lockEvents row, not the macSessions row with the same key.
        EXPECT_EQ(recordNamesWhere(db, findMetadataByPrimaryKey(kLockEvents, "K")),
                  std::vector<std::string>{"K:lockEvents"});
    });
}

TEST_F(MetadatabaseTest, RecordNameOfARowIsWhatTheExpressionSelects) {
    const std::string key = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    const auto selected = write([&](db::Database& db) {
        // Creates the real lockEvents table so the expression can be evaluated against a stored
        // row.
        db.execute("CREATE TABLE \"lockEvents\" (\"id\" TEXT PRIMARY KEY NOT NULL)");
        db.execute("INSERT INTO \"lockEvents\" VALUES (?)", {Value(key)});
        return fetchAllValues<std::string>(
            db, sql::Select(kLockEvents).column(recordNameExpression(kLockEvents)));
    });

    // The SQL expression and the C++ function must agree. A text key keeps its case, while a UUID
    // key renders in lowercase.
    EXPECT_EQ(selected, std::vector<std::string>{recordNameOfRow(kLockEvents, key)});
    EXPECT_EQ(recordNameOfRow(kLockEvents, key), key + ":lockEvents");
    EXPECT_EQ(recordNameOfRow(kLockEvents, *foundation::UUID::parse(key)),
              "e621e1f8-c36c-495a-93fc-0c247a3e6e5f:lockEvents");
}

}  // namespace
