// The scripts' view of the HTTP client and the network diagnosis, through real LuaJIT, against a
// local HTTP server on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/LuaException.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "lua/Routines.h"
#include "lua/State.h"
#include "net/NetWorkUtils.h"
#include "net/YarrowhallHttpClient.h"
#include "net/YarrowhallHttpClientBindings.h"
#include "support/Wait.h"

#include "../../platform/engine/support/local_server.h"
#include "../../platform/engine/support/tsan_suppressions.cpp"

namespace {

using namespace Corlanix::Net;

// Runs Lua chunks against the registered bindings and checks from C++ what they leave behind in
// Lua globals. Requests go to a local server, and their results wait in the client until
// releaseMessage hands them to the Lua handlers, so the tests that wait for an answer step engine
// frames and call it themselves. The client is one shared instance, which is why the fixture
// empties its queues, handlers and script slots after each test. Ping checks use no network: the
// fixed prober answers each one with success and a time of 5.
class FixedProber : public IEchoProber {
public:
    std::optional<EchoReply> Send(const std::string&, int, int) override { return EchoReply{"127.0.0.1", 5, IPStatus::Success}; }
};

class HttpBindingsTest : public ::testing::Test {
protected:
    // The routes are added before the server starts, and the bindings are registered before any
    // chunk runs, since the chunks look up the Corlanix tables by name.
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        server_.server().Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("hi " + req.get_param_value("name"), "text/plain");
        });
        server_.server().Post("/bytes", [](const httplib::Request& req, httplib::Response& res) {
            // The explicit length 2 keeps the zero byte; built from the bare literal, the string
            // would end before it and be empty.
            res.set_content(req.body + std::string("\0!", 2), "application/octet-stream");
        });
        server_.Start();
        state_ = std::make_unique<lua::State>();
        RegisterHttpBindings(*state_);
        NetWorkUtils::SetEchoProber(std::make_shared<FixedProber>());
    }
    void TearDown() override {
        auto client = YarrowhallHttpClient::getInstance();
        // The client switches between two message lists, one per call, so two calls are needed to
        // empty both. The handlers and the Lua state still exist here, so leftover results can be
        // delivered normally.
        client->releaseMessage();
        client->releaseMessage();
        // The handlers can hold functions of this test's Lua state, so they are cleared before the
        // state is destroyed below.
        client->ReceiveHttpHandler.Clear();
        client->ReceiveHttpBytesHandler.Clear();
        client->HttpErrorHandler.Clear();
        client->ReceiveNetDetectionHandler.Clear();
        client->scriptId.clear();
        client->scriptName.clear();
        state_.reset();
        NetWorkUtils::SetEchoProber(nullptr);
        engine::Engine::Shutdown();
        server_.Stop();
    }
    void Run(const std::string& chunk) { state_->DoString(chunk, "test"); }
    template <class T>
    T Global(const std::string& name) {
        // The conversion needs the global to be set already; a test with an asynchronous result
        // waits for it first.
        return state_->Get(name).As<T>();
    }
    // Frames with the client's delivery, until the script global `name` is set.
    bool StepUntilSet(const std::string& name) {
        // A global that was never assigned is not valid, so the wait ends once the script has
        // stored a value. Each round steps the frame first and then delivers what that frame
        // queued.
        return nettest::PollUntil([&] { return state_->Get(name).valid(); }, [&] {
            engine::Engine::Get().Step(0.1f);
            YarrowhallHttpClient::getInstance()->releaseMessage();
        });
    }

    testsupport::LocalServer<> server_;
    std::unique_ptr<lua::State> state_;
};

