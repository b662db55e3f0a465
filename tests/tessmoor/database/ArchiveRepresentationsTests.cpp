/*
 * Round-trips records and shares through the system-fields and all-fields archive representations
 * and checks what each decode keeps. makeServerRecord builds one record that carries server
 * bookkeeping (change tag, dates, parent) alongside encrypted values, per-column modification
 * times and an asset. Each test archives it in one form and decodes it with the same form or the
 * other. The last test feeds non-archive bytes, and archives of the wrong object, to every decoder
 * and checks that the two failures raise different error types.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tests/platform/cloudkit/RecordExpectations.h"

using namespace tessmoor;
using ck::expectSameFields;
using ck::expectSameSystemFields;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every record ID here uses this one zone, so parent references and the share point into the same
// zone as their records.
const ck::RecordZoneID kZone("co.fennowick.Tessmoor.defaultZone");

// Sets both system fields and values so that a decode which drops the values can be seen: the
// change tag "7" together with an empty key list marks a system-fields decode.
std::shared_ptr<ck::Record> makeServerRecord() {
    auto record = ck::Record::make("lockEvents", ck::RecordID("A1:lockEvents", kZone));
    record->setRecordChangeTag("7");
    record->setCreationDate(foundation::Date(10));
    record->setModificationDate(foundation::Date(20.5));
    record->setParent(
        ck::Reference(ck::RecordID("M1:macSessions", kZone), ck::ReferenceAction::none));
    record->setEncryptedValue("state", "locked");
    // Per-column modification time keys, one for the whole record and one for "state", both 1234;
    // the all-fields round trip must bring both back.
    record->setEncryptedValue("tessmoor_icloud_userModificationTime", std::int64_t{1234});
    record->setEncryptedValue("tessmoor_icloud_userModificationTime_state", std::int64_t{1234});
    record->setValue("photo", ck::Asset("/tmp/0123"));
    return record;
}

TEST(SystemFieldsRepresentation, KeepsTheServerBookkeepingAndDropsTheValues) {
    const auto record = makeServerRecord();
    const SystemFieldsRepresentation<ck::Record> column{record};

    // The static decoder is reached through decltype(column), so the template argument is written
    // once; queryOutput is the decoded record pointer.
    const auto decoded = decltype(column)::fromArchivedData(column.archivedData()).queryOutput;
    ASSERT_NE(decoded, nullptr);
    expectSameSystemFields(*decoded, *record);
    EXPECT_EQ(decoded->recordChangeTag(), "7");
    // No keys at all means state, both time keys and the photo asset were left out of the
    // system-fields archive.
    EXPECT_TRUE(decoded->allKeys().empty());
}

// The system-fields column may be handed an all-fields archive (the two are one format);
// it must still give the system fields alone, as its readers expect.
TEST(SystemFieldsRepresentation, ReadsTheSystemFieldsAloneFromAnAllFieldsArchive) {
    const auto record = makeServerRecord();
    const auto decoded = SystemFieldsRepresentation<ck::Record>::fromArchivedData(
                             AllFieldsRepresentation{record}.archivedData())
                             .queryOutput;
    ASSERT_NE(decoded, nullptr);
    expectSameSystemFields(*decoded, *record);
    EXPECT_TRUE(decoded->allKeys().empty());
}

// A record that would not read back is refused before anything could be bound and stored.
TEST(AllFieldsRepresentation, ARecordPastTheArchiveBoundsIsNotArchived) {
    const auto record = makeServerRecord();
    // The NaN date is the value that takes the record out of archive bounds; archivedData must
    // throw ArchivingError instead of returning bytes.
    record->setEncryptedValue("at", foundation::Date(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_THROW(AllFieldsRepresentation{record}.archivedData(), ck::ArchivingError);
}

TEST(AllFieldsRepresentation, KeepsEveryValueAndPerColumnTime) {
    const auto record = makeServerRecord();
    const auto decoded =
        AllFieldsRepresentation::fromArchivedData(AllFieldsRepresentation{record}.archivedData())
            .queryOutput;
    ASSERT_NE(decoded, nullptr);
    // expectSameFields compares every value, including both per-column time keys and the asset.
    expectSameFields(*decoded, *record);
}

TEST(SystemFieldsRepresentation, AShareComesBackAsAShareWithItsPermissions) {
    auto root = makeServerRecord();
    // Making the share from the root record gives root a share reference, which is checked below
    // after archiving only the root's system fields.
    auto share = ck::Share::make(*root, ck::RecordID("share-A1", kZone));
    share->setRecordChangeTag("2");
    share->setPublicPermission(ck::ParticipantPermission::readWrite);

    const auto decoded =
        decodeSystemFields<ck::Share>(SystemFieldsRepresentation<ck::Share>{share}.archivedData());
    ASSERT_NE(decoded, nullptr);
    expectSameSystemFields(*decoded, *share);
    EXPECT_EQ(decoded->publicPermission(), ck::ParticipantPermission::readWrite);
    EXPECT_EQ(decoded->participants(), share->participants());

    // The root's archive carries its share reference.
    const auto decodedRoot = decodeSystemFields<ck::Record>(ck::archiveSystemFields(*root));
    EXPECT_EQ(decodedRoot->share(), root->share());
}

TEST(ArchiveRepresentations, AChangeTagTravelsInBothFormsAndNoneStaysNone) {
    const auto tagged = makeServerRecord();
    const auto untagged = ck::Record::make("lockEvents", ck::RecordID("B1:lockEvents", kZone));
    // tagged carries "7" and untagged never had a tag set; both forms must return exactly what
    // went in, so an absent tag stays absent.
    for (const auto& record : {tagged, untagged}) {
        SCOPED_TRACE(record->recordID().recordName());
        EXPECT_EQ(
            decodeSystemFields<ck::Record>(ck::archiveSystemFields(*record))->recordChangeTag(),
            record->recordChangeTag());
        EXPECT_EQ(decodeAllFields(ck::archiveAllFields(*record))->recordChangeTag(),
                  record->recordChangeTag());
    }
}

// Bytes that are no archive fail in the unarchiver; an archive without the wanted object
// fails with the representation's own error. The two must stay apart: a caller that
// retries or reports treats them differently.
TEST(ArchiveRepresentations, NoArchiveAndNoObjectAreDistinctErrors) {
    // A valid archive holding a different kind of object, a pending zone change, which drives the
    // "no object" branch.
    const Bytes pendingChange = ck::archivePendingRecordZoneChange(
        ck::PendingRecordZoneChange::saveRecord(ck::RecordID("A1:lockEvents", kZone)));
    const Bytes record = ck::archiveSystemFields(*makeServerRecord());

    using Decode = std::function<void(const Bytes&)>;
    // Wrapping each decoder in a std::function that discards its result lets the loops call all of
    // them the same way.
    const Decode asRecord = [](const Bytes& b) { decodeSystemFields<ck::Record>(b); };
    const Decode asShare = [](const Bytes& b) { decodeSystemFields<ck::Share>(b); };
    const Decode asAllFields = [](const Bytes& b) { decodeAllFields(b); };

    // Empty, arbitrary and truncated bytes are not archives, so every decoder, and the unarchiver
    // itself, fails with UnarchivingError.
    for (const auto& bytes : {Bytes{}, Bytes{0xde, 0xad, 0xbe, 0xef}, Bytes{'b', 'p', 'l', 'i'}}) {
        EXPECT_THROW(asRecord(bytes), ck::UnarchivingError);
        EXPECT_THROW(asShare(bytes), ck::UnarchivingError);
        EXPECT_THROW(asAllFields(bytes), ck::UnarchivingError);
        EXPECT_THROW(keyedUnarchiverForReading(bytes), ck::UnarchivingError);
    }
    EXPECT_THROW(asRecord(pendingChange), SystemFieldsRepresentationDecodingError);
    EXPECT_THROW(asShare(pendingChange), SystemFieldsRepresentation<ck::Share>::DecodingError);
    // A record archive is a real archive but holds no share, so reading it as a share is a
    // decoding error, not an unarchiving one.
    EXPECT_THROW(asShare(record), SystemFieldsRepresentationDecodingError);
    EXPECT_THROW(asAllFields(pendingChange), AllFieldsRepresentation::DecodingError);
}

}  // namespace
