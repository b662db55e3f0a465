#pragma once

#include <optional>
#include <string_view>

namespace quorvane {

// The computer's state as the phone sees it. The raw texts are stored in the "state"
// columns and synchronized; they never change.
enum class LockState { locked, unlocked, sleeping };

constexpr std::string_view rawValue(LockState state) {
    switch (state) {
        case LockState::locked:
            return "locked";
        case LockState::unlocked:
            return "unlocked";
        case LockState::sleeping:
            return "sleeping";
    }
    return "unlocked";
}

// Exactly one of the three raw texts; anything else is no state.
constexpr std::optional<LockState> lockStateFromRawValue(std::string_view text) {
    for (LockState state : {LockState::locked, LockState::unlocked, LockState::sleeping})
        if (rawValue(state) == text) return state;
    return std::nullopt;
}

}  // namespace quorvane
