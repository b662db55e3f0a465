/*
 * Keeps asset files as byte vectors in a map from path to bytes, guarded by a lock and held
 * through a shared pointer. Each call takes the lock through withValue, then looks up or writes
 * one entry. Load returns a copy of the stored bytes.
 */
#include "tessmoor/engine/InMemoryDataManager.h"

namespace tessmoor {

InMemoryDataManager::InMemoryDataManager()
    : storage_(std::make_shared<foundation::LockIsolated<Storage>>()) {}

std::vector<std::uint8_t> InMemoryDataManager::load(const std::filesystem::path& url) const {
    return storage_->withValue([&](const Storage& storage) {
        const auto it = storage.find(url);
        // A missing path throws rather than giving empty bytes, so a saved empty file and an
        // absent one stay distinct.
        if (it == storage.end()) throw FileNotFound();
        return it->second;
    });
}

void InMemoryDataManager::save(std::span<const std::uint8_t> bytes,
                               const std::filesystem::path& url) const {
    storage_->withValue([&](Storage& storage) {
        // Saving again to the same path replaces its bytes. The span is copied into a new vector,
        // so the caller's buffer may go away afterwards.
        storage.insert_or_assign(url, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    });
}

std::optional<SHA256Digest> InMemoryDataManager::sha256(const std::filesystem::path& url) const {
    return storage_->withValue([&](const Storage& storage) -> std::optional<SHA256Digest> {
        const auto it = storage.find(url);
        if (it == storage.end()) return std::nullopt;
        // The stored vector is hashed in place, without copying it out first.
        return SHA256::hash(it->second);
    });
}

std::filesystem::path InMemoryDataManager::temporaryDirectory() const {
    return "/tmp";
}

}  // namespace tessmoor
