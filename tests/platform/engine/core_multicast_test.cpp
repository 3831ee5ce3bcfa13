/*
 * Exercises an event that calls its subscribers in the order they were added and hands out a token
 * for removing each. Most handlers write to a log, which the tests compare after one or more
 * raises. The rule behind most cases is that a raise works on the list as it stood at its start:
 * adding, removing, clearing, or even destroying the event's owner does not alter the raise under
 * way. The rest covers exceptions, empty handlers and copying an event.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/Multicast.h"

namespace {

using Event = engine::Multicast<int>;

// A handler that counts its copies: a raise that copies its subscribers shows here.
struct Counted {
    // Shared by all copies of a handler, so a copy made anywhere inside the event still raises the
    // same counter.
    std::shared_ptr<int> copies;
    std::vector<int>* calls;
    int id;
    Counted(std::shared_ptr<int> c, std::vector<int>* log, int i) : copies(std::move(c)), calls(log), id(i) {}
    // Only copying counts; moving is left free, so handing the handler over by move does not
    // disturb the figure.
    Counted(const Counted& o) : copies(o.copies), calls(o.calls), id(o.id) { ++*copies; }
    Counted(Counted&&) noexcept = default;
    Counted& operator=(const Counted&) = delete;
    void operator()(int) const { calls->push_back(id); }
};

TEST(MulticastTest, RaisingCopiesNoSubscriber) {
    for (int subscribers : {1, 2, 5}) {
        Event event;
        auto copies = std::make_shared<int>(0);
        std::vector<int> calls;
        for (int i = 0; i < subscribers; ++i) event.Add(Counted(copies, &calls, i));
        // Storing a handler may copy it, so the baseline is taken after adding and only copies
        // made by the raises can break the check.
        const int afterAdding = *copies;
        for (int raise = 0; raise < 100; ++raise) event(raise);
        EXPECT_EQ(*copies, afterAdding) << subscribers << " subscribers";
        // Shows that the raises really reached everyone: five subscribers and 100 raises give 500
        // calls.
        EXPECT_EQ(calls.size(), static_cast<size_t>(100 * subscribers));
    }
}

// What a subscriber changes while the event is raised applies from the next raise.
TEST(MulticastTest, ChangesDuringARaiseApplyFromTheNextOne) {
    struct Case {
        const char* name;
        // Run by subscriber 0 during the first raise; ids of what each of two raises calls.
        void (*change)(Event&, std::vector<int>&, Event::Token second);
        // For "removes the next", first is {0, 1} because the removed subscriber still runs in the
        // current raise, and then is {0}.
        std::vector<int> first, then;
    } cases[] = {
        {"adds one", [](Event& e, std::vector<int>& log, Event::Token) { e.Add([&log](int) { log.push_back(9); }); },
         {0, 1}, {0, 1, 9}},
        {"removes the next", [](Event& e, std::vector<int>&, Event::Token second) { e.Remove(second); }, {0, 1}, {0}},
        {"clears", [](Event& e, std::vector<int>&, Event::Token) { e.Clear(); }, {0, 1}, {}},
    };
    for (const Case& c : cases) {
        Event event;
        std::vector<int> log;
        Event::Token second = 0;
        bool changed = false;
        // Captures second by reference, since that token exists only after the next Add. The
        // exchange lets the change run in the first raise alone; otherwise "adds one" would add
        // again on the second.
        event.Add([&](int) {
            log.push_back(0);
            if (!std::exchange(changed, true)) c.change(event, log, second);
        });
        second = event.Add([&log](int) { log.push_back(1); });
        event(1);
        EXPECT_EQ(log, c.first) << c.name;
        log.clear();
        event(2);
        EXPECT_EQ(log, c.then) << c.name;
    }
}

TEST(MulticastTest, ASubscriberRemovingItselfRunsToItsEnd) {
    Event event;
    Event::Token self = 0;
    std::vector<std::string> log;
    // The handler needs its own token, known only once Add has returned, hence the capture by
    // reference. The text lives inside the handler, so reading it after Remove needs the handler
    // to outlast its removal.
    self = event.Add([&, text = std::string(64, 'x')](int) {
        event.Remove(self);
        log.push_back(text.substr(0, 3));  // its captures are still there after the removal
    });
    event(0);
    event(0);
    // Two raises, one entry: the second finds no subscriber.
    EXPECT_EQ(log, std::vector<std::string>{"xxx"});
    EXPECT_FALSE(event.Contains(self));
    EXPECT_TRUE(event.empty());
}

// A button whose handler destroys the button: the raise goes on with the subscribers it took.
TEST(MulticastTest, TheOwnerDestroyedDuringARaise) {
    struct Button {
        Event clicked;
    };
    auto button = std::make_unique<Button>();
    std::vector<int> log;
    auto held = std::make_shared<int>(7);
    // Captures held by value, so the handler owns a share of it; the use count at the end tells
    // whether the handler was released.
    button->clicked.Add([&button, &log, held](int) {
        button.reset();
        log.push_back(*held);
    });
    button->clicked.Add([&log](int) { log.push_back(2); });
    // Bound before the raise because button is null afterwards. The reference must not be used
    // once the raise has returned, as the event is gone with its button.
    Event& clicked = button->clicked;
    clicked(0);
    EXPECT_EQ(button, nullptr);
    EXPECT_EQ(log, (std::vector<int>{7, 2}));
    EXPECT_EQ(held.use_count(), 1);  // let go of with the list once the raise ended
}

TEST(MulticastTest, NestedRaisesSeeTheListAsTheyBegin) {
    Event event;
    std::vector<int> log;
    event.Add([&](int depth) {
        log.push_back(depth * 10);
        if (depth == 0) {
            event.Add([&log](int d) { log.push_back(d * 10 + 1); });
            event(1);
        }
    });
    event(0);
    // The outer raise logs 0, then the inner one, begun after the Add, logs 10 and 11. Back in the
    // outer raise the new subscriber is not called, so no 1 appears.
    EXPECT_EQ(log, (std::vector<int>{0, 10, 11}));
}

TEST(MulticastTest, AThrowingSubscriberEndsTheRaiseAndLeavesTheListWhole) {
    Event event;
    std::vector<int> log;
    bool fail = true;
    event.Add([&](int) {
        log.push_back(0);
        if (fail) throw std::runtime_error("subscriber failed");
    });
    event.Add([&log](int) { log.push_back(1); });
    EXPECT_THROW(event(0), std::runtime_error);
    // The exception reaches the caller and the second subscriber is skipped for that raise, but
    // both stay subscribed.
    EXPECT_EQ(log, std::vector<int>{0});
    fail = false;
    log.clear();
    event(0);
    EXPECT_EQ(log, (std::vector<int>{0, 1}));
    EXPECT_EQ(event.Count(), 2);
}

TEST(MulticastTest, TokensEmptyHandlersAndCopies) {
    Event event;
    // An empty handler is not stored and gives token 0, which names no subscriber, so Remove(0)
    // reports false.
    EXPECT_EQ(event.Add({}), 0u);
    EXPECT_FALSE(event.Remove(0));
    const Event::Token a = event.Add([](int) {});
    const Event::Token b = event.Add([](int) {});
    EXPECT_NE(a, b);
    EXPECT_TRUE(event.Contains(a));
    const Event copy = event;  // a copy starts with no subscribers
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(event.Remove(a));
    EXPECT_FALSE(event.Remove(a));
    // Only b remains: the empty handler was never counted, and the second removal of a changed
    // nothing.
    EXPECT_EQ(event.Count(), 1);
    EXPECT_TRUE(static_cast<bool>(event));
    event.Clear();
    EXPECT_FALSE(event.HasSubscribers());
    event(0);  // nothing to call
}

}  // namespace
