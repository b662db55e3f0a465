/*
 * Checks OrderedSet and OrderedMap, which keep first-insertion order alongside keyed lookup.
 * Re-inserting an existing element or key keeps its place, erasing closes up the positions indexOf
 * reports, and equality also compares order. Bulk erase, by range or by predicate, must leave the
 * rest ordered and indexed, even when the range walks the set it erases. Copies, moves and
 * assignment must each keep their own intact order.
 */
#include <gtest/gtest.h>

#include <ranges>
#include <string>
#include <vector>

#include "platform/foundation/OrderedMap.h"
#include "platform/foundation/OrderedSet.h"

using foundation::OrderedMap;
using foundation::OrderedSet;

namespace {

TEST(OrderedSet, KeepsFirstInsertionOrderThroughErase) {
    // The repeated "a" is kept once, at its first position.
    OrderedSet<std::string> set{"b", "a", "c", "a"};
    EXPECT_EQ(set.elements(), (std::vector<std::string>{"b", "a", "c"}));
    // insert returns false and leaves the order alone when the element is already present.
    EXPECT_FALSE(set.insert("b"));
    EXPECT_TRUE(set.erase("b"));
    EXPECT_FALSE(set.erase("b"));
    EXPECT_EQ(set.indexOf("c"), 1u);  // positions close up after an erase
    // A re-inserted element goes to the end, not back to its old place.
    EXPECT_TRUE(set.insert("b"));
    EXPECT_EQ(set.elements(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_NE(set, (OrderedSet<std::string>{"c", "a", "b"}));  // order is part of equality
}

TEST(OrderedSet, BulkEraseKeepsTheRestInOrderAndIndexed) {
    struct Case {
        std::vector<std::string> erased;
        std::vector<std::string> left;
        std::size_t removed;
    };
    const std::vector<Case> cases{
        {{"a", "c", "e"}, {"b", "d"}, 3},
        {{"x", "b", "b"}, {"a", "c", "d", "e"}, 1},  // absent and repeated values
        {{}, {"a", "b", "c", "d", "e"}, 0},
        {{"e", "d", "c", "b", "a"}, {}, 5},
    };
    for (const auto& c : cases) {
        OrderedSet<std::string> set{"a", "b", "c", "d", "e"};
        EXPECT_EQ(set.eraseAll(c.erased), c.removed);
        EXPECT_EQ(set.elements(), c.left);
        // Every remaining element's index matches its new position after the close-up.
        for (std::size_t i = 0; i < c.left.size(); ++i) EXPECT_EQ(set.indexOf(c.left[i]), i);
        for (const auto& gone : c.erased) EXPECT_FALSE(set.contains(gone));
        EXPECT_TRUE(set.insert("z"));  // positions still right after the next insert
        // The next insert lands at index size(), so the set's count of elements stays in step with
        // its order.
        EXPECT_EQ(set.indexOf("z"), c.left.size());
    }
}

// The range handed to eraseAll may walk the very nodes it erases: the set itself, or a view
// of part of it (AddressSanitizer tells a walk through freed nodes).
TEST(OrderedSet, BulkEraseOfItsOwnElementsFreesNoNodeStillToBeWalked) {
    OrderedSet<std::string> whole{"a", "b", "c", "d"};
    // The range here is the set itself.
    EXPECT_EQ(whole.eraseAll(whole), 4u);
    EXPECT_TRUE(whole.empty());
    EXPECT_EQ(whole.begin(), whole.end());
    EXPECT_TRUE(whole.insert("e"));
    EXPECT_EQ(whole.elements(), (std::vector<std::string>{"e"}));

    OrderedSet<std::string> part{"a", "b", "c", "d"};
    // drop(1) and take(2) select "b" and "c" lazily from the live set.
    EXPECT_EQ(part.eraseAll(part | std::views::drop(1) | std::views::take(2)), 2u);
    EXPECT_EQ(part.elements(), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(part.indexOf("d"), 1u);
}

TEST(OrderedSet, EraseIfAsksOnceForEachElementInOrder) {
    OrderedSet<std::string> set{"a", "b", "c", "d", "e"};
    std::vector<std::string> asked;
    EXPECT_EQ(set.eraseIf([&](const std::string& value) {
        asked.push_back(value);
        return value == "b" || value == "e";
    }),
              2u);
    // The predicate sees each element once, in order, including those it erases.
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(set.elements(), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(set.indexOf("d"), 2u);
}

// Erasing unlinks an element from its neighbours: whichever end or middle goes, and
// whatever copy or move the set went through, the rest stays in order and reachable.
TEST(OrderedSet, ErasingAtEitherEndOrInTheMiddleKeepsOrderThroughCopiesAndMoves) {
    struct Case {
        std::vector<std::string> erased;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases{
        {{"a"}, {"b", "c", "d"}},
        {{"d"}, {"a", "b", "c"}},
        {{"b", "c"}, {"a", "d"}},
        {{"a", "d", "b", "c"}, {}},
    };
    for (const auto& c : cases) {
        OrderedSet<std::string> original{"a", "b", "c", "d"};
        // The copy must own its elements: erasing from it leaves the original whole.
        OrderedSet<std::string> copy = original;
        for (const auto& value : c.erased) EXPECT_TRUE(copy.erase(value));
        EXPECT_EQ(copy.elements(), c.left);
        EXPECT_EQ(original.elements(), (std::vector<std::string>{"a", "b", "c", "d"}));

        OrderedSet<std::string> moved = std::move(copy);
        EXPECT_TRUE(moved.insert("e"));  // appended after the last one left
        auto expected = c.left;
        expected.push_back("e");
        EXPECT_EQ(moved.elements(), expected);
        // Walking begin to end gives the same order as elements().
        EXPECT_EQ(std::vector<std::string>(moved.begin(), moved.end()), expected);
        EXPECT_EQ(moved.size(), expected.size());

        original = moved;
        EXPECT_EQ(original, moved);
        EXPECT_TRUE(original.erase("e"));
        EXPECT_EQ(original.elements(), c.left);
        // After the assignment the two are independent: erasing from one leaves the other.
        EXPECT_TRUE(moved.contains("e"));
    }
}

TEST(OrderedMap, UpdatesKeepPositionAndErasesCloseUp) {
    OrderedMap<std::string, int> map;
    // operator[] inserts an absent key at the end, then assigns through the returned reference.
    map["z"] = 1;
    map.insertOrAssign("a", 2);
    map["m"] = 3;
    // insertOrAssign returns false for an existing key, yet still updates its value in place, as
    // the next two checks show.
    EXPECT_FALSE(map.insertOrAssign("z", 10));
    EXPECT_EQ(map.keys(), (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(map.values(), (std::vector<int>{10, 2, 3}));
    // erase hands back the removed value, and an empty result when the key is absent.
    EXPECT_EQ(map.erase("z"), 10);
    EXPECT_FALSE(map.erase("z"));
    // find gives a pointer to the stored value, or null, and writes through it change the map.
    ASSERT_NE(map.find("m"), nullptr);
    *map.find("m") = 4;
    EXPECT_EQ(map.values(), (std::vector<int>{2, 4}));
    EXPECT_EQ(map.find("z"), nullptr);
}

}  // namespace
