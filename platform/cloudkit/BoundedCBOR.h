#pragma once

// Internal to the archive coding: included only by sources of this folder, so the JSON
// library stays out of the public headers.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

namespace ck {

// How much structure a stored archive may have. An archive this system writes is a few
// maps deep; a list value adds two levels per nesting.
struct CBORLimits {
    std::size_t maximumDepth = 64;
    std::size_t maximumItems = std::size_t{1} << 20;
};

// Parses `bytes` as exactly one CBOR item, or gives nullopt and says why in `reason`.
//
// The bytes may be hostile, so they are walked once without recursion before the JSON
// library sees them: every declared length must fit in the bytes that are left, containers
// may nest only `maximumDepth` deep, the item count is capped, the chunks of an
// indefinite-length string must be definite strings of the same kind, and tags, reserved
// encodings, unassigned simple values and trailing bytes are refused. The library parses
// recursively, so only a walk that has passed these checks is handed to it.
std::optional<nlohmann::json> parseBoundedCBOR(std::span<const std::uint8_t> bytes,
                                               std::string& reason, CBORLimits limits = {});

// The walk of parseBoundedCBOR alone: whether `bytes` pass its checks, and if not why.
bool isBoundedCBOR(std::span<const std::uint8_t> bytes, std::string& reason,
                   CBORLimits limits = {});

}  // namespace ck
