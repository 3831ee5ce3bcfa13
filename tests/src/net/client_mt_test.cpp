// The transport against a real local server: connect, frames both ways, limits, failures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "net/Client.h"
#include "support/LogCapture.h"
#include "support/TestGameServer.h"
#include "support/Wait.h"

using namespace Corlanix::TCP;
using nettest::Bytes;
using nettest::TestGameServer;

namespace {

// The events of a client, drained on this (the main) thread.
struct Events {
    // Kept in the order GetNextMessage gave them, so a test can rely on positions: on a connection
    // that succeeds, all[0] is Connected and the first Data sits at all[1].
    std::vector<Message> all;
    int Count(EventType t) const {
        int n = 0;
        for (const auto& m : all) n += m.eventType == t ? 1 : 0;
        return n;
    }
    std::vector<EventType> Types() const {
        std::vector<EventType> out;
        for (const auto& m : all) out.push_back(m.eventType);
        return out;
    }
};

// Appends to what earlier calls took, so ev holds the whole history of the client. It stops at the
// first moment nothing is waiting; an event published just after that is left for the next call.
void Drain(Client& c, Events& ev) {
    Message m;
    while (c.GetNextMessage(m)) ev.all.push_back(std::move(m));
}

// PollUntil runs Drain while it waits, so done may count events in ev that only arrive during the
// wait. Drain and done share ev without a lock, as both run on the calling thread.
bool DrainUntil(Client& c, Events& ev, const std::function<bool()>& done) {
    return nettest::PollUntil(done, [&] { Drain(c, ev); });
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0, which lets the system pick a free one at the bind; getsockname then tells
    // which. The socket is closed without ever listening, so a connect to that port is refused.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A frame whose payload tells its number: the first byte is the high byte of i, the others the low
// byte. For i = 300 the payload is 1, 44, 44 and so on. Numbers up to 65,535 stay distinct at two
// bytes or more, and size must be at least 1 because b[0] is written.
Bytes Numbered(int i, std::size_t size = 8) {
    Bytes b(size, static_cast<std::uint8_t>(i));
    b[0] = static_cast<std::uint8_t>(i >> 8);
    return nettest::Prefixed(b);
}

class ClientTest : public ::testing::Test {
protected:
    // Runs after the locals of the test are destroyed, so it covers the threads of clients that no
    // longer exist. The wait is static, over the threads of the whole process: a thread left
    // behind here would disturb the waits of the next test.
    void TearDown() override {
        EXPECT_TRUE(Client::WaitForThreads(std::chrono::seconds(10))) << "a connection thread outlived its test";
    }
    // A member rather than a local: it captures from before the test body until after TearDown, so
    // lines written by threads that end late still land in it.
    nettest::LogCapture logs;
};

}  // namespace

TEST_F(ClientTest, EventsComeAsConnectedDataInOrderThenOneDisconnected) {
    TestGameServer server(TestGameServer::Echo());
    Client c;
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Connecting());
    c.Connect("127.0.0.1", server.port());
    // The connect runs on its own thread and may have completed before this line, so either state
    // is right. Only neither of them would be wrong.
    EXPECT_TRUE(c.Connecting() || c.Connected());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Connected) == 1; }));
    EXPECT_TRUE(c.Connected());
    EXPECT_FALSE(c.Connecting());
    constexpr int kFrames = 500;
    for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(c.Send(Numbered(i)));
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Data) == kFrames; }));
    for (int i = 0; i < kFrames; ++i) {
        const Bytes expected = Numbered(i);
        // The + 1 steps over the Connected event at index 0, the + 4 over the length prefix, which
        // is sent but not handed back in Data. Frame 0 is therefore compared with all[1], its 8
        // payload bytes alone.
        EXPECT_EQ(ev.all[static_cast<std::size_t>(i) + 1].data, Bytes(expected.begin() + 4, expected.end())) << i;
    }
    server.Stop();
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Disconnected) == 1; }));
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(ev.all.front().eventType, EventType::Connected);
    EXPECT_EQ(ev.all.back().eventType, EventType::Disconnected);
    // 500 Data, one Connected and one Disconnected make 502; together with the checks of both ends
    // this leaves no room for a stray event.
    EXPECT_EQ(ev.all.size(), static_cast<std::size_t>(kFrames + 2));
    // Once the threads are gone nobody can add another event, so the Drain that follows is final
    // and a second Disconnected would have to show in it.
    ASSERT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
    Drain(c, ev);
    EXPECT_EQ(ev.Count(EventType::Disconnected), 1) << "one Disconnected, never more";
}

