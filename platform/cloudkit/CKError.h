#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/Error.h"

namespace ck {

class Record;

// The codes a cloud database answers with. A code is a plain int: a code outside this
// list is still a valid CKError code.
namespace CKErrorCode {
inline constexpr int internalError = 1;
inline constexpr int partialFailure = 2;
inline constexpr int networkUnavailable = 3;
inline constexpr int networkFailure = 4;
inline constexpr int badContainer = 5;
inline constexpr int serviceUnavailable = 6;
inline constexpr int requestRateLimited = 7;
inline constexpr int missingEntitlement = 8;
inline constexpr int notAuthenticated = 9;
inline constexpr int permissionFailure = 10;
inline constexpr int unknownItem = 11;
inline constexpr int invalidArguments = 12;
inline constexpr int resultsTruncated = 13;
inline constexpr int serverRecordChanged = 14;
inline constexpr int serverRejectedRequest = 15;
inline constexpr int assetFileNotFound = 16;
inline constexpr int assetFileModified = 17;
inline constexpr int incompatibleVersion = 18;
inline constexpr int constraintViolation = 19;
inline constexpr int operationCancelled = 20;
inline constexpr int changeTokenExpired = 21;
inline constexpr int batchRequestFailed = 22;
inline constexpr int zoneBusy = 23;
inline constexpr int badDatabase = 24;
inline constexpr int quotaExceeded = 25;
inline constexpr int zoneNotFound = 26;
inline constexpr int limitExceeded = 27;
inline constexpr int userDeletedZone = 28;
inline constexpr int tooManyParticipants = 29;
inline constexpr int alreadyShared = 30;
inline constexpr int referenceViolation = 31;
inline constexpr int managedAccountRestricted = 32;
inline constexpr int participantMayNeedVerification = 33;
inline constexpr int serverResponseLost = 34;
inline constexpr int assetNotAvailable = 35;
inline constexpr int accountTemporarilyUnavailable = 36;

// The constant's name for a code of this list ("unknownItem"); empty for any other code.
std::string_view name(int code);
}  // namespace CKErrorCode

// User-information keys under which a refused save carries the server's version of the
// record and the version the caller tried to save.
inline constexpr const char* kRecordChangedErrorServerRecordKey = "ServerRecord";
inline constexpr const char* kRecordChangedErrorClientRecordKey = "ClientRecord";

// An error answered by a cloud database: a code and a dictionary of user information,
// which may hold records (held, not copied). Events and results hold it by value, so
// nothing derives from it. Its texts depend on nothing that changes after construction,
// and `what()` may be read from several threads at once.
class CKError final : public foundation::Error {
public:
    using UserInfoValue = std::variant<std::string, std::shared_ptr<Record>>;
    // Kept sorted by key, so descriptions list entries in one order.
    using UserInfo = std::map<std::string, UserInfoValue, std::less<>>;

    explicit CKError(int code, UserInfo userInfo = {});

    int code() const { return code_; }
    const UserInfo& userInfo() const { return userInfo_; }

    // The records under the record-changed keys; null when absent or not a record.
    std::shared_ptr<Record> serverRecord() const;
    std::shared_ptr<Record> clientRecord() const;

    // "The operation couldn't be completed. (CKErrorDomain error <code>.)"
    std::string localizedDescription() const override;
    // "CKError(code: <code> (<name>), userInfo: [<key>: <record ID or text>, ...])"
    std::string debugDescription() const override;
    std::string typeName() const override { return "CKError"; }
    // The localized description, built once when the error is made.
    const char* what() const noexcept override { return what_.c_str(); }

private:
    int code_;
    UserInfo userInfo_;
    std::string what_;
};

}  // namespace ck
