// The development game server with the real TCP client: login answer, heartbeat, close on
// request, unknown commands, and frames that cannot be packets.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devserver/GameServer.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "net/InputPacket.h"
#include "net/TcpClient.h"

using radav::devserver::GameServer;
using Corlanix::TCP::TcpClient;

namespace {

// Runs the game server inside the test process and talks to it in two ways. One test goes through
// the shared client, whose handlers fill local variables while PumpUntil ticks it and watches
// them. The other writes bytes to plain sockets and decodes the answer with the client's own
// packet class. Both ask the server for its port, so SetUp has to start it first.
class DevServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Start({});
        engine::Debug::SetConsoleOutput(false);
        // Port 0 leaves the choice to the system, so runs do not collide; the tests read the
        // result from port().
        server_.Start(0);
    }
    void TearDown() override {
        // The client lets go first, while the server and the engine are still running.
        TcpClient::getInstance()->disConnect();
        server_.Stop();
        engine::Engine::Shutdown();
    }
    // Pumps the client until done() holds (bounded by real time: the transfer is threaded).
    bool PumpUntil(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            TcpClient::getInstance()->TickClient();
            // Checked after the tick, so a condition met during this tick ends the wait without
            // another sleep.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // A raw connection for frames the client would never send.
    int RawConnect() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(server_.port()));
        // EXPECT, not ASSERT, because ASSERT returns void and this function returns an int. The
        // caller owns the descriptor and closes it.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    // Returns what follows the four-byte length, without the length itself; an empty vector means
    // the stream ended or failed first.
    static std::vector<std::uint8_t> ReadFrame(int fd) {
        std::uint8_t prefix[4];
        if (::recv(fd, prefix, 4, MSG_WAITALL) != 4) return {};
        // Lowest byte first: 0A 01 00 00 gives 10 + 256 = 266. The last byte is widened to
        // unsigned before the shift, since 128 or more shifted by 24 does not fit a signed int.
        const std::uint32_t n = prefix[0] | (prefix[1] << 8) | (prefix[2] << 16) | (static_cast<std::uint32_t>(prefix[3]) << 24);
        std::vector<std::uint8_t> frame(n);
        if (::recv(fd, frame.data(), n, MSG_WAITALL) != static_cast<ssize_t>(n)) return {};
        return frame;
    }

    // Declared before server_, so it is built earlier and destroyed later than the callback that
    // appends to it.
    std::vector<std::string> events_;
    GameServer server_{[this](const std::string& line) { events_.push_back(line); }};
};

TEST_F(DevServerTest, LoginHeartbeatAndCloseWithTheRealClient) {
    auto client = TcpClient::getInstance();
    std::vector<std::pair<int, std::string>> received;
    bool connected = false;
    bool dropped = false;
    client->TcpConnectHandler.Add([&](const std::string&) { connected = true; });
    // Holds the verdict on the latest error only: a different text after "Disconnect" sets it back
    // to false.
    client->TcpErrorHandler.Add([&](const std::string& text) { dropped = text == "Disconnect"; });
    client->ReceiveTcpHanler.Add([&](const std::shared_ptr<Corlanix::TCP::InputPacket>& p) {
        received.emplace_back(p->CommandID(), std::string(p->Body().begin(), p->Body().end()));
        EXPECT_EQ(p->ErrorCode(), 0);
    });
    client->connectWithIP("127.0.0.1", server_.port());
    ASSERT_TRUE(PumpUntil([&] { return connected; }));

    const std::string login = R"({"account": "ann"})";
    client->sendPbf(GameServer::kLogin, std::span(reinterpret_cast<const std::uint8_t*>(login.data()), login.size()),
                    static_cast<int>(login.size()));
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].first, GameServer::kLogin);
    // Compared as exact text: the answer has no space after the colon, though the request had one.
    EXPECT_EQ(received[0].second, R"({"account":"ann","welcome":"Welcome, ann!"})");

    client->send(GameServer::kHeartbeat);
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received[1].first, GameServer::kHeartbeat);
    EXPECT_NE(received[1].second.find("\"time\""), std::string::npos);

    client->send(GameServer::kClose);
    // Waits for both, as the answer and the disconnect reach separate handlers.
    ASSERT_TRUE(PumpUntil([&] { return received.size() == 3 && dropped; })) << "the server closes after its answer";
    EXPECT_EQ(received[2].second, R"({"bye":true})");
    // The handlers refer to this test's locals, and the shared client outlives them.
    client->TcpConnectHandler.Clear();
    client->TcpErrorHandler.Clear();
    client->ReceiveTcpHanler.Clear();
}

TEST_F(DevServerTest, UnknownCommandsGetErrorOneAndBadFramesEndTheConnection) {
    const int fd = RawConnect();
    const auto unknown = GameServer::Frame(4242, 0, "x");
    ASSERT_EQ(::send(fd, unknown.data(), unknown.size(), 0), static_cast<ssize_t>(unknown.size()));
    const auto answer = ReadFrame(fd);
    // Stops here on the empty vector of a failed read, before the packet class gets the bytes.
    ASSERT_GE(answer.size(), 10u);
    Corlanix::TCP::InputPacket packet(std::span<const std::uint8_t>(answer), static_cast<int>(answer.size()), false);
    EXPECT_EQ(packet.CommandID(), 4242);
    EXPECT_EQ(packet.ErrorCode(), 1);

    // A length above 65,536: the server hangs up.
    const std::uint8_t tooLong[4] = {0x01, 0x00, 0x01, 0x00};
    // Lowest byte first this reads 1 + 65,536 = 65,537, one over the limit.
    ASSERT_EQ(::send(fd, tooLong, 4, 0), 4);
    std::uint8_t byte;
    // Zero is an orderly end of the stream; an error or a reset would give -1.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);

    // A length shorter than the header as well.
    const int fd2 = RawConnect();
    const std::uint8_t tooShort[4] = {0x03, 0x00, 0x00, 0x00};
    ASSERT_EQ(::send(fd2, tooShort, 4, 0), 4);
    EXPECT_EQ(::recv(fd2, &byte, 1, 0), 0);
    ::close(fd2);
}

}  // namespace
