#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"

namespace tessmoor {

// The user database's location cannot be read as a database URL: a "file:" URI with a "%"
// that is not followed by two hexadecimal digits.
class InvalidDatabasePath final : public foundation::Error {
public:
    std::string typeName() const override { return "InvalidDatabasePath"; }
};

// The shared in-memory metadatabase of every in-memory user database of the process.
inline constexpr std::string_view kInMemoryMetadatabaseURL =
    "file:tessmoor_icloud?mode=memory&cache=shared";

// Where the metadatabase of the user database at `databasePath` lives: a hidden file beside
// it, "." + the file's name without its extension + ".metadata" + ("-" + identifier, when
// there is one) + ".sqlite". "/a/Tessmoor.db" with "iCloud.com.brannoway.Quorvane" gives
// "/a/.Tessmoor.metadata-iCloud.com.brannoway.Quorvane.sqlite".
//
// A plain path gives a plain path (any character, a space or "%" included, is part of the
// name). A "file:" URI gives a "file:" URI with the same authority and escapes and without
// its query or fragment. An empty path, ":memory:" and every other in-memory database (see
// DatabaseURL::isInMemory) give kInMemoryMetadatabaseURL. Throws InvalidDatabasePath for a
// "file:" URI with a bad escape in its path.
std::string metadatabaseURL(std::string_view databasePath,
                            const std::optional<std::string>& containerIdentifier);

// The file name of a metadatabase location: the URL's last path component, decoded for a
// "file:" URI; none when it cannot be read as a URL.
std::optional<std::string> databaseFileName(std::string_view url);

}  // namespace tessmoor
