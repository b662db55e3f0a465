/*
 * Checks how metadatabaseURL derives the location of the metadatabase from a database path and an
 * optional container identifier, which of its results isInMemoryDatabaseURL treats as the shared
 * in-memory database, and how databaseFileName takes the file name out of a plain path or a file:
 * URI. Each test is table-driven, and every failed expectation is tagged with the input path.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tessmoor/engine/MetadatabaseURL.h"
#include "tessmoor/metadata/DatabaseURL.h"

namespace {

// Traced from the cases: "/a/Tessmoor.db" keeps its directory, gains a leading dot, loses only its
// last extension and gets ".metadata", then "-" plus the identifier if one is given, then
// ".sqlite". An empty identifier still adds the dash, so it differs from none. A URI keeps its
// scheme and authority, keeps escapes as written, and loses its query and fragment.
TEST(MetadatabaseURL, HiddenFileBesideTheDatabaseOrTheSharedMemoryDatabase) {
    struct Case {
        std::string path;
        std::optional<std::string> identifier;
        std::string url;
    };
    // Every in-memory input maps to this one URL whatever the identifier: an empty path,
    // ":memory:", "file::memory:", or mode=memory anywhere in the query, even after another mode.
    const std::string memory = "file:tessmoor_icloud?mode=memory&cache=shared";
    const Case cases[] = {
        {"/a/Tessmoor.db", "iCloud.com.brannoway.Quorvane",
         "/a/.Tessmoor.metadata-iCloud.com.brannoway.Quorvane.sqlite"},
        {"/a/Tessmoor.db", std::nullopt, "/a/.Tessmoor.metadata.sqlite"},
        {"/a/Tessmoor.db", "", "/a/.Tessmoor.metadata-.sqlite"},
        {"/a/Tessmoor", "container", "/a/.Tessmoor.metadata-container.sqlite"},
        {"a.b.sqlite", "container", ".a.b.metadata-container.sqlite"},
        {"/my files/100% sure.db", "container", "/my files/.100% sure.metadata-container.sqlite"},
        {"/a/.hidden", std::nullopt, "/a/..hidden.metadata.sqlite"},
        {"file:/a/my%20db.sqlite?mode=rwc&cache=private", "container",
         "file:/a/.my%20db.metadata-container.sqlite"},
        {"file:///a/b.db#part", std::nullopt, "file:///a/.b.metadata.sqlite"},
        {"file://localhost/a/b.db", "x", "file://localhost/a/.b.metadata-x.sqlite"},
        {"", "container", memory},
        {":memory:", "container", memory},
        {"file::memory:?cache=shared", std::nullopt, memory},
        {"file:user?mode=memory&cache=shared", "container", memory},
        {"file:/a/b.db?mode=ro&mode=memory", "container", memory},
    };
    for (const auto& c : cases) {
        const auto url = tessmoor::metadatabaseURL(c.path, c.identifier);
        EXPECT_EQ(url, c.url) << c.path;
        // What the metadatabase's opener makes of the result: a file beside the database, or
        // the one shared database in memory.
        EXPECT_EQ(tessmoor::isInMemoryDatabaseURL(url), c.url == memory) << c.path;
    }
}

// In a URI, a "%" not followed by two hex digits makes metadatabaseURL throw and databaseFileName
// answer none. The same text in a plain path is taken literally.
TEST(MetadatabaseURL, BadEscapeInAURIIsAnInvalidPath) {
    for (const std::string path : {"file:/a/100%.db", "file:/a/%zz.db", "file:/a/b%2"}) {
        EXPECT_THROW(tessmoor::metadatabaseURL(path, "container"), tessmoor::InvalidDatabasePath)
            << path;
        EXPECT_EQ(tessmoor::databaseFileName(path), std::nullopt) << path;
    }
    // A plain path has no escapes to get wrong.
    EXPECT_EQ(tessmoor::metadatabaseURL("/a/100%.db", std::nullopt), "/a/.100%.metadata.sqlite");
}

// The name is percent-decoded with its query dropped; an empty URL gives an empty name, not none.
TEST(MetadatabaseURL, FileNameOfALocation) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/.b.metadata-container.sqlite", ".b.metadata-container.sqlite"},
        {"file:/a/.my%20db.metadata.sqlite?x=1", ".my db.metadata.sqlite"},
        {"plain.sqlite", "plain.sqlite"},
        {"", ""},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(tessmoor::databaseFileName(url), name) << url;
}

}  // namespace
