// Hundreds of faulted connections in a row, beside one healthy echo connection: every one ends
// with its threads gone and its descriptors closed, whatever the fault and whatever the timing
// of its end (the server's close, a failed read, a stalled write, a Disconnect while the
// connect is under way, right after it or while frames flow).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/Logger.h"
#include "net/Client.h"
#include "net/TcpClient.h"
#include "support/Descriptors.h"
#include "support/LogCapture.h"
#include "support/TestGameServer.h"
#include "support/Wait.h"

using namespace Corlanix::TCP;
using nettest::Bytes;
using nettest::ServerConnection;
using nettest::TestGameServer;
using test_support::DescriptorTargets;
using test_support::OpenDescriptors;
using test_support::OpenedSince;

namespace {

// The server's faults, taken in turn by the accepted connections.
enum class Fault : std::uint8_t {
    CloseAtOnce,     // accepts and closes
    CloseMidFrame,   // reads a frame, sends half of one and closes
    TooLong,         // a length of 65,537
    Negative,        // a negative length
    Garbage,         // bytes that are no frame
    StallReading,    // reads nothing for a while: the client's writes stall
    Silence,         // reads everything, says nothing: the client ends it
    EchoThenClose,   // answers a few frames, then closes
};
constexpr int kFaults = 8;

void Serve(ServerConnection& s) {
    switch (static_cast<Fault>(s.index() % kFaults)) {
        case Fault::CloseAtOnce:
            return;
        case Fault::CloseMidFrame:
            TestGameServer::CloseMidFrame()(s);
            return;
        case Fault::TooLong:
            TestGameServer::SendLength(65537)(s);
            return;
        case Fault::Negative:
            TestGameServer::SendLength(-7)(s);
            return;
        case Fault::Garbage:
            TestGameServer::SendGarbage(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x13, 0x37})(s);
            return;
        case Fault::StallReading:
            // Reads nothing for a while, then drains to the end: a client that closed with
            // bytes still queued sends its end only behind them.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            while (!s.ReadSome().empty()) {
            }
            return;
        case Fault::Silence:
            while (!s.ReadSome().empty()) {
            }
            return;
        case Fault::EchoThenClose:
            for (int i = 0; i < 3; ++i) {
                auto f = s.ReadFrame();
                if (!f || !s.WriteFrame(*f)) return;
            }
            return;
    }
}

Bytes Frame(int i, std::size_t size) {
    Bytes b(size, static_cast<std::uint8_t>(i));
    return nettest::Prefixed(b);
}

// How the client side of one connection ends.
enum class End : std::uint8_t {
    DisconnectAtOnce,       // right after Connect, the connect most likely under way
    DisconnectOnConnected,  // in the pump that sees Connected
    DisconnectMidFlow,      // after a few frames went out (maybe into a stalled socket)
    WaitForTheServer,       // until the server's end reaches it (or a short while, then Disconnect)
};
constexpr int kEnds = 4;

class ClientFaultsTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(Client::WaitForThreads(std::chrono::seconds(20))); }
    nettest::LogCapture logs;
};

}  // namespace

