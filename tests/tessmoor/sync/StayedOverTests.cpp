#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordZoneID.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/metadata/SynchronizingContext.h"
#include "tessmoor/testing/MockSyncEngine.h"
#include "tests/tessmoor/sync/TwoDevices.h"

// The mac moves a list to another zone while the phone, not having heard of it, retitles the
// list: the phone's save, refused for the record the move deleted, makes the record anew in
// the default zone. The mac fetches it and its list stays where it moved it, its own write
// being the later one. That record is no move out of the mac's zone: it dates the title
// earlier than the first version of the mac's record there, which every device that held that
// record would carry. So the mac's list still holds its record there, and a move of it back
// to the default zone before the mac sends deletes that record as any move does.
namespace stayedovertest {
namespace {

using Rows = std::vector<std::string>;
using synctest::TwoDevices;

const std::string kDefaultZoneName(tessmoor::kDefaultZoneName);
const ck::RecordZoneID kAwayZone("away");

// How the mac hears of the phone's deletion.
enum class Fetch { defaultZoneFirst, awayFirst, together };

struct StayedOver {
    const char* name;
    Fetch fetch;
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
    // server has. The phone retitles 'l'; the mac moves it to 'away' with a later title and
    // sends. The phone sends its title twice: the first save is refused for the record the
    // mac's move deleted, the second makes it anew. The mac fetches that record and stays in
    // 'away'.
    AListThatStayedOverARecordMadeAnew() {
        synctest::putListInZone(mac, kAwayZone, "o", "Other");
        mac.write(R"(INSERT INTO "lists" VALUES ('l', 'List'))");
        quiesce();
        phone.write(R"(UPDATE "lists" SET "title" = 'Phone' WHERE "id" = 'l')");
        writeList(kAwayZone, "Away");
        mac.send();
        phone.send();
        phone.send();
        EXPECT_EQ(synctest::serverRecords(mac),
                  (Rows{"away|l:lists", "away|o:lists", kDefaultZoneName + "|l:lists"}));
        mac.fetch();
        EXPECT_EQ(mac.rows(), (Rows{"lists|'l'|'Away'", "lists|'o'|'Other'"}));
    }

    // The mac writes the list 'l' titled `title` with `zoneID` bound.
    void writeList(const ck::RecordZoneID& zoneID, const std::string& title) const {
        tessmoor::ActiveZoneBinding zone(zoneID);
        mac.write(R"(UPDATE "lists" SET "title" = ')" + title + R"(' WHERE "id" = 'l')");
    }
};

INSTANTIATE_TEST_SUITE_P(, AListThatStayedOverARecordMadeAnew,
                         ::testing::Values(StayedOver{"DefaultZoneFirst", Fetch::defaultZoneFirst},
                                           StayedOver{"AwayFirst", Fetch::awayFirst},
                                           StayedOver{"Together", Fetch::together},
                                           StayedOver{"TogetherRelaunched", Fetch::together, true}),
                         [](const ::testing::TestParamInfo<StayedOver>& info) {
                             return info.param.name;
                         });

// The mac moves the list back to the default zone, titled anew, before it sends. The phone,
// which holds the record it made anew, deletes the list and sends: its deletion never saw the
// mac's title. The list's record in 'away', which the move back still has to delete, outlives
// the record the deletion ended and brings the list back on the mac, and so on the phone, with
// the mac's title, in that zone alone.
TEST_P(AListThatStayedOverARecordMadeAnew, MovedBackOutlivesADeletionThatNeverSawIt) {
    const StayedOver scenario = GetParam();
    writeList(ck::RecordZoneID(kDefaultZoneName), "Back");
    if (scenario.relaunched) restartMac();
    phone.write(R"(DELETE FROM "lists" WHERE "id" = 'l')");
    phone.send();
    switch (scenario.fetch) {
        case Fetch::defaultZoneFirst:
            mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
            mac.fetchZone(kAwayZone);
            break;
        case Fetch::awayFirst:
            mac.fetchZone(kAwayZone);
            mac.fetchZone(ck::RecordZoneID(kDefaultZoneName));
            break;
        case Fetch::together:
            mac.fetch();
            break;
    }
    quiesce();
    expectSettledWith(Rows{"lists|'l'|'Back'", "lists|'o'|'Other'"},
                      Rows{"away|l:lists", "away|o:lists"});
}

}  // namespace
}  // namespace stayedovertest
