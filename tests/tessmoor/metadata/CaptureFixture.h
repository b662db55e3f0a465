#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseValue.h"
#include "platform/db/DatabaseWriter.h"
#include "tessmoor/metadata/UserDatabase.h"
#include "tests/tessmoor/metadata/RecordingTarget.h"

namespace metadatatest {

// A user database pool in the test's temporary directory with a metadatabase file attached
// to its writer as "tessmoor_icloud", the sync library's SQL functions registered there for
// a recording target (stopped), and small test triggers on the metadata table that call the
// change functions the way the capture does: an insert saves, an update saves (listing the
// record's children when its zone or owner changed), a soft delete deletes.
class CaptureFixture : public testing::Test {
protected:
    void SetUp() override;

    // Runs SQL as the application does: a write of its own on the pool.
    void appWrite(std::string_view sql);
    // The first column of the first row, read on the writer as the application.
    db::DatabaseValue appFetch(std::string_view sql);

    // Statements that add, update or soft-delete one metadata row of table "t".
    static std::string insertMetadata(std::string_view key, std::string_view zone,
                                      std::string_view owner = ck::kCurrentUserDefaultName,
                                      std::optional<std::string_view> parentKey = std::nullopt);
    static std::string moveMetadata(std::string_view key, std::string_view zone,
                                    std::string_view owner = ck::kCurrentUserDefaultName);
    static std::string softDeleteMetadata(std::string_view key);

    // The changes parked in the metadatabase, in rowid order.
    std::vector<ck::PendingRecordZoneChange> parkedChanges();

    std::filesystem::path userPath;
    std::filesystem::path metadatabasePath;
    std::shared_ptr<db::DatabaseWriter> metadatabase;
    std::shared_ptr<db::DatabasePool> pool;
    std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
    std::optional<tessmoor::UserDatabase> userDatabase;
};

ck::PendingRecordZoneChange save(std::string name, std::string zone,
                                 std::string owner = ck::kCurrentUserDefaultName);
ck::PendingRecordZoneChange deletion(std::string name, std::string zone,
                                     std::string owner = ck::kCurrentUserDefaultName);

using Changes = std::vector<ck::PendingRecordZoneChange>;

}  // namespace metadatatest

namespace ck {
// Readable failure messages for pending changes.
void PrintTo(const PendingRecordZoneChange& change, std::ostream* out);
}  // namespace ck
