#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/LockIsolated.h"
#include "platform/sql/Select.h"
#include "platform/sql/Statement.h"
#include "platform/sql/TableRecord.h"
#include "tessmoor/database/Fetch.h"
#include "tessmoor/database/Sectioning.h"
#include "tessmoor/database/StatementOperations.h"

namespace tessmoor {

// Every row of a statement, decoded as `Row`, in row order.
template <class Row>
struct FetchAllStatementValueRequest : StatementKeyRequest<Row> {
    using Value = std::vector<DecodedValue<Row>>;
    Value fetch(db::Database& db) const { return fetchAllValues<Row>(db, this->statement); }
};

// Every row of a query, kept current as the database changes, optionally split into named
// sections by the same single query.
//
// Three states: constant (no query), plain (the flat rows follow a fetch key) and
// sectioned (the sectioned rows follow a sectioned fetch key and the flat rows are their
// elements). A plain or sectioned load moves any wrapper to that state, even when its fetch
// fails. The wrapper is a plain value of three references: copies share everything, and an
// operation through any copy is seen by all.
template <class E>
class FetchAll {
public:
    using SectionName = std::optional<std::string>;
    using Sections = ResultsSectionCollection<E, SectionName>;

    // A constant holding `wrappedValue` until a load.
    explicit FetchAll(std::vector<E> wrappedValue = {})
        : sharedReader(arch::SharedReader<std::vector<E>>::constant(std::move(wrappedValue))) {}

    // The rows of `E`'s table, all columns.
    static FetchAll table(std::vector<E> wrappedValue = {},
                          FetchOptions options = {}) requires sql::TableRecord<E> {
        return select(std::move(wrappedValue), sql::Select(E::tableDescription()),
                      std::move(options));
    }
    static FetchAll table(std::vector<E> wrappedValue, SectionClosure sections,
                          FetchOptions options = {}) requires sql::TableRecord<E> {
        return select(std::move(wrappedValue), sql::Select(E::tableDescription()),
                      std::move(sections), std::move(options));
    }

    // The rows of a select, each decoded as `Row`: a select without columns of its own
    // reads every column of its table (a record), one with columns reads their value.
    template <class Row = E>
    static FetchAll select(std::vector<E> wrappedValue, sql::Select select,
                           FetchOptions options = {}) {
        return statement<Row>(std::move(wrappedValue), select, std::move(options));
    }
    // The same split into sections by what `sections` yields for the select's table; no
    // sectioning gives a plain wrapper.
    template <class Row = E>
    static FetchAll select(std::vector<E> wrappedValue, sql::Select select, SectionClosure sections,
                           FetchOptions options = {}) {
        auto sectioning = sections(select.table());
        if (!sectioning)
            return FetchAll::select<Row>(std::move(wrappedValue), std::move(select),
                                         std::move(options));
        FetchAll wrapper;
        auto initial = singleSectionCollection(std::move(wrappedValue), SectionName());
        wrapper.sectionedReader_ = arch::SharedReader<Sections>(
            sectionedKey<Row>(select, *sectioning, std::move(options)), std::move(initial));
        wrapper.sharedReader = elementsOf(wrapper.sectionedReader_);
        wrapper.sectioning_->setValue(std::move(sectioning));
        return wrapper;
    }

    // The rows of any statement, unchanged, each decoded as `Row`.
    template <class Row = E, sql::Statement S>
    static FetchAll statement(std::vector<E> wrappedValue, const S& statement,
                              FetchOptions options = {}) {
        FetchAll wrapper;
        wrapper.sharedReader = arch::SharedReader<std::vector<E>>(
            plainKey<Row>(statement, std::move(options)), std::move(wrappedValue));
        return wrapper;
    }

    std::vector<E> wrappedValue() const { return sharedReader.value(); }

    // Sectioned: the sectioned rows. Otherwise the flat rows as one section named none (no
    // section for no rows).
    Sections sections() const {
        return sectioning_->withValue([&](const std::optional<Sectioning>& sectioning) {
            if (sectioning) return sectionedReader_.value();
            return singleSectionCollection(sharedReader.value(), SectionName());
        });
    }
    std::optional<Sectioning> sectioning() const { return sectioning_->value(); }

    std::exception_ptr loadError() const { return sharedReader.loadError(); }
    bool isLoading() const { return sharedReader.isLoading(); }
    template <class Member>
    auto memberReader(Member member) const {
        return sharedReader.member(std::move(member));
    }
    // The rows now, then every later value (in place of a publisher).
    arch::SharedSubscription subscribe(std::function<void(const std::vector<E>&)> receive) const {
        return sharedReader.subscribe(std::move(receive));
    }

