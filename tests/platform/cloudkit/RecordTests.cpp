/*
 * Tests record and share objects in memory: the two value maps and their key listing, deep copies,
 * and how a share made from a root links to it and picks its owner participant. Share::make points
 * the root's share field at the new share and seeds the participants with the zone's owner.
 * currentUserParticipant finds the participant named kCurrentUserDefaultName, if there is one.
 * Copies made through the record type keep the share class, and changes to a copy never reach its
 * source.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Share.h"

using namespace ck;

namespace {

const RecordZoneID kZone("co.example.zone");

// Record names end in ":items", e.g. makeItem("1") is named "1:items".
std::shared_ptr<Record> makeItem(const std::string& name) {
    return Record::make("items", RecordID(name + ":items", kZone));
}

TEST(Record, KeepsPlainAndEncryptedValuesApartInKeyOrder) {
    const auto record = makeItem("1");
    record->setEncryptedValue("title", "milk");
    record->setValue("photo", Asset("/tmp/photo"));
    record->setEncryptedValue("count", 2);
    record->setValue("attachment", Asset("/tmp/attachment"));
    // Same key as the plain "photo" asset, so the key is held by both maps.
    record->setEncryptedValue("photo", "a key in both maps is listed once");

    // Plain keys come first in key order, then encrypted keys in key order; "photo", held by both,
    // appears once, in the plain part.
    EXPECT_EQ(record->allKeys(),
              (std::vector<std::string>{"attachment", "photo", "count", "title"}));
    // Each map is read through its own accessor: the encrypted "title" is not a plain value.
    EXPECT_EQ(record->value("title"), nullptr);
    ASSERT_NE(record->encryptedValue("count"), nullptr);
    EXPECT_EQ(*record->encryptedValue("count"), RecordValue(2));

    record->setEncryptedValue("count", 3);  // replaces in place
    EXPECT_EQ(*record->encryptedValue("count"), RecordValue(3));
    EXPECT_TRUE(record->removeEncryptedValue("count"));
    // Removal reports whether the key was present, so the second call gives false.
    EXPECT_FALSE(record->removeEncryptedValue("count"));
    EXPECT_TRUE(record->removeValue("photo"));
    // With the plain "photo" gone, the encrypted "photo" is now listed among the encrypted keys.
    EXPECT_EQ(record->allKeys(), (std::vector<std::string>{"attachment", "photo", "title"}));
}

TEST(Record, CopyIsDeepAndIndependent) {
    const auto original = makeItem("1");
    original->setEncryptedValue("title", "milk");
    original->setRecordChangeTag("tag-1");
    original->setModificationDate(foundation::Date(100));
    original->setParent(Reference(RecordID("9:lists", kZone), ReferenceAction::none));

    const auto copy = original->copy();
    ASSERT_NE(copy, original);
    EXPECT_EQ(copy->recordID(), original->recordID());
    EXPECT_EQ(copy->recordType(), "items");
    EXPECT_EQ(copy->recordChangeTag(), "tag-1");
    EXPECT_EQ(copy->modificationDate(), foundation::Date(100));
    EXPECT_EQ(copy->parent(), original->parent());
    // A copy of a plain record stays a plain record.
    EXPECT_EQ(dynamic_cast<Share*>(copy.get()), nullptr);

    // Each change to the copy, including clearing optional fields, must leave the original as it
    // was.
    copy->setEncryptedValue("title", "bread");
    copy->setEncryptedValue("extra", 1);
    copy->setParent(std::nullopt);
    copy->setRecordChangeTag(std::nullopt);
    EXPECT_EQ(*original->encryptedValue("title"), RecordValue("milk"));
    EXPECT_EQ(original->encryptedValue("extra"), nullptr);
    EXPECT_TRUE(original->parent());
    EXPECT_EQ(original->recordChangeTag(), "tag-1");
}

TEST(Share, MadeFromARootSetsTheRootsShareReference) {
    const auto root = makeItem("A1");
    const RecordID shareID("share-A1:items", kZone);
    const auto share = Share::make(*root, shareID);

    // The share record type is fixed text and equals kShareRecordType.
    EXPECT_EQ(share->recordType(), "cloudkit.share");
    EXPECT_EQ(share->recordType(), kShareRecordType);
    EXPECT_EQ(share->recordID(), shareID);
    // Making the share points the root's share field at the share's ID, with no action.
    EXPECT_EQ(root->share(), Reference(shareID, ReferenceAction::none));
    // The share itself points at no share.
    EXPECT_FALSE(share->share());
    EXPECT_EQ(share->publicPermission(), ParticipantPermission::none);
    EXPECT_FALSE(share->url());

    const ShareParticipant owner{kCurrentUserDefaultName, ParticipantRole::owner,
                                 ParticipantAcceptanceStatus::accepted,
                                 ParticipantPermission::readWrite};
    // kZone has the default owner, so the single seeded participant is the current user as owner,
    // accepted and read-write.
    EXPECT_EQ(share->participants(), std::vector<ShareParticipant>{owner});
    EXPECT_EQ(share->currentUserParticipant(), owner);
}

TEST(Share, TheOwnerOfTheSharesZoneIsItsOwnerParticipant) {
    struct Case {
        std::string ownerName;
        bool currentUserOwnsIt;
    };
    // The owner participant is named after the zone's owner, and only when that is
    // kCurrentUserDefaultName is it also the current user's participant.
    for (const auto& [ownerName, currentUserOwnsIt] : {
             Case{kCurrentUserDefaultName, true},
             Case{"_otherUser", false},
         }) {
        SCOPED_TRACE(ownerName);
        const RecordZoneID zoneID("zone", ownerName);
        const auto root = Record::make("items", RecordID("A1:items", zoneID));
        const auto share = Share::make(*root, RecordID("share-A1:items", zoneID));

        const ShareParticipant owner{ownerName, ParticipantRole::owner,
                                     ParticipantAcceptanceStatus::accepted,
                                     ParticipantPermission::readWrite};
        EXPECT_EQ(share->participants(), std::vector<ShareParticipant>{owner});
        EXPECT_EQ(share->currentUserParticipant().has_value(), currentUserOwnsIt);
    }
}

TEST(Share, SurvivesCopyAsAShareAndCopiesStayApart) {
    const auto root = makeItem("A1");
    const auto share = Share::make(*root, RecordID("share-A1:items", kZone));
    share->setPublicPermission(ParticipantPermission::readOnly);
    share->setURL("https://example.invalid/share");
    share->setEncryptedValue("note", "shared");

    // Copied through a Record pointer, which must still give back a Share with its share fields.
    const std::shared_ptr<Record> asRecord = share;
    const auto copied = std::dynamic_pointer_cast<Share>(asRecord->copy());
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied, share);
    EXPECT_EQ(copied->publicPermission(), ParticipantPermission::readOnly);
    EXPECT_EQ(copied->url(), "https://example.invalid/share");
    EXPECT_EQ(copied->participants(), share->participants());
    EXPECT_EQ(*copied->encryptedValue("note"), RecordValue("shared"));

    copied->setPublicPermission(ParticipantPermission::readWrite);
    // Clearing the copy's participants must leave the original's owner participant in place.
    copied->setParticipants({});
    copied->setEncryptedValue("note", "changed");
    EXPECT_EQ(share->publicPermission(), ParticipantPermission::readOnly);
    EXPECT_TRUE(share->currentUserParticipant());
    EXPECT_EQ(*share->encryptedValue("note"), RecordValue("shared"));
}

TEST(Share, CurrentUserParticipantIsTheOneNamedAsTheCurrentUser) {
    // A share made from an ID alone has no root and starts with no participants.
    Share share(RecordID("share-B:items", RecordZoneID("zone", "otherUser")));
    EXPECT_TRUE(share.participants().empty());
    EXPECT_FALSE(share.currentUserParticipant());

    const ShareParticipant owner{"_owner", ParticipantRole::owner,
                                 ParticipantAcceptanceStatus::accepted,
                                 ParticipantPermission::readWrite};
    const ShareParticipant me{kCurrentUserDefaultName, ParticipantRole::privateUser,
                              ParticipantAcceptanceStatus::accepted,
                              ParticipantPermission::readOnly};
    share.setParticipants({owner});
    // A participant not named as the current user does not count, even as owner.
    EXPECT_FALSE(share.currentUserParticipant());
    share.setParticipants({owner, me});
    EXPECT_EQ(share.currentUserParticipant(), me);
}

}  // namespace
