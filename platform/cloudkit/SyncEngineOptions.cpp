/*
 * Builds send and fetch scopes, decides which records or zones each one admits, and compares and
 * hashes them as sets. Each factory fills only the set its kind uses and leaves the other empty.
 * Equality needs the same kind and the same members in any order. The hash sums the element hashes
 * so that it agrees with that equality.
 */
#include "platform/cloudkit/SyncEngineOptions.h"

#include <utility>

#include "platform/cloudkit/HashCombine.h"

namespace ck {

namespace {

// Set equality: with equal sizes and distinct elements, finding every element of a in b means b
// holds nothing else, so {A, B} and {B, A} compare equal.
template <class T>
bool sameMembers(const foundation::OrderedSet<T>& a, const foundation::OrderedSet<T>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& element : a) {
        if (!b.contains(element)) return false;
    }
    return true;
}

// A hash that does not depend on the order of the elements, to agree with sameMembers.
template <class T>
std::size_t unorderedHash(const foundation::OrderedSet<T>& set) {
    // Unsigned addition wraps on overflow, which keeps the sum defined and independent of order.
    std::size_t sum = 0;
    for (const auto& element : set) sum += std::hash<T>{}(element);
    return sum;
}

}  // namespace

SendChangesOptions::Scope::Scope(Kind kind, ZoneIDSet zoneIDs, RecordIDSet recordIDs)
    : kind_(kind), zoneIDs_(std::move(zoneIDs)), recordIDs_(std::move(recordIDs)) {}

SendChangesOptions::Scope SendChangesOptions::Scope::all() {
    return Scope(Kind::all, {}, {});
}

SendChangesOptions::Scope SendChangesOptions::Scope::forZoneIDs(ZoneIDSet zoneIDs) {
    return Scope(Kind::zoneIDs, std::move(zoneIDs), {});
}

SendChangesOptions::Scope SendChangesOptions::Scope::allExcluding(ZoneIDSet zoneIDs) {
    return Scope(Kind::allExcluding, std::move(zoneIDs), {});
}

SendChangesOptions::Scope SendChangesOptions::Scope::forRecordIDs(RecordIDSet recordIDs) {
    return Scope(Kind::recordIDs, {}, std::move(recordIDs));
}

bool SendChangesOptions::Scope::contains(const RecordID& recordID) const {
    // A zone scope admits a record by its zone ID; only the recordIDs kind looks at the whole
    // record ID. With allExcluding and an empty set, every record is admitted.
    switch (kind_) {
        case Kind::all:
            return true;
        case Kind::zoneIDs:
            return zoneIDs_.contains(recordID.zoneID());
        case Kind::allExcluding:
            return !zoneIDs_.contains(recordID.zoneID());
        case Kind::recordIDs:
            return recordIDs_.contains(recordID);
    }
    // Reached only for a kind outside the enumerators, and such a scope admits nothing.
    return false;
}

bool SendChangesOptions::Scope::contains(const PendingRecordZoneChange& change) const {
    return contains(change.recordID());
}

bool operator==(const SendChangesOptions::Scope& a, const SendChangesOptions::Scope& b) {
    // Two forZoneIDs scopes with the same zones in a different order are equal; the set the kind
    // does not use is empty in both, as the factories leave it.
    return a.kind_ == b.kind_ && sameMembers(a.zoneIDs_, b.zoneIDs_) &&
           sameMembers(a.recordIDs_, b.recordIDs_);
}

FetchChangesOptions::Scope::Scope(Kind kind, ZoneIDSet zoneIDs)
    : kind_(kind), zoneIDs_(std::move(zoneIDs)) {}

FetchChangesOptions::Scope FetchChangesOptions::Scope::all() {
    return Scope(Kind::all, {});
}

FetchChangesOptions::Scope FetchChangesOptions::Scope::forZoneIDs(ZoneIDSet zoneIDs) {
    return Scope(Kind::zoneIDs, std::move(zoneIDs));
}

FetchChangesOptions::Scope FetchChangesOptions::Scope::allExcluding(ZoneIDSet zoneIDs) {
    return Scope(Kind::allExcluding, std::move(zoneIDs));
}

bool FetchChangesOptions::Scope::contains(const RecordZoneID& zoneID) const {
    switch (kind_) {
        case Kind::all:
            return true;
        case Kind::zoneIDs:
            return zoneIDs_.contains(zoneID);
        case Kind::allExcluding:
            return !zoneIDs_.contains(zoneID);
    }
    return false;
}

bool operator==(const FetchChangesOptions::Scope& a, const FetchChangesOptions::Scope& b) {
    return a.kind_ == b.kind_ && sameMembers(a.zoneIDs_, b.zoneIDs_);
}

}  // namespace ck

std::size_t std::hash<ck::SendChangesOptions::Scope>::operator()(
    const ck::SendChangesOptions::Scope& scope) const noexcept {
    // The kind seeds the hash, so scopes that differ only in kind start from different values.
    std::size_t hash = static_cast<std::size_t>(scope.kind());
    hash = ck::hashCombine(hash, ck::unorderedHash(scope.zoneIDs()));
    return ck::hashCombine(hash, ck::unorderedHash(scope.recordIDs()));
}

std::size_t std::hash<ck::FetchChangesOptions::Scope>::operator()(
    const ck::FetchChangesOptions::Scope& scope) const noexcept {
    return ck::hashCombine(static_cast<std::size_t>(scope.kind()),
                           ck::unorderedHash(scope.zoneIDs()));
}
