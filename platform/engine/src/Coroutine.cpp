#include "engine/Coroutine.h"

#include <algorithm>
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
// A block: its head, room for the routine's record (its shared_ptr control block with the
// Coroutine inside), then the frame. The record sits at the same place in every block, so the
// record and the frame each find the block's head from their own address. Blocks are aligned to
// a cache line and come in classes of 64 bytes up to kPooledBytes; each thread keeps freed
// blocks, up to kKeptBytes in all, for its next routines (routines run on the main thread; a
// block freed on another thread stays there). Larger blocks come from and go back to the heap,
// as do all blocks once the thread's pool is gone (while the thread's other objects are
// destroyed).

struct BlockHead {
    std::uint32_t parts = 0;      // the frame and the record still in the block
    std::uint16_t sizeClass = 0;  // 0: not pooled
};

// What a free block holds in place of its head: the next free block of its class.
struct FreeLink {
    FreeLink* next = nullptr;
};

constexpr std::size_t kBlockAlign = 64;
constexpr std::size_t kClassBytes = 64;
constexpr std::size_t kClasses = 32;
constexpr std::size_t kPooledBytes = kClassBytes * kClasses;
constexpr std::size_t kKeptBytes = 4 << 20;
constexpr std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// The record right behind the head: the Coroutine and the control block around it (its table
// pointer and its two counts; the allocator takes no room). The frame behind it, aligned for any
// type.
constexpr std::size_t kRecordAt = RoundUp(std::max(sizeof(BlockHead), sizeof(FreeLink)), alignof(Coroutine));
constexpr std::size_t kRecordRoom = sizeof(Coroutine) + 2 * sizeof(void*);
constexpr std::size_t kFrameAt = RoundUp(kRecordAt + kRecordRoom, alignof(std::max_align_t));

// Asks for the cache lines a routine touches first in its block: the head, the record and the
// start of the frame (routines are started and stepped in runs of many). Asking past the end of a
// small block is harmless.
inline void Prefetch(const void* at) {
    const char* p = static_cast<const char*>(at);
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + kBlockAlign, 1);
    __builtin_prefetch(p + 2 * kBlockAlign, 1);
}

void* AllocateBlock(std::size_t bytes) { return ::operator new(bytes, std::align_val_t{kBlockAlign}); }
void FreeBlock(void* b) { ::operator delete(b, std::align_val_t{kBlockAlign}); }

// 0 before the thread's pool is made, 1 while it lives, 2 once it is gone. Trivially
// destructible, so still readable while the thread's other objects are destroyed.
thread_local int poolState = 0;

class BlockPool {
public:
    BlockPool() { poolState = 1; }
    ~BlockPool() {
        poolState = 2;
        for (FreeLink*& head : free_) {
            while (head != nullptr) {
                FreeLink* next = head->next;  // the link is never poisoned
                FreeBlock(head);
                head = next;
            }
        }
    }
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A block of at least bytes (head included), with one part (its first user) in it.
    BlockHead* Take(std::size_t bytes) {
        const std::size_t cls = (bytes + kClassBytes - 1) / kClassBytes;
        void* b = nullptr;
        if (cls <= kClasses && free_[cls - 1] != nullptr) {
            FreeLink* f = free_[cls - 1];
            free_[cls - 1] = f->next;
            // The next routine's block, fetched while this one is filled in.
            if (f->next != nullptr) Prefetch(f->next);
            keptBytes_ -= cls * kClassBytes;
            Unpoison(f, cls * kClassBytes);
            b = f;
        } else {
            b = AllocateBlock(cls <= kClasses ? cls * kClassBytes : bytes);
        }
        return new (b) BlockHead{1, static_cast<std::uint16_t>(cls <= kClasses ? cls : 0)};
    }
    void Give(BlockHead* b) {
        const std::size_t cls = b->sizeClass;
        if (cls == 0 || keptBytes_ + cls * kClassBytes > kKeptBytes) {
            FreeBlock(b);
            return;
        }
        auto* f = new (static_cast<void*>(b)) FreeLink{free_[cls - 1]};
        free_[cls - 1] = f;
        keptBytes_ += cls * kClassBytes;
        PoisonFree(f, cls * kClassBytes);
    }

    // Memory no longer in use is out of bounds for the sanitizer: a freed block, all but its
    // link, and the frame of a routine whose record lives on.
    static void Poison([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
        __asan_poison_memory_region(at, bytes);
#endif
    }

private:
    static void PoisonFree(FreeLink* f, std::size_t bytes) { Poison(reinterpret_cast<char*>(f) + sizeof(FreeLink), bytes - sizeof(FreeLink)); }
    static void Unpoison([[maybe_unused]] void* b, [[maybe_unused]] std::size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
        __asan_unpoison_memory_region(b, bytes);
#endif
    }

    FreeLink* free_[kClasses] = {};
    std::size_t keptBytes_ = 0;
};

BlockPool& Pool() {
    thread_local BlockPool pool;
    return pool;
}

BlockHead* TakeBlock(std::size_t bytes) {
    if (poolState == 2) return new (AllocateBlock(bytes)) BlockHead{1, 0};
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
        FreeBlock(b);
    }
}

