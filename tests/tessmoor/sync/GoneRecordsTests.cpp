#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/DatabaseScope.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/SyncEngineEvent.h"
#include "platform/cloudkit/SyncEngineOptions.h"
#include "platform/cloudkit/ZoneDeletionReason.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// Records the server no longer has: a device ends without them, as the server and the other
// device do, and waits for nothing of theirs.
namespace gonerecordstest {
namespace {

using Rows = std::vector<std::string>;
using synctest::answeredFetch;
using synctest::Device;
using synctest::serverRecords;
using synctest::TwoDevices;

const ck::RecordZoneID kDefaultZone{std::string(tessmoor::kDefaultZoneName)};

ck::RecordID recordID(const std::string& key, const std::string& table) {
    return ck::RecordID(key + ":" + table, kDefaultZone);
}

// A fetch the server answered before a list's deletion reaches the mac only after the
// deletion, and after a later fetch that moved past it.
struct LateFetch {
    const char* name;
    // The mac deletes the list and the server confirms it; else the phone deletes it and the
    // mac fetches the deletion.
    bool deletedOnMac;
    // The phone changed the title after the mac last fetched, before the fetch was answered.
    bool editedElsewhere;
    // The phone makes the list anew after the deletion, and the mac fetches it before the
    // late fetch arrives.
    bool madeAnew;
};

void PrintTo(const LateFetch& late, std::ostream* out) {
    *out << late.name;
}

class AFetchAnsweredBeforeADeletion : public TwoDevices,
                                      public ::testing::WithParamInterface<LateFetch> {};

INSTANTIATE_TEST_SUITE_P(
    , AFetchAnsweredBeforeADeletion,
    ::testing::Values(LateFetch{"TheMacsOwnDeletion", true, false, false},
                      LateFetch{"TheMacsOwnDeletionOfAnEditedList", true, true, false},
                      LateFetch{"TheMacsOwnDeletionThenMadeAnew", true, false, true},
                      LateFetch{"TheMacFetchesThePhonesDeletion", false, false, false},
                      LateFetch{"TheMacFetchesThePhonesDeletionOfAnEditedList", false, true, false},
                      LateFetch{"TheMacFetchesThePhonesDeletionThenMadeAnew", false, false, true}),
    [](const ::testing::TestParamInfo<LateFetch>& info) { return info.param.name; });

// The late fetch does not bring the list back on the mac; a list made anew after the
// deletion still reaches it, and the late copy does not undo that either.
TEST_P(AFetchAnsweredBeforeADeletion, DoesNotBringTheListBack) {
    const LateFetch late = GetParam();
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    if (late.editedElsewhere) {
        phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
        phone.send();
    }
    const auto answered = answeredFetch(mac);
    ASSERT_EQ(answered.modifications.size(), 1u);

    if (late.deletedOnMac) {
        mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        mac.send();
        mac.fetch();
        phone.fetch();
    } else {
        phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        phone.send();
        mac.fetch();
    }
    ASSERT_EQ(mac.rows(), Rows{});
    if (late.madeAnew) {
        phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Again'))");
        phone.send();
        mac.fetch();
        ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'Again'"});
    }
    mac.deliver(answered);
    quiesce();

    const Rows expected = late.madeAnew ? Rows{"lists|'l1'|'Again'"} : Rows{};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_EQ(serverRecords(mac),
              late.madeAnew ? Rows{kDefaultZone.zoneName() + "|l1:lists"} : Rows{});
    EXPECT_TRUE(mac.settled());
}

// The mac makes a list and sends it; the server saves it, but the result never reaches the
// mac, whose copy of the list is the record it sent, undated. A fetch answered then (now and
// then after the phone changed the title on top of the mac's save) reaches the mac only after
// the phone deleted the list and the mac fetched that: the late copy does not bring the list
// back, while a list the phone makes anew still arrives.
struct UnconfirmedList {
    const char* name;
    bool editedElsewhere;
    bool madeAnew;
};

void PrintTo(const UnconfirmedList& list, std::ostream* out) {
    *out << list.name;
}

class AListWhoseSaveWasNeverConfirmed : public TwoDevices,
                                        public ::testing::WithParamInterface<UnconfirmedList> {};

INSTANTIATE_TEST_SUITE_P(
    , AListWhoseSaveWasNeverConfirmed,
    ::testing::Values(UnconfirmedList{"Deleted", false, false},
                      UnconfirmedList{"EditedElsewhereThenDeleted", true, false},
                      UnconfirmedList{"MadeAnew", false, true}),
    [](const ::testing::TestParamInfo<UnconfirmedList>& info) { return info.param.name; });

TEST_P(AListWhoseSaveWasNeverConfirmed, IsNotBroughtBackByAFetchAnsweredBeforeItsDeletion) {
    const UnconfirmedList list = GetParam();
    const bool madeAnew = list.madeAnew;
    {
        // Another list first, so that the zone is there.
        mac.write(R"(INSERT INTO "lists" VALUES ('l0', 'Other'))");
        quiesce();
        mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
        const auto neverHeard = tessmoor::sendPendingRecordZoneChanges(
            *mac.cloudEngine()->parentSyncEngine(), {}, ck::DatabaseScope::privateDatabase);
        phone.fetch();
        if (list.editedElsewhere) {
            phone.write(R"(UPDATE "lists" SET "title" = 'Food' WHERE "id" = 'l1')");
            phone.send();
        }
        ck::SyncEngineEvent::FetchedRecordZoneChanges answered;
        answered.modifications.push_back(
            mac.cloudEngine()->mockDatabase()->record(recordID("l1", "lists"))->copy());
        phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
        phone.send();
        mac.fetch();
        ASSERT_EQ(mac.rows(), Rows{"lists|'l0'|'Other'"});
        if (madeAnew) {
            phone.write(R"(INSERT INTO "lists" VALUES ('l1', 'Again'))");
            phone.send();
        }
        mac.deliver(answered);
        quiesce();

        const Rows expected = madeAnew ? Rows{"lists|'l0'|'Other'", "lists|'l1'|'Again'"}
                                       : Rows{"lists|'l0'|'Other'"};
        EXPECT_EQ(mac.rows(), expected);
        EXPECT_EQ(phone.rows(), expected);
        EXPECT_TRUE(mac.settled());
    }
}

// The mac's deletion of a list is refused, the phone having added an item to it meanwhile:
// the list stays on the server and comes back to the mac, which still takes the phone's later
// title of it.
TEST_F(TwoDevices, AListWhoseDeletionIsRefusedForAnItemIsNoDeletedList) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    phone.write(R"(INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    phone.send();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    mac.send();
    ASSERT_EQ(mac.rows(), Rows{"lists|'l1'|'Groceries'"});
    phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
    phone.send();
    mac.fetch();
    quiesce();

    const Rows expected{"items|'i1'|'l1'|'milk'", "lists|'l1'|'Food'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
}

// The mac's deletion of a list goes out and its result is held back; the phone, which has not
// heard of it, edits the list, and its save makes the record anew on the server. The mac
// fetches that record while its deletion still waits for the result: the deletion goes out
// again and wins there too, so that neither the server nor the phone keeps a list the mac
// dropped for good.
TEST_F(TwoDevices, ARecordMadeAnewWhileItsDeletionAwaitsItsResultIsDeletedAgain) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries'))");
    quiesce();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l1')");
    const auto result = tessmoor::sendPendingRecordZoneChanges(
        *mac.cloudEngine()->parentSyncEngine(), {}, ck::DatabaseScope::privateDatabase);
    ASSERT_EQ(serverRecords(mac), Rows{});
    phone.write(R"(UPDATE "lists" SET "title" = 'Food')");
    phone.send();
    phone.send();
    ASSERT_EQ(serverRecords(mac), Rows{kDefaultZone.zoneName() + "|l1:lists"});
    mac.fetch();
    result.receive();
    quiesce();

    expectSettledWith(Rows{}, Rows{});
}

// How the phone learns that the zone of an item it waits for is gone.
struct ZoneGone {
    const char* name;
    // The zone's deletion reaches the phone; else only the server's answer to the phone's
    // fetch of the item it waits for tells.
    bool deletionDelivered;
};

void PrintTo(const ZoneGone& gone, std::ostream* out) {
    *out << gone.name;
}

class AnItemAwaitedInADeletedZone : public TwoDevices,
                                    public ::testing::WithParamInterface<ZoneGone> {};

INSTANTIATE_TEST_SUITE_P(, AnItemAwaitedInADeletedZone,
                         ::testing::Values(ZoneGone{"ZoneDeletionDelivered", true},
                                           ZoneGone{"ZoneNotFoundInTheRefetch", false}),
                         [](const ::testing::TestParamInfo<ZoneGone>& info) {
                             return info.param.name;
                         });

// The phone fetches an item before its list, so it waits for the item; then the zone of both
// is deleted. The phone waits for nothing any longer, and keeps nothing of the item.
TEST_P(AnItemAwaitedInADeletedZone, IsAwaitedNoLonger) {
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries');
                 INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    mac.send();
    phone.deliver(
        {.modifications = {phone.cloudEngine()->mockDatabase()->record(recordID("i1", "items"))}});
    const std::string unsynced = R"(SELECT "recordName" FROM "tessmoor_icloud_unsyncedRecordIDs")";
    ASSERT_EQ(phone.texts(unsynced), Rows{"i1:items"});

    const auto deleted = phone.cloudEngine()->mockDatabase()->modifyRecordZones({}, {kDefaultZone});
    ASSERT_EQ(deleted.deleteResults.size(), 1u);
    if (GetParam().deletionDelivered) {
        const auto engine = phone.cloudEngine();
        engine->parentSyncEngine()->handleEvent(
            ck::SyncEngineEvent(ck::SyncEngineEvent::FetchedDatabaseChanges{
                {}, {{kDefaultZone, ck::ZoneDeletionReason::deleted}}}),
            *engine);
        EXPECT_EQ(phone.texts(unsynced), Rows{});
        EXPECT_EQ(phone.texts(R"(SELECT "recordName" FROM "tessmoor_icloud_metadata")"), Rows{});
    }
    // A fetch that brings nothing asks the server again for what the phone waits for.
    phone.deliver({});

    EXPECT_EQ(phone.texts(unsynced), Rows{});
    EXPECT_TRUE(phone.settled());
    EXPECT_EQ(phone.rows(), Rows{});
}

// An item moved to a list of another zone before the mac's sync is cut short.
struct MoveCutShort {
    const char* name;
    // The process ends and launches again; else the engine stops and starts again.
    bool processEnds;
    // The item moves back to its first list before the cut.
    bool movedBack;
};

void PrintTo(const MoveCutShort& move, std::ostream* out) {
    *out << move.name;
}

class AZoneMoveCutShort : public TwoDevices, public ::testing::WithParamInterface<MoveCutShort> {
protected:
    void cut() {
        if (GetParam().processEnds) {
            restartMac();
        } else {
            mac.engine->stop();
            mac.engine->startAndWait();
        }
    }
};

INSTANTIATE_TEST_SUITE_P(, AZoneMoveCutShort,
                         ::testing::Values(MoveCutShort{"EngineStops", false, false},
                                           MoveCutShort{"ProcessEnds", true, false},
                                           MoveCutShort{"MovedBackThenProcessEnds", true, true}),
                         [](const ::testing::TestParamInfo<MoveCutShort>& info) {
                             return info.param.name;
                         });

// The mac is cut short before it sends the move: the item's record in the zone it left still
// goes from the server, so that the server and the phone keep the item once, where it is; an
// item moved back keeps its record.
TEST_P(AZoneMoveCutShort, TheRecordInTheZoneLeftIsStillDeleted) {
    const ck::RecordZoneID otherZone("co.fennowick.Tessmoor.otherZone");
    {
        tessmoor::ActiveZoneBinding zone(otherZone);
        mac.write(R"(INSERT INTO "lists" VALUES ('l2', 'Market'))");
    }
    mac.write(R"(INSERT INTO "lists" VALUES ('l1', 'Groceries');
                 INSERT INTO "items" VALUES ('i1', 'l1', 'milk'))");
    quiesce();
    const std::string defaultZone = kDefaultZone.zoneName() + "|";
    const std::string other = otherZone.zoneName() + "|";
    ASSERT_EQ(serverRecords(mac),
              (Rows{defaultZone + "i1:items", defaultZone + "l1:lists", other + "l2:lists"}));

    mac.write(R"(UPDATE "items" SET "listID" = 'l2' WHERE "id" = 'i1')");
    if (GetParam().movedBack) mac.write(R"(UPDATE "items" SET "listID" = 'l1' WHERE "id" = 'i1')");
    cut();
    quiesce();

    const bool movedBack = GetParam().movedBack;
    EXPECT_EQ(serverRecords(mac),
              movedBack
                  ? (Rows{defaultZone + "i1:items", defaultZone + "l1:lists", other + "l2:lists"})
                  : (Rows{defaultZone + "l1:lists", other + "i1:items", other + "l2:lists"}));
    const Rows expected{movedBack ? "items|'i1'|'l1'|'milk'" : "items|'i1'|'l2'|'milk'",
                        "lists|'l1'|'Groceries'", "lists|'l2'|'Market'"};
    EXPECT_EQ(mac.rows(), expected);
    EXPECT_EQ(phone.rows(), expected);
    EXPECT_TRUE(mac.settled());
}

}  // namespace
}  // namespace gonerecordstest
