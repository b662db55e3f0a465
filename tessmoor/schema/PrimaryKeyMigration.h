#pragma once

#include <optional>
#include <vector>

#include "platform/db/Database.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/DatabaseFunction.h"

namespace tessmoor {

// Rewrites `tables`, each keyed by one integer column or by nothing, into tables keyed by
// UUID text, in the order given. Every old key, and every integer foreign key that refers to
// one of the tables, becomes the UUID that BackfillUUID derives from the parent table's name,
// the old integer and a salt, so references between the tables stay intact. Rows keep their
// row ids and their order; every other column keeps its values. Indexes and triggers of the
// tables are recreated once all of them are migrated, and SQLite's foreign-key check must
// pass at the end.
//
// - `tables`: each description's name, schema (none for this system's tables) and
//   `primaryKey`, the key column's name as the application declares it; a table without a
//   key gains a first column of that name. std::invalid_argument when one has no
//   `primaryKey`, before anything changes.
// - `dropUniqueConstraints`: leave UNIQUE constraints out of the rewritten tables.
// - `uuidFunction`: an SQL function already registered on `db`, taking no argument and
//   giving a UUID; the new key columns call it for their default, and its first result is
//   the salt. Without it the default calls "uuid" and the salt is random.
//
// Runs inside one write transaction of the caller's, on a connection that does not enforce
// foreign keys; it begins and ends no transaction. Throws, at the first error met:
// ForeignKeysEnforcedError, before anything changes; the error of reading the salt;
// MigrationError; SyntaxError for a CREATE statement the rewriter cannot follow;
// db::DatabaseError for a generated statement SQLite refuses (a NULL in a back-filled column
// among them); ForeignKeyCheckError when references broke. After any error but the first two
// the caller's transaction has to be rolled back. "tessmoor_icloud_backfillUUID" exists on
// `db` only during the call, and the connection's settings are as they were on every exit.
void migratePrimaryKeys(db::Database& db, const std::vector<sql::TableDescription>& tables,
                        bool dropUniqueConstraints,
                        const std::optional<ScalarDatabaseFunction>& uuidFunction);

}  // namespace tessmoor
