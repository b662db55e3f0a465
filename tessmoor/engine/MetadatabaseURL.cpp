/*
 * Derives where the metadatabase of a user database lives, and reads a file name back from such a
 * location. Both functions first split a "file:" text into its scheme-and-authority prefix and its
 * written path with writtenPath. They then check the path's percent escapes. Decoding and
 * in-memory detection are left to DatabaseURL::parse. Plain paths get no escape check, so a "%" in
 * them is just a character.
 */
#include "tessmoor/engine/MetadatabaseURL.h"

#include <cctype>

#include "tessmoor/metadata/DatabaseURL.h"

namespace tessmoor {
namespace {

constexpr std::string_view kFileScheme = "file:";

// Each "%" needs two hex digits after it. i += 2 skips them, so "%41" counts once. For "a%2" (size
// 3), the "%" at i=1 fails because i+2=3 is not below the size.
bool hasValidEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            return false;
        }
        i += 2;
    }
    return true;
}

// The path part of a location as written: for a "file:" URI the text between the scheme
// (and authority) and the query or fragment, escapes kept; else the whole text. `prefix`
// gets what stands before it.
std::string_view writtenPath(std::string_view text, std::string_view& prefix) {
    if (!text.starts_with(kFileScheme)) {
        prefix = {};
        return text;
    }
    std::size_t start = kFileScheme.size();
    std::string_view rest = text.substr(start);
    // The query and fragment are cut first, so a "/" inside them never counts as part of the path
    // or the authority.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        const auto slash = rest.find('/', 2);
        const std::size_t authority = slash == std::string_view::npos ? rest.size() : slash;
        start += authority;
        rest = rest.substr(authority);
    }
    prefix = text.substr(0, start);
    return rest;
}

}  // namespace

std::string metadatabaseURL(std::string_view databasePath,
                            const std::optional<std::string>& containerIdentifier) {
    const std::string_view text = databasePath.empty() ? ":memory:" : databasePath;
    std::string_view prefix;
    std::string_view path = writtenPath(text, prefix);
    // Escapes are checked before the in-memory test, so a "file:" URI with a bad escape throws
    // even when it names an in-memory database.
    if (!prefix.empty() && !hasValidEscapes(path)) throw InvalidDatabasePath();
    if (DatabaseURL::parse(text).isInMemory()) return std::string(kInMemoryMetadatabaseURL);

    // A trailing "/" does not end the file's name.
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    // After the trailing "/" is stripped, "/a/b/" becomes "/a/b". The last slash then gives
    // directory "/a/", which keeps its slash, and name "b".
    const auto slash = path.rfind('/');
    const std::string_view directory =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // dot > 0 keeps a name that only starts with a dot whole: ".db" stays ".db". For "x.tar.db",
    // only the last extension goes, giving "x.tar".
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        name = name.substr(0, dot);
    }
    std::string result(prefix);
    result.append(directory).append(".").append(name).append(".metadata");
    if (containerIdentifier) result.append("-").append(*containerIdentifier);
    result.append(".sqlite");
    return result;
}

std::optional<std::string> databaseFileName(std::string_view url) {
    std::string_view prefix;
    const std::string_view written = writtenPath(url, prefix);
    // A bad escape gives none here instead of throwing as metadatabaseURL does. The name itself is
    // taken from the parsed path, not from the written text.
    if (!prefix.empty() && !hasValidEscapes(written)) return std::nullopt;
    const std::string path = DatabaseURL::parse(url).path;
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tessmoor
