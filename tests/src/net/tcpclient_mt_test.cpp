// The TCP client and its per-frame pump against a real local server.

#include <gtest/gtest.h>

#include <string>

#include "net/TcpClient.h"
#include "support/LogCapture.h"
#include "support/TestGameServer.h"
#include "support/Wait.h"

using namespace Corlanix::TCP;
using nettest::Bytes;
using nettest::FrameLog;
using nettest::TestGameServer;

namespace {

const std::string kKey = "k3y-0f-16-bytes!";

struct Header {
    std::uint16_t cmd;
    std::int32_t index;
    std::int16_t mark;
    Bytes body;
};

// Takes a frame without its length prefix and needs at least the 10 header bytes, which it does
// not check. Bytes 0-1 are the command, 2-5 the index, 6-7 the mark; 8-9, the error code, are
// skipped. A 20-byte frame leaves a 10-byte body.
Header Parse(const Bytes& f) {
    Header h{};
    h.cmd = static_cast<std::uint16_t>(f[0] | f[1] << 8);
    h.index = static_cast<std::int32_t>(f[2] | f[3] << 8 | f[4] << 16 | static_cast<std::uint32_t>(f[5]) << 24);
    h.mark = static_cast<std::int16_t>(f[6] | f[7] << 8);
    h.body.assign(f.begin() + 10, f.end());
    return h;
}

// A repeatable pattern, so the expected body can be rebuilt instead of stored: Body(3, 1) is 1, 8,
// 15. Values wrap at 256.
Bytes Body(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
    return b;
}

// The client is one instance shared by the tests, and the cipher settings are static, so the
// fixture sets both up and puts both back around each test. The vectors record, in order, what the
// delegates raised.
class TcpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        tcp = TcpClient::getInstance();
        Packet::SetEncrypt(MarkType::None, "");
        // These recorders subscribe before anything a test adds, and some tests count on the
        // recorder having run when their own subscriber throws or disconnects.
        tcp->ReceiveTcpHanler.Add([this](const std::shared_ptr<InputPacket>& p) { received.push_back(p); });
        tcp->SendTcpHanler.Add([this](const std::shared_ptr<OutputPacket>& p) { sent.push_back(p); });
        tcp->TcpErrorHandler.Add([this](const std::string& t) { errors.push_back(t); });
        tcp->TcpConnectHandler.Add([this](const std::string& t) { connects.push_back(t); });
    }
    void TearDown() override {
        // Disconnecting comes first, then the subscribers go, since they capture this fixture and
        // must not outlive it in the shared client.
        tcp->disConnect();
        tcp->ReceiveTcpHanler.Clear();
        tcp->SendTcpHanler.Clear();
        tcp->TcpErrorHandler.Clear();
        tcp->TcpConnectHandler.Clear();
        Packet::SetEncrypt(MarkType::None, "");
        // Waits for the connection threads to finish, so that none of them runs on into the next
        // test.
        EXPECT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
    }
    // Ticks the client before each check. Tests that call nettest::PollUntil directly leave the
    // tick out on purpose, so events pile up in the receive queue.
    bool PumpUntil(const std::function<bool()>& done) {
        return nettest::PollUntil(done, [this] { tcp->TickClient(); });
    }
    void Connect(const TestGameServer& server) {
        tcp->connectWithIP("127.0.0.1", server.port());
        // Waiting for the connect delegate as well means its event has left the receive queue, so
        // later queue counts hold frames alone. On a second Connect in the same test the list is
        // already filled and isConnected decides.
        ASSERT_TRUE(PumpUntil([&] { return tcp->isConnected() && !connects.empty(); }));
    }

    std::shared_ptr<TcpClient> tcp;
    std::vector<std::shared_ptr<InputPacket>> received;
    std::vector<std::shared_ptr<OutputPacket>> sent;
    std::vector<std::string> errors;
    std::vector<std::string> connects;
    nettest::LogCapture logs;
};

}  // namespace

