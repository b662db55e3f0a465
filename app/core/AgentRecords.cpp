/*
 * Describes the "lockEvents" and "macSessions" tables and their migrations, and converts between
 * their rows and the LockEvent and MacSession records and drafts. Each record and its draft decode
 * through one shared row reader, which reads every column before checking any. The draft's table
 * differs from the record's only in accepting an absent id. Each table description is built once,
 * on first use, and kept in a function-local static. The column order is the same in the table
 * description, the row reader and bindings(), and all three must change together.
 */
#include "app/core/AgentRecords.h"

#include "platform/db/Database.h"
#include "platform/sql/TableRecord.h"

namespace quorvane {
namespace {

using sql::ColumnDescription;
using sql::ColumnKind;
using sql::TableDescription;

// The column descriptions' defaults: empty texts, "unlocked", and the 1970 instant for
// dates. The tables' own SQL defaults differ (dates default to ''); neither is derived
// from the other.
const std::string kEmptyText = "''";
const std::string kUnlocked = "'unlocked'";
const std::string kEpoch = "'1970-01-01 00:00:00.000'";

// Builds a text column with the given default. Passing std::nullopt leaves the column without one,
// which is how every id column is declared.
ColumnDescription text(const char* name, std::optional<std::string> defaultValue) {
    return {name, ColumnKind::text, false, false, std::move(defaultValue)};
}

// Every date column gets the same epoch default, so no date column is ever left without one.
ColumnDescription date(const char* name) {
    return {name, ColumnKind::date, false, false, kEpoch};
}

// Column order is id, deviceName, localUser, state, occurredAt. LockEventRow::read decodes in this
// order and bindings() binds in it too.
TableDescription lockEventsTable() {
    return {"lockEvents",
            std::nullopt,
            {text("id", std::nullopt), text("deviceName", kEmptyText),
             text("localUser", kEmptyText), text("state", kUnlocked), date("occurredAt")},
            "id"};
}

// Column order is id, deviceName, localUser, state, updatedAt, heartbeatAt, helperVersion, which
// matches MacSessionRow::read and both bindings().
TableDescription macSessionsTable() {
    return {"macSessions",
            std::nullopt,
            {text("id", std::nullopt), text("deviceName", kEmptyText),
             text("localUser", kEmptyText), text("state", kUnlocked), date("updatedAt"),
             date("heartbeatAt"), text("helperVersion", kEmptyText)},
            "id"};
}

// The drafts describe the same table; only the id may be absent in their rows.
TableDescription draftTable(TableDescription table) {
    // front() is the id because both table builders list it first. The parameter is taken by
    // value, so the record's own description keeps a non-nullable id.
    table.columns.front().nullable = true;
    return table;
}

// One row's columns as read, shared by a record and its draft: every column is read before
// any is checked, and only the id's absence is left for the draft to accept.
struct LockEventRow {
    // The id is optional so the same reader can serve the draft. A record's decode dereferences
    // it.
    std::optional<std::string> id;
    std::string deviceName, localUser, state;
    foundation::Date occurredAt;

    // The decoder is positional: each decode call consumes the next column. Reordering these lines
    // would shift every later value into the wrong field.
    static LockEventRow read(sql::QueryDecoder& decoder, const TableDescription& table) {
        auto id = decoder.decodeText();
        auto deviceName = decoder.decodeText();
        auto localUser = decoder.decodeText();
        auto state = decoder.decodeText();
        auto occurredAt = decoder.decodeDate();
        // The check gets the caller's table, so the record and the draft check the same decoded
        // values against different nullability for the id.
        sql::requireColumns(table, id, deviceName, localUser, state, occurredAt);
        // The non-id optionals are dereferenced only after requireColumns has checked them against
        // columns that are all non-nullable.
        return {std::move(id), std::move(*deviceName), std::move(*localUser), std::move(*state),
                *occurredAt};
    }
};

struct MacSessionRow {
    std::optional<std::string> id;
    std::string deviceName, localUser, state;
    foundation::Date updatedAt, heartbeatAt;
    std::string helperVersion;

