// The scripts' event-log uploader against a local server whose "/glean?" route gunzips and
// records what it receives.

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/AppData.h"
#include "core/ChannelData.h"
#include "lua/State.h"
#include "platform/engine/support/local_server.h"
#include "tracking/HalcyraDataTool.h"
#include "tracking/HalcyraDataTool_lua.h"
#include "tracking_env.h"

namespace {

// Sends events through HalcyraDataTool to a local HTTP server and checks the text that arrives.
// SendData turns an event into a line that is cached or posted at once; the server's handler
// unpacks each post into a Received, and a test calls Drain before it reads them through Got. The
// handler runs on a server thread, so received_ is guarded by mutex_. The tool is a single shared
// instance with static fields, which is why ResetTool runs both before and after each test.
std::string Gunzip(const std::string& in) {
    z_stream zs{};
    // In zlib, 15 is the largest window size and the added 16 makes inflate accept only the gzip
    // format, so a bare zlib stream is reported as bad.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<bad>";
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[4096];
    int rc = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    // Input that is cut short ends the loop with an error code instead of Z_STREAM_END. It yields
    // the marker text rather than the part unpacked so far, so a test cannot pass on half a body.
    return rc == Z_STREAM_END ? out : "<bad gzip>";
}

struct Received {
    std::string contentType;
    std::string body;  // gunzipped when it was gzip
    bool gzip = false;
};

class EventLog : public TrackingEnv {
protected:
    void SetUp() override {
        TrackingEnv::SetUp();
        server_.server().Post("/glean", [this](const httplib::Request& req, httplib::Response& res) {
            Received r;
            r.contentType = req.get_header_value("Content-Type");
            // The two leading bytes of the gzip format decide, not a header. The casts matter
            // where char is signed: 0x8b would then be negative and never compare equal.
            r.gzip = req.body.size() >= 2 && static_cast<unsigned char>(req.body[0]) == 0x1f && static_cast<unsigned char>(req.body[1]) == 0x8b;
            r.body = r.gzip ? Gunzip(req.body) : req.body;
            std::lock_guard lock(mutex_);
            received_.push_back(r);
            res.status = status_;
            res.set_content(reply_, "text/plain");
        });
        server_.Start();
        auto channel = std::make_shared<Halcyra::ChannelData>();
        channel->ChannelID = "2011";
        AppData::SetChannelData(channel);
        ResetTool();
    }
    void TearDown() override {
        ResetTool();
        AppData::Reset();
        TrackingEnv::TearDown();
        server_.Stop();
    }
    static void ResetTool() {
        auto t = HalcyraDataTool::GetInstance();
        *t = HalcyraDataTool();
        // The address has to go before BatchSend; with an address still set, lines left by the
        // previous test would be posted instead of dropped.
        HalcyraDataTool::postUrlSuffix.clear();
        HalcyraDataTool::batchCount = 5;
        HalcyraDataTool::BatchSend(true);  // empties the cache: no address, nothing sent
    }
    void Ready() {
        auto t = HalcyraDataTool::GetInstance();
        // Only the server's base address is passed; the tool adds the "/glean?" route itself, as
        // the script test confirms.
        t->SetPostUrlSuffix(server_.Url(""));
        t->InitializePlayerInfo("1001", "Ann");
    }
    // Frames until every upload has finished.
    void Drain() {
        // At most 500 rounds of 5 ms, so an upload that hangs fails the check below after some
        // seconds instead of blocking the run.
        for (int i = 0; i < 500 && HalcyraDataTool::UploadsInFlight() > 0; ++i) {
            Frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(HalcyraDataTool::UploadsInFlight(), 0);
    }
    std::vector<Received> Got() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    testsupport::LocalServer<> server_;
    std::mutex mutex_;
    std::vector<Received> received_;
    int status_ = 200;
    std::string reply_ = "{\"code\":200}";
};

}  // namespace

TEST_F(EventLog, FifthEventSendsTheBatchGzipped) {
    Ready();
    auto t = HalcyraDataTool::GetInstance();
    // Four events stay below the batch count of 5, so they are only cached. The fifth one empties
    // the cache and starts the post within the same call.
    for (int i = 0; i < 4; ++i) t->SendData("e" + std::to_string(i), "{\"k\":" + std::to_string(i) + "}", "1", false);
    EXPECT_EQ(HalcyraDataTool::CachedLines().size(), 4u);
    EXPECT_EQ(HalcyraDataTool::UploadsInFlight(), 0);
    t->SendData("e4", "", "2", false);
    EXPECT_TRUE(HalcyraDataTool::CachedLines().empty());
    Drain();
    const auto got = Got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].gzip);
    EXPECT_EQ(got[0].contentType, "text/plain");
    const std::string dt = std::to_string(1'700'000'000);
    // Lines are joined by a line feed with none after the last. An event with an empty JSON text
    // has no fields of its own, so e4 goes straight from channel to val.
    EXPECT_EQ(got[0].body,
              "lt=e0`dt=" + dt + "`uid=1001`name=Ann`channel=2011`k=0`val=1\n" +
              "lt=e1`dt=" + dt + "`uid=1001`name=Ann`channel=2011`k=1`val=1\n" +
              "lt=e2`dt=" + dt + "`uid=1001`name=Ann`channel=2011`k=2`val=1\n" +
              "lt=e3`dt=" + dt + "`uid=1001`name=Ann`channel=2011`k=3`val=1\n" +
              "lt=e4`dt=" + dt + "`uid=1001`name=Ann`channel=2011`val=2");
    EXPECT_FALSE(Logged("[ERROR]"));
}