TEST_F(TcpClientTest, NotConnectedBeforeTheFirstConnect) {
    EXPECT_FALSE(tcp->isConnected());
    EXPECT_EQ(TcpClient::client, nullptr);
    tcp->TickClient();  // nothing to pump
    // This packet is waiting at the second tick, yet with no connection it must not be reported as
    // sent.
    tcp->send(5);
    tcp->TickClient();
    EXPECT_TRUE(sent.empty());
}

TEST_F(TcpClientTest, UnreachableServerRaisesTheErrorOnceAndConnectNever) {
    int port = 0;
    {
        // Starting a server and destroying it yields a port on which nothing listens any more, so
        // the connect is refused.
        TestGameServer gone(TestGameServer::Echo());
        port = gone.port();
    }
    tcp->connectWithName("127.0.0.1", port);
    EXPECT_EQ(tcp->ip, "127.0.0.1");
    EXPECT_EQ(tcp->port, port);
    ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }));
    // With the threads finished, any further event would already be queued, so the extra ticks
    // would bring out a second error or a late connect.
    ASSERT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
    for (int i = 0; i < 5; ++i) tcp->TickClient();
    EXPECT_EQ(errors, std::vector<std::string>{"Disconnect"});
    EXPECT_TRUE(connects.empty());
    EXPECT_FALSE(tcp->isConnected());
}

TEST_F(TcpClientTest, PacketQueuedBeforeTheConnectionLeavesOnceItIsUp) {
    auto log = std::make_shared<FrameLog>();
    TestGameServer server(TestGameServer::Echo(log));
    tcp->connectWithIP("127.0.0.1", server.port());
    const Bytes body = Body(10, 3);
    // Called before any tick, so the connection has not yet been reported to the client's user.
    tcp->sendPbf(42, body, 3);  // the length argument is not used: all 10 bytes go
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(connects, std::vector<std::string>{""});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->CommandID(), 42);
    ASSERT_TRUE(log->WaitFor(1));
    const auto frames = log->Frames();
    ASSERT_EQ(frames.size(), 1u);
    // 10 header bytes plus the 10-byte body; the logged msgLen of 24 also counts the 4-byte
    // prefix.
    EXPECT_EQ(frames[0].size(), 20u);
    const Header h = Parse(frames[0]);
    EXPECT_EQ(h.cmd, 42);
    EXPECT_EQ(h.index, sent[0]->IndexID());
    EXPECT_EQ(h.body, body);
    EXPECT_EQ(received[0]->CommandID(), 42);
    EXPECT_EQ(received[0]->IndexID(), sent[0]->IndexID());
    EXPECT_EQ(received[0]->Body(), body);
    EXPECT_TRUE(logs.Contains("[TCP]send packet success\nID42\tmsgLen = 24\tindex = " +
                              std::to_string(sent[0]->IndexID())));
    EXPECT_TRUE(logs.Contains("input packet command id : 42. index:" + std::to_string(sent[0]->IndexID())));
}

TEST_F(TcpClientTest, FramesThatArrivedBetweenTwoPumpsComeInTheNextInOrder) {
    TestGameServer server([](nettest::ServerConnection& c) {
        if (!c.ReadFrame()) return;
        // The three frames go out in a single write, and the handler then stays, so no disconnect
        // gets mixed into the queue.
        Bytes three;
        for (int i = 1; i <= 3; ++i) {
            const Bytes body = {static_cast<std::uint8_t>(i)};
            const Bytes f = nettest::Frame(static_cast<std::uint16_t>(100 + i), i, 0, static_cast<std::int16_t>(-i), body);
            three.insert(three.end(), f.begin(), f.end());
        }
        c.WriteRaw(three);
        c.WaitUntilStopped();
    });
    Connect(server);
    tcp->send(1);
    tcp->TickClient();
    ASSERT_EQ(sent.size(), 1u);
    // Polls without ticking, so all three frames are queued before the one tick below must deliver
    // them.
    ASSERT_TRUE(nettest::PollUntil([&] { return TcpClient::client->ReceiveQueueCount() == 3; }));
    std::vector<int> order;
    tcp->ReceiveTcpHanler.Add([&](const std::shared_ptr<InputPacket>& p) { order.push_back(p->CommandID()); });
    tcp->TickClient();
    EXPECT_EQ(order, (std::vector<int>{101, 102, 103}));
    ASSERT_EQ(received.size(), 3u);
    // The error code was sent as -3, which shows that it is read back as a signed value.
    EXPECT_EQ(received[2]->ErrorCode(), -3);
    EXPECT_EQ(received[2]->Body(), Bytes{3});
}

