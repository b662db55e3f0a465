/*
 * Holds test assertions that compare records, shares and values field by field. expectSameFields
 * is expectSameSystemFields plus expectSameValues on each value map, and expectSameShare adds a
 * share's permission, participants and URL to the system fields. Values are checked twice: first
 * with their own equality, then key by key with sameKinds, which walks lists so that a changed
 * kind deep inside one is caught.
 */
#pragma once

// Comparisons of records field by field, for tests: records themselves compare by identity.

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/cloudkit/Record.h"
#include "platform/cloudkit/Share.h"

namespace ck {

inline void expectSameSystemFields(const Record& actual, const Record& expected) {
    EXPECT_EQ(actual.recordID(), expected.recordID());
    EXPECT_EQ(actual.recordType(), expected.recordType());
    EXPECT_EQ(actual.recordChangeTag(), expected.recordChangeTag());
    EXPECT_EQ(actual.creationDate(), expected.creationDate());
    EXPECT_EQ(actual.modificationDate(), expected.modificationDate());
    EXPECT_EQ(actual.parent(), expected.parent());
    EXPECT_EQ(actual.share(), expected.share());
}

// Equal values of the same kinds, lists element by element: numbers alone compare equal
// across kinds.
inline bool sameKinds(const RecordValue& a, const RecordValue& b) {
    if (a.kind() != b.kind()) return false;
    if (const auto* list = a.asList()) {
        // Kinds are equal at this point, so b holds a list whenever a does, and its asList() is
        // not null.
        if (list->size() != b.asList()->size()) return false;
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (!sameKinds((*list)[i], (*b.asList())[i])) return false;
        }
    }
    return true;
}

inline void expectSameValues(const Record::Values& actual, const Record::Values& expected) {
    // Catches missing, extra or unequal entries; the loop then checks kinds only for keys both
    // maps hold.
    EXPECT_EQ(actual, expected);
    for (const auto& [key, value] : expected) {
        const auto it = actual.find(key);
        if (it != actual.end()) {
            EXPECT_TRUE(sameKinds(it->second, value)) << key;
        }
    }
}

// Both value maps, values and kinds.
inline void expectSameFields(const Record& actual, const Record& expected) {
    expectSameSystemFields(actual, expected);
    expectSameValues(actual.values(), expected.values());
    expectSameValues(actual.encryptedValues(), expected.encryptedValues());
}

inline void expectSameShare(const Share& actual, const Share& expected) {
    expectSameSystemFields(actual, expected);
    EXPECT_EQ(actual.publicPermission(), expected.publicPermission());
    EXPECT_EQ(actual.participants(), expected.participants());
    EXPECT_EQ(actual.url(), expected.url());
}

}  // namespace ck
