#pragma once

#include <optional>
#include <span>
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

    // The same for a statement kept under `shape`, a name the caller gives to one form of its
    // statements (one table, one choice of columns) that costs far less to build than the
    // text: `render` makes the text at the first use of `shape` only, and every use binds
    // `values`, which must be the values `render` binds, in its order. A batch of records
    // then renders each form once per write rather than once per record.
    //
    // Throws std::logic_error at the first use when `values` are not what `render` binds.
    template <class Render>
    void execute(const std::string& shape, Render&& render,
                 std::span<const sql::QueryBinding> values) {
        db::Statement& statement = preparedShape(shape, std::forward<Render>(render), values);
        const ResetOnExit reset{statement};
        while (statement.step()) {
        }
    }

    template <class Render, class Decode>
    auto fetchOne(const std::string& shape, Render&& render,
                  std::span<const sql::QueryBinding> values, Decode&& decode)
        -> std::optional<std::invoke_result_t<Decode, SQLiteQueryDecoder&>> {
        db::Statement& statement = preparedShape(shape, std::forward<Render>(render), values);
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

    template <class Render>
    db::Statement& preparedShape(const std::string& shape, Render&& render,
                                 std::span<const sql::QueryBinding> values) {
        auto known = shapes_.find(shape);
        if (known == shapes_.end())
            known = shapes_.emplace(shape, &preparedRendering(render(), values)).first;
        bind(*known->second, values);
        return *known->second;
    }

    // The statement of `rendered`'s text, after checking that `values` are its bindings.
    db::Statement& preparedRendering(const sql::QueryFragment& rendered,
                                     std::span<const sql::QueryBinding> values);
    // The statement of `sql`, prepared at its first use.
    db::Statement& statementOf(const std::string& sql);
    static void bind(db::Statement& statement, std::span<const sql::QueryBinding> values);

    db::Database& db_;
    std::unordered_map<std::string, db::Statement> statements_;
    // Statements by shape; each is one of `statements_`, which never moves its elements.
    std::unordered_map<std::string, db::Statement*> shapes_;
};

}  // namespace tessmoor