TEST_F(TcpClientTest, PacketsWaitingAtAPumpLeaveInOneWriteInOrder) {
    // After a first packet and its echo the send thread waits for its next wake-up; the server's
    // next read then takes whatever has arrived: every frame of the pump, when they left in one
    // write.
    auto chunks = std::make_shared<nettest::FrameLog>();
    TestGameServer server([chunks](nettest::ServerConnection& c) {
        const auto first = c.ReadFrame();
        if (!first || !c.WriteFrame(*first)) return;
        // Records the raw bytes of one read, prefixes included, because the question is how the
        // frames were grouped and not only what they held.
        chunks->Add(c.index(), c.ReadSome());
        c.WaitUntilStopped();
    });
    Connect(server);
    tcp->send(1);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    constexpr int kPackets = 40;
    for (int i = 0; i < kPackets; ++i) tcp->sendPbf(static_cast<std::uint16_t>(200 + i), Body(6, static_cast<std::uint8_t>(i)), 0);
    tcp->TickClient();
    // The extra one is the first packet, which also shifts the index into sent by one further
    // down.
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kPackets) + 1);
    ASSERT_TRUE(chunks->WaitFor(1));
    const Bytes wire = chunks->Frames()[0];
    // Each packet takes 20 bytes: 4 of prefix, 10 of header and 6 of body. The 800 in all fit well
    // inside one ReadSome.
    ASSERT_EQ(wire.size(), static_cast<std::size_t>(kPackets) * 20);
    for (int i = 0; i < kPackets; ++i) {
        // Skips the prefix that Parse does not expect: packet 1 starts at byte 20, so its frame is
        // bytes 24 to 39.
        const Bytes frame(wire.begin() + i * 20 + 4, wire.begin() + (i + 1) * 20);
        const Header h = Parse(frame);
        EXPECT_EQ(h.cmd, 200 + i);
        EXPECT_EQ(h.index, sent[static_cast<std::size_t>(i) + 1]->IndexID());
        EXPECT_EQ(h.body, Body(6, static_cast<std::uint8_t>(i)));
    }
}

TEST_F(TcpClientTest, AfterDisConnectNoDelegateIsRaisedForThatConnection) {
    TestGameServer server(TestGameServer::Echo());
    Connect(server);
    tcp->send(7);
    tcp->TickClient();
    // The echo of 7 is in the queue but not delivered, so the disconnect has a received frame to
    // discard.
    ASSERT_TRUE(nettest::PollUntil([&] { return TcpClient::client->ReceiveQueueCount() == 1; }));
    // Packet 8 is queued with no tick after it, so it must vanish with the connection; only 7
    // counts as sent.
    tcp->send(8);
    tcp->disConnect();
    EXPECT_FALSE(tcp->isConnected());
    // Lets the threads leave whatever last events they have, so the ticks below would raise them
    // if they were not discarded.
    ASSERT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
    for (int i = 0; i < 5; ++i) tcp->TickClient();
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TcpClientTest, PacketsThatCanNeverBeSentAreDroppedAndTheRestGoOut) {
    auto log = std::make_shared<FrameLog>();
    TestGameServer server(TestGameServer::Echo(log));
    Connect(server);
    tcp->send(0);                             // command id 0: no frame
    // With 14 bytes of prefix and header the frame comes to 65,614 bytes, the figure in the log
    // lines checked below.
    tcp->sendPbf(6, Bytes(65600, 1), 0);      // frame over 65,536 bytes
    tcp->sendPbf(8, Body(3, 1), 3);
    Packet::CacheMark = MarkType::Encrypt;    // a key the cipher cannot take (set behind SetEncrypt's back)
    Packet::EncryptCode = "not-a-valid-key";
    tcp->sendPbf(10, Body(3, 2), 3);
    // The settings are restored before the tick, yet packet 10 must still fail, so what counts is
    // the setting in force when it was queued.
    Packet::SetEncrypt(MarkType::None, "");
    tcp->send(9);
    tcp->TickClient();
    // 9 was queued last and the stream keeps order, so a packet that should have been dropped
    // would show among the first two frames.
    ASSERT_TRUE(log->WaitFor(2));
    const auto frames = log->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Parse(frames[0]).cmd, 8);
    EXPECT_EQ(Parse(frames[1]).cmd, 9);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(logs.Count(engine::LogType::Error, "[TCP]packet dropped, command id 0 has no frame"), 1);
    EXPECT_EQ(logs.Count(engine::LogType::Error, "Client.Send: message too big: 65614. Limit: 65536"), 1);
    EXPECT_EQ(logs.Count(engine::LogType::Error, "[TCP]packet dropped, its frame of 65614 bytes is over the limit"), 1);
    EXPECT_EQ(logs.Count(engine::LogType::Error, "[TCP]packet dropped, its frame cannot be built: ID10"), 1);
    EXPECT_FALSE(logs.Contains("not-a-valid-key")) << "the key is never logged";
    EXPECT_TRUE(tcp->isConnected());
}

