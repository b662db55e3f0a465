/*
 * Checks what the engine does after the server refuses a send. It covers the SQL that resets a
 * foreign key, forgetting a kept server copy, running each delete action as a captured local
 * change, rejecting stored defaults that are not one value, and finding the refused row from its
 * record type and name. It also covers taking the shared copy after a permission failure and a
 * merge whose settling write fails. The fixture builds on `SentTest` and starts each test with
 * `clearAll`. `rows` writes application rows, then discards their captured changes and zeroes
 * their modification times so any later capture stands out. Tests call the tessmoor functions
 * directly or pass `FailedRecordSave` events to `handle`, then check rows, parked changes and
 * reported issues.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/foundation/Date.h"
#include "tessmoor/exchange/FailedSendActions.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tests/tessmoor/exchange/SentFixture.h"

namespace senttest {
namespace {

using Failed = ck::SyncEngineEvent::FailedRecordSave;
using tessmoor::ForeignKey;
using tessmoor::ForeignKeyAction;

// A nullable key from `from` to `lists.id` that does nothing on update. Only the delete action
// varies between uses.
ForeignKey foreignKey(std::string from, ForeignKeyAction onDelete) {
    return ForeignKey{.table = "lists",
                      .from = std::move(from),
                      .to = "id",
                      .onUpdate = ForeignKeyAction::noAction,
                      .onDelete = onDelete,
                      .isNotNull = false};
}

class FailedSendActionsTest : public SentTest {
protected:
    FailedSendActionsTest() { clearAll(); }

    // Rows as the application wrote them, their captured changes taken away and their
    // metadata time set back to 0, so any later capture shows.
    void rows(const std::string& sql) {
        appWrite(sql);
        takeParked();
        write([](db::Database& db) {
            db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "userModificationTime" = 0)");
        });
    }

    // Reads the value through `quote()`: NULL reads "NULL" and text keeps its quotes, as in 'l1'.
    // A missing row gives an empty vector.
    std::vector<std::string> column(const std::string& table, const std::string& column,
                                    const std::string& key) {
        return texts("SELECT quote(\"" + column + "\") FROM \"" + table + "\" WHERE \"id\" = '" +
                     key + "'");
    }
};

// SET NULL binds only the key. SET DEFAULT binds the default first and the key second, matching
// the order of the two placeholders.
TEST_F(FailedSendActionsTest, TheResetStatementsReadAsWritten) {
    const auto setNull = tessmoor::foreignKeyResetSQL(
        foreignKey("listID", ForeignKeyAction::setNull), "i1", itemsTable(), std::nullopt);
    EXPECT_EQ(setNull.sql(),
              "UPDATE \"items\"\nSET \"listID\" = NULL\nWHERE (\"items\".\"id\") = (?)");
    const auto setDefault =
        tessmoor::foreignKeyResetSQL(foreignKey("listID", ForeignKeyAction::setDefault), "i1",
                                     itemsTable(), sql::QueryBinding(std::int64_t{0}));
    EXPECT_EQ(setDefault.sql(),
              "UPDATE \"items\"\nSET \"listID\" = (?)\nWHERE (\"items\".\"id\") = (?)");
    EXPECT_EQ(setDefault.bindings(),
              (std::vector<sql::QueryBinding>{std::int64_t{0}, std::string("i1")}));
}

// The time is set to 7 so the check after clearing can show that the modification time did not
// move.
TEST_F(FailedSendActionsTest, ClearingForgetsTheServerCopyAndKeepsEverythingElse) {
    rows(R"(INSERT INTO "lists" ("id") VALUES ('l1');
            INSERT INTO "items" ("id", "listID") VALUES ('i1', 'l1'))");
    write([](db::Database& db) {
        db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "userModificationTime" = 7)");
    });
    const auto copy = serverCopy("items", "i1", "stored");
    keepServerCopy(copy);
    const auto before = metadataOf(copy->recordID());
    ASSERT_TRUE(before && before->lastKnownServerRecord);

    tessmoor::clearLastKnownServerRecord(*engine, *copy);

    const auto after = metadataOf(copy->recordID());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->lastKnownServerRecord, nullptr);
    // Only the version is forgotten: its values and their times stay.
    ASSERT_NE(after->_lastKnownServerRecordAllFields, nullptr);
    EXPECT_EQ(after->_lastKnownServerRecordAllFields->recordID(), copy->recordID());
    EXPECT_EQ(after->zoneName, before->zoneName);
    EXPECT_EQ(after->ownerName, before->ownerName);
    EXPECT_EQ(after->userModificationTime, before->userModificationTime);
    EXPECT_TRUE(takeParked().empty());
    EXPECT_TRUE(newIssues().empty());
}

// A refusal that arrives after the server answered a later send or fetch (a confirmed save of
// the record made anew, say) is of a copy the row no longer holds: the copy given since stays,
// with or without a tag of its own, as it tells the row's unsent edits from the server's values.
TEST_F(FailedSendActionsTest, ALateRefusalLeavesTheCopyGivenSince) {
    // Each case re-keeps the copy tagged "7" and refuses a copy of it with another tag. Only a
    // refusal carrying the kept tag "7" clears it; tag "6" or no tag leaves it in place.
    rows(R"(INSERT INTO "lists" ("id") VALUES ('l1');
            INSERT INTO "items" ("id", "listID") VALUES ('i1', 'l1'))");
    struct Case {
        const char* what;
        std::optional<std::string> refusedTag;
        bool cleared;
    } cases[] = {
        {"built on the copy: forgotten", "7", true},
        {"built on an older copy: kept", "6", false},
        {"sent as a new record before the copy came: kept", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto copy = serverCopy("items", "i1", "7");
        write([&](db::Database& db) {
            tessmoor::setServerRecordOfMetadata(db, copy->recordID(), copy.get());
        });
        auto refused = copy->copy();
        refused->setRecordChangeTag(c.refusedTag);

        tessmoor::forgetRefusedServerCopy(*engine, *refused);

        const auto after = metadataOf(copy->recordID());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->lastKnownServerRecord == nullptr, c.cleared);
    }
    EXPECT_TRUE(newIssues().empty());
}

// Every row points at a missing list ('gone'). After a captured reset, the row is either gone with
// a deletion parked or updated with a save parked. In the updated case its modification time rises
// above the 0 that `rows` set. A reset that cannot run throws, leaves 'gone' and parks nothing.
TEST_F(FailedSendActionsTest, EachDeleteActionIsALocalChangeThatIsSent) {
    struct Case {
        std::string name;
        std::string table;
        std::string key;
        ForeignKeyAction action;
        std::function<void()> stored;    // the stored record type, if any
        std::vector<std::string> value;  // the column after, none: row gone
        bool captured;                   // else nothing runs and the reset throws
    };
    const std::vector<Case> cases = {
        {"SET NULL on an orphan",
         "items",
         "i1",
         ForeignKeyAction::setNull,
         nullptr,
         {"NULL"},
         true},
        {"CASCADE", "items", "i1", ForeignKeyAction::cascade, nullptr, {}, true},
        {"SET DEFAULT to the stored default",
         "notes",
         "n1",
         ForeignKeyAction::setDefault,
         [this] { storeRecordType("notes", "listID", "'l0'"); },
         {"'l0'"},
         true},
        {"SET DEFAULT without a default",
         "notes",
         "n1",
         ForeignKeyAction::setDefault,
         [this] { storeRecordType("notes", "listID", std::nullopt); },
         {"NULL"},
         true},
        {"SET DEFAULT without a stored record type",
         "notes",
         "n1",
         ForeignKeyAction::setDefault,
         nullptr,
         {"'gone'"},
         false},
        {"SET DEFAULT of a column the record type does not describe",
         "notes",
         "n1",
         ForeignKeyAction::setDefault,
         [this] { storeRecordType("notes", "other", "'l0'"); },
         {"'gone'"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAll();
        // `foreign_keys` is a per-connection setting and SQLite ignores it inside a transaction.
        // It is therefore switched off on the writer outside one, so the orphan rows can be
        // inserted, and switched back on before the reset.
        database->writeWithoutTransaction(
            [](db::Database& db) { db.execute(R"(PRAGMA foreign_keys = OFF)"); });
        rows(R"(INSERT INTO "lists" ("id") VALUES ('l0');
                INSERT INTO "items" ("id", "listID") VALUES ('i1', 'gone');
                INSERT INTO "notes" ("id", "listID") VALUES ('n1', 'gone'))");
        database->writeWithoutTransaction(
            [](db::Database& db) { db.execute(R"(PRAGMA foreign_keys = ON)"); });
        // Without a stored record type, the SET DEFAULT case has nothing to read a default from,
        // and the reset throws.
        if (c.stored) c.stored();
        const auto table = c.table == "items" ? itemsTable() : notesTable();

        if (c.captured) {
            tessmoor::resetForeignKey(*engine, foreignKey("listID", c.action), c.key, table);
        } else {
            EXPECT_ANY_THROW(
                tessmoor::resetForeignKey(*engine, foreignKey("listID", c.action), c.key, table));
        }

        EXPECT_EQ(column(c.table, "listID", c.key), c.value);
        const auto id = idOf(c.key, c.table);
        const auto parked = takeParked();
        if (!c.captured) {
            EXPECT_TRUE(parked.empty());
        } else if (c.value.empty()) {
            EXPECT_EQ(parked, std::vector<std::string>{deletionOf(id)});
        } else {
            EXPECT_EQ(parked, std::vector<std::string>{saveOf(id)});
            EXPECT_GT(metadataOf(id)->userModificationTime, 0);
        }
        EXPECT_TRUE(newIssues().empty());
    }
}

// Resetting to NULL throws here. The row keeps 'l1' and no change is captured.
TEST_F(FailedSendActionsTest, SettingANotNullColumnToNullFailsAndLeavesTheRow) {
    rows(R"(INSERT INTO "lists" ("id") VALUES ('l1');
            INSERT INTO "tags" ("id", "listID") VALUES ('t1', 'l1'))");
    EXPECT_ANY_THROW(tessmoor::resetForeignKey(
        *engine, foreignKey("listID", ForeignKeyAction::setNull), "t1", tagsTable()));
    EXPECT_EQ(column("tags", "listID", "t1"), std::vector<std::string>{"'l1'"});
    EXPECT_TRUE(takeParked().empty());
}

// A stored default that is not one value runs nothing: neither a second statement, nor a
// comment that swallows the key's condition and hands its own "?" the key, which would set
// every row; nor a stored record type that no longer describes the column.
TEST_F(FailedSendActionsTest, ATamperedStoredDefaultIsReportedAndRunsNothing) {
    // Each case stores a default or a column that must not be run. The referential refusal of n1
    // must then report exactly one issue, delete no item, leave both notes at 'l1' and park
    // nothing.
    struct Case {
        const char* what;
        std::string column;
        std::string defaultValue;
    };
    const Case cases[] = {
        {"a second statement", "listID", R"(0); DELETE FROM "items"; --)"},
        {"an unterminated comment after its own parameter", "listID", "?) /*"},
        {"a parameter", "listID", "?"},
        {"two values", "listID", "1, 2"},
        {"a column the record type does not describe", "other", "'l0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearAll();
        rows(R"(INSERT INTO "lists" ("id") VALUES ('l0'), ('l1'), ('n1');
                INSERT INTO "items" ("id", "listID") VALUES ('i1', 'l1');
                INSERT INTO "notes" ("id", "listID") VALUES ('n1', 'l1'), ('n2', 'l1'))");
        takeParked();
        storeRecordType("notes", c.column, c.defaultValue);

        // The refusal reaches the reset through `handle`, as a failed save event, rather than
        // through `resetForeignKey` directly.
        handle({Failed{serverCopy("notes", "n1", "sent"),
                       ck::CKError(ck::CKErrorCode::referenceViolation)}});

        EXPECT_EQ(newIssues(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
        EXPECT_EQ(texts(R"(SELECT "id" FROM "items")"), std::vector<std::string>{"i1"});
        EXPECT_EQ(texts(R"(SELECT quote("listID") FROM "notes" ORDER BY "id")"),
                  (std::vector<std::string>{"'l1'", "'l1'"}));
        EXPECT_TRUE(takeParked().empty());
    }
}

// The key is everything before the last colon, so the hostile key, colons included, is found
// whole. The table comes from the record type, not the name: "i1:lists" of type items resets
// items' i1. No colon, an empty key or an unknown type find nothing; that is reported, and the
// shared database is not asked.
TEST_F(FailedSendActionsTest, ARefusedRecordIsFoundByItsTypeAndItsKeyBeforeTheLastColon) {
    const std::string hostile = R"(a:b'); DELETE FROM "items"; --)";
    struct Case {
        std::string name;
        std::string recordName;
        std::string recordType;
        std::string resetKey;  // empty: nothing is found, the refusal is reported
    };
    const std::vector<Case> cases = {
        {"a key holding colons and SQL", hostile + ":items", "items", hostile},
        {"a name that names another table", "i1:lists", "items", "i1"},
        {"no colon", "i1", "items", ""},
        {"an empty key", ":items", "items", ""},
        {"a type that is not synchronized", "i1:items", "unknown", ""},
    };
    for (const int code :
         {ck::CKErrorCode::referenceViolation, ck::CKErrorCode::permissionFailure}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + ", code " + std::to_string(code));
            clearAll();
            rows(R"(INSERT INTO "lists" ("id") VALUES ('l1');
                    INSERT INTO "items" ("id", "listID") VALUES ('i1', 'l1'), ('i2', 'l1'))");
            // The hostile key is inserted as a quoted literal, so three items point at 'l1' before
            // the refusal.
            appWrite("INSERT INTO \"items\" (\"id\", \"listID\") VALUES (" +
                     sql::quoteLiteral(hostile) + ", 'l1')");
            takeParked();
            auto record = ck::Record::make(c.recordType, ck::RecordID(c.recordName, kZone));

            handle({Failed{record, ck::CKError(code)}});

            if (c.resetKey.empty()) {
                EXPECT_EQ(newIssues(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
                EXPECT_TRUE(sharedRequests().empty());
            } else if (code == ck::CKErrorCode::referenceViolation) {
                // The row of the whole key is reset, and only that row.
                EXPECT_EQ(texts("SELECT quote(\"listID\") FROM \"items\" WHERE \"id\" = " +
                                sql::quoteLiteral(c.resetKey)),
                          std::vector<std::string>{"NULL"});
                // The count drops from 3 to 2: only the whole key's row lost its list.
                EXPECT_EQ(texts(R"(SELECT count(*) FROM "items" WHERE "listID" = 'l1')"),
                          std::vector<std::string>{"2"});
                EXPECT_TRUE(newIssues().empty());
            } else {
                // Not in the shared database: the row is removed locally, by its whole key.
                EXPECT_EQ(sharedRequests(), std::vector<ck::RecordID>{record->recordID()});
                // The row of the whole key is gone, and the other two items remain.
                EXPECT_EQ(texts("SELECT count(*) FROM \"items\" WHERE \"id\" = " +
                                sql::quoteLiteral(c.resetKey)),
                          std::vector<std::string>{"0"});
                EXPECT_EQ(texts(R"(SELECT count(*) FROM "items")"), std::vector<std::string>{"2"});
            }
        }
    }
}

// The local row carries an unsent edit. If the shared database still has the record, its copy
// replaces the row, with tag "shared", even though the local time is 1000. If the record is gone,
// the row and its metadata are removed. If the fetch fails, the row stays as 'local', its metadata
// stays, and one issue is reported.
TEST_F(FailedSendActionsTest, APermissionFailureTakesTheSharedCopyOrRemovesTheRow) {
    struct Case {
        std::string name;
        std::string key;
        std::function<void(fetchedtest::ScriptedDatabase&, const ck::RecordID&)> shared;
        std::vector<std::string> title;  // after; none: row gone
        bool metadataKept;
        bool reported;
    };
    const std::vector<Case> cases = {
        {"still there",
         "i1",
         [this](fetchedtest::ScriptedDatabase& shared, const ck::RecordID&) {
             shared.store(serverCopy("items", "i1", "shared", {{"title", "shared", 1}}, 1));
         },
         {"'shared'"},
         true,
         false},
        {"gone", "i2", nullptr, {}, false, false},
        {"unreachable",
         "i3",
         [](fetchedtest::ScriptedDatabase& shared, const ck::RecordID& id) {
             shared.failRecord(id, ck::CKErrorCode::networkFailure);
         },
         {"'local'"},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAll();
        rows(
            "INSERT INTO \"lists\" (\"id\") VALUES ('l1');"
            "INSERT INTO \"items\" (\"id\", \"listID\", \"title\") VALUES ('" +
            c.key + "', 'l1', 'local')");
        // An unsent local edit, newer than anything the shared copy carries.
        write([](db::Database& db) {
            db.execute(R"(UPDATE "tessmoor_icloud_metadata" SET "userModificationTime" = 1000)");
        });
        const auto id = idOf(c.key, "items");
        if (c.shared) c.shared(*container->sharedDatabase, id);

        handle({Failed{serverCopy("items", c.key, "sent"),
                       ck::CKError(ck::CKErrorCode::permissionFailure)}});

        EXPECT_EQ(column("items", "title", c.key), c.title);
        const auto metadata = metadataOf(id);
        EXPECT_EQ(metadata.has_value(), c.metadataKept);
        if (c.title == std::vector<std::string>{"'shared'"}) {
            ASSERT_TRUE(metadata && metadata->lastKnownServerRecord);
            EXPECT_EQ(metadata->lastKnownServerRecord->recordChangeTag(), "shared");
        }
        EXPECT_TRUE(takeParked().empty());
        EXPECT_EQ(newIssues(), c.reported ? std::vector<std::string>{"Tessmoor CloudKit Failure"}
                                          : std::vector<std::string>{});
        // The state log reads the same in all three cases, whatever the shared database answered.
        EXPECT_EQ(state().log(), (std::vector<std::string>{"zones+ ", "records+ "}));
    }
}

// A refused save whose merge leaves nothing to send is settled in the write of the merge:
// should that write fail, nothing of it stays, and the save goes out again as it was.
TEST_F(FailedSendActionsTest, ARefusedSaveWhoseMergeFailsToCommitGoesOutAgain) {
    // The row and both server copies hold the same fields, so the merge leaves nothing to send.
    rows(R"(INSERT INTO "lists" ("id") VALUES ('l1');
            INSERT INTO "items" ("id", "listID") VALUES ('i1', 'l1'))");
    // The row as it is, sent, and the server's copy of it: nothing is left to send.
    const std::vector<fetchedtest::Field> row{{"listID", ck::RecordValue(std::string("l1")), 1},
                                              {"title", ck::RecordValue(std::string()), 1}};
    const auto copy = serverCopy("items", "i1", "7", row);
    // Tag "7" is kept both as the known server copy and as the in-flight record, so the merge has
    // a refused save to settle.
    write([&](db::Database& db) {
        tessmoor::setServerRecordOfMetadata(db, copy->recordID(), copy.get());
        tessmoor::keepInFlightRecordWrite(db, *copy);
    });
    const auto server = serverCopy("items", "i1", "8", row);
    server->setModificationDate(foundation::Date(2000));
    write([](db::Database& db) {
        // The trigger aborts any update of `_inFlightRecord`, so the write that settles the
        // refused save fails and nothing of it stays.
        db.execute(R"(CREATE TEMP TRIGGER "failSettling"
            BEFORE UPDATE OF "_inFlightRecord" ON "tessmoor_icloud_metadata"
            BEGIN SELECT RAISE(ABORT, 'settling refused'); END)");
    });
    // With the settling write failing, the merge returns true and reports an issue.
    EXPECT_TRUE(tessmoor::mergeRefusedSaveServerRecord(*engine, *copy, server->copy()));
    EXPECT_EQ(newIssues(), std::vector<std::string>{"Tessmoor CloudKit Failure"});

    write([](db::Database& db) { db.execute(R"(DROP TRIGGER "failSettling")"); });
    // Once the trigger is dropped, the same merge over the same copies returns false.
    EXPECT_FALSE(tessmoor::mergeRefusedSaveServerRecord(*engine, *copy, server->copy()));
    EXPECT_EQ(newIssues(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
}

}  // namespace
}  // namespace senttest
