#include "engine/Coroutine.h"

#include <stdexcept>
#include <string>

#include "EngineInternal.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace engine {

// ---- Routine ----

Routine& Routine::operator=(Routine&& other) noexcept {
    if (this != &other) {
        if (handle_) handle_.destroy();
        handle_ = std::exchange(other.handle_, {});
    }
    return *this;
}

Routine::~Routine() {
    if (handle_) handle_.destroy();
}

namespace detail {

Routine RoutinePromise::get_return_object() noexcept { return Routine(RoutineHandle::from_promise(*this)); }

namespace {
Wait MakeWait(Wait::Kind kind) { return Wait{kind, Time::frameCount(), 0.0}; }
double NonNegative(float seconds) { return seconds > 0.0f ? static_cast<double>(seconds) : 0.0; }
}  // namespace

WaitAwaiter RoutinePromise::await_transform(WaitForNextFrame) { return {this, MakeWait(Wait::Kind::NextFrame)}; }

WaitAwaiter RoutinePromise::await_transform(WaitForSeconds wait) {
    Wait w = MakeWait(Wait::Kind::GameSeconds);
    w.until = Time::time() + NonNegative(wait.seconds);
    return {this, w};
}

WaitAwaiter RoutinePromise::await_transform(WaitForSecondsRealtime wait) {
    Wait w = MakeWait(Wait::Kind::RealSeconds);
    w.until = Time::realtimeSinceStartup() + NonNegative(wait.seconds);
    return {this, w};
}

WaitAwaiter RoutinePromise::await_transform(WaitForEndOfFrame) { return {this, MakeWait(Wait::Kind::EndOfFrame)}; }

PredicateAwaiter RoutinePromise::await_transform(WaitUntil wait) {
    if (!wait.predicate) throw std::invalid_argument("WaitUntil needs a predicate");
    return {this, MakeWait(Wait::Kind::Predicate), std::move(wait.predicate)};
}

NestedAwaiter RoutinePromise::await_transform(Routine&& routine) { return {this, routine.Release()}; }

RoutineAwaiter RoutinePromise::await_transform(std::shared_ptr<Coroutine> routine) {
    if (!routine) throw std::invalid_argument("A routine cannot wait for an empty routine handle");
    if (routine.get() == owner) throw std::logic_error("A routine cannot wait for itself");
    const bool ready = routine->isDone();
    return {this, std::move(routine), ready};
}

OperationAwaiter RoutinePromise::await_transform(std::shared_ptr<AsyncOperation> operation) {
    if (!operation) throw std::invalid_argument("A routine cannot wait for an empty operation");
    const bool ready = operation->isDone();
    return {this, std::move(operation), ready};
}

void WaitAwaiter::await_suspend(RoutineHandle) noexcept {
    Coroutine* c = promise->owner;
    c->wait_ = wait;
    if (wait.kind == Wait::Kind::EndOfFrame) Scheduler::AddEndOfFrame(*c);
}

void PredicateAwaiter::await_suspend(RoutineHandle) noexcept {
    Coroutine* c = promise->owner;
    c->wait_ = wait;
    c->predicate_ = std::move(predicate);
}

void RoutineAwaiter::await_suspend(RoutineHandle) noexcept {
    Coroutine* c = promise->owner;
    c->wait_ = MakeWait(Wait::Kind::Routine);
    c->awaitedRoutine_ = std::move(routine);
}

void OperationAwaiter::await_suspend(RoutineHandle) noexcept {
    Coroutine* c = promise->owner;
    c->wait_ = MakeWait(Wait::Kind::Operation);
    c->awaitedOperation_ = std::move(operation);
}

void NestedAwaiter::await_suspend(RoutineHandle) noexcept {
    Coroutine* c = promise->owner;
    nested.promise().owner = c;
    nested.promise().parent = c->top_;
    c->top_ = nested;
    c->wait_ = Wait{Wait::Kind::Nested, 0, 0.0};
}

void NestedAwaiter::await_resume() {
    if (auto error = std::exchange(promise->nestedException, nullptr)) std::rethrow_exception(error);
}

}  // namespace detail

// ---- Coroutine ----

Coroutine::Coroutine(Key, GameBehaviour* host, Routine routine) : host_(host) {
    if (routine.valid()) {
        detail::RoutineHandle h = routine.Release();
        h.promise().owner = this;
        top_ = h;
    } else {
        done_ = true;
    }
}

Coroutine::~Coroutine() { DestroyFrames(); }

