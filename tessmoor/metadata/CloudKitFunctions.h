#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/Database.h"
#include "platform/foundation/Error.h"
#include "tessmoor/database/DatabaseFunction.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/ChangeQueueTarget.h"

// The SQL functions that the capture triggers call on the user database's writer connection.
// Trigger SQL calls each by its double-quoted name followed by its arguments; none of them
// may be evaluated while a trigger is built.
namespace tessmoor {

inline constexpr std::string_view kCurrentTimeFunction = "tessmoor_icloud_currentTime";
inline constexpr std::string_view kIsSynchronizingChangesFunction =
    "tessmoor_icloud_syncEngineIsSynchronizingChanges";
inline constexpr std::string_view kDidUpdateFunction = "tessmoor_icloud_didUpdate";
inline constexpr std::string_view kDidDeleteFunction = "tessmoor_icloud_didDelete";
inline constexpr std::string_view kHasPermissionFunction = "tessmoor_icloud_hasPermission";
inline constexpr std::string_view kCurrentZoneNameFunction = "tessmoor_icloud_currentZoneName";
inline constexpr std::string_view kCurrentOwnerNameFunction = "tessmoor_icloud_currentOwnerName";
inline constexpr std::string_view kBaseWithSentValuesFunction =
    "tessmoor_icloud_baseWithSentValues";

// A call passed NULL where a value is required.
class InvalidInvocation final : public foundation::Error {
public:
    std::string typeName() const override { return "InvalidInvocation"; }
};

// The object that a function works for no longer exists.
class FunctionOwnerGone final : public foundation::Error {
public:
    std::string typeName() const override { return "FunctionOwnerGone"; }
};

// "tessmoor_icloud_currentTime"(): the `currentTime` dependency of the thread that steps the
// statement, read anew on every call. Not deterministic.
ScalarDatabaseFunction currentTimeFunction();

// "tessmoor_icloud_syncEngineIsSynchronizingChanges"(): 1 while the synchronizing-changes
// flag is bound to true on the stepping thread, else 0. Not deterministic.
ScalarDatabaseFunction isSynchronizingChangesFunction();

// "tessmoor_icloud_currentZoneName"() and "tessmoor_icloud_currentOwnerName"(): the names of
// the active zone, NULL when none is bound. Not deterministic.
ScalarDatabaseFunction currentZoneNameFunction();
ScalarDatabaseFunction currentOwnerNameFunction();

// "tessmoor_icloud_hasPermission"(share): whether the current user may write records under a
// root shared by `share` (NULL or a share's system-fields archive). Deterministic. A BLOB
// that is no share's archive fails the call with the archive's error.
ScalarDatabaseFunction hasPermissionFunction();

// The body of "tessmoor_icloud_hasPermission": no share, a read-write public permission, or a
// current user participant with read-write permission.
bool hasPermission(const ck::Share* share);

// "tessmoor_icloud_didUpdate"(recordName, zoneName, ownerName, oldZoneName, oldOwnerName,
// descendantRecordNames) parks the saves (and, for a move, the deletions) of changesOfUpdate.
// What a move leaves on the server is kept by the metadata table's zone trigger; the send
// withdraws a move's deletion of a life that never reached the server.
// The last argument is NULL or a JSON array of texts. Errors, in this order: the JSON
// decoder's, InvalidInvocation for a NULL among the five names, FunctionOwnerGone once the
// target is gone, then the database's.
ScalarDatabaseFunction didUpdateFunction(std::shared_ptr<ChangeQueue> queue);

// "tessmoor_icloud_didDelete"(recordName, lastKnownServerRecord, share, zoneName, ownerName)
// parks the deletions of changesOfDeletion. The archives are NULL or system-fields archives.
// The names are of the zone the row lives in when it reached the server there, else NULL:
// the zone a deletion without a server record goes to, the default zone for NULL. Errors, in
// this order: an archive's, InvalidInvocation for a NULL record name, FunctionOwnerGone, the
// database's.
ScalarDatabaseFunction didDeleteFunction(std::shared_ptr<ChangeQueue> queue);

// "tessmoor_icloud_baseWithSentValues"(allFields, inFlight): the all-fields archive `allFields`
// with the columns the all-fields archive `inFlight` dates later
// (ChangeQueueTarget::baseWithSentValues). `allFields` as it is when either is NULL, either
// does not decode, the target is gone or takes nothing. Not deterministic.
ScalarDatabaseFunction baseWithSentValuesFunction(std::shared_ptr<ChangeQueue> queue);

// What an update of a record queues. In the same zone (same zone name and owner name): a save
// of the record there. Moved: deletions of the record and then of each descendant in the old
// zone, followed by saves of the record and each descendant in the new one.
std::vector<ck::PendingRecordZoneChange> changesOfUpdate(
    const std::string& recordName, const ck::RecordZoneID& zoneID,
    const ck::RecordZoneID& oldZoneID, const std::vector<std::string>& descendantRecordNames);

// What a deletion queues: the record in its server record's zone (else `rowZoneID`), then
// the share's own record, if there is a share.
std::vector<ck::PendingRecordZoneChange> changesOfDeletion(
    const std::string& recordName, const std::optional<ck::RecordZoneID>& serverRecordZoneID,
    const ck::Share* share, const ck::RecordZoneID& rowZoneID);

// "octet_length"(value): the bytes of a text (UTF-8) or BLOB, NULL for NULL. Deterministic.
// The record-name check of the capture triggers needs it, and SQLite has it only from 3.43.
ScalarDatabaseFunction octetLengthFunction();

// Whether the SQLite in use has octet_length of its own.
bool sqliteHasOctetLength();

// Registers on `db`, the user database's writer connection, in this order: the current
// time, the synchronizing flag, didUpdate, didDelete, hasPermission, the zone name, the
// owner name, baseWithSentValues, then octet_length where SQLite lacks it; all UTF-8, deterministic
// only hasPermission and octet_length. The change functions get a new ChangeQueue for `db` that
// holds `target` weakly. Registering again replaces every function and the queue. Runs on the
// thread that holds `db`; throws db::DatabaseError when SQLite refuses.
void registerCloudKitFunctions(db::Database& db, std::weak_ptr<ChangeQueueTarget> target);

}  // namespace tessmoor
