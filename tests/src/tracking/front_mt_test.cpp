// The tracking front against a local endpoint: events and sessions, batches and their answers,
// the server clock, user properties and identities, with real SQLite files and the manual clock.

#include "front_fixture.h"

#include <algorithm>
#include <cstdlib>

using trackingtest::Front;
using Wexo_SDK::JsonObject;

namespace {
// The device clock in Unix seconds; the test server answers the same time, so the SDK's
// corrected time equals it.
std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(engine::Time::Now().time_since_epoch()).count();
}
}  // namespace

// The health address replaces everything from the report segment onwards, query included, and
// keeps the path before it; an address without that segment comes back unchanged.
TEST(TrackingAddresses, HealthAndUserPropertyAddresses) {
    struct Case {
        const char* report;
        const char* healthy;
    } cases[] = {
        {"https://a.test/report/?appid=5f3a9c1e7b24", "https://a.test/healthy"},
        {"https://a.test/x/report/v2/batch?q=1", "https://a.test/x/healthy"},
        {"https://a.test/ingest", "https://a.test/ingest"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OvraTracking::DeriveHealthyUrl(c.report), c.healthy) << c.report;
    // Without a query the parameters are joined with "?", and with one they are appended after
    // "&".
    OvraTracking::ReportPostUrl = "https://a.test/report";
    EXPECT_EQ(OvraTracking::BuildUserPropertyPostUrl(1, 42), "https://a.test/report?user=1&uid=42");
    OvraTracking::ReportPostUrl = "https://a.test/report?appid=1";
    EXPECT_EQ(OvraTracking::BuildUserPropertyPostUrl(1, 42), "https://a.test/report?appid=1&user=1&uid=42");
    // An empty report address must give an empty result, not a bare query. Clearing it also leaves
    // the static as other tests expect to find it.
    OvraTracking::ReportPostUrl.clear();
    EXPECT_EQ(OvraTracking::BuildUserPropertyPostUrl(1, 42), "");
}

TEST(TrackingAddresses, PlatformLabels) {
    struct Case {
        engine::RuntimePlatform p;
        const char* label;
    } cases[] = {{engine::RuntimePlatform::Android, "Android"}, {engine::RuntimePlatform::IPhonePlayer, "iOS"},
                 {engine::RuntimePlatform::OSXPlayer, "Mac OS"},  {engine::RuntimePlatform::WindowsPlayer, "Windows"},
                 {engine::RuntimePlatform::LinuxPlayer, "Linux"}, {engine::RuntimePlatform::WebGLPlayer, "WebGL"},
                 {engine::RuntimePlatform::Editor, "Linux"},      {engine::RuntimePlatform::Other, "unknown"}};
    // The platform is process-wide state, so it is put back at the end. The loop uses EXPECT and
    // not ASSERT, so a wrong label doesn't skip that.
    const auto before = engine::Application::platform();
    for (const auto& c : cases) {
        engine::Application::SetPlatform(c.p);
        EXPECT_EQ(OvraTracking::getOperatingSystemStr(), c.label);
    }
    engine::Application::SetPlatform(before);
}

// Checks the default batch size of 30 at its edge. The start_session, three named events and 25
// fillers make 29, as the event with an empty name isn't counted; the next one makes 30 and sets
// off the upload.
TEST_F(Front, ThirtiethEventUploadsAtOnceSessionsFirst) {
    StartReady();
    EXPECT_EQ(BatchCount(), 0u);  // one start_session pending
    // The manual clock moves only when the test moves it, so all the events up to the next Run
    // share this second.
    const std::int64_t reportedAt = NowSeconds();
    OvraTracking::ReportEvent("e_named");
    OvraTracking::ReportEvent("e_props", "{\"a\":1,\"b\":\"x\"}");
    OvraTracking::ReportEvent("e_bad", "not json");
    OvraTracking::ReportEvent("", "{}");  // nothing
    for (int i = 0; i < 25; ++i) OvraTracking::ReportEvent("fill");
    // A quarter of a second of manual time, far below the 15 s interval, so an upload here could
    // only come from the count.
    Run(0.05, 5);
    EXPECT_EQ(BatchCount(), 0u);  // 29 pending
    const std::int64_t lastAt = NowSeconds();
    OvraTracking::ReportEvent("thirtieth");
    ASSERT_TRUE(RunUntil([&] { return BatchCount() == 1u; }));
    // The server sees the batch before the client has handled the answer, so the rows are still
    // pending for a few frames after the first wait ends.
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    EXPECT_EQ(contentTypes_[0], "application/json");
    const auto events = Events(0);
    ASSERT_EQ(events.size(), 30u);
    EXPECT_EQ(events[0]["event_name"], "start_session");
    const std::string sid = events[0]["event_properties"]["session_id"];
    EXPECT_GE(sid.size(), 18u);
    EXPECT_EQ(events[1]["event_name"], "e_named");
    // The test's json type keeps keys in their order of arrival, so comparing the dumped text also
    // checks that the order survived the trip.
    EXPECT_EQ(events[2]["event_properties"].dump(), "{\"a\":1,\"b\":\"x\"}");
    // Properties that don't parse are replaced by an empty object; the event itself is still sent.
    EXPECT_EQ(events[3]["event_properties"].dump(), "{}");
    for (const auto& e : events) {
        EXPECT_EQ(e["snum"], 1);
        EXPECT_EQ(e["uuid"].get<std::string>().size(), 36u);
        // Stamped when recorded: the session when the SDK started, each event when reported.
        const std::int64_t ts = e["event_timestamp"];
        // StartReady steps a varying number of frames, so the session's start can only be bounded,
        // by the first second of the clock and the second of the first report.
        if (e["event_name"] == "start_session") {
            EXPECT_GE(ts, 1'700'000'000);
            EXPECT_LE(ts, reportedAt);
        } else {
            EXPECT_EQ(ts, e["event_name"] == "thirtieth" ? lastAt : reportedAt) << e["event_name"];
        }
        // The public properties travel as JSON text inside the event's JSON, so they need a second
        // parse.
        const json pub = json::parse(e["public_properties"].get<std::string>());
        const std::vector<std::string> keys = [&] {
            std::vector<std::string> k;
            for (auto it = pub.begin(); it != pub.end(); ++it) k.push_back(it.key());
            return k;
        }();
        // The order is part of the check. The last two keys are there because the identity is
        // still anonymous.
        EXPECT_EQ(keys, (std::vector<std::string>{"uid", "device_id", "device_model", "os", "app_version", "os_version", "country", "tmpUf", "uidSalt"}));
        EXPECT_EQ(pub["uid"], OvraTracking::userId);
    }
    EXPECT_TRUE(OvraTracking::GetIsAnonymousIdentity());
    // A generated anonymous id has at least 13 digits, which keeps it apart from short ids such as
    // 4242 that the tests use as real ones.
    EXPECT_GE(OvraTracking::userId, 1'000'000'000'000LL);
}

// The gap runs from the last event, not from the session's start. With a at T, b comes at T+299
// and stays in the session; c comes at T+599, exactly 300 s after b, and that is already enough to
// split it.
TEST_F(Front, GapRuleEndsAndStartsSessions) {
    StartReady();
    OvraTracking::ReportEvent("a");
    clock_->Advance(299);
    const std::int64_t bAt = NowSeconds();
    OvraTracking::ReportEvent("b");  // same session
    clock_->Advance(300);
    const std::int64_t cAt = NowSeconds();
    OvraTracking::ReportEvent("c");  // end_session (time of b), start_session, c
    // With a batch size of 1 no event waits for 30 others, so the queue can drain within the
    // frames RunUntil allows.
    OvraTracking::SetReportBatchCount(1);
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    std::vector<json> all;
    for (std::size_t i = 0; i < BatchCount(); ++i) {
        for (auto& e : Events(i)) all.push_back(e);
    }
    std::vector<std::string> names;
    for (auto& e : all) names.push_back(e["event_name"]);
    auto count = [&](const char* n) { return std::count(names.begin(), names.end(), n); };
    EXPECT_EQ(count("start_session"), 2);
    EXPECT_EQ(count("end_session"), 1);
    // Repeated as an ASSERT because starts[1] is read below and would be out of range with fewer
    // than two sessions.
    ASSERT_EQ(count("start_session"), 2);
    std::vector<std::int64_t> starts;
    for (auto& e : all) {
        if (e["event_name"] == "start_session") starts.push_back(e["event_timestamp"]);
    }
    std::sort(starts.begin(), starts.end());
    // bAt - 299 is the moment a was reported.
    EXPECT_LE(starts[0], bAt - 299) << "the first session began before a";
    EXPECT_EQ(starts[1], cAt) << "the new session begins with c";
    for (auto& e : all) {
        const std::int64_t ts = e["event_timestamp"];
        if (e["event_name"] == "end_session") {
            EXPECT_EQ(ts, bAt) << "the old session ends at its last event";
            // The end event is stamped with the time of b, but its duration runs on to c. If the
            // session had begun together with a, this would be 299 + 300 = 599, not 299.
            EXPECT_EQ(e["event_properties"]["session_dur"].get<std::int64_t>(), cAt - starts[0])
                << "measured when processed, from the old session's start";
        } else if (e["event_name"] == "b") {
            EXPECT_EQ(ts, bAt);
        } else if (e["event_name"] == "c") {
            EXPECT_EQ(ts, cAt);
        }
    }
}

// A key the template already has, such as session_id, is not overwritten, while a new one is
// appended after the existing keys. The change applies to session events created later, not to the
// start_session already queued.
TEST_F(Front, TheEventTemplateTakesEntriesIntoEveryNewSession) {
    StartReady();
    OvraTracking& t = *OvraTracking::Instance();
    JsonObject extra;
    extra.Set("channel", "gp");
    extra.Set("session_id", "not kept");
    t.ChangeEventDataDic(&extra);
    t.ChangeEventDataDic(nullptr);  // nothing
    const JsonObject props = t.CreateEventProperties();
    std::vector<std::string> keys;
    for (const auto& [k, v] : props) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "session_dur", "channel"})) << "the template's order";
    ASSERT_NE(props.Find("session_id"), nullptr);
    EXPECT_EQ(*props.Find("session_id")->get_if<std::string>(), "") << "set per session event";
    ASSERT_NE(props.Find("channel"), nullptr);
    EXPECT_EQ(*props.Find("channel")->get_if<std::string>(), "gp");

    OvraTracking::ReportEvent("a");
    // 300 s is the smallest gap that ends a session, so reporting b creates new session events
    // from the changed template.
    clock_->Advance(300);
    OvraTracking::ReportEvent("b");  // a new session, made from the template
    OvraTracking::SetReportBatchCount(1);
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    int withChannel = 0;
    for (std::size_t i = 0; i < BatchCount(); ++i) {
        for (auto& e : Events(i)) {
            if (e["event_properties"].contains("channel")) {
                ++withChannel;
                EXPECT_EQ(e["event_properties"]["channel"], "gp");
                EXPECT_NE(e["event_properties"]["session_id"], "not kept");
            }
        }
    }
    // A lower bound only: the first start_session was made before the change, and the test doesn't
    // fix which later session events carry the entry.
    EXPECT_GE(withChannel, 1) << "the session events after the change carry it";
}

