#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/DatabaseWriter.h"
#include "platform/foundation/Logger.h"
#include "platform/sql/Insert.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/metadata/Metadatabase.h"
#include "tests/platform/db/TemporaryPath.h"
#include "tests/tessmoor/schema/SchemaFixture.h"

namespace metadatatest {

using schematest::Row;
using schematest::Rows;

// A metadatabase file in the test's temporary directory, opened and migrated.
class MetadatabaseTest : public testing::Test {
protected:
    void SetUp() override {
        database = tessmoor::openMetadatabase(path, foundation::Logger::disabled());
    }

    // Every row of `sql`, each column as SQLite stores it, read on the writer.
    Rows rows(std::string_view sql) {
        return database->write([&](db::Database& db) { return schematest::fetchRows(db, sql); });
    }

    // Inserts `records`, each with an INSERT of its own, in one write.
    template <class... Records>
    void insert(const Records&... records) {
        database->write([&](db::Database& db) { tessmoor::seedRecords(db, records...); });
    }

    // Runs `body` on the writer connection in one write and returns what it returns.
    template <class Body>
    auto write(Body&& body) {
        return database->write(std::forward<Body>(body));
    }

    const std::string path = temporaryPath("metadata.sqlite").string();
    std::shared_ptr<db::DatabaseWriter> database;
};

}  // namespace metadatatest
