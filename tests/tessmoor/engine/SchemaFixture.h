#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/db/DatabasePool.h"
#include "platform/sql/TableDescription.h"
#include "tessmoor/engine/SynchronizableTable.h"

namespace enginetest {

// Stand-ins for record types: the engine tells tables apart by type, so each table of a
// test gets a type of its own.
template <int N>
struct RecordType {};

template <int N>
tessmoor::SynchronizableTable textKeyedTable(std::string name) {
    return tessmoor::SynchronizableTable(
        typeid(RecordType<N>),
        sql::TableDescription{.name = std::move(name),
                              .columns = {{.name = "id", .kind = sql::ColumnKind::text}},
                              .primaryKey = "id"});
}

// A pooled user database in the test's temporary folder, made with `schema`.
inline std::shared_ptr<db::DatabasePool> userDatabaseWithSchema(
    const std::string& schema, const std::string& fileName = "user.sqlite") {
    const char* directory = std::getenv("TMPDIR");
    auto pool = std::make_shared<db::DatabasePool>(
        (std::filesystem::path(directory ? directory : "/tmp") / fileName).string());
    if (!schema.empty()) pool->write([&](db::Database& db) { db.execute(schema); });
    return pool;
}

// What `body` throws as an E; none when it throws nothing. Anything else fails the test.
template <class E, class Body>
std::optional<E> thrownAs(Body&& body) {
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace enginetest
