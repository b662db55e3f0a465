#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Statement.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/schema/TableInfo.h"

namespace tessmoor {

// One row of "tessmoor_icloud_recordTypes": the shape a synchronized table had when the sync
// engine last looked at it, to tell tables never synchronized and tables that gained columns.
//
// Equal record types have equal table names, equal schema texts and equal column sets, as
// sets: the order in which the columns were stored does not matter, and the hash agrees.
struct RecordType {
    // The synchronized table's name, which is also its record type in the cloud.
    std::string tableName;
    // The table's CREATE statement as SQLite keeps it in its schema table, unchanged.
    std::string schema;
    // The table's columns. Stored as a JSON array (see tableInfoSetJSON).
    TableInfoSet tableInfo;

    struct Draft;

    // "tableName" (the primary key), "schema", "tableInfo".
    static const sql::TableDescription& tableDescription();
    // Reads the three columns in order. A "tableInfo" text that is no JSON array of column
    // descriptions throws the JSON parser's error (nlohmann::json::exception) at once;
    // otherwise sql::MissingRequiredColumn names the first NULL column.
    static RecordType decode(sql::QueryDecoder& decoder);
    // The texts, and "tableInfo" as tableInfoSetJSON writes it.
    std::vector<sql::QueryBinding> bindings() const;

    friend bool operator==(const RecordType&, const RecordType&) = default;
};

// The insertable form, made from a record type field by field; the same columns and coding.
struct RecordType::Draft {
    std::string tableName;
    std::string schema;
    TableInfoSet tableInfo;

    static Draft of(const RecordType& recordType);

    static const sql::TableDescription& tableDescription();
    static Draft decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;

    friend bool operator==(const Draft&, const Draft&) = default;
};

// Every row of `statement`, a query on the record types that keeps their three columns in
// order, in the order SQLite returns them. Runs inside a read or write of the database;
// throws what preparing, stepping or decoding throws (the JSON error unchanged), and returns
// nothing partial.
template <sql::Statement S>
std::vector<RecordType> fetchAllRecordTypes(db::Database& db, const S& statement) {
    return fetchAllTableRows<RecordType>(db, statement);
}

}  // namespace tessmoor

// Table name, schema, then one value for the column set that does not depend on its order.
template <>
struct std::hash<tessmoor::RecordType> {
    std::size_t operator()(const tessmoor::RecordType& recordType) const noexcept;
};
