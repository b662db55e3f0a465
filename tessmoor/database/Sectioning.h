#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/db/Database.h"
#include "platform/sql/OrderingTerm.h"
#include "platform/sql/QueryFragment.h"
#include "platform/sql/Select.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/database/FetchKey.h"
#include "tessmoor/database/QueryCursor.h"
#include "tessmoor/database/QueryStatement.h"
#include "tessmoor/database/ResultsSectionCollection.h"

namespace tessmoor {

// How a statement's rows are split into sections: `select` names a row's section and is
// added to the selected columns; `order` brings a section's rows together and goes before
// the statement's own ordering terms.
struct Sectioning {
    sql::QueryFragment select;
    sql::QueryFragment order;

    std::size_t hash() const;
    friend bool operator==(const Sectioning&, const Sectioning&) = default;
};

// Turns what a section closure yields into a sectioning.
struct SectionBuilder {
    // An expression (a column, any SQL expression) sections and orders by itself.
    static std::optional<Sectioning> buildExpression(const sql::QueryFragment& expression) {
        return Sectioning{expression, expression};
    }
    // An ordering term sections by its expression and orders by the whole term.
    static std::optional<Sectioning> buildExpression(const sql::OrderingTerm& term) {
        return Sectioning{term.expression, term.fragment()};
    }
    static std::optional<Sectioning> buildBlock(std::optional<Sectioning> component) {
        return component;
    }
    static std::optional<Sectioning> buildOptional(
        std::optional<std::optional<Sectioning>> component) {
        return component ? *component : std::nullopt;
    }
};

// A section closure: given the select's table, the sectioning, or none for no sections.
// (Joined tables are plain SQL in a select; a closure names their columns itself.)
using SectionClosure = std::function<std::optional<Sectioning>(const sql::TableDescription&)>;

// The closure that sections by one column of the select's table.
SectionClosure columnSectioning(std::string column);

// The select with its section name as one more column: every column of the table (or the
// select's own columns, with its joins), then `sectioning.select`; ordered by
// `sectioning.order` first, then by the select's own terms (a term equal to the section's
// given once); the select's filter, grouping and limit unchanged.
sql::QueryFragment sectionedStatement(const sql::Select& select, const Sectioning& sectioning);

// Runs a sectioned statement whose rows read as an `Element` then a section name `Name`,
// and groups them. Throws what preparing, stepping or decoding throws; nothing partial.
template <class Element, class Name>
auto fetchSectioned(db::Database& db, const sql::QueryFragment& sectionedStatement) {
    return makeSectionCollection(QuerySectionedCursor<Element, Name>(db, sectionedStatement));
}

// The request of a sectioned FetchAll: the sectioned statement, grouped by section name.
template <class Element, class Name = std::optional<std::string>>
struct FetchAllSectionedStatementValueRequest : StatementKeyRequest<Element> {
    using Value = ResultsSectionCollection<DecodedValue<Element>, DecodedValue<Name>>;

    Value fetch(db::Database& db) const {
        return fetchSectioned<Element, Name>(db, this->statement);
    }
};

}  // namespace tessmoor
