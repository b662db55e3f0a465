#pragma once

#include <cstddef>
#include <functional>

#include "platform/cloudkit/RecordID.h"

namespace ck {

// What the server does with a record when the record it refers to is deleted.
enum class ReferenceAction : int {
    none = 0,        // nothing
    deleteSelf = 1,  // the referring record is deleted too
};

// A link from one record to another, by the target's record ID. Equality and hash take
// the record ID and the action.
class Reference {
public:
    Reference(RecordID recordID, ReferenceAction action);

    const RecordID& recordID() const { return recordID_; }
    ReferenceAction action() const { return action_; }

    friend bool operator==(const Reference&, const Reference&) = default;

private:
    RecordID recordID_;
    ReferenceAction action_;
};

}  // namespace ck

template <>
struct std::hash<ck::Reference> {
    std::size_t operator()(const ck::Reference& reference) const noexcept;
};
