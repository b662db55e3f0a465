/*
 * Tests CKError, which carries an integer code, an optional userInfo map and descriptions built
 * from them. Checks known and unknown codes, the name of each named code, and that record entries
 * in userInfo come back as the same shared objects, while a plain string under a record key is
 * only printed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Record.h"

using namespace ck;

namespace {

// A known code has an empty userInfo and no server record; what() returns the localized text, and
// the debug description adds the name in parentheses after the number.
TEST(CKError, CarriesAPlainCodeKnownOrNot) {
    const CKError known(CKErrorCode::zoneNotFound);
    EXPECT_EQ(known.code(), 26);
    EXPECT_TRUE(known.userInfo().empty());
    EXPECT_EQ(known.serverRecord(), nullptr);
    EXPECT_EQ(known.localizedDescription(),
              "The operation couldn't be completed. (CKErrorDomain error 26.)");
    EXPECT_STREQ(known.what(), known.localizedDescription().c_str());
    EXPECT_EQ(known.debugDescription(), "CKError(code: 26 (zoneNotFound), userInfo: [])");

    // A number outside the named codes is kept as given, and its debug description shows no name.
    const CKError unknown(37);
    EXPECT_EQ(unknown.code(), 37);
    EXPECT_EQ(unknown.debugDescription(), "CKError(code: 37, userInfo: [])");
    EXPECT_EQ(CKErrorCode::name(0), "");
}

// Every named code against the name its descriptions show.
TEST(CKError, EveryNamedCodeHasItsName) {
    // Each row pairs a code with the name its descriptions show; SCOPED_TRACE labels a failure
    // with that name.
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {CKErrorCode::internalError, "internalError"},
        {CKErrorCode::partialFailure, "partialFailure"},
        {CKErrorCode::networkUnavailable, "networkUnavailable"},
        {CKErrorCode::networkFailure, "networkFailure"},
        {CKErrorCode::badContainer, "badContainer"},
        {CKErrorCode::serviceUnavailable, "serviceUnavailable"},
        {CKErrorCode::requestRateLimited, "requestRateLimited"},
        {CKErrorCode::missingEntitlement, "missingEntitlement"},
        {CKErrorCode::notAuthenticated, "notAuthenticated"},
        {CKErrorCode::permissionFailure, "permissionFailure"},
        {CKErrorCode::unknownItem, "unknownItem"},
        {CKErrorCode::invalidArguments, "invalidArguments"},
        {CKErrorCode::resultsTruncated, "resultsTruncated"},
        {CKErrorCode::serverRecordChanged, "serverRecordChanged"},
        {CKErrorCode::serverRejectedRequest, "serverRejectedRequest"},
        {CKErrorCode::assetFileNotFound, "assetFileNotFound"},
        {CKErrorCode::assetFileModified, "assetFileModified"},
        {CKErrorCode::incompatibleVersion, "incompatibleVersion"},
        {CKErrorCode::constraintViolation, "constraintViolation"},
        {CKErrorCode::operationCancelled, "operationCancelled"},
        {CKErrorCode::changeTokenExpired, "changeTokenExpired"},
        {CKErrorCode::batchRequestFailed, "batchRequestFailed"},
        {CKErrorCode::zoneBusy, "zoneBusy"},
        {CKErrorCode::badDatabase, "badDatabase"},
        {CKErrorCode::quotaExceeded, "quotaExceeded"},
        {CKErrorCode::zoneNotFound, "zoneNotFound"},
        {CKErrorCode::limitExceeded, "limitExceeded"},
        {CKErrorCode::userDeletedZone, "userDeletedZone"},
        {CKErrorCode::tooManyParticipants, "tooManyParticipants"},
        {CKErrorCode::alreadyShared, "alreadyShared"},
        {CKErrorCode::referenceViolation, "referenceViolation"},
        {CKErrorCode::managedAccountRestricted, "managedAccountRestricted"},
        {CKErrorCode::participantMayNeedVerification, "participantMayNeedVerification"},
        {CKErrorCode::serverResponseLost, "serverResponseLost"},
        {CKErrorCode::assetNotAvailable, "assetNotAvailable"},
        {CKErrorCode::accountTemporarilyUnavailable, "accountTemporarilyUnavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CKErrorCode::name(c.code), c.name);
    }
}

// The records are compared by pointer, so the error returns the very objects it was given, and a
// copy of the error keeps them. A string under the server-record key yields no server record, yet
// the debug description still prints it.
TEST(CKError, HoldsServerAndClientRecordsInItsUserInfo) {
    const auto server = Record::make("items", RecordID("1:items", RecordZoneID("zone")));
    const auto client = Record::make("items", RecordID("1:items", RecordZoneID("zone")));
    const CKError error(CKErrorCode::serverRecordChanged,
                        {{kRecordChangedErrorServerRecordKey, server},
                         {kRecordChangedErrorClientRecordKey, client}});
    EXPECT_EQ(error.serverRecord(), server);  // the same objects, not copies
    EXPECT_EQ(error.clientRecord(), client);

    const CKError copy = error;
    EXPECT_EQ(copy.serverRecord(), server);

    const CKError textOnly(CKErrorCode::serverRejectedRequest,
                           {{kRecordChangedErrorServerRecordKey, std::string("not a record")}});
    EXPECT_EQ(textOnly.serverRecord(), nullptr);
    EXPECT_EQ(textOnly.debugDescription(),
              "CKError(code: 15 (serverRejectedRequest), userInfo: [ServerRecord: not a record])");
}

}  // namespace
