/*
 * Checks that SIGTERM and SIGINT, while a TerminationSignals lives, reach its callback only from
 * the event loop, and that destroying it puts back the handlers installed before.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "app/linux/TerminationSignals.h"
#include "tests/app/linux/QtTestApplication.h"

using namespace quorvane;

namespace {

TEST(TerminationSignals, EachSignalBecomesACallFromTheEventLoop) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        bool called = false;
        TerminationSignals handler([&] { called = true; });
        // std::raise returns only after the handler has run on this thread, so the flag is checked
        // before any loop has turned.
        std::raise(signal);
        EXPECT_FALSE(called) << "the handler itself only wakes the loop";
        EXPECT_TRUE(runEventLoopUntil([&] { return called; }));
    }
}

TEST(TerminationSignals, ThePreviousHandlersComeBack) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        {
            TerminationSignals handler([] {});
            struct sigaction during {};
            sigaction(signal, nullptr, &during);
            EXPECT_NE(during.sa_handler, before.sa_handler);
        }
        struct sigaction after {};
        sigaction(signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

}  // namespace
