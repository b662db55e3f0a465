#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <utility>

#include "platform/db/Database.h"
#include "platform/foundation/TaskHandle.h"
#include "platform/sql/QueryBinding.h"
#include "tessmoor/database/DatabaseFunction.h"
#include "tessmoor/database/SQLiteFunctionDecoder.h"

// Aggregate SQL functions implemented by the program: one result per group of rows.
//
// Each aggregation runs its body on a thread of its own, started by the first row (or, for
// a group without rows, by the end of the aggregation). SQLite's steps, on the thread that
// steps the statement, read each row's arguments into an element and hand it over through
// an AggregateStream; the body takes the elements one by one as they come, so it can work
// while SQLite is still stepping, and nothing collects the rows first. When SQLite ends the
// aggregation (the group is complete, or the statement stops on an error or is reset) the
// stream is finished, and the stepping thread waits for the body's result, joining its
// thread. So no body outlives its statement's step, whatever happened to the statement.
namespace tessmoor {

namespace detail {
template <class Element>
class AggregateDatabaseFunctionIterator;
}  // namespace detail

// The elements of one aggregation, in row order, as its body takes them.
template <class Element>
class AggregateStream {
public:
    AggregateStream(const AggregateStream&) = delete;
    AggregateStream& operator=(const AggregateStream&) = delete;

    // The next element: waits until SQLite has stepped another row, or until the aggregation
    // ends, and gives none then. Only the body calls it, on its own thread.
    std::optional<Element> next() {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [this] { return !buffer_.empty() || isFinished_; });
        if (buffer_.empty()) return std::nullopt;
        Element element = std::move(buffer_.front());
        buffer_.pop_front();
        return element;
    }

private:
    friend class detail::AggregateDatabaseFunctionIterator<Element>;

    AggregateStream() = default;

    void append(Element element) {
        {
            std::lock_guard lock(mutex_);
            buffer_.push_back(std::move(element));
        }
        condition_.notify_one();
    }

    // Lets the body take what is left and then see the end. Once only matters: later calls
    // change nothing.
    void finish() noexcept {
        {
            std::lock_guard lock(mutex_);
            isFinished_ = true;
        }
        condition_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<Element> buffer_;
    bool isFinished_ = false;
};

// An aggregate function whose rows become elements of type Element.
//
// `step` reads one row's arguments into an element, on the thread that steps the statement;
// what it throws fails the statement at once (elements already handed over stay for the
// body). `consume` runs once per aggregation, on a thread of its own, even for a group
// without rows (its stream then ends at once); it takes the elements it wants and gives the
// result as ScalarDatabaseFunction's `invoke` does, and what it throws becomes the
// statement's error. It must not touch the connection. It runs with the dependency values of
// the thread that stepped the first row. Rows stepped after it returned are dropped with the
// stream.
template <class Element>
struct AggregateDatabaseFunction {
    std::string name;
    // How many arguments each row passes; none accepts any number.
    std::optional<int> argumentCount;
    bool isDeterministic = false;
    std::function<Element(SQLiteFunctionDecoder&)> step;
    std::function<sql::QueryBinding(AggregateStream<Element>&)> consume;
};

namespace detail {

// One running aggregation, as the C callbacks see it.
class AggregateDatabaseFunctionIteratorProtocol {
public:
    virtual ~AggregateDatabaseFunctionIteratorProtocol() = default;
    // Reads one row and hands its element to the body.
    virtual void addStep(SQLiteFunctionDecoder& decoder) = 0;
    // Ends the stream, waits for the body and gives its result; an error of the body comes
    // back as an invalid binding.
    virtual sql::QueryBinding finalResult() = 0;
};

using MakeAggregation = std::function<std::unique_ptr<AggregateDatabaseFunctionIteratorProtocol>()>;

// Registers an aggregate whose every aggregation is one made by `makeAggregation`.
void addAggregateFunction(db::Database& db, const std::string& name,
                          std::optional<int> argumentCount, bool isDeterministic,
                          MakeAggregation makeAggregation);

template <class Element>
class AggregateDatabaseFunctionIterator final : public AggregateDatabaseFunctionIteratorProtocol {
public:
    explicit AggregateDatabaseFunctionIterator(AggregateDatabaseFunction<Element> function)
        : function_(std::move(function)),
          body_([this](std::stop_token) { return function_.consume(stream_); }) {}

    // The stream ends before the body's thread is joined (body_ goes first), so a body still
    // waiting for elements returns.
    ~AggregateDatabaseFunctionIterator() override { stream_.finish(); }

    void addStep(SQLiteFunctionDecoder& decoder) override {
        stream_.append(function_.step(decoder));
    }

    sql::QueryBinding finalResult() override {
        stream_.finish();
        try {
            return body_.wait();
        } catch (...) {
            return sql::QueryBinding::invalid(std::current_exception());
        }
    }

private:
    AggregateDatabaseFunction<Element> function_;
    AggregateStream<Element> stream_;
    foundation::TaskHandle<sql::QueryBinding> body_;  // last: started once the rest is whole
};

}  // namespace detail

// Registers `function` on `db` (a copy of it), as addScalarFunction does, with its errors.
template <class Element>
void addAggregateFunction(db::Database& db, const AggregateDatabaseFunction<Element>& function) {
    detail::addAggregateFunction(
        db, function.name, function.argumentCount, function.isDeterministic,
        [function]() -> std::unique_ptr<detail::AggregateDatabaseFunctionIteratorProtocol> {
            return std::make_unique<detail::AggregateDatabaseFunctionIterator<Element>>(function);
        });
}

// Drops the function of `function`'s name and argument count, as removeFunction does for a
// scalar one.
template <class Element>
void removeFunction(db::Database& db, const AggregateDatabaseFunction<Element>& function) {
    detail::createFunction(db, function.name, function.argumentCount, function.isDeterministic, {});
}

namespace detail {

template <class Signature>
struct AggregateSignature;

// One argument makes the element itself; none or several make a tuple.
template <class Tuple>
struct AggregateElement {
    using type = Tuple;
};
template <class T>
struct AggregateElement<std::tuple<T>> {
    using type = T;
};

template <class R, class... Args>
struct AggregateSignature<R(Args...)> {
    using Arguments = FunctionSignature<R(Args...)>;
    using Tuple = decltype(Arguments::readArguments(std::declval<SQLiteFunctionDecoder&>()));
    using Element = typename AggregateElement<Tuple>::type;

    static Element readElement(SQLiteFunctionDecoder& decoder) {
        if constexpr (sizeof...(Args) == 1) {
            return std::get<0>(Arguments::readArguments(decoder));
        } else {
            return Arguments::readArguments(decoder);
        }
    }
};

}  // namespace detail

// An aggregate of a fixed signature R(Args...): each row's arguments read as Args (one
// argument gives the element itself, none or several a tuple), and `consume(stream)` giving
// an R that converts to a binding.
//   auto sumOf = makeAggregateFunction<std::int64_t(std::int64_t)>(
//       "sumOf", true, [](AggregateStream<std::int64_t>& values) { ... });
template <class Signature, class Consume>
auto makeAggregateFunction(std::string name, bool isDeterministic, Consume consume) {
    using Call = detail::AggregateSignature<Signature>;
    using Element = typename Call::Element;
    return AggregateDatabaseFunction<Element>{
        std::move(name), Call::Arguments::argumentCount, isDeterministic, &Call::readElement,
        [consume = std::move(consume)](AggregateStream<Element>& elements) -> sql::QueryBinding {
            return consume(elements);
        }};
}

}  // namespace tessmoor
