#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <utility>

namespace ck {

// A file that travels with a record. The record holds only the file's path; the bytes
// are read from the file when the record is saved and written to a fresh file when it is
// fetched. Equality and hash take the path (compared as a path, element by element).
class Asset {
public:
    // An asset whose file is not at hand (none was ever given, or it was not fetched).
    Asset() = default;
    explicit Asset(std::filesystem::path fileURL);

    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }

    friend bool operator==(const Asset&, const Asset&) = default;

private:
    std::optional<std::filesystem::path> fileURL_;
};

}  // namespace ck

template <>
struct std::hash<ck::Asset> {
    std::size_t operator()(const ck::Asset& asset) const noexcept {
        return asset.fileURL() ? std::filesystem::hash_value(*asset.fileURL()) : 0;
    }
};
