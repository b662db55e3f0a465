#pragma once

#include <cstddef>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "platform/sql/TableDescription.h"

namespace tessmoor {

// A table handed to the sync engine: the record type it stands for and that type's table
// description (its SQL name, which is also the record type in the cloud, its columns and its
// primary-key column). Two values are equal exactly when they stand for the same record
// type, whatever their descriptions say; the engine keeps each type once.
//
// Only a table whose rows can be named in the cloud is accepted: it has a primary key, the
// key is written by the application (not generated), and its values have a record-name text
// (text, UUID or 64-bit integer). Anything else is std::invalid_argument at construction.
// The table's name is checked later, with the rest of the schema.
class SynchronizableTable {
public:
    SynchronizableTable(std::type_index type, sql::TableDescription description);

    std::type_index type() const { return type_; }
    const sql::TableDescription& description() const { return description_; }
    const std::string& tableName() const { return description_.name; }
    const sql::ColumnDescription& primaryKeyColumn() const;

    friend bool operator==(const SynchronizableTable& left, const SynchronizableTable& right) {
        return left.type_ == right.type_;
    }

private:
    std::type_index type_;
    sql::TableDescription description_;
};

// The table of record type T, which provides `static const sql::TableDescription&
// tableDescription()`.
template <class T>
SynchronizableTable synchronizedTable() {
    return SynchronizableTable(typeid(T), T::tableDescription());
}

struct SynchronizableTableHash {
    std::size_t operator()(const SynchronizableTable& table) const {
        return std::hash<std::type_index>()(table.type());
    }
};

}  // namespace tessmoor
