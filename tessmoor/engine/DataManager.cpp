/*
 * Names asset files by digest and picks the live or preview data manager.
 */
#include "tessmoor/engine/DataManager.h"

#include "tessmoor/engine/InMemoryDataManager.h"
#include "tessmoor/engine/LiveDataManager.h"

namespace tessmoor {

std::filesystem::path assetFileURL(const DataManager& dataManager, const SHA256Digest& digest) {
    // Equal digests give one path, so saving equal bytes twice overwrites the same file.
    return dataManager.temporaryDirectory() / lowercaseHex(digest);
}

DataManagerKey::Value DataManagerKey::liveValue() {
    return std::make_shared<LiveDataManager>();
}

DataManagerKey::Value DataManagerKey::previewValue() {
    return std::make_shared<InMemoryDataManager>();
}

}  // namespace tessmoor
