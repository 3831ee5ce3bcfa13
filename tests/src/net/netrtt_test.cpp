// The round-trip sampler, driven through the TCP client's delegates with an injected clock.

#include <gtest/gtest.h>

#include "net/NetRTT.h"
#include "support/LogCapture.h"

using namespace Corlanix::TCP;

namespace {

// Plays sends and replies to a round-trip sampler by raising the TCP client's delegates by hand,
// with time and the percent draw read from fixture fields that the tests set. A sampled send stays
// pending until a reply with the same index closes it and feeds its command's running average.
// Entries sent before the answered one move to a discard list, where a late reply or the ageing
// check can still close them. The client is a shared instance, so the sampler must let go of it
// after each test.
constexpr std::int64_t kMs = 10000;  // ticks per millisecond

class NetRTTTest : public ::testing::Test {
protected:
    void SetUp() override {
        tcp = TcpClient::getInstance();
        rtt = std::make_unique<NetRTT>();
        rtt->SetTickSource([this] { return now; });
        rtt->SetPercentSource([this] { return draw; });
        rtt->Enable();
    }
    // The subscriptions sit on the shared client and the lambdas read now and draw, so the sampler
    // is released while those fields still exist; by declaration order they would be destroyed
    // before it.
    void TearDown() override { rtt.reset(); }

    std::shared_ptr<OutputPacket> Send(std::uint16_t cmd) {
        auto p = std::make_shared<OutputPacket>(cmd, 0);
        tcp->SendTcpHanler(p);
        return p;
    }
    void Reply(const std::shared_ptr<OutputPacket>& request) { Reply(request->CommandID(), request->IndexID()); }
    void Reply(std::uint16_t cmd, std::int32_t index) {
        const auto frame = *OutputPacket(cmd, 0).BufferData();
        // Same header as the request, echoed by the server.
        auto f = frame;
        // The frame was built with an index of its own. Bytes 6 to 9 are the index field,
        // little-endian, after the 4-byte prefix and the 2-byte command; dropping the prefix
        // leaves the 10-byte header.
        for (int i = 0; i < 4; ++i) f[6 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(index) >> (8 * i));
        auto in = std::make_shared<InputPacket>(std::span<const std::uint8_t>(f).subspan(4), 10, false);
        tcp->ReceiveTcpHanler(in);
    }

    std::shared_ptr<TcpClient> tcp;
    std::unique_ptr<NetRTT> rtt;
    std::int64_t now = 1'000'000'000;
    int draw = 0;
};

}  // namespace

TEST_F(NetRTTTest, RateDecidesWhichPacketsAreSampled) {
    rtt->Register(1, 100);
    rtt->Register(2, 0);
    rtt->Register(3, 50);
    // A packet is sampled when the draw is below the rate: 50 takes draws 0 and 49 but not 50, and
    // rate 0 refuses even draw 0.
    for (int d : {0, 49, 50, 99}) {
        draw = d;
        Send(1);
        Send(2);
        Send(3);
    }
    Send(4);  // not registered
    EXPECT_EQ(rtt->PendingCount(), 4 + 0 + 2);
}

TEST_F(NetRTTTest, RepliesMatchByIndexAndPassedOverSamplesAreFoundLater) {
    rtt->Register(10, 100);
    rtt->Register(20, 100);
    auto a = Send(10);
    now += 10 * kMs;
    auto b = Send(20);
    now += 10 * kMs;
    auto c = Send(10);
    now += 30 * kMs;
    Reply(c);  // 30 ms
    EXPECT_EQ(rtt->PendingCount(), 0);
    EXPECT_EQ(rtt->DiscardCount(), 2);
    now += 40 * kMs;
    Reply(b);  // 80 ms
    Reply(a);  // 90 ms
    EXPECT_EQ(rtt->DiscardCount(), 0);
    // Flat triples of command, average and count. Command 10 has 30 ms and 90 ms, so 120 / 2 = 60.
    EXPECT_EQ(rtt->GetRttList(), (std::vector<std::int32_t>{10, 60, 2, 20, 80, 1}));
    EXPECT_EQ(rtt->GetRTTListString(), "10:60,20:80,");
    // Replies with no sample, and indexes of 0 or less, change nothing.
    Reply(10, a->IndexID());
    Reply(10, 0);
    Reply(10, -4);
    EXPECT_EQ(rtt->GetRTTListString(), "10:60,20:80,");
}

TEST_F(NetRTTTest, RunningAverageTruncatesAndCapsAt5000) {
    rtt->Register(5, 100);
    for (int ms : {100, 100, 100, 8000}) {
        auto p = Send(5);
        now += ms * kMs;
        Reply(p);
    }
    // 8000 counts as 5000, so (100 + 100 + 100 + 5000) / 4 = 1325.
    EXPECT_EQ(rtt->GetRttList(), (std::vector<std::int32_t>{5, 1325, 4}));
    auto p = Send(5);
    now += 3 * kMs + 9999;  // 3.9999 ms reads as 3
    Reply(p);
    EXPECT_EQ(rtt->GetRttList(), (std::vector<std::int32_t>{5, (1325 * 4 + 3) / 5, 5}));
}

