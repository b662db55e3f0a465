#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/Reference.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/Database.h"

namespace tessmoor {

class SyncEngine;
class SyncEngineProtocol;

// What the merge of a fetched batch meets of shares, kept until the batch's write has
// committed: a fetched share record, or the share reference of a fetched record.
struct ShareOrReference {
    std::variant<std::shared_ptr<ck::Share>, ck::Reference> value;

    static ShareOrReference share(std::shared_ptr<ck::Share> share) { return {std::move(share)}; }
    static ShareOrReference reference(ck::Reference reference) { return {std::move(reference)}; }

    const std::shared_ptr<ck::Share>* asShare() const {
        return std::get_if<std::shared_ptr<ck::Share>>(&value);
    }
    const ck::Reference* asReference() const { return std::get_if<ck::Reference>(&value); }
};

// Stores every collected share in the metadata row of the record it shares, one entry after
// the other in list order. A share is stored as it is (storeShare); a reference is resolved
// first through `syncEngine`'s database, silently dropped when that fetch fails, and stored
// only when it names a share. A failure of one entry is reported as "Tessmoor CloudKit
// Failure" with the error (never a cancellation) and the next entry follows; nothing throws.
void applyShares(SyncEngine& engine, const std::vector<ShareOrReference>& sharesAndReferences,
                 SyncEngineProtocol& syncEngine);

// Asks the engine's container which record `share` shares (without fetching that record)
// and, when it names one, keeps `share` in that record's metadata row, in a write of its own
// with the synchronizing flag set. Throws the container's and the write's errors.
void storeShare(SyncEngine& engine, const std::shared_ptr<ck::Share>& share);

// Sets the share of the metadata row of `recordID` to `share` (its system fields). No such
// row: nothing changes. Throws the database's errors.
void saveShareInMetadata(db::Database& db, const ck::RecordID& recordID, const ck::Share& share);

}  // namespace tessmoor
