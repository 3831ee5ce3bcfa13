// The root object and the network: the TCP pump and the HTTP delivery pump run after the
// modules in the run state and are skipped in a frame whose module update fails; destruction
// disconnects. The connection is real, to a listening socket of the test on 127.0.0.1, and so
// is the HTTP request, to a local server of the test.

#include "root_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "root/RadavClientBoot.h"
#include "engine/Scene.h"
#include "net/Client.h"
#include "net/TcpClient.h"
#include "net/YarrowhallHttpClient.h"

namespace {

using namespace roottest;
using Corlanix::TCP::TcpClient;

constexpr float kDt = 1.0f / 16.0f;

// A socket listening on an ephemeral loopback port; the kernel completes connections to it.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class NetworkTest : public RootEngineTest {
protected:
    void SetUp() override {
        RootEngineTest::SetUp();
        client = TcpClient::getInstance();
        connectToken_ = client->TcpConnectHandler.Add([this](const std::string&) { ++connects; });
        sendToken_ = client->SendTcpHanler.Add([this](const auto&) { ++sent; });
    }
    void TearDown() override {
        client->TcpConnectHandler.Remove(connectToken_);
        client->SendTcpHanler.Remove(sendToken_);
        client->disConnect();
        RootEngineTest::TearDown();
        // The connection's threads end before the next test (and before the process does).
        EXPECT_TRUE(Corlanix::TCP::Client::WaitForThreads(std::chrono::seconds(10)));
    }

    // Start-up to the run state with fake modules, then a connection to the listener.
    RadavClient* BootConnected() {
        CreateRootObject();
        for (int i = 0; i < 10; ++i) Step(kDt);
        RadavClient* root = RadavClient::Instance();
        root->RemoveAllModules();
        for (const char* name : {"NativeModule", "InputModule", "LuaModule", "NetModule"}) {
            auto module = std::make_shared<FakeModule>(name);
            module->recordUpdates = false;
            modules.push_back(module);
            root->AddModule(module);
        }
        EXPECT_TRUE(root->ChangeState(2));
        client->connectWithIP("127.0.0.1", listener.port());
        // The connect runs on the client's own thread; its event reaches the pump.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (connects == 0 && std::chrono::steady_clock::now() < deadline) {
            Step(kDt);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(connects, 1);
        EXPECT_TRUE(client->isConnected());
        return root;
    }

    Listener listener;
    std::shared_ptr<TcpClient> client;
    std::vector<std::shared_ptr<FakeModule>> modules;
    int connects = 0;
    int sent = 0;
    Corlanix::Delegate<const std::string&>::Token connectToken_ = 0;
    Corlanix::Delegate<const std::string&>::Token sendToken_ = 0;
};

TEST_F(NetworkTest, TheTcpPumpIsSkippedInTheFrameOfAFailingModuleUpdateAndRunsInTheNext) {
    BootConnected();
    client->send(100);
    Step(kDt);
    EXPECT_EQ(sent, 1) << "the pump hands the queued packet over in the frame";

    modules[1]->throwOnUpdate = true;  // InputModule
    client->send(101);
    Step(kDt);
    EXPECT_EQ(sent, 1) << "no pump in the frame of the failure";

    modules[1]->throwOnUpdate = false;
    Step(kDt);
    EXPECT_EQ(sent, 2) << "the next frame pumps again";
}

TEST_F(NetworkTest, TheHttpDeliveryWaitsWhileTheModuleUpdatesFailAndComesInTheNextGoodFrame) {
    httplib::Server server;
    server.Get("/probe", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    BootConnected();
    auto http = Corlanix::Net::YarrowhallHttpClient::getInstance();
    Lines received;
    const auto token = http->ReceiveHttpHandler.Add([&received](const std::string& id, const auto&) {
        received.push_back(id);
    });

    modules[0]->throwOnUpdate = true;  // NativeModule: every frame ends before the pumps
    http->get("probe", "http://127.0.0.1:" + std::to_string(port) + "/probe");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (http->queuedCount() == 0 && std::chrono::steady_clock::now() < deadline) {
        Step(kDt);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(http->queuedCount(), 1u) << "the answer arrived and waits in the queue";
    Step(kDt);
    EXPECT_TRUE(received.empty()) << "no delivery in a frame of the failure";

    modules[0]->throwOnUpdate = false;
    Step(kDt);
    EXPECT_EQ(received, (Lines{"probe"}));
    EXPECT_EQ(http->queuedCount(), 0u);

    http->ReceiveHttpHandler.Remove(token);
    server.stop();
    serving.join();
}

TEST_F(NetworkTest, DestructionDisconnectsAfterTheModulesAreReleasedAndBeforeTheBridgesAreTold) {
    RadavClient* root = BootConnected();
    bool connectedWhenModulesReleased = false;
    bool connectedForBridges = true;
    Trace::Answer("NativeModule.OnRelease", [&] {
        connectedWhenModulesReleased = client->isConnected();
        return 0;
    });
    Trace::Answer("AdjustToolKit.OnDestroy", [&] {
        connectedForBridges = client->isConnected();
        return 0;
    });
    engine::DestroyImmediate(root->gameObject());
    EXPECT_TRUE(connectedWhenModulesReleased);
    EXPECT_FALSE(connectedForBridges);
    EXPECT_FALSE(client->isConnected());
}

}  // namespace
