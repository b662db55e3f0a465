#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "platform/db/Database.h"
#include "platform/db/Statement.h"
#include "platform/sql/QueryFragment.h"
#include "tessmoor/database/SQLiteQueryDecoder.h"

namespace tessmoor {

// Statements prepared once and run again with new values, for the many records of one
// merge. Preparing a write on a synchronized table compiles every capture trigger it fires
// into the statement, and that compilation, not the write, is most of the cost of a record.
//
// Lives inside one access of `db` (one write transaction) and is destroyed before it ends;
// one thread at a time. Statements are kept by their SQL text: two fragments with the same
// text are the same statement with other values.
class StatementCache {
public:
    explicit StatementCache(db::Database& db) : db_(db) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    db::Database& database() const { return db_; }

    // Runs `query` for its effect, stepping it to its end; an empty text runs nothing.
    // Throws what preparing, converting a value (databaseValue) or stepping throws; the
    // statement is left reset either way.
    void execute(const sql::QueryFragment& query);

    // The first row of `query` as `decode` reads it from column 0, or none without a row.
    // Throws what preparing, converting, stepping or `decode` throws; the statement is left
    // reset either way.
    template <class Decode>
    auto fetchOne(const sql::QueryFragment& query, Decode&& decode)
        -> std::optional<std::invoke_result_t<Decode, SQLiteQueryDecoder&>> {
        db::Statement& statement = prepared(query);
        const ResetOnExit reset{statement};
        if (!statement.step()) return std::nullopt;
        SQLiteQueryDecoder decoder(statement.handle());
        return std::forward<Decode>(decode)(decoder);
    }

private:
    struct ResetOnExit {
        db::Statement& statement;
        ~ResetOnExit() { statement.reset(); }
    };

    // The statement of `query`'s text, prepared at its first use, with `query`'s values bound.
    db::Statement& prepared(const sql::QueryFragment& query);

    db::Database& db_;
    std::unordered_map<std::string, db::Statement> statements_;
};

}  // namespace tessmoor