// Each 413 halves the batch size, rounding down: 30, 15, 7, 3, 1. The fifth 413 hits a batch of
// one, which can't shrink further, so that event is dropped and the sixth request carries the next
// event alone.
TEST_F(Front, BatchHalvingOn413ThenTheDrop) {
    StartReady();
    {
        std::lock_guard lock(mutex_);
        // The final 200 stays in force, so the batches after the sixth are accepted as well.
        statuses_ = {413, 413, 413, 413, 413, 200};
    }
    for (int i = 0; i < 29; ++i) OvraTracking::ReportEvent("e");
    std::vector<int> sizes;
    // Half a second a frame allows 200 s of manual time for the retries.
    ASSERT_TRUE(RunUntil([&] { return BatchCount() >= 6; }, 0.5, 400));
    for (std::size_t i = 0; i < 6; ++i) sizes.push_back(static_cast<int>(Events(i).size()));
    EXPECT_EQ(sizes, (std::vector<int>{30, 15, 7, 3, 1, 1}));
    // The log line says that an event was discarded, with its uuid.
    EXPECT_TRUE(Logged("已丢弃 uuid="));
    // The reduced size is kept after a success; it doesn't return to 30.
    EXPECT_EQ(OvraTracking::GetReportBatchCount(), 1);
}

