#pragma once
// A first-in first-out queue guarded by a lock on the inner queue. Any thread.

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace Corlanix::TCP {

template <class T>
class SafeQueue {
public:
    int Count() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(queue_.size());
    }
    void Enqueue(T item) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(item));
    }
    bool TryDequeue(T& item) {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        item = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    // Takes every item at once, in queue order, into items (replacing what it held) and empties
    // the queue; true when at least one item was taken.
    bool TryDequeueAll(std::vector<T>& items) {
        items.clear();
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        items.reserve(queue_.size());
        for (auto& item : queue_) items.push_back(std::move(item));
        queue_.clear();
        return true;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::deque<T> queue_;
};

}  // namespace Corlanix::TCP
