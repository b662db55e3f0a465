#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <typeindex>

namespace arch {

// Identifies a group of running effects that can be cancelled together. Made from any
// enumeration case; two IDs are equal when they are the same case of the same enumeration.
class CancelID {
public:
    template <class E>
    requires std::is_enum_v<E> CancelID(
        E value)  // NOLINT(google-explicit-constructor): an enum case is the ID
        : type_(typeid(E)), value_(static_cast<std::int64_t>(value)) {}

    friend bool operator==(const CancelID&, const CancelID&) = default;

    std::size_t hash() const { return type_.hash_code() * 31 + std::hash<std::int64_t>{}(value_); }

private:
    std::type_index type_;
    std::int64_t value_;
};

}  // namespace arch

template <>
struct std::hash<arch::CancelID> {
    std::size_t operator()(const arch::CancelID& id) const noexcept { return id.hash(); }
};
