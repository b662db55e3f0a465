#pragma once

#include "platform/db/Database.h"
#include "platform/db/DatabaseValue.h"
#include "platform/db/Statement.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryFragment.h"

namespace tessmoor {

// What SQLite stores for a binding: Booleans as INTEGER 1 or 0, dates as their date text,
// UUIDs as lower-case 8-4-4-4-12 text, unsigned integers as INTEGER when they fit a signed
// 64-bit integer; bytes, doubles, signed integers, text and NULL as they are.
// Throws Int64OverflowError for an unsigned value above 9223372036854775807,
// sql::QueryBindingError (carrying the builder's error) for an invalid binding, and
// std::domain_error for a date that is NaN or infinite.
db::DatabaseValue databaseValue(const sql::QueryBinding& binding);

// Compiles `query` on `db` as exactly one statement and binds its values, ready to step.
//
// A fragment with empty SQL becomes a statement that returns no row and changes nothing.
// Every binding is converted before any is bound, and the bindings must match the
// statement's placeholders in number, each bind succeeding: on any failure the error is
// thrown and nothing is left bound, so a statement never runs with part of its values.
// Throws db::DatabaseError for SQL that does not compile, for more than one statement and
// for a count or bind that fails; databaseValue's errors for a value that does not convert.
db::Statement prepareQueryStatement(db::Database& db, const sql::QueryFragment& query);

}  // namespace tessmoor
