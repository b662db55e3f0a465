#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <unordered_set>
#include <utility>
#include <vector>

namespace foundation {

// A set that remembers insertion order: iteration, `elements()` and equality follow the
// order in which elements were first inserted.
//
// Each element is kept once, in a node of the hash index that also links it to its
// neighbours in insertion order, so inserting and erasing one element cost the same
// however large the set is. Positions are found by walking, so `indexOf` is linear.
template <class T, class Hash = std::hash<T>>
class OrderedSet {
    struct Node {
        T value;
        // Links in insertion order; nodes never move once inserted.
        mutable const Node* previous = nullptr;
        mutable const Node* next = nullptr;
    };
    struct NodeHash {
        using is_transparent = void;
        std::size_t operator()(const T& value) const { return Hash{}(value); }
        std::size_t operator()(const Node& node) const { return Hash{}(node.value); }
    };
    struct NodeEqual {
        using is_transparent = void;
        bool operator()(const Node& a, const Node& b) const { return a.value == b.value; }
        bool operator()(const T& a, const Node& b) const { return a == b.value; }
        bool operator()(const Node& a, const T& b) const { return a.value == b; }
    };

public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        const_iterator() = default;
        reference operator*() const { return node_->value; }
        pointer operator->() const { return &node_->value; }
        const_iterator& operator++() {
            node_ = node_->next;
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) = default;

    private:
        friend class OrderedSet;
        explicit const_iterator(const Node* node) : node_(node) {}
        const Node* node_ = nullptr;
    };

    OrderedSet() = default;
    OrderedSet(std::initializer_list<T> values) {
        for (const auto& v : values) insert(v);
    }
    template <class It>
    OrderedSet(It first, It last) {
        for (; first != last; ++first) insert(*first);
    }
    OrderedSet(const OrderedSet& other) {
        for (const auto& value : other) insert(value);
    }
    // The nodes change owner without moving, so their links stay right.
    OrderedSet(OrderedSet&& other) noexcept
        : nodes_(std::move(other.nodes_)),
          first_(std::exchange(other.first_, nullptr)),
          last_(std::exchange(other.last_, nullptr)) {
        other.nodes_.clear();
    }
    OrderedSet& operator=(const OrderedSet& other) {
        if (this != &other) *this = OrderedSet(other);
        return *this;
    }
    OrderedSet& operator=(OrderedSet&& other) noexcept {
        if (this == &other) return *this;
        nodes_ = std::move(other.nodes_);
        first_ = std::exchange(other.first_, nullptr);
        last_ = std::exchange(other.last_, nullptr);
        other.nodes_.clear();
        return *this;
    }

    // Appends `value` unless present. Returns whether it was inserted.
    bool insert(T value) {
        if (nodes_.find(value) != nodes_.end()) return false;
        const Node& node = *nodes_.insert(Node{std::move(value), last_, nullptr}).first;
        if (last_ != nullptr)
            last_->next = &node;
        else
            first_ = &node;
        last_ = &node;
        return true;
    }

    bool erase(const T& value) {
        const auto it = nodes_.find(value);
        if (it == nodes_.end()) return false;
        unlinkAndErase(it);
        return true;
    }

    // Removes every element that `predicate` accepts, asking once per element in order and
    // keeping the order of the rest. Returns how many were removed.
    template <class Predicate>
    std::size_t eraseIf(Predicate&& predicate) {
        std::size_t removed = 0;
        for (const Node* node = first_; node != nullptr;) {
            const Node* next = node->next;
            if (predicate(std::as_const(node->value))) {
                unlinkAndErase(nodes_.find(node->value));
                ++removed;
            }
            node = next;
        }
        return removed;
    }

    // Removes every element found in `values` (any range of T, this set or a view of it
    // included), keeping the order of the rest. Returns how many were removed.
    template <class Range>
    std::size_t eraseAll(Range&& values) {
        // The range may walk this set's own nodes: find them all before freeing any.
        std::vector<const Node*> found;
        for (const auto& value : values) {
            if (const auto it = nodes_.find(value); it != nodes_.end()) found.push_back(&*it);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        for (const Node* node : found) unlinkAndErase(nodes_.find(node->value));
        return found.size();
    }

    bool contains(const T& value) const { return nodes_.find(value) != nodes_.end(); }
    // Position of `value`, or size() when absent; walks the set up to it.
    std::size_t indexOf(const T& value) const {
        const auto it = nodes_.find(value);
        if (it == nodes_.end()) return size();
        std::size_t position = 0;
        for (const Node* node = first_; node != &*it; node = node->next) ++position;
        return position;
    }

    void clear() {
        nodes_.clear();
        first_ = last_ = nullptr;
    }

    // The elements in order, copied.
    std::vector<T> elements() const { return {begin(), end()}; }
    std::size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    const_iterator begin() const { return const_iterator(first_); }
    const_iterator end() const { return const_iterator(); }

    friend bool operator==(const OrderedSet& a, const OrderedSet& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    using Nodes = std::unordered_set<Node, NodeHash, NodeEqual>;

    void unlinkAndErase(typename Nodes::const_iterator it) {
        const Node& node = *it;
        if (node.previous != nullptr)
            node.previous->next = node.next;
        else
            first_ = node.next;
        if (node.next != nullptr)
            node.next->previous = node.previous;
        else
            last_ = node.previous;
        nodes_.erase(it);
    }

    Nodes nodes_;
    const Node* first_ = nullptr;
    const Node* last_ = nullptr;
};

}  // namespace foundation
