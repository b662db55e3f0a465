/*
 * Checks that foundation::UUID parses its hyphenated text in any letter case and prints it back in
 * either case. It also checks that every other form is refused, and that UUID::random gives
 * version-4 values with no repeat over a thousand draws.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/foundation/UUID.h"

using foundation::UUID;

namespace {

TEST(UUIDText, RoundTripsInBothCases) {
    const auto uuid = UUID::parse("0F1e2D3c-4B5a-6978-8a9B-AbCdEf012345");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->lowercaseString(), "0f1e2d3c-4b5a-6978-8a9b-abcdef012345");
    EXPECT_EQ(uuid->uppercaseString(), "0F1E2D3C-4B5A-6978-8A9B-ABCDEF012345");
    EXPECT_EQ(UUID::parse(uuid->lowercaseString()), uuid);
    EXPECT_EQ(UUID::parse(uuid->uppercaseString()), uuid);
    EXPECT_EQ(UUID().lowercaseString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDText, RejectsAnythingButThe36CharacterForm) {
    // Each text breaks the 8-4-4-4-12 hex form in one way: empty, no hyphens, braces, one digit
    // short or long, an underscore, a moved hyphen, a non-hex letter or a trailing space.
    for (const char* text :
         {"", "0f1e2d3c4b5a69788a9babcdef012345", "{0f1e2d3c-4b5a-6978-8a9b-abcdef012345}",
          "0f1e2d3c-4b5a-6978-8a9b-abcdef01234", "0f1e2d3c-4b5a-6978-8a9b-abcdef0123456",
          "0f1e2d3c-4b5a-6978-8a9b_abcdef012345", "0f1e2d3-c4b5a-6978-8a9b-abcdef012345",
          "0g1e2d3c-4b5a-6978-8a9b-abcdef012345", "0f1e2d3c-4b5a-6978-8a9b-abcdef01234 ",
          "not a uuid"}) {
        EXPECT_FALSE(UUID::parse(text)) << text;
    }
}

TEST(UUIDRandom, IsVersion4AndDistinct) {
    std::unordered_set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID uuid = UUID::random();
        // The high nibble of byte 6 holds the version, 4. The top two bits of byte 8 must be 10,
        // so masking with 0xc0 gives 0x80.
        EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes()[8] & 0xc0, 0x80);
        // Index 14 is the first digit of the third group (8 digits, hyphen, 4 digits, hyphen), so
        // it is the version nibble in text.
        EXPECT_EQ(uuid.lowercaseString()[14], '4');
        // insert reports false for a value already seen, so any repeat fails the test.
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

}  // namespace
