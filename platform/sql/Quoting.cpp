/*
 * Wraps text in a quote mark and doubles every occurrence of that mark inside it, the rule shared
 * by SQL identifiers and text literals.
 */
#include "platform/sql/Quoting.h"

namespace sql {
namespace {

std::string quote(std::string_view text, char mark) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(mark);
    for (char c : text) {
        // For example, a"b quoted with '"' becomes "a""b".
        if (c == mark) out.push_back(mark);
        out.push_back(c);
    }
    out.push_back(mark);
    return out;
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
    return quote(name, '"');
}

std::string quoteLiteral(std::string_view text) {
    return quote(text, '\'');
}

}  // namespace sql
