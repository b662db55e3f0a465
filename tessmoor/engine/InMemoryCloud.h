#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/DatabaseWriter.h"
#include "tessmoor/engine/CloudContainer.h"
#include "tessmoor/engine/SyncEngineProtocol.h"

namespace tessmoor {

class SyncEngine;

// The cloud that engines made outside a live run talk to: previews and tests install it (the
// in-memory cloud's installMockCloud does), so that the engine never names the test doubles.
struct InMemoryCloud {
    // A new container registered under `identifier`, with the account available and two
    // empty databases.
    std::function<std::shared_ptr<CloudContainer>(const std::optional<std::string>& identifier)>
        makeContainer;
    // The pair of engines on `container`'s two databases for `engine`, made at every start.
    std::function<SyncEngines(const std::shared_ptr<CloudContainer>& container,
                              db::DatabaseWriter& metadatabase, SyncEngine& engine)>
        makeSyncEngines;
};

// None by default: an engine made in a preview or test without one installed fails with
// NoInMemoryCloud.
struct InMemoryCloudKey {
    using Value = std::optional<InMemoryCloud>;
    static Value liveValue() { return std::nullopt; }
};

class NoInMemoryCloud final : public foundation::Error {
public:
    std::string typeName() const override { return "NoInMemoryCloud"; }
    std::string localizedDescription() const override {
        return "No in-memory cloud is installed: previews and tests make sync engines only "
               "after installMockCloud.";
    }
};

}  // namespace tessmoor
