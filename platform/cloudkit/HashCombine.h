#pragma once

#include <cstddef>
#include <functional>

namespace ck {

// Mixes `value` into `seed`, so that hashes of values made of several fields depend on
// every field and on their order.
inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class T>
std::size_t hashCombine(std::size_t seed, const T& value) {
    return hashCombine(seed, std::hash<T>{}(value));
}

}  // namespace ck
