/*
 * Turns the engine clock into Unix time stamps, formats elapsed times as short texts, and keeps
 * one copy of the persistent-data path. That path sits in a single lock-guarded state: a warm-up
 * fills it, and an engine shutdown listener empties it so that the next read asks the engine
 * again.
 */
#include "tracking/OvraTimeTickUtil.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/Time.h"

namespace Wexo_SDK {
namespace {

// unitTicks is the unit's length in ticks: with 10,000,000 (one second), 19,999,999 ticks give 1.
std::int64_t SinceEpoch(std::chrono::system_clock::duration d, std::int64_t unitTicks) {
    // 100-nanosecond ticks, truncated toward zero, as the SDK's time stamps are defined.
    const std::int64_t ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(d).count();
    return ticks / unitTicks;
}

std::string Number(double v) {
    // Shortest decimal form; a whole number without a decimal point.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return fmt::format("{}", static_cast<long long>(v));
    return fmt::format("{}", v);
}

struct PathState {
    std::mutex lock;
    std::atomic<bool> warmed{false};
    std::string path;
};

PathState& Paths() {
    static PathState state;
    // The static initializer registers the listener once, however often Paths() is called.
    static const int listener = engine::Engine::AddShutdownListener([] {
        std::lock_guard guard(state.lock);
        state.warmed.store(false);
        state.path.clear();
    });
    static_cast<void>(listener);
    return state;
}

}  // namespace

std::int64_t OvraTimeTickUtil::GetEventTimesTamp() { return SinceEpoch(engine::Time::Now().time_since_epoch(), 10'000'000); }

std::int64_t OvraTimeTickUtil::GetEventTimesTamp(bool isNeedServerTime, std::int64_t diffSeconds) {
    const std::int64_t now = GetEventTimesTamp();
    return isNeedServerTime ? now + diffSeconds : now;
}

std::int64_t OvraTimeTickUtil::GetEventTimesTampMilliseconds() { return SinceEpoch(engine::Time::Now().time_since_epoch(), 10'000); }

std::string OvraTimeTickUtil::GetTimeLongAgo(double t) {
    if (t < 60) return Number(t) + "秒";
    // 59.5 stays "59.5秒", while 90 becomes "1分钟".
    if (t < 3600) return Number(std::floor(t / 60)) + "分钟";
    if (t < 86400) return Number(std::floor(t / 3600)) + "小时";
    if (t < 2592000) return Number(std::floor(t / 86400)) + "天";
    if (t < 31104000) return Number(std::floor(t / 2592000)) + "月";
    return Number(std::floor(t / 31104000)) + "年";
}

void OvraEnginePaths::WarmupPersistentDataPath() {
    PathState& s = Paths();
    if (s.warmed.load(std::memory_order_acquire)) return;
    std::lock_guard guard(s.lock);
    // Another thread may have filled the path while this one waited for the lock.
    if (s.warmed.load()) return;
    s.path = engine::Application::persistentDataPath();
    s.warmed.store(true, std::memory_order_release);
}

std::string OvraEnginePaths::PersistentDataPath() {
    WarmupPersistentDataPath();
    PathState& s = Paths();
    // The copy is made under the lock because the shutdown listener may clear the string from
    // elsewhere.
    std::lock_guard guard(s.lock);
    return s.path;
}

}  // namespace Wexo_SDK