// The block operator new made last on this thread, for the promise made right after it.
thread_local BlockHead* justMade = nullptr;
// The frame's block the record about to be made goes into (none: a block of its own). Set by
// Coroutine::Make right before the record's one allocation, so that the allocator keeps no state
// and takes no room in the record.
thread_local BlockHead* recordBlock = nullptr;

// Allocates the record of a started routine in the room of its frame's block (or, for a routine
// without a pooled frame, in a block of its own, at the same place behind the head). Either way
// the record's block is found from the record itself, so freeing never reads another block.
template <class T>
struct RecordAllocator {
    using value_type = T;

    RecordAllocator() = default;
    template <class U>
    RecordAllocator(const RecordAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(Coroutine) && kRecordAt % alignof(T) == 0);
        static_assert(sizeof(T) <= kRecordRoom, "the record room holds the control block with the routine");
        if (n != 1) throw std::bad_array_new_length();
        BlockHead* b = std::exchange(recordBlock, nullptr);
        if (b != nullptr) {
            ++b->parts;
        } else {
            b = TakeBlock(kRecordAt + sizeof(T));
        }
        return reinterpret_cast<T*>(reinterpret_cast<char*>(b) + kRecordAt);
    }
    void deallocate(T* p, std::size_t) noexcept {
        ReleasePart(reinterpret_cast<BlockHead*>(reinterpret_cast<char*>(p) - kRecordAt));
    }
    template <class U>
    bool operator==(const RecordAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace

RoutinePromise::RoutinePromise() noexcept {
    // The block is the one just made only when this frame is in it (a frame the compiler placed
    // elsewhere, or one made while another frame's arguments were copied, keeps its record apart).
    BlockHead* b = std::exchange(justMade, nullptr);
    void* frame = RoutineHandle::from_promise(*this).address();
    if (b != nullptr && frame == reinterpret_cast<char*>(b) + kFrameAt) block = b;
}

void* RoutinePromise::operator new(std::size_t size) {
    BlockHead* b = TakeBlock(kFrameAt + size);
    justMade = b;
    return reinterpret_cast<char*>(b) + kFrameAt;
}

void RoutinePromise::operator delete(void* frame, std::size_t size) noexcept {
    auto* b = reinterpret_cast<BlockHead*>(static_cast<char*>(frame) - kFrameAt);
    if (b->parts > 1) BlockPool::Poison(frame, size);  // the record lives on in front of it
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
double NonNegative(float seconds) { return seconds > 0.0f ? static_cast<double>(seconds) : 0.0; }
}  // namespace

WaitAwaiter RoutinePromise::await_transform(WaitForNextFrame) { return {WaitKind::NextFrame, 0.0f}; }
WaitAwaiter RoutinePromise::await_transform(WaitForSeconds wait) { return {WaitKind::GameSeconds, wait.seconds}; }
WaitAwaiter RoutinePromise::await_transform(WaitForSecondsRealtime wait) { return {WaitKind::RealSeconds, wait.seconds}; }
WaitAwaiter RoutinePromise::await_transform(WaitForEndOfFrame) { return {WaitKind::EndOfFrame, 0.0f}; }

PredicateAwaiter RoutinePromise::await_transform(WaitUntil wait) {
    if (!wait.predicate) throw std::invalid_argument("WaitUntil needs a predicate");
    return {std::move(wait.predicate)};
}

NestedAwaiter RoutinePromise::await_transform(Routine&& routine) { return {this, routine.Release()}; }

RoutineAwaiter RoutinePromise::await_transform(std::shared_ptr<Coroutine> routine) {
    if (!routine) throw std::invalid_argument("A routine cannot wait for an empty routine handle");
    if (routine.get() == owner) throw std::logic_error("A routine cannot wait for itself");
    const bool ready = routine->isDone();
    return {std::move(routine), ready};
}

OperationAwaiter RoutinePromise::await_transform(std::shared_ptr<AsyncOperation> operation) {
    if (!operation) throw std::invalid_argument("A routine cannot wait for an empty operation");
    const bool ready = operation->isDone();
    return {std::move(operation), ready};
}

void WaitAwaiter::await_suspend(RoutineHandle handle) noexcept {
    Coroutine& c = Coroutine::BeginWait(handle, kind);
    switch (kind) {
        case WaitKind::GameSeconds: c.waitOn_.until = Time::time() + NonNegative(seconds); break;
        case WaitKind::RealSeconds: c.waitOn_.until = Time::realtimeSinceStartup() + NonNegative(seconds); break;
        case WaitKind::EndOfFrame: Scheduler::AddEndOfFrame(c); break;
        default: break;
    }
}

// The awaiters below stay in the frame while the routine waits: the wait points at what they hold.
void PredicateAwaiter::await_suspend(RoutineHandle handle) noexcept {
    Coroutine::BeginWait(handle, WaitKind::Predicate).waitOn_.predicate = &predicate;
}

void RoutineAwaiter::await_suspend(RoutineHandle handle) noexcept {
    Coroutine::BeginWait(handle, WaitKind::Routine).waitOn_.routine = &routine;
}

void OperationAwaiter::await_suspend(RoutineHandle handle) noexcept {
    Coroutine::BeginWait(handle, WaitKind::Operation).waitOn_.operation = &operation;
}

void NestedAwaiter::await_suspend(RoutineHandle) noexcept {
    Coroutine* c = promise->owner;
    nested.promise().owner = c;
    nested.promise().parent = c->top_;
    c->top_ = nested;
    c->waitKind_ = WaitKind::Nested;
}

void NestedAwaiter::await_resume() {
    if (auto error = std::exchange(promise->exception, nullptr)) std::rethrow_exception(error);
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
    detail::recordBlock = block;
    return std::allocate_shared<Coroutine>(detail::RecordAllocator<Coroutine>(), Key{}, host, std::move(routine));
}

Coroutine& Coroutine::BeginWait(detail::RoutineHandle handle, detail::WaitKind kind) {
    Coroutine& c = *handle.promise().owner;
    c.waitKind_ = kind;
    c.waitFrame_ = Time::frameCount();
    return c;
}

void Coroutine::LinkInto(GameBehaviour& host) {
    // The host is the one it was made for; the list is left through host_.
    linked_ = true;
    prevOfHost_ = nullptr;
    nextOfHost_ = host.routines_;
    if (nextOfHost_ != nullptr) nextOfHost_->prevOfHost_ = this;
    host.routines_ = this;
}

void Coroutine::Unlink() {
    if (!linked_) return;
    if (prevOfHost_ != nullptr) {
        prevOfHost_->nextOfHost_ = nextOfHost_;
    } else {
        host_->routines_ = nextOfHost_;
    }
    if (nextOfHost_ != nullptr) nextOfHost_->prevOfHost_ = prevOfHost_;
    linked_ = false;
    prevOfHost_ = nullptr;
    nextOfHost_ = nullptr;
}

Coroutine::~Coroutine() {
    // Most records go after Finish, with nothing left to undo.
    if (linked_) Unlink();
    if (top_ || waitKind_ != detail::WaitKind::None) DestroyFramesThenWaitTarget();
}

std::exception_ptr Coroutine::RunStep() {
    using Kind = detail::WaitKind;
    std::exception_ptr failure;
    running_ = true;
    while (top_ && !done_) {
        detail::RoutineHandle h = top_;
        if (waitKind_ != Kind::None) {
            if (WaitHoldsTarget()) ReleaseWaitTarget();
            waitKind_ = Kind::None;
        }
        h.resume();
        if (done_) break;  // stopped during the step
        if (!h.done()) {
            if (waitKind_ == Kind::Nested) continue;  // run the inner routine's first step now
            break;
        }
        detail::RoutinePromise& ended = h.promise();
        top_ = ended.parent;
        if (!top_) {
            failure = std::move(ended.exception);
            h.destroy();
            break;
        }
        top_.promise().exception = std::move(ended.exception);  // raised again at the outer routine's co_await
        h.destroy();                                              // the outer routine goes on in place
    }
    running_ = false;
    if (done_ || !top_) Finish();
    return failure;
}

bool Coroutine::WaitOver(long long frame, double gameTime, double realTime) const {
    using Kind = detail::WaitKind;
    // Durations are given as float: a microsecond of slack keeps 3 frames of 0.1 s from
    // falling short of 0.3 s by a rounding error.
    constexpr double kSlack = 1e-6;
    switch (waitKind_) {
        case Kind::None: return true;
        case Kind::NextFrame: return frame > waitFrame_;
        case Kind::GameSeconds: return frame > waitFrame_ && gameTime + kSlack >= waitOn_.until;
        case Kind::RealSeconds: return frame > waitFrame_ && realTime + kSlack >= waitOn_.until;
        case Kind::EndOfFrame: return false;
        case Kind::Predicate: return frame > waitFrame_ && (*waitOn_.predicate)();
        case Kind::Routine: return (*waitOn_.routine)->isDone();
        case Kind::Operation: return (*waitOn_.operation)->isDone();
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

namespace {
// What a wait held on to, taken from its awaiter; let go of when this goes (which may run code:
// the last owner of an operation...).
struct TakenTarget {
    std::function<bool()> predicate;
    std::shared_ptr<Coroutine> routine;
    std::shared_ptr<AsyncOperation> operation;
};

TakenTarget Take(detail::WaitKind kind, detail::WaitSlot on) {
    TakenTarget taken;
    switch (kind) {
        case detail::WaitKind::Predicate:
            taken.predicate = std::move(*on.predicate);
            *on.predicate = nullptr;
            break;
        case detail::WaitKind::Routine: taken.routine = std::move(*on.routine); break;
        case detail::WaitKind::Operation: taken.operation = std::move(*on.operation); break;
        default: break;
    }
    return taken;
}
}  // namespace

void Coroutine::ReleaseWaitTarget() {
    // The wait is over before its release runs any code; the emptied awaiter goes at the end of
    // its co_await.
    const detail::WaitKind kind = std::exchange(waitKind_, detail::WaitKind::None);
    Take(kind, waitOn_);
}

void Coroutine::DestroyFramesThenWaitTarget() {
    if (!WaitHoldsTarget()) {
        waitKind_ = detail::WaitKind::None;
        DestroyFrames();
        return;
    }
    // Held by an awaiter in a frame: taken out first, let go of once the frames are gone.
    TakenTarget taken = Take(std::exchange(waitKind_, detail::WaitKind::None), waitOn_);
    DestroyFrames();
}

void Coroutine::Finish() {
    done_ = true;
    if (linked_) Unlink();
    host_ = nullptr;  // the host may go away now
    if (top_ || waitKind_ != detail::WaitKind::None) DestroyFramesThenWaitTarget();
}

// ---- starting and stopping, kept beside the routine's own steps ----

std::shared_ptr<Coroutine> GameBehaviour::StartCoroutine(Routine routine) {
    auto c = Coroutine::Make(this, std::move(routine));
    if (c->isDone()) return c;
    GameObject* object = gameObject();
    if (object == nullptr || (state_ & kDying) != 0 || IsDestroyed() || !detail::Lifecycle::IsLive(*object)) {
        Debug::LogError("Coroutine couldn't be started because the game object '" +
                        (object != nullptr ? object->name() : std::string("(none)")) + "' is inactive or destroyed");
        c->Finish();
        return c;
    }
    c->LinkInto(*this);
    // The scheduler's reference is taken before the step, so that the counts are long written when
    // the caller reads them again (a count read right behind its write stalls the processor).
    std::shared_ptr<Coroutine> scheduled = c;
    std::exception_ptr error = c->RunStep();
    if (!c->done_) detail::Scheduler::Add(std::move(scheduled));
    if (error) std::rethrow_exception(error);
    return c;
}

void GameBehaviour::StopCoroutine(const std::shared_ptr<Coroutine>& routine) {
    if (routine && routine->host() == this) routine->Stop();
}

void GameBehaviour::StopAllCoroutines() { detail::Scheduler::StopAll(*this); }

// ---- scheduling ----

namespace detail {

void Scheduler::Add(const std::shared_ptr<Coroutine>& routine) { RequireState().routines.push_back(routine); }

void Scheduler::Add(std::shared_ptr<Coroutine>&& routine) { RequireState().routines.push_back(std::move(routine)); }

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
    constexpr std::size_t kAhead = 4;  // routines whose record and frame are fetched ahead
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) Prefetch(v[i + kAhead].get());
        Coroutine* c = v[i].get();
        if (!c->done_ && c->waitKind_ != WaitKind::EndOfFrame) {
            GameBehaviour* host = c->host_;  // freed no earlier than the end of the frame
            bool over = false;
            std::exception_ptr error;
            try {
                // The wait most routines are in, checked here; the others may run code.
                over = c->waitKind_ == WaitKind::NextFrame ? frame > c->waitFrame_ : c->WaitOver(frame, gameTime, realTime);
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
        } else {
            v[i].reset();  // let go of while its record is at hand (an ended routine runs no code as it goes)
        }
    }
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(w), v.begin() + static_cast<std::ptrdiff_t>(n));
}

void Scheduler::ResumeEndOfFrame(EngineState& state) {
    state.endOfFrameBatch.clear();
    std::swap(state.endOfFrameBatch, state.endOfFrame);
    for (std::size_t i = 0; i < state.endOfFrameBatch.size(); ++i) {
        Coroutine* c = state.endOfFrameBatch[i].get();
        if (c->done_ || c->waitKind_ != WaitKind::EndOfFrame) continue;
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
