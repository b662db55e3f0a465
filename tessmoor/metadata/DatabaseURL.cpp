/*
 * Splits a database location into a decoded path and a raw query following SQLite's URI rules,
 * then decides from the path, the text and the query items whether it names an in-memory database.
 * isInMemory reads only the fields that parse filled in.
 */
#include "tessmoor/metadata/DatabaseURL.h"

namespace tessmoor {
namespace {

constexpr std::string_view kFileScheme = "file:";
constexpr std::string_view kMemoryName = ":memory:";

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Escapes decode as SQLite decodes them: a "%" not followed by two hexadecimal digits stays
// as it is.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound i + 2 < size requires both digits to exist: a "%4" at the end of the text, or
        // a "%zz" anywhere, is copied byte by byte.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hexDigitValue(text[i + 1]);
            const int low = hexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // For "%2F", high 2 and low 15 give 47, a "/".
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

DatabaseURL DatabaseURL::parse(std::string_view text) {
    DatabaseURL url{.absoluteString = std::string(text), .path = {}, .query = {}};
    if (!text.starts_with(kFileScheme)) {
        url.path = std::string(text);
        return url;
    }
    std::string_view rest = text.substr(kFileScheme.size());
    // The fragment is cut first so that a "?" inside it cannot start a query: "file:a#b?c" gives
    // path "a" and no query.
    rest = rest.substr(0, rest.find('#'));
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        url.query = std::string(rest.substr(mark + 1));
        rest = rest.substr(0, mark);
    }
    if (rest.starts_with("//")) {
        const auto slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    url.path = percentDecoded(rest);
    return url;
}

bool DatabaseURL::isInMemory() const {
    if (path.empty() || path.starts_with(kMemoryName) || absoluteString.starts_with(kMemoryName)) {
        return true;
    }
    if (!query) return false;
    std::string_view items = *query;
    while (true) {
        const auto end = items.find('&');
        const std::string_view item = items.substr(0, end);
        const auto equals = item.find('=');
        if (equals != std::string_view::npos && percentDecoded(item.substr(0, equals)) == "mode" &&
            percentDecoded(item.substr(equals + 1)) == "memory") {
            return true;
        }
        if (end == std::string_view::npos) return false;
        items.remove_prefix(end + 1);
    }
}

bool isInMemoryDatabaseURL(std::string_view url) {
    return DatabaseURL::parse(url).isInMemory();
}

}  // namespace tessmoor
