#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// The SQL forms in which the capture's trigger programs and row sources are written, one
// line each: identifiers double-quoted, a column as its quoted table or alias, "." and its
// quoted name; every operand of a two-operand operator in parentheses, AND and OR included,
// and none around the whole; NOT as "NOT (" operand ")"; text values inlined as single-quoted
// literals. Used only by the capture code, whose stored texts depend on these exact forms.
namespace tessmoor::triggersql {

// "table"."column"
std::string column(std::string_view table, std::string_view column);

// A column of "tessmoor_icloud_metadata".
std::string metadataColumn(std::string_view column);

// "(" left ") " operator " (" right ")"
std::string binary(std::string_view left, std::string_view op, std::string_view right);

// "NOT (" operand ")"
std::string negated(std::string_view operand);

// "function"(argument, ...) for a function of the system: its name quoted.
std::string call(std::string_view function, std::initializer_list<std::string_view> arguments);

// function(argument, ...) for one of SQLite's own functions: its name bare.
std::string builtinCall(std::string_view function,
                        std::initializer_list<std::string_view> arguments);

// " WHERE " and each predicate between parentheses, joined by " AND ".
std::string where(std::initializer_list<std::string_view> predicates);

// The key of a metadata row equals `key` and `type`:
// ((meta."recordPrimaryKey") = (key)) AND ((meta."recordType") = (type))
std::string metadataKeyEquals(std::string_view key, std::string_view type);

}  // namespace tessmoor::triggersql
