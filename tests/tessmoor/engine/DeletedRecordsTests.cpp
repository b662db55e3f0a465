#include "tessmoor/engine/DeletedRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/RecordValue.h"
#include "platform/foundation/Date.h"
#include "tessmoor/engine/RecordCoding.h"

namespace {

using foundation::Date;
using Verdict = tessmoor::DeletedRecords::Verdict;

const ck::RecordID kList("l1:lists", ck::RecordZoneID("zone"));

// A list record whose "id" and "title" columns are dated at `idTime` and `titleTime`, as the
// record coding dates them.
std::shared_ptr<ck::Record> listRecord(const std::string& title, std::optional<Date> created,
                                       std::optional<Date> modified, std::int64_t idTime = 1,
                                       std::int64_t titleTime = 1) {
    auto record = ck::Record::make("lists", kList);
    tessmoor::setRecordFieldValue(*record, std::string("l1"), "id", idTime);
    tessmoor::setRecordFieldValue(*record, title, "title", titleTime);
    record->setCreationDate(created);
    record->setModificationDate(modified);
    return record;
}

// A record fetched after a deletion here is a copy of the deleted one, dropped, or a record
// made anew, which ends the deletion: by the dates of the server's copies. For a copy the
// server never dated (this device's own save of a record it made) its fields tell a record
// made anew, but not a version of that save from one sent afresh with its values and times:
// those are left to the server.
TEST(DeletedRecords, TellACopyOfTheDeletedFromARecordMadeAnew) {
    struct Case {
        const char* what;
        // The last copies of the deletions remembered, in order.
        std::vector<std::shared_ptr<ck::Record>> kept;
        std::shared_ptr<ck::Record> fetched;
        Verdict verdict;
        // Whether a second fetch of the same copy still counts as one.
        bool stillKept;
    } cases[] = {
        {"made before the dated copy was last modified",
         {listRecord("A", Date(10), Date(20))},
         listRecord("B", Date(10), Date(15)),
         Verdict::copyOfDeleted,
         true},
        {"made after it: anew",
         {listRecord("A", Date(10), Date(20))},
         listRecord("A", Date(30), Date(30)),
         Verdict::madeAnew,
         false},
        {"no creation date: the modification date",
         {listRecord("A", Date(10), Date(20))},
         listRecord("A", std::nullopt, Date(20)),
         Verdict::copyOfDeleted,
         true},
        {"no date at all: no copy, the deletion kept",
         {listRecord("A", Date(10), Date(20))},
         listRecord("A", std::nullopt, std::nullopt),
         Verdict::madeAnew,
         true},
        {"an undated copy: the server's copy of that save, or one sent afresh",
         {listRecord("A", std::nullopt, std::nullopt)},
         listRecord("A", Date(10), Date(10)),
         Verdict::unsure,
         true},
        {"an undated copy: a version saved on top of it, or sent afresh",
         {listRecord("A", std::nullopt, std::nullopt)},
         listRecord("B", Date(10), Date(12), 1, 5),
         Verdict::unsure,
         true},
        {"an undated copy: a record dated before that save, which it may have lost to",
         {listRecord("A", std::nullopt, std::nullopt, 5, 5)},
         listRecord("B", Date(10), Date(10), 2, 3),
         Verdict::unsure,
         true},
        {"an undated copy, every column dated anew: made anew",
         {listRecord("A", std::nullopt, std::nullopt)},
         listRecord("A", Date(30), Date(30), 7, 7),
         Verdict::madeAnew,
         false},
        {"an undated copy kept after a dated deletion: a copy of the earlier one",
         {listRecord("A", Date(10), Date(20)), listRecord("A", std::nullopt, std::nullopt, 7, 7)},
         listRecord("B", Date(10), Date(15)),
         Verdict::copyOfDeleted,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tessmoor::DeletedRecords deleted;
        for (const auto& kept : c.kept) deleted.remember(*kept);
        EXPECT_EQ(deleted.judge(*c.fetched), c.verdict);
        EXPECT_EQ(deleted.judge(*listRecord("A", Date(10), Date(20))) != Verdict::madeAnew,
                  c.stillKept);
        deleted.clear();
        EXPECT_EQ(deleted.judge(*c.fetched), Verdict::madeAnew);
    }
}

// The server holds a record made since: the deletion is forgotten, whatever it kept.
TEST(DeletedRecords, ForgetsADeletionTheServerHoldsARecordMadeSince) {
    tessmoor::DeletedRecords deleted;
    deleted.remember(*listRecord("A", Date(10), Date(20)));
    deleted.remember(*listRecord("A", std::nullopt, std::nullopt));
    deleted.forget(kList);
    EXPECT_EQ(deleted.judge(*listRecord("A", Date(10), Date(15))), Verdict::madeAnew);
}

}  // namespace
