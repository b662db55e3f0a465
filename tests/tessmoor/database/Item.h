/*
 * Describes a row of the "items" table for the tests. tableDescription names its three columns,
 * marks name as nullable and uses "id" as the key. decode reads id, name and rank in that order,
 * and bindings returns them in the same order. The description, decode, bindings and kCreateTable
 * therefore have to keep one column order.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableRecord.h"

namespace databasetest {

// A row of "items": a key, a name that may be NULL (what the sections group by) and a rank.
struct Item {
    std::int64_t id = 0;
    std::optional<std::string> name;
    std::int64_t rank = 0;

    static const sql::TableDescription& tableDescription() {
        static const sql::TableDescription table{"items",
                                                 std::nullopt,
                                                 {{"id", sql::ColumnKind::int64},
                                                  {"name", sql::ColumnKind::text, true},
                                                  {"rank", sql::ColumnKind::int64}},
                                                 "id"};
        return table;
    }
    static Item decode(sql::QueryDecoder& decoder) {
        auto id = decoder.decodeInt64();
        auto name = decoder.decodeText();
        auto rank = decoder.decodeInt64();
        // Both required values go to requireColumns before id and rank are dereferenced on the
        // next line.
        sql::requireColumns(tableDescription(), id, name, rank);
        return {*id, std::move(name), *rank};
    }
    std::vector<sql::QueryBinding> bindings() const { return {id, name, rank}; }

    static constexpr const char* kCreateTable =
        "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, rank INTEGER)";

    friend bool operator==(const Item&, const Item&) = default;
};

// Compilation stops here if sql::TableRecord<Item> no longer holds.
static_assert(sql::TableRecord<Item>);

}  // namespace databasetest
