#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Error.h"

namespace ck {

// A sync engine's saved state: opaque JSON that the engine hands out whenever its state
// changes and takes back when it is made again. Nothing outside the engine looks inside.
class SyncEngineStateSerialization {
public:
    // Reads a serialization from JSON text, which it keeps as it is. Throws
    // StateSerializationDecodingError when the text is not one JSON value, or when it
    // nests arrays and objects more than 64 deep (stored text is outside input, and no
    // saved state comes near that).
    static SyncEngineStateSerialization fromJSONText(std::string_view text);

    // The text the serialization was read from. Reading it back gives an equal
    // serialization. Two serializations are equal when their texts are.
    const std::string& jsonText() const { return jsonText_; }

    friend bool operator==(const SyncEngineStateSerialization&,
                           const SyncEngineStateSerialization&) = default;

private:
    explicit SyncEngineStateSerialization(std::string jsonText);

    std::string jsonText_;
};

// A saved engine state that is not JSON, or nested too deep; `reason` says which.
class StateSerializationDecodingError final : public foundation::Error {
public:
    explicit StateSerializationDecodingError(std::string reason) : reason(std::move(reason)) {}
    std::string typeName() const override { return "StateSerializationDecodingError"; }
    std::string debugDescription() const override {
        return "StateSerializationDecodingError(reason: " + reason + ")";
    }

    std::string reason;
};

}  // namespace ck