TEST_F(Front, SkipsWhileCoolingAndDrainsBacklog) {
    StartReady();
    {
        std::lock_guard lock(mutex_);
        // Only the first batch is refused; the 200 then stays for the rest.
        statuses_ = {500, 200};
    }
    for (int i = 0; i < 30; ++i) OvraTracking::ReportEvent("e");  // 31 with the start
    ASSERT_TRUE(RunUntil([&] { return OvraTracking::Instance()->CurrentState() == UpdateState::CoolingDown; }));
    // Emptied so that the skip message below can only come from the direct call. No frame runs in
    // between, so the state is still CoolingDown.
    ClearLog();
    OvraTracking::Instance()->updateServer();
    EXPECT_TRUE(Logged("updateServer 跳过，当前状态: CoolingDown"));
    ASSERT_TRUE(RunUntil([&] { return BatchCount() == 3u; }, 0.05, 400)) << BatchCount();
    // Batch 0 was the refused one. Batch 1 sends 30 events again and batch 2 holds the one left
    // over from 31, so a failure neither loses events nor changes the batch size.
    EXPECT_EQ(Events(1).size(), 30u);
    EXPECT_EQ(Events(2).size(), 1u);
    EXPECT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
}

TEST_F(Front, ServerClockOffset) {
    struct Step {
        std::int64_t shift;  // server minus device; INT64_MIN: no header; 1: garbage
        bool on;
        std::int64_t diff;
    };
    const std::int64_t none = INT64_MIN;
    // Differences of 100 and 200 s are ignored while 400 s either way is applied, so the limit
    // lies between 200 and 400. A missing or unreadable date switches the correction off again.
    // Steps that expect it off alternate with steps that expect it on, so a value left from the
    // step before can't pass for the new one.
    Step steps[] = {{200, false, 0}, {400, true, 400}, {-400, true, -400}, {100, false, 0}, {400, true, 400}, {none, false, 0}, {400, true, 400}, {1, false, 0}};
    StartReady();
    for (const auto& s : steps) {
        {
            std::lock_guard lock(mutex_);
            date_ = s.shift == none ? "" : s.shift == 1 ? "yesterday" : "shift";
            // For the two marker values this number is stored but not used, because date_ isn't
            // "shift" then.
            shift_ = s.shift;
        }
        // Read after the new date is in place. A check answered earlier is already counted, so the
        // one awaited next is sure to carry this step's date.
        const int before = healthChecks_;
        ASSERT_TRUE(RunUntil([&] { return healthChecks_ > before; }, 0.5, 200));
        // The answer reaches the routine some frames after the server saw the request; each step
        // after the first changes what is cached, so the wait ends once this step's answer is read.
        const auto settled = [&] {
            const auto* tracking = OvraTracking::Instance();
            return tracking->CacheNeedServerTime() == s.on &&
                   std::llabs(tracking->CacheServerLocalTimeDiffSeconds() - s.diff) <= 1;
        };
        // The result is ignored on purpose: if the wait runs out, the checks below show which
        // value is wrong. Steps of 10 ms keep the device clock from moving more than 3 s.
        RunUntil(settled, 0.01, 300);
        EXPECT_EQ(OvraTracking::Instance()->CacheNeedServerTime(), s.on) << s.shift;
        // The device clock moves on while the answer travels: a second either way.
        EXPECT_NEAR(static_cast<double>(OvraTracking::Instance()->CacheServerLocalTimeDiffSeconds()), static_cast<double>(s.diff), 1.0) << s.shift;
    }
}