TEST_F(ClientTest, ConnectWhileConnectingOrConnectedDoesNothing) {
    TestGameServer server(TestGameServer::Echo());
    TestGameServer other(TestGameServer::Echo());
    Client c;
    c.Connect("127.0.0.1", server.port());
    c.Connect("127.0.0.1", other.port());  // still connecting
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Connected) == 1; }));
    c.Connect("127.0.0.1", other.port());  // connected
    // The echo proves that the server has accepted the connection. Without the round trip its
    // count could still be 0, as a connect can complete on the client before accept returns on the
    // server.
    ASSERT_TRUE(c.Send(Numbered(1)));
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Data) == 1; }));
    EXPECT_EQ(server.AcceptedCount(), 1);
    EXPECT_EQ(other.AcceptedCount(), 0);
    c.Disconnect();
}

TEST_F(ClientTest, FailedConnectsGiveExactlyOneDisconnectedAndNoConnected) {
    struct Case {
        std::string host;
        int port;
        // Compared as a part of the logged line: the refused connect stops at "reason=", and the
        // reason itself is checked through lastError. The texts differ between the cases, so each
        // is counted once although the log is not cleared in the loop.
        std::string logged;
        std::string lastError;
    };
    const int closed = ClosedPort();
    const std::vector<Case> cases = {
        {"127.0.0.1", closed, "Client Recv: failed to connect to ip=127.0.0.1 port=" + std::to_string(closed) + " reason=",
         "Connection refused"},
        {"127.0.0.1", 70000, "port=70000 reason=port 70000 out of range", "port 70000 out of range"},
        {"127.0.0.1", 0, "port=0 reason=port 0 out of range", "port 0 out of range"},
        {"", 1234, "reason=no host given", "no host given"},
    };
    for (const auto& tc : cases) {
        Client c;
        c.Connect(tc.host, tc.port);
        // Waiting for the thread instead of polling for the event makes the single Drain below
        // complete, so comparing the whole list proves exactly one Disconnected and no Connected.
        ASSERT_TRUE(Client::WaitForThreads(std::chrono::seconds(10))) << tc.logged;
        Events ev;
        Drain(c, ev);
        EXPECT_EQ(ev.Types(), std::vector<EventType>{EventType::Disconnected}) << tc.logged;
        EXPECT_FALSE(c.Connected());
        EXPECT_FALSE(c.Connecting());
        EXPECT_EQ(logs.Count(engine::LogType::Log, tc.logged), 1) << tc.logged;
        EXPECT_EQ(c.LastError(), tc.lastError);
    }
}

TEST_F(ClientTest, DisconnectCancelsAConnectUnderWay) {
    // A listener whose accept queue is full: further connects wait on the platform's retries.
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so a connect that finds the queue full returns at once instead of holding
        // up the test. Its result is ignored, as some of these attempts are meant to stay pending.
        const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The descriptors stay open until the end of the test, since closing one early could free
        // its place in the queue and let the client's connect through.
        fillers.push_back(f);
    }
    Client c;
    c.Connect("127.0.0.1", ntohs(a.sin_port));
    Events ev;
    // Whether or not the attempt got through, Disconnect ends it at once and the thread goes.
    c.Disconnect();
    // Checked before any Drain: the state changes within Disconnect itself and does not wait for
    // the event to be taken.
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Connecting());
    EXPECT_TRUE(Client::WaitForThreads(std::chrono::seconds(5)));
    Drain(c, ev);
    EXPECT_EQ(ev.Count(EventType::Disconnected), 1) << "the ended attempt still reports its end once";
    EXPECT_EQ(c.LastError(), "") << "ended as asked";
    for (int f : fillers) ::close(f);
    ::close(lfd);
}

