#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// A list stays in the zone a device moved it to over a record of it fetched from another zone,
// its own write being the later one. The device takes that record for another device's move
// out of its zone, which may have deleted its record there; but that record may be no move at
// all, and the list's record in its zone still on the server.
namespace stayedovertest {
namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const ck::RecordZoneID kAwayZone("away");

// How the mac hears of what the phone sent last.
enum class Fetch {
    defaultZoneFirst,
    awayFirst,
    together,
    // The default zone first, then the mac's process ends, launches again and sends before it
    // fetches 'away'.
    defaultZoneFirstSendingBetween
};

void fetch(const synctest::Device& mac, Fetch how) {
    const ck::RecordZoneID defaultZone(kDefaultZoneName);
    switch (how) {
        case Fetch::defaultZoneFirst:
        case Fetch::defaultZoneFirstSendingBetween:
            mac.fetchZone(defaultZone);
            mac.fetchZone(kAwayZone);
            break;
        case Fetch::awayFirst:
            mac.fetchZone(kAwayZone);
            mac.fetchZone(defaultZone);
            break;
        case Fetch::together:
            mac.fetch();
            break;
    }
}

// `device` writes the list 'l' titled `title` with `zoneID` bound.
void writeList(const synctest::Device& device, const ck::RecordZoneID& zoneID,
               const std::string& title) {
    tessmoor::ActiveZoneBinding zone(zoneID);
    device.write(R"(UPDATE "lists" SET "title" = ')" + title + R"(' WHERE "id" = 'l')");
}

// How the phone, not having heard of the mac's move, comes to make the list's record anew in
// the default zone.
enum class MadeAnew { retitled, deletedAndMadeAgain };

struct StayedOver {
    const char* name;
    MadeAnew madeAnew;
    Fetch fetch;
    // The mac saves a second version of the list in 'away' before the phone sends.
    bool secondVersion = false;
    // The mac's process ends and launches again after the move back.
    bool relaunched = false;
};

void PrintTo(const StayedOver& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListThatStayedOverARecordMadeAnew : public TwoDevices,
                                           public ::testing::WithParamInterface<StayedOver> {
protected:
    // Both devices hold the list 'l' of the default zone, and 'o' of the zone 'away', which the
    // server has. The phone retitles 'l', or deletes it and makes it again; the mac moves it to
    // 'away' with a later title and sends. The phone sends twice: the first save is refused
    // for the record the mac's move deleted, the second makes it anew from the phone's older
    // values. The mac fetches that record and stays in 'away'.
    AListThatStayedOverARecordMadeAnew() {
        const StayedOver scenario = GetParam();
        synctest::putListInZone(mac, kAwayZone, "o", "Other");
        mac.write(R"(INSERT INTO "lists" VALUES ('l', 'List'))");
        quiesce();
        const ck::RecordZoneID defaultZone(kDefaultZoneName);
        switch (scenario.madeAnew) {
            case MadeAnew::retitled:
                writeList(phone, defaultZone, "Phone");
                break;
            case MadeAnew::deletedAndMadeAgain:
                phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l')");
                phone.write(R"(INSERT INTO "lists" VALUES ('l', 'Phone'))");
                break;
        }
        writeList(mac, kAwayZone, "Away");
        mac.send();
        if (scenario.secondVersion) {
            writeList(mac, kAwayZone, "Away again");
            mac.send();
        }
        phone.send();
        phone.send();
        EXPECT_EQ(synctest::serverRecords(mac),
                  (Rows{"away|l:lists", "away|o:lists", kDefaultZoneName + "|l:lists"}));
        mac.fetch();
        EXPECT_EQ(
            mac.rows(),
            (Rows{"lists|'l'|'" + std::string(scenario.secondVersion ? "Away again" : "Away") + "'",
                  "lists|'o'|'Other'"}));
    }
};

INSTANTIATE_TEST_SUITE_P(
    , AListThatStayedOverARecordMadeAnew,
    ::testing::Values(StayedOver{"DefaultZoneFirst", MadeAnew::retitled, Fetch::defaultZoneFirst},
                      StayedOver{"AwayFirst", MadeAnew::retitled, Fetch::awayFirst},
                      StayedOver{"Together", MadeAnew::retitled, Fetch::together},
                      StayedOver{"TogetherRelaunched", MadeAnew::retitled, Fetch::together, false,
                                 true},
                      StayedOver{"SecondVersion", MadeAnew::retitled, Fetch::together, true},
                      StayedOver{"MadeAgain", MadeAnew::deletedAndMadeAgain, Fetch::together},
                      StayedOver{"MadeAgainDefaultZoneFirst", MadeAnew::deletedAndMadeAgain,
                                 Fetch::defaultZoneFirst},
                      StayedOver{"MadeAgainRelaunched", MadeAnew::deletedAndMadeAgain,
                                 Fetch::awayFirst, false, true}),
    [](const ::testing::TestParamInfo<StayedOver>& info) { return info.param.name; });

// The mac moves the list back to the default zone, titled anew, before it sends: the move
// deletes the list's record in 'away', which may still be on the server. The phone, which
// holds the record it made anew, deletes the list and sends: its deletion never saw the mac's
// title. The list's record in 'away', which the move back had yet to delete, outlives the
// record the deletion ended and brings the list back on the mac, and so on the phone, with
// the mac's title, in that zone alone.
TEST_P(AListThatStayedOverARecordMadeAnew, MovedBackOutlivesADeletionThatNeverSawIt) {
    const StayedOver scenario = GetParam();
    writeList(mac, ck::RecordZoneID(kDefaultZoneName), "Back");
    if (scenario.relaunched) restartMac();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l')");
    phone.send();
    fetch(mac, scenario.fetch);
    quiesce();
    expectSettledWith(Rows{"lists|'l'|'Back'", "lists|'o'|'Other'"},
                      Rows{"away|l:lists", "away|o:lists"});
}

// The mac deletes the list before its stay's save goes out. The deletion takes the list's
// record in 'away', which may still be on the server, with the one the phone made anew: the
// list is gone from both devices and from the server.
TEST_P(AListThatStayedOverARecordMadeAnew, DeletedLeavesNoRecordBehind) {
    const StayedOver scenario = GetParam();
    mac.write(R"(DELETE FROM "lists" WHERE "id" = 'l')");
    if (scenario.relaunched) restartMac();
    quiesce();
    expectSettledWith(Rows{"lists|'o'|'Other'"}, Rows{"away|o:lists"});
}

// The phone, holding the list 'l' of the zone 'away', moves it to the default zone while the mac
// moves it there and back: the mac's move back makes the list anew in 'away' with a later title.
// The phone's move, sent last, makes the list anew in the default zone from its older values,
// and its deletion of the life it left in 'away' ends the mac's, which the phone never heard of.
struct MovedOutOfAnEarlierLife {
    const char* name;
    Fetch fetch;
    // The mac's process ends and launches again after its fetch.
    bool relaunched = false;
};

void PrintTo(const MovedOutOfAnEarlierLife& scenario, std::ostream* out) {
    *out << scenario.name;
}

class AListStayedOverAMoveOutOfAnEarlierLife
    : public TwoDevices,
      public ::testing::WithParamInterface<MovedOutOfAnEarlierLife> {};

INSTANTIATE_TEST_SUITE_P(
    , AListStayedOverAMoveOutOfAnEarlierLife,
    ::testing::Values(MovedOutOfAnEarlierLife{"Together", Fetch::together},
                      MovedOutOfAnEarlierLife{"TogetherRelaunched", Fetch::together, true},
                      MovedOutOfAnEarlierLife{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                      MovedOutOfAnEarlierLife{"AwayFirst", Fetch::awayFirst},
                      MovedOutOfAnEarlierLife{"DefaultZoneFirstSendingBetween",
                                              Fetch::defaultZoneFirstSendingBetween}),
    [](const ::testing::TestParamInfo<MovedOutOfAnEarlierLife>& info) { return info.param.name; });

// The mac's title is the later write: the deletion that ended its life in 'away' never saw it.
// Whichever zone the list settles in, it stays on both devices with that title, in one record.
TEST_P(AListStayedOverAMoveOutOfAnEarlierLife, KeepsTheLaterTitle) {
    const MovedOutOfAnEarlierLife scenario = GetParam();
    const ck::RecordZoneID defaultZone(kDefaultZoneName);
    synctest::putListInZone(mac, kAwayZone, "l", "List");
    quiesce();
    writeList(phone, defaultZone, "Phone");
    writeList(mac, defaultZone, "Moved");
    mac.send();
    writeList(mac, kAwayZone, "Back");
    mac.send();
    phone.send();
    ASSERT_EQ(synctest::serverRecords(mac), Rows{kDefaultZoneName + "|l:lists"});
    if (scenario.fetch == Fetch::defaultZoneFirstSendingBetween) {
        mac.fetchZone(defaultZone);
        restartMac();
        mac.send();
        mac.fetchZone(kAwayZone);
    } else {
        fetch(mac, scenario.fetch);
    }
    EXPECT_EQ(mac.rows(), Rows{"lists|'l'|'Back'"});
    if (scenario.relaunched) restartMac();
    quiesce();
    EXPECT_EQ(mac.rows(), Rows{"lists|'l'|'Back'"});
    EXPECT_EQ(phone.rows(), Rows{"lists|'l'|'Back'"});
    const Rows records = synctest::serverRecords(mac);
    EXPECT_TRUE(records == Rows{"away|l:lists"} || records == Rows{kDefaultZoneName + "|l:lists"})
        << ::testing::PrintToString(records);
    EXPECT_TRUE(mac.settled());
    EXPECT_TRUE(phone.settled());
}

}  // namespace
}  // namespace stayedovertest
