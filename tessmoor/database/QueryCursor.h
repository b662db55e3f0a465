#pragma once

#include <exception>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/db/Database.h"
#include "platform/db/Statement.h"
#include "platform/foundation/Error.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/QueryFragment.h"
#include "tessmoor/database/SQLiteQueryDecoder.h"

namespace tessmoor {

// What reading a `T` from a row gives: T itself for a required value, std::optional<U> for
// T = std::optional<U>, and a record or other query-representable type's output.
template <class T>
using DecodedValue = decltype(sql::decode<T>(std::declval<sql::QueryDecoder&>()));

namespace detail {
template <class... Ts>
struct PackElement {
    using type = std::tuple<DecodedValue<Ts>...>;
};
template <class T>
struct PackElement<T> {
    using type = DecodedValue<T>;
};
}  // namespace detail

// A row read as several values, each from the columns after the previous one's: a tuple, or
// the bare value for a pack of one.
template <class... Ts>
using DecodedPack = typename detail::PackElement<Ts...>::type;

// Steps a prepared query and decodes its rows one at a time.
//
// A cursor prepares its fragment when made (see prepareQueryStatement) and owns the
// statement; when it goes, the statement is reset, which ends its read of the database and
// drops the rows not yet stepped. It is made and used inside one read or write of the
// database access layer, on that thread, and never outlives the access. Move-only.
//
// The typed cursors below add `next()`, `forEach(body)` and `decodeRow()`.
class QueryCursor {
public:
    // It holds its statement: no read or write returns it.
    using BoundToAccess = void;

    // A column that must hold a value holds NULL.
    class DecodingError final : public foundation::Error {
    public:
        DecodingError(int columnIndex, std::string columnName, std::string sql)
            : columnIndex(columnIndex), columnName(std::move(columnName)), sql(std::move(sql)) {}

        std::string typeName() const override { return "DecodingError"; }
        // "Expected column 2 ("title") to not be NULL: …", a blank line, then the SQL.
        std::string localizedDescription() const override;
        std::string debugDescription() const override { return localizedDescription(); }

        // Zero-based; for a record, its first required column that held NULL.
        int columnIndex;
        // As the statement names the column.
        std::string columnName;
        // The statement's SQL text.
        std::string sql;
    };

    QueryCursor(QueryCursor&&) noexcept = default;
    QueryCursor& operator=(QueryCursor&&) noexcept = default;
    ~QueryCursor();

    // True once a step has found the statement finished; from then on nothing steps again.
    bool isDone() const { return isDone_; }
    // True once a step has failed. From then on nothing steps again either: every later
    // `next()` throws that step's error. (SQLite would run a statement that failed again
    // from its start, and a write would be made twice.)
    bool hasFailed() const { return failure_ != nullptr; }
    const db::Statement& statement() const { return statement_; }
    SQLiteQueryDecoder& decoder() { return decoder_; }

protected:
    // Throws what prepareQueryStatement throws.
    QueryCursor(db::Database& db, const sql::QueryFragment& query);

    // True when a row is ready; false once the statement is finished. A step error is thrown,
    // and thrown again by every later call without stepping.
    bool stepToRow() {
        if (failure_) std::rethrow_exception(failure_);
        if (isDone_) return false;
        try {
            if (statement_.step()) return true;
        } catch (...) {
            failure_ = std::current_exception();
            throw;
        }
        isDone_ = true;
        return false;
    }

    // `read(decoder())` from column 0, the decoder then set back to column 0. A required value
    // found NULL is thrown as DecodingError naming its column (the decoder stays where it
    // stopped); other errors pass through unchanged.
    template <class Read>
    auto decodeRowWith(Read&& read) {
        try {
            auto element = std::forward<Read>(read)(decoder_);
            decoder_.setCurrentIndex(0);
            return element;
        } catch (const sql::MissingRequiredColumn& missing) {
            throwDecodingError(missing);
        }
    }

private:
    [[noreturn]] void throwDecodingError(const sql::MissingRequiredColumn& missing) const;

    bool isDone_ = false;
    std::exception_ptr failure_;
    db::Statement statement_;
    SQLiteQueryDecoder decoder_;
};

// The stepping every typed cursor shares; `Derived::decodeRow()` gives the element of the
// current row.
template <class Derived, class E>
class TypedQueryCursor : public QueryCursor {
public:
    using Element = E;

    // The next row's element, or none once the statement is finished.
    std::optional<Element> next() {
        if (!stepToRow()) return std::nullopt;
        return static_cast<Derived&>(*this).decodeRow();
    }

    // Hands every remaining element to `body`, in row order. An error of a step, of a
    // decode or of `body` ends the loop and is thrown.
    template <class Body>
    void forEach(Body&& body) {
        while (auto element = next()) body(std::move(*element));
    }

protected:
    using QueryCursor::QueryCursor;
};

// Each row as one value of type T, read from column 0 on.
template <class T>
class QueryValueCursor final : public TypedQueryCursor<QueryValueCursor<T>, DecodedValue<T>> {
public:
    QueryValueCursor(db::Database& db, const sql::QueryFragment& query)
        : TypedQueryCursor<QueryValueCursor<T>, DecodedValue<T>>(db, query) {}

    DecodedValue<T> decodeRow() {
        return this->decodeRowWith(
            [](SQLiteQueryDecoder& decoder) { return sql::decode<T>(decoder); });
    }
};

// Each row as one value per type of the pack, in order.
template <class... Ts>
class QueryPackCursor final : public TypedQueryCursor<QueryPackCursor<Ts...>, DecodedPack<Ts...>> {
public:
    static_assert(sizeof...(Ts) > 0, "a pack cursor reads at least one value");

    QueryPackCursor(db::Database& db, const sql::QueryFragment& query)
        : TypedQueryCursor<QueryPackCursor<Ts...>, DecodedPack<Ts...>>(db, query) {}

    DecodedPack<Ts...> decodeRow() {
        return this->decodeRowWith([](SQLiteQueryDecoder& decoder) {
            // Braces fix the order: each value reads the columns after the previous one's.
            return DecodedPack<Ts...>{sql::decode<Ts>(decoder)...};
        });
    }
};

// Each row as a pair: a value of type A, then one of type B from the columns after it.
template <class A, class B>
class QuerySectionedCursor final
    : public TypedQueryCursor<QuerySectionedCursor<A, B>,
                              std::pair<DecodedValue<A>, DecodedValue<B>>> {
public:
    using Element = std::pair<DecodedValue<A>, DecodedValue<B>>;

    QuerySectionedCursor(db::Database& db, const sql::QueryFragment& query)
        : TypedQueryCursor<QuerySectionedCursor<A, B>, Element>(db, query) {}

    Element decodeRow() {
        return this->decodeRowWith([](SQLiteQueryDecoder& decoder) {
            return Element{sql::decode<A>(decoder), sql::decode<B>(decoder)};
        });
    }
};

// For statements run for their effect: a row reads as the empty value.
class QueryVoidCursor final : public TypedQueryCursor<QueryVoidCursor, std::monostate> {
public:
    QueryVoidCursor(db::Database& db, const sql::QueryFragment& query)
        : TypedQueryCursor<QueryVoidCursor, std::monostate>(db, query) {}

    std::monostate decodeRow() {
        decoder().setCurrentIndex(0);
        return {};
    }
};

}  // namespace tessmoor
