#pragma once

#include <concepts>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "platform/sql/Select.h"
#include "platform/sql/Statement.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/Fetch.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/ValueErrors.h"

namespace tessmoor {

// The first row of a statement, decoded as `Row`; NotFound when there is none.
template <class Row>
struct FetchOneStatementValueRequest : StatementKeyRequest<Row> {
    using Value = DecodedValue<Row>;
    Value fetch(db::Database& db) const {
        auto value = fetchOneValue<Row>(db, this->statement);
        if (!value) throw NotFound();
        return std::move(*value);
    }
};

// The first row of a statement decoded as `Row`, or none when there is none.
template <class Row>
struct FetchOneStatementOptionalValueRequest : StatementKeyRequest<Row> {
    using Value = std::optional<DecodedValue<Row>>;
    Value fetch(db::Database& db) const { return fetchOneValue<Row>(db, this->statement); }
};

// The first row of a statement whose row type is itself optional (std::optional<U>): its
// value, or the type's none when there is no row.
template <class Row>
struct FetchOneStatementOptionalProtocolRequest : StatementKeyRequest<Row> {
    using Value = DecodedValue<Row>;
    Value fetch(db::Database& db) const {
        auto value = fetchOneValue<Row>(db, this->statement);
        return value ? std::move(*value) : Value();
    }
};

namespace detail {
using sql::detail::kIsOptional;

template <class T>
struct TableRowOf {
    using type = T;
};
template <class T>
struct TableRowOf<std::optional<T>> {
    using type = T;
};
}  // namespace detail

// Holds the first row of a query, kept current as the database changes. `V` is what the
// wrapper shows: a record, an optional record, or a statement's decoded value.
template <class V>
class FetchOne : public detail::SingleValueWrapper<FetchOne<V>, V> {
    using Base = detail::SingleValueWrapper<FetchOne<V>, V>;

public:
    // A constant: nothing is read until a load.
    explicit FetchOne(V wrappedValue = V()) : Base(std::move(wrappedValue)) {}

    // The first row of the table of `V`, a record (NotFound when the table is empty) or an
    // optional record (none then, and a row whose required column is NULL reads as none).
    static FetchOne table(V wrappedValue, FetchOptions options = {}) requires
        sql::TableRecord<typename detail::TableRowOf<V>::type> {
        using R = typename detail::TableRowOf<V>::type;
        auto statement = sql::Select(R::tableDescription()).limit(1).queryFragment();
        if constexpr (detail::kIsOptional<V>) {
            return made(std::move(wrappedValue),
                        FetchOneStatementOptionalProtocolRequest<V>{{std::move(statement)}},
                        std::move(options));
        } else {
            return made(std::move(wrappedValue),
                        FetchOneStatementValueRequest<R>{{std::move(statement)}},
                        std::move(options));
        }
    }

    // The first row of a select over the table of `V` that selects no columns of its own: it
    // runs with every column and a limit of 1 (bound), keeping its offset. `V` a record:
    // NotFound for no row; an optional record: none.
    static FetchOne select(V wrappedValue, sql::Select select, FetchOptions options = {}) requires
        sql::TableRecord<typename detail::TableRowOf<V>::type> {
        return made(std::move(wrappedValue), selectRequest(std::move(select)), std::move(options));
    }

    // The first row of `statement`, run unchanged and stepped once, decoded as `Row`. `V` is
    // Row's decoded value (NotFound for no row; when Row is itself optional, its none), or
    // an optional of it (none for no row).
    template <class Row, sql::Statement S>
    static FetchOne statement(V wrappedValue, const S& statement, FetchOptions options = {}) {
        return made(std::move(wrappedValue), statementRequest<Row>(statement), std::move(options));
    }

    using Base::load;
    // Loads: point the wrapper at the query and wait for its first value; throw that
    // fetch's error (NotFound for a required row that is missing), the wrapper staying on
    // the new query.
    FetchSubscription loadSelect(sql::Select select, FetchOptions options = {},
                                 std::stop_token stop = {})
        const requires sql::TableRecord<typename detail::TableRowOf<V>::type> {
        return loadRequest(selectRequest(std::move(select)), std::move(options), stop);
    }
    template <class Row, sql::Statement S>
    FetchSubscription loadStatement(const S& statement, FetchOptions options = {},
                                    std::stop_token stop = {}) const {
        return loadRequest(statementRequest<Row>(statement), std::move(options), stop);
    }

private:
    explicit FetchOne(arch::SharedReader<V> reader) : Base(std::move(reader)) {}

    template <class R>
    static FetchOne made(V wrappedValue, R request, FetchOptions options) {
        return FetchOne(
            arch::SharedReader<V>(FetchKey<V>::make(std::move(request), std::move(options.database),
                                                    std::move(options.delivery)),
                                  std::move(wrappedValue)));
    }

    template <class R>
    FetchSubscription loadRequest(R request, FetchOptions options, std::stop_token stop) const {
        return this->loadKey(FetchKey<V>::make(std::move(request), std::move(options)), stop);
    }

    static auto selectRequest(sql::Select select) {
        using R = typename detail::TableRowOf<V>::type;
        auto statement = std::move(select.limit(1)).queryFragment();
        if constexpr (detail::kIsOptional<V>) {
            return FetchOneStatementOptionalValueRequest<R>{{std::move(statement)}};
        } else {
            return FetchOneStatementValueRequest<R>{{std::move(statement)}};
        }
    }

    template <class Row, class S>
    static auto statementRequest(const S& statement) {
        sql::QueryFragment fragment = statement.queryFragment();
        if constexpr (std::is_same_v<V, std::optional<DecodedValue<Row>>>) {
            return FetchOneStatementOptionalValueRequest<Row>{{std::move(fragment)}};
        } else if constexpr (detail::kIsOptional<Row>) {
            static_assert(std::is_same_v<V, DecodedValue<Row>>,
                          "the wrapper shows the row's value");
            return FetchOneStatementOptionalProtocolRequest<Row>{{std::move(fragment)}};
        } else {
            static_assert(std::is_same_v<V, DecodedValue<Row>>,
                          "the wrapper shows the row's value");
            return FetchOneStatementValueRequest<Row>{{std::move(fragment)}};
        }
    }
};

}  // namespace tessmoor
