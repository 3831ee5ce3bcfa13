#include "engine/ManualResetEvent.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace engine {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel sleeps on the atomic's own word");

std::uint32_t* Word(std::atomic<std::uint32_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

}  // namespace

bool ManualResetEvent::WaitUntil(const std::chrono::steady_clock::time_point* deadline) {
    for (;;) {
        std::uint32_t s = state_.load();
        if (s == kSet) return true;
        // Announce the sleep before taking it: a Set after this sees kUnsetAsleep and wakes.
        if (s == kUnset && !state_.compare_exchange_weak(s, kUnsetAsleep)) continue;
        timespec left{};
        timespec* timeout = nullptr;
        if (deadline != nullptr) {
            const auto rest = *deadline - std::chrono::steady_clock::now();
            if (rest <= std::chrono::steady_clock::duration::zero()) return state_.load() == kSet;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(rest).count();
            left.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            left.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeout = &left;
        }
        // Returns at once when the word is no longer kUnsetAsleep; woken, timed out or
        // interrupted, the loop looks at the state again.
        ::syscall(SYS_futex, Word(state_), FUTEX_WAIT_PRIVATE, kUnsetAsleep, timeout, nullptr, 0);
    }
}

void ManualResetEvent::WakeAll() { ::syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace engine
