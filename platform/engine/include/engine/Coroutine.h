#pragma once
// Routines: resumable functions hosted by a behaviour and resumed by the engine once per frame.
//
//   engine::Routine Blink(int times) {
//       for (int i = 0; i < times; ++i) {
//           co_await engine::WaitForSeconds{0.5f};
//       }
//   }
//   auto handle = behaviour->StartCoroutine(Blink(3));
//
// A routine runs its first step inside StartCoroutine; an exception raised by that step reaches
// the caller of StartCoroutine. An exception raised in a later step is logged to the engine log
// and ends that routine only. A routine ends when its body returns, when it is stopped, when its
// host is destroyed and when the host's object is deactivated (disabling the host behaviour
// alone does not stop it).
//
// What a routine can wait for:
//   co_await WaitForNextFrame{};            the routine phase of the next frame
//   co_await WaitForSeconds{s};             s seconds of game time (scaled), at least one frame
//   co_await WaitForSecondsRealtime{s};     s seconds of the clock, at least one frame
//   co_await WaitForEndOfFrame{};           the end of the current frame (after the interface pass)
//   co_await WaitUntil{predicate};          the first routine phase, from the next frame on, at
//                                           which predicate() is true
//   co_await OtherRoutine(...);             runs the other routine in place, starting at once;
//                                           its exception is raised at the co_await
//   co_await handle;                        a std::shared_ptr<Coroutine>: until that routine has
//                                           ended (at once when it already has)
//   co_await operation;                     a std::shared_ptr<AsyncOperation> (or a type derived
//                                           from it): until it is done (at once when it is)
// Waits other than end-of-frame are checked in the routine phase of each frame.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/AsyncOperation.h"

namespace engine {

class Coroutine;
class GameBehaviour;
class Routine;

struct WaitForNextFrame {};
struct WaitForSeconds {
    float seconds = 0.0f;
};
struct WaitForSecondsRealtime {
    float seconds = 0.0f;
};
struct WaitForEndOfFrame {};
// Not an aggregate on purpose: g++ 12 destroys a braced aggregate temporary that is the operand
// of co_await twice (once through a bitwise copy it makes), which freed a predicate's captures
// twice. With constructors, `co_await WaitUntil{[...] { ... }}` and `WaitUntil{}` are built and
// destroyed once.
struct WaitUntil {
    WaitUntil() = default;
    WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}  // implicit, as the braced form needs

    std::function<bool()> predicate;
};

namespace detail {

class Scheduler;
struct RoutinePromise;
using RoutineHandle = std::coroutine_handle<RoutinePromise>;

// What a suspended routine waits for.
enum class WaitKind : std::uint8_t { None, NextFrame, GameSeconds, RealSeconds, EndOfFrame, Predicate, Routine, Operation, Nested };

// The one slot of a wait beside its kind and frame: the time it ends at, or where its awaiter,
// kept in the routine's frame for as long as the routine waits, holds the predicate, the awaited
// routine or the operation.
union WaitSlot {
    double until;
    std::function<bool()>* predicate;
    std::shared_ptr<Coroutine>* routine;
    std::shared_ptr<AsyncOperation>* operation;
};

// Awaiter of the waits that need no more than their kind and a duration.
struct WaitAwaiter {
    WaitKind kind;
    float seconds;  // of game time or of the clock, for the kinds that wait for a time

    bool await_ready() const noexcept { return false; }
    void await_suspend(RoutineHandle handle) noexcept;
    void await_resume() const noexcept {}
};

struct PredicateAwaiter {
    std::function<bool()> predicate;

    bool await_ready() const noexcept { return false; }
    void await_suspend(RoutineHandle handle) noexcept;
    void await_resume() const noexcept {}
};

struct RoutineAwaiter {
    std::shared_ptr<Coroutine> routine;
    bool ready;

    bool await_ready() const noexcept { return ready; }
    void await_suspend(RoutineHandle handle) noexcept;
    void await_resume() const noexcept {}
};

struct OperationAwaiter {
    std::shared_ptr<AsyncOperation> operation;
    bool ready;

    bool await_ready() const noexcept { return ready; }
    void await_suspend(RoutineHandle handle) noexcept;
    void await_resume() const noexcept {}
};

struct NestedAwaiter {
    RoutinePromise* promise;
    RoutineHandle nested;  // the inner routine's frame, run in place

    bool await_ready() const noexcept { return !nested; }
    void await_suspend(RoutineHandle handle) noexcept;
    void await_resume();  // raises the inner routine's exception
};

// A routine's frame comes from a pool of blocks kept per thread (a routine that ends gives its
// block back for the next one), with room in front of the frame for the routine's record, which
// a started routine keeps there: a routine started in the steady state allocates nothing. The
// block goes back once both the frame and the record are gone.
struct RoutinePromise {
    RoutinePromise() noexcept;
    static void* operator new(std::size_t size);
    static void operator delete(void* frame, std::size_t size) noexcept;