TEST_F(ClientFaultsTest, HundredsOfFaultedConnectionsLeaveNoDescriptorOrThreadBehind) {
    TestGameServer echoServer(TestGameServer::Echo());
    TestGameServer faulty(Serve);
    Client echo;
    echo.Connect("127.0.0.1", echoServer.port());
    ASSERT_TRUE(nettest::PollUntil([&] { return echo.Connected(); }));
    // The client's connect completes before the server's accept returns: the baseline counts the
    // server's end of the echo connection too.
    ASSERT_TRUE(echoServer.WaitForConnections(1, nettest::kDeadline));
    Message m;
    while (echo.GetNextMessage(m)) {
    }
    ASSERT_EQ(Client::ActiveThreadCount(), 1);
    Logger::Error("ClientFaultsTest: the faults begin");  // the day file is open from here on
    const int baseline = OpenDescriptors();
    const std::map<int, std::string> baselineTargets = DescriptorTargets();
    ASSERT_GT(baseline, 0);

    constexpr int kConnections = 480;  // every fault with every end, many times over
    int echoed = 0;
    int sent = 0;
    Client c;
    c.SendTimeout = 50;  // a stalled write ends soon
    for (int i = 0; i < kConnections; ++i) {
        // The faults and the ends are walked at different strides, so each meets each.
        const End end = static_cast<End>((i / kFaults) % kEnds);
        c.Connect("127.0.0.1", faulty.port());
        if (end == End::DisconnectAtOnce) {
            c.Disconnect();
        } else {
            bool connected = false;
            bool ended = false;
            int pumps = 0;
            ASSERT_TRUE(nettest::PollUntil([&] {
                while (c.GetNextMessage(m)) {
                    connected = connected || m.eventType == EventType::Connected;
                    ended = ended || m.eventType == EventType::Disconnected;
                }
                if (ended) return true;
                if (!connected) return false;
                ++pumps;
                if (end == End::DisconnectOnConnected) return true;
                // Frames go out every pump; a stalled or silent server never answers them.
                for (int k = 0; k < 4; ++k) c.SendDeferred(Frame(k, 20000));
                c.Flush();
                return end == End::DisconnectMidFlow ? pumps >= 3 : pumps >= 40;
            })) << "connection " << i;
            c.Disconnect();
        }
        // The echo connection lives on beside them.
        if (echo.Send(Frame(sent, 64))) ++sent;
        while (echo.GetNextMessage(m)) echoed += m.eventType == EventType::Data ? 1 : 0;
    }
    ASSERT_TRUE(nettest::PollUntil([] { return Client::ActiveThreadCount() == 1; }, {}, std::chrono::seconds(20)))
        << Client::ActiveThreadCount() - 1 << " faulted connections still have threads";
    EXPECT_TRUE(faulty.WaitForEnded(faulty.AcceptedCount(), std::chrono::seconds(20)))
        << faulty.AcceptedCount() << " accepted, " << faulty.EndedCount() << " ended";
    EXPECT_TRUE(nettest::PollUntil([&] { return OpenDescriptors() <= baseline; }))
        << OpenDescriptors() - baseline << " descriptors more than before the faults; opened since:"
        << OpenedSince(baselineTargets) << "; the faulted server's port, hexadecimal: " << std::hex << faulty.port() << ", the echo server's: " << echoServer.port();
    EXPECT_EQ(OpenDescriptors(), baseline);

    // The echo connection kept going, every frame answered.
    ASSERT_TRUE(nettest::PollUntil([&] {
        while (echo.GetNextMessage(m)) echoed += m.eventType == EventType::Data ? 1 : 0;
        return echoed == sent;
    }));
    EXPECT_TRUE(echo.Connected());
    echo.Disconnect();
}

// The same through the pump of the process-wide client, whose error handler connects again
// (as the scripts do): the transport of each ended connection is let go from inside the pump.
TEST_F(ClientFaultsTest, ReconnectingFromTheErrorHandlerLeavesNoDescriptorBehind) {
    TestGameServer faulty(Serve);
    auto tcp = std::make_shared<TcpClient>();
    Logger::Error("ClientFaultsTest: the faults begin");
    const int baseline = OpenDescriptors();
    const std::map<int, std::string> baselineTargets = DescriptorTargets();
    constexpr int kConnections = 160;
    int errors = 0;
    int connects = 0;
    tcp->TcpErrorHandler.Add([&](const std::string&) {
        ++errors;
        if (connects < kConnections) {
            ++connects;
            tcp->connectWithIP("127.0.0.1", faulty.port());
        }
    });
    int pumpsConnected = 0;
    tcp->TcpConnectHandler.Add([&](const std::string&) { pumpsConnected = 0; });
    ++connects;
    tcp->connectWithIP("127.0.0.1", faulty.port());
    ASSERT_TRUE(nettest::PollUntil(
        [&] {
            tcp->TickClient();
            if (tcp->isConnected() && ++pumpsConnected > 30) {
                tcp->disConnect();  // a silent or stalled server: the scripts give up on it
                if (connects < kConnections) {
                    ++connects;
                    tcp->connectWithIP("127.0.0.1", faulty.port());
                }
            }
            if (tcp->isConnected()) tcp->sendPbf(1001, Bytes(3000, 7), 3000);
            return connects == kConnections && !tcp->isConnected() && Client::ActiveThreadCount() == 0;
        },
        {}, std::chrono::seconds(60)));
    tcp->disConnect();
    EXPECT_GT(errors, 0);
    ASSERT_TRUE(Client::WaitForThreads(std::chrono::seconds(20)));
    EXPECT_TRUE(faulty.WaitForEnded(faulty.AcceptedCount(), std::chrono::seconds(20)));
    EXPECT_TRUE(nettest::PollUntil([&] { return OpenDescriptors() <= baseline; }))
        << OpenDescriptors() - baseline << " descriptors more than before the faults; opened since:"
        << OpenedSince(baselineTargets);
}
