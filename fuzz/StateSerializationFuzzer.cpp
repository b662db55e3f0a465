// Feeds arbitrary text to the reader of a sync engine's stored state. It may only give a
// serialization that keeps the text as it was, or the decoding error; any other exception,
// a crash or a sanitizer report is a finding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/cloudkit/SyncEngineStateSerialization.h"

#ifdef NDEBUG
#error "fuzz targets are built with assertions on"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto state = ck::SyncEngineStateSerialization::fromJSONText(text);
        if (state.jsonText() != text) std::abort();
        if (!(ck::SyncEngineStateSerialization::fromJSONText(state.jsonText()) == state)) {
            std::abort();
        }
    } catch (const ck::StateSerializationDecodingError&) {
    }
    return 0;
}
