#pragma once
// A multicast delegate: an ordered list of subscribers, each called in turn when it is raised.
// Subscribing gives a token by which the subscriber is removed again. Raising calls a snapshot
// of the list, so a subscriber may add or remove subscribers (also itself) while it runs; the
// change applies from the next raise. An exception thrown by a subscriber ends the raise and
// passes to the raiser. A copy starts with no subscribers: copying an object (instantiating a
// template, for one) never hands its listeners to the copy. Main thread only.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace engine {

template <class... Args>
class Multicast {
public:
    using Handler = std::function<void(Args...)>;
    using Token = std::uint64_t;

    Multicast() = default;
    Multicast(const Multicast&) {}
    Multicast& operator=(const Multicast&) { return *this; }

    // Adds a subscriber at the end of the list; an empty handler is ignored (token 0).
    Token Add(Handler handler) {
        if (!handler) return 0;
        const Token token = nextToken_++;
        entries_.push_back(Entry{token, std::move(handler)});
        return token;
    }
    // Removes the subscriber with that token; false when there is none.
    bool Remove(Token token) {
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->token == token) {
                entries_.erase(it);
                return true;
            }
        }
        return false;
    }
    void Clear() { entries_.clear(); }
    // Whether the subscriber with that token is in the list.
    bool Contains(Token token) const {
        for (const auto& e : entries_) {
            if (e.token == token) return true;
        }
        return false;
    }

    int Count() const { return static_cast<int>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    bool HasSubscribers() const { return !entries_.empty(); }
    explicit operator bool() const { return HasSubscribers(); }

    // Calls every subscriber, in the order they were added.
    void operator()(Args... args) const {
        if (entries_.empty()) return;
        if (entries_.size() == 1) {
            // The common case: one subscriber. Copy the handler so that it may remove itself.
            Handler only = entries_.front().handler;
            only(args...);
            return;
        }
        std::vector<Entry> snapshot = entries_;
        for (auto& e : snapshot) e.handler(args...);
    }

private:
    struct Entry {
        Token token;
        Handler handler;
    };
    std::vector<Entry> entries_;
    Token nextToken_ = 1;
};

}  // namespace engine
