#pragma once

#include <string>
#include <vector>

#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/schema/ForeignKeyAction.h"

namespace tessmoor {

// One column pair of a foreign key of a synchronized table: what the engine orders tables
// by and validates them with. A key over several columns gives one value per pair, and
// nothing tells those pairs from single-column keys to the same parent.
//
// As a table record it names "foreignKeys", a table that does not exist: rows are selected
// into it out of PragmaForeignKeyList and PragmaTableInfo (see `select`).
struct ForeignKey {
    std::string table;  // the parent table
    std::string from;   // the child column, in the table that holds the key
    std::string to;     // the parent column
    ForeignKeyAction onUpdate;
    ForeignKeyAction onDelete;
    // The child column is declared NOT NULL.
    bool isNotNull;

    // The six expressions a row of ForeignKey is selected from, in field order.
    struct Selection {
        sql::QueryFragment table;
        sql::QueryFragment from;
        sql::QueryFragment to;
        sql::QueryFragment onUpdate;
        sql::QueryFragment onDelete;
        sql::QueryFragment isNotNull;

        // The expressions separated by ", ", as a select's result columns.
        sql::QueryFragment queryFragment() const;
    };

    // The foreign keys of `table`, in the order SQLite gives them: every row of its
    // PragmaForeignKeyList joined (inner join) with the PragmaTableInfo row of its child
    // column, which gives `isNotNull`. A table without foreign keys, or that does not exist,
    // gives no rows; a key whose REFERENCES clause names no parent column fails to decode.
    static sql::Select select(const sql::TableDescription& table);

    static const sql::TableDescription& tableDescription();
    // Reads the six columns in declaration order. An action text that names no action
    // throws sql::DataCorruptedError at once; otherwise sql::MissingRequiredColumn names the
    // first column that was NULL.
    static ForeignKey decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
};

}  // namespace tessmoor