TEST_F(EventLog, LinesAndWhatIsDropped) {
    Ready();
    auto t = HalcyraDataTool::GetInstance();
    // The count is set far above the number of events here; reaching it would empty the cache and
    // leave back() without a line to look at.
    t->SetBatchCount(100);
    // Kept rows show how values are written: a back-tick stays as it is, null becomes empty, and
    // carriage return and line feed become one space each. Keys that the line itself uses, nested
    // objects and text that is not a JSON object drop the whole event, not just the field.
    struct Case {
        const char* json;
        bool kept;
        const char* fields;  // after channel
    } cases[] = {
        {"{\"a\":\"x`y=z\",\"n\":1.5,\"b\":true,\"z\":null}", true, "a=x`y=z`n=1.5`b=true`z="},
        {"{\"s\":\"line1\\r\\nline2\"}", true, "s=line1  line2"},
        {"{\"uid\":5}", false, ""},
        {"{\"val\":5}", false, ""},
        {"{\"o\":{\"deep\":1}}", false, ""},
        {"[1]", false, ""},
        {"not json", false, ""},
    };
    for (const auto& c : cases) {
        const std::size_t before = HalcyraDataTool::CachedLines().size();
        t->SendData("ev", c.json, "", false);
        ASSERT_EQ(HalcyraDataTool::CachedLines().size(), before + (c.kept ? 1 : 0)) << c.json;
        if (c.kept) {
            EXPECT_EQ(HalcyraDataTool::CachedLines().back(), "lt=ev`dt=1700000000`uid=1001`name=Ann`channel=2011`" + std::string(c.fields) + "`val=")
                << c.json;
        }
    }
    EXPECT_TRUE(Logged("埋点: ev 使用了埋点占位符作为Key！当前的数据Key: uid 不可使用，请更换一个。"));
    EXPECT_TRUE(Logged("当前的数据Key: val 不可使用"));
    // A nickname cannot forge a second line.
    t->InitializePlayerInfo("1", "Eve\nlt=forged");
    t->SendData("ev", "", "", false);
    EXPECT_EQ(HalcyraDataTool::CachedLines().back(), "lt=ev`dt=1700000000`uid=1`name=Eve lt=forged`channel=2011`val=");
}

