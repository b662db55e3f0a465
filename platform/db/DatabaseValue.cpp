/*
 * Renders a value as literal-like text by visiting its storage: integers and reals as numbers,
 * text quoted, blobs in hex.
 */
#include "platform/db/DatabaseValue.h"

#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>

namespace db {
namespace {

struct Describe {
    std::ostringstream& out;

    void operator()(std::nullptr_t) const { out << "NULL"; }
    void operator()(std::int64_t value) const { out << value; }
    void operator()(double value) const {
        // max_digits10 prints enough digits to read the same double back; 0.1 prints as
        // 0.10000000000000001.
        out << std::setprecision(std::numeric_limits<double>::max_digits10) << value;
    }
    void operator()(const std::string& text) const {
        out << '\'';
        for (char c : text) {
            // Doubles each single quote, as SQL literals do.
            if (c == '\'') out << '\'';
            out << c;
        }
        out << '\'';
    }
    void operator()(const DatabaseValue::Blob& bytes) const {
        out << "X'" << std::hex << std::uppercase << std::setfill('0');
        // setw lasts one output only, so it is set per byte; 0x0A prints as 0A.
        for (auto byte : bytes) out << std::setw(2) << static_cast<int>(byte);
        out << '\'';
    }
};

}  // namespace

std::string DatabaseValue::description() const {
    std::ostringstream out;
    std::visit(Describe{out}, storage_);
    return out.str();
}

std::ostream& operator<<(std::ostream& out, const DatabaseValue& value) {
    return out << value.description();
}

}  // namespace db
