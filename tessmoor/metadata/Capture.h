#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/cloudkit/RecordZoneID.h"
#include "platform/db/Database.h"
#include "platform/foundation/Error.h"
#include "tessmoor/metadata/ChangeQueueTarget.h"
#include "tessmoor/metadata/Triggers.h"

namespace tessmoor {

// What the capture is installed for.
struct CaptureConfiguration {
    // The synchronized tables, parents before children.
    std::vector<CapturedTable> tables;
    // The zone of rows that nothing else places.
    ck::RecordZoneID defaultZone;
    // Tables whose rows stay in `defaultZone` even under a parent in another zone.
    std::vector<std::string> privateTableNames;
};

// The connection fires triggers recursively, under which the capture's subtree move would
// fire itself again.
class RecursiveTriggersEnabled final : public foundation::Error {
public:
    std::string typeName() const override { return "RecursiveTriggersEnabled"; }
    std::string debugDescription() const override;
};

// Installs the capture on `db`, the user database's writer connection with the metadatabase
// attached as "tessmoor_icloud", inside the caller's write: registers the sync library's SQL
// functions for `target` (held weakly), creates the four metadata triggers, then the five
// triggers of each table in `configuration.tables` order. Installing again re-registers the
// functions and leaves existing triggers as they are. Refuses, before anything, a connection
// with recursive triggers on (RecursiveTriggersEnabled). Errors of SQLite are thrown at once;
// the caller's transaction decides what stays.
void installCapture(db::Database& db, const CaptureConfiguration& configuration,
                    std::weak_ptr<ChangeQueueTarget> target);

// Drops the capture's triggers from `db` inside the caller's write: the tables' from the last
// table to the first, each table's from the fifth trigger to the first, then the metadata
// table's from the fourth to the first. A trigger that does not exist fails the drop with
// SQLite's error. Functions and the attachment stay.
void dropCaptureTriggers(db::Database& db, std::span<const std::string> tableNames);

}  // namespace tessmoor
