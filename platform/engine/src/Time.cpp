/*
 * Keeps the engine's frame time, scaled and unscaled, and the fixed-step time that follows it. A
 * clock gives real seconds, either from the system or set by hand. AdvanceTime moves the frame
 * time first, then RunFixedSteps calls its step until fixed time has caught up. Both work on the
 * one static state that the Time getters read, and ResetTime starts that state afresh with a given
 * clock.
 */
#include "engine/Time.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "EngineInternal.h"

namespace engine {

SystemClock::SystemClock() : origin_(std::chrono::steady_clock::now()) {}

double SystemClock::Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
}

std::chrono::system_clock::time_point SystemClock::WallNow() { return std::chrono::system_clock::now(); }

void SystemClock::SleepUntil(double seconds) {
    const double wait = seconds - Seconds();
    if (wait > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart) : wallAtZero_(wallStart) {}

std::chrono::system_clock::time_point ManualClock::WallNow() {
    // Wall time is not stored but derived from the value at second 0, so moving the clock moves
    // both together.
    return wallAtZero_.load(std::memory_order_relaxed) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(Seconds()));
}

// Only the main thread moves the clock: a plain read, then a store, is enough.
void ManualClock::SleepUntil(double seconds) {
    if (seconds > Seconds()) seconds_.store(seconds, std::memory_order_relaxed);
}

void ManualClock::Advance(double seconds) {
    // The negated comparison also rejects NaN, for which every ordering test is false.
    if (!(seconds >= 0.0) || !std::isfinite(seconds)) throw std::invalid_argument("ManualClock::Advance needs a finite, non-negative time");
    seconds_.store(Seconds() + seconds, std::memory_order_relaxed);
}

void ManualClock::SetWallTime(std::chrono::system_clock::time_point wall) {
    // Stores what the wall time would have been at second 0. At 5 seconds, setting 12:00:05 stores
    // 12:00:00, and WallNow gives 12:00:05 back.
    wallAtZero_.store(wall - std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(Seconds())),
                      std::memory_order_relaxed);
}

namespace detail {

TimeState& TimeData() {
    static TimeState state;
    return state;
}

void ResetTime(std::shared_ptr<Clock> clock) {
    TimeState& t = TimeData();
    t = TimeState{};
    t.clock = std::move(clock);
    // The clock need not start at 0, so its present reading is kept and realtimeSinceStartup
    // subtracts it.
    if (t.clock) t.startSeconds = t.clock->Seconds();
}

void AdvanceTime(float unscaledDelta) {
    TimeState& t = TimeData();
    ++t.frame;
    t.unscaledDelta = unscaledDelta;
    // With a delta of 0.02 and a scale of 0.5, time gains 0.01 and unscaledTime 0.02. A scale of 0
    // stops only the scaled time.
    t.delta = unscaledDelta * t.scale;
    t.unscaledTime += unscaledDelta;
    t.time += t.delta;
}

void RunFixedSteps(const std::function<void()>& step) {
    TimeState& t = TimeData();
    const double target = t.time;
    // Limits the catching up after a long frame. At time 10 with fixed time 9 and a maximum of
    // 0.25, fixed time jumps to 9.75 and the skipped 0.75 seconds get no steps.
    if (target - t.fixedTime > t.maximumDelta) t.fixedTime = target - t.maximumDelta;
    // A little slack, so that a frame of exactly one step's length is never a hair short of it.
    constexpr double kSlack = 1e-7;
    while (t.fixedTime + t.fixedDelta <= target + kSlack) {
        t.fixedTime += t.fixedDelta;
        t.inFixedStep = true;
        // Clears the flag at the end of each pass, also when step throws; otherwise deltaTime and
        // time would go on giving fixed-step values.
        struct Leave {
            TimeState& state;
            ~Leave() { state.inFixedStep = false; }
        } leave{t};
        step();
    }
}

}  // namespace detail

namespace {

void RequirePositive(float seconds, const char* what) {
    if (!(seconds > 0.0f) || !std::isfinite(seconds)) throw std::invalid_argument(std::string(what) + " must be a finite number above 0");
}

}  // namespace

float Time::fixedDeltaTime() { return detail::TimeData().fixedDelta; }
void Time::SetFixedDeltaTime(float seconds) {
    RequirePositive(seconds, "Time.fixedDeltaTime");
    detail::TimeData().fixedDelta = seconds;
}
double Time::fixedTime() { return detail::TimeData().fixedTime; }
bool Time::inFixedTimeStep() { return detail::TimeData().inFixedStep; }
float Time::maximumDeltaTime() { return detail::TimeData().maximumDelta; }
void Time::SetMaximumDeltaTime(float seconds) {
    RequirePositive(seconds, "Time.maximumDeltaTime");
    detail::TimeData().maximumDelta = seconds;
}

float Time::deltaTime() {
    // Inside a fixed step the fixed values are returned, so the same code can run in a step or in
    // a frame.
    const detail::TimeState& t = detail::TimeData();
    return t.inFixedStep ? t.fixedDelta : t.delta;
}
float Time::unscaledDeltaTime() { return detail::TimeData().unscaledDelta; }
double Time::time() {
    const detail::TimeState& t = detail::TimeData();
    return t.inFixedStep ? t.fixedTime : t.time;
}
double Time::unscaledTime() { return detail::TimeData().unscaledTime; }

double Time::realtimeSinceStartup() {
    detail::TimeState& t = detail::TimeData();
    return t.clock ? t.clock->Seconds() - t.startSeconds : 0.0;
}

float Time::timeScale() { return detail::TimeData().scale; }

void Time::SetTimeScale(float scale) {
    if (!(scale >= 0.0f) || !std::isfinite(scale)) throw std::invalid_argument("Time scale must be a finite number of 0 or more");
    detail::TimeData().scale = scale;
}

long long Time::frameCount() { return detail::TimeData().frame; }

std::chrono::system_clock::time_point Time::Now() {
    detail::TimeState& t = detail::TimeData();
    return t.clock ? t.clock->WallNow() : std::chrono::system_clock::now();
}

}  // namespace engine
