// The network module between the TCP and HTTP clients and real scripts (LuaJIT), with one real
// connection drop through a local game server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "core/LuaModule.h"
#include "root/NetModule.h"
#include "engine/Debug.h"
#include "lua/State.h"
#include "support/LogCapture.h"
#include "support/TestGameServer.h"
#include "support/Wait.h"
#include "root/RadavClientBoot.h"

using Corlanix::Net::YarrowhallHttpClient;
using Corlanix::TCP::Client;
using Corlanix::TCP::InputPacket;
using Corlanix::TCP::TcpClient;
using ::testing::HasSubstr;

namespace {

// The Lua host, the log uploads and localisation reach the subsystems as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

// A registry holding modules by name.
class Registry : public Corlanix::IGameModuleManager {
public:
    bool AddModule(std::shared_ptr<Corlanix::IGameModule> module) override {
        return modules_.emplace(module->Name(), module).second;
    }
    void RemoveModule(const std::string& name) override { modules_.erase(name); }
    void RemoveAllModules() override { modules_.clear(); }
    std::shared_ptr<Corlanix::IGameModule> FindModule(const std::string& name) const override {
        auto it = modules_.find(name);
        return it == modules_.end() ? nullptr : it->second;
    }
    bool HasModule(const std::string& name) const override { return modules_.count(name) != 0; }
    int ModuleCount() const override { return static_cast<int>(modules_.size()); }

private:
    std::map<std::string, std::shared_ptr<Corlanix::IGameModule>> modules_;
};

// Scripts that record every call as a line of text.
const char* kScripts = R"(
    calls = ""
    local function record(...)
        local parts = {}
        for i = 1, select("#", ...) do parts[#parts + 1] = tostring((select(i, ...))) end
        calls = calls .. table.concat(parts, "|") .. ";"
    end
    LuaAPI = { Tcp = {}, Http = {} }
    function LuaAPI.Tcp.OnStart() record("OnStart") end
    function LuaAPI.Tcp.OnSocket(code, a, b)
        if failNext then failNext = false; error("socket handler failed") end
        record("OnSocket", code, a, b)
    end
    function LuaAPI.Http.OnNotify(id, data) record("OnNotify", id, data) end
)";

class NetModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        luaModule = std::make_shared<LuaModule>();
        registry.AddModule(luaModule);
        Run(kScripts);
        net = std::make_shared<NetModule>();
        registry.AddModule(net);
        tcp = TcpClient::getInstance();
        http = YarrowhallHttpClient::getInstance();
    }
    void TearDown() override {
        net->OnRelease();
        tcp->disConnect();
        EXPECT_TRUE(Client::WaitForThreads(std::chrono::seconds(10)));
        luaModule->OnRelease();
        engine::Debug::SetConsoleOutput(true);
    }
    void Run(const std::string& chunk) { luaModule->lua()->DoString(chunk, "test"); }
    std::string Calls() {
        std::string out = luaModule->lua()->Get("calls").As<std::string>();
        Run("calls = ''");
        return out;
    }

    Registry registry;
    std::shared_ptr<LuaModule> luaModule;
    std::shared_ptr<NetModule> net;
    std::shared_ptr<TcpClient> tcp;
    std::shared_ptr<YarrowhallHttpClient> http;
};

}  // namespace

TEST_F(NetModuleTest, InitializeTellsTheScriptsThenSubscribes) {
    EXPECT_EQ(net->Name(), "NetModule");
    const int before = tcp->ReceiveTcpHanler.Count();
    EXPECT_TRUE(net->Initialize(registry));
    EXPECT_EQ(net->lua(), luaModule) << "found by name in the registry";
    EXPECT_EQ(Calls(), "OnStart;");
    EXPECT_EQ(tcp->ReceiveTcpHanler.Count(), before + 1);
    EXPECT_EQ(http->ReceiveNetDetectionHandler.Count(), 1);
}

TEST_F(NetModuleTest, AMissingOnStartFailsBeforeAnySubscription) {
    Run("LuaAPI.Tcp.OnStart = nil");
    const int before = tcp->TcpErrorHandler.Count();
    EXPECT_THROW(net->Initialize(registry), LuaException);
    EXPECT_EQ(tcp->TcpErrorHandler.Count(), before);
    EXPECT_EQ(http->HttpErrorHandler.Count(), 0);
}

