#pragma once

#include <cstddef>

namespace sql {

// Folds `value` into `seed` so that the order of the folded values matters: a fragment
// "a = ?" with bindings (1, 2) must not hash like the same text with (2, 1).
constexpr std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace sql