TEST_F(HttpBindingsTest, ArgumentsAndClientSlots) {
    // The three-argument New fills in http and port 80, and the five-argument one takes both from
    // the caller. The pcall turns the error for a repeated argument name into a value that C++ can
    // check.
    Run(R"(
        local A = Corlanix.Net.YarrowhallHttpArgument
        local a = A.New("7", "example.com", "p")
        a:addArgument("s", "a b")
        a:addArgument("i", 3)
        a:addArgument("f", 2.5)
        first = a.Protocol .. "|" .. a.Host .. "|" .. a.Port .. "|" .. a.API .. "|" .. a.CommandID
        a.Protocol = "https"
        a.Port = 8443
        second = a.Protocol .. a.Port
        args = a.Args.s .. "," .. a.Args.i .. "," .. a.Args.f
        local ok, err = pcall(a.addArgument, a, "s", "again")
        duplicate = err
        third = A.New("1", "https", "h", 1, "x").Protocol
        local c = Corlanix.Net.YarrowhallHttpClient.getInstance()
        c.__id = "slot"
        c.__name = "client"
        slots = c.__id .. c.__name
        c:TestLuaToCs(1, {})
        permission = Corlanix.Net.NetWorkUtils.NET_WORK_PERMISSION
        address, resolveError = Corlanix.Net.NetWorkUtils.ResolveHostNameToIP("2001:db8::1")
    )");
    EXPECT_EQ(Global<std::string>("first"), "http|example.com|80|p|7");
    EXPECT_EQ(Global<std::string>("second"), "https8443");
    EXPECT_EQ(Global<std::string>("args"), "a b,3,2.5");
    EXPECT_NE(Global<std::string>("duplicate").find("already added"), std::string::npos);
    EXPECT_EQ(Global<std::string>("third"), "https");
    EXPECT_EQ(Global<std::string>("slots"), "slotclient");
    // The script's __id is the C++ field scriptId, not a separate value on the Lua side.
    EXPECT_EQ(YarrowhallHttpClient::getInstance()->scriptId, "slot");
    EXPECT_EQ(Global<std::string>("permission"), "android.permission.INTERNET");
    // The short form is written out as eight groups of four digits: "::" becomes five groups of
    // zeros, and db8 becomes 0db8.
    EXPECT_EQ(Global<std::string>("address"), "2001:0db8:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(Global<std::string>("resolveError"), "");
}

TEST_F(HttpBindingsTest, ScriptsReceiveTextAndByteResultsThroughTheDelegates) {
    // The raw string below cannot take in C++ values, so the port is passed as a Lua global.
    Run("port = " + std::to_string(server_.port()));
    Run(R"(
        local c = Corlanix.Net.YarrowhallHttpClient.getInstance()
        got = {}
        local function onText(id, text) got[id] = text end
        local function onBytes(id, bytes) got[id] = "bytes:" .. #bytes .. ":" .. bytes:byte(#bytes) end
        c.ReceiveHttpHandler:Add(onText)
        c.ReceiveHttpBytesHandler:Add(onBytes)
        count = c.ReceiveHttpHandler.count
        local a = Corlanix.Net.YarrowhallHttpArgument.New("t", "127.0.0.1", port, "hello")
        a:addArgument("name", "ann")
        c:get(a)
        c:post("b", "http://127.0.0.1:" .. port .. "/bytes", "x\0y")
        function check()
            if got.t and got.b then done = true end
        end
    )");
    // The two answers arrive in no fixed order, so check runs on every round and sets done only
    // when both are there.
    ASSERT_TRUE(nettest::PollUntil([&] {
        state_->CallDotted("check");
        return state_->Get("done").valid();
    }, [&] {
        engine::Engine::Get().Step(0.1f);
        YarrowhallHttpClient::getInstance()->releaseMessage();
    }));
    EXPECT_EQ(Global<int>("count"), 1);
    Run("text = got.t; bytes = got.b");
    EXPECT_EQ(Global<std::string>("text"), "hi ann");
    // Three bytes sent plus two added by the server make 5, and 33 is the code of "!". A string
    // cut at its first zero byte would give length 1.
    EXPECT_EQ(Global<std::string>("bytes"), "bytes:5:33");  // "x\0y\0!"
}

TEST_F(HttpBindingsTest, PingCheckFromAScript) {
    Run(R"(
        Corlanix.Net.NetWorkUtils.PingCheck("127.0.0.1", function(time, err) pinged = time .. "|" .. err end)
    )");
    ASSERT_TRUE(StepUntilSet("pinged"));
    // The time is the prober's 5, and nothing follows the bar because a successful ping passes an
    // empty error text.
    EXPECT_EQ(Global<std::string>("pinged"), "5|");
}

}  // namespace
