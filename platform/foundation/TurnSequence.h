#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

namespace foundation {

// Hands out turns in the order they are taken and lets each holder proceed only after
// every earlier turn has ended, so work taken on one thread in order runs in that order on
// others. A turn ends when it is finished or when its last owner lets go of it, so a turn
// that is dropped unused never blocks the ones after it.
class TurnSequence : public std::enable_shared_from_this<TurnSequence> {
public:
    class Turn {
    public:
        ~Turn() { finish(); }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        // Blocks until every earlier turn has ended. Throws CancellationError when `token`
        // is stopped first; the turn then still ends in order when released.
        void wait(std::stop_token token = {});
        void finish();

    private:
        friend class TurnSequence;
        Turn(std::shared_ptr<TurnSequence> sequence, std::uint64_t number)
            : sequence_(std::move(sequence)), number_(number) {}

        std::shared_ptr<TurnSequence> sequence_;
        std::uint64_t number_;
        bool finished_ = false;
    };

    static std::shared_ptr<TurnSequence> make() {
        return std::shared_ptr<TurnSequence>(new TurnSequence());
    }

    // The next turn, after all turns taken before it.
    std::shared_ptr<Turn> take();

private:
    TurnSequence() = default;
    void end(std::uint64_t number);

    std::mutex mutex_;
    std::condition_variable_any advanced_;
    std::uint64_t nextToTake_ = 0;
    std::uint64_t current_ = 0;      // the turn that may proceed
    std::set<std::uint64_t> ended_;  // turns that ended before their time
};

}  // namespace foundation