TEST_F(EventLog, SendNowAndImmediateEvents) {
    auto t = HalcyraDataTool::GetInstance();
    // Before initialisation lines wait, with the player fields of that moment.
    t->SendData("early", "", "", false);
    EXPECT_TRUE(Logged("Not initialized yet, data cached."));
    Ready();
    t->SendData("now", "", "7", true);  // alone, cache untouched
    EXPECT_EQ(HalcyraDataTool::CachedLines().size(), 1u);
    Drain();
    ASSERT_EQ(Got().size(), 1u);
    EXPECT_EQ(Got()[0].body, "lt=now`dt=1700000000`uid=1001`name=Ann`channel=2011`val=7");

    t->SendNow();
    Drain();
    ASSERT_EQ(Got().size(), 2u);
    // The player fields are still empty although Ready ran before the post: a line is completed
    // when SendData is called, not when it is sent.
    EXPECT_EQ(Got()[1].body, "lt=early`dt=1700000000`uid=`name=`channel=2011`val=");

    // An empty cache still sends an empty (compressed) body; plain when gzip is off.
    // One post at a time: two in flight may reach the server in either order.
    t->SendNow();
    Drain();
    ASSERT_EQ(Got().size(), 3u);
    t->SetGzipEnabled(false);
    t->SendNow();
    Drain();
    ASSERT_EQ(Got().size(), 4u);
    // Even an empty text compresses to a gzip header and trailer, so the handler still recognises
    // it. The flag is what tells this post from the plain one, as both bodies read as empty.
    EXPECT_TRUE(Got()[2].gzip);
    EXPECT_EQ(Got()[2].body, "");
    EXPECT_FALSE(Got()[3].gzip);
    EXPECT_EQ(Got()[3].body, "");

    // A batch count of 0 sends with every event.
    HalcyraDataTool::batchCount = 0;
    t->SendData("each", "", "", false);
    Drain();
    EXPECT_EQ(Got().size(), 5u);
}

TEST_F(EventLog, FailuresAreOnlyLogged) {
    Ready();
    auto t = HalcyraDataTool::GetInstance();
    // The status is still 200 here, so it takes more than the status to count as a success: the
    // reply text is judged as well.
    reply_ = "busy";
    t->SendData("a", "", "", true);
    Drain();
    EXPECT_TRUE(Logged("[ERROR] error, server returns busy"));
    ClearLog();
    status_ = 500;
    reply_ = "200";  // "200" in the body of a failed status is no success
    t->SendData("b", "", "", true);
    Drain();
    EXPECT_TRUE(Logged("[ERROR] error with "));
    // Cleared again because the last check looks for no error at all and would otherwise find the
    // line of the previous post.
    ClearLog();
    // No address: dropped without a line.
    HalcyraDataTool::postUrlSuffix = "/glean?";
    t->SendData("c", "", "", true);
    EXPECT_EQ(HalcyraDataTool::UploadsInFlight(), 0);
    EXPECT_FALSE(Logged("[ERROR]"));
}

TEST_F(EventLog, ScriptsDriveTheTool) {
    lua::State state;
    BindHalcyraDataTool(state);
    // With a batch count of 2 the second event sends both lines, so the script needs no explicit
    // send. The asserts show that the address alone does not make the tool initialised; the player
    // info does.
    state.DoString("HalcyraDataTool.batchCount = 2\n"
                   "local t = HalcyraDataTool.GetInstance()\n"
                   "t:SetPostUrlSuffix('" + server_.Url("") + "')\n"
                   "assert(not t:IsInitialized())\n"
                   "t:InitializePlayerInfo('9', 'Bo')\n"
                   "assert(t:IsInitialized())\n"
                   "t:SendData('x', '{\"m\":\"1\"}', '3', false)\n"
                   "t:SendData('y', '', '', false)\n"
                   "assert(HalcyraDataTool.postUrlSuffix:sub(-7) == '/glean?')\n",
                   "datatool");
    Drain();
    ASSERT_EQ(Got().size(), 1u);
    EXPECT_EQ(Got()[0].body, "lt=x`dt=1700000000`uid=9`name=Bo`channel=2011`m=1`val=3\nlt=y`dt=1700000000`uid=9`name=Bo`channel=2011`val=");
}
