#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/UUID.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/TableDescription.h"

namespace tessmoor {

// The text that stands for a primary-key value in front of ":" in a record name. It is the
// same text the key column holds in SQL (UUIDs are stored in lower case), so a record name
// formed here agrees with the one the metadata table forms in SQL.
//
// Text keys give themselves, UUIDs their lower-case canonical form, 64-bit integers their
// decimal digits. A key of any other kind (NULL, a double, bytes, a date, ...) has no text
// form: none.
std::optional<std::string> rawIdentifier(const sql::QueryBinding& key);

// The key value back from its text form: text never fails; a UUID parses in either letter
// case; an integer needs exactly the decimal digits of a 64-bit value. None when the text is
// not such a value.
template <class Key>
std::optional<Key> keyFromRawIdentifier(std::string_view text) = delete;
template <>
std::optional<std::string> keyFromRawIdentifier<std::string>(std::string_view text);
template <>
std::optional<foundation::UUID> keyFromRawIdentifier<foundation::UUID>(std::string_view text);
template <>
std::optional<std::int64_t> keyFromRawIdentifier<std::int64_t>(std::string_view text);

// The record name of the row of `table` whose primary key is `key`: the key's text form, ":",
// the table's name, as the metadata forms it. None for a key that has no text form.
std::optional<std::string> recordName(const sql::TableDescription& table,
                                      const sql::QueryBinding& key);

}  // namespace tessmoor