std::exception_ptr Coroutine::RunStep() {
    std::exception_ptr failure;
    running_ = true;
    while (top_ && !done_) {
        detail::RoutineHandle h = top_;
        if (wait_.kind >= detail::Wait::Kind::Predicate && wait_.kind <= detail::Wait::Kind::Operation) ReleaseWaitTargets();
        wait_.kind = detail::Wait::Kind::None;
        h.resume();
        if (done_) break;  // stopped during the step
        if (h.done()) {
            std::exception_ptr error = h.promise().exception;
            top_ = h.promise().parent;
            h.destroy();
            if (!top_) {
                failure = error;
                break;
            }
            top_.promise().nestedException = error;
            continue;  // the outer routine goes on in place
        }
        if (wait_.kind == detail::Wait::Kind::Nested) continue;  // run the inner routine's first step now
        break;
    }
    running_ = false;
    if (done_ || !top_) Finish();
    return failure;
}

bool Coroutine::WaitOver(long long frame, double gameTime, double realTime) const {
    using Kind = detail::Wait::Kind;
    // Durations are given as float: a microsecond of slack keeps 3 frames of 0.1 s from
    // falling short of 0.3 s by a rounding error.
    constexpr double kSlack = 1e-6;
    switch (wait_.kind) {
        case Kind::None: return true;
        case Kind::NextFrame: return frame > wait_.frame;
        case Kind::GameSeconds: return frame > wait_.frame && gameTime + kSlack >= wait_.until;
        case Kind::RealSeconds: return frame > wait_.frame && realTime + kSlack >= wait_.until;
        case Kind::EndOfFrame: return false;
        case Kind::Predicate: return frame > wait_.frame && predicate_();
        case Kind::Routine: return awaitedRoutine_->isDone();
        case Kind::Operation: return awaitedOperation_->isDone();
        case Kind::Nested: return false;
    }
    return false;
}

void Coroutine::Stop() {
    if (done_) return;
    done_ = true;
    if (!running_) Finish();  // a running routine is wound up when its step returns
}

void Coroutine::DestroyFrames() {
    // Innermost first, as a call stack unwinds; locals of the frames may run code.
    while (top_) {
        detail::RoutineHandle h = top_;
        top_ = h.promise().parent;
        h.destroy();
    }
}

void Coroutine::ReleaseWaitTargets() {
    // Moved out first: releasing may run code (the last owner of an operation...).
    auto predicate = std::move(predicate_);
    auto routine = std::move(awaitedRoutine_);
    auto operation = std::move(awaitedOperation_);
    predicate_ = nullptr;
}

void Coroutine::Finish() {
    done_ = true;
    host_ = nullptr;  // the host may go away now
    DestroyFrames();
    wait_ = detail::Wait{};
    ReleaseWaitTargets();
}

// ---- scheduling ----

namespace detail {

void Scheduler::Add(const std::shared_ptr<Coroutine>& routine) { RequireState().routines.push_back(routine); }

void Scheduler::AddEndOfFrame(Coroutine& routine) { RequireState().endOfFrame.push_back(routine.shared_from_this()); }

void Scheduler::LogRoutineException(std::exception_ptr error, const GameBehaviour* host) {
    std::string where = "routine";
    if (host != nullptr) {
        where += " of " + host->TypeName();
        if (GameObject* o = host->gameObject()) where += " on '" + o->name() + "'";
    }
    LogCallbackException(error, where);
}

void Scheduler::ResumeRoutines(EngineState& state) {
    auto& v = state.routines;
    const std::size_t n = v.size();
    const long long frame = Time::frameCount();
    const double gameTime = Time::time();
    const double realTime = Time::realtimeSinceStartup();
    std::size_t w = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Coroutine* c = v[i].get();
        if (!c->done_ && c->wait_.kind != Wait::Kind::EndOfFrame) {
            GameBehaviour* host = c->host_;  // freed no earlier than the end of the frame
            bool over = false;
            std::exception_ptr error;
            try {
                over = c->WaitOver(frame, gameTime, realTime);
            } catch (...) {
                error = std::current_exception();
                c->Finish();
            }
            if (over) error = c->RunStep();
            if (error) LogRoutineException(error, host);
        }
        if (!c->done_) {
            if (w != i) v[w] = std::move(v[i]);
            ++w;
        }
    }
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(w), v.begin() + static_cast<std::ptrdiff_t>(n));
}

void Scheduler::ResumeEndOfFrame(EngineState& state) {
    state.endOfFrameBatch.clear();
    std::swap(state.endOfFrameBatch, state.endOfFrame);
    for (std::size_t i = 0; i < state.endOfFrameBatch.size(); ++i) {
        Coroutine* c = state.endOfFrameBatch[i].get();
        if (c->done_ || c->wait_.kind != Wait::Kind::EndOfFrame) continue;
        GameBehaviour* host = c->host_;
        if (auto error = c->RunStep()) LogRoutineException(error, host);
    }
    state.endOfFrameBatch.clear();
}

void Scheduler::StopAll(GameBehaviour& host) {
    auto routines = std::move(host.routines_);
    host.routines_.clear();
    for (auto& weak : routines) {
        if (auto c = weak.lock()) c->Stop();
    }
}

}  // namespace detail

}  // namespace engine
