#pragma once

#include <gtest/gtest.h>

#include "platform/db/DatabaseError.h"

// The DatabaseError that `action` throws; fails the test when it throws none.
template <class Action>
db::DatabaseError thrownDatabaseError(Action&& action) {
    try {
        action();
    } catch (const db::DatabaseError& error) {
        return error;
    }
    ADD_FAILURE() << "no DatabaseError was thrown";
    return db::DatabaseError(0, "");
}
