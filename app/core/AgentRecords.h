#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/db/DatabaseMigrator.h"
#include "platform/foundation/Date.h"
#include "platform/sql/QueryBinding.h"
#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableDescription.h"

namespace quorvane {

// One recorded change of the computer's state: a row of "lockEvents". `state` is plain
// text here, not LockState: a row synchronized from elsewhere decodes whatever it holds.
// Equality compares the fields in order; texts compare byte for byte.
struct LockEvent {
    std::string id;  // a new UUID in upper case
    std::string deviceName;
    std::string localUser;
    std::string state;
    foundation::Date occurredAt;

    static const sql::TableDescription& tableDescription();
    static LockEvent decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
    friend bool operator==(const LockEvent&, const LockEvent&) = default;

    // The insertable form: the same columns, with the id allowed to be absent.
    struct Draft {
        std::optional<std::string> id;
        std::string deviceName;
        std::string localUser;
        std::string state;
        foundation::Date occurredAt;

        Draft() = default;
        explicit Draft(const LockEvent& event);
        static const sql::TableDescription& tableDescription();
        static Draft decode(sql::QueryDecoder& decoder);
        std::vector<sql::QueryBinding> bindings() const;
        friend bool operator==(const Draft&, const Draft&) = default;
    };
};

// One row per computer and login user in "macSessions", rewritten on every change and
// every heartbeat.
struct MacSession {
    std::string id;  // "<device id>::<login name>"
    std::string deviceName;
    std::string localUser;
    std::string state;
    foundation::Date updatedAt;    // when the state last changed
    foundation::Date heartbeatAt;  // when the row was last written
    std::string helperVersion;

    static const sql::TableDescription& tableDescription();
    static MacSession decode(sql::QueryDecoder& decoder);
    std::vector<sql::QueryBinding> bindings() const;
    friend bool operator==(const MacSession&, const MacSession&) = default;

    struct Draft {
        std::optional<std::string> id;
        std::string deviceName;
        std::string localUser;
        std::string state;
        foundation::Date updatedAt;
        foundation::Date heartbeatAt;
        std::string helperVersion;

        Draft() = default;
        explicit Draft(const MacSession& session);
        static const sql::TableDescription& tableDescription();
        static Draft decode(sql::QueryDecoder& decoder);
        std::vector<sql::QueryBinding> bindings() const;
        friend bool operator==(const Draft&, const Draft&) = default;
    };
};

// The tables' DDL, stored and run exactly as written.
extern const char* const kCreateMacSessionsSQL;
extern const char* const kCreateLockEventsSQL;

// Registers "Create macSessions", then "Create lockEvents".
void registerAgentMigrations(db::DatabaseMigrator& migrator);

}  // namespace quorvane
