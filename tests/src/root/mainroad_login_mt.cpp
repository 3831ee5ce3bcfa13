// The demo's login as the scripts run it in the run state: where the game server's address comes
// from (the version information the update fetched, else the content's settings), and the
// disconnect line, which names the address and why the connection ended.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/AppData.h"
#include "root/AppRunState.h"
#include "core/LuaModule.h"
#include "root/RadavClientBoot.h"
#include "devserver/GameServer.h"
#include "hotupdate/NewUpdateData.h"
#include "lua/State.h"
#include "net/Client.h"
#include "net/TcpClient.h"
#include "root_test_support.h"
#include "script_folder.h"

namespace {

using namespace roottest;

// Main runs the login; every line the scripts say is kept.
constexpr const char* kMainScript = R"(
require "LuaAPI"
local Login = require "demo.Login"
said = {}
function LuaAPI.Say(text) said[#said + 1] = text end
function Main() Login.Start() end
)";

// A port on 127.0.0.1 that takes connections and closes each at once, or (listening false) one
// where nothing listens.
class Listener {
public:
    explicit Listener(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t length = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        if (!listening) return;  // bound, never listening: connects are refused
        ::listen(fd_, 4);
        thread_ = std::thread([this] {
            while (!stop_) {
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0) return;
                // The end of the stream, with whatever the client sent left unread but never
                // refused: the client reads the server's close, not a reset.
                ::shutdown(peer, SHUT_WR);
                peers_.push_back(peer);
            }
        });
    }
    ~Listener() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (int peer : peers_) ::close(peer);
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> peers_;  // the listener thread's until it is joined
    std::thread thread_;
};

class LoginTest : public RootEngineTest {
protected:
    void SetUp() override {
        game_.Start(0);
        folder_ = std::make_unique<ScriptFolder>("radav_login");
        const std::filesystem::path demo = std::filesystem::path(RADAV_SOURCE_DIR) / "lua";
        std::filesystem::create_directories(folder_->Scripts() / "demo");
        std::filesystem::copy_file(demo / "LuaAPI.lua", folder_->Scripts() / "LuaAPI.lua");
        std::filesystem::copy_file(demo / "demo" / "Login.lua", folder_->Scripts() / "demo" / "Login.lua");
        std::ofstream(folder_->Scripts() / "Main.lua") << kMainScript;
        RootEngineTest::SetUp();
    }
    // The client outlives the scripts' state: their handlers go with it.
    static void ForgetScripts() {
        auto client = Corlanix::TCP::TcpClient::getInstance();
        client->disConnect();
        client->TcpConnectHandler.Clear();
    }
    void TearDown() override {
        ForgetScripts();
        RootEngineTest::TearDown();
        EXPECT_TRUE(Corlanix::TCP::Client::WaitForThreads(std::chrono::seconds(10)));
        AppData::SetNewUpdateData(nullptr);
        game_.Stop();
        folder_.reset();
    }
    void Frame() {
        clock_->Advance(1.0 / 30.0);
        engine::Engine::Get().Step(1.0f / 30.0f);
    }
    // The run state with the version information naming `serverUrl` ("": none fetched), then
    // frames until the scripts said `until` (real time bounds it: the transfer is threaded).
    std::string Run(const std::string& serverUrl, const std::string& until) {
        if (!serverUrl.empty()) {
            auto data = std::make_shared<NewUpdateData>();
            data->ServerURL = serverUrl;
            AppData::SetNewUpdateData(data);
        }
        CreateRootObject();
        for (int i = 0; i < 10; ++i) Frame();
        RadavClient* root = RadavClient::Instance();
        EXPECT_NE(root, nullptr);
        if (root == nullptr || !root->ChangeState(2)) return "<no run state>";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            Frame();
            auto module = RadavClient::Instance()->FindModule<LuaModule>("LuaModule");
            if (!module || !module->lua()) continue;
            module->lua()->DoString("said_text = table.concat(said or {}, '\\n')", "said");
            text = module->lua()->Get("said_text").As<std::string>();
            if (text.find(until) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return text;
    }

    radav::devserver::GameServer game_;
    std::unique_ptr<ScriptFolder> folder_;
};

TEST_F(LoginTest, TheVersionInformationNamesTheGameServer) {
    const std::string address = "127.0.0.1:" + std::to_string(game_.port());
    const std::string said = Run(address, "login: server closes the session");
    EXPECT_NE(said.find("main: game server settings from the version information: " + address), std::string::npos) << said;
    EXPECT_NE(said.find("tcp: connected to " + address), std::string::npos) << said;
    EXPECT_NE(said.find("login: server closes the session"), std::string::npos) << said;
}

TEST_F(LoginTest, TheDisconnectLineNamesTheAddressAndTheReason) {
    struct Case {
        const char* name;
        bool listening;
        const char* reason;
    } cases[] = {
        {"nothing listens", false, "no connection could be made: Connection refused"},
        {"the server closes at once", true, "the connection ended: the server closed the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener(c.listening);
        const std::string address = "127.0.0.1:" + std::to_string(listener.port());
        const std::string said = Run(address, "tcp: disconnected");
        EXPECT_NE(said.find("tcp: connecting to " + address), std::string::npos) << said;
        EXPECT_NE(said.find("tcp: disconnected from " + address + " (" + c.reason + ")"), std::string::npos) << said;
        ForgetScripts();
        StartEngine(platform_);
    }
}

// A version address that is not host:port is not taken; the content's settings are.
TEST_F(LoginTest, AWrongServerAddressFallsBackToTheContentsSettings) {
    std::ofstream(folder_->Scripts() / "demo" / "ServerConfig.lua")
        << "return { host = \"127.0.0.1\", port = " << game_.port() << " }\n";
    const std::string said = Run("127.0.0.1:99999", "tcp: connected");
    EXPECT_NE(said.find("main: game server settings from the content: 127.0.0.1:" + std::to_string(game_.port())),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("tcp: connected to 127.0.0.1:" + std::to_string(game_.port())), std::string::npos) << said;
}

}  // namespace
