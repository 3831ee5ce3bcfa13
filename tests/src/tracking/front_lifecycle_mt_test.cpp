// The tracking front's life around the app: pause and resume, quitting with unsent events,
// clearing the identity with SetUserId(0), and the whole front on the fallback store when the
// database cannot be opened.

#include <algorithm>
#include <filesystem>
#include <map>

#include "front_fixture.h"
#include "tracking/OvraFallbackSimpleStore.h"

using trackingtest::Front;
using Wexo_SDK::OvraFallbackSimpleStore;

namespace {

class FrontLifecycle : public Front {
protected:
    std::vector<json> AllEvents() {
        std::vector<json> all;
        for (std::size_t i = 0; i < BatchCount(); ++i) {
            for (auto& e : Events(i)) all.push_back(e);
        }
        return all;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (auto& e : AllEvents()) names.push_back(e["event_name"]);
        return names;
    }
    static std::int64_t Uid(const json& e) { return json::parse(e["public_properties"].get<std::string>())["uid"]; }
    bool Drained() { return Cache().GetTotalSessionDicCount() == 0; }
};

}  // namespace

TEST_F(FrontLifecycle, ResumeAfterTheGapUploadsAndSplitsTheSession) {
    StartReady();
    OvraTracking::ReportEvent("before_pause");
    Run(0.05, 5);
    ASSERT_EQ(BatchCount(), 0u);  // two events: below the batch size

    engine::Engine::Get().InjectPause(true);
    Run(0.05, 5);
    EXPECT_EQ(BatchCount(), 0u) << "going to the background sends nothing";
    clock_->Advance(400);  // longer than the gap between sessions
    engine::Engine::Get().InjectPause(false);
    // The resume uploads at once, below the batch size, and ends and restarts the session.
    ASSERT_TRUE(RunUntil([&] { return BatchCount() >= 1u; }));
    OvraTracking::SetReportBatchCount(1);
    ASSERT_TRUE(RunUntil([&] { return Drained(); }));
    const auto names = Names();
    const std::vector<std::string> expected{"start_session", "before_pause", "end_session", "start_session"};
    EXPECT_EQ(names, expected);
    const auto all = AllEvents();
    EXPECT_NE(all[0]["event_properties"]["session_id"], all[3]["event_properties"]["session_id"]);
    EXPECT_EQ(all[2]["event_properties"]["session_id"], all[0]["event_properties"]["session_id"]);

    // A resume within the gap keeps the session.
    engine::Engine::Get().InjectPause(true);
    clock_->Advance(100);
    engine::Engine::Get().InjectPause(false);
    OvraTracking::ReportEvent("same_session");
    ASSERT_TRUE(RunUntil([&] { return Drained() && Names().size() == 5u; }));
    EXPECT_EQ(Names().back(), "same_session");
    EXPECT_EQ(OvraTracking::Instance()->CacheSessionId(), all[3]["event_properties"]["session_id"].get<std::string>());
}

