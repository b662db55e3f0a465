/*
 * Implements the table orderings. Every comparison maps both sides to a table name, looks each
 * name up in tablesByOrder, compares the positions, and then compares the names. The two fallbacks
 * put unknown names last in both directions: the minimum does so for the descending deletion sort,
 * and the maximum for the ascending record sorts. Record names are split at their last colon, so a
 * primary key that itself holds a colon stays whole.
 */
#include "tessmoor/exchange/TableOrder.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tessmoor {
namespace {

std::int64_t positionOf(std::string_view name, const TablesByOrder& tablesByOrder,
                        std::int64_t fallback) {
    // Builds a std::string from the view for the lookup, once per side of every comparison.
    const auto it = tablesByOrder.find(std::string(name));
    return it == tablesByOrder.end() ? fallback : it->second;
}

// Positions ascending (or descending), then the names as texts ascending.
bool isNameInOrder(std::string_view a, std::string_view b, const TablesByOrder& tablesByOrder,
                   std::int64_t fallback, bool descending) {
    const std::int64_t positionA = positionOf(a, tablesByOrder, fallback);
    const std::int64_t positionB = positionOf(b, tablesByOrder, fallback);
    // Example: with positions 2 and 5, ascending returns true for (2, 5) and descending returns
    // true for (5, 2). Equal positions, including two unknown names that both sit at the fallback,
    // fall through to the text comparison, so unknown "A" goes before unknown "B".
    if (positionA != positionB) return descending ? positionA > positionB : positionA < positionB;
    // Equal names give false both ways, which lets the stable sorts keep such elements in their
    // input order.
    return a < b;
}

constexpr std::int64_t kFirstFallback = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kLastFallback = std::numeric_limits<std::int64_t>::max();

}  // namespace

// Example: "42:items" gives "items", "a:b:items" gives "items", "items:" gives none, and "items"
// gives none.
std::optional<std::string_view> recordNameTablePart(std::string_view recordName) {
    const auto colon = recordName.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == recordName.size()) return std::nullopt;
    return recordName.substr(colon + 1);
}

// Example: "a:b:items" gives "a:b", ":items" gives none, and "42" gives none.
std::optional<std::string_view> recordNamePrimaryKeyPart(std::string_view recordName) {
    const auto colon = recordName.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    return recordName.substr(0, colon);
}

void sortDeletionsByTableOrder(std::vector<RecordDeletion>& deletions,
                               const TablesByOrder& tablesByOrder) {
    // A missing type takes the smallest position, which the descending order puts last.
    std::stable_sort(
        deletions.begin(), deletions.end(), [&](const RecordDeletion& a, const RecordDeletion& b) {
            // A type missing from the order sits at the minimum, so the descending comparison
            // places it after every known type.
            return isNameInOrder(a.recordType, b.recordType, tablesByOrder, kFirstFallback, true);
        });
}

DeletionsByRecordType groupDeletionsByRecordType(const std::vector<RecordDeletion>& deletions) {
    DeletionsByRecordType grouped;
    for (const RecordDeletion& deletion : deletions)
        grouped[deletion.recordType].push_back(deletion.recordID);
    return grouped;
}

bool isRecordInTableOrder(const ck::Record& a, const ck::Record& b,
                          const TablesByOrder& tablesByOrder) {
    return isNameInOrder(a.recordType(), b.recordType(), tablesByOrder, kLastFallback, false);
}

bool isRecordIDInTableOrder(const ck::RecordID& a, const ck::RecordID& b,
                            const TablesByOrder& tablesByOrder) {
    const auto tableA = recordNameTablePart(a.recordName());
    // An ID without a table part never goes before anything. When both IDs lack one, both
    // directions give false and the IDs keep their input order.
    if (!tableA) return false;
    const auto tableB = recordNameTablePart(b.recordName());
    // Here `a` has a table part and `b` has none, so `a` goes first.
    if (!tableB) return true;
    return isNameInOrder(*tableA, *tableB, tablesByOrder, kLastFallback, false);
}

void sortRecordsByTableOrder(std::vector<std::shared_ptr<ck::Record>>& records,
                             const TablesByOrder& tablesByOrder) {
    std::stable_sort(
        records.begin(), records.end(),
        [&](const std::shared_ptr<ck::Record>& a, const std::shared_ptr<ck::Record>& b) {
            return isRecordInTableOrder(*a, *b, tablesByOrder);
        });
}

void sortRecordIDsByTableOrder(std::vector<ck::RecordID>& recordIDs,
                               const TablesByOrder& tablesByOrder) {
    std::stable_sort(recordIDs.begin(), recordIDs.end(),
                     [&](const ck::RecordID& a, const ck::RecordID& b) {
                         return isRecordIDInTableOrder(a, b, tablesByOrder);
                     });
}

}  // namespace tessmoor