TEST_F(NetModuleTest, PacketsAndHttpResultsGoToTheScriptsAtOnce) {
    ASSERT_TRUE(net->Initialize(registry));
    Calls();
    Run(R"(
        function LuaAPI.Tcp.OnSocket(code, err, body) lastBody = body; calls = calls .. code .. "|" .. err .. "|" .. #body .. ";" end
    )");
    auto packet = std::make_shared<InputPacket>(513, Corlanix::TCP::Bytes{'a', 0, 'b'});
    tcp->ReceiveTcpHanler(packet);
    EXPECT_EQ(Calls(), "513|0|3;");
    EXPECT_EQ(luaModule->lua()->Get("lastBody").As<std::string>(), std::string("a\0b", 3));

    http->ReceiveHttpHandler("7", Corlanix::Net::HttpData(std::string("{\"ok\":1}")));
    http->ReceiveHttpBytesHandler("8", Corlanix::Net::HttpData(std::vector<std::uint8_t>{'x', 'y'}));
    EXPECT_EQ(Calls(), "OnNotify|7|{\"ok\":1};OnNotify|8|xy;");
    EXPECT_THROW(http->ReceiveHttpBytesHandler("9", Corlanix::Net::HttpData(std::string("text"))),
                 std::invalid_argument);
    // Without the entry: byte results are dropped, text results and packets fail to the caller.
    Run("LuaAPI.Http.OnNotify = nil; LuaAPI.Tcp.OnSocket = nil");
    EXPECT_NO_THROW(http->ReceiveHttpBytesHandler("8", Corlanix::Net::HttpData(std::vector<std::uint8_t>{1})));
    EXPECT_THROW(http->ReceiveHttpHandler("7", Corlanix::Net::HttpData(std::string("t"))), LuaException);
    EXPECT_THROW(tcp->ReceiveTcpHanler(packet), LuaException);
}

TEST_F(NetModuleTest, StoredTextsAreHandedOnAtTheNextTickLatestOfEachKindInOrder) {
    ASSERT_TRUE(net->Initialize(registry));
    Calls();
    http->HttpErrorHandler("http://h/x", "boom");
    tcp->TcpErrorHandler("first");
    tcp->TcpErrorHandler("Disconnect");
    http->ReceiveNetDetectionHandler("{\"btn\":\"retry\"}");
    EXPECT_EQ(Calls(), "") << "nothing before the tick";
    net->OnUpdate(0.1f, 0.1f);
    EXPECT_EQ(Calls(),
              "OnSocket|60002|0|Disconnect;OnSocket|60005|http://h/x|boom;OnSocket|60006|0|{\"btn\":\"retry\"};");
    net->OnUpdate(0.1f, 0.1f);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(net->HttpErrorUrl, "http://h/x") << "the address keeps its value";
    // An empty detection result is never handed on.
    http->ReceiveNetDetectionHandler("");
    net->OnUpdate(0.1f, 0.1f);
    EXPECT_EQ(Calls(), "");
}

TEST_F(NetModuleTest, AThrowingHandlerGetsAStoredTextOnceAndTheLaterSlotsNextTick) {
    ASSERT_TRUE(net->Initialize(registry));
    Calls();
    tcp->TcpErrorHandler("Disconnect");
    http->HttpErrorHandler("u", "e");
    Run("failNext = true");
    EXPECT_THROW(net->OnUpdate(0.1f, 0.1f), LuaException);
    EXPECT_EQ(net->TcpNetworkErorr, "");
    net->OnUpdate(0.1f, 0.1f);
    EXPECT_EQ(Calls(), "OnSocket|60005|u|e;") << "the disconnect text is not delivered again";
}

TEST_F(NetModuleTest, AfterReleaseNothingReachesTheScripts) {
    ASSERT_TRUE(net->Initialize(registry));
    Calls();
    tcp->TcpErrorHandler("Disconnect");
    net->OnRelease();
    EXPECT_EQ(net->TcpNetworkErorr, "Disconnect") << "stored texts stay";
    tcp->ReceiveTcpHanler(std::make_shared<InputPacket>(1, Corlanix::TCP::Bytes{}));
    http->ReceiveHttpHandler("7", Corlanix::Net::HttpData(std::string("x")));
    tcp->TcpErrorHandler("again");
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(net->TcpNetworkErorr, "Disconnect");
    EXPECT_EQ(http->ReceiveHttpHandler.Count(), 0);
}

TEST_F(NetModuleTest, ADroppedConnectionReachesTheScriptsOneTickAfterThePump) {
    ASSERT_TRUE(net->Initialize(registry));
    nettest::TestGameServer server([](nettest::ServerConnection& c) {
        const auto f = nettest::Frame(77, 5, 0, 3, std::vector<std::uint8_t>{'h', 'i'});
        c.WriteRaw(f);
        c.Close();
    });
    tcp->connectWithIP("127.0.0.1", server.port());
    Calls();
    // Frame by frame: modules' tick first, then the pump, as the run state does.
    ASSERT_TRUE(nettest::PollUntil([&] {
        net->OnUpdate(0.1f, 0.1f);
        tcp->TickClient();
        return !net->TcpNetworkErorr.empty();
    }));
    EXPECT_EQ(Calls(), "OnSocket|77|3|hi;") << "the packet went on at once, within the pump";
    net->OnUpdate(0.1f, 0.1f);
    EXPECT_EQ(Calls(), "OnSocket|60002|0|Disconnect;");
}

