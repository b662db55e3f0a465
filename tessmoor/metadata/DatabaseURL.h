#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessmoor {

// A database location the way SQLite reads it with URI file names on: text that begins with
// "file:" is a URI (an optional "//authority", a percent-escaped path, an optional query after
// "?" and a fragment after "#"); any other text is a plain file path, taken literally, "?" and
// "%" included. Empty text and ":memory:" are SQLite's private in-memory database.
struct DatabaseURL {
    // The text as given.
    std::string absoluteString;
    // The path with its percent escapes decoded; the whole text for a plain file path.
    std::string path;
    // The query without its "?", still escaped; none when there is no "?".
    std::optional<std::string> query;

    // Never fails: any text names some location. (A NUL byte, in the text or decoded from
    // "%00", is kept; whoever hands the name to SQLite must refuse it.)
    static DatabaseURL parse(std::string_view text);

    // Whether the location is a database in memory rather than a file, tested in this order:
    // the path is empty; the path begins with ":memory:"; the text begins with ":memory:"; the
    // query has an item "mode" whose decoded value is "memory" (items are read in order, and
    // one named "mode" with another value does not end the search).
    bool isInMemory() const;
};

// DatabaseURL::parse(url).isInMemory().
bool isInMemoryDatabaseURL(std::string_view url);

}  // namespace tessmoor
