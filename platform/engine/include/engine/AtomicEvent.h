#pragma once
// An event whose handler list is replaced as a whole, atomically, on every subscription and
// removal: raising reads one snapshot, so a handler that unsubscribes (itself or another) while
// the event is raised changes only the next raise. Handlers run in subscription order on the
// raiser's thread; an exception ends the raise and passes to the raiser. Subscribing gives a
// token by which the handler is removed (the shape the script delegates bind to). Any thread may
// subscribe, unsubscribe and raise. A short lock guards only the swap of the list pointer (the
// standard library's atomic shared pointer is not reliable here); handlers never run under it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>
#include <memory>
#include <mutex>
#include <vector>

namespace engine {

template <class... Args>
class AtomicEvent {
public:
    using Handler = std::function<void(Args...)>;
    using Token = std::uint64_t;

    AtomicEvent() : list_(std::make_shared<const List>()) {}
    AtomicEvent(const AtomicEvent&) = delete;
    AtomicEvent& operator=(const AtomicEvent&) = delete;

    Token Add(Handler handler) {
        if (!handler) return 0;
        const Token token = next_.fetch_add(1);
        Replace([&](List& l) { l.push_back(Entry{token, handler}); });
        return token;
    }
    bool Remove(Token token) {
        bool found = false;
        Replace([&](List& l) {
            found = std::erase_if(l, [token](const Entry& e) { return e.token == token; }) > 0;
        });
        return found;
    }
    void Clear() {
        Replace([](List& l) { l.clear(); });
    }
    bool Contains(Token token) const {
        for (const auto& e : *Snapshot()) {
            if (e.token == token) return true;
        }
        return false;
    }
    int Count() const { return static_cast<int>(Snapshot()->size()); }
    bool HasSubscribers() const { return !Snapshot()->empty(); }

    // Calls every handler of the list as it stands now.
    void Raise(Args... args) const {
        const auto snapshot = Snapshot();
        for (const auto& e : *snapshot) e.handler(args...);
    }

private:
    struct Entry {
        Token token;
        Handler handler;
    };
    using List = std::vector<Entry>;

    std::shared_ptr<const List> Snapshot() const {
        std::lock_guard lock(mutex_);
        return list_;
    }
    template <class Edit>
    void Replace(Edit edit) {
        std::shared_ptr<const List> old;  // released after the lock
        std::lock_guard lock(mutex_);
        auto next = std::make_shared<List>(*list_);
        edit(*next);
        old = std::exchange(list_, std::move(next));
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const List> list_;
    std::atomic<Token> next_{1};
};

}  // namespace engine
