/*
 * Tests how the engine maps SQL rows onto cloud records and back. Record names come from a key's
 * text form plus the table name. updateRecordFromRow and writeRecordColumn store each column as an
 * encrypted value, with a per-column modification time and a record time that only rises. Blobs
 * are saved as asset files in the installed DataManager, with their digest in a separate field.
 * recordValueBinding turns a record value back into a single SQL binding. RecordFixture gives each
 * test its own in-memory data manager and issue collector, and FailingDataManager swaps in a
 * manager whose loads and saves throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordValue.h"
#include "platform/db/DatabaseQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/QueryStatement.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/RecordName.h"
#include "tests/tessmoor/engine/RecordFixture.h"

using namespace tessmoor;
using enginetest::Bytes;
using enginetest::bytesOf;
using enginetest::digestOf;
using enginetest::makeRecord;
using sql::ColumnKind;
using sql::QueryBinding;

namespace {

constexpr std::uint64_t kTwoTo63 = std::uint64_t{1} << 63;
// Not exact as a double either, so recordValueBinding has no kind for it and it is unbindable.
constexpr std::uint64_t kLargestUnsigned = std::numeric_limits<std::uint64_t>::max();
// Parsed from upper case; every expected text form of it is lower case.
const foundation::UUID kUUID = *foundation::UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
// The quarter second survives into SQL as ".250" in the date text checked at the end of the file.
const foundation::Date kDate = foundation::Date::fromTimeIntervalSince1970(1709622489.25);

// The message carried here is what the issue report must repeat, as checked further down.
QueryBinding invalidBinding() {
    return QueryBinding::invalid(std::make_exception_ptr(std::runtime_error("no SQL form")));
}

// One column of one kind, so a row is a single binding.
sql::TableDescription oneColumnTable(ColumnKind kind) {
    // Nullable, so a NULL row value is legal for every kind.
    return {.name = "items", .columns = {{.name = "c", .kind = kind, .nullable = true}}};
}

// ---- Record names ----

TEST(RecordName, KeyTextsAndTheirParse) {
    // recordName appends ":" and the table name to the key text, so the integer -42 names the
    // record "-42:lockEvents".
    const sql::TableDescription lockEvents{
        .name = "lockEvents", .columns = {{.name = "id"}}, .primaryKey = "id"};
    struct Case {
        const char* what;
        QueryBinding key;
        std::optional<std::string> text;
    } cases[] = {
        {"text as it is", std::string("Mac-1::anna"), "Mac-1::anna"},
        {"a UUID in lower case", kUUID, "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
        {"an integer in decimal", std::int64_t{-42}, "-42"},
        {"no text form for a double", 2.5, std::nullopt},
        {"none for NULL", QueryBinding(), std::nullopt},
    };
    // A double or a NULL key has no text form, so it has no record name either.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rawIdentifier(c.key), c.text);
        EXPECT_EQ(recordName(lockEvents, c.key),
                  c.text ? std::optional(*c.text + ":lockEvents") : std::nullopt);
    }

    // Parsing a UUID accepts either case, but it rejects a fragment of one.
    EXPECT_EQ(keyFromRawIdentifier<foundation::UUID>("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"),
              kUUID);
    EXPECT_EQ(keyFromRawIdentifier<foundation::UUID>("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
              kUUID);
    EXPECT_EQ(keyFromRawIdentifier<foundation::UUID>("6ba7b810"), std::nullopt);
    // Text keys come back unchanged, colons included.
    EXPECT_EQ(keyFromRawIdentifier<std::string>(":x:"), ":x:");
    EXPECT_EQ(keyFromRawIdentifier<std::int64_t>("-42"), -42);
    // Integer parsing is strict: empty, trailing junk, a leading space, an explicit "+" and
    // 9223372036854775808 (one past the int64 maximum) all fail.
    for (const char* bad : {"", "12x", " 1", "+1", "9223372036854775808"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(keyFromRawIdentifier<std::int64_t>(bad), std::nullopt);
    }
}

// ---- Column values ----

class RecordCodingTest : public enginetest::RecordFixture {};

// Covers every column kind. wroteAgain is true only where a second identical write still counts as
// a change: NaN never equals itself, and bytes are saved again as an asset each time. Both uint64
// cases fail bindsBackAlike because they read back as a double or as unbindable.
TEST_F(RecordCodingTest, EveryKindOnAFreshRecord) {
    struct Case {
        const char* what;
        ColumnKind kind;
        QueryBinding value;
        // The encrypted value expected under the column name; none for no value.
        std::optional<ck::RecordValue> stored;
        ck::RecordValue::Kind storedKind;
        bool wrote;
        // What writing the same value again at the same time answers.
        bool wroteAgain;
        // Whether the value read back from the record binds as the row's value does.
        bool bindsBackAlike;
    } cases[] = {
        {"bool", ColumnKind::boolean, true, true, ck::RecordValue::Kind::boolean, true, false,
         true},
        {"int64", ColumnKind::int64, std::int64_t{-7}, std::int64_t{-7},
         ck::RecordValue::Kind::signedInteger, true, false, true},
        {"uint64 at 2^63", ColumnKind::uint64, kTwoTo63, kTwoTo63,
         ck::RecordValue::Kind::unsignedInteger, true, false, false},
        {"uint64 at its largest", ColumnKind::uint64, kLargestUnsigned, kLargestUnsigned,
         ck::RecordValue::Kind::unsignedInteger, true, false, false},
        {"real", ColumnKind::real, 2.5, 2.5, ck::RecordValue::Kind::floatingPoint, true, false,
         true},
        {"real NaN, never unchanged", ColumnKind::real, std::nan(""), std::nan(""),
         ck::RecordValue::Kind::floatingPoint, true, true, false},
        {"text", ColumnKind::text, std::string("caf\xC3\xA9"), "caf\xC3\xA9",
         ck::RecordValue::Kind::string, true, false, true},
        {"date as a date", ColumnKind::date, kDate, kDate, ck::RecordValue::Kind::date, true, false,
         true},
        {"UUID as lower-case text", ColumnKind::uuid, kUUID, "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
         ck::RecordValue::Kind::string, true, false, true},
        {"bytes as an asset, rewritten every time",
         ColumnKind::bytes,
         bytesOf("blob"),
         std::nullopt,
         {},
         true,
         true,
         false},
        {"NULL writes nothing",
         ColumnKind::text,
         QueryBinding(),
         std::nullopt,
         {},
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto table = oneColumnTable(c.kind);
        const auto record = makeRecord();
        updateRecordFromRow(*record, table, std::vector{c.value}, 100);

        const ck::RecordValue* stored = record->encryptedValue("c");
        ASSERT_EQ(stored != nullptr, c.stored.has_value());
        if (stored) {
            EXPECT_EQ(stored->kind(), c.storedKind);
            // NaN never compares equal, so it is checked by kind and isnan instead.
            if (c.storedKind == ck::RecordValue::Kind::floatingPoint &&
                std::isnan(*c.stored->asDouble())) {
                EXPECT_TRUE(std::isnan(*stored->asDouble()));
            } else {
                EXPECT_EQ(*stored, *c.stored);
            }
        }
        EXPECT_EQ(fieldModificationTime(*record, "c"), 100);
        EXPECT_EQ(recordModificationTime(*record), 100);
        // Values are compared after conversion to database values, since the binding that reads
        // back may be of another kind than the row's, as a UUID that was stored as text.
        if (stored && c.bindsBackAlike) {
            const auto back = recordValueBinding(*stored).bindings().at(0);
            EXPECT_EQ(databaseValue(back), databaseValue(c.value));
        }

        // A separate fresh record keeps these return values free of what updateRecordFromRow wrote
        // above.
        const auto fresh = makeRecord();
        EXPECT_EQ(writeRecordColumn(*fresh, c.value, "c", 100), c.wrote);
        EXPECT_EQ(writeRecordColumn(*fresh, c.value, "c", 100), c.wroteAgain);
    }
    // None of these writes may report an issue, not even NULL or a 64-bit unsigned value.
    EXPECT_TRUE(issues.issues().empty());
}

// Only the invalid column is skipped: it gets neither a value nor a time, the next column is still
// written, and exactly one issue is reported, with an empty message and the binding's own error.
TEST_F(RecordCodingTest, AnInvalidBindingIsReportedAloneAndSkipsItsColumn) {
    const sql::TableDescription table{.name = "items",
                                      .columns = {{.name = "bad", .kind = ColumnKind::text},
                                                  {.name = "good", .kind = ColumnKind::text}}};
    const auto record = makeRecord();
    const QueryBinding bad = invalidBinding();
    updateRecordFromRow(*record, table, std::vector<QueryBinding>{bad, std::string("kept")}, 100);

    EXPECT_EQ(record->encryptedValue("bad"), nullptr);
    EXPECT_FALSE(hasFieldModificationTime(*record, "bad"));
    EXPECT_EQ(*record->encryptedValue("good"), ck::RecordValue("kept"));
    const auto reported = issues.issues();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].message, "");
    EXPECT_EQ(foundation::describe(reported[0].error), "no SQL form");
}

// A generated column is never copied into the record and gets no time.
TEST_F(RecordCodingTest, GeneratedColumnsAndMismatchedRows) {
    const sql::TableDescription table{
        .name = "items",
        .columns = {{.name = "title", .kind = ColumnKind::text},
                    {.name = "length", .kind = ColumnKind::int64, .generated = true}}};
    const auto record = makeRecord();
    updateRecordFromRow(*record, table,
                        std::vector<QueryBinding>{std::string("ab"), std::int64_t{2}}, 100);
    EXPECT_EQ(*record->encryptedValue("title"), ck::RecordValue("ab"));
    EXPECT_EQ(record->encryptedValue("length"), nullptr);
    EXPECT_FALSE(hasFieldModificationTime(*record, "length"));

    const auto untouched = makeRecord();
    // A row with fewer values than the table has columns leaves the record untouched and counts as
    // the test's only issue, since the first update reported none.
    updateRecordFromRow(*untouched, table, std::vector<QueryBinding>{std::string("ab")}, 100);
    EXPECT_TRUE(untouched->encryptedValues().empty());
    EXPECT_EQ(issues.count(), 1u);
}

// ---- Times ----

TEST_F(RecordCodingTest, TimeRules) {
    // Builds a setup step that writes `value` into column "c" at `time`, so each case can prepare
    // its record before the write under test.
    const auto write = [](QueryBinding value, std::int64_t time) {
        return [value, time](ck::Record& record) { writeRecordColumn(record, value, "c", time); };
    };
    // Worked rules: a write at time 99 over a value written at 100 loses; an equal value is not
    // rewritten, so a later time is not recorded; the record time is the largest time seen (300
    // beats 150); text compares by bytes, so the precomposed and decomposed accented forms differ;
    // int64 5 and uint64 5 count as equal.
    struct Case {
        const char* what;
        std::vector<std::function<void(ck::Record&)>> before;
        QueryBinding value;
        std::int64_t time;
        bool wrote;
        std::optional<ck::RecordValue> stored;
        std::int64_t columnTime;
        std::int64_t recordTime;
    } cases[] = {
        {"an older time changes nothing",
         {write(std::string("a"), 100)},
         std::string("b"),
         99,
         false,
         "a",
         100,
         100},
        {"an equal time with another value replaces it",
         {write(std::string("a"), 100)},
         std::string("b"),
         100,
         true,
         "b",
         100,
         100},
        {"an equal value is not written, its time not raised",
         {write(std::string("a"), 100)},
         std::string("a"),
         200,
         false,
         "a",
         100,
         100},
        {"the record time never decreases",
         {write(std::string("a"), 100),
          [](ck::Record& r) { writeRecordColumn(r, std::string("x"), "other", 300); }},
         std::string("b"),
         150,
         true,
         "b",
         150,
         300},
        {"text compares byte for byte",
         {write(std::string("caf\xC3\xA9"), 100)},
         std::string("cafe\xCC\x81"),
         100,
         true,
         "cafe\xCC\x81",
         100,
         100},
        {"a stored value of another kind counts as absent",
         {write(std::int64_t{5}, 100)},
         std::string("5"),
         100,
         true,
         "5",
         100,
         100},
        {"signed and unsigned integers share one word",
         {write(std::int64_t{5}, 100)},
         std::uint64_t{5},
         200,
         false,
         std::int64_t{5},
         100,
         100},
        {"a NaN is written again", {write(std::nan(""), 100)}, 2.5, 100, true, 2.5, 100, 100},
        {"NULL on a fresh record sets only the times",
         {},
         QueryBinding(),
         100,
         false,
         std::nullopt,
         100,
         100},
        {"NULL removes a value",
         {write(std::string("a"), 100)},
         QueryBinding(),
         200,
         true,
         std::nullopt,
         200,
         200},
        {"NULL with an older time keeps the value",
         {write(std::string("a"), 100)},
         QueryBinding(),
         50,
         false,
         "a",
         100,
         100},
        {"NULL over NULL keeps the first time",
         {write(QueryBinding(), 100)},
         QueryBinding(),
         200,
         false,
         std::nullopt,
         100,
         100},
        {"a time of another kind reads -1",
         {[](ck::Record& r) { r.setEncryptedValue(fieldModificationTimeKey("c"), "late"); }},
         std::string("b"),
         0,
         true,
         "b",
         0,
         0},
    };
    // Each case starts from a fresh record and runs its setup steps first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto record = makeRecord();
        for (const auto& step : c.before) step(*record);
        EXPECT_EQ(writeRecordColumn(*record, c.value, "c", c.time), c.wrote);
        const ck::RecordValue* stored = record->encryptedValue("c");
        ASSERT_EQ(stored != nullptr, c.stored.has_value());
        if (stored) {
            EXPECT_EQ(*stored, *c.stored);
        }
        EXPECT_EQ(fieldModificationTime(*record, "c"), c.columnTime);
        EXPECT_EQ(recordModificationTime(*record), c.recordTime);
    }
}

// A missing time reads -1; so does a record time stored as the double 7.0, since only an integer
// counts.
TEST_F(RecordCodingTest, MissingTimesReadMinusOne) {
    const auto record = makeRecord();
    EXPECT_EQ(recordModificationTime(*record), -1);
    EXPECT_EQ(fieldModificationTime(*record, "c"), -1);
    EXPECT_FALSE(hasFieldModificationTime(*record, "c"));

    record->setEncryptedValue(std::string(kRecordModificationTimeKey), 7.0);
    EXPECT_EQ(recordModificationTime(*record), -1);
    // setRecordModificationTime only raises the time: 3 then 2 leaves 3.
    setRecordModificationTime(*record, 3);
    EXPECT_EQ(recordModificationTime(*record), 3);
    setRecordModificationTime(*record, 2);
    EXPECT_EQ(recordModificationTime(*record), 3);

    // The column time lives in an encrypted field whose key is a fixed prefix followed by the
    // column name.
    setFieldModificationTime(*record, 9, "c");
    EXPECT_TRUE(hasFieldModificationTime(*record, "c"));
    EXPECT_EQ(*record->encryptedValue("tessmoor_icloud_userModificationTime_c"),
              ck::RecordValue(std::int64_t{9}));
}

// ---- Blobs ----

TEST_F(RecordCodingTest, ABlobTravelsAsAnAssetNamedByItsDigest) {
    // A blob goes into the unencrypted value as an asset whose file, in the data manager's
    // temporary directory, is named by the 64 lower-case hex digits of its SHA-256 digest. The raw
    // 32-byte digest goes into the encrypted "<column>_hash" field, and no encrypted value is
    // stored under the column itself.
    const Bytes blob = bytesOf("the bytes of a blob");
    const auto record = makeRecord();
    EXPECT_TRUE(writeRecordColumn(*record, blob, "data", 100));

    const ck::RecordValue* plain = record->value("data");
    ASSERT_TRUE(plain && plain->asAsset() && plain->asAsset()->fileURL());
    const std::filesystem::path url = *plain->asAsset()->fileURL();
    EXPECT_EQ(url.parent_path(), files->temporaryDirectory());
    const std::string name = url.filename();
    EXPECT_EQ(name.size(), 64u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(name, lowercaseHex(SHA256::hash(blob)));
    EXPECT_EQ(files->load(url), blob);

    EXPECT_EQ(recordFieldHash(*record, "data"), digestOf(blob));
    EXPECT_EQ(record->encryptedValue("data_hash")->asBytes()->size(), 32u);
    EXPECT_EQ(record->encryptedValue("data"), nullptr);
    EXPECT_EQ(fieldModificationTime(*record, "data"), 100);
    EXPECT_EQ(recordModificationTime(*record), 100);
}

// Writing the same row again saves the blob's file again at the same URL, which restores the
// damaged contents, while the unchanged text column is not rewritten.
TEST_F(RecordCodingTest, TheSameRowWrittenTwiceRewritesOnlyItsBlobs) {
    const sql::TableDescription table{.name = "items",
                                      .columns = {{.name = "title", .kind = ColumnKind::text},
                                                  {.name = "data", .kind = ColumnKind::bytes}}};
    const std::vector<QueryBinding> row{std::string("t"), bytesOf("blob")};
    const auto record = makeRecord();
    updateRecordFromRow(*record, table, row, 100);
    const auto url = *record->value("data")->asAsset()->fileURL();
    files->save(bytesOf("damaged"), url);

    updateRecordFromRow(*record, table, row, 100);
    EXPECT_EQ(files->load(url), bytesOf("blob"));
    EXPECT_EQ(*record->value("data")->asAsset()->fileURL(), url);
    EXPECT_FALSE(writeRecordColumn(*record, std::string("t"), "title", 100));
}

// A blob that loses on time is not saved at all, so no asset is set and no file exists at its
// digest's path.
TEST_F(RecordCodingTest, ABlobWithAnOlderTimeIsNotSaved) {
    const auto record = makeRecord();
    setFieldModificationTime(*record, 100, "data");
    EXPECT_FALSE(setRecordFieldAsset(*record, bytesOf("late"), "data", 99));
    EXPECT_EQ(record->value("data"), nullptr);
    EXPECT_FALSE(files->sha256(assetFileURL(*files, SHA256::hash(bytesOf("late")))));
}

// Throws the given error from every load and save, and its sha256 always answers none.
class FailingDataManager final : public DataManager {
public:
    explicit FailingDataManager(std::exception_ptr error) : error_(std::move(error)) {}
    std::vector<std::uint8_t> load(const std::filesystem::path&) const override {
        std::rethrow_exception(error_);
    }
    void save(std::span<const std::uint8_t>, const std::filesystem::path&) const override {
        std::rethrow_exception(error_);
    }
    std::optional<SHA256Digest> sha256(const std::filesystem::path&) const override {
        return std::nullopt;
    }
    std::filesystem::path temporaryDirectory() const override { return "/nowhere"; }

private:
    std::exception_ptr error_;
};

// When saving a blob fails, that column keeps its old asset, digest and time 50, while the other
// column is still written and the record time still rises to 100. A runtime error is reported once
// under a fixed message; a cancellation is not reported.
TEST_F(RecordCodingTest, AFailingSaveKeepsThatColumnAndWritesTheOthers) {
    const sql::TableDescription table{.name = "items",
                                      .columns = {{.name = "data", .kind = ColumnKind::bytes},
                                                  {.name = "title", .kind = ColumnKind::text}}};
    struct Case {
        const char* what;
        std::exception_ptr error;
        std::size_t issues;
    } cases[] = {
        {"a failure is reported", std::make_exception_ptr(std::runtime_error("disk full")), 1},
        {"a cancellation is not", std::make_exception_ptr(foundation::CancellationError()), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Reinstalling the fixture's manager for each case lets the first update save "old"
        // normally before the failing scope is entered.
        install(files);
        const auto record = makeRecord();
        updateRecordFromRow(*record, table,
                            std::vector<QueryBinding>{bytesOf("old"), std::string("a")}, 50);
        const ck::RecordValue oldAsset = *record->value("data");

        // A collector of its own, so the count checked below holds only what the failing update
        // reported.
        foundation::IssueCollector collected;
        auto values = foundation::currentDependencies();
        values.set<foundation::IssueSinkKey>(collected.sink());
        values.set<DataManagerKey>(std::make_shared<FailingDataManager>(c.error));
        foundation::DependencyScope failing(std::move(values));

        updateRecordFromRow(*record, table,
                            std::vector<QueryBinding>{bytesOf("new"), std::string("b")}, 100);
        EXPECT_EQ(*record->value("data"), oldAsset);
        EXPECT_EQ(recordFieldHash(*record, "data"), digestOf(bytesOf("old")));
        EXPECT_EQ(fieldModificationTime(*record, "data"), 50);
        EXPECT_EQ(*record->encryptedValue("title"), ck::RecordValue("b"));
        EXPECT_EQ(recordModificationTime(*record), 100);

        const auto reported = collected.issues();
        ASSERT_EQ(reported.size(), c.issues);
        if (!reported.empty()) {
            EXPECT_EQ(reported[0].message, "Tessmoor CloudKit Failure");
            EXPECT_EQ(foundation::describe(reported[0].error), "disk full");
        }
    }
}

// A hash field that holds anything but bytes reads as none, and setting none removes the field.
TEST_F(RecordCodingTest, HashesAndRemovals) {
    const auto record = makeRecord();
    EXPECT_EQ(recordFieldHash(*record, "data"), std::nullopt);
    setRecordFieldHash(*record, Bytes{1, 2}, "data");
    EXPECT_EQ(recordFieldHash(*record, "data"), (Bytes{1, 2}));
    record->setEncryptedValue("data_hash", "not bytes");
    EXPECT_EQ(recordFieldHash(*record, "data"), std::nullopt);
    setRecordFieldHash(*record, std::nullopt, "data");
    EXPECT_EQ(record->encryptedValue("data_hash"), nullptr);

    // A NULL blob drops the asset but keeps the digest it had.
    writeRecordColumn(*record, bytesOf("blob"), "data", 100);
    // Removing a blob drops its asset and raises its time to 200, but keeps its digest.
    EXPECT_TRUE(removeRecordFieldValue(*record, "data", 200));
    EXPECT_EQ(record->value("data"), nullptr);
    EXPECT_EQ(recordFieldHash(*record, "data"), digestOf(bytesOf("blob")));
    EXPECT_EQ(fieldModificationTime(*record, "data"), 200);
}

// ---- Record values back to SQL ----

TEST(RecordValueBinding, BindsTheFirstKindThatHoldsTheValueExactly) {
    // Any record ID serves here, since a reference is only checked for being unbindable.
    const ck::RecordID target("p:items", ck::RecordZoneID("zone"));
    struct Case {
        const char* what;
        ck::RecordValue value;
        std::optional<QueryBinding> binding;  // none: Unbindable
    } cases[] = {
        {"3.0 as the integer 3", 3.0, std::int64_t{3}},
        {"2.5 as a double", 2.5, 2.5},
        {"true as 1", true, std::int64_t{1}},
        {"2^63 as a double", kTwoTo63, 9223372036854775808.0},
        {"an unsigned integer that fits", std::uint64_t{9}, std::int64_t{9}},
        {"text", "it's", std::string("it's")},
        {"bytes", Bytes{0, 255}, Bytes{0, 255}},
        {"a date as a date", kDate, kDate},
        {"2^64-1 is unbindable", kLargestUnsigned, std::nullopt},
        {"a list is unbindable", ck::RecordValue::List{1, 2}, std::nullopt},
        {"a reference is unbindable", ck::Reference(target, ck::ReferenceAction::none),
         std::nullopt},
        {"an asset is unbindable", ck::Asset("/tmp/a"), std::nullopt},
    };
    db::DatabaseQueue queue;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Even an unbindable value yields a single "?" placeholder; the failure surfaces only when
        // a statement holding it is prepared.
        const sql::QueryFragment fragment = recordValueBinding(c.value);
        EXPECT_EQ(fragment.sql(), "?");
        ASSERT_EQ(fragment.bindings().size(), 1u);
        const auto statement = sql::QueryFragment("SELECT ").append(fragment);
        if (c.binding) {
            EXPECT_EQ(fragment.bindings()[0], *c.binding);
            // Preparing the statement checks that the database accepts the binding.
            queue.read([&](db::Database& db) { prepareQueryStatement(db, statement); });
            continue;
        }
        try {
            queue.read([&](db::Database& db) { prepareQueryStatement(db, statement); });
            ADD_FAILURE() << "prepared";
        } catch (const sql::QueryBindingError& error) {
            EXPECT_THROW(std::rethrow_exception(error.underlying), Unbindable);
        }
    }
    // A date binds as text with milliseconds, not as a number.
    EXPECT_EQ(databaseValue(recordValueBinding(kDate).bindings()[0]),
              db::DatabaseValue("2024-03-05 07:08:09.250"));
}

}  // namespace
