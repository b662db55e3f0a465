/*
 * Names the error codes and builds a CKError's descriptions and record lookups, all read from the
 * code and the user-information map set at construction.
 */
#include "platform/cloudkit/CKError.h"

#include <array>
#include <utility>

#include "platform/cloudkit/Record.h"

namespace ck {

namespace CKErrorCode {

// Codes start at 1 while the table starts at 0, so code 11 reads kNames[10], "unknownItem".
std::string_view name(int code) {
    static constexpr std::array<std::string_view, 36> kNames = {
        "internalError",
        "partialFailure",
        "networkUnavailable",
        "networkFailure",
        "badContainer",
        "serviceUnavailable",
        "requestRateLimited",
        "missingEntitlement",
        "notAuthenticated",
        "permissionFailure",
        "unknownItem",
        "invalidArguments",
        "resultsTruncated",
        "serverRecordChanged",
        "serverRejectedRequest",
        "assetFileNotFound",
        "assetFileModified",
        "incompatibleVersion",
        "constraintViolation",
        "operationCancelled",
        "changeTokenExpired",
        "batchRequestFailed",
        "zoneBusy",
        "badDatabase",
        "quotaExceeded",
        "zoneNotFound",
        "limitExceeded",
        "userDeletedZone",
        "tooManyParticipants",
        "alreadyShared",
        "referenceViolation",
        "managedAccountRestricted",
        "participantMayNeedVerification",
        "serverResponseLost",
        "assetNotAvailable",
        "accountTemporarilyUnavailable",
    };
    // Zero, negative codes and codes past 36 get the empty name.
    if (code < 1 || code > static_cast<int>(kNames.size())) return {};
    return kNames[static_cast<std::size_t>(code - 1)];
}

}  // namespace CKErrorCode

namespace {

// The map's comparator is transparent, so the key is looked up as a string_view without building a
// std::string.
std::shared_ptr<Record> recordUnder(const CKError::UserInfo& userInfo, std::string_view key) {
    const auto it = userInfo.find(key);
    if (it == userInfo.end()) return nullptr;
    const auto* record = std::get_if<std::shared_ptr<Record>>(&it->second);
    return record ? *record : nullptr;
}

// A text entry prints as it is; a record entry prints as its record ID's debug description, and a
// null record prints as "nil".
std::string describeUserInfoValue(const CKError::UserInfoValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    const auto& record = std::get<std::shared_ptr<Record>>(value);
    return record ? record->recordID().debugDescription() : "nil";
}

}  // namespace

// code_ is declared before what_, so it is already set when the description is built here.
CKError::CKError(int code, UserInfo userInfo)
    : code_(code), userInfo_(std::move(userInfo)), what_(CKError::localizedDescription()) {}

std::shared_ptr<Record> CKError::serverRecord() const {
    return recordUnder(userInfo_, kRecordChangedErrorServerRecordKey);
}

std::shared_ptr<Record> CKError::clientRecord() const {
    return recordUnder(userInfo_, kRecordChangedErrorClientRecordKey);
}

std::string CKError::localizedDescription() const {
    return "The operation couldn't be completed. (CKErrorDomain error " + std::to_string(code_) +
           ".)";
}

std::string CKError::debugDescription() const {
    std::string text = "CKError(code: " + std::to_string(code_);
    // A code outside the table adds no name: code 99 with an empty map gives "CKError(code: 99,
    // userInfo: [])".
    if (const auto codeName = CKErrorCode::name(code_); !codeName.empty()) {
        text += " (" + std::string(codeName) + ")";
    }
    text += ", userInfo: [";
    bool first = true;
    // Entries follow the map's key order and are separated by ", "; code 11 with a text entry a: x
    // gives "CKError(code: 11 (unknownItem), userInfo: [a: x])".
    for (const auto& [key, value] : userInfo_) {
        if (!first) text += ", ";
        first = false;
        text += key + ": " + describeUserInfoValue(value);
    }
    return text + "])";
}

}  // namespace ck
