#include "tessmoor/database/AggregateDatabaseFunction.h"

#include <sqlite3.h>

#include <new>

namespace tessmoor::detail {
namespace {

struct AggregateDatabaseFunctionDefinition {
    MakeAggregation makeAggregation;
};

// What SQLite's aggregate context memory of one aggregation points to.
struct AggregateDatabaseFunctionContext {
    std::unique_ptr<AggregateDatabaseFunctionIteratorProtocol> iterator;
};

void releaseAggregateDefinition(void* definition) {
    delete static_cast<AggregateDatabaseFunctionDefinition*>(definition);
}

// The slot in SQLite's memory for this aggregation that holds its context; SQLite zeroes it
// when it makes it, on the first callback of the aggregation that asks.
AggregateDatabaseFunctionContext** contextSlot(sqlite3_context* context) {
    auto** slot = static_cast<AggregateDatabaseFunctionContext**>(
        sqlite3_aggregate_context(context, sizeof(AggregateDatabaseFunctionContext*)));
    if (!slot) throw std::bad_alloc();
    return slot;
}

// The aggregation's context, made (and its body started) on first use.
AggregateDatabaseFunctionContext& aggregation(sqlite3_context* context,
                                              AggregateDatabaseFunctionContext** slot) {
    if (!*slot) {
        const auto* definition =
            static_cast<const AggregateDatabaseFunctionDefinition*>(sqlite3_user_data(context));
        *slot = new AggregateDatabaseFunctionContext{definition->makeAggregation()};
    }
    return **slot;
}

void aggregateStepCallback(sqlite3_context* context, int argc, sqlite3_value** argv) {
    try {
        SQLiteFunctionDecoder decoder(argc, argv);
        aggregation(context, contextSlot(context)).iterator->addStep(decoder);
    } catch (...) {
        setFunctionError(context, std::current_exception());
    }
}

// SQLite calls it once per aggregation, also when the statement stops early (a step error,
// a reset), so the body is always joined and the context released here.
void aggregateFinalCallback(sqlite3_context* context) {
    AggregateDatabaseFunctionContext** slot = nullptr;
    try {
        slot = contextSlot(context);
        setFunctionResult(context, aggregation(context, slot).iterator->finalResult());
    } catch (...) {
        setFunctionError(context, std::current_exception());
    }
    if (slot) {
        delete *slot;
        *slot = nullptr;
    }
}

}  // namespace

void addAggregateFunction(db::Database& db, const std::string& name,
                          std::optional<int> argumentCount, bool isDeterministic,
                          MakeAggregation makeAggregation) {
    auto definition =
        std::make_unique<AggregateDatabaseFunctionDefinition>(std::move(makeAggregation));
    createFunction(db, name, argumentCount, isDeterministic,
                   {.definition = definition.release(),
                    .step = &aggregateStepCallback,
                    .final = &aggregateFinalCallback,
                    .release = &releaseAggregateDefinition});
}

}  // namespace tessmoor::detail
