#pragma once
// Polling helpers with a deadline that guards against a hang (never a timing assertion).

#include <chrono>
#include <functional>
#include <thread>

namespace nettest {

inline constexpr std::chrono::milliseconds kDeadline{10000};

// Calls step until done() holds; false when the deadline passed first.
inline bool PollUntil(const std::function<bool()>& done, const std::function<void()>& step = {},
                      std::chrono::milliseconds deadline = kDeadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (step) step();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace nettest
