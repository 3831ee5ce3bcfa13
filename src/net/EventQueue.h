#pragma once
// A connection's transport events on their way from its receive thread to the main thread,
// handed over a batch at a time: the receive thread adds the events of one socket read to a batch
// of its own (each frame's bytes copied into the batch's one buffer) and publishes the batch under
// a lock before it waits on the socket again; the main thread takes every published batch at once
// under the same lock and hands the events out one by one, in order. Drained batches go back for
// the receive thread to fill again, so a running connection allocates nothing per event.
//
// One producer thread at a time (Add, Publish) and one consumer thread (Next, WaitFor). An
// event's bytes stay valid until the consumer's next call of Next. A consumer with nothing else
// to do sleeps in WaitFor until a batch is published; Publish makes a system call only while it sleeps.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "net/ManualResetEvent.h"
#include "net/Message.h"

namespace Corlanix::TCP {

class EventQueue {
public:
    // Producer: adds an event (with a copy of data) to the batch being filled; nothing is
    // visible to the consumer before the next Publish.
    void Add(EventType type, std::span<const std::uint8_t> data = {}) {
        std::vector<std::uint8_t>& bytes = filling_.bytes;
        const std::size_t at = bytes.size();
        bytes.insert(bytes.end(), data.begin(), data.end());  // no zeroing of the room first
        filling_.entries.push_back(Entry{type, at, data.size()});
    }
    // Producer: hands the filled batch over (nothing when it is empty) and takes a drained one
    // back to fill next.
    void Publish() {
        if (filling_.entries.empty()) return;
        const int added = static_cast<int>(filling_.entries.size());
        {
            std::lock_guard lock(mutex_);
            ready_.push_back(std::move(filling_));
            published_.store(true);
            if (spare_.empty()) {
                filling_ = Batch{};
            } else {
                filling_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // Counted once they can be taken: a count seen is never ahead of what Next gives (the
        // consumer may take them first, so the count dips below zero for a moment).
        count_.fetch_add(added, std::memory_order_release);
        // A system call only while the consumer sleeps in WaitFor.
        publishedEvent_.Set();
    }
    // Producer: Add then Publish.
    void Push(EventType type, std::span<const std::uint8_t> data = {}) {
        Add(type, data);
        Publish();
    }

    // Consumer: the oldest event not yet taken; false when every published event is taken.
    bool Next(MessageView& message) {
        while (batch_ == reading_.size() || pos_ == reading_[batch_].entries.size()) {
            if (batch_ < reading_.size()) {
                ++batch_;
                pos_ = 0;
                continue;
            }
            if (!published_.load(std::memory_order_acquire)) return false;
            TakePublished();
        }
        const Batch& b = reading_[batch_];
        const Entry& e = b.entries[pos_++];
        message.connectionId = 0;
        message.eventType = e.type;
        message.data = std::span<const std::uint8_t>(b.bytes.data() + e.offset, e.size);
        count_.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    // Consumer: sleeps until an event can be taken (at once when one can), at most timeout; false
    // when none came in time.
    template <class Rep, class Period>
    bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(timeout);
        for (;;) {
            if (Unread()) return true;
            // Reset, then look again: a batch published after the look sets the event after the
            // reset. A Set left over from a batch already taken only turns the loop once more.
            publishedEvent_.Reset();
            if (Unread()) return true;
            const auto rest = deadline - std::chrono::steady_clock::now();
            if (rest <= std::chrono::steady_clock::duration::zero() || !publishedEvent_.WaitFor(rest)) return Unread();
        }
    }

    // Any thread: events published and not yet taken (approximate while the threads run, never
    // more than the consumer's Next can give at once).
    int Count() const {
        const int n = count_.load(std::memory_order_acquire);
        return n < 0 ? 0 : n;
    }

    // Drained batches kept for reuse, and the largest buffer a kept batch may hold on to.
    static constexpr std::size_t kSpareBatches = 8;
    static constexpr std::size_t kSpareBytes = 256 * 1024;

private:
    struct Entry {
        EventType type;
        std::size_t offset;
        std::size_t size;
    };
    struct Batch {
        std::vector<Entry> entries;
        std::vector<std::uint8_t> bytes;
    };

    // Consumer: an event of the batches already taken is still to be handed out, or one was
    // published since.
    bool Unread() const {
        for (std::size_t b = batch_; b < reading_.size(); ++b) {
            if ((b == batch_ ? pos_ : 0) < reading_[b].entries.size()) return true;
        }
        return published_.load();
    }

    // Consumer: returns the drained batches and takes every published one.
    void TakePublished() {
        std::lock_guard lock(mutex_);
        for (Batch& b : reading_) {
            if (spare_.size() >= kSpareBatches || b.bytes.capacity() > kSpareBytes) continue;
            b.entries.clear();
            b.bytes.clear();
            spare_.push_back(std::move(b));
        }
        reading_.clear();
        reading_.swap(ready_);
        published_.store(false, std::memory_order_relaxed);
        batch_ = 0;
        pos_ = 0;
    }

    // The producer's, the consumer's and the shared parts lie on cache lines of their own: the
    // consumer polls published_ while the producer fills its batch, and a line both wrote would
    // travel between their processors with every event added.
    static constexpr std::size_t kLine = 128;  // two lines: adjacent lines are fetched together

    alignas(kLine) Batch filling_;          // the producer's
    alignas(kLine) std::vector<Batch> reading_;  // the consumer's
    std::size_t batch_ = 0;                 // the consumer's place in reading_
    std::size_t pos_ = 0;
    alignas(kLine) std::mutex mutex_;       // guards ready_ and spare_
    std::vector<Batch> ready_;
    std::vector<Batch> spare_;
    alignas(kLine) std::atomic<bool> published_{false};
    alignas(kLine) ManualResetEvent publishedEvent_;  // set by Publish, for a consumer asleep in WaitFor
    alignas(kLine) std::atomic<int> count_{0};
};

}  // namespace Corlanix::TCP
