#pragma once

#include <string>

namespace exchangetest {

// The agent's "macSessions" table as the agent creates it.
inline constexpr const char* kMacSessionsSchema = R"(
    CREATE TABLE "macSessions" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "deviceName" TEXT NOT NULL DEFAULT '',
        "localUser" TEXT NOT NULL DEFAULT '',
        "state" TEXT NOT NULL DEFAULT 'unlocked',
        "updatedAt" TEXT NOT NULL DEFAULT '',
        "heartbeatAt" TEXT NOT NULL DEFAULT '',
        "helperVersion" TEXT NOT NULL DEFAULT '');)";

// The agent's two tables, "macSessions" and "lockEvents", as the agent creates them.
inline const std::string kAgentTablesSchema = std::string(kMacSessionsSchema) + R"(
    CREATE TABLE "lockEvents" (
        "id" TEXT PRIMARY KEY NOT NULL,
        "deviceName" TEXT NOT NULL DEFAULT '',
        "localUser" TEXT NOT NULL DEFAULT '',
        "state" TEXT NOT NULL DEFAULT 'unlocked',
        "occurredAt" TEXT NOT NULL DEFAULT '');)";

}  // namespace exchangetest
