/*
 * Hashes `ShareMetadata` so that equal values, under its defaulted equality, hash alike. The
 * container identifier and the optional root record ID are hashed by value. The root record and
 * platform value are hashed by pointer, and each optional part first folds in whether it is
 * present. The share pointer is folded in directly.
 */
#include "tessmoor/engine/ShareMetadata.h"

#include "platform/cloudkit/HashCombine.h"

namespace {

// An optional part: its presence, then its value when present.
template <class T>
std::size_t combineOptional(std::size_t seed, const T* value) {
    // Folding in presence first makes an absent part and a present one change the seed
    // differently.
    seed = ck::hashCombine(seed, std::size_t{value != nullptr});
    return value ? ck::hashCombine(seed, *value) : seed;
}

}  // namespace

std::size_t std::hash<tessmoor::ShareMetadata>::operator()(
    const tessmoor::ShareMetadata& metadata) const noexcept {
    std::size_t seed = std::hash<std::string>{}(metadata.containerIdentifier);
    seed = combineOptional(
        seed, metadata.hierarchicalRootRecordID ? &*metadata.hierarchicalRootRecordID : nullptr);
    const ck::Record* root = metadata.rootRecord.get();
    // The address of the pointer is passed, so the pointer value itself is combined, not the
    // record's contents. This matches `shared_ptr` equality, which compares identity.
    seed = combineOptional(seed, root ? &root : nullptr);
    // The share goes in without a presence flag, as one pointer value.
    seed = ck::hashCombine(seed, metadata.share.get());
    const tessmoor::PlatformShareMetadata* raw = metadata.rawValue.get();
    return combineOptional(seed, raw ? &raw : nullptr);
}
