// The receive queue's batches: nothing seen before a batch is handed over, every event once and
// in order across batches and reused buffers, also with the two threads running at once.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "net/EventQueue.h"

using namespace Corlanix::TCP;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The payload of event i: its size varies (0 included), its bytes tell i.
Bytes Payload(std::uint32_t i) {
    Bytes b((i * 37) % 300);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<std::uint8_t>(i + k);
    if (b.size() >= 4) {
        for (int k = 0; k < 4; ++k) b[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(i >> (8 * k));
    }
    return b;
}

Bytes Copy(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(EventQueueTest, EventsShowOnlyOncePublishedAndComeInOrderAcrossBatches) {
    EventQueue q;
    MessageView m;
    q.Add(EventType::Connected);
    q.Add(EventType::Data, Payload(1));
    EXPECT_FALSE(q.Next(m)) << "an event before its batch is handed over";
    EXPECT_EQ(q.Count(), 0);
    q.Publish();
    q.Publish();  // an empty batch hands nothing over
    q.Push(EventType::Data, Payload(2));
    q.Add(EventType::Data, Payload(3));
    q.Add(EventType::Disconnected);
    q.Publish();
    EXPECT_EQ(q.Count(), 5);

    const std::vector<std::pair<EventType, Bytes>> expected = {{EventType::Connected, {}},
                                                               {EventType::Data, Payload(1)},
                                                               {EventType::Data, Payload(2)},
                                                               {EventType::Data, Payload(3)},
                                                               {EventType::Disconnected, {}}};
    for (const auto& [type, data] : expected) {
        ASSERT_TRUE(q.Next(m));
        EXPECT_EQ(m.eventType, type);
        EXPECT_EQ(Copy(m.data), data);
    }
    EXPECT_FALSE(q.Next(m));
    EXPECT_EQ(q.Count(), 0);
}

TEST(EventQueueTest, DrainedBatchesAreFilledAgainWithoutDisturbingTheEventInHand) {
    // Round after round the same few batches go back and forth; the event just taken keeps its
    // bytes while the producer refills the batches handed back when it was taken.
    EventQueue q;
    MessageView m;
    std::uint32_t next = 0;
    std::uint32_t expected = 0;
    for (int round = 0; round < 50; ++round) {
        for (int batch = 0; batch < 3; ++batch) {
            for (int k = 0; k <= round % 5; ++k) q.Add(EventType::Data, Payload(next++));
            q.Publish();
        }
        const std::uint32_t roundEnd = next;
        bool first = true;
        while (expected < roundEnd) {
            ASSERT_TRUE(q.Next(m));
            const Bytes taken = Copy(m.data);
            EXPECT_EQ(taken, Payload(expected));
            ++expected;
            if (std::exchange(first, false)) {
                for (int k = 0; k < 3; ++k) q.Push(EventType::Data, Payload(next++));
            }
            EXPECT_EQ(Copy(m.data), taken) << "the view changed under a publish";
        }
    }
    while (q.Next(m)) EXPECT_EQ(Copy(m.data), Payload(expected++));
    EXPECT_EQ(expected, next);
}

TEST(EventQueueThreads, AProducerAndAConsumerAtOnceLoseAndReorderNothing) {
    constexpr std::uint32_t kEvents = 60000;
    EventQueue q;
    std::thread producer([&] {
        std::uint32_t i = 0;
        while (i < kEvents) {
            // Batches of 1 to 40 events, as socket reads of different sizes give.
            const std::uint32_t n = std::min<std::uint32_t>(1 + (i * 7) % 40, kEvents - i);
            for (std::uint32_t k = 0; k < n; ++k, ++i) q.Add(EventType::Data, Payload(i));
            q.Publish();
        }
        q.Push(EventType::Disconnected);
    });
    MessageView m;
    std::uint32_t got = 0;
    bool ended = false;
    while (!ended) {
        if (!q.Next(m)) {
            std::this_thread::yield();
            continue;
        }
        if (m.eventType == EventType::Disconnected) {
            ended = true;
            continue;
        }
        ASSERT_EQ(Copy(m.data), Payload(got)) << "event " << got;
        ++got;
    }
    producer.join();
    EXPECT_EQ(got, kEvents);
    EXPECT_FALSE(q.Next(m));
    EXPECT_EQ(q.Count(), 0);
}

TEST(EventQueueThreads, ACountSeenIsNeverAheadOfWhatNextGives) {
    // The consumer looks at the count before each take: whatever it sees, that many events can be
    // taken at once (the producer may have published more by then, never fewer).
    constexpr std::uint32_t kEvents = 40000;
    EventQueue q;
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kEvents;) {
            const std::uint32_t n = std::min<std::uint32_t>(1 + i % 5, kEvents - i);
            for (std::uint32_t k = 0; k < n; ++k, ++i) q.Add(EventType::Data, Payload(i));
            q.Publish();
        }
    });
    MessageView m;
    std::uint32_t got = 0;
    bool wrong = false;
    while (got < kEvents && !wrong) {
        const int seen = q.Count();
        for (int k = 0; k < seen && !wrong; ++k) {
            wrong = !q.Next(m) || Copy(m.data) != Payload(got);
            EXPECT_FALSE(wrong) << "counted " << seen << ", taken " << k << " of them, then event " << got
                                << " was not there";
            ++got;
        }
        if (seen == 0) std::this_thread::yield();
    }
    producer.join();
    if (wrong) return;
    EXPECT_FALSE(q.Next(m));
    EXPECT_EQ(q.Count(), 0);
}

TEST(EventQueueThreads, ASleepingConsumerWakesForEachPublishedBatchAndOnlyThen) {
    EventQueue q;
    MessageView m;
    EXPECT_FALSE(q.WaitFor(std::chrono::milliseconds(5))) << "nothing published";
    q.Add(EventType::Connected);
    EXPECT_FALSE(q.WaitFor(std::chrono::milliseconds(5))) << "added, not yet published";
    q.Publish();
    EXPECT_TRUE(q.WaitFor(std::chrono::milliseconds(0))) << "published before the wait";
    ASSERT_TRUE(q.Next(m));
    // The consumer sleeps between batches; every batch wakes it, none is lost, none is waited
    // for twice, and an event still in hand from a taken batch needs no wait at all.
    constexpr std::uint32_t kBatches = 300;
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kBatches; ++i) {
            q.Add(EventType::Data, Payload(2 * i));
            q.Add(EventType::Data, Payload(2 * i + 1));
            q.Publish();
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::uint32_t next = 0;
    while (next < 2 * kBatches) {
        ASSERT_TRUE(q.WaitFor(std::chrono::seconds(10))) << "woken for event " << next;
        ASSERT_TRUE(q.Next(m));
        EXPECT_EQ(Copy(m.data), Payload(next)) << next;
        ++next;
    }
    producer.join();
    EXPECT_FALSE(q.Next(m));
    EXPECT_FALSE(q.WaitFor(std::chrono::milliseconds(1)));
}
