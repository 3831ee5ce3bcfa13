#pragma once
// An event that stays set until it is reset; every waiter passes while it is set. Any thread.
//
// One word of state and no lock: a waiter sleeps in the kernel on that word, and Set makes a
// system call only when a waiter sleeps; setting an event already set, or one nobody waits on,
// and Reset are a single atomic operation. A waiter never waits on the processor.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace engine {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool initiallySet = false) : state_(initiallySet ? kSet : kUnset) {}
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set() {
        if (state_.exchange(kSet) == kUnsetAsleep) WakeAll();
    }
    // Unsets a set event; one not set stays as it is (with its sleeping waiters).
    void Reset() {
        std::uint32_t set = kSet;
        state_.compare_exchange_strong(set, kUnset);
    }
    bool IsSet() const { return state_.load() == kSet; }
    void Wait() { WaitUntil(nullptr); }
    // True when the event was set within the time-out.
    template <class Rep, class Period>
    bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
        return WaitUntil(&deadline);
    }

private:
    static constexpr std::uint32_t kUnset = 0;
    static constexpr std::uint32_t kSet = 1;
    static constexpr std::uint32_t kUnsetAsleep = 2;  // not set, and a waiter sleeps (or is about to)

    // Sleeps until set, or past the deadline when one is given; true when set.
    bool WaitUntil(const std::chrono::steady_clock::time_point* deadline);
    void WakeAll();

    std::atomic<std::uint32_t> state_;
};

}  // namespace engine
