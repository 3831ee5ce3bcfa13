#pragma once
// TempArray<T>: plain arrays pooled by exact length. Obtain(n) answers an array of n elements
// from the queue for n (the contents are whatever its last user left) or a new one; Release
// puts an array into the queue for its length, oldest out first. Releasing an array of a
// length never obtained throws KeyNotFoundError. Queues only grow. Main thread only.
//
// Arrays move in and out by value: a std::vector keeps its storage when moved, so a reused
// array allocates nothing.

#include <cstddef>
#include <deque>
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
        std::vector<T> array = std::move(queue.front());
        queue.pop_front();
        return array;
    }
    static void Release(std::vector<T>&& array) {
        auto it = Pool().find(array.size());
        if (it == Pool().end()) throw KeyNotFoundError(std::to_string(array.size()));
        it->second.push_back(std::move(array));
    }
    // Arrays of that length waiting for reuse.
    static std::size_t Pooled(int length) {
        auto it = Pool().find(static_cast<std::size_t>(length));
        return it == Pool().end() ? 0 : it->second.size();
    }

private:
    static std::unordered_map<std::size_t, std::deque<std::vector<T>>>& Pool() {
        // Never destroyed: arrays released while the process's statics go still find it.
        static auto& pool = *new std::unordered_map<std::size_t, std::deque<std::vector<T>>>();
        return pool;
    }
};

}  // namespace Brindlecove::VoIP