TEST_F(TcpClientTest, EncryptedBodiesCrossTheWireAsCipherTextAndComeBackPlain) {
    auto log = std::make_shared<FrameLog>();
    TestGameServer server(TestGameServer::Echo(log));
    ASSERT_TRUE(TcpClient::SetEncrypt(MarkType::Encrypt, kKey));
    Connect(server);
    const Bytes body = Body(100, 9);
    tcp->sendPbf(31, body, 0);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    // The server logs a frame before echoing it, so once the echo is received the log has an
    // entry. The header can be parsed as usual; the body alone is cipher text.
    const Header h = Parse(log->Frames()[0]);
    EXPECT_EQ(h.mark, 1);
    // The 100 plain bytes grow to 112, a multiple of 16, when encrypted.
    EXPECT_EQ(h.body.size(), 112u);
    EXPECT_EQ(Packet::Decrypt(kKey, h.body, 0, 112), body);
    EXPECT_EQ(received[0]->Body(), body);
    // BodyLength keeps the size on the wire, while Body gives the 100 decrypted bytes.
    EXPECT_EQ(received[0]->BodyLength(), 112);
    EXPECT_FALSE(logs.Contains(kKey));
}

TEST_F(TcpClientTest, FramesThatAreNotPacketsAreSkippedAndTheDrainGoesOn) {
    // Outgoing packets stay unmarked, but the key is set, so the incoming frame with mark 1 has
    // one to be tried with.
    ASSERT_TRUE(TcpClient::SetEncrypt(MarkType::None, kKey));
    TestGameServer server([](nettest::ServerConnection& c) {
        Bytes out = nettest::Prefixed(Bytes{1, 2, 3});                       // shorter than the header
        const Bytes junk = nettest::Frame(2, 2, 1, 0, Bytes(16, 0x42));        // marked, does not decrypt
        const Bytes good = nettest::Frame(3, 3, 0, 0, Bytes{7, 7});
        out.insert(out.end(), junk.begin(), junk.end());
        out.insert(out.end(), good.begin(), good.end());
        c.WriteRaw(out);
        c.WaitUntilStopped();
    });
    Connect(server);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0]->CommandID(), 3);
    // Both bad frames came ahead of the good one, so they have been dealt with by the time it is
    // delivered.
    EXPECT_EQ(logs.Count(engine::LogType::Error, "[TCP]received frame skipped"), 2);
    EXPECT_TRUE(tcp->isConnected());
    EXPECT_TRUE(errors.empty());
}

