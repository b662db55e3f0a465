#pragma once

#include <string>
#include <string_view>

namespace sql {

// `name` as an SQL identifier: between double quotes, every double quote in it doubled.
// Any text becomes one identifier, so a name can never end the quoting and add SQL.
std::string quoteIdentifier(std::string_view name);

// `text` as an SQL text literal: between single quotes, every single quote in it doubled.
// Only for the places where SQL needs the text itself rather than a bound parameter
// (arguments of table-valued PRAGMA functions, trigger bodies); values go in as bindings.
std::string quoteLiteral(std::string_view text);

}  // namespace sql
