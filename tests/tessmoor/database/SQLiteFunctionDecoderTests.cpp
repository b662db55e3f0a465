/*
 * Tests SQLiteFunctionDecoder, which reads the arguments of an SQL function call the way the row
 * decoder reads columns. The fixture registers the function "probe". Each probe() call stores a
 * body, runs the function and keeps any exception the body threw, so no exception passes through
 * SQLite's C code. rethrow() then raises that exception in the test. The cases cover reading every
 * type in order, text that is no UUID, errors raised after the index moved, and reads past the
 * last argument.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/db/Database.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "tessmoor/database/SQLiteFunctionDecoder.h"
#include "tessmoor/database/ValueErrors.h"

namespace {

using foundation::UUID;
using tessmoor::SQLiteFunctionDecoder;

// A connection with the SQL function "probe", of any number of arguments, that hands its
// arguments to the test's `body` through a function decoder and keeps what the body threw.
class SQLiteFunctionDecoderTest : public testing::Test {
protected:
    void SetUp() override {
        // An argument count of -1 lets probe take any number of arguments. Passing this as user
        // data is how call finds the fixture.
        ASSERT_EQ(
            sqlite3_create_function_v2(connection.handle(), "probe", -1, SQLITE_UTF8, this,
                                       &SQLiteFunctionDecoderTest::call, nullptr, nullptr, nullptr),
            SQLITE_OK);
    }

    // Runs "SELECT probe(<arguments>)" with `body` reading the arguments.
    void probe(const std::string& arguments, std::function<void(SQLiteFunctionDecoder&)> body) {
        body_ = std::move(body);
        // Clears the previous body's error so that rethrow only reports this call.
        error_ = nullptr;
        connection.execute("SELECT probe(" + arguments + ")");
    }

    // Rethrows what the last body threw.
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

    db::Database connection{"", db::Configuration{}};

private:
    static void call(sqlite3_context* context, int count, sqlite3_value** arguments) {
        auto* self = static_cast<SQLiteFunctionDecoderTest*>(sqlite3_user_data(context));
        try {
            SQLiteFunctionDecoder decoder(count, arguments);
            self->body_(decoder);
        } catch (...) {
            self->error_ = std::current_exception();
        }
        // The function's result is always NULL; tests read the outcome through body_ and error_.
        sqlite3_result_null(context);
    }

    std::function<void(SQLiteFunctionDecoder&)> body_;
    std::exception_ptr error_;
};

TEST_F(SQLiteFunctionDecoderTest, ReadsArgumentsInOrderLikeTheRowDecoder) {
    probe(
        "x'0102', 2.5, 42, 'text', 2, '2024-03-05 07:08:09.250', "
        "'6BA7B810-9DAD-11D1-80B4-00C04FD430C8', NULL",
        [](SQLiteFunctionDecoder& decoder) {
            // One decode per argument, eight in all. 2 reads as true, the date text is the instant
            // 1709622489.25 seconds after 1970, and the final NULL gives nullopt, leaving the
            // index at 8.
            EXPECT_EQ(decoder.argumentCount(), 8);
            EXPECT_EQ(decoder.decodeBytes(), (sql::Bytes{1, 2}));
            EXPECT_EQ(decoder.decodeDouble(), 2.5);
            EXPECT_EQ(decoder.decodeUInt64(), 42u);
            EXPECT_EQ(decoder.decodeText(), "text");
            EXPECT_EQ(decoder.decodeBool(), true);
            EXPECT_EQ(decoder.decodeDate(),
                      foundation::Date::fromTimeIntervalSince1970(1709622489.25));
            EXPECT_EQ(decoder.decodeUUID(), UUID::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
            EXPECT_EQ(decoder.decodeInt64(), std::nullopt);
            EXPECT_EQ(decoder.currentIndex(), 8);
        });
    rethrow();
}

TEST_F(SQLiteFunctionDecoderTest, TextThatIsNoUUIDIsNoneAndARequiredOneIsMissing) {
    probe("'word'", [](SQLiteFunctionDecoder& decoder) {
        // Here decodeUUID gives nullopt for non-UUID text. sql::decode<UUID> demands a value and
        // so throws MissingRequiredColumn.
        EXPECT_EQ(decoder.decodeUUID(), std::nullopt);
        EXPECT_EQ(decoder.currentIndex(), 1);
    });
    rethrow();

    probe("'word'", [](SQLiteFunctionDecoder& decoder) { sql::decode<UUID>(decoder); });
    EXPECT_THROW(rethrow(), sql::MissingRequiredColumn);
}

TEST_F(SQLiteFunctionDecoderTest, ValueErrorsAreRaisedAfterTheIndexMoved) {
    struct Case {
        const char* argument;
        std::function<void(SQLiteFunctionDecoder&)> read;
        std::function<void()> expectError;
    } cases[] = {
        {"-1", [](auto& decoder) { decoder.decodeUInt64(); },
         [this] { EXPECT_THROW(rethrow(), tessmoor::UInt64OverflowError); }},
        {"'tomorrow'", [](auto& decoder) { decoder.decodeDate(); },
         [this] { EXPECT_THROW(rethrow(), tessmoor::InvalidDate); }},
    };
    for (const auto& c : cases) {
        // -1 marks that the catch never ran. Both reads must have moved the index to 1 before
        // throwing.
        int indexAfter = -1;
        probe(c.argument, [&](SQLiteFunctionDecoder& decoder) {
            try {
                c.read(decoder);
            } catch (...) {
                indexAfter = decoder.currentIndex();
                throw;
            }
        });
        c.expectError();
        EXPECT_EQ(indexAfter, 1) << c.argument;
    }
}

TEST_F(SQLiteFunctionDecoderTest, ReadingPastTheLastArgumentIsRefused) {
    probe("1", [](SQLiteFunctionDecoder& decoder) {
        decoder.decodeInt64();
        decoder.decodeInt64();
    });
    EXPECT_THROW(rethrow(), std::out_of_range);

    probe("", [](SQLiteFunctionDecoder& decoder) { decoder.decodeText(); });
    EXPECT_THROW(rethrow(), std::out_of_range);

    // A decoder built with no arguments and a null array must throw out_of_range on its first
    // read.
    SQLiteFunctionDecoder withoutArguments(0, nullptr);
    EXPECT_THROW(withoutArguments.decodeBytes(), std::out_of_range);
}

}  // namespace
