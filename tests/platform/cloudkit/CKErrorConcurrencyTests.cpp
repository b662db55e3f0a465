#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/cloudkit/CKError.h"

namespace {

// Events and results hand one error to several threads; reading its text must not write to
// it. ThreadSanitizer reports a first read that fills a cache.
TEST(CKError, TwoThreadsReadTheTextOfOneErrorAtOnce) {
    const ck::CKError error(ck::CKErrorCode::zoneBusy);
    std::string first;
    std::string second;
    std::thread reader([&] { first = error.what(); });
    second = error.what();
    reader.join();
    EXPECT_EQ(first, "The operation couldn't be completed. (CKErrorDomain error 23.)");
    EXPECT_EQ(second, first);
}

}  // namespace