TEST_F(ClientTest, ReceivedLengthLimits) {
    {
        // 65,536 is the largest payload accepted, one byte more is refused below. The limit here
        // counts the payload without its prefix, while the limit of Send counts both.
        TestGameServer server(TestGameServer::SendLength(65536));
        Client c;
        c.Connect("127.0.0.1", server.port());
        Events ev;
        ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Data) == 1; }));
        EXPECT_EQ(ev.all[1].data.size(), 65536u);
        EXPECT_TRUE(c.Connected());
        c.Disconnect();
    }
    for (const std::int32_t bad : {65537, -1, INT32_MIN}) {
        // Both negative lengths expect the same log line exactly once, so the line of the round
        // before must be gone.
        logs.Clear();
        TestGameServer server(TestGameServer::SendLength(bad));
        Client c;
        c.Connect("127.0.0.1", server.port());
        Events ev;
        ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Disconnected) == 1; })) << bad;
        // The whole list is compared, which also shows that no Data was handed over for the
        // refused length.
        EXPECT_EQ(ev.Types(), (std::vector<EventType>{EventType::Connected, EventType::Disconnected})) << bad;
        EXPECT_FALSE(c.Connected());
        EXPECT_EQ(c.LastError(), bad > 0 ? "the server sent a frame over the size limit" : "the server sent a frame of negative length");
        if (bad > 0) {
            EXPECT_EQ(logs.Count(engine::LogType::Error, "ReadMessageBlocking: possible allocation attack with a "
                                                         "header of: 65537 bytes."),
                      1);
        } else {
            EXPECT_EQ(logs.Count(engine::LogType::Log, "ReceiveLoop: finished receive function for connectionId=0"),
                      1);
        }
    }
}

TEST_F(ClientTest, SendLimitAndRefusalWhenNotConnected) {
    auto log = std::make_shared<nettest::FrameLog>();
    TestGameServer server(TestGameServer::Echo(log));
    Client c;
    EXPECT_FALSE(c.Send(Numbered(1)));
    EXPECT_EQ(logs.Count(engine::LogType::Warning, "Client.Send: not connected!"), 1);
    c.Connect("127.0.0.1", server.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    // The limit of Send includes the 4 bytes of the prefix: 65,532 + 4 is 65,536 and passes,
    // 65,533 + 4 is 65,537 and is refused.
    const Bytes atLimit = nettest::Prefixed(Bytes(65532, 3));
    ASSERT_EQ(atLimit.size(), 65536u);
    EXPECT_TRUE(c.Send(atLimit));
    const Bytes over = nettest::Prefixed(Bytes(65533, 3));
    EXPECT_FALSE(c.Send(over));
    EXPECT_EQ(logs.Count(engine::LogType::Error, "Client.Send: message too big: 65537. Limit: 65536"), 1);
    ASSERT_TRUE(log->WaitFor(1));
    // The server's log holds payloads without their prefix, hence 65,532 and not 65,536.
    EXPECT_EQ(log->Frames()[0].size(), 65532u);
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Data) == 1; }));

    c.Disconnect();
    EXPECT_FALSE(c.Connected()) << "at once";
    EXPECT_FALSE(c.Send(Numbered(2)));
    // Two, because the log still holds the refusal from before the connect.
    EXPECT_EQ(logs.Count(engine::LogType::Warning, "Client.Send: not connected!"), 2);
    EXPECT_TRUE(server.WaitForEnded(1)) << "the server saw the connection close";
    EXPECT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
    Drain(c, ev);
    EXPECT_EQ(ev.Count(EventType::Disconnected), 1);
}

TEST_F(ClientTest, ServerClosingMidFrameEndsTheConnectionWithoutData) {
    TestGameServer server(TestGameServer::CloseMidFrame());
    Client c;
    c.Connect("127.0.0.1", server.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    // The server reads a frame before it sends its half one, so without this Send it would wait
    // and the connection would not end.
    ASSERT_TRUE(c.Send(Numbered(1)));
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Disconnected) == 1; }));
    EXPECT_EQ(ev.Types(), (std::vector<EventType>{EventType::Connected, EventType::Disconnected}));
}

TEST_F(ClientTest, GarbageLengthEndsTheConnection) {
    TestGameServer server(TestGameServer::SendGarbage(Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02}));
    Client c;
    c.Connect("127.0.0.1", server.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Disconnected) == 1; }));
    EXPECT_EQ(ev.Count(EventType::Data), 0);
}

