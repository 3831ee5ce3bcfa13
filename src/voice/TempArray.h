#pragma once
// TempArray<T>: plain arrays pooled by exact length. Obtain(n) answers an array of n elements
// from the queue for n (the contents are whatever its last user left) or a new one; Release
// puts an array into the queue for its length, oldest out first. Releasing an array of a
// length never obtained throws KeyNotFoundError. Queues only grow. Main thread only.
//
// Arrays move in and out by value: a std::vector keeps its storage when moved, so a reused
// array allocates nothing; nor does a queue once it has grown to the traffic it sees.

#include <cstddef>
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "voice/VoiceErrors.h"

namespace Brindlecove::VoIP {

template <class T>
class TempArray {
public:
    static std::vector<T> Obtain(int length) {
        auto& queue = Pool()[static_cast<std::size_t>(length < 0 ? 0 : length)];
        if (queue.empty()) return std::vector<T>(static_cast<std::size_t>(length < 0 ? 0 : length));
        return queue.Take();
    }
    static void Release(std::vector<T>&& array) {
        auto it = Pool().find(array.size());
        if (it == Pool().end()) throw KeyNotFoundError(std::to_string(array.size()));
        it->second.Put(std::move(array));
    }
    // Arrays of that length waiting for reuse.
    static std::size_t Pooled(int length) {
        auto it = Pool().find(static_cast<std::size_t>(length));
        return it == Pool().end() ? 0 : it->second.size();
    }

private:
    // First in, first out, over slots that are used again and again (a deque would allocate a
    // block each time its back crossed into a new one, though its length stayed the same).
    class Queue {
    public:
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        std::vector<T> Take() {
            std::vector<T> array = std::move(slots_[head_]);
            head_ = (head_ + 1) % slots_.size();
            --count_;
            return array;
        }
        void Put(std::vector<T>&& array) {
            if (count_ == slots_.size()) Grow();
            slots_[(head_ + count_) % slots_.size()] = std::move(array);
            ++count_;
        }

    private:
        void Grow() {
            std::vector<std::vector<T>> bigger(std::max<std::size_t>(4, 2 * slots_.size()));
            for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
            slots_.swap(bigger);
            head_ = 0;
        }
        std::vector<std::vector<T>> slots_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    static std::unordered_map<std::size_t, Queue>& Pool() {
        // Never destroyed: arrays released while the process's statics go still find it.
        static auto& pool = *new std::unordered_map<std::size_t, Queue>();
        return pool;
    }
};

}  // namespace Brindlecove::VoIP
