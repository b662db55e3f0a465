/*
 * Builds the one-line SQL pieces that the trigger programs are assembled from, in the forms the
 * header fixes. Each function returns fresh text, and larger forms nest smaller ones; for example,
 * metadataKeyEquals combines binary and metadataColumn.
 */
#include "tessmoor/metadata/TriggerSQL.h"

#include "platform/sql/Quoting.h"
#include "tessmoor/metadata/Metadatabase.h"

namespace tessmoor::triggersql {
namespace {

// The separator goes only between parts, so an empty list gives empty text and a call with no
// arguments ends in "()".
std::string joined(std::initializer_list<std::string_view> parts, std::string_view separator) {
    std::string text;
    bool first = true;
    for (const auto part : parts) {
        if (!first) text += separator;
        text += part;
        first = false;
    }
    return text;
}

}  // namespace

std::string column(std::string_view table, std::string_view column) {
    return sql::quoteIdentifier(table) + "." + sql::quoteIdentifier(column);
}

std::string metadataColumn(std::string_view name) {
    return column(kMetadataTableName, name);
}

// Wrapping each operand keeps precedence fixed at any depth: binary("a", "OR", "b") gives "(a) OR
// (b)", which can then be nested inside an AND.
std::string binary(std::string_view left, std::string_view op, std::string_view right) {
    std::string text = "(";
    text.append(left).append(") ").append(op).append(" (").append(right).append(")");
    return text;
}

std::string negated(std::string_view operand) {
    return std::string("NOT (").append(operand).append(")");
}

std::string call(std::string_view function, std::initializer_list<std::string_view> arguments) {
    return sql::quoteIdentifier(function) + "(" + joined(arguments, ", ") + ")";
}

std::string builtinCall(std::string_view function,
                        std::initializer_list<std::string_view> arguments) {
    return std::string(function) + "(" + joined(arguments, ", ") + ")";
}

// where({a, b}) gives " WHERE (a) AND (b)": the parentheses keep an OR inside one predicate from
// binding across the joins.
std::string where(std::initializer_list<std::string_view> predicates) {
    std::string text = " WHERE ";
    bool first = true;
    for (const auto predicate : predicates) {
        if (!first) text += " AND ";
        text.append("(").append(predicate).append(")");
        first = false;
    }
    return text;
}

// Both columns are compared with =, so a NULL key or type matches no row.
std::string metadataKeyEquals(std::string_view key, std::string_view type) {
    return binary(binary(metadataColumn("recordPrimaryKey"), "=", key), "AND",
                  binary(metadataColumn("recordType"), "=", type));
}

}  // namespace tessmoor::triggersql
