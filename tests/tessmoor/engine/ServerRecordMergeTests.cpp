/*
 * Tests how a locally stored copy of a record is merged into a freshly fetched one.
 * mergeServerRecord goes column by column, using per-field modification times, the row's current
 * bindings and an optional parent foreign key. It reports whether it took stored values and drops
 * columns from the writable list when the fetched value should not overwrite the row. Further
 * tests cover the local-edit test against stored and in-flight copies, blob columns compared by
 * digest, the record time, asset merging through the data manager, and comparing a row value with
 * a record field.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/cloudkit/Asset.h"
#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Reference.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/engine/DataManager.h"
#include "tessmoor/engine/RecordCoding.h"
#include "tessmoor/engine/ServerRecordMerge.h"
#include "tessmoor/schema/ForeignKey.h"
#include "tests/tessmoor/engine/RecordFixture.h"

using namespace tessmoor;
using enginetest::Bytes;
using enginetest::bytesOf;
using enginetest::makeRecord;
using sql::ColumnKind;
using sql::QueryBinding;

namespace {

// A child table: a title, a reference to its parent, a blob and a generated column.
const sql::TableDescription& itemsTable() {
    // The column order matters: Row::bindings returns values in this same order, with the
    // generated length last.
    static const sql::TableDescription table{
        .name = "items",
        .columns = {{.name = "id", .kind = ColumnKind::text},
                    {.name = "title", .kind = ColumnKind::text},
                    {.name = "parentId", .kind = ColumnKind::text, .nullable = true},
                    {.name = "data", .kind = ColumnKind::bytes, .nullable = true},
                    {.name = "length", .kind = ColumnKind::int64, .generated = true}},
        .primaryKey = "id"};
    return table;
}

// The writable columns exclude the generated one. Each case copies this list, so one case's
// removals never reach the next.
const std::vector<std::string> kWritableColumns{"id", "title", "parentId", "data"};

// A nullable parent key with ON DELETE CASCADE, passed when a case wants the parent reference kept
// in step with "parentId".
const ForeignKey kParentKey{.table = "parents",
                            .from = "parentId",
                            .to = "id",
                            .onUpdate = ForeignKeyAction::noAction,
                            .onDelete = ForeignKeyAction::cascade,
                            .isNotNull = false};

ck::Reference parentReference(const std::string& key) {
    // The referenced record name is the key followed by ":parents", so parentReference("p1") and
    // parentReference("p2") compare unequal.
    return ck::Reference(ck::RecordID(key + ":parents", ck::RecordZoneID("zone")),
                         ck::ReferenceAction::none);
}

// By default the row's title is "stored" and its parent and blob are NULL, which the fetched and
// stored copies can be compared with.
struct Row {
    QueryBinding title = std::string("stored");
    QueryBinding parentId = QueryBinding();
    QueryBinding data = QueryBinding();

    std::vector<QueryBinding> bindings() const {
        // Id "1" and a 0 for the generated length fill the positions of itemsTable's columns.
        return {std::string("1"), title, parentId, data, std::int64_t{0}};
    }
};

class ServerRecordMergeTest : public enginetest::RecordFixture {
protected:
    // Writes `bytes` as the blob column of `record` at `time`, through the data manager.
    static void writeBlob(ck::Record& record, const Bytes& bytes, std::int64_t time) {
        ASSERT_TRUE(setRecordFieldAsset(record, bytes, "data", time));
    }
};

// One side of a text column before the merge: its value (none: NULL) and time. A record
// whose "parentId" holds a key also refers to that parent, as the exchange builds them.
struct Side {
    std::optional<std::string> value;
    std::int64_t time;

    void writeInto(ck::Record& record, const std::string& column) const {
        // A missing value still records its time, so a stored NULL at 100 can beat a fetched value
        // at 50.
        if (!value) {
            removeRecordFieldValue(record, column, time);
            return;
        }
        setRecordFieldValue(record, *value, column, time);
        // Only the parent column also sets the record's parent reference.
        if (column == "parentId") record.setParent(parentReference(*value));
    }
};

// Rules shown here: at equal times the stored value wins, and a newer fetched value stays and
// remains writable. A row that differs from the stored copy keeps the fetched value but drops the
// column. Taking the foreign-key column also takes the stored parent, or its absence. Without a
// foreign key the fetched parent stays.
TEST_F(ServerRecordMergeTest, ColumnByColumn) {
    struct Case {
        const char* what;
        const char* column;
        Side fetched, stored;
        Row row;
        bool staysInList;
        // The fetched record's encrypted value of the column afterwards; none for no value.
        std::optional<ck::RecordValue> fetchedValue;
        // The fetched record's parent afterwards.
        std::optional<ck::Reference> parent;
        bool withForeignKey = true;
    } cases[] = {
        {"equal times, other value: the stored copy wins and the column leaves the list",
         "title",
         {"fetched", 100},
         {"stored", 100},
         {},
         false,
         "stored",
         std::nullopt},
        {"a newer fetched value stays and replaces an unchanged local one",
         "title",
         {"fetched", 200},
         {"stored", 100},
         {},
         true,
         "fetched",
         std::nullopt},
        {"a local edit not yet sent leaves the list untaken",
         "title",
         {"fetched", 200},
         {"stored", 100},
         {.title = std::string("edited")},
         false,
         "fetched",
         std::nullopt},
        {"taking the foreign-key column copies the stored parent",
         "parentId",
         {"p2", 50},
         {"p1", 100},
         {.parentId = std::string("p1")},
         false,
         "p1",
         parentReference("p1")},
        {"an absent stored parent is copied too",
         "parentId",
         {"p2", 50},
         {std::nullopt, 100},
         {},
         false,
         std::nullopt,
         std::nullopt},
        {"without a foreign key the parent stays",
         "parentId",
         {"p2", 50},
         {"p1", 100},
         {.parentId = std::string("p1")},
         false,
         "p1",
         parentReference("p2"),
         false},
        {"an older stored parent is not taken, and the parent stays",
         "parentId",
         {"p2", 200},
         {"p1", 100},
         {.parentId = std::string("p1")},
         true,
         "p2",
         parentReference("p2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fetched = makeRecord();
        const auto stored = makeRecord();
        c.fetched.writeInto(*fetched, c.column);
        c.stored.writeInto(*stored, c.column);
        // The value is copied before merging, since the merge may replace it and leave the pointer
        // stale.
        const ck::RecordValue* before = fetched->encryptedValue(c.column);
        const std::optional<ck::RecordValue> valueBefore =
            before ? std::optional(*before) : std::nullopt;
        auto columns = kWritableColumns;
        const bool took =
            mergeServerRecord(*fetched, *stored, itemsTable(), c.row.bindings(), columns,
                              c.withForeignKey ? std::optional(kParentKey) : std::nullopt);

        // Whether the stored copy gave the fetched record a value it lacked.
        EXPECT_EQ(took, c.fetchedValue != valueBefore);
        // A column stays writable only when the fetched value should overwrite the row. Otherwise
        // it is removed once.
        EXPECT_EQ(std::ranges::count(columns, c.column), c.staysInList ? 1 : 0);
        const ck::RecordValue* value = fetched->encryptedValue(c.column);
        ASSERT_EQ(value != nullptr, c.fetchedValue.has_value());
        if (value) {
            EXPECT_EQ(*value, *c.fetchedValue);
        }
        EXPECT_EQ(fetched->parent(), c.parent);
    }
    // None of these cases should report an issue.
    EXPECT_TRUE(issues.issues().empty());
}

// A copy of the title column: its value and time.
struct TitleCopy {
    std::string value;
    std::int64_t time;
};

// Row value B against stored A at 100, fetched 200, edit 300: an edit, since 300 is later than
// 200. With fetched 400 the server's value is newer, so not an edit. A stored copy as late as the
// fetched one, or no edit time, keeps it an edit. A row equal to the in-flight copy is not an
// edit. A row set back to the stored value after a different send is one.
TEST_F(ServerRecordMergeTest, WhatIsALocalEdit) {
    struct Case {
        const char* what;
        std::string row;
        std::optional<TitleCopy> stored, inFlight;
        std::int64_t fetchedTime;
        std::optional<std::int64_t> editTime;
        bool edit;
    } cases[] = {
        {"no copy: nothing tells an edit", "B", std::nullopt, std::nullopt, 100, 300, false},
        {"the stored copy's value", "A", TitleCopy{"A", 100}, std::nullopt, 200, 300, false},
        {"another value than the stored copy's, edited after the fetched value", "B",
         TitleCopy{"A", 100}, std::nullopt, 200, 300, true},
        {"another value, edited before a newer fetched value: the server's is newer", "B",
         TitleCopy{"A", 100}, std::nullopt, 400, 300, false},
        {"another value, the stored copy as late as the fetched record: merged, kept", "B",
         TitleCopy{"A", 400}, std::nullopt, 400, 300, true},
        {"another value, no edit time: never yields", "B", TitleCopy{"A", 100}, std::nullopt, 400,
         std::nullopt, true},
        {"set back to the stored copy's value since the send", "B", TitleCopy{"B", 100},
         TitleCopy{"C", 200}, 200, 300, true},
        {"set back since the send, a newer fetched value", "B", TitleCopy{"B", 100},
         TitleCopy{"C", 200}, 400, 300, false},
        {"the value a refusal or fetch brought since the send", "C", TitleCopy{"C", 250},
         TitleCopy{"B", 200}, 300, 400, false},
        {"the in-flight value, the stored copy's too", "B", TitleCopy{"B", 100},
         TitleCopy{"B", 100}, 200, 300, false},
        {"the stored copy's value, sent dated later: an edit", "B", TitleCopy{"B", 100},
         TitleCopy{"B", 300}, 200, 300, true},
        {"the stored copy's value, sent dated later, a newer fetched value", "B",
         TitleCopy{"B", 100}, TitleCopy{"B", 300}, 400, 300, false},
        {"another value than both copies", "D", TitleCopy{"C", 250}, TitleCopy{"B", 200}, 300, 400,
         true},
        {"another value than the in-flight copy, no stored copy", "C", std::nullopt,
         TitleCopy{"B", 200}, 200, 300, true},
        {"the in-flight value, no stored copy", "B", std::nullopt, TitleCopy{"B", 200}, 200, 300,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An absent side becomes a null record pointer, which isLocalEdit reads as no copy.
        const auto copy = [](const std::optional<TitleCopy>& side) {
            std::shared_ptr<ck::Record> record;
            if (side) {
                record = makeRecord();
                setRecordFieldValue(*record, side->value, "title", side->time);
            }
            return record;
        };
        const auto stored = copy(c.stored);
        const auto inFlight = copy(c.inFlight);
        EXPECT_EQ(isLocalEdit(QueryBinding(c.row), "title", c.fetchedTime,
                              LocalEditCopies{.stored = stored.get(),
                                              .inFlight = inFlight.get(),
                                              .editTime = c.editTime}),
                  c.edit);
    }
}

// The merge with every copy takes a column from the stored copy and leaves the row's local
// edits in place by isLocalEdit, and says which of the two it met.
TEST_F(ServerRecordMergeTest, MergeWithTheInFlightCopy) {
    // Every case uses edit time 400. Case four: row B and fetched B at 200, with both copies A, is
    // a local edit the server already holds. The title is redated to 400 and the column leaves the
    // list. With fetched at 500 the server's date wins and the column stays.
    struct Case {
        const char* what;
        std::string row;
        TitleCopy fetched, stored, inFlight;
        bool staysInList;
        MergeOutcome outcome;
        // The fetched record's time for the title afterwards.
        std::int64_t titleTime;
    } cases[] = {
        {"set back since the send: kept",
         "B",
         {"C", 200},
         {"B", 100},
         {"C", 200},
         false,
         {.keptLocalEdits = true},
         200},
        {"brought by the server since the send: overwritten",
         "C",
         {"D", 300},
         {"C", 250},
         {"B", 200},
         true,
         {},
         300},
        {"a stored value as late as the fetched one: taken",
         "C",
         {"D", 300},
         {"C", 300},
         {"C", 300},
         false,
         {.tookStoredValues = true},
         300},
        {"an edit the fetched record holds too, dated earlier: dated at the edit",
         "B",
         {"B", 200},
         {"A", 100},
         {"A", 100},
         false,
         {.keptLocalEdits = true, .redatedLocalEdits = true},
         400},
        {"an edit the fetched record holds too, dated later: the server's",
         "B",
         {"B", 500},
         {"A", 100},
         {"A", 100},
         true,
         {},
         500},
        {"set back to the stored value the fetched record holds too: the send dates it",
         "B",
         {"B", 150},
         {"B", 100},
         {"C", 200},
         false,
         {.keptLocalEdits = true},
         150},
        {"the same value dated later in the stored copy: its time is taken",
         "B",
         {"B", 200},
         {"B", 300},
         {"B", 300},
         false,
         {.tookStoredValues = true},
         300},
        {"a stored value the server lost, held by the row: kept there, not taken",
         "C",
         {"B", 200},
         {"C", 300},
         {"C", 300},
         false,
         {.tookStoredValues = true, .owedStoredValuesTime = 300},
         200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fetched = makeRecord();
        const auto stored = makeRecord();
        const auto inFlight = makeRecord();
        // Equal ids at one time on all three copies keep the id column from affecting the outcome.
        for (const auto* record : {&fetched, &stored, &inFlight})
            setRecordFieldValue(**record, std::string("1"), "id", 1);
        setRecordFieldValue(*fetched, c.fetched.value, "title", c.fetched.time);
        setRecordFieldValue(*stored, c.stored.value, "title", c.stored.time);
        setRecordFieldValue(*inFlight, c.inFlight.value, "title", c.inFlight.time);
        auto columns = kWritableColumns;
        // This overload returns the full MergeOutcome rather than a single flag.
        const auto outcome = mergeServerRecord(
            *fetched,
            LocalEditCopies{.stored = stored.get(), .inFlight = inFlight.get(), .editTime = 400},
            itemsTable(), Row{.title = c.row}.bindings(), columns, kParentKey);
        EXPECT_EQ(std::ranges::count(columns, "title"), c.staysInList ? 1 : 0);
        EXPECT_EQ(outcome.tookStoredValues, c.outcome.tookStoredValues);
        EXPECT_EQ(outcome.keptLocalEdits, c.outcome.keptLocalEdits);
        EXPECT_EQ(outcome.redatedLocalEdits, c.outcome.redatedLocalEdits);
        EXPECT_EQ(outcome.owedStoredValuesTime, c.outcome.owedStoredValuesTime);
        EXPECT_EQ(fieldModificationTime(*fetched, "title"), c.titleTime);
    }
}

// Blobs compare by digest: a stored asset with bytes the fetched record already holds is never
// taken, even when newer, and keeps the fetched time. Other, newer bytes are taken with the stored
// time. An unsent local NULL or local bytes at equal times drop the column but leave the fetched
// blob.
TEST_F(ServerRecordMergeTest, BlobColumns) {
    const Bytes blob = bytesOf("blob");
    const Bytes other = bytesOf("other");
    // A record's blob and its time, written through the data manager.
    struct BlobSide {
        const Bytes& bytes;
        std::int64_t time;
    };
    struct Case {
        const char* what;
        BlobSide fetched, stored;
        QueryBinding local;
        bool staysInList;
        std::int64_t fetchedColumnTime;
        const Bytes& fetchedDigestOf;
    } cases[] = {
        {"an asset whose digest the fetched record holds is not taken, whatever the times",
         {blob, 50},
         {blob, 200},
         blob,
         true,
         50,
         blob},
        {"a newer asset of other bytes is taken", {other, 50}, {blob, 200}, blob, false, 200, blob},
        {"an unsent local NULL survives a stored asset the fetched record already holds",
         {blob, 100},
         {blob, 100},
         QueryBinding(),
         false,
         100,
         blob},
        {"unsent local bytes survive too", {blob, 100}, {blob, 100}, other, false, 100, blob},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fetched = makeRecord();
        const auto stored = makeRecord();
        writeBlob(*fetched, c.fetched.bytes, c.fetched.time);
        writeBlob(*stored, c.stored.bytes, c.stored.time);
        auto columns = kWritableColumns;
        const bool took = mergeServerRecord(*fetched, *stored, itemsTable(),
                                            Row{.data = c.local}.bindings(), columns, kParentKey);

        // Taking is shown by the fetched digest changing to the stored bytes' digest.
        EXPECT_EQ(took, c.fetchedDigestOf != c.fetched.bytes);
        EXPECT_EQ(std::ranges::count(columns, "data"), c.staysInList ? 1 : 0);
        EXPECT_EQ(fieldModificationTime(*fetched, "data"), c.fetchedColumnTime);
        EXPECT_EQ(recordFieldHash(*fetched, "data"), enginetest::digestOf(c.fetchedDigestOf));
    }
}

// The record time becomes the larger of the two times: 100 against 300 gives 300. A later 500 on
// the fetched record is kept.
TEST_F(ServerRecordMergeTest, TheRecordTimeBecomesTheLarger) {
    const auto fetched = makeRecord();
    const auto stored = makeRecord();
    setRecordModificationTime(*fetched, 100);
    setRecordModificationTime(*stored, 300);
    auto columns = kWritableColumns;
    mergeServerRecord(*fetched, *stored, itemsTable(), Row{}.bindings(), columns, std::nullopt);
    EXPECT_EQ(recordModificationTime(*fetched), 300);

    setRecordModificationTime(*fetched, 500);
    // The columns list may already be reduced by the first merge; only the record time is checked
    // here.
    mergeServerRecord(*fetched, *stored, itemsTable(), Row{}.bindings(), columns, std::nullopt);
    EXPECT_EQ(recordModificationTime(*fetched), 500);
}

// An asset is taken only when it has a file URL, the data manager holds that file, and its time is
// later than the field's 50. Then the value, digest, field time and record time all follow it.
TEST_F(ServerRecordMergeTest, AssetsThatCannotBeDigestedAreNotTaken) {
    const Bytes blob = bytesOf("blob");
    // The URL is derived from the blob's SHA-256, so the file the manager saves under it is the
    // one whose digest is checked.
    const auto url = assetFileURL(*files, SHA256::hash(blob));
    struct Case {
        const char* what;
        ck::Asset asset;
        bool saved;
        std::int64_t time;
        bool taken;
    } cases[] = {
        {"no file URL", ck::Asset(), true, 100, false},
        {"a file the data manager does not hold", ck::Asset(url), false, 100, false},
        {"an older time", ck::Asset(url), true, 10, false},
        {"a readable file at a newer time", ck::Asset(url), true, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh in-memory manager per case keeps a file saved by an earlier case from leaking
        // into the "not held" case.
        install(std::make_shared<InMemoryDataManager>());
        const auto manager = foundation::dependency<DataManagerKey>();
        if (c.saved) manager->save(blob, url);
        const auto record = makeRecord();
        // The field's existing time of 50 is what the case time must beat, so 10 is refused and
        // 100 accepted.
        setFieldModificationTime(*record, 50, "data");

        EXPECT_EQ(mergeRecordFieldAsset(*record, c.asset, "data", c.time), c.taken);
        if (c.taken) {
            EXPECT_EQ(*record->value("data"), ck::RecordValue(c.asset));
            EXPECT_EQ(recordFieldHash(*record, "data"), enginetest::digestOf(blob));
            EXPECT_EQ(fieldModificationTime(*record, "data"), c.time);
            EXPECT_EQ(recordModificationTime(*record), c.time);
        } else {
            // A refused asset leaves both the field value and its time untouched.
            EXPECT_EQ(record->value("data"), nullptr);
            EXPECT_EQ(fieldModificationTime(*record, "data"), 50);
        }
    }
}

// Values compare by kind and content: true equals 1, and unsigned 5 equals signed 5, but text "5"
// differs from integer 5. NaN never equals NaN, text compares byte for byte, a UUID equals its
// lower-case text, and bytes compare by digest. NULL differs from any value but equals an absent
// field.
TEST_F(ServerRecordMergeTest, RowValueAgainstARecord) {
    const auto uuid = *foundation::UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    const auto record = makeRecord();
    record->setEncryptedValue("flag", std::int64_t{1});
    record->setEncryptedValue("count", std::int64_t{5});
    record->setEncryptedValue("ratio", std::nan(""));
    record->setEncryptedValue("title", "caf\xC3\xA9");
    record->setEncryptedValue("ref", "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    ASSERT_TRUE(setRecordFieldAsset(*record, bytesOf("blob"), "data", 100));
    struct Case {
        const char* what;
        QueryBinding value;
        const char* column;
        bool differs;
    } cases[] = {
        {"true against a stored 1", true, "flag", false},
        {"an integer against itself", std::int64_t{5}, "count", false},
        {"an unsigned integer against the same word", std::uint64_t{5}, "count", false},
        {"an integer against another", std::int64_t{6}, "count", true},
        {"an absent value", std::int64_t{5}, "missing", true},
        {"text of another kind", std::string("5"), "count", true},
        {"NaN against NaN", std::nan(""), "ratio", true},
        {"text byte for byte", std::string("caf\xC3\xA9"), "title", false},
        {"canonically equal text of other bytes", std::string("cafe\xCC\x81"), "title", true},
        {"a UUID against its lower-case text", uuid, "ref", false},
        {"bytes by digest", bytesOf("blob"), "data", false},
        {"other bytes", bytesOf("other"), "data", true},
        {"NULL against an encrypted value", QueryBinding(), "title", true},
        {"NULL against an asset", QueryBinding(), "data", true},
        {"NULL against nothing", QueryBinding(), "missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowValueDiffersFromRecord(c.value, c.column, *record), c.differs);
    }
    EXPECT_TRUE(issues.issues().empty());

    // A binding with no SQL form counts as not differing, and its error is reported as an issue
    // with an empty message.
    const QueryBinding invalid =
        QueryBinding::invalid(std::make_exception_ptr(std::runtime_error("no SQL form")));
    EXPECT_FALSE(rowValueDiffersFromRecord(invalid, "title", *record));
    // An unknown column counts as not differing and adds a second reported issue. The table
    // overload picks the row's binding by column position.
    EXPECT_FALSE(rowValueDiffersFromRecord(itemsTable(), Row{}.bindings(), "nope", *record));
    // The default title "stored" differs from the record's text, so the title column differs.
    EXPECT_TRUE(rowValueDiffersFromRecord(itemsTable(), Row{}.bindings(), "title", *record));
    const auto reported = issues.issues();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].message, "");
    EXPECT_EQ(foundation::describe(reported[0].error), "no SQL form");
}

}  // namespace
