#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/LockIsolated.h"
#include "tessmoor/engine/DataManager.h"

namespace tessmoor {

// Asset files kept in a map from path to bytes, for previews and tests. Copies share one
// storage. Every operation, the digest included, runs under the storage's lock.
class InMemoryDataManager final : public DataManager {
public:
    // `load` of a path that holds nothing.
    class FileNotFound final : public foundation::Error {
    public:
        std::string typeName() const override { return "FileNotFound"; }
    };

    InMemoryDataManager();

    // The stored bytes; throws FileNotFound.
    std::vector<std::uint8_t> load(const std::filesystem::path& url) const override;
    void save(std::span<const std::uint8_t> bytes, const std::filesystem::path& url) const override;
    // None for a path that holds nothing.
    std::optional<SHA256Digest> sha256(const std::filesystem::path& url) const override;
    // "/tmp", whatever the process's temporary directory is.
    std::filesystem::path temporaryDirectory() const override;

private:
    using Storage = std::map<std::filesystem::path, std::vector<std::uint8_t>>;
    std::shared_ptr<foundation::LockIsolated<Storage>> storage_;
};

}  // namespace tessmoor
