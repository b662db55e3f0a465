/*
 * Tests SQLiteQueryDecoder, which reads the columns of the current row as typed values. Most cases
 * select a single expression through fetchOneValue; the last one steps a prepared statement by
 * hand. The cases pin down NULL handling, text cut at a NUL byte, booleans, the two accepted date
 * text forms, UUID text in either case and negative integers read as unsigned. They also check
 * that the column index moves past a value even when reading it throws.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/db/Database.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "tessmoor/database/QueryStatement.h"
#include "tessmoor/database/SQLiteQueryDecoder.h"
#include "tessmoor/database/StatementOperations.h"
#include "tessmoor/database/ValueErrors.h"

namespace {

using foundation::Date;
using foundation::UUID;
using sql::QueryFragment;

const UUID kDecoderUUID = *UUID::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// 2024-03-05 07:08:09 UTC.
const Date kSecond = Date::fromTimeIntervalSince1970(1709622489.0);

class SQLiteQueryDecoderTest : public testing::Test {
protected:
    db::Database connection{"", db::Configuration{}};

    // The one column of "SELECT <expression>", read as an optional T.
    template <class T>
    std::optional<T> read(const std::string& expression) {
        // A SELECT without FROM gives exactly one row, so the optional row is dereferenced
        // directly.
        return *tessmoor::fetchOneValue<std::optional<T>>(connection,
                                                          QueryFragment("SELECT " + expression));
    }
};

TEST_F(SQLiteQueryDecoderTest, EveryReadGivesNoneForNull) {
    EXPECT_EQ(read<sql::Bytes>("NULL"), std::nullopt);
    EXPECT_EQ(read<double>("NULL"), std::nullopt);
    EXPECT_EQ(read<std::int64_t>("NULL"), std::nullopt);
    EXPECT_EQ(read<std::uint64_t>("NULL"), std::nullopt);
    EXPECT_EQ(read<std::string>("NULL"), std::nullopt);
    EXPECT_EQ(read<bool>("NULL"), std::nullopt);
    EXPECT_EQ(read<Date>("NULL"), std::nullopt);
    EXPECT_EQ(read<UUID>("NULL"), std::nullopt);
}

TEST_F(SQLiteQueryDecoderTest, ReadsValuesOfEachType) {
    EXPECT_EQ(read<sql::Bytes>("x'00ff10'"), (sql::Bytes{0x00, 0xff, 0x10}));
    EXPECT_EQ(read<sql::Bytes>("x''"), sql::Bytes());
    EXPECT_EQ(read<double>("2.5"), 2.5);
    // An integer column also reads as a double: 3 gives 3.0.
    EXPECT_EQ(read<double>("3"), 3.0);
    EXPECT_EQ(read<std::int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(read<std::uint64_t>("9223372036854775807"), 9223372036854775807ull);
    EXPECT_EQ(read<std::string>("'héllo'"), "héllo");
    EXPECT_EQ(read<std::string>("''"), "");
}

TEST_F(SQLiteQueryDecoderTest, TextEndsAtItsFirstNulByte) {
    // The text holds a NUL byte; only what comes before it is read.
    EXPECT_EQ(read<std::string>("CAST(x'610062' AS TEXT)"), "a");
    EXPECT_EQ(read<std::string>("CAST(x'00' AS TEXT)"), "");
}

TEST_F(SQLiteQueryDecoderTest, BooleansAreIntegersThatAreNotZero) {
    struct Case {
        const char* expression;
        bool expected;
    } cases[] = {{"0", false}, {"1", true},    {"2", true},
                 {"-1", true}, {"0.5", false}, {"1.5", true}};
    for (const auto& c : cases) EXPECT_EQ(read<bool>(c.expression), c.expected) << c.expression;
}

TEST_F(SQLiteQueryDecoderTest, DatesReadFromEitherDateTextForm) {
    struct Case {
        const char* expression;
        Date expected;
    } cases[] = {
        {"'2024-03-05 07:08:09'", kSecond},
        {"'2024-03-05 07:08:09.250'", kSecond.addingTimeInterval(0.25)},
    };
    for (const auto& c : cases) EXPECT_EQ(read<Date>(c.expression), c.expected) << c.expression;

    // Other date layouts, a date without a time, and plain words all throw InvalidDate, which
    // holds the text that was read without its quotes.
    for (const char* text : {"'05/03/2024 07:08:09'", "'2024-03-05'", "'soon'"}) {
        try {
            read<Date>(text);
            ADD_FAILURE() << text << " read as a date";
        } catch (const tessmoor::InvalidDate& error) {
            EXPECT_EQ("'" + error.string + "'", text);
        }
    }
}

TEST_F(SQLiteQueryDecoderTest, UUIDsReadInEitherCaseAndOtherTextIsInvalid) {
    EXPECT_EQ(read<UUID>("'6ba7b810-9dad-11d1-80b4-00c04fd430c8'"), kDecoderUUID);
    EXPECT_EQ(read<UUID>("'6BA7B810-9DAD-11D1-80B4-00C04FD430C8'"), kDecoderUUID);
    // Hex digits without hyphens and the empty string are refused as well. This decoder throws
    // InvalidUUID, where the function decoder's decodeUUID gives nullopt.
    for (const char* text : {"'word'", "'6ba7b8109dad11d180b400c04fd430c8'", "''"}) {
        EXPECT_THROW(read<UUID>(text), tessmoor::InvalidUUID) << text;
    }
}

TEST_F(SQLiteQueryDecoderTest, NegativeIntegerReadAsUnsignedOverflows) {
    try {
        read<std::uint64_t>("-1");
        FAIL() << "-1 read as unsigned";
    } catch (const tessmoor::UInt64OverflowError& error) {
        EXPECT_EQ(error.signedInteger, -1);
        EXPECT_EQ(error.debugDescription(), "UInt64OverflowError(signedInteger: -1)");
    }
    // Required, the error passes through as it is: the value is there, it just does not fit.
    EXPECT_THROW(tessmoor::fetchOneValue<std::uint64_t>(connection, QueryFragment("SELECT -1")),
                 tessmoor::UInt64OverflowError);
}

TEST_F(SQLiteQueryDecoderTest, IndexMovesPastEachValueBeforeAnyErrorAndStopsAtTheLastColumn) {
    auto statement = tessmoor::prepareQueryStatement(
        connection, QueryFragment("SELECT NULL, 'word', -1, 'day', 7"));
    ASSERT_TRUE(statement.step());
    tessmoor::SQLiteQueryDecoder decoder(statement.handle());

    // Each read moves the index forward even when it throws, so a caller that catches the error
    // next reads the following column. After the fifth column, decodeInt64 throws out_of_range and
    // the index stays at 5.
    EXPECT_EQ(decoder.decodeText(), std::nullopt);
    EXPECT_EQ(decoder.currentIndex(), 1);
    EXPECT_THROW(decoder.decodeUUID(), tessmoor::InvalidUUID);
    EXPECT_EQ(decoder.currentIndex(), 2);
    EXPECT_THROW(decoder.decodeUInt64(), tessmoor::UInt64OverflowError);
    EXPECT_EQ(decoder.currentIndex(), 3);
    EXPECT_THROW(decoder.decodeDate(), tessmoor::InvalidDate);
    EXPECT_EQ(decoder.currentIndex(), 4);
    EXPECT_EQ(decoder.decodeInt(), 7);
    EXPECT_THROW(decoder.decodeInt64(), std::out_of_range);
    EXPECT_EQ(decoder.currentIndex(), 5);
}

}  // namespace
