/*
 * Tests sql::QueryDecoder over rows read from a sqltest::TestDatabase. Each read moves the cursor
 * one column, even a read that throws, and MissingRequiredColumn says how many columns back the
 * bad one lies. A record reads all its columns before naming the first required NULL. An optional
 * read turns only that missing-value error into none, while other errors pass through. Kelvin is a
 * single-column type with an error of its own.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/sql/QueryDecoder.h"
#include "platform/sql/TableRecord.h"
#include "tests/platform/sql/Note.h"
#include "tests/platform/sql/TestDatabase.h"

namespace {

using sql::MissingRequiredColumn;
using sql::QueryBinding;
using sql::QueryFragment;
using sqltest::Note;
using sqltest::Row;
using sqltest::RowDecoder;

// A value that reads itself from one column and refuses impossible values.
struct Kelvin {
    double degrees;
    // requireValue turns a NULL into the missing-value error, which an optional read maps to none.
    // A negative reading throws out_of_range, which an optional read does not map.
    static Kelvin decode(sql::QueryDecoder& decoder) {
        const double degrees = sql::requireValue(decoder.decodeDouble());
        if (degrees < 0) throw std::out_of_range("below absolute zero");
        return {degrees};
    }
};
static_assert(sql::QueryRepresentable<Kelvin>);
static_assert(sql::QueryRepresentable<Note>);

// The column the cursor would name for a MissingRequiredColumn thrown at this position.
int missingColumn(const RowDecoder& decoder, const MissingRequiredColumn& error) {
    // After a failed read of column 1 the cursor is at 2 and columnsBack is 1, giving 1.
    return decoder.currentIndex() - error.columnsBack;
}

TEST(QueryDecoder, RequiredReadOfNullNamesTheColumnJustRead) {
    sqltest::TestDatabase db;
    const Row row = db.rows(QueryFragment("SELECT 1, NULL, 'x', NULL"))[0];
    RowDecoder decoder(row);
    EXPECT_EQ(sql::decode<std::int64_t>(decoder), 1);
    try {
        sql::decode<std::string>(decoder);
        FAIL() << "a NULL was read as a required text";
    } catch (const MissingRequiredColumn& error) {
        EXPECT_EQ(missingColumn(decoder, error), 1);
    }
    // The failed read still moved past column 1, so this read gets 'x'.
    EXPECT_EQ(sql::decode<std::optional<std::string>>(decoder), "x");
    EXPECT_EQ(sql::decode<std::optional<foundation::UUID>>(decoder), std::nullopt);
    EXPECT_EQ(decoder.currentIndex(), 4);
}

TEST(QueryDecoder, RecordReadsEveryColumnThenReportsTheFirstNullRequiredOne) {
    sqltest::TestDatabase db;
    db.script(
        "CREATE TABLE n (id, title, body, createdAt, rating, isPinned, titleLength);"
        "INSERT INTO n VALUES ('ab000000-0000-0000-0000-000000000001', 'a', NULL, "
        "'2024-03-05 07:08:09.250', NULL, 1, 1)");
    struct Case {
        const char* name;
        const char* change;
        std::optional<int> missing;
    };
    const Case cases[] = {
        {"optional columns NULL", "", std::nullopt},
        {"first required column NULL", "id = NULL", 0},
        {"one required column NULL", "createdAt = NULL", 3},
        {"several: the first in column order", "isPinned = NULL, title = NULL, titleLength = NULL",
         1},
        {"the last column", "titleLength = NULL", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is copied out before the rollback, so every case sees only its own change and
        // the next case starts from the inserted row.
        db.script("SAVEPOINT s");
        if (*c.change) db.script(std::string("UPDATE n SET ") + c.change);
        RowDecoder decoder(db.rows(QueryFragment("SELECT * FROM n"))[0]);
        db.script("ROLLBACK TO s; RELEASE s");
        try {
            const Note note = sql::decode<Note>(decoder);
            EXPECT_FALSE(c.missing) << "decoded despite a NULL required column";
            EXPECT_EQ(note.title, "a");
            EXPECT_EQ(note.body, std::nullopt);
            EXPECT_EQ(note.createdAt, foundation::Date(731315289.25));
        } catch (const MissingRequiredColumn& error) {
            EXPECT_EQ(missingColumn(decoder, error), c.missing);
        }
        EXPECT_EQ(decoder.currentIndex(), 7) << "every column is read before the check";
    }
}

// Note has seven columns, so two flags break requireColumns' rule of one flag per column.
TEST(QueryDecoder, RequireColumnsNeedsOneFlagPerColumn) {
    const bool tooFew[] = {true, true};
    EXPECT_THROW(sql::requireColumns(Note::tableDescription(), tooFew), std::logic_error);
}

TEST(QueryDecoder, OptionalValueReadGivesNoneOnlyForAMissingRequiredValue) {
    sqltest::TestDatabase db;
    struct Case {
        const char* name;
        const char* select;
        std::optional<double> degrees;
        bool throws;
    };
    const Case cases[] = {
        {"value", "SELECT 3.5", 3.5, false},
        {"NULL", "SELECT NULL", std::nullopt, false},
        {"the type's own error passes through", "SELECT -1.0", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowDecoder decoder(db.rows(QueryFragment(c.select))[0]);
        if (c.throws) {
            // -1.0 is not NULL, so the type's out_of_range escapes instead of becoming none.
            EXPECT_THROW(decoder.decodeValue<Kelvin>(), std::out_of_range);
            continue;
        }
        const auto value = sql::decode<std::optional<Kelvin>>(decoder);
        EXPECT_EQ(value ? std::optional(value->degrees) : std::nullopt, c.degrees);
    }

    // A record whose required column is NULL is an absent record, after all its columns.
    RowDecoder decoder(
        db.rows(QueryFragment("SELECT 'ab000000-0000-0000-0000-000000000001', NULL, "
                              "NULL, '2024-03-05 07:08:09', NULL, 0, 0, 'next'"))[0]);
    // body and rating are NULL too but optional; the NULL in title alone makes the record absent.
    EXPECT_EQ(sql::decode<std::optional<Note>>(decoder), std::nullopt);
    EXPECT_EQ(sql::decode<std::string>(decoder), "next");
}

}  // namespace
