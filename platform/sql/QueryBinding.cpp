/*
 * Implements the parts of QueryBinding that must look at every kind of value: a debug literal, a
 * hash and equality. Each is a std::visit over the variant, with one case per alternative. Doubles
 * and dates go through sameDouble and hashDouble, so bindings that compare equal also hash alike,
 * NaN and signed zero included. An invalid binding is made only through invalid(), which stores
 * the error together with its description; throwError turns it back into a QueryBindingError.
 */
#include "platform/sql/QueryBinding.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/sql/HashCombine.h"
#include "platform/sql/Quoting.h"

namespace sql {
namespace {

// Lets a set of lambdas act as one visitor. Each lambda handles the alternative that matches its
// parameter type.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Plain == would make a NaN binding unequal to itself, which breaks the rule that a binding equals
// its own copies.
bool sameDouble(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Every NaN gets the same hash because sameDouble makes all NaNs equal.
std::size_t hashDouble(double value) {
    if (std::isnan(value)) return 0x7ff8;
    if (value == 0) return 0;  // 0.0 and -0.0 are equal, so they must hash alike
    return std::hash<double>{}(value);
}

// std::to_chars without a format gives the shortest text that reads back as the same double, so
// 0.1 gives "0.1".
std::string shortestText(double value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Each byte gives two upper-case hex digits, high nibble first: bytes {0x3C, 0x0A} give X'3C0A'.
std::string hexLiteral(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out = "X'";
    for (auto byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    out.push_back('\'');
    return out;
}

// If the date cannot be formatted, the debug form falls back to its seconds since the reference
// date instead of throwing from a logging call.
std::string dateLiteral(foundation::Date date) {
    try {
        return quoteLiteral(foundation::formatDateText(date));
    } catch (const std::exception&) {
        return "<date " + shortestText(date.timeIntervalSinceReferenceDate()) + ">";
    }
}

}  // namespace

void QueryBinding::Invalid::throwError() const {
    throw QueryBindingError(error, description);
}

// Delegating to the default constructor starts the binding at NULL, so only a non-null pointer
// replaces it with text.
QueryBinding::QueryBinding(const char* value) : QueryBinding() {
    if (value) value_ = std::string(value);
}

QueryBinding QueryBinding::invalid(std::exception_ptr error) {
    // A null error is rejected because equality and throwError both go through the stored
    // exception_ptr.
    if (!error) throw std::invalid_argument("an invalid query binding needs its error");
    QueryBinding binding;
    binding.value_ = Invalid{error, foundation::describe(error)};
    return binding;
}

std::string QueryBinding::debugDescription() const {
    return std::visit(
        Overloaded{
            [](const Bytes& v) { return hexLiteral(v); },
            [](bool v) { return std::string(v ? "1" : "0"); },
            [](double v) { return shortestText(v); },
            [](foundation::Date v) { return dateLiteral(v); },
            [](std::int64_t v) { return std::to_string(v); },
            [](const std::string& v) { return quoteLiteral(v); },
            [](std::uint64_t v) { return std::to_string(v); },
            [](const foundation::UUID& v) { return quoteLiteral(v.lowercaseString()); },
            [](const Invalid& v) { return "<invalid binding: " + v.description + ">"; },
            [](Null) { return std::string("NULL"); },
        },
        value_);
}

std::size_t QueryBinding::hash() const {
    const std::size_t valueHash = std::visit(
        Overloaded{
            [](const Bytes& v) {
                return std::hash<std::string_view>{}(
                    std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
            },
            [](bool v) { return std::hash<bool>{}(v); },
            [](double v) { return hashDouble(v); },
            [](foundation::Date v) { return hashDouble(v.timeIntervalSinceReferenceDate()); },
            [](std::int64_t v) { return std::hash<std::int64_t>{}(v); },
            [](const std::string& v) { return std::hash<std::string>{}(v); },
            [](std::uint64_t v) { return std::hash<std::uint64_t>{}(v); },
            [](const foundation::UUID& v) { return std::hash<foundation::UUID>{}(v); },
            [](const Invalid& v) { return std::hash<std::string>{}(v.description); },
            [](Null) { return std::size_t{0}; },
        },
        value_);
    // Seeding with the variant index keeps the kinds apart. int64 1 and uint64 1 are unequal, and
    // they usually hash differently too.
    return hashCombine(value_.index(), valueHash);
}

bool operator==(const QueryBinding& a, const QueryBinding& b) {
    // Kinds are compared first, so the std::get below always finds the alternative that left
    // holds.
    if (a.value_.index() != b.value_.index()) return false;
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            const auto& right = std::get<T>(b.value_);
            if constexpr (std::is_same_v<T, double>) {
                return sameDouble(left, right);
            } else if constexpr (std::is_same_v<T, foundation::Date>) {
                return sameDouble(left.timeIntervalSinceReferenceDate(),
                                  right.timeIntervalSinceReferenceDate());
            } else if constexpr (std::is_same_v<T, QueryBinding::Invalid>) {
                // exception_ptr equality is identity. Copies of one binding share the pointer,
                // while bindings built from separately thrown errors are unequal even when their
                // descriptions match.
                return left.error == right.error;
            } else {
                return left == right;
            }
        },
        a.value_);
}

std::string QueryBindingError::debugDescription() const {
    return "QueryBindingError(underlying: " + description + ")";
}

}  // namespace sql
