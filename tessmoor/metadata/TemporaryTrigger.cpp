/*
 * Renders trigger values as SQL text: the operation keyword, the whole CREATE TEMPORARY TRIGGER
 * statement, and a DROP statement that a caller can also build from a bare name.
 */
#include "tessmoor/metadata/TemporaryTrigger.h"

#include "platform/sql/Quoting.h"

namespace tessmoor {

std::string TriggerOperation::sql() const {
    switch (kind) {
        case Kind::insert:
            return "INSERT";
        case Kind::deletion:
            return "DELETE";
        case Kind::update:
            break;
    }
    // An update with no columns fires on a change to any column; columns {"a","b"} render as
    // UPDATE OF "a", "b".
    if (columns.empty()) return "UPDATE";
    std::string text = "UPDATE OF ";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i > 0) text += ", ";
        text += sql::quoteIdentifier(columns[i]);
    }
    return text;
}

std::string TemporaryTrigger::createSQL() const {
    std::string text = "CREATE TEMPORARY TRIGGER ";
    if (ifNotExists) text += "IF NOT EXISTS ";
    text += sql::quoteIdentifier(name);
    text += " AFTER ";
    text += operation.sql();
    text += " ON ";
    text += sql::quoteIdentifier(tableName);
    text += " FOR EACH ROW";
    // The condition is SQL and is appended unchanged; only names go through quoteIdentifier.
    if (condition) {
        text += " WHEN ";
        text += *condition;
    }
    text += " BEGIN";
    // Each statement gets a leading space and a closing semicolon, so body {"X","Y"} gives BEGIN
    // X; Y; END.
    for (const auto& statement : body) {
        text += ' ';
        text += statement;
        text += ';';
    }
    text += " END";
    return text;
}

std::string TemporaryTrigger::dropSQL(bool ifExists) const {
    return dropTriggerSQL(name, ifExists);
}

std::string dropTriggerSQL(std::string_view name, bool ifExists) {
    return std::string("DROP TRIGGER") + (ifExists ? " IF EXISTS " : " ") +
           sql::quoteIdentifier(name);
}

}  // namespace tessmoor