TEST_F(TcpClientTest, ConnectingAgainClosesTheOldConnection) {
    TestGameServer first(TestGameServer::Echo());
    TestGameServer second(TestGameServer::Echo());
    Connect(first);
    tcp->send(5);
    tcp->TickClient();
    // Leaves an echo from the first server undelivered, so the new connect has something old to
    // discard.
    ASSERT_TRUE(nettest::PollUntil([&] { return TcpClient::client->ReceiveQueueCount() == 1; }));
    tcp->connectWithIP("127.0.0.1", second.port());
    // The echo handler returns only when its read or write fails, so an ended handler shows that
    // the old socket was closed.
    EXPECT_TRUE(first.WaitForEnded(1)) << "the first server saw its connection close";
    // The first Connect already recorded one entry, so the second one belongs to the new server.
    ASSERT_TRUE(PumpUntil([&] { return connects.size() == 2; }));
    for (int i = 0; i < 3; ++i) tcp->TickClient();
    EXPECT_TRUE(received.empty()) << "the old connection's echo is not delivered";
    EXPECT_TRUE(errors.empty());
    // Connected comes when the kernel has the connection, maybe before the server's accept.
    EXPECT_TRUE(second.WaitForConnections(1));
    EXPECT_EQ(second.AcceptedCount(), 1);
}

TEST_F(TcpClientTest, OrderingAcrossADropAndAReconnectFromTheErrorHandler) {
    auto log = std::make_shared<FrameLog>();
    // The first connection echoes five frames and then closes; later ones echo.
    TestGameServer server([log](nettest::ServerConnection& c) {
        int n = 0;
        while (auto f = c.ReadFrame()) {
            log->Add(c.index(), *f);
            c.WriteFrame(*f);
            // Counts only on the first connection. The shutdown follows the fifth write, so the
            // echoes precede the end of the stream.
            if (c.index() == 0 && ++n == 5) {
                c.Close();
                return;
            }
        }
    });
    Connect(server);
    for (std::uint16_t i = 1; i <= 5; ++i) tcp->sendPbf(i, Body(4, static_cast<std::uint8_t>(i)), 0);
    std::shared_ptr<OutputPacket> lost;
    // This runs inside a tick, so the client must stand being reconnected from within its own
    // delivery.
    tcp->TcpErrorHandler.Add([&](const std::string&) {
        // The drop is seen: a packet queued now is dropped by the reconnect below.
        lost = std::make_shared<OutputPacket>(99, 0);
        tcp->send(lost);
        tcp->connectWithIP("127.0.0.1", server.port());
        // Queued after the connect call, these belong to the new connection and must survive,
        // unlike 99 queued just before it.
        for (std::uint16_t i = 6; i <= 10; ++i) tcp->sendPbf(i, Body(4, static_cast<std::uint8_t>(i)), 0);
    });
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 10; }));
    EXPECT_EQ(errors, std::vector<std::string>{"Disconnect"});
    EXPECT_EQ(connects.size(), 2u);
    std::vector<int> cmds;
    for (const auto& p : received) cmds.push_back(p->CommandID());
    // The five echoes from before the drop come out ahead of the error, and so ahead of anything
    // from the second connection.
    EXPECT_EQ(cmds, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_GT(received[i]->IndexID(), received[i - 1]->IndexID()) << "indexes keep growing across the drop";
    }
    const auto conns = log->Connections();
    ASSERT_EQ(conns.size(), 10u);
    // Server-side indexes start at 0: the first connection read packets 1 to 5, the second 6 to
    // 10, with none repeated.
    EXPECT_EQ(std::count(conns.begin(), conns.end(), 0), 5);
    EXPECT_EQ(std::count(conns.begin(), conns.end(), 1), 5);
    for (const auto& f : log->Frames()) EXPECT_NE(Parse(f).cmd, 99);
}

