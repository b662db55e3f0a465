/*
 * Builds references and hashes them from the target record ID and the action together.
 */
#include "platform/cloudkit/Reference.h"

#include <utility>

#include "platform/cloudkit/HashCombine.h"

namespace ck {

Reference::Reference(RecordID recordID, ReferenceAction action)
    : recordID_(std::move(recordID)), action_(action) {}

}  // namespace ck

std::size_t std::hash<ck::Reference>::operator()(const ck::Reference& reference) const noexcept {
    // The action's enum value, 0 or 1, is mixed into the record ID's hash.
    return ck::hashCombine(std::hash<ck::RecordID>{}(reference.recordID()),
                           static_cast<std::size_t>(reference.action()));
}
