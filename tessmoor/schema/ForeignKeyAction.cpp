/*
 * Maps ForeignKeyAction to and from the exact texts SQLite's foreign-key list reports. All three
 * functions go through one shared table of cases, so each direction always agrees with the other.
 */
#include "tessmoor/schema/ForeignKeyAction.h"

#include "platform/sql/RawTextCases.h"

namespace tessmoor {
namespace {

// The count 5 must match the entries; a new enumerator needs its own row here.
constexpr sql::RawTextCases<ForeignKeyAction, 5> kActions{
    "ForeignKeyAction",
    {{
        {ForeignKeyAction::cascade, "CASCADE"},
        {ForeignKeyAction::restrict, "RESTRICT"},
        {ForeignKeyAction::setDefault, "SET DEFAULT"},
        {ForeignKeyAction::setNull, "SET NULL"},
        {ForeignKeyAction::noAction, "NO ACTION"},
    }}};

}  // namespace

std::string_view rawValue(ForeignKeyAction action) {
    return kActions.rawValue(action);
}

std::optional<ForeignKeyAction> foreignKeyAction(std::string_view rawValue) {
    return kActions.value(rawValue);
}

std::optional<ForeignKeyAction> decodeForeignKeyAction(sql::QueryDecoder& decoder) {
    return kActions.decode(decoder);
}

}  // namespace tessmoor
