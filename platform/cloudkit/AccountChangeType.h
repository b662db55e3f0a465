#pragma once

#include <optional>
#include <string>

#include "platform/cloudkit/RecordID.h"

namespace ck {

// How the cloud account on this machine changed, with the user records concerned: the
// user now signed in, the user signed in before, or both.
class AccountChangeType {
public:
    enum class Kind { signIn, signOut, switchAccounts };

    static AccountChangeType signIn(RecordID currentUser);
    static AccountChangeType signOut(RecordID previousUser);
    static AccountChangeType switchAccounts(RecordID previousUser, RecordID currentUser);

    Kind kind() const { return kind_; }
    // Present for signOut and switchAccounts.
    const std::optional<RecordID>& previousUser() const { return previousUser_; }
    // Present for signIn and switchAccounts.
    const std::optional<RecordID>& currentUser() const { return currentUser_; }

    // "signIn", "signOut" or "switchAccounts".
    std::string description() const;

    friend bool operator==(const AccountChangeType&, const AccountChangeType&) = default;

private:
    AccountChangeType(Kind kind, std::optional<RecordID> previousUser,
                      std::optional<RecordID> currentUser);

    Kind kind_;
    std::optional<RecordID> previousUser_;
    std::optional<RecordID> currentUser_;
};

}  // namespace ck
