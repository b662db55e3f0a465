/*
 * Checks, once and in the constructor, that a table description can be synchronized. The order is
 * fixed: a primary key must exist, must not be generated, and must have a kind with a record-name
 * text. Passing these checks is what lets primaryKeyColumn dereference the key unchecked later.
 */
#include "tessmoor/engine/SynchronizableTable.h"

#include <stdexcept>
#include <utility>

namespace tessmoor {
namespace {

// Only these three kinds qualify; every other kind falls to the default and is refused.
bool hasRecordNameText(sql::ColumnKind kind) {
    switch (kind) {
        case sql::ColumnKind::text:
        case sql::ColumnKind::uuid:
        case sql::ColumnKind::int64:
            return true;
        default:
            return false;
    }
}

}  // namespace

SynchronizableTable::SynchronizableTable(std::type_index type, sql::TableDescription description)
    : type_(type), description_(std::move(description)) {
    if (!description_.primaryKey) {
        throw std::invalid_argument("Table \"" + description_.name +
                                    "\" has no primary key and cannot be synchronized.");
    }
    // This is reached only with a primary key present, since the check above throws first.
    const auto& key = description_.requireColumn(*description_.primaryKey);
    if (key.generated) {
        throw std::invalid_argument("The primary key of table \"" + description_.name +
                                    "\" is generated and cannot be synchronized.");
    }
    if (!hasRecordNameText(key.kind)) {
        throw std::invalid_argument("The primary key of table \"" + description_.name +
                                    "\" must be text, a UUID or a 64-bit integer.");
    }
}

const sql::ColumnDescription& SynchronizableTable::primaryKeyColumn() const {
    return description_.requireColumn(*description_.primaryKey);
}

}  // namespace tessmoor
