/*
 * Keeps entries in a vector in first-insertion order, plus a hash index from each key to its
 * entry's current position in that vector. Every mutation must keep the two in step. Lookups and
 * updates are constant time on average, but erase shifts the later entries and renumbers them, so
 * its cost is linear in the entries after the erased one. Equality compares entries in order, so
 * the same pairs in a different order are unequal.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace foundation {

// A dictionary that remembers the order in which keys were first inserted. Updating a
// key's value keeps its position.
template <class K, class V, class Hash = std::hash<K>>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    // The value for `key`, inserted default-made at the end when absent.
    V& operator[](const K& key) {
        if (const auto it = index_.find(key); it != index_.end())
            return entries_[it->second].second;
        // The new entry's position is the size before the push, recorded first.
        index_.emplace(key, entries_.size());
        // A new key gets a value-initialized V, so V must be default-constructible.
        entries_.emplace_back(key, V{});
        return entries_.back().second;
    }

    // Sets `key` to `value`; a new key goes to the end. Returns whether it was new.
    bool insertOrAssign(const K& key, V value) {
        if (const auto it = index_.find(key); it != index_.end()) {
            // Assigning in place keeps the key at its original position.
            entries_[it->second].second = std::move(value);
            return false;
        }
        index_.emplace(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
        return true;
    }

    const V* find(const K& key) const {
        const auto it = index_.find(key);
        // The pointer points into the vector and is invalidated by any later insert or erase.
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    V* find(const K& key) {
        const auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }

    std::optional<V> erase(const K& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return std::nullopt;
        const std::size_t position = it->second;
        index_.erase(it);
        // The value is moved out before its entry is destroyed.
        std::optional<V> removed = std::move(entries_[position].second);
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
        // Every later entry moved down one slot. Example: erasing b from [a, b, c] leaves c at
        // position 1, so its index goes from 2 to 1.
        for (std::size_t i = position; i < entries_.size(); ++i) index_[entries_[i].first] = i;
        return removed;
    }

    bool contains(const K& key) const { return index_.count(key) != 0; }
    void clear() {
        entries_.clear();
        index_.clear();
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.first);
        return out;
    }
    std::vector<V> values() const {
        std::vector<V> out;
        out.reserve(entries_.size());
        for (const auto& e : entries_) out.push_back(e.second);
        return out;
    }

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }

    friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
        // The index is not compared, since it is derived from entries_.
        return a.entries_ == b.entries_;
    }

private:
    std::vector<Entry> entries_;
    // Uses Hash and K's equality for lookups; entries_ alone decides order.
    std::unordered_map<K, std::size_t, Hash> index_;
};

}  // namespace foundation
