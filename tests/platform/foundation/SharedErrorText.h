#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <thread>

namespace foundationtest {

// The error object an exception_ptr holds, which every thread given the pointer shares.
inline const std::exception& heldError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& held) {
        return held;
    }
}

// Reads the text of one error on two threads at once, twice on this one: every call gives the
// same text, and the first text is still readable after the later calls (AddressSanitizer
// reports a text freed by a later call; ThreadSanitizer a call that writes).
inline void expectOneTextReadFromAnyThread(const std::exception_ptr& error,
                                           const std::string& expected) {
    const std::exception& shared = heldError(error);
    const char* other = nullptr;
    std::thread reader([&] { other = shared.what(); });
    const char* first = shared.what();
    const char* second = shared.what();
    reader.join();
    EXPECT_EQ(std::string(first), expected);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, other);
}

}  // namespace foundationtest
