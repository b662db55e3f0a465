#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/db/DatabasePool.h"
#include "platform/db/DatabaseWriter.h"
#include "tessmoor/metadata/Capture.h"
#include "tessmoor/metadata/UserDatabase.h"
#include "tests/tessmoor/metadata/RecordingTarget.h"
#include "tests/tessmoor/schema/SchemaFixture.h"

namespace metadatatest {

inline const ck::RecordZoneID kDefaultZone("co.fennowick.Tessmoor.defaultZone");

// A user database in `directory` with the tables "parents", "children" (ON DELETE CASCADE to
// parents), "grandchildren" (ON DELETE CASCADE to children), "lockEvents" and the private
// table "privateNotes" (its key to parents has no action), its metadatabase attached to the
// writer and the capture installed there for a recording target that runs. `extraSchema`
// adds tables of a test's own, and `configuration` says what the capture covers (its default
// zone is the target's too).
class InstalledCapture {
public:
    explicit InstalledCapture(
        const std::filesystem::path& directory,
        const tessmoor::CaptureConfiguration& configuration = InstalledCapture::configuration(),
        std::string_view extraSchema = {});

    // The capture's configuration for the tables above, parents first.
    static tessmoor::CaptureConfiguration configuration();

    // Runs SQL as the application: a write of its own on the pool, optionally with a merge
    // zone bound (as the engine binds it around statements that must be captured).
    void appWrite(std::string_view sql, std::optional<ck::RecordZoneID> zone = std::nullopt);
    // Runs SQL as the sync engine: a UserDatabase write, optionally with a merge zone bound.
    void engineWrite(std::string_view sql, std::optional<ck::RecordZoneID> zone = std::nullopt);
    // Every row of `sql`, read on the writer, where the metadatabase is attached.
    schematest::Rows rows(std::string_view sql);
    // recordName, zoneName, ownerName, parentRecordName, _isDeleted of every metadata row,
    // by record name.
    schematest::Rows metadata();
    // The pending changes of the running private and shared states.
    std::vector<ck::PendingRecordZoneChange> pending();

    std::shared_ptr<db::DatabaseWriter> metadatabase;
    std::shared_ptr<db::DatabasePool> pool;
    std::optional<tessmoor::UserDatabase> userDatabase;
    std::shared_ptr<RecordingTarget> target;
};

}  // namespace metadatatest
