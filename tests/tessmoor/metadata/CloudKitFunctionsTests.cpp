/*
 * Tests the SQL functions the capture registers on the pool's writer connection. They check which
 * functions exist, with what argument count and flags, and that readers have none. They check that
 * the current-time function returns the time dependency in scope, or the real-time clock when none
 * is set, and how clock readings become nanoseconds. They also cover how the permission function
 * judges an archived share and how octet_length counts bytes. Most tests go through `call`, which
 * runs one SELECT in a pool write and takes the first value of its row.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "platform/cloudkit/RecordArchive.h"
#include "platform/cloudkit/Share.h"
#include "platform/db/DatabaseError.h"
#include "platform/foundation/Dependencies.h"
#include "tessmoor/metadata/CloudKitFunctions.h"
#include "tessmoor/metadata/CurrentTimeGenerator.h"
#include "tests/platform/db/ThrownDatabaseError.h"
#include "tests/tessmoor/metadata/CaptureFixture.h"

namespace {

using db::DatabaseValue;
using metadatatest::CaptureFixture;

class CloudKitFunctionsTest : public CaptureFixture {
protected:
    // Runs on the writer because only that connection has the functions; the SELECT must yield a
    // row for `value()` to have something to return.
    DatabaseValue call(const std::string& sql, std::vector<DatabaseValue> arguments = {}) {
        return pool->write([&](db::Database& db) { return db.fetchOne(sql, arguments).value(); });
    }
};

using FunctionRow = std::tuple<std::string, std::int64_t, std::int64_t>;  // name, narg, flags

std::vector<FunctionRow> registeredFunctions(db::Database& db) {
    // Keeps only non-builtin functions named tessmoor_icloud_… or octet_length. The underscores
    // are escaped so LIKE does not read them as any-character wildcards. ORDER BY name makes the
    // result comparable, element by element, with a sorted expected list.
    auto statement = db.makeStatement(
        "SELECT name, narg, flags FROM pragma_function_list WHERE builtin = 0 AND "
        "(name LIKE 'tessmoor\\_icloud\\_%' ESCAPE '\\' OR name = 'octet_length') ORDER BY name");
    std::vector<FunctionRow> rows;
    while (statement.step()) {
        rows.emplace_back(std::get<std::string>(statement.columnValue(0).storage()),
                          std::get<std::int64_t>(statement.columnValue(1).storage()),
                          std::get<std::int64_t>(statement.columnValue(2).storage()));
    }
    return rows;
}

TEST_F(CloudKitFunctionsTest, TheWriterHasTheFunctionsWithTheirArgumentCountsAndReadersNone) {
    // The SQLITE_DETERMINISTIC flag bit: only hasPermission and octet_length carry it, and every
    // other function has flags 0.
    constexpr std::int64_t kDeterministic = 0x800;
    // The list gives names in lower case.
    std::vector<FunctionRow> expected{
        {"tessmoor_icloud_basewithsentvalues", 2, 0},
        {"tessmoor_icloud_currentownername", 0, 0},
        {"tessmoor_icloud_currenttime", 0, 0},
        {"tessmoor_icloud_currentzonename", 0, 0},
        {"tessmoor_icloud_diddelete", 5, 0},
        {"tessmoor_icloud_didupdate", 6, 0},
        {"tessmoor_icloud_haspermission", 1, kDeterministic},
        {"tessmoor_icloud_syncengineissynchronizingchanges", 0, 0},
    };
    // SQLite from 3.43 brings its own.
    if (!tessmoor::sqliteHasOctetLength()) {
        // "octet_length" sorts before every "tessmoor_…" name, so putting it at the front keeps
        // the list in ORDER BY order.
        expected.insert(expected.begin(), FunctionRow{"octet_length", 1, kDeterministic});
    }
    EXPECT_EQ(pool->write(registeredFunctions), expected);
    // Reader connections get no registrations, so the list is empty.
    EXPECT_EQ(pool->read(registeredFunctions), std::vector<FunctionRow>{});

    // Registering again replaces; nothing doubles.
    userDatabase->write([&](db::Database& db) { tessmoor::registerCloudKitFunctions(db, target); });
    // The second registration goes through userDatabase, which wraps the same pool, so it reaches
    // the same writer; the list must still match one entry per name.
    EXPECT_EQ(pool->write(registeredFunctions), expected);
}

TEST_F(CloudKitFunctionsTest, CurrentTimeIsTheWritingThreadsDependencyOnEveryCall) {
    tessmoor::CurrentTimeGenerator fixed = tessmoor::currentTime();
    fixed.setNow(1'234'567);
    foundation::withDependencies(
        [&](auto& values) { values.template set<tessmoor::CurrentTimeGeneratorKey>(fixed); },
        [&] {
            // Both calls sit in one statement, and each must return the fixed 1'234'567 rather
            // than a clock reading.
            const auto twoCalls = [](db::Database& db) {
                auto statement = db.makeStatement(
                    "SELECT \"tessmoor_icloud_currentTime\"(), \"tessmoor_icloud_currentTime\"()");
                statement.step();
                return std::vector{statement.columnValue(0), statement.columnValue(1)};
            };
            const std::vector expected{DatabaseValue(1'234'567), DatabaseValue(1'234'567)};
            EXPECT_EQ(pool->write(twoCalls), expected);
            // writeAsync runs the body off this call and `get()` waits for it; the same result
            // shows the dependency set here also reaches that write.
            EXPECT_EQ(userDatabase->writeAsync(twoCalls).get(), expected);

            // The metadata trigger stamps userModificationTime through the same function, so the
            // row gets the fixed value as well.
            appWrite(insertMetadata("stamped", "zone"));
            EXPECT_EQ(appFetch("SELECT \"userModificationTime\" FROM \"tessmoor_icloud_metadata\""),
                      DatabaseValue(1'234'567));
        });
}

TEST_F(CloudKitFunctionsTest, CurrentTimeReadsTheRealTimeClockUnlessSet) {
    // Converts the clock the same way the function does, so the three numbers are comparable.
    const auto clock = [] {
        timespec reading{};
        clock_gettime(CLOCK_REALTIME, &reading);
        return tessmoor::nanosecondsSinceEpoch(reading, true);
    };
    const auto before = clock();
    const auto value =
        std::get<std::int64_t>(call("SELECT \"tessmoor_icloud_currentTime\"()").storage());
    const auto after = clock();
    // With no dependency set, the value must fall between the two readings taken around it.
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);
}

TEST(CurrentTimeGenerator, ReadingsBecomeNanosecondsFailuresZeroAndOverflowSaturates) {
    constexpr auto kLargest = std::numeric_limits<std::int64_t>::max();
    // Each case traces the conversion. 1'700'000'000 s and 123'456'789 ns give
    // 1'700'000'000'123'456'789. A failed read gives 0 whatever the fields hold. -1 s +
    // 999'999'999 ns is -1 ns, which clamps to 0. kLargest splits into 9'223'372'036 s and
    // 854'775'807 ns, which recombine exactly; one more nanosecond, or kLargest seconds, saturate
    // at kLargest.
    struct Case {
        const char* name;
        timespec reading;
        bool succeeded;
        std::int64_t expected;
    } cases[] = {
        {"epoch", {0, 0}, true, 0},
        {"ordinary", {1'700'000'000, 123'456'789}, true, 1'700'000'000'123'456'789},
        {"failed read", {1'700'000'000, 5}, false, 0},
        {"before 1970", {-1, 999'999'999}, true, 0},
        {"last representable",
         {kLargest / 1'000'000'000, kLargest % 1'000'000'000},
         true,
         kLargest},
        {"one nanosecond past",
         {kLargest / 1'000'000'000, kLargest % 1'000'000'000 + 1},
         true,
         kLargest},
        {"far past", {kLargest, 0}, true, kLargest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tessmoor::nanosecondsSinceEpoch(c.reading, c.succeeded), c.expected);
    }
}

TEST_F(CloudKitFunctionsTest, HasPermissionFollowsThePublicThenTheCurrentUsersPermission) {
    using ck::ParticipantPermission;
    // Every participant is an accepted private user, so only the name and permission vary between
    // cases.
    const auto participant = [](std::string name, ParticipantPermission permission) {
        return ck::ShareParticipant{std::move(name), ck::ParticipantRole::privateUser,
                                    ck::ParticipantAcceptanceStatus::accepted, permission};
    };
    // With no share the argument is NULL, giving 1. A read-write public permission gives 1
    // whatever the participants hold. Otherwise only the participant named kCurrentUserDefaultName
    // counts: read-write gives 1, anything else or no such participant gives 0, and "_someoneElse"
    // is ignored.
    struct Case {
        const char* name;
        std::optional<ParticipantPermission> publicPermission;  // none: no share at all
        std::vector<ck::ShareParticipant> participants;
        std::int64_t expected;
    } cases[] = {
        {"no share", std::nullopt, {}, 1},
        {"public read-write, no current user", ParticipantPermission::readWrite, {}, 1},
        {"public read-write, current user read-only",
         ParticipantPermission::readWrite,
         {participant(ck::kCurrentUserDefaultName, ParticipantPermission::readOnly)},
         1},
        {"public none, no current user",
         ParticipantPermission::none,
         {participant("_someoneElse", ParticipantPermission::readWrite)},
         0},
        {"public read-only, no current user", ParticipantPermission::readOnly, {}, 0},
        {"public read-only, current user read-write",
         ParticipantPermission::readOnly,
         {participant(ck::kCurrentUserDefaultName, ParticipantPermission::readWrite)},
         1},
        {"public read-only, current user read-only",
         ParticipantPermission::readOnly,
         {participant(ck::kCurrentUserDefaultName, ParticipantPermission::readOnly)},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Default-constructed, so it stays NULL for the no-share case.
        DatabaseValue argument;
        if (c.publicPermission) {
            ck::Share share(ck::RecordID("share", ck::RecordZoneID("zone")));
            share.setPublicPermission(*c.publicPermission);
            share.setParticipants(c.participants);
            // The share's archived system fields are the bytes the function parses.
            argument = DatabaseValue(ck::archiveSystemFields(share));
        }
        EXPECT_EQ(call("SELECT \"tessmoor_icloud_hasPermission\"(?)", {argument}),
                  DatabaseValue(c.expected));
    }
}

TEST_F(CloudKitFunctionsTest, HasPermissionFailsTheStatementForBytesThatAreNoShare) {
    const ck::Record record("t", ck::RecordID("a:t", ck::RecordZoneID("zone")));
    // Arbitrary bytes and a valid archive of a plain record, not a share, must both make the
    // statement fail with a non-empty message.
    for (const auto& bytes : {DatabaseValue::Blob{0x00, 0x01, 0xff},
                              DatabaseValue::Blob(ck::archiveSystemFields(record))}) {
        const auto error = thrownDatabaseError(
            [&] { call("SELECT \"tessmoor_icloud_hasPermission\"(?)", {DatabaseValue(bytes)}); });
        EXPECT_FALSE(error.message().empty());
    }
}

TEST_F(CloudKitFunctionsTest, OctetLengthCountsTheBytesOfTextAndBlobs) {
    // Counts bytes, not characters. "abc:lockEvents" is 14 bytes, the two-byte letter counts 2,
    // and empty text counts 0. NULL gives NULL, and a blob counts each of its 4 bytes, the zero
    // byte included.
    struct Case {
        const char* name;
        DatabaseValue argument;
        DatabaseValue expected;
    } cases[] = {
        {"ASCII", DatabaseValue("abc:lockEvents"), DatabaseValue(14)},
        {"two-byte letter", DatabaseValue("\xc3\xa9"), DatabaseValue(2)},
        {"empty text", DatabaseValue(""), DatabaseValue(0)},
        {"NULL", DatabaseValue(), DatabaseValue()},
        {"BLOB", DatabaseValue(DatabaseValue::Blob{0x00, 0xc3, 0xa9, 0xff}), DatabaseValue(4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call("SELECT octet_length(?)", {c.argument}), c.expected);
    }
}

}  // namespace
