#include "engine/Coroutine.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "EngineInternal.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Time.h"

namespace engine {


namespace detail {

namespace {

// ---- the pool of routine blocks ----
//
// A block: its head, the frame, then room for the routine's record (its shared_ptr control block
// with the Coroutine inside). Blocks come in classes of 64 bytes up to kPooledBytes; each thread
// keeps freed blocks, up to kKeptBytes in all, for its next routines (routines run on the main
// thread; a block freed on another thread stays there). Larger blocks come from and go back to
// the heap, as do all blocks once the thread's pool is gone (while the thread's other objects
// are destroyed).

struct alignas(std::max_align_t) BlockHead {
    BlockHead* nextFree = nullptr;  // in a pool's free list
    std::uint32_t parts = 0;        // the frame and the record still in the block
    std::uint16_t sizeClass = 0;    // 0: from the heap, not pooled
    std::size_t recordAt = 0;       // offset of the record room from the block's start
};

constexpr std::size_t kHead = sizeof(BlockHead);
constexpr std::size_t kClassBytes = 64;
constexpr std::size_t kClasses = 32;
constexpr std::size_t kPooledBytes = kClassBytes * kClasses;
constexpr std::size_t kKeptBytes = 4 << 20;
// Room for the record: the Coroutine and the control block around it.
constexpr std::size_t kRecordRoom = (sizeof(Coroutine) + 32 + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                    alignof(std::max_align_t);

std::size_t RoundUp(std::size_t n) {
    return (n + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}

// 0 before the thread's pool is made, 1 while it lives, 2 once it is gone. Trivially
// destructible, so still readable while the thread's other objects are destroyed.
thread_local int poolState = 0;

class BlockPool {
public:
    BlockPool() { poolState = 1; }
    ~BlockPool() {
        poolState = 2;
        for (BlockHead*& head : free_) {
            while (head != nullptr) {
                BlockHead* next = head->nextFree;  // the link is never poisoned
                ::operator delete(static_cast<void*>(head));
                head = next;
            }
        }
    }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block of at least bytes (head included), with one part (its first user) in it.
    BlockHead* Take(std::size_t bytes) {
        const std::size_t cls = (bytes + kClassBytes - 1) / kClassBytes;
        BlockHead* b = nullptr;
        if (cls <= kClasses && free_[cls - 1] != nullptr) {
            b = free_[cls - 1];
            free_[cls - 1] = b->nextFree;
            keptBytes_ -= cls * kClassBytes;
            Unpoison(b, cls * kClassBytes);
        } else {
            b = static_cast<BlockHead*>(::operator new(cls <= kClasses ? cls * kClassBytes : bytes));
        }
        return new (b) BlockHead{nullptr, 1, static_cast<std::uint16_t>(cls <= kClasses ? cls : 0), 0};
    }
    void Give(BlockHead* b) {
        const std::size_t cls = b->sizeClass;
        if (cls == 0 || keptBytes_ + cls * kClassBytes > kKeptBytes) {
            ::operator delete(static_cast<void*>(b));
            return;
        }
        b->nextFree = free_[cls - 1];
        free_[cls - 1] = b;
        keptBytes_ += cls * kClassBytes;
        PoisonFree(b, cls * kClassBytes);
    }

    // Memory no longer in use is out of bounds for the sanitizer: a freed block, all but its
    // link, and the frame of a routine whose record lives on.
    static void Poison([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
        __asan_poison_memory_region(at, bytes);
#endif
    }

private:
    static void PoisonFree(BlockHead* b, std::size_t bytes) {
        Poison(reinterpret_cast<char*>(b) + sizeof(BlockHead*), bytes - sizeof(BlockHead*));
    }
    static void Unpoison([[maybe_unused]] BlockHead* b, [[maybe_unused]] std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
        __asan_unpoison_memory_region(b, bytes);
#endif
    }

    BlockHead* free_[kClasses] = {};
    std::size_t keptBytes_ = 0;
};

BlockPool& Pool() {
    thread_local BlockPool pool;
    return pool;
}

BlockHead* TakeBlock(std::size_t bytes) {
    if (poolState == 2) {
        auto* b = static_cast<BlockHead*>(::operator new(bytes));
        return new (b) BlockHead{nullptr, 1, 0, 0};
    }
    return Pool().Take(bytes);
}

// One part of the block is gone; the block goes back once none is left. Both parts are released
// on the thread that holds the routine's last reference at that moment, so the count needs no
// atomics: its changes are ordered by the record's own reference count.
void ReleasePart(BlockHead* b) {
    if (--b->parts != 0) return;
    if (b->sizeClass != 0 && poolState == 1) {
        Pool().Give(b);
    } else {
        ::operator delete(static_cast<void*>(b));
    }
}

// The block operator new made last on this thread, for the promise made right after it.
thread_local BlockHead* justMade = nullptr;

// Allocates the record of a started routine in the room of its frame's block (or, for a routine
// without a pooled frame, in a block of its own). Which of the two is fixed when the allocator is
// made, so freeing never reads a block that may be gone.
template <class T>
struct RecordAllocator {
    using value_type = T;
    BlockHead* frameBlock = nullptr;

    explicit RecordAllocator(BlockHead* b) : frameBlock(b) {}
    template <class U>
    RecordAllocator(const RecordAllocator<U>& other) noexcept : frameBlock(other.frameBlock) {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        static_assert(sizeof(T) <= kRecordRoom, "the record room holds the control block with the routine");
        if (n != 1) throw std::bad_array_new_length();
        if (frameBlock != nullptr) {
            ++frameBlock->parts;
            return reinterpret_cast<T*>(reinterpret_cast<char*>(frameBlock) + frameBlock->recordAt);
        }
        BlockHead* own = TakeBlock(kHead + RoundUp(sizeof(T)));
        return reinterpret_cast<T*>(reinterpret_cast<char*>(own) + kHead);
    }
    void deallocate(T* p, std::size_t) noexcept {
        if (frameBlock != nullptr) {
            ReleasePart(frameBlock);
        } else {
            ReleasePart(reinterpret_cast<BlockHead*>(reinterpret_cast<char*>(p) - kHead));
        }
    }
    template <class U>
    bool operator==(const RecordAllocator<U>& other) const noexcept {
        return frameBlock == other.frameBlock;
    }
};

}  // namespace

RoutinePromise::RoutinePromise() noexcept {
    // The block is the one just made only when this frame is in it (a frame the compiler placed
    // elsewhere, or one made while another frame's arguments were copied, keeps its record apart).
    BlockHead* b = std::exchange(justMade, nullptr);
    void* frame = RoutineHandle::from_promise(*this).address();
    if (b != nullptr && frame == reinterpret_cast<char*>(b) + kHead) block = b;
}

void* RoutinePromise::operator new(std::size_t size) {
    const std::size_t frameAt = kHead;
    const std::size_t recordAt = frameAt + RoundUp(size);
    BlockHead* b = TakeBlock(recordAt + kRecordRoom);
    b->recordAt = recordAt;
    justMade = b;
    return reinterpret_cast<char*>(b) + frameAt;
}

void RoutinePromise::operator delete(void* frame, std::size_t size) noexcept {
    auto* b = reinterpret_cast<BlockHead*>(static_cast<char*>(frame) - kHead);
    if (b->parts > 1) BlockPool::Poison(frame, RoundUp(size));  // the record lives on behind it
    ReleasePart(b);
}

}  // namespace detail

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

std::shared_ptr<Coroutine> Coroutine::Make(GameBehaviour* host, Routine routine) {
    detail::BlockHead* block = routine.valid() ? static_cast<detail::BlockHead*>(routine.handle_.promise().block) : nullptr;
    return std::allocate_shared<Coroutine>(detail::RecordAllocator<Coroutine>(block), Key{}, host, std::move(routine));
}

void Coroutine::LinkInto(GameBehaviour& host) {
    linkedTo_ = &host;
    prevOfHost_ = nullptr;
    nextOfHost_ = host.routines_;
    if (nextOfHost_ != nullptr) nextOfHost_->prevOfHost_ = this;
    host.routines_ = this;
}

void Coroutine::Unlink() {
    if (linkedTo_ == nullptr) return;
    if (prevOfHost_ != nullptr) {
        prevOfHost_->nextOfHost_ = nextOfHost_;
    } else {
        linkedTo_->routines_ = nextOfHost_;
    }
    if (nextOfHost_ != nullptr) nextOfHost_->prevOfHost_ = prevOfHost_;
    linkedTo_ = nullptr;
    prevOfHost_ = nullptr;
    nextOfHost_ = nullptr;
}

Coroutine::~Coroutine() {
    Unlink();
    DestroyFrames();
}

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
    Unlink();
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
    if (host.routines_ == nullptr) return;
    // Taken off the host first, each held while the others stop (stopping runs the frames'
    // destructors, which may end other routines or start new ones; those started now live on).
    std::vector<std::shared_ptr<Coroutine>> routines;
    while (Coroutine* c = host.routines_) {
        routines.push_back(c->shared_from_this());
        c->Unlink();
    }
    for (auto& c : routines) c->Stop();
}

}  // namespace detail

}  // namespace engine