TEST_F(Front, UserPropertiesOnlyForARealIdAndRetries) {
    StartReady();
    // The ready callback of a direct Init sets nothing; set some properties now.
    OvraTracking::SetUserProperties("{\"a\":1}");
    OvraTracking::SetUserProperties("{\"b\":2}");
    // Later calls merge into the earlier ones: a takes its new value and keeps its place before b.
    OvraTracking::SetUserProperties("{\"a\":3}");
    EXPECT_EQ(OvraTracking::GetUserPropertiesJsonSnapshot(), "{\"a\":3,\"b\":2}");
    // Blank text and an empty object leave the stored properties as they are; they don't clear
    // them.
    OvraTracking::SetUserProperties("   ");
    OvraTracking::SetUserProperties("{}");
    EXPECT_EQ(OvraTracking::GetUserPropertiesJsonSnapshot(), "{\"a\":3,\"b\":2}");
    OvraTracking::SetReportBatchCount(1);
    OvraTracking::ReportEvent("anon");
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    // Ten seconds of manual time in which a user-property post would have had the chance to show
    // up.
    Run(0.5, 20);
    EXPECT_TRUE(userPosts_.empty());  // anonymous

    OvraTracking::SetUserId(777);
    {
        std::lock_guard lock(mutex_);
        userStatus_ = 500;
    }
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    // These three posts are the refused attempts. The address carries the real id and the body is
    // the merged snapshot, including what was set while the user was anonymous.
    ASSERT_TRUE(RunUntil([&] { return userPosts_.size() == 3u; }, 0.5, 200));
    EXPECT_EQ(userPosts_[0].first, "777");
    EXPECT_EQ(userPosts_[0].second, "{\"a\":3,\"b\":2}");
    // The message says the pending mark was restored, so the properties are still due after the
    // failed attempts. Waiting for it before the status changes makes sure that no attempt of this
    // round meets a 200.
    ASSERT_TRUE(RunUntil([&] { return Logged("已恢复待同步标记"); }, 0.5, 40));
    {
        std::lock_guard lock(mutex_);
        userStatus_ = 200;
    }
    // The next report brings the sync back, and the fourth post is the one that succeeds.
    OvraTracking::ReportEvent("after");
    ASSERT_TRUE(RunUntil([&] { return userPosts_.size() == 4u; }, 0.5, 200));
    // match_tmp_id went out with the old anonymous id.
    bool match = false;
    for (std::size_t i = 0; i < BatchCount(); ++i) {
        for (auto& e : Events(i)) {
            if (e["event_name"] == "match_tmp_id") {
                match = true;
                EXPECT_EQ(e["event_properties"]["real_uid"], 777);
                // The event's public uid is already the real id, the same as real_uid in its
                // properties.
                EXPECT_EQ(json::parse(e["public_properties"].get<std::string>())["uid"], 777);
            }
        }
    }
    EXPECT_TRUE(match);
}