TEST_F(NetModuleTest, AServerThatStopsReadingIsDroppedOneSendTimeOutAfterTheWriteStalls) {
    ASSERT_TRUE(net->Initialize(registry));
    nettest::TestGameServer server(nettest::TestGameServer::StallReading());
    nettest::LogCapture logs;
    tcp->connectWithIP("127.0.0.1", server.port());
    ASSERT_TRUE(nettest::PollUntil([&] {
        tcp->TickClient();
        return tcp->isConnected();
    }));
    ASSERT_NE(TcpClient::client, nullptr);
    EXPECT_EQ(TcpClient::client->SendTimeout, 5000) << "the transport's default";
    const double timeout = TcpClient::client->SendTimeout / 1000.0;
    Calls();
    // Far more than both sockets' buffers hold, handed over in one pump: the write stalls once
    // the buffers are full, a few milliseconds from now, and must give up one time-out later.
    const std::vector<std::uint8_t> body(60000, 0x5A);
    // Taken before the write can start, so the drop can never come sooner than one time-out.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 400; ++i) tcp->sendPbf(1002, body, static_cast<int>(body.size()));
    std::string heard;
    ASSERT_TRUE(nettest::PollUntil(
        [&] {
            net->OnUpdate(0.1f, 0.1f);
            tcp->TickClient();
            heard += Calls();
            return heard.find("60002") != std::string::npos;
        },
        {}, std::chrono::seconds(30)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, timeout) << "not before the time-out";
    // Generous, so a loaded machine stays inside: the write gives up after one time-out, and a
    // time-out per partial send (dozens of them for this write) would go far past three.
    EXPECT_LT(seconds, 3 * timeout) << "one send time-out for the whole write, not one per partial send";
    for (int i = 0; i < 5; ++i) {
        net->OnUpdate(0.1f, 0.1f);
        tcp->TickClient();
    }
    heard += Calls();
    EXPECT_EQ(heard, "OnSocket|60002|0|Disconnect;") << "the scripts hear the drop once";
    EXPECT_EQ(logs.Count(engine::LogType::Log, "Send: stream.Write exception: send timed out"), 1);
    EXPECT_FALSE(tcp->isConnected());
}

TEST_F(NetModuleTest, BytesTheScriptsSendComeBackToThemByteForByte) {
    // Through the binding (bytes read in place), the wire, the echo and the delivery (bytes
    // handed over without a copy): every byte value, zeros included, and a body larger than a
    // read-ahead; something that is not a string is refused with a clear error.
    ASSERT_TRUE(net->Initialize(registry));
    nettest::TestGameServer server(nettest::TestGameServer::Echo());
    tcp->connectWithIP("127.0.0.1", server.port());
    ASSERT_TRUE(nettest::PollUntil([&] {
        tcp->TickClient();
        return tcp->isConnected();
    }));
    Run(R"(
        echoed = {}
        function LuaAPI.Tcp.OnSocket(code, err, body) echoed[#echoed + 1] = code .. "|" .. err .. "|" .. body end
        local all = {}
        for i = 0, 255 do all[#all + 1] = string.char(i) end
        allBytes = table.concat(all)
        bigBody = string.rep(allBytes, 40)
        local tcp = Corlanix.TCP.TcpClient.getInstance()
        tcp:sendPbf(9, "z\0\255a", 4)
        tcp:sendPbf(10, allBytes, #allBytes)
        tcp:sendPbf(11, bigBody, #bigBody)
        local ok, err = pcall(tcp.sendPbf, tcp, 12, { 1, 2 }, 2)
        refused = err
    )");
    EXPECT_THAT(luaModule->lua()->Get("refused").As<std::string>(), HasSubstr("string (bytes)"));
    ASSERT_TRUE(nettest::PollUntil([&] {
        tcp->TickClient();
        Run("count = #echoed");
        return luaModule->lua()->Get("count").As<int>() == 3;
    }));
    Run(R"(
        results = (echoed[1] == "9|0|z\0\255a" and "1" or "0") .. (echoed[2] == "10|0|" .. allBytes and "1" or "0")
            .. (echoed[3] == "11|0|" .. bigBody and "1" or "0")
    )");
    EXPECT_EQ(luaModule->lua()->Get("results").As<std::string>(), "111");
}
