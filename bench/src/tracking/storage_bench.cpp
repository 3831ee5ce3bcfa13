// Tracking storage beside its baselines, in the same run:
// - InsertAll of 5,000 rows in one transaction / raw prepared inserts in one transaction;
// - 5,000 AddEventData until committed (empty table, 5,000 rows) / the same statements raw in
//   order (two counts and one insert per event) / raw inserts in one transaction;
// - JSON read and write / nlohmann-json on the same text;
// - RunSync / a bare condition-variable hand-off to a thread.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "tracking/OvraJsonParser.h"
#include "tracking/OvraTrackingCache.h"
#include "tracking/SQLiteManager.h"

namespace fs = std::filesystem;
using namespace Wexo_SDK;

namespace {

// Times the SDK's SQLite storage, its JSON parser and its work queue beside hand-written code that
// does the same work. Each storage benchmark makes a folder of its own, opens a database in it,
// resets the table while the timer is paused, and deletes the folder at the end. Row feeds both
// sides of a pair, so their rows match in shape and size. In the event benchmark the work goes
// from the cache to its SQLite worker, and an empty RunSqlite job marks the point where the
// earlier work is done.
constexpr int kRows = 5000;

// The process id keeps two runs at the same time apart. Clearing the folder first matters within
// one process too: the library may call a benchmark function several times to settle its iteration
// count, and each call must find no old database. The caller deletes the folder when done.
std::string Folder(const char* name) {
    const fs::path p = fs::temp_directory_path() / (std::string("radav_bench_tracking_") + name + "_" + std::to_string(::getpid()));
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

// IF NOT EXISTS lets RawOpen run on the cache's own database as well. Where the table is already
// there this does nothing, and kInsert then relies on that table having the same column names.
const char* kCreate =
    "CREATE TABLE IF NOT EXISTS SQLiteEventData (Id integer primary key autoincrement, uuid text, event_name text, event_timestamp "
    "integer, public_properties text, event_properties text, snum integer)";
// Id is left out so that SQLite assigns it. The order of the six placeholders must stay in step
// with the bind indexes 1 to 6 in RawInsert.
const char* kInsert =
    "INSERT INTO SQLiteEventData (uuid,event_name,event_timestamp,public_properties,event_properties,snum) VALUES (?,?,?,?,?,?)";

// From i = 0 up the uuid tail has twelve digits, such as 100000000007 for 7. The prefill passes
// negative numbers: -1 gives 99999999999 and the timestamp 1699999999, so prefilled rows never
// share a uuid with timed ones and are older than them.
SQLiteEventData Row(int i) {
    SQLiteEventData r;
    r.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    r.event_name = "click_app";
    r.event_timestamp = 1700000000 + i;
    r.public_properties = R"({"device":"bench","os":"linux","app_version":"1.0.0"})";
    r.event_properties = R"({"button":"play","level":3})";
    r.snum = 1;
    return r;
}

// The journal mode is stored in the database file, but synchronous belongs to the connection and
// has to be set on each open. The caller owns the handle and must finalize its statements before
// sqlite3_close, which otherwise refuses to close.
sqlite3* RawOpen(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    return db;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so a temporary Row may be passed. The text fields
// must hold a value, as they are dereferenced unchecked. The reset readies the statement for the
// next row; old bindings survive it, but each call overwrites all six. Outside a transaction every
// call commits by itself.
void RawInsert(sqlite3_stmt* s, const SQLiteEventData& r) {
    sqlite3_bind_text(s, 1, r.uuid->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, r.event_name->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, r.event_timestamp);
    sqlite3_bind_text(s, 4, r.public_properties->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, r.event_properties->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 6, r.snum);
    sqlite3_step(s);
    sqlite3_reset(s);
}

void BM_InsertAll(benchmark::State& state) {
    const std::string dir = Folder("insertall");
    auto conn = Tarnwell::SQLiteOpenHelper::OpenWithIntegrityRecovery(dir + "/a.db");
    conn->CreateTable(SQLiteEventData::Table(), Tarnwell::SQLiteManager::TableCreateFlags);
    for (auto _ : state) {
        state.PauseTiming();
        conn->Execute("DELETE FROM SQLiteEventData");
        // Filled while the timer is paused, but destroyed at the end of the pass with the timer
        // running. The raw benchmark does the same, so both carry that cost.
        std::vector<SQLiteEventData> rows;
        for (int i = 0; i < kRows; ++i) rows.push_back(Row(i));
        state.ResumeTiming();
        conn->InsertAll(rows, true);
    }
    conn->Close();
    state.SetItemsProcessed(state.iterations() * kRows);
    fs::remove_all(dir);
}
BENCHMARK(BM_InsertAll)->Unit(benchmark::kMillisecond);

void BM_RawInsertsInOneTransaction(benchmark::State& state) {
    const std::string dir = Folder("raw");
    sqlite3* db = RawOpen(dir + "/a.db");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM SQLiteEventData", nullptr, nullptr, nullptr);
        std::vector<SQLiteEventData> rows;
        for (int i = 0; i < kRows; ++i) rows.push_back(Row(i));
        state.ResumeTiming();
        // IMMEDIATE takes the write lock at the start instead of at the first insert. The 5,000
        // rows then share one commit.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const auto& r : rows) RawInsert(s, r);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
    fs::remove_all(dir);
}
BENCHMARK(BM_RawInsertsInOneTransaction)->Unit(benchmark::kMillisecond);

// The event path: AddEventData of 5,000 events until the worker has written them all.
void BM_AddEventDataUntilCommitted(benchmark::State& state) {
    const std::string dir = Folder("events");
    engine::EngineConfig config;
    // Set before Start, so that the cache puts its file in this folder, where the raw connection
    // below opens it as ovra_sdk_cache.db.
    config.persistentRoot = dir;
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    OvraTrackingCache& cache = *Singleton<OvraTrackingCache>::Instance();
    // The storage is ready only once the hydrated flag is up, so the loop below steps the engine
    // until then and keeps loading out of the measurement.
    cache.InitializeStorage();
    while (!cache.GetMemoryCacheHydratedFlag()) engine::Engine::Get().Step(1.0f / 30);
    cache.SetCheck(true);
    // Runs on across passes, so uuids don't repeat: the first pass uses 1 to 5,000, the second
    // 5,001 to 10,000.
    int serial = 0;
    const bool prefilled = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // An empty job used as a barrier: work queued before it should be finished before the raw
        // connection empties the table.
        cache.RunSqlite([&] {});
        std::vector<TrackingRecord> events;
        for (int i = 0; i < kRows; ++i) {
            auto e = std::make_shared<EventData>();
            SQLiteEventData r = Row(++serial);
            e->uuid = r.uuid;
            e->event_name = r.event_name;
            e->event_timestamp = r.event_timestamp;
            e->public_properties = r.public_properties;
            e->event_properties = OvraJsonParser::Deserialize(*r.event_properties);
            e->snum = 1;
            // The pointer to const EventData selects the alternative at index 1 of the record,
            // which the std::get<1> in the cleanup below depends on.
            events.emplace_back(std::shared_ptr<const EventData>(e));
        }
        // The table holds no row, or 4,999 (the cache keeps about 5,000), before the run; set
        // up through a connection of its own.
        {
            sqlite3* raw = RawOpen(dir + "/ovra_sdk_cache.db");
            // The cache's connection is open on the same file. With the timeout this one waits up
            // to 5 s for a lock instead of failing at once with a busy error.
            sqlite3_busy_timeout(raw, 5000);
            sqlite3_exec(raw, "BEGIN IMMEDIATE; DELETE FROM SQLiteEventData;", nullptr, nullptr, nullptr);
            if (prefilled) {
                sqlite3_stmt* ins = nullptr;
                sqlite3_prepare_v2(raw, kInsert, -1, &ins, nullptr);
                for (int i = 0; i < kRows - 1; ++i) RawInsert(ins, Row(-i - 1));
                sqlite3_finalize(ins);
            }
            sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(raw);
        }
        state.ResumeTiming();
        for (const auto& ev : events) cache.AddEventData(SessionType::default_session, ev);
        // Stops the timed part only when the worker has got through the adds; without it just the
        // queueing would be measured.
        cache.RunSqlite([&] {});
        state.PauseTiming();
        for (const auto& ev : events) cache.RemoveData(SessionType::default_session, *std::get<1>(ev)->uuid);
        // Removal and draining run with the timer paused, so that leftovers of this pass don't
        // slow the next one.
        cache.RunSqlite([&] { cache.Manager()->DrainAllPendingOperations(); });
        // The next pass begins by pausing, and the library expects a running timer at that point.
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    cache.Dispose();
    // The second Arg runs this function again in the same process, and resetting the singleton
    // keeps it from meeting the disposed cache. The folder goes last, after everything that used
    // it has shut down.
    Singleton<OvraTrackingCache>::ResetStatic();
    engine::Engine::Shutdown();
    fs::remove_all(dir);
}
BENCHMARK(BM_AddEventDataUntilCommitted)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same statements raw, in the order the event path runs them: per event two row counts
// (the trimming check of both tables) and one autocommitted insert.
void BM_RawEventStatementsInOrder(benchmark::State& state) {
    const std::string dir = Folder("rawevents");
    sqlite3* db = RawOpen(dir + "/a.db");
    // This table stays empty, but it must exist before c1 is prepared, because SQLite resolves
    // table names while preparing.
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS SQLiteSessionEventData (Id integer primary key autoincrement, uuid text)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt *ins = nullptr, *c1 = nullptr, *c2 = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &ins, nullptr);
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM SQLiteSessionEventData", -1, &c1, nullptr);
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM SQLiteEventData", -1, &c2, nullptr);
    const bool prefilled = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM SQLiteEventData", nullptr, nullptr, nullptr);
        if (prefilled) {
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (int i = 0; i < kRows - 1; ++i) RawInsert(ins, Row(-i - 1));
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        state.ResumeTiming();
        for (int i = 0; i < kRows; ++i) {
            // One step yields the count and the reset ends the read. SQLite counts by walking the
            // table, so the cost grows with it: c2 sees 0 to 4,999 rows in the empty run and 4,999
            // to 9,998 in the prefilled one, as nothing is trimmed here.
            sqlite3_step(c1);
            sqlite3_reset(c1);
            sqlite3_step(c2);
            sqlite3_reset(c2);
            RawInsert(ins, Row(i));
        }
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(c1);
    sqlite3_finalize(c2);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
    fs::remove_all(dir);
}
BENCHMARK(BM_RawEventStatementsInOrder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Mixes escaped quotes, a non-ASCII letter, whole and fractional numbers, literals and nesting.
// For i = 8 the count is 296 and the ratio is written as 1.000000.
std::string SampleJson() {
    std::string s = "{";
    for (int i = 0; i < 200; ++i) {
        if (i) s += ',';
        s += "\"key" + std::to_string(i) + "\":{\"name\":\"item \\\"" + std::to_string(i) +
             "\\\" é\",\"count\":" + std::to_string(i * 37) + ",\"ratio\":" + std::to_string(i * 0.125) +
             ",\"flags\":[true,false,null],\"tags\":[\"a\",\"b\",\"c\"]}";
    }
    return s + "}";
}

void BM_SdkJsonReadWrite(benchmark::State& state) {
    const std::string text = SampleJson();
    for (auto _ : state) {
        JsonObject o = OvraJsonParser::Deserialize(text, OvraJsonParser::UnlimitedDepth);
        benchmark::DoNotOptimize(OvraJsonParser::SerializeDictionary(o));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SdkJsonReadWrite);

void BM_NlohmannJsonReadWrite(benchmark::State& state) {
    const std::string text = SampleJson();
    for (auto _ : state) {
        // The ordered variant keeps keys in the order they were read, where the plain json type
        // would sort them.
        nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
        benchmark::DoNotOptimize(j.dump());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannJsonReadWrite);

void BM_RunSync(benchmark::State& state) {
    SqliteWorkQueue q;
    int n = 0;
    // n is a plain int shared with the job, so the count relies on RunSync returning only after
    // the job has run.
    for (auto _ : state) q.RunSync([&] { ++n; });
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_RunSync);

// A thread that runs each handed job and signals it done: the least a waiting call can cost.
void BM_BareHandOff(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    // A non-empty function means that a job is waiting. The mutex guards job, done and stop.
    std::function<void()> job;
    bool done = false;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stop || job; });
            if (stop) return;
            auto j = std::move(job);
            // A moved-from std::function has an unspecified state, so it is emptied by hand;
            // otherwise the wait above might see a job that isn't there.
            job = nullptr;
            lock.unlock();
            j();
            lock.lock();
            done = true;
            cv.notify_all();
        }
    });
    int n = 0;
    for (auto _ : state) {
        std::unique_lock lock(m);
        // Cleared under the lock before the job is posted, or the wait below would return at once
        // on the previous job's signal.
        done = false;
        job = [&] { ++n; };
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    }
    {
        std::lock_guard lock(m);
        // Set under the lock so that the worker can't test the flag, miss the change and then
        // sleep through the notify.
        stop = true;
    }
    cv.notify_all();
    worker.join();
    benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_BareHandOff);

}  // namespace
