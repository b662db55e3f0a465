#include "platform/cloudkit/SyncEngineStateSerialization.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace ck {

SyncEngineStateSerialization::SyncEngineStateSerialization(std::string jsonText)
    : jsonText_(std::move(jsonText)) {}

SyncEngineStateSerialization SyncEngineStateSerialization::fromJSONText(std::string_view text) {
    try {
        // Stored in the parser's compact form, so equal states have equal texts.
        return SyncEngineStateSerialization(nlohmann::json::parse(text).dump());
    } catch (const nlohmann::json::exception& error) {
        throw StateSerializationDecodingError(error.what());
    }
}

}  // namespace ck
