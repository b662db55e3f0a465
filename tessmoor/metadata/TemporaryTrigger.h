#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessmoor {

// What a trigger reacts to: an INSERT, any UPDATE, an UPDATE of certain columns, or a DELETE.
struct TriggerOperation {
    enum class Kind { insert, update, deletion };

    Kind kind = Kind::insert;
    // For an update: the columns named after UPDATE OF; empty for an update of any column.
    std::vector<std::string> columns;

    static TriggerOperation insert() { return {Kind::insert, {}}; }
    static TriggerOperation update() { return {Kind::update, {}}; }
    static TriggerOperation updateOf(std::vector<std::string> columns) {
        return {Kind::update, std::move(columns)};
    }
    static TriggerOperation deletion() { return {Kind::deletion, {}}; }

    // "INSERT", "UPDATE", "DELETE", or "UPDATE OF " and the quoted columns joined by ", ".
    std::string sql() const;

    friend bool operator==(const TriggerOperation&, const TriggerOperation&) = default;
};

// A temporary AFTER ... FOR EACH ROW trigger of the writer connection, as a value: its
// creation and drop statements are rendered from it. Only names chosen by the developer (the
// trigger's, the table's, its columns') enter the text, quoted; the condition and the body are
// SQL written by the capture code.
struct TemporaryTrigger {
    std::string name;
    std::string tableName;
    TriggerOperation operation;
    // The WHEN expression, if any.
    std::optional<std::string> condition;
    // The statements of the program, in order, each without its ";". Never empty.
    std::vector<std::string> body;
    bool ifNotExists = true;

    // "CREATE TEMPORARY TRIGGER IF NOT EXISTS "name" AFTER <operation> ON "table" FOR EACH ROW
    // [WHEN <condition>] BEGIN <statement>; ... END", on one line.
    std::string createSQL() const;

    // dropTriggerSQL of the name.
    std::string dropSQL(bool ifExists = false) const;

    friend bool operator==(const TemporaryTrigger&, const TemporaryTrigger&) = default;
};

// "DROP TRIGGER", " IF EXISTS" when asked, and the trigger's name quoted.
std::string dropTriggerSQL(std::string_view name, bool ifExists = false);

}  // namespace tessmoor
