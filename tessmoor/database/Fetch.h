#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "platform/arch/SharedReader.h"
#include "tessmoor/database/FetchKey.h"

namespace tessmoor {
namespace detail {

// A load's subscription: when its task is cancelled, each reader stops following the
// database and keeps the value it shows then.
template <class... Vs>
FetchSubscription freezingSubscription(arch::SharedReader<Vs>... readers) {
    return FetchSubscription([readers...] {
        (readers.takeSource(arch::SharedReader<Vs>::constant(readers.value())), ...);
    });
}

// What Fetch and FetchOne share: one shared reader and its accessors. The wrapper is a
// plain value made of a reference: copies share the reader's box.
template <class Derived, class V>
class SingleValueWrapper {
public:
    V wrappedValue() const { return sharedReader.value(); }

    // A copy of the wrapper itself.
    Derived projectedValue() const { return static_cast<const Derived&>(*this); }
    // Makes this wrapper (and its copies) read what `other` reads now.
    void setProjectedValue(const Derived& other) const {
        sharedReader.takeSource(other.sharedReader);
    }

    template <class Member>
    auto memberReader(Member member) const {
        return sharedReader.member(std::move(member));
    }
    std::exception_ptr loadError() const { return sharedReader.loadError(); }
    bool isLoading() const { return sharedReader.isLoading(); }

    // Loads the current source again and waits for it; throws its error.
    void load(std::stop_token stop = {}) const { sharedReader.load(stop); }

    // The value now, then every later one (in place of a publisher).
    arch::SharedSubscription subscribe(std::function<void(const V&)> receive) const {
        return sharedReader.subscribe(std::move(receive));
    }

    // The view-update hook: forwards to the reader.
    void update() { sharedReader.update(); }

    // Equal current values; the sources are not compared.
    friend bool operator==(const Derived& a,
                           const Derived& b) requires std::equality_comparable<V> {
        return a.wrappedValue() == b.wrappedValue();
    }

    arch::SharedReader<V> sharedReader;

protected:
    explicit SingleValueWrapper(arch::SharedReader<V> reader) : sharedReader(std::move(reader)) {}
    // A constant.
    explicit SingleValueWrapper(V value)
        : sharedReader(arch::SharedReader<V>::constant(std::move(value))) {}

    // Re-points the reader at `key`, waits for its first load (throwing its error, the
    // reader staying on the new key), and gives the subscription that freezes the reader.
    FetchSubscription loadKey(std::shared_ptr<const FetchKey<V>> key, std::stop_token stop) const {
        sharedReader.load(std::move(key), stop);
        return freezingSubscription(sharedReader);
    }
};

}  // namespace detail

// Holds the value of any fetch request, kept current as the database changes.
template <class V>
class Fetch : public detail::SingleValueWrapper<Fetch<V>, V> {
    using Base = detail::SingleValueWrapper<Fetch<V>, V>;

public:
    // A constant: nothing is read until a load.
    explicit Fetch(V wrappedValue = V()) : Base(std::move(wrappedValue)) {}

    // Shows `wrappedValue` until the request's first value arrives (at once, with either
    // scheduler), then every later one; a failed fetch leaves the value and sets loadError.
    template <FetchKeyRequest R>
    requires std::same_as<typename R::Value, V> Fetch(V wrappedValue, R request,
                                                      FetchOptions options = {})
        : Base(arch::SharedReader<V>(FetchKey<V>::make(std::move(request), std::move(options)),
                                     std::move(wrappedValue))) {}

    using Base::load;
    // Points the wrapper at `request` and waits for its first value; throws that fetch's
    // error, the wrapper staying on the new request.
    template <FetchKeyRequest R>
    requires std::same_as<typename R::Value, V> FetchSubscription load(R request,
                                                                       FetchOptions options = {},
                                                                       std::stop_token stop = {})
    const { return this->loadKey(FetchKey<V>::make(std::move(request), std::move(options)), stop); }
};

}  // namespace tessmoor