TEST_F(NetRTTTest, AverageDoesNotOverflowOverManySamples) {
    rtt->Register(5, 100);
    // 5000 ms times more than 429,497 samples is past the 32-bit range.
    std::uint8_t header[10] = {5, 0};
    for (int i = 0; i < 440000; ++i) {
        auto p = std::make_shared<OutputPacket>(5, 0);
        // Called directly, past the delegates. Each sample is answered before the next send, so
        // the ring never fills.
        rtt->OnSend(p);
        now += 6000 * kMs;
        const auto index = static_cast<std::uint32_t>(p->IndexID());
        for (int b = 0; b < 4; ++b) header[2 + b] = static_cast<std::uint8_t>(index >> (8 * b));
        rtt->OnReceive(std::make_shared<InputPacket>(header, 10, false));
    }
    EXPECT_EQ(rtt->GetRttList(), (std::vector<std::int32_t>{5, 5000, 440000}));
}

TEST_F(NetRTTTest, EveryConnectResetsRegistrationsAndRecords) {
    rtt->Register(5, 100);
    auto p = Send(5);
    Reply(p);
    Send(5);
    tcp->TcpConnectHandler("");
    EXPECT_EQ(rtt->PendingCount(), 0);
    EXPECT_EQ(rtt->GetRTTListString(), "");
    Send(5);
    EXPECT_EQ(rtt->PendingCount(), 0) << "the registration did not survive the connect";
    rtt->Register(5, 100);  // registering again is allowed now
    Send(5);
    EXPECT_EQ(rtt->PendingCount(), 1);
    EXPECT_THROW(rtt->Register(5, 10), std::invalid_argument);
    rtt->Unregister(5);
    Send(5);
    EXPECT_EQ(rtt->PendingCount(), 1);
}

TEST_F(NetRTTTest, FullRingLogsOnceUntilItHasRoomAgain) {
    nettest::LogCapture logs;
    rtt->Register(5, 100);
    std::vector<std::shared_ptr<OutputPacket>> first;
    for (int i = 0; i < NetRTT::List_Size; ++i) first.push_back(Send(5));
    EXPECT_EQ(rtt->PendingCount(), NetRTT::List_Size);
    EXPECT_EQ(logs.Count(engine::LogType::Error, "NetRTT循环队列满了"), 0);
    for (int i = 0; i < 10; ++i) Send(static_cast<std::uint16_t>(i % 2 == 0 ? 5 : 77));  // also unregistered ones
    EXPECT_EQ(logs.Count(engine::LogType::Error, "NetRTT循环队列满了"), 1);
    // The oldest entry is answered, so nothing is passed over. Of the two sends below, one takes
    // the slot and the other finds the ring full, which logs again.
    Reply(first[0]);  // room for one
    Send(5);
    Send(5);
    EXPECT_EQ(logs.Count(engine::LogType::Error, "NetRTT循环队列满了"), 2);
    EXPECT_EQ(rtt->PendingCount(), NetRTT::List_Size);
    // The ring wraps: the newest sample sits in the first slot again and still matches.
    now += 7 * kMs;
    // Passes over first[1] to first[List_Size - 2], hence the count below; the sample in the freed
    // slot is newer and not among them.
    Reply(first.back());
    EXPECT_EQ(rtt->DiscardCount(), NetRTT::List_Size - 2);
}

TEST_F(NetRTTTest, AgeingRecordsOldPassedOverSamplesAs5000) {
    rtt->Register(5, 100);
    rtt->Register(6, 100);
    auto old = Send(5);
    now += 1000 * kMs;
    auto young = Send(6);
    auto last = Send(5);
    Reply(last);
    ASSERT_EQ(rtt->DiscardCount(), 2);
    now += 4500 * kMs;  // old: 5.5 s, young: 4.5 s
    rtt->CheckDiscardList();
    EXPECT_EQ(rtt->DiscardCount(), 1);
    // The old sample enters as 5000 beside the 0 ms of last: (0 + 5000) / 2 = 2500.
    EXPECT_EQ(rtt->GetRTTListString(), "5:2500,");
    Reply(young);
    EXPECT_EQ(rtt->GetRTTListString(), "5:2500,6:4500,");
    rtt->ClearRTTList();
    EXPECT_EQ(rtt->GetRTTListString(), "");
    EXPECT_TRUE(rtt->GetRttList().empty());
}

TEST_F(NetRTTTest, DisableUnsubscribesAndResets) {
    rtt->Register(5, 100);
    auto p = Send(5);
    // Counts are compared with this one, since the shared client may have other subscribers.
    const int subscribers = tcp->SendTcpHanler.Count();
    rtt->Disable();
    EXPECT_FALSE(rtt->isEnable());
    EXPECT_EQ(tcp->SendTcpHanler.Count(), subscribers - 1);
    EXPECT_EQ(rtt->PendingCount(), 0);
    Reply(p);
    EXPECT_EQ(rtt->GetRTTListString(), "");
    rtt->Disable();  // twice: nothing
    rtt->Enable();
    rtt->Enable();  // twice: subscribed once
    EXPECT_EQ(tcp->SendTcpHanler.Count(), subscribers);
    rtt.reset();  // ends subscribed: the destructor lets go
    EXPECT_EQ(tcp->SendTcpHanler.Count(), subscribers - 1);
}