TEST_F(TcpClientTest, AHandlerThatDisconnectsEndsThePumpForThisFrame) {
    TestGameServer server([](nettest::ServerConnection& c) {
        Bytes out;
        for (int i = 1; i <= 3; ++i) {
            const Bytes f = nettest::Frame(static_cast<std::uint16_t>(i), i, 0, 0, {});
            out.insert(out.end(), f.begin(), f.end());
        }
        c.WriteRaw(out);
        c.WaitUntilStopped();
    });
    tcp->connectWithIP("127.0.0.1", server.port());
    // No tick has run, so the queue holds the connected event and the three frames, four entries
    // in all.
    ASSERT_TRUE(nettest::PollUntil([&] { return TcpClient::client->ReceiveQueueCount() == 4; }));
    // The recorder subscribed earlier and has noted frame 1 before this disconnects, hence the
    // count of one below.
    tcp->ReceiveTcpHanler.Add([&](const std::shared_ptr<InputPacket>&) { tcp->disConnect(); });
    tcp->TickClient();
    EXPECT_EQ(connects.size(), 1u);
    EXPECT_EQ(received.size(), 1u);
    // A further tick shows that frames 2 and 3 were discarded, not merely put off.
    tcp->TickClient();
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(TcpClientTest, AThrowingHandlerPassesToThePumpsCallerAndTheRestWaits) {
    TestGameServer server([](nettest::ServerConnection& c) {
        Bytes out;
        for (int i = 1; i <= 2; ++i) {
            const Bytes f = nettest::Frame(static_cast<std::uint16_t>(i), i, 0, 0, {});
            out.insert(out.end(), f.begin(), f.end());
        }
        c.WriteRaw(out);
        c.WaitUntilStopped();
    });
    tcp->connectWithIP("127.0.0.1", server.port());
    // The connected event and two frames, so the throw happens with one frame still waiting.
    ASSERT_TRUE(nettest::PollUntil([&] { return TcpClient::client->ReceiveQueueCount() == 3; }));
    bool thrown = false;
    tcp->ReceiveTcpHanler.Add([&](const std::shared_ptr<InputPacket>&) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("script error");
        }
    });
    EXPECT_THROW(tcp->TickClient(), std::runtime_error);
    // Frame 1 was recorded before the throw and counts as delivered; the next tick must go on with
    // frame 2, not repeat it.
    EXPECT_EQ(received.size(), 1u);
    tcp->TickClient();
    EXPECT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1]->CommandID(), 2);
}

// A subscriber that pumps again from inside its delivery gets the later frames there, once each
// and in order, and the packet it is being handed is never read again into a later frame under it.
TEST_F(TcpClientTest, ASubscriberThatPumpsAgainKeepsItsPacketAsItWas) {
    TestGameServer server([](nettest::ServerConnection& c) {
        Bytes out;
        for (int i = 1; i <= 4; ++i) {
            // The bodies are 5, 10, 15 and 20 bytes long, so a packet overwritten by a later frame
            // would differ in size as well as content.
            const Bytes f = nettest::Frame(static_cast<std::uint16_t>(i), i, 0, 0, Body(static_cast<std::size_t>(i * 5), static_cast<std::uint8_t>(i)));
            out.insert(out.end(), f.begin(), f.end());
        }
        c.WriteRaw(out);
        c.WaitUntilStopped();
    });
    tcp->connectWithIP("127.0.0.1", server.port());
    ASSERT_TRUE(nettest::PollUntil([&] { return TcpClient::client->ReceiveQueueCount() == 5; }));
    tcp->ReceiveTcpHanler.Clear();  // nobody keeps a packet: each may be read again once delivered
    std::vector<std::uint16_t> order;
    tcp->ReceiveTcpHanler.Add([&](const std::shared_ptr<InputPacket>& p) {
        // Copies are taken before the nested tick, to compare with the packet once frames 2 to 4
        // have been delivered inside it.
        const std::uint16_t cmd = p->CommandID();
        const Bytes body = p->Body();
        order.push_back(cmd);
        if (cmd == 1) tcp->TickClient();
        EXPECT_EQ(p->CommandID(), cmd) << "the packet was rewritten while its subscriber ran";
        EXPECT_EQ(p->Body(), body);
        EXPECT_EQ(body, Body(static_cast<std::size_t>(cmd * 5), static_cast<std::uint8_t>(cmd)));
    });
    tcp->TickClient();
    EXPECT_EQ(order, (std::vector<std::uint16_t>{1, 2, 3, 4}));
    tcp->TickClient();
    EXPECT_EQ(order.size(), 4u) << "nothing is delivered twice";
}

