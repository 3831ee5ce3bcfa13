#pragma once
// Engine time. Every value comes from the engine's clock (engine/Time.h: Clock), which tests
// replace with a ManualClock so that time is exact.
//
// Frame times are set once per frame, at the start of the frame: deltaTime() is the frame's
// unscaled time multiplied by timeScale(); time() and unscaledTime() are their sums since start.
// realtimeSinceStartup() reads the clock at the moment of the call. Before the first frame
// every frame value is 0.

#include <atomic>
#include <chrono>
#include <memory>

namespace engine {

// Source of time for the engine: a monotonic reading in seconds, the wall clock and a way to
// wait until a monotonic moment (the run loop uses it to keep the target frame rate).
class Clock {
public:
    virtual ~Clock() = default;
    virtual double Seconds() = 0;
    virtual std::chrono::system_clock::time_point WallNow() = 0;
    virtual void SleepUntil(double seconds) = 0;
};

// The machine's steady and system clocks.
class SystemClock final : public Clock {
public:
    SystemClock();
    double Seconds() override;
    std::chrono::system_clock::time_point WallNow() override;
    void SleepUntil(double seconds) override;

private:
    std::chrono::steady_clock::time_point origin_;
};

// A clock that moves only when told to. SleepUntil moves it forward to the moment asked for,
// so the run loop never waits. The wall clock moves together with the monotonic reading. The
// main thread moves it; any thread may read it (a worker's log line reads the wall time).
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point wallStart = std::chrono::system_clock::time_point{});
    double Seconds() override { return seconds_.load(std::memory_order_relaxed); }
    std::chrono::system_clock::time_point WallNow() override;
    void SleepUntil(double seconds) override;

    void Advance(double seconds);
    void SetWallTime(std::chrono::system_clock::time_point wall);

private:
    std::atomic<double> seconds_{0.0};
    std::atomic<std::chrono::system_clock::time_point> wallAtZero_;
};

class Time {
public:
    static float deltaTime();
    static float unscaledDeltaTime();
    static double time();
    static double unscaledTime();
    static double realtimeSinceStartup();
    static float timeScale();
    // 0 or more (0 freezes game time); a negative or non-finite scale throws std::invalid_argument.
    static void SetTimeScale(float scale);
    // Fixed steps (FixedUpdate and the physics step): each frame runs as many whole steps of
    // fixedDeltaTime as the frame's scaled time holds, at most maximumDeltaTime of them (the
    // rest is dropped). Inside a step time() is the step's time (fixedTime()) and deltaTime()
    // is fixedDeltaTime. A length or cap of 0 or less, or not finite, throws std::invalid_argument.
    static float fixedDeltaTime();
    static void SetFixedDeltaTime(float seconds);
    static double fixedTime();
    static bool inFixedTimeStep();
    static float maximumDeltaTime();
    static void SetMaximumDeltaTime(float seconds);
    // Number of the current frame: 1 in the first frame, 0 before it.
    static long long frameCount();
    // Wall clock, from the engine's clock.
    static std::chrono::system_clock::time_point Now();
};

}  // namespace engine
