/*
 * Builds the scalar SQL functions that the capture triggers call on the writer connection, and
 * registers them. Each one is a ScalarDatabaseFunction around a lambda that reads its arguments
 * with SQLiteFunctionDecoder and returns a sql::QueryBinding. The change functions share one
 * ChangeQueue, made at registration. didUpdate and didDelete turn a row's change into pending
 * record-zone changes with changesOfUpdate and changesOfDeletion, then park them in that queue.
 * baseWithSentValues asks the queue's target to merge two all-fields archives. The target is
 * reached weakly through the queue: once it is gone, didUpdate and didDelete fail with
 * FunctionOwnerGone, while baseWithSentValues returns its base unchanged.
 */
#include "tessmoor/metadata/CloudKitFunctions.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/cloudkit/RecordArchive.h"
#include "tessmoor/database/ArchiveRepresentations.h"
#include "tessmoor/metadata/CurrentTimeGenerator.h"
#include "tessmoor/metadata/SynchronizingContext.h"

namespace tessmoor {
namespace {

using Change = ck::PendingRecordZoneChange;

// Copies the name into an owned std::string, so the function does not depend on the lifetime of
// the string_view it was given.
ScalarDatabaseFunction makeFunction(
    std::string_view name, int argumentCount, bool isDeterministic,
    std::function<sql::QueryBinding(SQLiteFunctionDecoder&)> invoke) {
    return ScalarDatabaseFunction{std::string(name), argumentCount, isDeterministic,
                                  std::move(invoke)};
}

// Takes the next argument as bytes: NULL gives a null pointer, anything else is decoded as R's
// system-fields archive. A decode error propagates and fails the SQL call.
template <class R>
std::shared_ptr<R> decodeOptionalArchive(SQLiteFunctionDecoder& decoder) {
    const auto bytes = decoder.decodeBytes();
    if (!bytes) return nullptr;
    return decodeSystemFields<R>(*bytes);
}

// The JSON decoder's error for text that is no array of texts.
std::vector<std::string> decodeRecordNames(const std::string& json) {
    // For example, the text ["b","c"] gives the names "b" and "c".
    return nlohmann::json::parse(json).get<std::vector<std::string>>();
}

// Locks the weak target once and returns a strong pointer, so the target stays alive for the rest
// of the call.
std::shared_ptr<ChangeQueueTarget> requireTarget(const ChangeQueue& queue) {
    auto target = queue.target();
    if (!target) throw FunctionOwnerGone();
    return target;
}

}  // namespace

ScalarDatabaseFunction currentTimeFunction() {
    return makeFunction(
        kCurrentTimeFunction, 0, false,
        [](SQLiteFunctionDecoder&) -> sql::QueryBinding { return currentTime().now(); });
}

ScalarDatabaseFunction isSynchronizingChangesFunction() {
    return makeFunction(
        kIsSynchronizingChangesFunction, 0, false,
        [](SQLiteFunctionDecoder&) -> sql::QueryBinding { return isSynchronizingChanges(); });
}

ScalarDatabaseFunction currentZoneNameFunction() {
    return makeFunction(
        kCurrentZoneNameFunction, 0, false,
        [](SQLiteFunctionDecoder&) -> sql::QueryBinding { return currentZoneName(); });
}

ScalarDatabaseFunction currentOwnerNameFunction() {
    return makeFunction(
        kCurrentOwnerNameFunction, 0, false,
        [](SQLiteFunctionDecoder&) -> sql::QueryBinding { return currentOwnerName(); });
}

// Checked in this order: no share means writable, then a read-write public permission, then the
// current user's participant. With no such participant the result is false.
bool hasPermission(const ck::Share* share) {
    if (!share) return true;
    if (share->publicPermission() == ck::ParticipantPermission::readWrite) return true;
    const auto participant = share->currentUserParticipant();
    return participant && participant->permission == ck::ParticipantPermission::readWrite;
}

ScalarDatabaseFunction hasPermissionFunction() {
    return makeFunction(kHasPermissionFunction, 1, true,
                        [](SQLiteFunctionDecoder& decoder) -> sql::QueryBinding {
                            const auto share = decodeOptionalArchive<ck::Share>(decoder);
                            return hasPermission(share.get());
                        });
}

// When the zone is unchanged, the descendants are ignored. Example: "A" moved from Z1 to Z2 with
// descendants ["B","C"] gives delete A@Z1, delete B@Z1, delete C@Z1, save A@Z2, save B@Z2, save
// C@Z2. That is six entries, matching the reserve of 2*(2+1).
std::vector<Change> changesOfUpdate(const std::string& recordName, const ck::RecordZoneID& zoneID,
                                    const ck::RecordZoneID& oldZoneID,
                                    const std::vector<std::string>& descendantRecordNames) {
    if (zoneID == oldZoneID) return {Change::saveRecord(ck::RecordID(recordName, zoneID))};
    std::vector<Change> changes;
    changes.reserve(2 * (descendantRecordNames.size() + 1));
    changes.push_back(Change::deleteRecord(ck::RecordID(recordName, oldZoneID)));
    for (const auto& name : descendantRecordNames) {
        changes.push_back(Change::deleteRecord(ck::RecordID(name, oldZoneID)));
    }
    changes.push_back(Change::saveRecord(ck::RecordID(recordName, zoneID)));
    for (const auto& name : descendantRecordNames) {
        changes.push_back(Change::saveRecord(ck::RecordID(name, zoneID)));
    }
    return changes;
}

std::vector<Change> changesOfDeletion(const std::string& recordName,
                                      const std::optional<ck::RecordZoneID>& serverRecordZoneID,
                                      const ck::Share* share, const ck::RecordZoneID& rowZoneID) {
    // The deletion goes to the zone of the last known server record when there is one, otherwise
    // to the row's zone.
    std::vector<Change> changes{
        Change::deleteRecord(ck::RecordID(recordName, serverRecordZoneID.value_or(rowZoneID)))};
    if (share) changes.push_back(Change::deleteRecord(share->recordID()));
    return changes;
}

ScalarDatabaseFunction didUpdateFunction(std::shared_ptr<ChangeQueue> queue) {
    return makeFunction(
        kDidUpdateFunction, 6, false,
        [queue = std::move(queue)](SQLiteFunctionDecoder& decoder) -> sql::QueryBinding {
            auto recordName = decoder.decodeText();
            auto zoneName = decoder.decodeText();
            auto ownerName = decoder.decodeText();
            auto oldZoneName = decoder.decodeText();
            auto oldOwnerName = decoder.decodeText();
            std::vector<std::string> descendants;
            // The JSON argument is decoded before the NULL check, so a malformed array fails the
            // call first; this gives the documented error order.
            if (const auto json = decoder.decodeText()) descendants = decodeRecordNames(*json);
            if (!recordName || !zoneName || !ownerName || !oldZoneName || !oldOwnerName) {
                throw InvalidInvocation();
            }
            // The target is required before anything is parked, so a gone target fails the
            // statement with nothing parked.
            const auto target = requireTarget(*queue);
            ck::RecordZoneID zoneID(std::move(*zoneName), std::move(*ownerName));
            ck::RecordZoneID oldZoneID(std::move(*oldZoneName), std::move(*oldOwnerName));
            const auto changes = changesOfUpdate(*recordName, zoneID, oldZoneID, descendants);
            // A move goes through parkMove, which keeps only the deletions of lives kept in the
            // moved-deletions table; a plain save is parked as it is.
            if (zoneID == oldZoneID) {
                queue->park(changes);
            } else {
                queue->parkMove(changes);
            }
            // The engine's merges queue saves through this function too, synchronizing: only
            // the other writes are this device's own to carry.
            if (!isSynchronizingChanges()) {
                // Only saves are reported to the target; the deletions of a move are not.
                for (const Change& change : changes) {
                    if (change.kind() == Change::Kind::saveRecord)
                        target->didCaptureLocalWrite(change.recordID());
                }
            }
            return sql::QueryBinding();
        });
}

ScalarDatabaseFunction didDeleteFunction(std::shared_ptr<ChangeQueue> queue) {
    return makeFunction(
        kDidDeleteFunction, 5, false,
        [queue = std::move(queue)](SQLiteFunctionDecoder& decoder) -> sql::QueryBinding {
            const auto recordName = decoder.decodeText();
            const auto serverRecord = decodeOptionalArchive<ck::Record>(decoder);
            const auto share = decodeOptionalArchive<ck::Share>(decoder);
            auto zoneName = decoder.decodeText();
            auto ownerName = decoder.decodeText();
            if (!recordName) throw InvalidInvocation();
            const auto target = requireTarget(*queue);
            std::optional<ck::RecordZoneID> serverRecordZoneID;
            if (serverRecord) serverRecordZoneID = serverRecord->recordID().zoneID();
            // Falls back to the target's default zone when either name is NULL.
            const ck::RecordZoneID rowZoneID =
                zoneName && ownerName
                    ? ck::RecordZoneID(std::move(*zoneName), std::move(*ownerName))
                    : target->defaultZoneID();
            // parkDeletion also parks the deletions of this record's lives that were waiting for
            // its row.
            queue->parkDeletion(*recordName, changesOfDeletion(*recordName, serverRecordZoneID,
                                                               share.get(), rowZoneID));
            return sql::QueryBinding();
        });
}

ScalarDatabaseFunction baseWithSentValuesFunction(std::shared_ptr<ChangeQueue> queue) {
    return makeFunction(
        kBaseWithSentValuesFunction, 2, false,
        [queue = std::move(queue)](SQLiteFunctionDecoder& decoder) -> sql::QueryBinding {
            const auto base = decoder.decodeBytes();
            const auto sent = decoder.decodeBytes();
            // A NULL base returns NULL, whatever `sent` is.
            if (!base) return sql::QueryBinding();
            const auto kept = [&] { return sql::QueryBinding(sql::Bytes(*base)); };
            const auto target = queue->target();
            // Without an in-flight archive or a live target, the base bytes are returned
            // unchanged.
            if (!sent || !target) return kept();
            std::shared_ptr<ck::Record> merged;
            // A failure to decode either archive keeps the base instead of failing the moving
            // statement. Other exceptions from the target propagate.
            try {
                merged =
                    target->baseWithSentValues(*decodeAllFields(*base), *decodeAllFields(*sent));
            } catch (const ck::UnarchivingError&) {
                return kept();
            } catch (const AllFieldsRepresentationDecodingError&) {
                return kept();
            }
            if (!merged) return kept();
            return sql::QueryBinding(sql::Bytes(ck::archiveAllFields(*merged)));
        });
}

ScalarDatabaseFunction octetLengthFunction() {
    return makeFunction("octet_length", 1, true,
                        [](SQLiteFunctionDecoder& decoder) -> sql::QueryBinding {
                            // Reads the raw argument to test for NULL. For text,
                            // sqlite3_value_bytes counts UTF-8 bytes, so 'é' gives 2.
                            sqlite3_value* value = decoder.arguments()[0];
                            if (sqlite3_value_type(value) == SQLITE_NULL)
                                return sql::QueryBinding();
                            // A number counts the bytes of its text form, as SQLite's own
                            // octet_length does.
                            return static_cast<std::int64_t>(sqlite3_value_bytes(value));
                        });
}

bool sqliteHasOctetLength() {
    // SQLite encodes its version as major*1000000 + minor*1000 + patch, so 3043000 is 3.43.0.
    return sqlite3_libversion_number() >= 3043000;
}

void registerCloudKitFunctions(db::Database& db, std::weak_ptr<ChangeQueueTarget> target) {
    // One queue is shared by the three change functions, and their captures keep it alive.
    const auto queue = ChangeQueue::make(db, std::move(target));
    const ScalarDatabaseFunction functions[] = {
        currentTimeFunction(),      isSynchronizingChangesFunction(),  didUpdateFunction(queue),
        didDeleteFunction(queue),   hasPermissionFunction(),           currentZoneNameFunction(),
        currentOwnerNameFunction(), baseWithSentValuesFunction(queue),
    };
    for (const auto& function : functions) addScalarFunction(db, function);
    // Registered last, and only when SQLite lacks its own, so the built-in version is used
    // wherever it exists.
    if (!sqliteHasOctetLength()) addScalarFunction(db, octetLengthFunction());
}

}  // namespace tessmoor
