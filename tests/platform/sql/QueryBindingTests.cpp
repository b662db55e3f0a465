/*
 * Tests sql::QueryBinding: which Kind and debug literal each C++ value turns into, and when two
 * bindings are equal and hash alike. It also tests how an invalid binding keeps the error of a
 * failed conversion. Each table of cases runs under SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/UUID.h"
#include "platform/sql/QueryBinding.h"

namespace {

using sql::Bytes;
using sql::QueryBinding;
using Kind = sql::QueryBinding::Kind;

const foundation::UUID kUUID = *foundation::UUID::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

TEST(QueryBinding, MadeFromCppValuesKeepsKindAndValue) {
    struct Case {
        const char* name;
        QueryBinding binding;
        Kind kind;
        const char* debug;
    };
    const std::string text = "it's";
    // A string literal must land as text even though a const char* also converts to bool. Text
    // literals double an inner quote, and bytes show as uppercase hex inside X''.
    const Case cases[] = {
        {"bool", true, Kind::boolean, "1"},
        {"int", 5, Kind::int64, "5"},
        {"negative long", -7L, Kind::int64, "-7"},
        {"unsigned", 5u, Kind::uint64, "5"},
        {"largest unsigned", std::numeric_limits<std::uint64_t>::max(), Kind::uint64,
         "18446744073709551615"},
        {"double", 2.5, Kind::real, "2.5"},
        {"float", 0.25f, Kind::real, "0.25"},
        {"string literal is text, not bool", "it's", Kind::text, "'it''s'"},
        {"std::string", text, Kind::text, "'it''s'"},
        {"string_view", std::string_view(text).substr(0, 2), Kind::text, "'it'"},
        {"bytes", Bytes{0x0a, 0xff}, Kind::bytes, "X'0AFF'"},
        {"empty bytes", Bytes{}, Kind::bytes, "X''"},
        {"date", foundation::Date(731315289.25), Kind::date, "'2024-03-05 07:08:09.250'"},
        {"uuid", kUUID, Kind::uuid, "'6ba7b810-9dad-11d1-80b4-00c04fd430c8'"},
        {"absent optional", std::optional<int>(), Kind::null, "NULL"},
        {"present optional", std::optional<std::string>("x"), Kind::text, "'x'"},
        {"nullopt", std::nullopt, Kind::null, "NULL"},
        {"null C string", static_cast<const char*>(nullptr), Kind::null, "NULL"},
        {"default", QueryBinding(), Kind::null, "NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.binding.kind(), c.kind);
        // value() is a variant whose alternative index equals the Kind's number, so the two orders
        // must stay in step.
        EXPECT_EQ(c.binding.value().index(), static_cast<std::size_t>(c.kind));
        EXPECT_EQ(c.binding.debugDescription(), c.debug);
    }
}

TEST(QueryBinding, EqualityAndHashFollowKindAndValue) {
    struct Case {
        const char* name;
        QueryBinding a;
        QueryBinding b;
        bool equal;
    };
    // Equality here is not double ==: NaN equals itself and 0.0 equals -0.0, so their hashes must
    // agree as well.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto invalid = [](const char* message) {
        return QueryBinding::invalid(std::make_exception_ptr(foundation::InvalidDate(message)));
    };
    // An invalid binding compares by its error. A copy shares the exception_ptr and is equal; a
    // new error with the same message is not.
    const QueryBinding failed = invalid("x");
    // The same value under another kind, such as 5 and 5u or true and 1, is unequal.
    const Case cases[] = {
        {"same integer", 5, 5L, true},
        {"signed and unsigned 5", 5, 5u, false},
        {"true and 1", true, 1, false},
        {"text and its bytes", "a", Bytes{'a'}, false},
        {"date and its interval", foundation::Date(3.0), 3.0, false},
        {"zero and negative zero", 0.0, -0.0, true},
        {"NaN equals itself", nan, nan, true},
        {"uuid and its text", kUUID, kUUID.lowercaseString(), false},
        {"nulls", QueryBinding(), std::nullopt, true},
        {"null and empty text", QueryBinding(), "", false},
        {"invalid and its copy", failed, QueryBinding(failed), true},
        {"invalid made from another error", failed, invalid("x"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Every case is checked for equality with itself, which matters for NaN.
        EXPECT_EQ(c.a == c.a, true);
        if (c.equal) {
            // Hashes are compared only for equal pairs, since unequal pairs may collide.
            EXPECT_EQ(std::hash<QueryBinding>{}(c.a), std::hash<QueryBinding>{}(c.b));
        }
    }
}

TEST(QueryBinding, InvalidBindingCarriesTheConversionError) {
    const QueryBinding binding =
        QueryBinding::invalid(std::make_exception_ptr(foundation::InvalidDate("not a date")));
    ASSERT_EQ(binding.kind(), Kind::invalid);
    const auto& invalid = std::get<QueryBinding::Invalid>(binding.value());
    // The description names the error type, not its message; the message is reached through the
    // underlying exception_ptr.
    EXPECT_EQ(invalid.description, "The operation couldn't be completed. (InvalidDate)");
    std::exception_ptr underlying;
    try {
        invalid.throwError();
    } catch (const sql::QueryBindingError& error) {
        EXPECT_EQ(error.localizedDescription(), invalid.description);
        underlying = error.underlying;
    }
    ASSERT_TRUE(underlying);
    // The inner catch reads the message and then rethrows, so EXPECT_THROW still sees the original
    // InvalidDate.
    EXPECT_THROW(
        {
            try {
                std::rethrow_exception(underlying);
            } catch (const foundation::InvalidDate& error) {
                EXPECT_EQ(error.string, "not a date");
                throw;
            }
        },
        foundation::InvalidDate);
    // A null exception_ptr cannot make an invalid binding.
    EXPECT_THROW(QueryBinding::invalid(nullptr), std::invalid_argument);
}

}  // namespace