TEST_F(TcpClientTest, PacketObjectsAreReusedOnlyOnceNobodyHoldsThem) {
    // Subscribers that keep every third packet: the kept ones never change, the others are read
    // at their delivery and may be made again into later packets.
    tcp->ReceiveTcpHanler.Clear();
    tcp->SendTcpHanler.Clear();
    struct Seen {
        // The address serves only to tell whether two deliveries used the same object; it is
        // compared, never followed.
        const void* object;
        std::uint16_t cmd;
        std::int32_t index;
        Bytes body;
    };
    std::vector<Seen> inSeen, outSeen;
    std::vector<std::shared_ptr<InputPacket>> inKept;
    std::vector<std::shared_ptr<OutputPacket>> outKept;
    std::vector<Seen> inKeptAsSeen, outKeptAsSeen;
    tcp->ReceiveTcpHanler.Add([&](const std::shared_ptr<InputPacket>& p) {
        inSeen.push_back({p.get(), p->CommandID(), p->IndexID(), p->Body()});
        // Keeps the 3rd, 6th and so on, which are positions 2, 5 and so on in the list; the reuse
        // check below relies on this.
        if (inSeen.size() % 3 == 0) {
            inKept.push_back(p);
            inKeptAsSeen.push_back(inSeen.back());
        }
    });
    tcp->SendTcpHanler.Add([&](const std::shared_ptr<OutputPacket>& p) {
        // Copies BodyLength bytes from the front rather than the whole of Body, so the comparison
        // is limited to the packet's stated length.
        outSeen.push_back({p.get(), p->CommandID(), p->IndexID(), Bytes(p->Body().begin(), p->Body().begin() + p->BodyLength())});
        if (outSeen.size() % 3 == 0) {
            outKept.push_back(p);
            outKeptAsSeen.push_back(outSeen.back());
        }
    });
    auto log = std::make_shared<FrameLog>();
    TestGameServer server(TestGameServer::Echo(log));
    Packet::SetEncrypt(MarkType::Encrypt, kKey);
    Connect(server);
    constexpr int kPumps = 6;
    constexpr int kPerPump = 10;
    for (int pump = 0; pump < kPumps; ++pump) {
        for (int i = 0; i < kPerPump; ++i) {
            const int n = pump * kPerPump + i;
            // Bodies of changing sizes, so that a reused buffer must shrink and grow.
            tcp->sendPbf(static_cast<std::uint16_t>(300 + n), Body(static_cast<std::size_t>((n * 29) % 90), static_cast<std::uint8_t>(n)), 0);
        }
        // Waits for the echoes of one batch before the next is queued, so packets nobody kept are
        // free for reuse by then. Sizes run 0, 29, 58, 87, 26 and on.
        const std::size_t target = static_cast<std::size_t>((pump + 1) * kPerPump);
        ASSERT_TRUE(PumpUntil([&] { return inSeen.size() == target; }));
    }
    constexpr int kTotal = kPumps * kPerPump;
    ASSERT_EQ(outSeen.size(), static_cast<std::size_t>(kTotal));
    ASSERT_TRUE(log->WaitFor(kTotal));
    const auto frames = log->Frames();
    for (int n = 0; n < kTotal; ++n) {
        const Bytes body = Body(static_cast<std::size_t>((n * 29) % 90), static_cast<std::uint8_t>(n));
        const auto k = static_cast<std::size_t>(n);
        EXPECT_EQ(outSeen[k].cmd, 300 + n);
        EXPECT_EQ(outSeen[k].body, body);
        if (n > 0) {
            EXPECT_EQ(outSeen[k].index, outSeen[k - 1].index + 1) << "each send takes the next index";
        }
        // Frames are logged in the order of sending on the one connection, so entry k of each list
        // is the same packet.
        EXPECT_EQ(Parse(frames[k]).index, outSeen[k].index);
        EXPECT_EQ(inSeen[k].cmd, 300 + n);
        EXPECT_EQ(inSeen[k].index, outSeen[k].index);
        EXPECT_EQ(inSeen[k].body, body);
    }
    // What the subscribers kept is as it was when it was delivered.
    for (std::size_t i = 0; i < inKept.size(); ++i) {
        EXPECT_EQ(inKept[i]->CommandID(), inKeptAsSeen[i].cmd);
        EXPECT_EQ(inKept[i]->IndexID(), inKeptAsSeen[i].index);
        EXPECT_EQ(inKept[i]->Body(), inKeptAsSeen[i].body);
    }
    for (std::size_t i = 0; i < outKept.size(); ++i) {
        EXPECT_EQ(outKept[i]->CommandID(), outKeptAsSeen[i].cmd);
        EXPECT_EQ(outKept[i]->IndexID(), outKeptAsSeen[i].index);
        EXPECT_EQ(Bytes(outKept[i]->Body().begin(), outKept[i]->Body().begin() + outKept[i]->BodyLength()), outKeptAsSeen[i].body);
    }
    // A kept object is never handed out again; the others are.
    auto reuses = [](const std::vector<Seen>& seen) {
        int count = 0;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            // Looks for the next delivery with the same address and stops there, so each reuse
            // counts once. Finding one for a kept packet fails the test.
            for (std::size_t j = i + 1; j < seen.size(); ++j) {
                if (seen[j].object != seen[i].object) continue;
                EXPECT_NE((i + 1) % 3, 0u) << "packet " << i << " was kept, yet " << j << " reused it";
                ++count;
                break;
            }
        }
        return count;
    };
    // Without at least one reuse in each direction the check on kept packets would pass without
    // having tested anything.
    EXPECT_GT(reuses(inSeen), 0);
    EXPECT_GT(reuses(outSeen), 0);
}

