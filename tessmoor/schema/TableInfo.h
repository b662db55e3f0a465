#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// The stored description of one column of a synchronized table: what a snapshot of the
// table's schema keeps of it. Two values are equal when all five fields are; an absent
// default equals only an absent default, never the text "NULL" of DEFAULT NULL, so a column
// whose type, default or flags changed counts as a different column.
//
// As a table record it names "tableInfos", a table that does not exist: rows are selected
// into it out of PragmaTableInfo (see `select`).
struct TableInfo {
    // The default expression's SQL text; none when the column has none.
    std::optional<std::string> defaultValue;
    // The column belongs to the table's primary key.
    bool isPrimaryKey = false;
    std::string name;
    bool isNotNull = false;
    // The declared type as SQLite reports it.
    std::string type;

    // The five expressions a row of TableInfo is selected from, in field order.
    struct Selection {
        sql::QueryFragment defaultValue;
        sql::QueryFragment isPrimaryKey;
        sql::QueryFragment name;
        sql::QueryFragment isNotNull;
        sql::QueryFragment type;

        // The expressions separated by ", ", as a select's result columns.
        sql::QueryFragment queryFragment() const;
    };

    // The descriptions of every column of `table`, in column order: "dflt_value", "pk",
    // "name", "notnull" and "type" of PragmaTableInfo over `table`. A table that does not
    // exist gives no rows.
    static sql::Select select(const sql::TableDescription& table);

    static const sql::TableDescription& tableDescription();
    static TableInfo decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;

    friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

}  // namespace tessmoor

template <>
struct std::hash<tessmoor::TableInfo> {
    std::size_t operator()(const tessmoor::TableInfo& info) const noexcept;
};

namespace tessmoor {

// The columns of a table as a snapshot stores them.
using TableInfoSet = std::unordered_set<TableInfo>;

// The JSON form of one value: an object with "defaultValue" (left out entirely when there
// is none, never null), "isPrimaryKey" and "isNotNull" as JSON Booleans, "name" and "type"
// as strings, and no other key.
void to_json(nlohmann::json& json, const TableInfo& info);

// Reads the JSON form: "defaultValue" may be missing or null, which both give none; the
// other four keys are required with exactly the JSON types above ("isNotNull": 1 is
// refused); other keys are ignored. Throws nlohmann::json::exception.
void from_json(const nlohmann::json& json, TableInfo& info);

// A compact JSON array of one object per column, in the order of the columns' names (ties in
// the order of their JSON texts), so that equal sets store equal text whatever their iteration
// order (record types are stored and compared as this text). Readers take any order.
std::string tableInfoSetJSON(const TableInfoSet& infos);

// Reads a JSON array of values into a set: a repeated element collapses into one. Throws
// nlohmann::json::exception for text that is no such array.
TableInfoSet decodeTableInfoSet(std::string_view json);

}  // namespace tessmoor
