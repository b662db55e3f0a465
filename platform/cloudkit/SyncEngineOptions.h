#pragma once

#include <cstddef>
#include <functional>

#include "platform/cloudkit/PendingRecordZoneChange.h"
#include "platform/cloudkit/RecordID.h"
#include "platform/cloudkit/RecordZoneID.h"
#include "platform/foundation/OrderedSet.h"

namespace ck {

using ZoneIDSet = foundation::OrderedSet<RecordZoneID>;
using RecordIDSet = foundation::OrderedSet<RecordID>;

// What one send pass of a sync engine may send. Options carry no operation group: no
// caller ever gives one.
struct SendChangesOptions {
    // Which pending record changes a send admits. The ID sets keep the order in which the
    // caller gave them; equality and hash treat them as sets.
    class Scope {
    public:
        enum class Kind { all, zoneIDs, allExcluding, recordIDs };

        static Scope all();
        // Changes of records in these zones.
        static Scope forZoneIDs(ZoneIDSet zoneIDs);
        // Changes of records in every zone but these.
        static Scope allExcluding(ZoneIDSet zoneIDs);
        // Changes of exactly these records.
        static Scope forRecordIDs(RecordIDSet recordIDs);

        Kind kind() const { return kind_; }
        // The zones of `forZoneIDs` and `allExcluding`; empty for the other kinds.
        const ZoneIDSet& zoneIDs() const { return zoneIDs_; }
        // The records of `forRecordIDs`; empty for the other kinds.
        const RecordIDSet& recordIDs() const { return recordIDs_; }

        bool contains(const RecordID& recordID) const;
        bool contains(const PendingRecordZoneChange& change) const;

        friend bool operator==(const Scope& a, const Scope& b);

    private:
        Scope(Kind kind, ZoneIDSet zoneIDs, RecordIDSet recordIDs);

        Kind kind_;
        ZoneIDSet zoneIDs_;
        RecordIDSet recordIDs_;
    };

    Scope scope = Scope::all();

    friend bool operator==(const SendChangesOptions&, const SendChangesOptions&) = default;
};

// What one fetch pass of a sync engine fetches. No operation group, as for sends.
struct FetchChangesOptions {
    // Which zones a fetch covers; the same ordering and equality rules as a send scope.
    class Scope {
    public:
        enum class Kind { all, zoneIDs, allExcluding };

        static Scope all();
        static Scope forZoneIDs(ZoneIDSet zoneIDs);
        static Scope allExcluding(ZoneIDSet zoneIDs);

        Kind kind() const { return kind_; }
        const ZoneIDSet& zoneIDs() const { return zoneIDs_; }

        bool contains(const RecordZoneID& zoneID) const;

        friend bool operator==(const Scope& a, const Scope& b);

    private:
        Scope(Kind kind, ZoneIDSet zoneIDs);

        Kind kind_;
        ZoneIDSet zoneIDs_;
    };

    Scope scope = Scope::all();

    friend bool operator==(const FetchChangesOptions&, const FetchChangesOptions&) = default;
};

}  // namespace ck

template <>
struct std::hash<ck::SendChangesOptions::Scope> {
    std::size_t operator()(const ck::SendChangesOptions::Scope& scope) const noexcept;
};

template <>
struct std::hash<ck::SendChangesOptions> {
    std::size_t operator()(const ck::SendChangesOptions& options) const noexcept {
        return std::hash<ck::SendChangesOptions::Scope>{}(options.scope);
    }
};

template <>
struct std::hash<ck::FetchChangesOptions::Scope> {
    std::size_t operator()(const ck::FetchChangesOptions::Scope& scope) const noexcept;
};

template <>
struct std::hash<ck::FetchChangesOptions> {
    std::size_t operator()(const ck::FetchChangesOptions& options) const noexcept {
        return std::hash<ck::FetchChangesOptions::Scope>{}(options.scope);
    }
};