    FetchAll projectedValue() const { return *this; }
    // Follows what `other` follows now: its readers' sources and a copy of its sectioning.
    // Later switches of `other` do not reach this wrapper.
    void setProjectedValue(const FetchAll& other) const {
        // What `other` follows is copied under its lock alone, then taken over under this
        // one's: two wrappers assigned to each other at once would otherwise each hold its
        // own lock and wait for the other's.
        arch::SharedReader<Sections> theirSections;
        arch::SharedReader<std::vector<E>> theirRows;
        auto theirs =
            other.sectioning_->withValue([&](const std::optional<Sectioning>& sectioning) {
                theirSections.takeSource(other.sectionedReader_);
                theirRows.takeSource(other.sharedReader);
                return sectioning;
            });
        sectioning_->withValue([&](std::optional<Sectioning>& mine) {
            sectionedReader_.takeSource(theirSections);
            // A sectioned wrapper's rows are those of its own sectioned reader, so that a
            // later load through `other` leaves this one where it is.
            if (theirs) {
                sharedReader.takeSource(elementsOf(sectionedReader_));
            } else {
                sharedReader.takeSource(theirRows);
            }
            mine = std::move(theirs);
        });
    }

    // Loads the current query again (the sectioned one when sectioned); throws its error.
    void load(std::stop_token stop = {}) const { sharedReader.load(stop); }

    // Points the wrapper at the rows of a select (or statement) and waits for the first
    // fetch; throws its error, the switch staying done.
    template <class Row = E>
    FetchSubscription loadSelect(sql::Select select, FetchOptions options = {},
                                 std::stop_token stop = {}) const {
        return loadStatement<Row>(select, std::move(options), stop);
    }
    template <class Row = E, sql::Statement S>
    FetchSubscription loadStatement(const S& statement, FetchOptions options = {},
                                    std::stop_token stop = {}) const {
        dropSectioning();
        sharedReader.load(plainKey<Row>(statement, std::move(options)), stop);
        return detail::freezingSubscription(sharedReader);
    }
    // The same split into sections; no sectioning makes it a plain load.
    template <class Row = E>
    FetchSubscription loadSelect(sql::Select select, SectionClosure sections,
                                 FetchOptions options = {}, std::stop_token stop = {}) const {
        auto sectioning = sections(select.table());
        if (!sectioning) return loadSelect<Row>(std::move(select), std::move(options), stop);
        sectioning_->setValue(sectioning);
        std::exception_ptr error;
        try {
            sectionedReader_.load(sectionedKey<Row>(select, *sectioning, std::move(options)), stop);
        } catch (...) {
            error = std::current_exception();
        }
        sharedReader.takeSource(elementsOf(sectionedReader_));
        if (error) std::rethrow_exception(error);
        return detail::freezingSubscription(sectionedReader_, sharedReader);
    }

    // The view-update hook.
    void update() {
        sharedReader.update();
        sectionedReader_.update();
    }

    // Equal flat rows, and sectionings both absent or equal.
    friend bool operator==(const FetchAll& a,
                           const FetchAll& b) requires std::equality_comparable<E> {
        return a.wrappedValue() == b.wrappedValue() && a.sectioning() == b.sectioning();
    }

    // The flat rows; read-only from outside.
    arch::SharedReader<std::vector<E>> sharedReader;

private:
    template <class Row, class S>
    static auto plainKey(const S& statement, FetchOptions options) {
        return FetchKey<std::vector<E>>::make(
            FetchAllStatementValueRequest<Row>{{sql::QueryFragment(statement.queryFragment())}},
            std::move(options));
    }

    template <class Row>
    static auto sectionedKey(const sql::Select& select, const Sectioning& sectioning,
                             FetchOptions options) {
        return FetchKey<Sections>::make(
            FetchAllSectionedStatementValueRequest<Row, SectionName>{
                {sectionedStatement(select, sectioning)}},
            std::move(options));
    }

    static arch::SharedReader<std::vector<E>> elementsOf(
        const arch::SharedReader<Sections>& sections) {
        return sections.member([](const Sections& value) { return value.elements(); });
    }

    void dropSectioning() const {
        sectioning_->withValue([&](std::optional<Sectioning>& sectioning) {
            if (!sectioning) return;
            sectioning.reset();
            // The flat rows are the sectioned reader's: they keep what they show before it
            // empties, and the load that follows starts from them.
            sharedReader.takeSource(
                arch::SharedReader<std::vector<E>>::constant(sharedReader.value()));
            sectionedReader_.takeSource(arch::SharedReader<Sections>::constant(Sections()));
        });
    }

    arch::SharedReader<Sections> sectionedReader_ =
        arch::SharedReader<Sections>::constant(Sections());
    std::shared_ptr<foundation::LockIsolated<std::optional<Sectioning>>> sectioning_ =
        std::make_shared<foundation::LockIsolated<std::optional<Sectioning>>>();
};

}  // namespace tessmoor
