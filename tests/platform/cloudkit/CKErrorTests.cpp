#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/cloudkit/CKError.h"
#include "platform/cloudkit/Record.h"

using namespace ck;

namespace {

TEST(CKError, CarriesAPlainCodeKnownOrNot) {
    const CKError known(CKErrorCode::zoneNotFound);
    EXPECT_EQ(known.code(), 26);
    EXPECT_TRUE(known.userInfo().empty());
    EXPECT_EQ(known.serverRecord(), nullptr);
    EXPECT_EQ(known.localizedDescription(),
              "The operation couldn't be completed. (CKErrorDomain error 26.)");
    EXPECT_STREQ(known.what(), known.localizedDescription().c_str());
    EXPECT_EQ(known.debugDescription(), "CKError(code: 26 (zoneNotFound), userInfo: [])");

    const CKError unknown(37);
    EXPECT_EQ(unknown.code(), 37);
    EXPECT_EQ(unknown.debugDescription(), "CKError(code: 37, userInfo: [])");
    EXPECT_EQ(CKErrorCode::name(0), "");
}

TEST(CKError, CodesHaveThePlatformsValuesAndNames) {
    const struct {
        int constant;
        int value;
        const char* name;
    } cases[] = {
        {CKErrorCode::internalError, 1, "internalError"},
        {CKErrorCode::partialFailure, 2, "partialFailure"},
        {CKErrorCode::requestRateLimited, 7, "requestRateLimited"},
        {CKErrorCode::notAuthenticated, 9, "notAuthenticated"},
        {CKErrorCode::permissionFailure, 10, "permissionFailure"},
        {CKErrorCode::unknownItem, 11, "unknownItem"},
        {CKErrorCode::invalidArguments, 12, "invalidArguments"},
        {CKErrorCode::serverRecordChanged, 14, "serverRecordChanged"},
        {CKErrorCode::serverRejectedRequest, 15, "serverRejectedRequest"},
        {CKErrorCode::batchRequestFailed, 22, "batchRequestFailed"},
        {CKErrorCode::zoneBusy, 23, "zoneBusy"},
        {CKErrorCode::zoneNotFound, 26, "zoneNotFound"},
        {CKErrorCode::limitExceeded, 27, "limitExceeded"},
        {CKErrorCode::referenceViolation, 31, "referenceViolation"},
        {CKErrorCode::accountTemporarilyUnavailable, 36, "accountTemporarilyUnavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.constant, c.value);
        EXPECT_EQ(CKErrorCode::name(c.value), c.name);
    }
}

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