TEST_F(ClientTest, ServerThatStopsReadingEndsTheConnectionAfterTheSendTimeOut) {
    TestGameServer server(TestGameServer::StallReading());
    Client c;
    c.SendTimeout = 100;
    c.Connect("127.0.0.1", server.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    // Frames of exactly the allowed size, 65,536 bytes with the prefix, fill the socket buffers in
    // few sends.
    const Bytes big = nettest::Prefixed(Bytes(65532, 1));
    // Keep the send thread busy until the socket buffers are full and its write times out.
    ASSERT_TRUE(DrainUntil(c, ev,
                           [&] {
                               // The condition itself sends, one more frame at each poll. It holds
                               // back once an event is waiting or the connection has ended; the
                               // result of Send is ignored because the end can come between the
                               // check and the call.
                               if (c.Connected() && c.ReceiveQueueCount() == 0) c.Send(big);
                               return ev.Count(EventType::Disconnected) == 1;
                           }));
    EXPECT_EQ(logs.Count(engine::LogType::Log, "Send: stream.Write exception: send timed out"), 1);
    EXPECT_FALSE(c.Connected());
}

TEST_F(ClientTest, ANewConnectionNeverSeesTheOldOnesEvents) {
    auto logA = std::make_shared<nettest::FrameLog>();
    TestGameServer a(TestGameServer::Echo(logA));
    TestGameServer b(TestGameServer::Echo());
    Client c;
    c.Connect("127.0.0.1", a.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(c.Send(Numbered(i)));
    // The server has read all 50 frames, so their echoes may be queued or on the way when the
    // client switches to the other server without draining them.
    ASSERT_TRUE(logA->WaitFor(50));
    c.Disconnect();
    c.Connect("127.0.0.1", b.port());
    Events fresh;
    ASSERT_TRUE(DrainUntil(c, fresh, [&] { return fresh.Count(EventType::Connected) == 1; }));
    ASSERT_TRUE(c.Send(Numbered(77)));
    ASSERT_TRUE(DrainUntil(c, fresh, [&] { return fresh.Count(EventType::Data) == 1; }));
    a.Stop();  // the old connection's end lands in the old queue only
    EXPECT_TRUE(a.WaitForEnded(1));
    c.Disconnect();
    ASSERT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
    Drain(c, fresh);
    ASSERT_GE(fresh.all.size(), 2u);
    EXPECT_EQ(fresh.all[0].eventType, EventType::Connected);
    const Bytes sent = Numbered(77);
    // The old frames were numbered 0 to 49, so one of their echoes leaking into the new queue
    // could not pass for number 77.
    EXPECT_EQ(fresh.all[1].data, Bytes(sent.begin() + 4, sent.end()));
    EXPECT_EQ(fresh.Count(EventType::Data), 1);
    EXPECT_EQ(fresh.Count(EventType::Disconnected), 1);
}

TEST_F(ClientTest, FramesLeaveWholeAndInOrderWhenTheSocketFillsUpUnderThem) {
    // The server reads nothing for a while: the first frames go straight into the socket, the
    // rest wait for the send thread; once it reads, every frame arrives whole, once, in order.
    constexpr int kFrames = 1000;
    auto log = std::make_shared<nettest::FrameLog>();
    auto go = std::make_shared<std::atomic<bool>>(false);
    TestGameServer server([log, go](nettest::ServerConnection& s) {
        while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (int i = 0; i < kFrames; ++i) {
            auto f = s.ReadFrame();
            if (!f) return;
            log->Add(s.index(), std::move(*f));
        }
        // Keeps the server's end open after the last frame; returning would end the connection and
        // the Connected check at the end of the test could fail.
        s.WaitUntilStopped();
    });
    Client c;
    c.Connect("127.0.0.1", server.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    std::vector<Bytes> sent;
    for (int i = 0; i < kFrames; ++i) {
        // Sizes run from 64 to at most 40,063 bytes, 64 for frame 0 and 1,061 for frame 1. That is
        // about 20 MB in all, far more than the socket takes while the server is not reading.
        sent.push_back(Numbered(i, 64 + static_cast<std::size_t>(i * 997) % 40000));
        // Now one frame at a time, now several queued and handed over at once.
        if (i % 3 == 0) {
            // Of every three frames the first goes by itself, the second waits deferred, and the
            // third is deferred and flushed together with the second.
            ASSERT_TRUE(c.Send(sent.back()));
        } else {
            ASSERT_TRUE(c.SendDeferred(sent.back()));
            if (i % 3 == 2) c.Flush();
        }
    }
    c.Flush();
    *go = true;
    ASSERT_TRUE(log->WaitFor(kFrames, std::chrono::seconds(20)));
    const auto frames = log->Frames();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    // The server stops after kFrames frames, so a frame sent twice would not raise the count; it
    // would shift the ones behind it and show up here.
    for (int i = 0; i < kFrames; ++i) {
        const Bytes& want = sent[static_cast<std::size_t>(i)];
        EXPECT_EQ(frames[static_cast<std::size_t>(i)], Bytes(want.begin() + 4, want.end())) << "frame " << i;
    }
    EXPECT_TRUE(c.Connected());
    c.Disconnect();
}

TEST_F(ClientTest, DeferredFramesWaitForTheFlushAndLeaveInOneWrite) {
    // Every read of the server, as it came.
    auto reads = std::make_shared<nettest::FrameLog>();
    TestGameServer server([reads](nettest::ServerConnection& s) {
        // Reads raw bytes instead of frames, so each entry in the log is one read and shows what
        // arrived together. An empty read is the end of the connection.
        for (;;) {
            Bytes got = s.ReadSome();
            if (got.empty()) return;
            reads->Add(s.index(), std::move(got));
        }
    });
    Client c;
    c.Connect("127.0.0.1", server.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    Bytes expected;
    // Also collects the bytes, prefixes included, that the next read should bring. A failed ASSERT
    // in here leaves only the lambda, not the test.
    auto queue = [&](int first, int count) {
        for (int i = first; i < first + count; ++i) {
            const Bytes f = Numbered(i, 30);
            ASSERT_TRUE(c.SendDeferred(f));
            expected.insert(expected.end(), f.begin(), f.end());
        }
    };
    // The Flush comes at once, and long after the frames were queued: either way the frames wait
    // for it and then leave in one write.
    for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(20000)}) {
        const std::size_t before = reads->Frames().size();
        expected.clear();
        // The count of reads so far gives each round its own numbers: 0 to 9 in the first, 100 to
        // 109 in the second.
        queue(static_cast<int>(before) * 100, 10);
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
            EXPECT_FALSE(reads->WaitFor(before + 1, std::chrono::milliseconds(30))) << "frames left before the Flush";
        }
        c.Flush();
        ASSERT_TRUE(reads->WaitFor(before + 1, std::chrono::seconds(10)));
        // Ten frames of 34 bytes, prefix included, must come as a single read of 340 bytes.
        EXPECT_EQ(reads->Frames().back(), expected) << "pause " << pause.count() << " us";
    }
    // Deferred frames never flushed belong to their connection: a new one does not send them,
    // nor does a Flush after it.
    queue(900, 3);
    c.Disconnect();  // before their Flush
    ASSERT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
    const std::size_t afterFirst = reads->Frames().size();
    c.Connect("127.0.0.1", server.port());
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    c.Flush();
    const Bytes last = Numbered(950, 30);
    ASSERT_TRUE(c.Send(last));
    ASSERT_TRUE(reads->WaitFor(afterFirst + 1, std::chrono::seconds(10)));
    EXPECT_EQ(reads->Frames().back(), last);
    // Exactly one read more, and it held only the last frame: the three abandoned frames came
    // neither before it nor with it.
    EXPECT_EQ(reads->Frames().size(), afterFirst + 1);
    c.Disconnect();
}

TEST_F(ClientTest, FramesFlowThroughBurstsPausesAndADisconnectRightAfterAWrite) {
    // Round trips back to back, then pauses of every length: the send thread sleeps between
    // writes and each Flush wakes it; a Disconnect right after a write still ends it.
    TestGameServer server(TestGameServer::Echo());
    Client c;
    c.Connect("127.0.0.1", server.port());
    Events ev;
    ASSERT_TRUE(DrainUntil(c, ev, [&] { return c.Connected(); }));
    int next = 0;
    auto roundTrip = [&] {
        const Bytes f = Numbered(next++, 40);
        ASSERT_TRUE(c.Send(f));
        // Only Drain adds to ev, and it runs on this thread, so an echo that is already back still
        // waits in the client's queue and the count is right even after the Send.
        const int want = ev.Count(EventType::Data) + 1;
        ASSERT_TRUE(DrainUntil(c, ev, [&] { return ev.Count(EventType::Data) == want; }));
        EXPECT_EQ(ev.all.back().data, Bytes(f.begin() + 4, f.end()));
    };
    for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(10),
                             std::chrono::microseconds(200), std::chrono::microseconds(20000)}) {
        for (int i = 0; i < 50; ++i) roundTrip();
        std::this_thread::sleep_for(pause);
        roundTrip();
    }
    // The echo is not awaited, so the Disconnect can meet the send thread in the middle of its
    // write or on its way back to sleep.
    ASSERT_TRUE(c.Send(Numbered(next++, 40)));
    c.Disconnect();
    EXPECT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
}