    // Seven decode calls, one per column, in table order. The two dates sit between state and
    // helperVersion.
    static MacSessionRow read(sql::QueryDecoder& decoder, const TableDescription& table) {
        auto id = decoder.decodeText();
        auto deviceName = decoder.decodeText();
        auto localUser = decoder.decodeText();
        auto state = decoder.decodeText();
        auto updatedAt = decoder.decodeDate();
        auto heartbeatAt = decoder.decodeDate();
        auto helperVersion = decoder.decodeText();
        // The call lists all seven values, so a missing one is checked before any of them is used.
        sql::requireColumns(table, id, deviceName, localUser, state, updatedAt, heartbeatAt,
                            helperVersion);
        return {std::move(id), std::move(*deviceName), std::move(*localUser),    std::move(*state),
                *updatedAt,    *heartbeatAt,           std::move(*helperVersion)};
    }
};

}  // namespace

// Created in the same column order as macSessionsTable. Here the dates default to '' rather than
// to the description's epoch.
const char* const kCreateMacSessionsSQL =
    "CREATE TABLE \"macSessions\" (\n"
    "    \"id\" TEXT PRIMARY KEY NOT NULL,\n"
    "    \"deviceName\" TEXT NOT NULL DEFAULT '',\n"
    "    \"localUser\" TEXT NOT NULL DEFAULT '',\n"
    "    \"state\" TEXT NOT NULL DEFAULT 'unlocked',\n"
    "    \"updatedAt\" TEXT NOT NULL DEFAULT '',\n"
    "    \"heartbeatAt\" TEXT NOT NULL DEFAULT '',\n"
    "    \"helperVersion\" TEXT NOT NULL DEFAULT ''\n"
    ")";

// Holds five columns, in the same order as lockEventsTable.
const char* const kCreateLockEventsSQL =
    "CREATE TABLE \"lockEvents\" (\n"
    "    \"id\" TEXT PRIMARY KEY NOT NULL,\n"
    "    \"deviceName\" TEXT NOT NULL DEFAULT '',\n"
    "    \"localUser\" TEXT NOT NULL DEFAULT '',\n"
    "    \"state\" TEXT NOT NULL DEFAULT 'unlocked',\n"
    "    \"occurredAt\" TEXT NOT NULL DEFAULT ''\n"
    ")";

// Each lambda captures nothing and runs one CREATE TABLE on the Database the migrator passes in.
void registerAgentMigrations(db::DatabaseMigrator& migrator) {
    migrator.registerMigration("Create macSessions",
                               [](db::Database& db) { db.execute(kCreateMacSessionsSQL); });
    migrator.registerMigration("Create lockEvents",
                               [](db::Database& db) { db.execute(kCreateLockEventsSQL); });
}

// ---- LockEvent ----

const TableDescription& LockEvent::tableDescription() {
    // Built on first call; C++ guarantees thread-safe, one-time initialisation of a function-local
    // static. The returned reference stays valid for the whole program.
    static const TableDescription table = lockEventsTable();
    return table;
}

LockEvent LockEvent::decode(sql::QueryDecoder& decoder) {
    // Reads with the record's table, whose id is not nullable, so the dereference of row.id below
    // relies on that check.
    auto row = LockEventRow::read(decoder, tableDescription());
    return {std::move(*row.id), std::move(row.deviceName), std::move(row.localUser),
            std::move(row.state), row.occurredAt};
}

// Binds in column order. The id binds as a plain string.
std::vector<sql::QueryBinding> LockEvent::bindings() const {
    return {id, deviceName, localUser, state, occurredAt};
}

// Copies every field, so the draft's id is always present. Only decoding can leave it absent.
LockEvent::Draft::Draft(const LockEvent& event)
    : id(event.id),
      deviceName(event.deviceName),
      localUser(event.localUser),
      state(event.state),
      occurredAt(event.occurredAt) {}

const TableDescription& LockEvent::Draft::tableDescription() {
    // Kept as a separate static from the record's table, with the id marked nullable.
    static const TableDescription table = draftTable(lockEventsTable());
    return table;
}

// Fields are assigned into a default-constructed draft, and an absent id stays std::nullopt.
LockEvent::Draft LockEvent::Draft::decode(sql::QueryDecoder& decoder) {
    auto row = LockEventRow::read(decoder, tableDescription());
    Draft draft;
    draft.id = std::move(row.id);
    draft.deviceName = std::move(row.deviceName);
    draft.localUser = std::move(row.localUser);
    draft.state = std::move(row.state);
    draft.occurredAt = row.occurredAt;
    return draft;
}

// Binds the same five columns, in the same order, as LockEvent::bindings, with the id as an
// optional.
std::vector<sql::QueryBinding> LockEvent::Draft::bindings() const {
    return {id, deviceName, localUser, state, occurredAt};
}

// ---- MacSession ----

const TableDescription& MacSession::tableDescription() {
    // Built once, on first call, like the lock event table.
    static const TableDescription table = macSessionsTable();
    return table;
}

MacSession MacSession::decode(sql::QueryDecoder& decoder) {
    // Relies on the record table's id check before *row.id is moved out.
    auto row = MacSessionRow::read(decoder, tableDescription());
    return {std::move(*row.id),
            std::move(row.deviceName),
            std::move(row.localUser),
            std::move(row.state),
            row.updatedAt,
            row.heartbeatAt,
            std::move(row.helperVersion)};
}

// The seven bindings follow the column order of macSessionsTable.
std::vector<sql::QueryBinding> MacSession::bindings() const {
    return {id, deviceName, localUser, state, updatedAt, heartbeatAt, helperVersion};
}

// Copies all seven fields, leaving the id present.
MacSession::Draft::Draft(const MacSession& session)
    : id(session.id),
      deviceName(session.deviceName),
      localUser(session.localUser),
      state(session.state),
      updatedAt(session.updatedAt),
      heartbeatAt(session.heartbeatAt),
      helperVersion(session.helperVersion) {}

const TableDescription& MacSession::Draft::tableDescription() {
    // The nullable-id copy of the sessions table, built once.
    static const TableDescription table = draftTable(macSessionsTable());
    return table;
}

// Decodes with the draft table, so a row without an id gives a draft whose id is absent.
MacSession::Draft MacSession::Draft::decode(sql::QueryDecoder& decoder) {
    auto row = MacSessionRow::read(decoder, tableDescription());
    Draft draft;
    draft.id = std::move(row.id);
    draft.deviceName = std::move(row.deviceName);
    draft.localUser = std::move(row.localUser);
    draft.state = std::move(row.state);
    draft.updatedAt = row.updatedAt;
    draft.heartbeatAt = row.heartbeatAt;
    draft.helperVersion = std::move(row.helperVersion);
    return draft;
}

// Binds in the same order as MacSession::bindings, with the id as an optional.
std::vector<sql::QueryBinding> MacSession::Draft::bindings() const {
    return {id, deviceName, localUser, state, updatedAt, heartbeatAt, helperVersion};
}

}  // namespace quorvane