TEST_F(FrontLifecycle, QuittingWithTheEndpointFailingKeepsEveryEventForTheNextStart) {
    {
        std::lock_guard lock(mutex_);
        statuses_ = {500};  // every batch fails
    }
    StartReady();
    OvraTracking::SetReportBatchCount(1);
    for (int i = 0; i < 5; ++i) OvraTracking::ReportEvent("kept", "{\"n\":" + std::to_string(i) + "}");
    ASSERT_TRUE(RunUntil([&] { return BatchCount() >= 1u; }));
    Run(0.05, 10);
    ASSERT_FALSE(Drained());
    StopEngine();  // quit and destroy: the rows stay in the database

    {
        std::lock_guard lock(mutex_);
        statuses_.clear();
        batches_.clear();
    }
    Restart(1'700'000'100);
    StartReady();
    OvraTracking::SetReportBatchCount(1);
    ASSERT_TRUE(RunUntil([&] { return Drained(); }, 0.2, 600));
    std::vector<int> kept;
    for (auto& e : AllEvents()) {
        if (e["event_name"] == "kept") kept.push_back(e["event_properties"]["n"]);
    }
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    EXPECT_EQ(kept, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(FrontLifecycle, SetUserIdZeroClearsTheIdentityUntilTheNextReportRestoresTheStoredOne) {
    StartReady();
    OvraTracking::SetUserId(4242);
    ASSERT_EQ(OvraTracking::userId, 4242);
    OvraTracking::SetUserId(0);
    EXPECT_EQ(OvraTracking::userId, 0);
    EXPECT_FALSE(OvraTracking::GetIsAnonymousIdentity());
    // The stored last real id stays: the bootstrap before the next report brings it back.
    OvraTracking::SetReportBatchCount(1);
    OvraTracking::ReportEvent("after_clear");
    ASSERT_TRUE(RunUntil([&] { return Drained(); }));
    EXPECT_EQ(OvraTracking::userId, 4242);
    bool seen = false;
    for (auto& e : AllEvents()) {
        if (e["event_name"] != "after_clear") continue;
        seen = true;
        EXPECT_EQ(Uid(e), 4242);
        const json pub = json::parse(e["public_properties"].get<std::string>());
        EXPECT_FALSE(pub.contains("tmpUf"));
    }
    EXPECT_TRUE(seen);
}

TEST_F(FrontLifecycle, WithoutADatabaseTheFrontRunsOnTheFallbackStore) {
    StopEngine();
    // A folder where the database file would be: SQLite cannot open it.
    std::filesystem::create_directories(root_ / "persistent" / OvraTrackingCache::DbFileName);
    Restart(1'700'000'000);
    StartReady();
    EXPECT_TRUE(Cache().UsesBasicFallbackStore());
    EXPECT_TRUE(OvraTracking::GetIsAnonymousIdentity());
    std::int64_t storedLastUid = 0;
    EXPECT_FALSE(OvraFallbackSimpleStore::TryGetLastKnownUid(storedLastUid));

    // Events still go out, from memory.
    OvraTracking::SetReportBatchCount(1);
    OvraTracking::ReportEvent("on_fallback");
    ASSERT_TRUE(RunUntil([&] { return Drained(); }));
    const auto names = Names();
    EXPECT_NE(std::find(names.begin(), names.end(), "on_fallback"), names.end());

    // A real id and the session land in the store and come back on the next start.
    OvraTracking::SetUserId(5150);
    ASSERT_TRUE(OvraFallbackSimpleStore::TryGetLastKnownUid(storedLastUid));
    EXPECT_EQ(storedLastUid, 5150);
    std::string storedSession;
    std::int64_t storedTime = 0;
    ASSERT_TRUE(OvraFallbackSimpleStore::TryGetSession(storedSession, storedTime));
    EXPECT_EQ(storedSession, OvraTracking::Instance()->CacheSessionId());

    Restart(1'700'000'060);
    StartReady();
    EXPECT_TRUE(Cache().UsesBasicFallbackStore());
    EXPECT_EQ(OvraTracking::userId, 5150);
    EXPECT_FALSE(OvraTracking::GetIsAnonymousIdentity());
    EXPECT_EQ(OvraTracking::Instance()->CacheSessionId(), storedSession) << "60 s later: the same session goes on";
}

TEST_F(FrontLifecycle, AnonymousEventsCarryTheStoredSaltAcrossARotation) {
    StartReady();
    OvraTracking::SetReportBatchCount(1);
    OvraTracking::ReportEvent("first_anonymous");
    ASSERT_TRUE(RunUntil([&] { return Drained(); }));
    const std::string stored = Cache().GetTempUidSalt();
    ASSERT_EQ(stored.size(), 36u);

    OvraTracking::SetUserId(99);
    bool done = false;
    OvraTracking::UnregisterAccount([&done] { done = true; });
    ASSERT_TRUE(RunUntil([&] { return done; }));
    const std::string rotated = Cache().GetTempUidSalt();
    EXPECT_EQ(rotated.size(), 36u);
    EXPECT_NE(rotated, stored);
    OvraTracking::ReportEvent("second_anonymous");
    ASSERT_TRUE(RunUntil([&] { return Drained(); }));

    std::map<std::string, std::string> salts;
    for (auto& e : AllEvents()) {
        const json pub = json::parse(e["public_properties"].get<std::string>());
        if (pub.contains("uidSalt")) salts[e["event_name"]] = pub["uidSalt"];
    }
    EXPECT_EQ(salts["first_anonymous"], stored);
    EXPECT_EQ(salts["second_anonymous"], rotated);
}
