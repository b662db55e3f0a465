#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// One row of the main database's schema table "sqlite_schema": a table, index, view or
// trigger; a read-only view. Temporary objects and those of attached databases live in
// schema tables of their own and are not among its rows.
struct SQLiteSchema {
    // Stored as "table", "index", "view" and "trigger".
    enum class ObjectType { table, index, view, trigger };

    ObjectType type;
    std::string name;       // the object's name
    std::string tableName;  // "tbl_name": the table the object belongs to
    // The CREATE statement; none for objects SQLite makes itself (automatic indexes).
    std::optional<std::string> sql;

    static const sql::TableDescription& tableDescription();
    // Reads the four columns in declaration order. A type text that names no object type
    // (case matters) throws sql::DataCorruptedError at once; otherwise
    // sql::MissingRequiredColumn names the first required column that was NULL.
    static SQLiteSchema decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
};

std::string_view rawValue(SQLiteSchema::ObjectType type);

// The object type of exactly that raw text; none for any other text.
std::optional<SQLiteSchema::ObjectType> schemaObjectType(std::string_view rawValue);

// Every row of `select`, a select over SQLiteSchema's table that keeps all its columns
// (narrowed by WHERE, say), in row order. Runs inside a read or write; throws what
// preparing, stepping and decoding throw, and returns nothing partial.
std::vector<SQLiteSchema> fetchAllSchemaObjects(db::Database& db, const sql::Select& select);

}  // namespace tessmoor
