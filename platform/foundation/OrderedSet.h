#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace foundation {

// A set that remembers insertion order: iteration, `elements()` and equality follow the
// order in which elements were first inserted.
template <class T, class Hash = std::hash<T>>
class OrderedSet {
public:
    using const_iterator = typename std::vector<T>::const_iterator;

    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> values) {
        for (const auto& v : values) insert(v);
    }
    template <class It>
    OrderedSet(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }

    // Appends `value` unless present. Returns whether it was inserted.
    bool insert(T value) {
        if (index_.count(value)) return false;
        index_.emplace(value, elements_.size());
        elements_.push_back(std::move(value));
        return true;
    }

    bool erase(const T& value) {
        const auto it = index_.find(value);
        if (it == index_.end()) return false;
        const std::size_t position = it->second;
        index_.erase(it);
        elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(position));
        for (std::size_t i = position; i < elements_.size(); ++i) index_[elements_[i]] = i;
        return true;
    }

    // Removes every element that `predicate` accepts in one pass, keeping the order of the
    // rest: linear in the set's size however many go, where erasing them one by one would
    // re-index the tail each time. Returns how many were removed.
    template <class Predicate>
    std::size_t eraseIf(Predicate&& predicate) {
        return erasePositions(
            [&](std::size_t position) { return predicate(std::as_const(elements_[position])); });
    }

    // Removes every element found in `values` (any range of T); see eraseIf. The elements
    // to remove are found by position, so nothing is copied or hashed twice.
    template <class Range>
    std::size_t eraseAll(const Range& values) {
        std::vector<bool> doomed;
        for (const auto& value : values) {
            const auto it = index_.find(value);
            if (it == index_.end()) continue;
            if (doomed.empty()) doomed.resize(elements_.size());
            doomed[it->second] = true;
        }
        if (doomed.empty()) return 0;
        return erasePositions([&doomed](std::size_t position) { return doomed[position]; });
    }

    bool contains(const T& value) const { return index_.count(value) != 0; }
    // Position of `value`, or size() when absent.
    std::size_t indexOf(const T& value) const {
        const auto it = index_.find(value);
        return it == index_.end() ? elements_.size() : it->second;
    }

    void clear() {
        elements_.clear();
        index_.clear();
    }

    const std::vector<T>& elements() const { return elements_; }
    const T& operator[](std::size_t i) const { return elements_[i]; }
    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    const_iterator begin() const { return elements_.begin(); }
    const_iterator end() const { return elements_.end(); }

    friend bool operator==(const OrderedSet& a, const OrderedSet& b) {
        return a.elements_ == b.elements_;
    }

private:
    // The one pass behind eraseIf and eraseAll: `doomedAt(i)` says whether the element at
    // position i goes; asked once per position, in order, before anything moves.
    template <class DoomedAt>
    std::size_t erasePositions(DoomedAt&& doomedAt) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < elements_.size(); ++i) {
            if (doomedAt(i)) {
                index_.erase(elements_[i]);
                continue;
            }
            if (kept != i) {
                elements_[kept] = std::move(elements_[i]);
                index_[elements_[kept]] = kept;
            }
            ++kept;
        }
        const std::size_t removed = elements_.size() - kept;
        elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(kept), elements_.end());
        return removed;
    }

    std::vector<T> elements_;
    std::unordered_map<T, std::size_t, Hash> index_;
};

}  // namespace foundation
