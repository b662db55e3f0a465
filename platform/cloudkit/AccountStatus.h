#pragma once

namespace ck {

// The state of the user's cloud account on this machine. Only `available` lets
// synchronization run.
enum class AccountStatus : int {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

}  // namespace ck
