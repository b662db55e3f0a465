/*
 * Checks that DatabaseURL::parse keeps the text as given, extracts the path and decides
 * in-memory-ness the way SQLite opens the same string, and that isInMemoryDatabaseURL agrees with
 * it.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessmoor/metadata/DatabaseURL.h"

using tessmoor::DatabaseURL;

namespace {

struct URLCase {
    std::string text;
    std::string path;
    bool isInMemory;
};

TEST(DatabaseURL, TellsFilesFromMemoryAsSQLiteOpensThem) {
    // Empty text, ":memory:" and a bare "file:" are in memory. After "file:", any query item
    // decoding to mode=memory counts, while text after # is a fragment and counts for nothing.
    // Valid %XX escapes in the path are decoded, malformed ones like "%.d" and "%4" stay literal,
    // and "//localhost" is dropped.
    const URLCase cases[] = {
        {"", "", true},
        {":memory:", ":memory:", true},
        {"file::memory:", ":memory:", true},
        {"file::memory:?cache=shared", ":memory:", true},
        {"file:tessmoor_icloud?mode=memory&cache=shared", "tessmoor_icloud", true},
        {"file:x.db?cache=shared&mode=memory", "x.db", true},
        // An item "mode" with another value does not end the search.
        {"file:x.db?mode=ro&mode=memory", "x.db", true},
        {"file:x.db?mod%65=memor%79", "x.db", true},
        {"file:x.db?mode=ro", "x.db", false},
        {"file:x.db?mode", "x.db", false},
        {"file:x.db#mode=memory", "x.db", false},
        {"file:", "", true},
        {"file:///tmp/a%20b.db", "/tmp/a b.db", false},
        {"file://localhost/tmp/x.db#fragment", "/tmp/x.db", false},
        {"file:/tmp/100%.db", "/tmp/100%.db", false},
        {"file:/tmp/%4", "/tmp/%4", false},
        {"/tmp/x.db", "/tmp/x.db", false},
        // Without the scheme SQLite opens the text as a file name, query and escapes included.
        {"/tmp/a%20b.db?mode=memory", "/tmp/a%20b.db?mode=memory", false},
        {"relative.sqlite", "relative.sqlite", false},
    };
    for (const auto& c : cases) {
        // Each case checks all four results, so the path and flag are judged against the untouched
        // original text.
        const auto url = DatabaseURL::parse(c.text);
        EXPECT_EQ(url.absoluteString, c.text);
        EXPECT_EQ(url.path, c.path) << c.text;
        EXPECT_EQ(url.isInMemory(), c.isInMemory) << c.text;
        EXPECT_EQ(tessmoor::isInMemoryDatabaseURL(c.text), c.isInMemory) << c.text;
    }
}

}  // namespace
