/*
 * Tests the keyed archive of records, shares and pending record-zone changes. Writing goes through
 * archiveSystemFields, archiveAllFields and archivePendingRecordZoneChange. Reading first calls
 * KeyedUnarchiver::forReading, which throws UnarchivingError for bytes that are no archive, then a
 * decode call, which gives null when the keys do not make the requested object. Golden hex strings
 * pin the exact bytes in both directions. Hostile inputs are built as raw CBOR, or by decoding a
 * real archive to JSON, changing one key and re-encoding it; the writer must refuse, with
 * ArchivingError, whatever the reader would refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "tests/platform/cloudkit/RecordExpectations.h"

using namespace ck;
using nlohmann::json;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A zone named without an owner, so it carries the default owner; every golden string below is
// written with this zone, so changing it would change them all.
const RecordZoneID kArchiveZone("co.example.zone");

// Reads two hex digits per byte, e.g. "de00" gives {0xde, 0x00}; an odd last digit is dropped by
// the loop bound.
Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    // Lowercase digits, so the golden strings must be lowercase for the text comparison in
    // GoldenBytesStayWrittenAndReadable to match; 0xde gives "de".
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const auto byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
}

// A record with every system field set and a value of every kind, plain and encrypted.
std::shared_ptr<Record> makeFullRecord() {
    auto record = Record::make("items", RecordID("1:items", kArchiveZone));
    record->setRecordChangeTag("7");
    record->setCreationDate(foundation::Date(100.5));
    record->setModificationDate(foundation::Date(786297600.123));  // needs a double
    record->setParent(Reference(RecordID("9:lists", kArchiveZone), ReferenceAction::none));
    record->setShare(Reference(RecordID("share-1", kArchiveZone), ReferenceAction::none));
    record->setEncryptedValue("title", "milk");
    record->setEncryptedValue("count", std::int64_t{-3});
    // The largest unsigned 64-bit value does not fit a signed integer, so it must keep an unsigned
    // kind; an archive storing it under "int" is refused in GivesNoRecordForKeysThatDoNotMakeOne.
    record->setEncryptedValue("big", std::numeric_limits<std::uint64_t>::max());
    record->setEncryptedValue("price", 2.5);
    record->setEncryptedValue("done", true);
    record->setEncryptedValue("at", foundation::Date(300.125));
    record->setEncryptedValue("photo_hash", Bytes{0xde, 0xad, 0x00});
    // A list mixing a text, a signed integer and a double, so the kinds of list items are checked
    // too.
    record->setEncryptedValue("tags", RecordValue::List{"a", std::int64_t{1}, 0.5});
    record->setEncryptedValue("tessmoor_icloud_userModificationTime", std::int64_t{42});
    record->setValue("photo", Asset("/tmp/abc"));
    // An asset with no path must round trip and stay unequal to one with a path.
    record->setValue("pending", Asset());
    record->setValue("owner",
                     Reference(RecordID("u:users", kArchiveZone), ReferenceAction::deleteSelf));
    return record;
}

std::shared_ptr<Share> makeFullShare() {
    auto root = Record::make("items", RecordID("1:items", kArchiveZone));
    auto share = Share::make(*root, RecordID("share-1", kArchiveZone));
    share->setRecordChangeTag("3");
    share->setCreationDate(foundation::Date(50));
    share->setPublicPermission(ParticipantPermission::readOnly);
    // auto deduces a plain value, so this is a local copy and the new participant reaches the
    // share only through setParticipants.
    auto participants = share->participants();
    // Share::make has already added the owner, so the share ends with two participants.
    participants.push_back(ShareParticipant{
        .userRecordName = "_friend",
        .role = ParticipantRole::privateUser,
        .acceptanceStatus = ParticipantAcceptanceStatus::pending,
        .permission = ParticipantPermission::readOnly,
    });
    share->setParticipants(participants);
    share->setURL("https://share.example/1");
    return share;
}

std::shared_ptr<Record> decodeRecord(const Bytes& bytes) {
    // Throws UnarchivingError if the bytes are no archive, and gives null if they are one but hold
    // no record.
    return KeyedUnarchiver::forReading(bytes).decodeRecord();
}

TEST(RecordArchive, SystemFieldsKeepEveryFieldButTheValues) {
    const auto original = makeFullRecord();
    const auto decoded = decodeRecord(archiveSystemFields(*original));

    ASSERT_NE(decoded, nullptr);
    // The decoded record is a new object, not the one that was archived.
    EXPECT_NE(decoded, original);
    // A plain record never decodes as a Share.
    EXPECT_EQ(dynamic_cast<Share*>(decoded.get()), nullptr);
    expectSameSystemFields(*decoded, *original);
    // System fields alone carry neither value map, even though the original has both.
    EXPECT_TRUE(decoded->values().empty());
    EXPECT_TRUE(decoded->encryptedValues().empty());
}

TEST(RecordArchive, AllFieldsKeepEveryValueWithItsKind) {
    const auto original = makeFullRecord();
    const auto decoded = decodeRecord(archiveAllFields(*original));

    ASSERT_NE(decoded, nullptr);
    expectSameFields(*decoded, *original);
    // Beyond the field checks, this pins the case that matters: the integer 1, beside a text and a
    // double, comes back as a signed integer.
    EXPECT_EQ(decoded->encryptedValue("tags")->asList()->at(1).kind(),
              RecordValue::Kind::signedInteger);
}

TEST(RecordArchive, AbsentSystemFieldsStayAbsent) {
    // No change tag, dates, parent or share, and an empty owner name; both writers must leave
    // these absent on reading.
    const auto original = Record::make("items", RecordID("1:items", RecordZoneID("z", "")));
    for (const auto& bytes : {archiveSystemFields(*original), archiveAllFields(*original)}) {
        const auto decoded = decodeRecord(bytes);
        ASSERT_NE(decoded, nullptr);
        expectSameSystemFields(*decoded, *original);
        EXPECT_FALSE(decoded->recordChangeTag());
        EXPECT_TRUE(decoded->allKeys().empty());
    }
}

TEST(RecordArchive, AShareComesBackAsAShareAndOnlyAShareDecodesAsOne) {
    const auto share = makeFullShare();
    const auto unarchiver = KeyedUnarchiver::forReading(archiveSystemFields(*share));
    // className comes from the archive itself, before any object is made.
    EXPECT_EQ(unarchiver.className(), "Share");

    const auto decodedShare = unarchiver.decodeShare();
    ASSERT_NE(decodedShare, nullptr);
    expectSameShare(*decodedShare, *share);

    // Read with the record class, a share is still a share.
    const auto asRecord = unarchiver.decodeRecord();
    ASSERT_NE(dynamic_cast<Share*>(asRecord.get()), nullptr);
    expectSameShare(static_cast<Share&>(*asRecord), *share);

    // A plain record's archive names the record class, and decodeShare gives null for it.
    const auto record = KeyedUnarchiver::forReading(archiveSystemFields(*makeFullRecord()));
    EXPECT_EQ(record.className(), "Record");
    EXPECT_EQ(record.decodeShare(), nullptr);
}

// The bytes below are in users' databases: if one of these tests fails, stored data
// would no longer read back. Never change the bytes; change the code.
struct GoldenArchive {
    const char* name;
    // Writes with the current code; the result must equal hex exactly.
    std::function<Bytes()> write;
    const char* hex;
    // Checks the object read from the stored hex, not from freshly written bytes, so reading is
    // tested even if writing changes.
    std::function<void(const KeyedUnarchiver&)> expectDecoded;
};

TEST(RecordArchive, GoldenBytesStayWrittenAndReadable) {
    const std::vector<GoldenArchive> cases = {
        {"record with all fields", [] { return archiveAllFields(*makeFullRecord()); },
         "ab6624636c617373665265636f7264682476657273696f6e016c6372656174696f6e44617465fa42"
         "c900006f656e6372797074656456616c756573a9626174826464617465fa43961000636269678264"
         "75696e741bffffffffffffffff65636f756e748263696e742264646f6e658264626f6f6cf56a7068"
         "6f746f5f686173688265627974657343dead006570726963658266646f75626c65fa402000006474"
         "61677382646c697374838266737472696e6761618263696e74018266646f75626c65fa3f00000078"
         "24746573736d6f6f725f69636c6f75645f757365724d6f64696669636174696f6e54696d65826369"
         "6e74182a657469746c658266737472696e67646d696c6b706d6f64696669636174696f6e44617465"
         "fb41c76ef9800fbe7766706172656e74a266616374696f6e00687265636f72644944a3696f776e65"
         "724e616d65705f5f64656661756c744f776e65725f5f6a7265636f72644e616d6567393a6c697374"
         "73687a6f6e654e616d656f636f2e6578616d706c652e7a6f6e656f7265636f72644368616e676554"
         "61676137687265636f72644944a3696f776e65724e616d65705f5f64656661756c744f776e65725f"
         "5f6a7265636f72644e616d6567313a6974656d73687a6f6e654e616d656f636f2e6578616d706c65"
         "2e7a6f6e656a7265636f726454797065656974656d73657368617265a266616374696f6e00687265"
         "636f72644944a3696f776e65724e616d65705f5f64656661756c744f776e65725f5f6a7265636f72"
         "644e616d656773686172652d31687a6f6e654e616d656f636f2e6578616d706c652e7a6f6e656676"
         "616c756573a3656f776e657282697265666572656e6365a266616374696f6e01687265636f726449"
         "44a3696f776e65724e616d65705f5f64656661756c744f776e65725f5f6a7265636f72644e616d65"
         "67753a7573657273687a6f6e654e616d656f636f2e6578616d706c652e7a6f6e656770656e64696e"
         "6782656173736574a06570686f746f82656173736574a16766696c6555524c682f746d702f616263",
         [](const KeyedUnarchiver& unarchiver) {
             const auto expected = makeFullRecord();
             const auto decoded = unarchiver.decodeRecord();
             ASSERT_NE(decoded, nullptr);
             expectSameFields(*decoded, *expected);
         }},
        {"share system fields", [] { return archiveSystemFields(*makeFullShare()); },
         "a96624636c617373655368617265682476657273696f6e016c6372656174696f6e44617465fa4248"
         "00006c7061727469636970616e747382a470616363657074616e6365537461747573026a7065726d"
         "697373696f6e0364726f6c65016e757365725265636f72644e616d65705f5f64656661756c744f77"
         "6e65725f5fa470616363657074616e6365537461747573016a7065726d697373696f6e0264726f6c"
         "65036e757365725265636f72644e616d65675f667269656e64707075626c69635065726d69737369"
         "6f6e026f7265636f72644368616e67655461676133687265636f72644944a3696f776e65724e616d"
         "65705f5f64656661756c744f776e65725f5f6a7265636f72644e616d656773686172652d31687a6f"
         "6e654e616d656f636f2e6578616d706c652e7a6f6e656a7265636f7264547970656e636c6f75646b"
         "69742e73686172656375726c7768747470733a2f2f73686172652e6578616d706c652f31",
         [](const KeyedUnarchiver& unarchiver) {
             const auto decoded = unarchiver.decodeShare();
             ASSERT_NE(decoded, nullptr);
             expectSameShare(*decoded, *makeFullShare());
         }},
        {"record system fields", [] { return archiveSystemFields(*makeFullRecord()); },
         "a96624636c617373665265636f7264682476657273696f6e016c6372656174696f6e44617465fa42"
         "c90000706d6f64696669636174696f6e44617465fb41c76ef9800fbe7766706172656e74a2666163"
         "74696f6e00687265636f72644944a3696f776e65724e616d65705f5f64656661756c744f776e6572"
         "5f5f6a7265636f72644e616d6567393a6c69737473687a6f6e654e616d656f636f2e6578616d706c"
         "652e7a6f6e656f7265636f72644368616e67655461676137687265636f72644944a3696f776e6572"
         "4e616d65705f5f64656661756c744f776e65725f5f6a7265636f72644e616d6567313a6974656d73"
         "687a6f6e654e616d656f636f2e6578616d706c652e7a6f6e656a7265636f72645479706565697465"
         "6d73657368617265a266616374696f6e00687265636f72644944a3696f776e65724e616d65705f5f"
         "64656661756c744f776e65725f5f6a7265636f72644e616d656773686172652d31687a6f6e654e61"
         "6d656f636f2e6578616d706c652e7a6f6e65",
         [](const KeyedUnarchiver& unarchiver) {
             const auto decoded = unarchiver.decodeRecord();
             ASSERT_NE(decoded, nullptr);
             expectSameSystemFields(*decoded, *makeFullRecord());
             EXPECT_TRUE(decoded->allKeys().empty());
         }},
        {"pending save",
         [] {
             return archivePendingRecordZoneChange(
                 PendingRecordZoneChange::saveRecord(RecordID("1:items", kArchiveZone)));
         },
         "a66624636c6173737750656e64696e675265636f72645a6f6e654368616e6765682476657273696f"
         "6e016a6368616e6765547970656a736176655265636f7264696f776e65724e616d65705f5f646566"
         "61756c744f776e65725f5f6a7265636f72644e616d6567313a6974656d73687a6f6e654e616d656f"
         "636f2e6578616d706c652e7a6f6e65",
         [](const KeyedUnarchiver& unarchiver) {
             EXPECT_EQ(unarchiver.decodePendingRecordZoneChange(),
                       PendingRecordZoneChange::saveRecord(RecordID("1:items", kArchiveZone)));
         }},
        {"pending deletion",
         [] {
             return archivePendingRecordZoneChange(
                 PendingRecordZoneChange::deleteRecord(RecordID("1:items", kArchiveZone)));
         },
         "a66624636c6173737750656e64696e675265636f72645a6f6e654368616e6765682476657273696f"
         "6e016a6368616e6765547970656c64656c6574655265636f7264696f776e65724e616d65705f5f64"
         "656661756c744f776e65725f5f6a7265636f72644e616d6567313a6974656d73687a6f6e654e616d"
         "656f636f2e6578616d706c652e7a6f6e65",
         [](const KeyedUnarchiver& unarchiver) {
             EXPECT_EQ(unarchiver.decodePendingRecordZoneChange(),
                       PendingRecordZoneChange::deleteRecord(RecordID("1:items", kArchiveZone)));
         }},
    };
    for (const auto& golden : cases) {
        SCOPED_TRACE(golden.name);
        // Compared as hex text so a failure prints both strings; reading then starts from the
        // stored hex, and expectDecoded must neither fail an expectation nor throw.
        EXPECT_EQ(toHex(golden.write()), golden.hex);
        EXPECT_NO_THROW(golden.expectDecoded(KeyedUnarchiver::forReading(fromHex(golden.hex))));
    }
}

// ---- Hostile and foreign bytes ----

Bytes repeated(std::uint8_t byte, std::size_t count, Bytes tail = {}) {
    // count copies of one byte followed by tail, for building deep or long inputs by hand.
    Bytes bytes(count, byte);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Encodes through nlohmann's CBOR writer, so hand-built archives need no byte tables.
Bytes cbor(const json& value) {
    return json::to_cbor(value);
}

// A valid archive with one thing wrong in it.
struct SpoiledArchive {
    const char* name;
    // Held by reference, so the JSON it names must outlive the case, as the local base archives in
    // each test do.
    const json& archive;
    std::function<void(json&)> spoil;

    Bytes bytes() const {
        // Spoils a copy, so many cases can share one base archive.
        json spoiled = archive;
        spoil(spoiled);
        return cbor(spoiled);
    }
};

TEST(KeyedUnarchiver, RefusesBytesThatAreNoArchive) {
    const Bytes valid = archiveSystemFields(*makeFullRecord());
    // The truncated and trailing variants of a valid archive show that the reader must take
    // exactly all the bytes, no fewer and no more.
    Bytes truncated = valid;
    truncated.pop_back();
    Bytes trailing = valid;
    trailing.push_back(0x00);

    // Each case must fail at forReading itself. The two deep cases nest 200000 levels and must
    // still end in UnarchivingError, as reading has a depth bound; the length cases claim far more
    // than the few bytes present.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"arbitrary bytes", {0x13, 0x37, 0xca, 0xfe, 0xba, 0xbe}},
        {"JSON text", Bytes{'{', '"', '$', 'c', 'l', 'a', 's', 's', '"', ':', '1', '}'}},
        {"an array", cbor(json::array({"Record", 1}))},
        {"no class", cbor({{"$version", 1}})},
        {"a class that is no text", cbor({{"$class", 1}, {"$version", 1}})},
        {"no version", cbor({{"$class", "Record"}})},
        {"a newer version", cbor({{"$class", "Record"}, {"$version", 2}})},
        {"truncated", truncated},
        {"trailing bytes", trailing},
        {"arrays nested past any archive", repeated(0x81, 200000, {0xf6})},
        {"indefinite strings nested in each other", repeated(0x7f, 200000)},
        {"a string longer than the data", {0x5b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"an array longer than the data", {0x9b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"a map longer than the data", {0xb9, 0xff, 0xff, 0x60, 0xf6}},
        {"a tag", {0xc1, 0x00}},
        {"an unassigned simple value", {0xf8, 0x20}},
        {"a break outside any container", {0xff}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The throw comes from forReading, before any decode call.
        EXPECT_THROW(KeyedUnarchiver::forReading(bytes), UnarchivingError);
    }
}

TEST(KeyedUnarchiver, ErrorReadsAsThePlatformsWording) {
    try {
        KeyedUnarchiver::forReading(Bytes{});
        FAIL() << "no error";
    } catch (const UnarchivingError& error) {
        // The wording users see is fixed; reason carries the detail and must not be empty.
        EXPECT_EQ(error.localizedDescription(),
                  "The data couldn't be read because it isn't in the correct format.");
        EXPECT_FALSE(error.reason.empty());
    }
}

// An archive of the right class whose keys do not make the object gives no object.
TEST(KeyedUnarchiver, GivesNoRecordForKeysThatDoNotMakeOne) {
    // Decoded to JSON so that one key can be changed. Each spoiled copy stays well-formed CBOR
    // with a class and version, so forReading succeeds and only the decode calls fail.
    const json record = json::from_cbor(archiveAllFields(*makeFullRecord()));
    const json share = json::from_cbor(archiveSystemFields(*makeFullShare()));
    const std::vector<SpoiledArchive> cases = {
        {"no record ID", record, [](json& j) { j.erase("recordID"); }},
        {"a record name that is no text", record, [](json& j) { j["recordID"]["recordName"] = 1; }},
        {"no record type", record, [](json& j) { j.erase("recordType"); }},
        {"a date that is no floating-point number", record,
         [](json& j) { j["creationDate"] = 100; }},
        {"a date that is not finite", record,
         [](json& j) { j["modificationDate"] = std::numeric_limits<double>::infinity(); }},
        {"a date value that is not finite", record,
         [](json& j) {
             j["encryptedValues"]["at"] =
                 json::array({"date", std::numeric_limits<double>::quiet_NaN()});
         }},
        {"a reference action that names none", record, [](json& j) { j["parent"]["action"] = 2; }},
        {"a value kind that names none", record,
         [](json& j) {
             // The kind names these tests use include "date", "int", "asset" and "list"; "text" is
             // not one the reader takes.
             j["encryptedValues"]["title"] = json::array({"text", "milk"});
         }},
        {"a signed value past the signed range", record,
         [](json& j) {
             j["encryptedValues"]["count"] =
                 json::array({"int", std::numeric_limits<std::uint64_t>::max()});
         }},
        {"a value that is no pair", record,
         [](json& j) { j["values"]["photo"] = json::array({"asset"}); }},
        {"values that are no map", record, [](json& j) { j["values"] = json::array(); }},
        {"a share without participants", share, [](json& j) { j.erase("participants"); }},
        {"a share whose type is not the share type", share,
         [](json& j) { j["recordType"] = "items"; }},
        {"a participant role that names none", share,
         [](json& j) { j["participants"][0]["role"] = 9; }},
        {"another class", record, [](json& j) { j["$class"] = "Reference"; }},
    };
    for (const auto& archive : cases) {
        SCOPED_TRACE(archive.name);
        const auto unarchiver = KeyedUnarchiver::forReading(archive.bytes());
        // decodeRecord gives a share archive back as a share, and a share archive with a wrong
        // share field still gives null, not a plain record.
        EXPECT_EQ(unarchiver.decodeRecord(), nullptr);
        EXPECT_EQ(unarchiver.decodeShare(), nullptr);
    }
}

// A value `lists` lists deep around a text. In an archive each list takes two levels (its
// kind and its items) below the archive's map and its map of values, and the text one.
RecordValue nestedLists(int lists) {
    // Wraps "leaf" in one list per step: nestedLists(2) is a list holding a list holding "leaf".
    RecordValue value("leaf");
    for (int depth = 0; depth < lists; ++depth) {
        RecordValue::List list;
        // The current value is moved into the new list and then replaced by it.
        list.push_back(std::move(value));
        value = RecordValue(std::move(list));
    }
    return value;
}

// 30 lists make an archive 63 levels deep; the archive's map of system fields holds maps one
// level further down, so 30 is as deep as a value can nest, and 31 is one past the bound.
TEST(RecordArchive, ListsNestUpToTheReadBoundAndAWritePastItFails) {
    const auto record = Record::make("items", RecordID("1:items", kArchiveZone));
    record->setEncryptedValue("nested", nestedLists(30));
    // Thirty lists, as deep as the bound allows, come back equal.
    const auto decoded = decodeRecord(archiveAllFields(*record));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded->encryptedValue("nested"), nestedLists(30));

    // The reader refuses such bytes however they were made ...
    json deeper = json::from_cbor(archiveAllFields(*record));
    json& nested = deeper["encryptedValues"]["nested"];
    // The right side copies nested into a new list pair before replacing it, giving 31 lists,
    // which the writer would never produce.
    nested = json::array({"list", json::array({nested})});
    EXPECT_THROW(KeyedUnarchiver::forReading(cbor(deeper)), UnarchivingError);

    // ... so the writer refuses to make them: nothing would ever read them back.
    for (const int lists : {31, 1000}) {
        SCOPED_TRACE(lists);
        record->setEncryptedValue("nested", nestedLists(lists));
        EXPECT_THROW(archiveAllFields(*record), ArchivingError);
    }
}

TEST(RecordArchive, AWriteOfWhatTheReaderRefusesFails) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<Record>()>>> cases = {
        {"more items than an archive holds",
         [] {
             // 350000 × 3 = 1 050 000 items, above the 1 048 576 of 1 << 20; the full record's
             // other fields only add to that.
             auto record = makeFullRecord();
             // Three items each (kind, value and the pair): past the bound of 1 << 20.
             record->setEncryptedValue("many", RecordValue::List(350000, 0.5));
             return record;
         }},
        {"a date value that is not finite",
         [&] {
             auto record = makeFullRecord();
             record->setEncryptedValue("at", foundation::Date(nan));
             return record;
         }},
        {"a creation date that is not finite",
         [&] {
             auto record = makeFullRecord();
             record->setCreationDate(foundation::Date(-infinity));
             return record;
         }},
        {"a reference action that names no case",
         [] {
             auto record = makeFullRecord();
             // 2 names no ReferenceAction; the reader refuses the same number in
             // GivesNoRecordForKeysThatDoNotMakeOne.
             record->setParent(
                 Reference(RecordID("9:lists", kArchiveZone), static_cast<ReferenceAction>(2)));
             return record;
         }},
        {"a participant role that names no case",
         [] {
             auto share = makeFullShare();
             auto participants = share->participants();
             participants.back().role = static_cast<ParticipantRole>(9);
             share->setParticipants(participants);
             return share;
         }},
        {"a public permission that names no case",
         [] {
             auto share = makeFullShare();
             // -1 is outside every ParticipantPermission case.
             share->setPublicPermission(static_cast<ParticipantPermission>(-1));
             return share;
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const auto record = make();
        try {
            // archiveAllFields is used for every case, shares included, so a bad share field also
            // stops a full write.
            archiveAllFields(*record);
            ADD_FAILURE() << "no error";
        } catch (const ArchivingError& error) {
            // The description must contain the reason, unlike the reader's fixed wording.
            EXPECT_NE(error.localizedDescription().find(error.reason), std::string::npos);
        }
    }
    // The system fields carry no values, so only a bad system field stops them.
    auto withBadValue = makeFullRecord();
    withBadValue->setEncryptedValue("at", foundation::Date(nan));
    // A bad value does not stop a system-fields write, since values are left out.
    EXPECT_NO_THROW(archiveSystemFields(*withBadValue));
    withBadValue->setModificationDate(foundation::Date(infinity));
    // A non-finite modification date is a system field, so it does stop the write.
    EXPECT_THROW(archiveSystemFields(*withBadValue), ArchivingError);
}

TEST(KeyedUnarchiver, ReadsTheSystemFieldsAloneWhenAskedTo) {
    const auto unarchiver = KeyedUnarchiver::forReading(archiveAllFields(*makeFullRecord()));
    // Fields::system skips both value maps, even though this archive holds them.
    const auto system = unarchiver.decodeRecord(KeyedUnarchiver::Fields::system);
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(system->allKeys().empty());
    EXPECT_EQ(system->recordChangeTag(), "7");
    EXPECT_EQ(system->parent(), makeFullRecord()->parent());
    // The same unarchiver can decode again, and by default it reads the values too.
    EXPECT_FALSE(unarchiver.decodeRecord()->allKeys().empty());
}

// ---- Pending record-zone changes ----

using DataRepresentation = PendingRecordZoneChange::DataRepresentation;

// DataRepresentation wraps a change: archivedData writes it, and fromArchivedData reads it back
// into queryOutput.
TEST(PendingChangeArchive, SavesAndDeletionsRoundTripWithTheirRecordIDs) {
    const RecordID recordID("1:items", RecordZoneID("zone", "_owner"));
    for (const auto& change : {PendingRecordZoneChange::saveRecord(recordID),
                               PendingRecordZoneChange::deleteRecord(recordID)}) {
        const auto decoded =
            DataRepresentation::fromArchivedData(DataRepresentation{change}.archivedData());
        EXPECT_EQ(decoded.queryOutput, change);
        // A non-default owner name survives the round trip.
        EXPECT_EQ(decoded.queryOutput.recordID().zoneID().ownerName(), "_owner");
    }
}

TEST(PendingChangeArchive, NoArchiveAndNoChangeAreTwoDifferentErrors) {
    const json save = json::from_cbor(archivePendingRecordZoneChange(
        PendingRecordZoneChange::saveRecord(RecordID("1:items", kArchiveZone))));
    const json record = json::from_cbor(archiveSystemFields(*makeFullRecord()));
    // Each case is a readable archive holding no valid change and must give DecodingError; bytes
    // that are no archive give UnarchivingError instead, so callers can tell the two apart.
    const std::vector<SpoiledArchive> noChange = {
        {"another capitalisation", save, [](json& j) { j["changeType"] = "SaveRecord"; }},
        {"another change type", save, [](json& j) { j["changeType"] = "modifyRecord"; }},
        {"a change type that is no text", save, [](json& j) { j["changeType"] = 0; }},
        {"no change type", save, [](json& j) { j.erase("changeType"); }},
        {"no record ID", save, [](json& j) { j.erase("recordName"); }},
        {"a record archive", record, [](json&) {}},
    };
    for (const auto& archive : noChange) {
        SCOPED_TRACE(archive.name);
        EXPECT_THROW(DataRepresentation::fromArchivedData(archive.bytes()),
                     DataRepresentation::DecodingError);
    }
    for (const auto& bytes : {Bytes{}, Bytes{0x01, 0x02, 0x03}}) {
        EXPECT_THROW(DataRepresentation::fromArchivedData(bytes), UnarchivingError);
    }
}

}  // namespace
