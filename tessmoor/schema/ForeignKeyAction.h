#pragma once

#include <optional>
#include <string_view>

#include "platform/sql/QueryDecoder.h"

namespace tessmoor {

// What SQLite does to a child row when its parent row is updated or deleted, as its
// foreign-key list reports it. Stored, bound and read as its raw text.
enum class ForeignKeyAction { cascade, restrict, setDefault, setNull, noAction };

// "CASCADE", "RESTRICT", "SET DEFAULT", "SET NULL" or "NO ACTION".
std::string_view rawValue(ForeignKeyAction action);

// The action of exactly that raw text (case matters); none for any other text.
std::optional<ForeignKeyAction> foreignKeyAction(std::string_view rawValue);

// Reads the next value as an action: none for NULL, sql::DataCorruptedError for a text that
// names no action.
std::optional<ForeignKeyAction> decodeForeignKeyAction(sql::QueryDecoder& decoder);

}  // namespace tessmoor
