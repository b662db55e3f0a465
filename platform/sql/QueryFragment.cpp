/*
 * Builds fragments by appending text and bindings while recording where each placeholder sits.
 * Appended fragments have their offsets shifted, and debugDescription splices values in at exactly
 * those spots.
 */
#include "platform/sql/QueryFragment.h"

#include "platform/sql/HashCombine.h"

namespace sql {

QueryFragment& QueryFragment::append(std::string_view sqlText) & {
    sql_.append(sqlText);
    return *this;
}

QueryFragment& QueryFragment::bind(QueryBinding binding) & {
    placeholderOffsets_.push_back(sql_.size());
    sql_.push_back('?');
    bindings_.push_back(std::move(binding));
    return *this;
}

QueryFragment& QueryFragment::append(const QueryFragment& other) & {
    // Appending a fragment to itself goes through a copy, because reading other's vectors while
    // pushing into those same vectors could reallocate them mid-loop.
    if (&other == this) return append(QueryFragment(other));
    // Offsets of the appended fragment shift by the current length. Appending "b = ?" (offset 4)
    // to "a = ? AND " (10 characters) records 14.
    const std::size_t shift = sql_.size();
    for (std::size_t offset : other.placeholderOffsets_)
        placeholderOffsets_.push_back(shift + offset);
    sql_.append(other.sql_);
    bindings_.insert(bindings_.end(), other.bindings_.begin(), other.bindings_.end());
    return *this;
}

QueryFragment QueryFragment::joined(std::span<const QueryFragment> fragments,
                                    std::string_view separator) {
    QueryFragment out;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(fragments[i]);
    }
    return out;
}

std::string QueryFragment::debugDescription() const {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < bindings_.size(); ++i) {
        // Copies the text up to each placeholder, then the binding's literal, then resumes just
        // past the "?".
        out.append(sql_, copied, placeholderOffsets_[i] - copied);
        out.append(bindings_[i].debugDescription());
        copied = placeholderOffsets_[i] + 1;
    }
    // Copies whatever follows the last placeholder, or the whole text when there are no bindings.
    out.append(sql_, copied, std::string::npos);
    return out;
}

std::size_t QueryFragment::hash() const {
    std::size_t h = std::hash<std::string>{}(sql_);
    for (const auto& binding : bindings_) h = hashCombine(h, binding.hash());
    return h;
}

}  // namespace sql
