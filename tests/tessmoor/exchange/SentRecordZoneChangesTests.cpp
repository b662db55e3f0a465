/*
 * Tests how handleSentRecordZoneChanges treats a private engine's refused saves and refused
 * deletions. Each case calls clearAll, seeds an "items" row and its stored server copy where
 * needed, and hands the failures to the handler. It then checks four things: the LoggingState's
 * log, the IDs fetched from the scripted private and shared databases, the item's metadata as
 * classified by actionOnItem, and the issues reported since clearAll. In every test here the log
 * ends with a "zones+" entry followed by a "records+" entry. Entries that remove or requeue
 * deletions come before those two, and the refetch is answered before the final entry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/RecordZone.h"
#include "tessmoor/exchange/Dispatcher.h"
#include "tessmoor/exchange/MetadataOperations.h"
#include "tests/tessmoor/exchange/SentFixture.h"

namespace senttest {
namespace {

using Failed = ck::SyncEngineEvent::FailedRecordSave;
using Deletes = foundation::OrderedMap<ck::RecordID, ck::CKError>;

// What a refused save or deletion ended in, besides what went back to the engine's state.
enum class Action { none, refetched, cleared, merged, reset, alreadyGone };

// Gives each Action a name so a failed EXPECT_EQ prints words instead of enum values; "?" is
// reached only by a value outside the enum.
const char* name(Action action) {
    switch (action) {
        case Action::none:
            return "none";
        case Action::refetched:
            return "refetched";
        case Action::cleared:
            return "cleared";
        case Action::merged:
            return "merged";
        case Action::reset:
            return "reset";
        case Action::alreadyGone:
            return "alreadyGone";
    }
    return "?";
}

// Puts the server's copy under the key the handler reads it from, so a refused save can be merged
// with that copy without a fetch.
ck::CKError changedOnServer(const std::shared_ptr<ck::Record>& serverRecord) {
    return ck::CKError(ck::CKErrorCode::serverRecordChanged,
                       {{ck::kRecordChangedErrorServerRecordKey, serverRecord}});
}

// Adds helpers around one row, "i1" of "items", whose fate each case classifies.
class SentRecordZoneChangesTest : public SentTest {
protected:
    // "i1" of "items" in list "l1", sent with a server copy tagged "stored".
    void itemWithServerCopy() {
        // The list row goes in first because "items"."listID" references "lists"; takeParked then
        // discards the capture of these inserts, so they don't show up later as the handler's
        // doing.
        appWrite(R"(INSERT INTO "lists" ("id") VALUES ('l1');
                    INSERT INTO "items" ("id", "listID", "title") VALUES ('i1', 'l1', 'local'))");
        takeParked();
        // The copy tagged "stored" becomes the last known server record; a merge is recognised
        // later by that tag turning into "server".
        keepServerCopy(serverCopy("items", "i1", "stored"));
    }

    // Keeps `sent` as the in-flight copy of its row, as handing it to the engine does.
    void handOver(const std::shared_ptr<ck::Record>& sent) {
        // Writes `sent` as the row's in-flight copy, the state the handler finds when the engine
        // reports back on it.
        write([&](db::Database& db) { tessmoor::keepInFlightRecordWrite(db, *sent); });
    }

    // What the handling of one refused save of "i1" did to it.
    Action actionOnItem() {
        // The checks run in a fixed order and the first match wins: any shared-database request
        // means refetched, whatever the metadata shows; no metadata row means none; no stored copy
        // means cleared; a copy tagged "server" means merged; a nulled "listID" means reset.
        if (!sharedRequests().empty()) return Action::refetched;
        const auto row = metadataOf(idOf("i1", "items"));
        if (!row) return Action::none;
        if (!row->lastKnownServerRecord) return Action::cleared;
        if (row->lastKnownServerRecord->recordChangeTag() == "server") return Action::merged;
        // quote() turns SQL NULL into the text NULL; the row was inserted with 'l1', so this
        // matches only when the handling cleared the list reference.
        if (texts(R"(SELECT quote("listID") FROM "items" WHERE "id" = 'i1')") ==
            std::vector<std::string>{"NULL"})
            return Action::reset;
        return Action::none;
    }
};

TEST_F(SentRecordZoneChangesTest, EachRefusedSaveIsResolvedRequeuedOrReported) {
    const ck::RecordID item = idOf("i1", "items");
    const std::string save = saveOf(item);
    // The description the handler produces when it asks the engine to save the default zone again.
    const std::string zone =
        ck::PendingDatabaseChange::saveZone(ck::RecordZone(kZone)).description();
    // For each code: the zone changes and record changes expected after "zones+ " and "records+ "
    // in the log, and what happened to the row.
    struct Case {
        int code;
        std::string zones;
        std::string records;
        Action action;
    };
    // Empty lists and no action: the refusal must have been reported.
    const std::vector<Case> cases = {
        {0, "", "", Action::none},         {1, "", "", Action::none},
        {2, "", "", Action::none},         {3, "", save, Action::none},
        {4, "", save, Action::none},       {5, "", "", Action::none},
        {6, "", save, Action::none},       {7, "", save, Action::none},
        {8, "", "", Action::none},         {9, "", save, Action::none},
        {10, "", "", Action::refetched},   {11, "", save, Action::cleared},
        {12, "", "", Action::none},        {13, "", "", Action::none},
        {14, "", save, Action::merged},    {15, "", save, Action::cleared},
        {16, "", "", Action::none},        {17, "", "", Action::none},
        {18, "", "", Action::none},        {19, "", "", Action::none},
        {20, "", save, Action::none},      {21, "", "", Action::none},
        {22, "", save, Action::none},      {23, "", save, Action::none},
        {24, "", "", Action::none},        {25, "", "", Action::none},
        {26, zone, save, Action::cleared}, {27, "", save, Action::none},
        {28, "", "", Action::none},        {29, "", "", Action::none},
        {30, "", "", Action::none},        {31, "", "", Action::reset},
        {32, "", "", Action::none},        {33, "", "", Action::none},
        {34, "", save, Action::none},      {35, "", "", Action::none},
        {36, "", save, Action::none},      {37, "", "", Action::none},
        {99, "", "", Action::none},
    };
    // Every known code plus 99, a value outside them, runs through the same setup.
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        // Resets rows, metadata, the engine and the request and issue counters, so each code is
        // judged on its own.
        clearAll();
        itemWithServerCopy();
        // Built on the server copy, as a send is.
        const auto sent = serverCopy("items", "i1", "stored");
        // `sent` carries the same "stored" tag as the kept copy, the same as a save built from
        // that copy.
        handOver(sent);
        // Only the code equal to serverRecordChanged carries a server copy, with title "server" at
        // time 5 and tag "server", so its merge can be told apart from the stored copy.
        const ck::CKError error =
            c.code == ck::CKErrorCode::serverRecordChanged
                ? changedOnServer(serverCopy("items", "i1", "server", {{"title", "server", 5}}, 5))
                : ck::CKError(c.code);

        // One refused save and nothing else, so the log holds exactly the two lists the handler
        // hands back.
        handle({Failed{sent, error}});

        EXPECT_EQ(state().log(),
                  (std::vector<std::string>{"zones+ " + c.zones, "records+ " + c.records}));
        const Action action = actionOnItem();
        EXPECT_EQ(name(action), std::string(name(c.action)));
        // A case with no action and nothing requeued counts as reported, and must yield exactly
        // one issue; every other case must yield none.
        const bool reported = c.action == Action::none && c.records.empty();
        EXPECT_EQ(newIssues(), reported ? std::vector<std::string>{"Tessmoor CloudKit Failure"}
                                        : std::vector<std::string>{});
        // Guards the table itself: no code may be both left alone and unreported.
        EXPECT_TRUE(action != Action::none || !c.records.empty() || !newIssues().empty());
    }
}

// A save refused as malformed without the server's copy is never dropped: the copy is
// fetched from the delivering engine's database, and whatever the fetch gives, the save goes
// back to the state.
TEST_F(SentRecordZoneChangesTest, ARejectedSaveWithoutTheServersCopyIsFetchedAndSentAgain) {
    const ck::RecordID item = idOf("i1", "items");
    // `server` prepares the scripted private database before the send; `reported` says whether the
    // outcome must raise the failure issue.
    struct Case {
        const char* what;
        std::function<void()> server;
        Action action;
        bool reported;
    };
    // In this order: each case's server state stays for the next.
    const Case cases[] = {
        {"the server lacks the record: sent afresh", [] {}, Action::cleared, false},
        {"the server has it: merged",
         [&] {
             container->privateDatabase->store(
                 serverCopy("items", "i1", "server", {{"title", "server", 5}}, 5));
         },
         Action::merged, false},
        {"the fetch fails: reported, the stored copy kept",
         [&] { container->privateDatabase->failRecord(item, ck::CKErrorCode::networkFailure); },
         Action::none, true},
    };
    // clearAll does not reset the scripted database, so a record stored by the second case is
    // still there for the third, whose fetch is then made to fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearAll();
        itemWithServerCopy();
        c.server();
        // Tagged "sent", which differs from both the stored copy's tag and the server's tag.
        const auto sent = serverCopy("items", "i1", "sent");
        handOver(sent);

        handle({Failed{sent, ck::CKError(ck::CKErrorCode::serverRejectedRequest)}});

        // In all three cases the handler makes exactly one private fetch, for the item, even when
        // that fetch fails.
        EXPECT_EQ(privateRequests(), std::vector<ck::RecordID>{item});
        // The save goes back to the state whatever the fetch returned.
        EXPECT_EQ(state().log(), (std::vector<std::string>{"zones+ ", "records+ " + saveOf(item)}));
        EXPECT_EQ(name(actionOnItem()), std::string(name(c.action)));
        EXPECT_EQ(newIssues(), c.reported ? std::vector<std::string>{"Tessmoor CloudKit Failure"}
                                          : std::vector<std::string>{});
    }
}

TEST_F(SentRecordZoneChangesTest, EachRefusedDeletionIsResolvedRequeuedOrReported) {
    const ck::RecordID item = idOf("i1", "items");
    // `back` is the entry for a deletion handed to the engine again, and `off` is the entry for a
    // deletion taken off the state.
    const std::string back = "records+ " + deletionOf(item);
    const std::string off = "records- " + deletionOf(item);
    // `reported` expects exactly one issue; otherwise none may appear.
    struct Case {
        int code;
        std::string atOnce;  // what the write did to the state, if anything
        Action action;
        bool reported;
    };
    std::vector<Case> cases = {
        {31, off, Action::refetched, false},  {11, "", Action::alreadyGone, false},
        {26, "", Action::alreadyGone, false}, {0, "", Action::none, true},
        {1, "", Action::none, true},          {10, "", Action::none, true},
        {14, "", Action::none, true},         {15, "", Action::none, true},
        {37, "", Action::none, true},         {99, "", Action::none, true},
    };
    // The refusals the platform's own engine keeps pending, and 22: sent again.
    for (const int code : {3, 4, 6, 7, 9, 20, 22, 23, 27, 34, 36}) {
        // These codes expect the deletion requeued at once, with no refetch and no issue.
        cases.push_back({code, back, Action::none, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        clearAll();
        // A single refused deletion with no saves, so any fetch or log entry is that deletion's.
        Deletes deletes;
        deletes.insertOrAssign(item, ck::CKError(c.code));

        handle({}, deletes);

        // The expected log is the immediate entry, if the case has one, followed by the handler's
        // two closing lists, which are empty here.
        std::vector<std::string> log;
        if (!c.atOnce.empty()) log.push_back(c.atOnce);
        log.insert(log.end(), {"zones+ ", "records+ "});
        EXPECT_EQ(state().log(), log);
        // A private fetch happens if and only if the case expects a refetch.
        EXPECT_EQ(!privateRequests().empty(), c.action == Action::refetched);
        EXPECT_EQ(newIssues(), c.reported ? std::vector<std::string>{"Tessmoor CloudKit Failure"}
                                          : std::vector<std::string>{});
        // Each code must be refetched, requeued, treated as already gone, or reported.
        EXPECT_TRUE(c.action != Action::none || !c.atOnce.empty() || c.reported);
    }
}

// Routes a whole SentRecordZoneChanges event through handleEvent, and checks that a batch
// failure's save reaches the state the same way a direct call does.
TEST_F(SentRecordZoneChangesTest, TheDispatcherHandsTheSentChangesToTheHandler) {
    clearAll();
    const auto sent = serverCopy("items", "i1", "sent");
    ck::SyncEngineEvent::SentRecordZoneChanges changes;
    changes.failedRecordSaves.push_back(
        Failed{sent, ck::CKError(ck::CKErrorCode::batchRequestFailed)});

    tessmoor::handleEvent(*engine, ck::SyncEngineEvent(changes), *sending);

    EXPECT_EQ(state().log(),
              (std::vector<std::string>{"zones+ ", "records+ " + saveOf(sent->recordID())}));
}

// With nothing sent, failed or deleted, the handler still hands back two empty lists, zone changes
// first, and makes no fetch and reports nothing.
TEST_F(SentRecordZoneChangesTest, AnEmptyOutcomeHandsBackTwoEmptyListsDatabaseChangesFirst) {
    clearAll();
    handle({});
    EXPECT_EQ(state().log(), (std::vector<std::string>{"zones+ ", "records+ "}));
    EXPECT_TRUE(privateRequests().empty());
    EXPECT_TRUE(newIssues().empty());
}

// One batch mixes an unknown item, a server-changed save, a save into a missing zone and a
// deletion refused for a reference.
TEST_F(SentRecordZoneChangesTest, ChangesGoBackInFailureOrderAndOnlyAfterTheRefetch) {
    clearAll();
    // A zone other than kZone, so the zone that goes back to the state can only come from c's
    // failure.
    const ck::RecordZoneID otherZone("zoneC");
    const auto a = serverCopy("items", "a", "sent");
    const auto b = serverCopy("items", "b", "sent");
    // The row of "b" holds an edit the refused save carried, which outlives the merge.
    appWrite(R"(INSERT INTO "lists" ("id") VALUES ('l1');
                INSERT INTO "items" ("id", "listID", "title") VALUES ('b', 'l1', 'mine'))");
    // Discards the capture of the inserts, so that only the stored copy and the in-flight copy of
    // "b" remain as setup.
    takeParked();
    keepServerCopy(b);
    handOver(b);
    // "c" is made directly in the other zone, with no row or metadata behind it.
    auto c = ck::Record::make("items", idOf("c", "items", otherZone));
    const ck::RecordID refused = idOf("d", "items");
    Deletes deletes;
    deletes.insertOrAssign(refused, ck::CKError(ck::CKErrorCode::referenceViolation));

    // Failure order is a, b, c; the records+ entry must list the saves in exactly this order.
    handle({Failed{a, ck::CKError(ck::CKErrorCode::unknownItem)},
            Failed{b, changedOnServer(serverCopy("items", "b", "server", {{"title", "B", 5}}, 5))},
            Failed{c, ck::CKError(ck::CKErrorCode::zoneNotFound)}},
           deletes);

    // The refused deletion leaves the state first; only the other zone goes to zones+; the three
    // saves go back in one entry.
    EXPECT_EQ(state().log(),
              (std::vector<std::string>{
                  "records- " + deletionOf(refused),
                  "zones+ " +
                      ck::PendingDatabaseChange::saveZone(ck::RecordZone(otherZone)).description(),
                  "records+ " + saveOf(a->recordID()) + ", " + saveOf(b->recordID()) + ", " +
                      saveOf(c->recordID())}));
    // Only the referenced deletion is refetched; none of the refused saves causes a fetch.
    EXPECT_EQ(privateRequests(), std::vector<ck::RecordID>{refused});
    // The re-fetch had been answered before anything went back.
    EXPECT_EQ(state().requestsSeen().back(), privateRequestsBefore + 1);
    // Merged before it went back.
    EXPECT_EQ(metadataOf(b->recordID())->lastKnownServerRecord->recordChangeTag(), "server");
    // The title stays "mine" after b's merge, while the stored copy above now carries the "server"
    // tag.
    EXPECT_EQ(texts(R"(SELECT "title" FROM "items" WHERE "id" = 'b')"),
              std::vector<std::string>{"mine"});
    EXPECT_TRUE(newIssues().empty());
}

// A write that fails keeps nothing, so every refused deletion goes back to the state: the
// one refused for a reference as well, which the write would have kept as unsynced.
TEST_F(SentRecordZoneChangesTest, RefusedDeletionsGoBackWhenTheWriteFails) {
    clearAll();
    // A temporary trigger that aborts any insert into the unsynced-ID table, so the handler's
    // attempt to keep the referenced deletion as unsynced makes its whole write fail.
    database->writeWithoutTransaction([](db::Database& db) {
        db.execute(R"(CREATE TEMP TRIGGER "refuse" BEFORE INSERT
                      ON "tessmoor_icloud_unsyncedRecordIDs"
                      BEGIN SELECT RAISE(ABORT, 'refused'); END)");
    });
    const ck::RecordID busy = idOf("a", "items");
    const ck::RecordID referenced = idOf("b", "items");
    Deletes deletes;
    deletes.insertOrAssign(busy, ck::CKError(ck::CKErrorCode::batchRequestFailed));
    deletes.insertOrAssign(referenced, ck::CKError(ck::CKErrorCode::referenceViolation));

    handle({}, deletes);

    // Both deletions go back together, in insertion order, before the two empty closing lists.
    EXPECT_EQ(state().log(), (std::vector<std::string>{
                                 "records+ " + deletionOf(busy) + ", " + deletionOf(referenced),
                                 "zones+ ", "records+ "}));
    // No refetch follows, because the failed write kept nothing.
    EXPECT_TRUE(privateRequests().empty());
    // The failed write is reported once.
    EXPECT_EQ(newIssues(), std::vector<std::string>{"Tessmoor CloudKit Failure"});
    // Removes the trigger from the temp schema it was created in.
    database->writeWithoutTransaction(
        [](db::Database& db) { db.execute(R"(DROP TRIGGER "temp"."refuse")"); });
}

TEST_F(SentRecordZoneChangesTest, AReferencedDeletionAlreadyUnsyncedIsNoErrorAndStillRefetches) {
    clearAll();
    const ck::RecordID referenced = idOf("b", "items");
    // The referenced record is already unsynced before the refusal arrives, so the handler's own
    // insert meets an existing ID.
    write([&](db::Database& db) {
        tessmoor::executeStatement(db, tessmoor::UnsyncedRecordID::insert(referenced));
    });
    Deletes deletes;
    deletes.insertOrAssign(referenced, ck::CKError(ck::CKErrorCode::referenceViolation));

    handle({}, deletes);

    // The existing ID raises no issue, and the record is still refetched and taken off the state.
    EXPECT_EQ(privateRequests(), std::vector<ck::RecordID>{referenced});
    EXPECT_EQ(state().log(), (std::vector<std::string>{"records- " + deletionOf(referenced),
                                                       "zones+ ", "records+ "}));
    EXPECT_TRUE(newIssues().empty());
}

}  // namespace
}  // namespace senttest
