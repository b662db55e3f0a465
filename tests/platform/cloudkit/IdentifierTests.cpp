/*
 * Checks the value semantics of the identifier types: equality and hashing over every field, the
 * ordering of zone IDs, the default owner name, the sharing of names between equal zone IDs, and
 * the text pending changes describe themselves with. expectEveryFieldCounts carries the common
 * pattern. A base value's copy must equal it and hash alike, and each variant changes one field
 * and must compare unequal.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/cloudkit/Asset.h"
#include "platform/cloudkit/PendingDatabaseChange.h"
#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZone.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/Reference.h"

using namespace ck;

namespace {

template <class T>
std::size_t hashOf(const T& value) {
    // Uses the std::hash specialization for T, so each type passed here must provide one for this
    // to compile.
    return std::hash<T>{}(value);
}

// Every pair differs in exactly one field from the first value: == must tell them apart, and
// an equal copy must hash alike. (Unequal values may share a hash; nothing promises
// otherwise.)
template <class T>
void expectEveryFieldCounts(const T& base, const std::vector<T>& oneFieldChanged) {
    const T copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(hashOf(copy), hashOf(base));
    for (const auto& other : oneFieldChanged) {
        EXPECT_NE(other, base);
    }
}

TEST(RecordZoneID, OwnerDefaultsToCurrentUser) {
    // Pins the default owner's text, which the expected descriptions in DescribeKindAndIdentifier
    // spell out.
    EXPECT_EQ(std::string(kCurrentUserDefaultName), "__defaultOwner__");
    EXPECT_EQ(RecordZoneID("zone").ownerName(), "__defaultOwner__");
    // A zone ID made from a name alone equals one given the default owner explicitly, so the
    // one-argument form is only a shorthand.
    EXPECT_EQ(RecordZoneID("zone"), RecordZoneID("zone", kCurrentUserDefaultName));
}

// Zone IDs made apart share their names; equality, order and hash stay those of the names,
// also for names made again after every ID holding them has gone, and for a moved-from ID.
TEST(RecordZoneID, EqualIDsShareTheirNamesAndCompareByThem) {
    const RecordZoneID first("zone", "owner");
    // The name is built at run time, so the shared address checked next comes from the IDs and not
    // from one literal.
    const RecordZoneID second(std::string("zo") + "ne", "owner");
    EXPECT_EQ(&first.zoneName(), &second.zoneName());
    EXPECT_EQ(first, second);

    std::size_t hashBefore = 0;
    {
        const RecordZoneID gone("gone zone", "owner");
        hashBefore = hashOf(gone);
    }
    // Makes and drops 200 other zone IDs so that names are created and released in between; the ID
    // made again must still read, hash and compare as before.
    for (int i = 0; i < 200; ++i) RecordZoneID("zone " + std::to_string(i), "owner");
    const RecordZoneID again("gone zone", "owner");
    EXPECT_EQ(again.zoneName(), "gone zone");
    EXPECT_EQ(hashOf(again), hashBefore);
    EXPECT_EQ(again, RecordZoneID("gone zone", "owner"));

    RecordZoneID moved("zone", "owner");
    const RecordZoneID target = std::move(moved);
    // A moved-from ID must still hold its name, so a move may not leave it empty.
    EXPECT_EQ(moved.zoneName(), "zone");  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(target, first);

    // By zone name, then owner name.
    EXPECT_LT(RecordZoneID("a", "z"), RecordZoneID("b", "a"));
    // With equal zone names, the owner name decides.
    EXPECT_LT(RecordZoneID("a", "a"), RecordZoneID("a", "b"));
    // The three-way comparison is a strong ordering, so equal IDs are interchangeable.
    EXPECT_EQ(RecordZoneID("a", "b") <=> RecordZoneID("a", "b"), std::strong_ordering::equal);
}

TEST(Identifiers, EqualAndHashByEveryField) {
    const RecordZoneID zone("zone", "owner");
    // RecordZoneID("zone") differs from the base only in its owner, which is the default owner.
    expectEveryFieldCounts(zone, {RecordZoneID("other", "owner"), RecordZoneID("zone", "other"),
                                  RecordZoneID("zone")});

    const RecordID record("1:items", zone);
    expectEveryFieldCounts(
        record, {RecordID("2:items", zone), RecordID("1:items", RecordZoneID("other", "owner")),
                 RecordID("1:items", RecordZoneID("zone", "someone"))});

    const Reference reference(record, ReferenceAction::none);
    expectEveryFieldCounts(
        reference, {Reference(record, ReferenceAction::deleteSelf),
                    Reference(RecordID("1:items", RecordZoneID("zone")), ReferenceAction::none)});

    // An Asset with no path is a value of its own, unequal to any asset with a path.
    expectEveryFieldCounts(Asset("/tmp/a"), {Asset("/tmp/b"), Asset()});
    EXPECT_EQ(Asset("/tmp//a"), Asset("/tmp/a"));  // compared as paths
    // Equal assets must hash alike, so the hash works on the path as compared, not on the raw
    // text.
    EXPECT_EQ(hashOf(Asset("/tmp//a")), hashOf(Asset("/tmp/a")));
}

TEST(Identifiers, NamesDoNotRunTogether) {
    // Fields are compared apart, not as one joined text.
    EXPECT_NE(RecordZoneID("ab", "c"), RecordZoneID("a", "bc"));
    // Record name and zone name are kept apart as well: "a" with "bz" and "ab" with "z" join to
    // the same text.
    EXPECT_NE(RecordID("a", RecordZoneID("bz")), RecordID("ab", RecordZoneID("z")));
}

TEST(RecordZone, IsEqualByZoneIDAndMadeFromANameAlone) {
    const RecordZone byName("co.example.zone");
    // A zone made from a name alone gets the default owner.
    EXPECT_EQ(byName.zoneID(), RecordZoneID("co.example.zone", kCurrentUserDefaultName));
    EXPECT_EQ(byName, RecordZone(RecordZoneID("co.example.zone")));
    EXPECT_EQ(hashOf(byName), hashOf(RecordZone(RecordZoneID("co.example.zone"))));
    // A different owner makes a different zone, even with the same name.
    EXPECT_NE(byName, RecordZone(RecordZoneID("co.example.zone", "someone")));
}

TEST(PendingChanges, EqualByKindAndIdentifier) {
    const RecordID id("1:items", RecordZoneID("zone"));
    // Kind and record ID each count: a save and a deletion of one ID differ.
    expectEveryFieldCounts(PendingRecordZoneChange::saveRecord(id),
                           {PendingRecordZoneChange::deleteRecord(id),
                            PendingRecordZoneChange::saveRecord(RecordID("2:items", id.zoneID()))});

    const RecordZoneID zoneID("zone", "owner");
    expectEveryFieldCounts(PendingDatabaseChange::saveZone(RecordZone(zoneID)),
                           {PendingDatabaseChange::deleteZone(zoneID),
                            PendingDatabaseChange::saveZone(RecordZone(RecordZoneID("zone")))});
    // A deletion holds only the zone ID, which zoneID() gives back; deletions of equal IDs made
    // apart are equal.
    const auto deletion = PendingDatabaseChange::deleteZone(zoneID);
    EXPECT_EQ(deletion.zoneID(), zoneID);
    EXPECT_EQ(deletion, PendingDatabaseChange::deleteZone(RecordZoneID("zone", "owner")));
}

TEST(PendingChanges, DescribeKindAndIdentifier) {
    const RecordID id("1:items", RecordZoneID("zone", "owner"));
    // The description is the kind's name around the identifier's own description; a zone save
    // shows its zone ID, with the default owner spelled out.
    EXPECT_EQ(PendingRecordZoneChange::deleteRecord(id).description(),
              "deleteRecord(RecordID(recordName: 1:items, zoneName: zone, ownerName: owner))");
    EXPECT_EQ(PendingDatabaseChange::saveZone(RecordZone("zone")).description(),
              "saveZone(RecordZoneID(zoneName: zone, ownerName: __defaultOwner__))");
}

}  // namespace