    void* block = nullptr;  // the pooled block holding this frame
    Coroutine* owner = nullptr;
    RoutineHandle parent{};  // the routine that awaits this one in place, if any
    // Escaped this routine's body; or, while this routine is resumed at the co_await of a routine
    // it awaits in place, escaped that routine, to be raised again there.
    std::exception_ptr exception;

    Routine get_return_object() noexcept;
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { exception = std::current_exception(); }

    WaitAwaiter await_transform(WaitForNextFrame);
    WaitAwaiter await_transform(WaitForSeconds wait);
    WaitAwaiter await_transform(WaitForSecondsRealtime wait);
    WaitAwaiter await_transform(WaitForEndOfFrame);
    PredicateAwaiter await_transform(WaitUntil wait);
    NestedAwaiter await_transform(Routine&& routine);
    RoutineAwaiter await_transform(std::shared_ptr<Coroutine> routine);
    OperationAwaiter await_transform(std::shared_ptr<AsyncOperation> operation);
    template <class Op>
        requires(std::is_base_of_v<AsyncOperation, Op> && !std::is_same_v<Op, AsyncOperation>)
    OperationAwaiter await_transform(std::shared_ptr<Op> operation) {
        return await_transform(std::shared_ptr<AsyncOperation>(std::move(operation)));
    }
};

}  // namespace detail

// The return type of a routine function. Owns the routine's frame until it is started (or
// awaited in place by another routine); a Routine dropped unstarted never runs.
class Routine {
public:
    using promise_type = detail::RoutinePromise;

    Routine() = default;
    Routine(Routine&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Routine& operator=(Routine&& other) noexcept;
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine();

    bool valid() const { return static_cast<bool>(handle_); }

private:
    friend struct detail::RoutinePromise;
    friend class Coroutine;
    explicit Routine(detail::RoutineHandle handle) : handle_(handle) {}
    detail::RoutineHandle Release() { return std::exchange(handle_, {}); }

    detail::RoutineHandle handle_{};
};

// A running routine, as StartCoroutine returns it.
class Coroutine : public std::enable_shared_from_this<Coroutine> {
public:
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    // True once the routine has ended: finished, failed, stopped, or its host went away.
    bool isDone() const { return done_; }
    // The behaviour that hosts the routine; nullptr once the routine has ended.
    GameBehaviour* host() const { return host_; }

private:
    friend class GameBehaviour;
    friend class detail::Scheduler;
    friend struct detail::WaitAwaiter;
    friend struct detail::PredicateAwaiter;
    friend struct detail::RoutineAwaiter;
    friend struct detail::OperationAwaiter;
    friend struct detail::NestedAwaiter;
    friend struct detail::RoutinePromise;
    struct Key {};

public:
    Coroutine(Key, GameBehaviour* host, Routine routine);

private:
    // The record of a routine about to start, kept in its frame's block.
    static std::shared_ptr<Coroutine> Make(GameBehaviour* host, Routine routine);
    // The host's list of the routines it runs, linked through them: joined at the start, left
    // in constant time when the routine ends.
    void LinkInto(GameBehaviour& host);
    // The routine a frame belongs to, set waiting for kind from this frame on.
    static Coroutine& BeginWait(detail::RoutineHandle handle, detail::WaitKind kind);
    void Unlink();

    // Runs the routine until it waits or ends. Returns the exception that ended it, if any.
    std::exception_ptr RunStep();
    // Whether the wait (other than end of frame) is over, checked in the routine phase.
    bool WaitOver(long long frame, double gameTime, double realTime) const;
    void Stop();
    void DestroyFrames();
    void Finish();
    bool WaitHoldsTarget() const {
        return waitKind_ >= detail::WaitKind::Predicate && waitKind_ <= detail::WaitKind::Operation;
    }
    void ReleaseWaitTarget();
    void DestroyFramesThenWaitTarget();

    // Ordered so that what a frame's walk reads shares the first cache line with the counts.
    GameBehaviour* host_;
    detail::RoutineHandle top_{};  // the innermost running frame; parents are linked through their promises
    long long waitFrame_ = 0;      // frame in which the wait began
    detail::WaitSlot waitOn_{};
    detail::WaitKind waitKind_ = detail::WaitKind::None;
    bool done_ = false;
    bool running_ = false;
    bool linked_ = false;  // in its host's list
    Coroutine* prevOfHost_ = nullptr;
    Coroutine* nextOfHost_ = nullptr;
};

}  // namespace engine
