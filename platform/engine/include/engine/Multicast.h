#pragma once
// A multicast delegate: an ordered list of subscribers, each called in turn when it is raised.
// Subscribing gives a token by which the subscriber is removed again. Raising calls a snapshot
// of the list, so a subscriber may add or remove subscribers (also itself) while it runs; the
// change applies from the next raise. An exception thrown by a subscriber ends the raise and
// passes to the raiser. A copy starts with no subscribers: copying an object (instantiating a
// template, for one) never hands its listeners to the copy. Main thread only.
//
// The list is shared with the raises under way and copied only when it changes while one runs:
// a raise copies no handler and allocates nothing, and the subscribers it calls (with what they
// hold) live until it ends, also when one of them destroys the object that owns this.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
        Writable().push_back(Entry{token, std::move(handler)});
        return token;
    }
    // Removes the subscriber with that token; false when there is none.
    bool Remove(Token token) {
        if (!list_) return false;
        for (std::size_t i = 0; i < list_->size(); ++i) {
            if ((*list_)[i].token == token) {
                List& list = Writable();
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                return true;
            }
        }
        return false;
    }
    void Clear() { list_.reset(); }
    // Whether the subscriber with that token is in the list.
    bool Contains(Token token) const {
        if (!list_) return false;
        for (const auto& e : *list_) {
            if (e.token == token) return true;
        }
        return false;
    }

    int Count() const { return list_ ? static_cast<int>(list_->size()) : 0; }
    bool empty() const { return Count() == 0; }
    bool HasSubscribers() const { return Count() != 0; }
    explicit operator bool() const { return HasSubscribers(); }

    // Calls every subscriber, in the order they were added.
    void operator()(Args... args) const {
        if (!list_ || list_->empty()) return;
        // Held for the raise: a change made meanwhile goes to a copy, and this one (with the
        // subscribers on it) outlives an owner destroyed by one of them.
        const std::shared_ptr<const List> snapshot = list_;
        for (const Entry& e : *snapshot) e.handler(args...);
    }

private:
    struct Entry {
        Token token;
        Handler handler;
    };
    using List = std::vector<Entry>;

    // The list to change: this one's own, copied first when a raise under way holds it.
    List& Writable() {
        if (!list_) {
            list_ = std::make_shared<List>();
        } else if (list_.use_count() > 1) {
            list_ = std::make_shared<List>(*list_);
        }
        return *list_;
    }

    std::shared_ptr<List> list_;
    Token nextToken_ = 1;
};

}  // namespace engine
