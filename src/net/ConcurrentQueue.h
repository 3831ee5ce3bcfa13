#pragma once
// An unbounded lock-free first-in first-out queue for any number of producer threads and one
// consumer thread (a linked list of nodes; producers swap the head, the consumer walks from a
// stub at the tail). Enqueue never blocks; TryDequeue never blocks and may miss an item whose
// producer is still linking it in (it comes out on the next call).

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace Corlanix::TCP {

template <class T>
class ConcurrentQueue {
public:
    ConcurrentQueue() : tail_(std::make_unique<Node>()) { head_.store(tail_.get(), std::memory_order_relaxed); }
    ~ConcurrentQueue() {
        Node* next = tail_->next.load(std::memory_order_acquire);
        tail_.reset();
        while (next != nullptr) {
            std::unique_ptr<Node> owned(next);
            next = owned->next.load(std::memory_order_acquire);
        }
    }
    ConcurrentQueue(const ConcurrentQueue&) = delete;
    ConcurrentQueue& operator=(const ConcurrentQueue&) = delete;

    // Any thread.
    void Enqueue(T item) {
        auto node = std::make_unique<Node>();
        node->value.emplace(std::move(item));
        count_.fetch_add(1, std::memory_order_relaxed);
        // The list owns the node from here on; the consumer takes it over when it gets there.
        Node* raw = node.release();
        Node* prev = head_.exchange(raw, std::memory_order_acq_rel);
        prev->next.store(raw, std::memory_order_release);
    }

    // The consumer thread only.
    bool TryDequeue(T& item) {
        Node* next = tail_->next.load(std::memory_order_acquire);
        if (next == nullptr) return false;
        item = std::move(*next->value);
        next->value.reset();
        tail_.reset(next);  // next becomes the stub; the old stub is freed
        count_.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }

    // Any thread; approximate while producers are enqueueing.
    int Count() const {
        const int n = count_.load(std::memory_order_relaxed);
        return n < 0 ? 0 : n;
    }
    bool IsEmpty() const { return tail_->next.load(std::memory_order_acquire) == nullptr; }

private:
    struct Node {
        std::atomic<Node*> next{nullptr};
        std::optional<T> value;
    };
    std::atomic<Node*> head_;
    std::unique_ptr<Node> tail_;
    std::atomic<int> count_{0};
};

}  // namespace Corlanix::TCP
