#include "platform/cloudkit/SyncEngineStateSerialization.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <utility>

namespace ck {

namespace {

// As deep as a stored archive may nest; a saved state is a few levels deep.
constexpr std::size_t kMaximumDepth = 64;

// Checks that the text is one JSON value nested at most kMaximumDepth deep, without
// building it. The library's event parser keeps its own stack on the heap, so a hostile
// text cannot exhaust the call stack; the depth is refused as it is reached.
class ShapeCheck final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::string reason;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return open(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        reason = error.what();
        return false;
    }

private:
    bool open() {
        if (++depth_ <= kMaximumDepth) return true;
        reason = "nested deeper than " + std::to_string(kMaximumDepth) + " levels";
        return false;
    }
    bool close() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
};

}  // namespace

SyncEngineStateSerialization::SyncEngineStateSerialization(std::string jsonText)
    : jsonText_(std::move(jsonText)) {}

SyncEngineStateSerialization SyncEngineStateSerialization::fromJSONText(std::string_view text) {
    ShapeCheck check;
    if (!nlohmann::json::sax_parse(text, &check)) {
        throw StateSerializationDecodingError(std::move(check.reason));
    }
    return SyncEngineStateSerialization(std::string(text));
}

}  // namespace ck
