/*
 * Checks the ordering helpers that place records, deletions and record IDs by a table order before
 * they are sent, and the helpers that split a record name into key and table. Each test builds
 * inputs tagged with their input position, runs one sort, and compares the resulting names, so a
 * single expectation covers both the order between tables and whether ties kept their input order.
 * Deletions run from the highest order index down and records from the lowest up. Types missing
 * from the order come after every listed one, alphabetically.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessmoor/exchange/TableOrder.h"

using tessmoor::RecordDeletion;
using tessmoor::TablesByOrder;

namespace {

// "parents" is referred to by "children"; "leaves" refer to "children".
const TablesByOrder kOrder = {{"parents", 0}, {"children", 1}, {"leaves", 2}};

// Every ID shares one zone, so the tests compare record names and nothing else.
ck::RecordID idOf(const std::string& name) {
    return ck::RecordID(name, ck::RecordZoneID("zone"));
}

// Each element is tagged "<type>#<input position>" so a test sees both the order and whether
// equal elements kept their input order.
std::vector<std::string> tagsOf(const std::vector<RecordDeletion>& deletions) {
    std::vector<std::string> tags;
    for (const auto& deletion : deletions) tags.push_back(deletion.recordID.recordName());
    return tags;
}

// Element i is named "<type>#i", as in "leaves#1" for the second input of type "leaves".
std::vector<RecordDeletion> deletionsOf(const std::vector<std::string>& types) {
    std::vector<RecordDeletion> deletions;
    for (std::size_t i = 0; i < types.size(); ++i)
        deletions.push_back({idOf(types[i] + "#" + std::to_string(i)), types[i]});
    return deletions;
}

// Builds one record per type with the same "<type>#i" names as deletionsOf, so a case can list the
// deletion and record outcomes side by side.
std::vector<std::string> sortedRecords(const std::vector<std::string>& types,
                                       const TablesByOrder& order) {
    std::vector<std::shared_ptr<ck::Record>> records;
    for (std::size_t i = 0; i < types.size(); ++i)
        records.push_back(ck::Record::make(types[i], idOf(types[i] + "#" + std::to_string(i))));
    tessmoor::sortRecordsByTableOrder(records, order);
    std::vector<std::string> tags;
    for (const auto& record : records) tags.push_back(record->recordID().recordName());
    return tags;
}

std::vector<std::string> sortedDeletions(const std::vector<std::string>& types,
                                         const TablesByOrder& order) {
    auto deletions = deletionsOf(types);
    tessmoor::sortDeletionsByTableOrder(deletions, order);
    return tagsOf(deletions);
}

TEST(TableOrder, DeletionsGoChildrenFirstAndRecordsParentsFirst) {
    struct Case {
        const char* what;
        std::vector<std::string> types;
        TablesByOrder order;
        std::vector<std::string> deletions;
        std::vector<std::string> records;
    };
    // First case traced: the indices are parents 0, children 1, leaves 2, so deletions go 2, 1, 0
    // (leaves#1, children#2, parents#0) and records go 0, 1, 2.
    const Case cases[] = {
        {"parent and child in either order",
         {"parents", "leaves", "children"},
         kOrder,
         {"leaves#1", "children#2", "parents#0"},
         {"parents#0", "children#2", "leaves#1"}},
        {"one table keeps its input order",
         {"children", "parents", "children", "children"},
         kOrder,
         {"children#0", "children#2", "children#3", "parents#1"},
         {"parents#1", "children#0", "children#2", "children#3"}},
        {"unlisted types after every listed table, alphabetically",
         {"zebra", "cloudkit.share", "children", "apple", "parents"},
         kOrder,
         {"children#2", "parents#4", "apple#3", "cloudkit.share#1", "zebra#0"},
         {"parents#4", "children#2", "apple#3", "cloudkit.share#1", "zebra#0"}},
        {"no table order: alphabetical, ties in input order",
         {"b", "a", "b", "c"},
         {},
         {"a#1", "b#0", "b#2", "c#3"},
         {"a#1", "b#0", "b#2", "c#3"}},
    };
    // SCOPED_TRACE adds the case description to any failure raised inside this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sortedDeletions(c.types, c.order), c.deletions);
        EXPECT_EQ(sortedRecords(c.types, c.order), c.records);
    }
}

TEST(TableOrder, RecordIDsGoByTheTablePartOfTheirNames) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> sorted;
    };
    // The names are given in full here: the table is the text after the last ':' and only that
    // part is looked up in kOrder.
    const Case cases[] = {
        {"parents first, one table in input order",
         {"3:leaves", "1:children", "1:parents", "2:children"},
         {"1:parents", "1:children", "2:children", "3:leaves"}},
        {"a key holding \":\" keeps the part after the last one",
         {"a:parents:children", "b:parents"},
         {"b:parents", "a:parents:children"}},
        {"names without a table part last, in input order",
         {"plain", "9:children", "ends:", "1:unlisted", "2:parents"},
         {"2:parents", "9:children", "1:unlisted", "plain", "ends:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ck::RecordID> ids;
        for (const auto& name : c.names) ids.push_back(idOf(name));
        tessmoor::sortRecordIDsByTableOrder(ids, kOrder);
        std::vector<std::string> names;
        for (const auto& id : ids) names.push_back(id.recordName());
        EXPECT_EQ(names, c.sorted);
    }
}

TEST(TableOrder, GroupingKeepsFirstAppearanceOfTypesAndInputOrderWithinEach) {
    // The tags are B#0, A#1 and B#2. Neither type is in kOrder, so the sort puts them
    // alphabetically: A#1, B#0, B#2.
    auto deletions = deletionsOf({"B", "A", "B"});
    tessmoor::sortDeletionsByTableOrder(deletions, kOrder);
    const auto grouped = tessmoor::groupDeletionsByRecordType(deletions);
    // ASSERT stops the test here, so the lookups below are never dereferenced when a key is
    // missing.
    ASSERT_EQ(grouped.keys(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(*grouped.find("A"), (std::vector<ck::RecordID>{idOf("A#1")}));
    EXPECT_EQ(*grouped.find("B"), (std::vector<ck::RecordID>{idOf("B#0"), idOf("B#2")}));
}

TEST(TableOrder, RecordNameParts) {
    struct Case {
        const char* name;
        std::optional<std::string> primaryKey;
        std::optional<std::string> table;
    };
    // An empty side of the last ':' gives no value, and a name without ':' gives neither part.
    const Case cases[] = {
        {"1:items", "1", "items"},
        {"a:b:items", "a:b", "items"},
        {"plain", std::nullopt, std::nullopt},
        {":items", std::nullopt, "items"},
        {"key:", "key", std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = tessmoor::recordNamePrimaryKeyPart(c.name);
        const auto table = tessmoor::recordNameTablePart(c.name);
        // The returned part is dereferenced into an owned std::optional<std::string> so that it
        // compares directly with the expected value.
        EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, c.primaryKey);
        EXPECT_EQ(table ? std::optional<std::string>(*table) : std::nullopt, c.table);
    }
}

}  // namespace