TEST_F(Front, RestartRestoresIdentityAndEndsAnOrphanedSession) {
    StartReady();
    OvraTracking::SetUserId(4242);
    OvraTracking::ReportEvent("x");
    Run(0.05, 5);
    // Read now because Restart discards the object that holds it.
    const std::string firstSession = OvraTracking::Instance()->CacheSessionId();
    Restart(1'700'000'400);  // a cold start 400 s later
    StartReady();
    // Restart set the static to 0, so this value can only have come from storage.
    EXPECT_EQ(OvraTracking::userId, 4242);
    EXPECT_FALSE(OvraTracking::GetIsAnonymousIdentity());
    OvraTracking::SetReportBatchCount(1);
    // The server's records outlast the restart, so the counts below cover the batches of both
    // runs.
    OvraTracking::ReportEvent("y");
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    int starts = 0, ends = 0;
    std::string endedId;
    for (std::size_t i = 0; i < BatchCount(); ++i) {
        for (auto& e : Events(i)) {
            if (e["event_name"] == "start_session") ++starts;
            if (e["event_name"] == "end_session") {
                ++ends;
                endedId = e["event_properties"]["session_id"];
            }
        }
    }
    // The first run sent its start (and x) when it could; the second run: one end for the stored
    // session and one start, whose session is the one in force.
    EXPECT_EQ(ends, 1);
    // The end event names the session of the first run, although it is sent by the second.
    EXPECT_EQ(endedId, firstSession);
    EXPECT_NE(OvraTracking::Instance()->CacheSessionId(), firstSession);
}

// Giving up a real account returns to an anonymous identity and must not let the old session run
// on under the new id.
TEST_F(Front, UnregisterOfARealUserSplitsTheSession) {
    StartReady();
    OvraTracking::SetUserId(99);
    bool done = false;
    OvraTracking::UnregisterAccount([&done] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_TRUE(OvraTracking::GetIsAnonymousIdentity());
    EXPECT_NE(OvraTracking::userId, 99);
    // Anonymous now: a second call never calls back.
    bool again = false;
    OvraTracking::UnregisterAccount([&again] { again = true; });
    Run(0.05, 10);
    EXPECT_FALSE(again);
    OvraTracking::SetReportBatchCount(1);
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < BatchCount(); ++i) {
        for (auto& e : Events(i)) names.push_back(e["event_name"]);
    }
    auto end = std::find(names.begin(), names.end(), "end_session");
    // Stops here if there is no end event, since the next search starts from it.
    ASSERT_NE(end, names.end());
    // Searching from the end event onwards keeps the start_session sent at startup from satisfying
    // the check.
    EXPECT_NE(std::find(end, names.end(), "start_session"), names.end());
}

// ---- the analytics facade, driven by real Lua ----

#include "core/AppConst.h"
#include "core/AppData.h"
#include "core/ChannelData.h"
#include "lua/State.h"
#include "telemetry/RuRidevadizMgr.h"
#include "tracking/HalcyraAnalyseSystem.h"
#include "tracking/HalcyraAnalyseSystem_lua.h"

namespace {

// Drives the whole path: a Lua script calls the bound facade, the facade picks the address for the
// channel's app and passes events to the tracking front, and the front posts them to the fixture's
// server.
class Facade : public Front {
protected:
    void SetUp() override {
        Front::SetUp();
        HalcyraAnalyseSystem::ResetForTests();
        HalcyraAnalyseSystem::ResetConfiguration();
        // Takes and discards what earlier tests left in the collector's queue, so that the pending
        // count checked later starts from zero.
        static_cast<void>(Zt::RuRidevadizMgr::TakeTrackingEventsPayload());
        SetChannel("2001", "Radav");
        BindHalcyraAnalyseSystem(lua_);
    }
    void TearDown() override {
        ScriptFramework::AppConst::SetDebugMode(false);
        // The facade has statics of its own, which the base fixture doesn't reset; configuration
        // edited by a test must not reach the next one.
        HalcyraAnalyseSystem::ResetForTests();
        HalcyraAnalyseSystem::ResetConfiguration();
        AppData::Reset();
        Front::TearDown();
    }
    // The app name is the key for the address lookup, and the channel id ends up in the user
    // properties.
    static void SetChannel(const char* id, const char* app) {
        auto c = std::make_shared<Halcyra::ChannelData>();
        c->ChannelID = id;
        c->AppName = app;
        AppData::SetChannelData(c);
    }
    std::vector<json> AllEvents() {
        std::vector<json> all;
        for (std::size_t i = 0; i < BatchCount(); ++i) {
            for (auto& e : Events(i)) all.push_back(e);
        }
        return all;
    }
    lua::State lua_;
};

}  // namespace

TEST(FacadeTables, ServerCodePicksTheTable) {
    HalcyraAnalyseSystem::ResetConfiguration();
    EXPECT_EQ(HalcyraAnalyseSystem::eventReportUrlDicPT().size(), 9u);
    EXPECT_EQ(HalcyraAnalyseSystem::eventReportUrlDicMX().size(), 9u);
    // "Radav" reports to the product-domain endpoint in both tables.
    EXPECT_EQ(HalcyraAnalyseSystem::eventReportUrlDicPT().at("Radav").find("/report/?appid="), std::string("https://data.radav.example").size());
    // One app shares its address between the two tables while the other has a different one in
    // each, so the choice of table matters only for some apps.
    EXPECT_EQ(HalcyraAnalyseSystem::eventReportUrlDicMX().at("Radav"), HalcyraAnalyseSystem::eventReportUrlDicPT().at("Radav"));
    EXPECT_NE(HalcyraAnalyseSystem::eventReportUrlDicMX().at("RadavPoker"), HalcyraAnalyseSystem::eventReportUrlDicPT().at("RadavPoker"));
}

TEST_F(Facade, ScriptsReportThroughTheFacade) {
    // Only the first table points at the live server. If the lookup read the other one for channel
    // 2001, the events would never arrive and the test would fail.
    HalcyraAnalyseSystem::eventReportUrlDicPT()["Radav"] = server_.Url("/report/");
    HalcyraAnalyseSystem::eventReportUrlDicMX()["Radav"] = "http://127.0.0.1:1/unused";
    ScriptFramework::AppConst::SetDebugMode(true);
    bool ready = false;
    HalcyraAnalyseSystem::Init([&ready] { ready = true; });
    bool second = false;
    // A second Init while the first is still under way is ignored, and its callback hasn't run by
    // the time the first one's has.
    HalcyraAnalyseSystem::Init([&second] { second = true; });
    ASSERT_TRUE(RunUntil([&] { return ready; }));
    EXPECT_FALSE(second);
    // The facade sets the channel id as a user property by the time it reports ready; the test
    // didn't set it.
    EXPECT_EQ(OvraTracking::GetUserPropertiesJsonSnapshot(), "{\"ChannelID\":\"2001\"}");
    // Six calls carry an event_name and two don't, so the collector's queue must hold six. For
    // "inner", Lua turns each double backslash into one, which leaves a JSON string whose content
    // is itself an object.
    lua_.DoString(R"(
        HalcyraAnalyseSystem.ReportEvent('{"event_name":"plain"}')
        HalcyraAnalyseSystem.ReportEvent('{"event_name":"empty_obj","event_properties":{}}')
        HalcyraAnalyseSystem.ReportEvent('{"event_name":"null_props","event_properties":null}')
        HalcyraAnalyseSystem.ReportEvent('{"event_name":"inner","event_properties":"{\\"k\\":5}"}')
        HalcyraAnalyseSystem.ReportEvent('{"event_name":"arr","event_properties":[1,2]}')
        HalcyraAnalyseSystem.ReportEvent('{"event_name":"obj","event_properties":{"z":1,"a":2}}')
        HalcyraAnalyseSystem.ReportEvent('{"no_name":1}')
        HalcyraAnalyseSystem.ReportEvent('not json')
        HalcyraAnalyseSystem.EditorReportEnabled = true
        assert(HalcyraAnalyseSystem.EditorReportEnabled == true)
        assert(HalcyraAnalyseSystem.EventReportUrlDic["Radav"] ~= nil)
        HalcyraAnalyseSystem.SetUserId(5150)
    )", "facade");
    HalcyraAnalyseSystem::ReportEvent(HalcyraAnalyseSystem::EventData{"app_event", nlohmann::json{{"p", 1}}});
    EXPECT_TRUE(Logged("[HalcyraAnalyseSystem] ReportEvent: JSON 缺少 event_name"));
    EXPECT_TRUE(Logged("[HalcyraAnalyseSystem] ReportEvent 解析失败: "));
    EXPECT_TRUE(Logged("[HQS] plain"));
    EXPECT_TRUE(Logged("[HQS] obj | props: {\"z\":1,\"a\":2}"));
    EXPECT_TRUE(Logged("[HQS] app_event | props: {\"p\":1}"));
    // Every script event (named ones) went once to the collector's queue; the app's form not.
    EXPECT_EQ(Zt::RuRidevadizMgr::PendingTrackingEventCount(), 6u);
    // rfind with position 0 is a prefix test: the oldest event comes first, and one without
    // properties is queued with its name alone.
    EXPECT_EQ(Zt::RuRidevadizMgr::TakeTrackingEventsPayload().rfind("[{\"event_name\":\"plain\"},", 0), 0u);
    OvraTracking::SetReportBatchCount(1);
    ASSERT_TRUE(RunUntil([&] { return Cache().GetTotalSessionDicCount() == 0; }));
    // Keyed by name, so a later event replaces an earlier one of the same name. An event that
    // never arrived leaves an empty string, which fails the find and makes the parse throw.
    std::map<std::string, std::string> props;
    for (auto& e : AllEvents()) props[e["event_name"]] = e["event_properties"].dump();
    auto without = [](std::string p) { return p; };
    EXPECT_NE(props["empty_obj"].find("\"extra_user_properties\""), std::string::npos);
    // Properties given as JSON text are unpacked, so k arrives as a field of its own.
    EXPECT_EQ(json::parse(props["inner"])["k"], 5);
    EXPECT_EQ(json::parse(props["arr"]).size(), 1u);  // only the user properties: an array is no map
    EXPECT_EQ(json::parse(props["obj"])["z"], 1);
    // Null properties count as none, which leaves the user properties as the only entry.
    EXPECT_EQ(json::parse(props["null_props"]).size(), 1u);
    static_cast<void>(without);
    EXPECT_EQ(OvraTracking::userId, 5150);
}

// An app without an address must not start the front: reports are logged and go no further. Once
// an address exists, the same call succeeds, so the earlier failure isn't remembered.
TEST_F(Facade, NoAddressForTheAppStaysUnstarted) {
    SetChannel("2003", "SomeOtherApp");
    HalcyraAnalyseSystem::ReportEvent(std::string("{\"event_name\":\"x\"}"));
    HalcyraAnalyseSystem::ReportEvent(std::string("{\"event_name\":\"y\"}"));
    EXPECT_TRUE(Logged("[HalcyraAnalyseSystem] 未找到上报 URL，AppName: SomeOtherApp"));
    EXPECT_FALSE(HalcyraAnalyseSystem::s_ovraInitialized);
    // Existing looks without creating, whereas going through Instance could itself bring the
    // object into being.
    EXPECT_EQ(OvraTracking::Existing(), nullptr);
    // With the "es" code the "es" table is read.
    SetChannel("2003", "Radav");
    HalcyraAnalyseSystem::eventReportUrlDicMX()["Radav"] = server_.Url("/report/es");
    // Starts without a ready callback; the address is already set when the call returns, before a
    // frame has run.
    ASSERT_TRUE(HalcyraAnalyseSystem::EnsureOvraTrackingInitialized(nullptr));
    EXPECT_EQ(OvraTracking::ReportPostUrl, server_.Url("/report/es"));
}
