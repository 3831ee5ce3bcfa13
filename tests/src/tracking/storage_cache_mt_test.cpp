/*
 * Runs the tracking cache against a real SQLite file, together with the coroutine host, the front
 * singleton, the debug log and the time helpers it relies on. Events enter memory through
 * AddEventData, are written to the database by posted jobs, leave in batches through
 * CollectBatchEvent and are dropped by RemoveData. Hydration reads stored rows back at start and
 * needs engine frames to finish, so the fixture steps frames while it waits. A restart is played
 * by Dispose followed by a new StartStorage on the same database, and Settle must come before any
 * look at rows that posted jobs write.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTimeTickUtil.h"
#include "tracking/OvraTrackingCache.h"
#include "tracking/OvraTrackingCoroutineManager.h"
#include "tracking/SQLiteManager.h"
#include "tracking_env.h"

using namespace Wexo_SDK;

namespace {

// The pointer type inside the record decides which bucket accepts it: EventData goes with
// default_session, SessionEventData with start_end_session.
TrackingRecord Event(const std::string& uuid) {
    auto e = std::make_shared<EventData>();
    e->uuid = uuid;
    e->event_name = "click";
    e->event_properties = JsonObject();
    e->snum = 1;
    return std::shared_ptr<const EventData>(e);
}
TrackingRecord Session(const std::string& uuid) {
    auto s = std::make_shared<SessionEventData>();
    s->uuid = uuid;
    s->event_name = "start_session";
    return std::shared_ptr<const SessionEventData>(s);
}

class TrackingCache : public TrackingEnv {
protected:
    // The cache is closed and its singleton reset while the environment still exists; the next
    // test then gets a new instance and not this one's entries.
    void TearDown() override {
        Cache().Dispose();
        Singleton<OvraTrackingCache>::ResetStatic();
        TrackingEnv::TearDown();
    }
    OvraTrackingCache& Cache() { return *Singleton<OvraTrackingCache>::Instance(); }
    // Brings the cache to the state where it takes events: storage started, rows read back, check
    // flag set. The hydrated flag is also expected when the database could not be opened.
    void StartStorage() {
        Cache().InitializeStorage();
        WaitHydrated();
        ASSERT_TRUE(Cache().GetMemoryCacheHydratedFlag());
        Cache().SetCheck(true);
    }
    void WaitHydrated() {
        // The limit turns a hydration that never ends into a failed assertion instead of a hanging
        // test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Cache().GetMemoryCacheHydratedFlag() && std::chrono::steady_clock::now() < until) {
            Frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Everything posted so far is written.
    void Settle() { Cache().RunSqlite([] {}); }
    std::string Db() { return Persistent() + "/ovra_sdk_cache.db"; }
};

}  // namespace

TEST_F(TrackingCache, EventsSurviveARestartAndBatchSessionsFirst) {
    StartStorage();
    for (int i = 0; i < 10; ++i) Cache().AddEventData(SessionType::start_end_session, Session("s" + std::to_string(i)));
    for (int i = 0; i < 40; ++i) Cache().AddEventData(SessionType::default_session, Event("e" + std::to_string(i)));
    Cache().AddEventData(SessionType::default_session, Event("e0"));   // first one filed wins
    Cache().AddEventData(SessionType::default_session, Session("x"));  // wrong type for the bucket
    EXPECT_TRUE(Logged("AddEventData: default_session 数据无效"));
    // 10 sessions and 40 events; the repeated e0 and the misplaced session add nothing.
    EXPECT_EQ(Cache().GetTotalSessionDicCount(), 50);
    std::string json;
    auto picked = Cache().CollectBatchEvent(json);
    // A batch holds 30 entries. Sessions are taken first and use 10 of them, which leaves 20
    // places for the 40 events.
    EXPECT_EQ(picked[SessionType::start_end_session].size(), 10u);
    EXPECT_EQ(picked[SessionType::default_session].size(), 20u);
    EXPECT_EQ(picked[SessionType::default_session].front(), "e0");
    EXPECT_EQ(json.rfind("[{\"uuid\":\"s0\"", 0), 0u);
    for (const auto& u : picked[SessionType::default_session]) Cache().RemoveData(SessionType::default_session, u);
    Settle();
    EXPECT_EQ(Cache().GetTotalSessionDicCount(), 30);
    // A new entry takes the most recently freed slot.
    Cache().AddEventData(SessionType::default_session, Event("late"));
    auto again = Cache().CollectBatchEvent(json);
    // Events e0 to e19 were removed in that order, so the slot of e19 was freed last. "late" lands
    // there, ahead of e20, and therefore leads the next batch.
    EXPECT_EQ(again[SessionType::default_session].front(), "late");
    Cache().Dispose();
    // A second Dispose must be harmless, since TearDown calls it again after tests that closed the
    // cache themselves.
    Cache().Dispose();
    // A fresh start reads every stored event back.
    StartStorage();
    // The 30 entries left after the removal plus "late".
    EXPECT_EQ(Cache().GetTotalSessionDicCount(), 31);
}

TEST_F(TrackingCache, RowWithoutUuidGetsOneWrittenBackAndIsDeletedOnce) {
    // The first start only creates the file and its tables; the cache is closed again so that the
    // row can be inserted through a separate connection.
    StartStorage();
    Cache().Dispose();
    sqlite3* db = nullptr;
    sqlite3_open(Db().c_str(), &db);
    sqlite3_exec(db, "INSERT INTO SQLiteEventData (uuid, event_name, event_timestamp, public_properties, event_properties, snum) "
                     "VALUES (NULL, 'old', 5, '', 'not json', 1)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    StartStorage();
    std::string json;
    auto picked = Cache().CollectBatchEvent(json);
    ASSERT_EQ(picked[SessionType::default_session].size(), 1u);
    const std::string uuid = picked[SessionType::default_session][0];
    EXPECT_EQ(uuid.size(), 36u);
    // Stored properties that do not parse are sent as an empty object, and the event itself is
    // kept.
    EXPECT_NE(json.find("\"event_properties\":{}"), std::string::npos);
    // The delete looks for the uuid made up during hydration. It can only hit the row if that uuid
    // was also written back to it; otherwise the event would return at the next start.
    Cache().RemoveData(SessionType::default_session, uuid);
    Cache().Dispose();
    StartStorage();
    EXPECT_EQ(Cache().GetTotalSessionDicCount(), 0);
}

TEST_F(TrackingCache, EventsDuringHydrationAreBackfilled) {
    Cache().InitializeStorage();
    // No frame has run since InitializeStorage, so the event is held in memory and counted as not
    // yet stored.
    Cache().AddEventData(SessionType::default_session, Event("early"));  // before hydration ends
    EXPECT_EQ(Cache().MemoryOnlyEventCount(), 1u);
    WaitHydrated();
    Cache().SetCheck(true);
    EXPECT_TRUE(Cache().IsReadyForEventIngest());
    // Backfilling only posts the writes. The counter and the row are checked after Settle, which
    // waits for them.
    Cache().BackfillMemoryOnlyEventsToSqlite();
    Settle();
    EXPECT_EQ(Cache().MemoryOnlyEventCount(), 0u);
    EXPECT_EQ(Cache().Manager()->GetAllData<SQLiteEventData>().size(), 1u);
}

TEST_F(TrackingCache, WithoutADatabaseEventsStayInMemory) {
    fs::create_directories(Persistent());
    std::ofstream(Db()) << "x";
    // Without permissions an ordinary user cannot open the file. Root ignores them, and for root
    // the lock taken below has the same effect.
    fs::permissions(Db(), fs::perms::none);
    sqlite3* other = nullptr;  // an exclusive lock of another connection: the file cannot be used now
    // Emptied because SQLite accepts an empty file as a new database, which lets the second
    // connection create its table and hold the lock.
    std::ofstream(Db(), std::ios::trunc).close();
    sqlite3_open(Db().c_str(), &other);
    sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t(x); BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
    StartStorage();
    EXPECT_FALSE(Cache().GetSqliteStorageOpened());
    EXPECT_TRUE(Cache().UsesBasicFallbackStore());
    EXPECT_TRUE(Logged("已启用基础 JSON 兜底存储"));
    Cache().AddEventData(SessionType::default_session, Event("m"));
    std::string json;
    // The JSON store does not take events; they are still batched and removed, but from memory
    // alone.
    EXPECT_EQ(Cache().CollectBatchEvent(json)[SessionType::default_session].size(), 1u);
    Cache().RemoveData(SessionType::default_session, "m");
    EXPECT_EQ(Cache().GetTotalSessionDicCount(), 0);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST_F(TrackingCache, RoutineHostTagsAndSingleton) {
    auto* host = static_cast<OvraTrackingCoroutineManager*>(OvraTrackingCoroutineManager::Instance());
    // The lambdas capture nothing, so the suspended routines do not depend on the lambda objects.
    auto forever = []() -> engine::Routine {
        for (;;) co_await engine::WaitForNextFrame{};
    };
    auto once = []() -> engine::Routine { co_await engine::WaitForNextFrame{}; };
    host->StartManagedCoroutine(forever(), "OvraTracking");
    host->StartManagedCoroutine(forever(), "OvraTracking");
    host->StartManagedCoroutine(forever(), "OvraSqliteHydration");
    host->StartManagedCoroutine(once(), "OvraTracking");
    // Starting a routine under a tag already in use adds to it and replaces nothing. After two
    // frames the one-shot routine has ended and no longer counts.
    EXPECT_EQ(host->GetActiveCoroutineCount("OvraTracking"), 3);
    Frames(2);
    EXPECT_EQ(host->GetActiveCoroutineCount("OvraTracking"), 2);
    // An empty tag matches no routine; it does not mean "all". Two tracking routines and one
    // hydration routine stay.
    host->StopAllManagedCoroutines("");
    EXPECT_EQ(host->ActiveCoroutineCount(), 3);
    host->StopAllManagedCoroutines("OvraTracking");
    EXPECT_EQ(host->GetActiveCoroutineCount("OvraSqliteHydration"), 1);
    EXPECT_EQ(host->ActiveCoroutineCount(), 1);
    // The host pointer must not be used after this. The frame lets the release take effect before
    // Instance is asked for a new manager.
    OvraTrackingCoroutineManager::ReleaseInstance();
    Frames(1);
    EXPECT_NE(OvraTrackingCoroutineManager::Instance(), nullptr);
    EXPECT_EQ(engine::GameObject::Find("CoroutineManager") != nullptr, true);
    EXPECT_NE(OvraTracking::Instance(), nullptr);
    EXPECT_EQ(OvraTracking::GetReportBatchCount(), 30);
    StopEngine();
    // With the engine stopped, Instance returns null instead of creating a component. The engine
    // is started again so that TearDown finds it running.
    EXPECT_EQ(OvraTracking::Instance(), nullptr);
    StartEngine();
}

TEST_F(TrackingCache, TheFrontSingletonKeepsOneOfTwoLoadedComponents) {
    auto a = engine::GameObject::Create("A");
    auto b = engine::GameObject::Create("B");
    a->AddComponent<OvraTracking>();
    b->AddComponent<OvraTracking>();
    // Instance adopts one of the components already present. The surplus one is gone after a
    // frame, and the choice must not change, or callers would hold a dead pointer.
    OvraTracking* kept = OvraTracking::Instance();
    ASSERT_NE(kept, nullptr);
    Frames(1);
    EXPECT_EQ(engine::FindObjectsOfType<OvraTracking>().size(), 1u);
    EXPECT_EQ(OvraTracking::Instance(), kept);
}

TEST_F(TrackingCache, DebugLogSessionsAndTime) {
    OvraSdkLog::DbgInfo("quiet");
    OvraSdkLog::Warn("always");
    const std::string path = Persistent() + "/ovra_sdk_debug.log";
    // Outside debug mode a warning reaches the console log, but no debug file is created.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Logged("always"));
    OvraTracking::SetDebugMode(true);
    OvraDebugFileLog::Info({});
    OvraTracking::SetDebugMode(false);
    OvraTracking::SetDebugMode(false);
    std::stringstream text;
    text << std::ifstream(path).rdbuf();
    const std::string s = text.str();
    EXPECT_EQ(s.rfind("\xEF\xBB\xBF======== OVRA SDK Debug Session ========\n", 0), 0u);
    EXPECT_NE(s.find("kelvo_version=radav-engine 1.0"), std::string::npos);
    EXPECT_NE(s.find("] [INFO] \n"), std::string::npos);
    // Debug mode was switched off twice; first and last match at the same position mean the
    // closing line was not repeated.
    EXPECT_EQ(s.find("Debug session ended"), s.rfind("Debug session ended"));
    EXPECT_EQ(OvraTimeTickUtil::GetEventTimesTamp(), 1'700'000'000);
    clock_->Advance(1.5);
    // The clock starts at 1,700,000,000 s, so 1.5 s later the milliseconds end in 1500. The offset
    // of 3600 counts only when the flag is true.
    EXPECT_EQ(OvraTimeTickUtil::GetEventTimesTampMilliseconds(), 1'700'000'001'500);
    EXPECT_EQ(OvraTimeTickUtil::GetEventTimesTamp(true, 3600), OvraTimeTickUtil::GetEventTimesTamp() + 3600);
    EXPECT_EQ(OvraTimeTickUtil::GetEventTimesTamp(false, 3600), OvraTimeTickUtil::GetEventTimesTamp());
    // Each unit begins exactly at its limit: a month is 30 days (2592000 s) and a year twelve such
    // months (31104000 s). Negative spans stay in seconds.
    const std::pair<double, const char*> ago[] = {{59.5, "59.5秒"}, {60, "1分钟"}, {86400, "1天"}, {2592000, "1月"}, {31104000, "1年"}, {-3, "-3秒"}};
    for (const auto& [t, text2] : ago) EXPECT_EQ(OvraTimeTickUtil::GetTimeLongAgo(t), text2);
    EXPECT_EQ(OvraEnginePaths::PersistentDataPath(), Persistent());
}
