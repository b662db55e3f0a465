#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessmoor {

template <class E, class N>
class ResultsSectionCollection;

// One section of a ResultsSectionCollection: its name (also its identity) and its rows,
// read from the collection's shared element list: first the run `range`, then each
// position of `overflow`. Positions run from 0 to count - 1; no other is given a meaning.
template <class E, class N>
class ResultsSection {
public:
    struct Range {
        std::int64_t lowerBound = 0;
        std::int64_t upperBound = 0;
        std::int64_t count() const { return upperBound - lowerBound; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    const N& name() const { return name_; }
    const N& id() const { return name_; }
    const Range& range() const { return indices_->range; }
    const std::vector<std::int64_t>& overflow() const { return indices_->overflow; }

    std::int64_t count() const {
        return range().count() + static_cast<std::int64_t>(overflow().size());
    }
    bool empty() const { return count() == 0; }
    const E& operator[](std::int64_t position) const {
        const auto run = range().count();
        const auto index = position < run ? range().lowerBound + position
                                          : overflow()[static_cast<std::size_t>(position - run)];
        return (*base_)[static_cast<std::size_t>(index)];
    }
    // The rows in order, copied.
    std::vector<E> elements() const {
        std::vector<E> out;
        out.reserve(static_cast<std::size_t>(count()));
        for (std::int64_t p = 0; p < count(); ++p) out.push_back((*this)[p]);
        return out;
    }

    // Same name and equal rows in the same order, wherever they lie in their lists.
    friend bool operator==(const ResultsSection& a, const ResultsSection& b) {
        if (!(a.name_ == b.name_) || a.count() != b.count()) return false;
        for (std::int64_t p = 0; p < a.count(); ++p) {
            if (!(a[p] == b[p])) return false;
        }
        return true;
    }

private:
    friend class ResultsSectionCollection<E, N>;
    struct Indices {
        Range range;
        std::vector<std::int64_t> overflow;
    };

    ResultsSection(N name, std::shared_ptr<const std::vector<E>> base,
                   std::shared_ptr<const Indices> indices)
        : name_(std::move(name)), base_(std::move(base)), indices_(std::move(indices)) {}

    N name_;
    std::shared_ptr<const std::vector<E>> base_;
    std::shared_ptr<const Indices> indices_;
};

// Rows grouped into named sections, in the order the names first appeared. Made once and
// never changed; copies share the rows, so any thread may read them.
//
// Grouping: a section's first run of consecutive rows is kept as a range of positions;
// once another section's row has come between, every later row of the section is kept as
// one position in its overflow, even when several follow one another.
template <class E, class N>
class ResultsSectionCollection {
public:
    using Section = ResultsSection<E, N>;

    // No elements and no sections.
    ResultsSectionCollection() = default;

    // Groups (element, section name) pairs given one at a time by `next`, which returns
    // none at the end; its errors pass through and nothing partial is kept.
    template <class Next>
    static ResultsSectionCollection grouping(Next&& next) {
        std::vector<E> elements;
        std::vector<N> names;
        std::vector<Indices> indices;
        std::unordered_map<N, std::size_t> positions;
        while (auto pair = next()) {
            const auto p = static_cast<std::int64_t>(elements.size());
            auto [it, isNew] = positions.try_emplace(pair->second, names.size());
            if (isNew) {
                names.push_back(pair->second);
                indices.push_back(Indices{{p, p}, {}});
            }
            auto& entry = indices[it->second];
            if (entry.range.upperBound == p) {
                entry.range.upperBound = p + 1;
            } else {
                entry.overflow.push_back(p);
            }
            elements.push_back(std::move(pair->first));
        }
        ResultsSectionCollection out;
        out.elements_ = std::make_shared<const std::vector<E>>(std::move(elements));
        out.names_ = std::move(names);
        for (auto& each : indices) {
            out.indices_.push_back(std::make_shared<const Indices>(std::move(each)));
        }
        out.positions_ = std::move(positions);
        return out;
    }

    // One section named `name` holding every element; no section for no elements.
    static ResultsSectionCollection single(std::vector<E> elements, const N& name) {
        ResultsSectionCollection out;
        const auto count = static_cast<std::int64_t>(elements.size());
        out.elements_ = std::make_shared<const std::vector<E>>(std::move(elements));
        if (count > 0) {
            out.names_.push_back(name);
            out.indices_.push_back(std::make_shared<const Indices>(Indices{{0, count}, {}}));
            out.positions_.emplace(name, 0);
        }
        return out;
    }

    // Every row in row order.
    const std::vector<E>& elements() const { return elements_ ? *elements_ : emptyElements(); }

    std::int64_t count() const { return static_cast<std::int64_t>(names_.size()); }
    bool empty() const { return names_.empty(); }
    Section operator[](std::int64_t position) const {
        const auto i = static_cast<std::size_t>(position);
        return Section(names_[i], elements_, indices_[i]);
    }

    std::optional<Section> sectionNamed(const N& name) const {
        const auto position = indexOfSection(name);
        if (!position) return std::nullopt;
        return (*this)[*position];
    }
    const std::vector<N>& sectionNames() const { return names_; }
    bool containsSection(const N& name) const { return positions_.count(name) != 0; }
    std::optional<std::int64_t> indexOfSection(const N& name) const {
        const auto it = positions_.find(name);
        if (it == positions_.end()) return std::nullopt;
        return static_cast<std::int64_t>(it->second);
    }

    // Same number of sections, pairwise equal in order.
    friend bool operator==(const ResultsSectionCollection& a, const ResultsSectionCollection& b) {
        if (a.count() != b.count()) return false;
        for (std::int64_t p = 0; p < a.count(); ++p) {
            if (!(a[p] == b[p])) return false;
        }
        return true;
    }

private:
    using Indices = typename Section::Indices;

    static const std::vector<E>& emptyElements() {
        static const std::vector<E> empty;
        return empty;
    }

    std::shared_ptr<const std::vector<E>> elements_;
    std::vector<N> names_;
    std::vector<std::shared_ptr<const Indices>> indices_;
    std::unordered_map<N, std::size_t> positions_;
};

// The wrapper's form of `single`: its initial rows, and the rows of an unsectioned wrapper.
template <class E, class N>
ResultsSectionCollection<E, N> singleSectionCollection(std::vector<E> elements, const N& name) {
    return ResultsSectionCollection<E, N>::single(std::move(elements), name);
}

// Groups every pair a sectioned cursor gives (see QuerySectionedCursor); the cursor's
// errors pass through, and the cursor is released however the grouping ends.
template <class Cursor>
auto makeSectionCollection(Cursor cursor) {
    using Element = typename Cursor::Element;
    using Collection =
        ResultsSectionCollection<typename Element::first_type, typename Element::second_type>;
    return Collection::grouping([&cursor] { return cursor.next(); });
}

}  // namespace tessmoor
