/*
 * Builds the three kinds of account change and names each kind. Only the static factories reach
 * the private constructor, so which user records are present always matches the kind: signIn fills
 * only the current user, signOut only the previous one, and switchAccounts fills both.
 */
#include "platform/cloudkit/AccountChangeType.h"

#include <utility>

namespace ck {

AccountChangeType::AccountChangeType(Kind kind, std::optional<RecordID> previousUser,
                                     std::optional<RecordID> currentUser)
    : kind_(kind), previousUser_(std::move(previousUser)), currentUser_(std::move(currentUser)) {}

AccountChangeType AccountChangeType::signIn(RecordID currentUser) {
    return AccountChangeType(Kind::signIn, std::nullopt, std::move(currentUser));
}

AccountChangeType AccountChangeType::signOut(RecordID previousUser) {
    return AccountChangeType(Kind::signOut, std::move(previousUser), std::nullopt);
}

AccountChangeType AccountChangeType::switchAccounts(RecordID previousUser, RecordID currentUser) {
    return AccountChangeType(Kind::switchAccounts, std::move(previousUser), std::move(currentUser));
}

std::string AccountChangeType::description() const {
    switch (kind_) {
        case Kind::signIn:
            return "signIn";
        case Kind::signOut:
            return "signOut";
        case Kind::switchAccounts:
            return "switchAccounts";
    }
    // Reached only when kind_ holds a value outside the three enumerators; the description is then
    // empty.
    return {};
}

}  // namespace ck
