/*
 * Stores the shares a fetched batch met into the metadata rows of the records they share, entry by
 * entry. A share goes straight to storeShare; a reference first costs one server request for its
 * record. storeShare asks the container for the shared root and opens its own write, which
 * saveShareInMetadata fills with one UPDATE.
 */
#include "tessmoor/exchange/FetchedShares.h"

#include <exception>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/foundation/IssueReporter.h"
#include "platform/sql/Update.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/engine/SyncEngine.h"
#include "tessmoor/engine/SyncEngineProtocol.h"
#include "tessmoor/metadata/ChangeQueue.h"
#include "tessmoor/metadata/SyncMetadata.h"

namespace tessmoor {
namespace {

void applyShareOrReference(SyncEngine& engine, const ShareOrReference& entry,
                           SyncEngineProtocol& syncEngine) {
    if (const auto* share = entry.asShare()) {
        storeShare(engine, *share);
        return;
    }
    std::shared_ptr<ck::Record> record;
    try {
        // One request per reference, made on the same database that delivered the batch.
        record = syncEngine.database()->record(entry.asReference()->recordID());
    } catch (...) {
        // The share may be gone or out of reach; the next fetch brings it if it still exists.
        return;
    }
    // The referenced record need not be a share; anything else is left unstored.
    if (auto share = std::dynamic_pointer_cast<ck::Share>(record)) storeShare(engine, share);
}

}  // namespace

void applyShares(SyncEngine& engine, const std::vector<ShareOrReference>& sharesAndReferences,
                 SyncEngineProtocol& syncEngine) {
    for (const ShareOrReference& entry : sharesAndReferences) {
        try {
            applyShareOrReference(engine, entry, syncEngine);
        } catch (...) {
            foundation::reportIssue(kCloudKitFailureMessage, std::current_exception());
        }
    }
}

void storeShare(SyncEngine& engine, const std::shared_ptr<ck::Share>& share) {
    const ShareMetadata metadata = engine.container()->shareMetadata(share, false);
    // Without a root record ID there is no row to update, so no write is opened at all.
    if (!metadata.hierarchicalRootRecordID) return;
    engine.userDatabase().write([&](db::Database& db) {
        saveShareInMetadata(db, *metadata.hierarchicalRootRecordID, *share);
    });
}

void saveShareInMetadata(db::Database& db, const ck::RecordID& recordID, const ck::Share& share) {
    executeStatement(db, sql::Update(SyncMetadata::tableDescription())
                             .set("share", sql::QueryBinding(ck::archiveSystemFields(share)))
                             .where(findMetadataByRecordID(recordID)));
}

}  // namespace tessmoor