TEST_F(TcpClientTest, PacketsASendHandlerQueuesOrDropsWhileThePumpSendsKeepTheirOrder) {
    // The send handler queues two packets behind the rest when 2 goes out, and drops the
    // connection (with everything still waiting) when 21 does. The queue's room is reused
    // across pumps, so rounds of more packets than a pump ever held run one after another.
    auto log = std::make_shared<FrameLog>();
    TestGameServer server(TestGameServer::Echo(log));
    tcp->SendTcpHanler.Add([&](const std::shared_ptr<OutputPacket>& p) {
        if (p->CommandID() == 2) {
            tcp->send(10);
            tcp->send(11);
        }
        if (p->CommandID() == 21) tcp->disConnect();
    });
    Connect(server);
    std::vector<std::uint16_t> expected;
    for (int round = 0; round < 3; ++round) {
        for (std::uint16_t id = 1; id <= 3; ++id) tcp->send(id);
        tcp->TickClient();
        // 10 and 11 are queued while 2 goes out, so they follow 3 and precede the 100s queued
        // after this tick.
        expected.insert(expected.end(), {1, 2, 3, 10, 11});
        for (int i = 0; i < 40; ++i) tcp->send(static_cast<std::uint16_t>(100 + i));
        tcp->TickClient();
        for (int i = 0; i < 40; ++i) expected.push_back(static_cast<std::uint16_t>(100 + i));
    }
    ASSERT_TRUE(log->WaitFor(expected.size()));
    std::vector<std::uint16_t> ids;
    for (const auto& f : log->Frames()) ids.push_back(Parse(f).cmd);
    // Three rounds of 45 packets make 135, compared as one list so that a loss, a repeat or a swap
    // in any round shows.
    EXPECT_EQ(ids, expected);

    // Dropped mid-pump: the frames built in that pump (20, 21) go with the connection, 22 and 23
    // never leave, and none of them comes back with the next connection.
    for (std::uint16_t id = 20; id <= 23; ++id) tcp->send(id);
    tcp->TickClient();
    EXPECT_FALSE(tcp->isConnected());
    Connect(server);
    // 30 goes out last, so a leftover from 20 to 23 sent on the new connection would be logged
    // ahead of it and break the comparison.
    tcp->send(30);
    tcp->TickClient();
    ASSERT_TRUE(log->WaitFor(expected.size() + 1));
    ids.clear();
    for (const auto& f : log->Frames()) ids.push_back(Parse(f).cmd);
    expected.push_back(30);
    EXPECT_EQ(ids, expected);
}
