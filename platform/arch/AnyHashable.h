#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace arch {

// A value's hash: its `hash()` member when it has one, else std::hash.
template <class T>
std::size_t hashOf(const T& value) {
    if constexpr (requires {
                      { value.hash() } -> std::convertible_to<std::size_t>;
                  }) {
        return value.hash();
    } else {
        return std::hash<T>{}(value);
    }
}

template <class T>
concept Hashable = std::equality_comparable<T> && std::copy_constructible<T> &&
    requires(const T& value) {
    hashOf(value);
};

// Any hashable value behind one type: equal when the wrapped values have the same type and
// compare equal. Immutable; copies share the value, so any thread may read it.
class AnyHashable {
public:
    template <Hashable T>
    explicit AnyHashable(T value) : box_(std::make_shared<const Box<T>>(std::move(value))) {}

    std::size_t hash() const { return box_->hash(); }
    std::type_index type() const { return box_->type(); }

    friend bool operator==(const AnyHashable& a, const AnyHashable& b) {
        return a.box_ == b.box_ || a.box_->equals(*b.box_);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual bool equals(const Base& other) const = 0;
        virtual std::size_t hash() const = 0;
        virtual std::type_index type() const = 0;
    };
    template <class T>
    struct Box final : Base {
        explicit Box(T value) : value(std::move(value)) {}
        bool equals(const Base& other) const override {
            const auto* same = dynamic_cast<const Box*>(&other);
            return same && same->value == value;
        }
        std::size_t hash() const override { return hashOf(value); }
        std::type_index type() const override { return typeid(T); }
        T value;
    };

    std::shared_ptr<const Base> box_;
};

}  // namespace arch

template <>
struct std::hash<arch::AnyHashable> {
    std::size_t operator()(const arch::AnyHashable& value) const noexcept { return value.hash(); }
};
