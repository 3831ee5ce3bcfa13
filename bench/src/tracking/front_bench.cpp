// The tracking front beside its baselines, in the same run:
// - events per second on the main thread through the analytics facade (the scripts' JSON form)
//   and through OvraTracking.ReportEvent(name, json) / a bare loop doing the same parse and row
//   serialisation;
// - events in fallback mode (no database: each event rewrites the small store file) / a bare
//   write, fsync and rename of the same bytes;
// - a backlog of 5,000 events drained to a local server (the front's own 0.1 s between batches
//   runs on the manual clock, so what is measured is the work) / the same batch bodies posted
//   back to back with a plain HTTP client.
// The endpoint of the first two is a closed port, so nothing leaves while they run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "BenchTemp.h"
#include "core/AppData.h"
#include "core/ChannelData.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "tracking/HalcyraAnalyseSystem.h"
#include "tracking/OvraDeviceFingerprint.h"
#include "tracking/OvraFallbackSimpleStore.h"
#include "tracking/OvraTracking.h"
#include "tracking/OvraTrackingCache.h"

namespace fs = std::filesystem;
using namespace Wexo_SDK;

namespace {

constexpr const char* kDownEndpoint = "http://127.0.0.1:1/report/";
constexpr const char* kProperties = R"({"button":"play","level":3,"mode":"ranked"})";
const std::string kScriptEvent = std::string(R"({"event_name":"click_app","event_properties":)") + kProperties + "}";

void ResetFront() {
    OvraTracking::userId = 0;
    OvraTracking::ReportPostUrl.clear();
    OvraTracking::ReportHealthyUrl.clear();
    OvraTracking::s_reportBatchCount = 30;
    OvraTracking::s_reportBatchIntervalSeconds = 15;
    OvraTrackingCache::_publicString.clear();
    Singleton<OvraTrackingCache>::ResetStatic();
    OvraDeviceFingerprint::ClearCache();
    HalcyraAnalyseSystem::ResetForTests();
    HalcyraAnalyseSystem::ResetConfiguration();
}

// The engine on a folder of this run with the manual clock, and the front started on `url`
// (through the facade when `facade`). Shut down, and the state reset, when it goes.
class FrontRun {
public:
    FrontRun(const fs::path& root, const std::string& url, bool facade = false) {
        ResetFront();
        clock_ = std::make_shared<engine::ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
        engine::EngineConfig config;
        config.persistentRoot = (root / "persistent").string();
        config.temporaryRoot = (root / "temporary").string();
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        bool ready = false;
        if (facade) {
            auto channel = std::make_shared<Halcyra::ChannelData>();
            channel->ChannelID = "2001";
            channel->AppName = "Radav";
            AppData::SetChannelData(channel);
            HalcyraAnalyseSystem::eventReportUrlDicPT()["Radav"] = url;
            HalcyraAnalyseSystem::eventReportUrlDicMX()["Radav"] = url;
            HalcyraAnalyseSystem::Init([&ready] { ready = true; });
        } else {
            OvraTracking::Init(url, [&ready] { ready = true; });
        }
        if (!StepUntil([&] { return ready; }, 20.0)) throw std::runtime_error("the tracking front never became ready");
    }
    ~FrontRun() {
        engine::Engine::Shutdown();
        AppData::Reset();
        ResetFront();
    }
    FrontRun(const FrontRun&) = delete;
    FrontRun& operator=(const FrontRun&) = delete;

    // Frames of 1/30 s on the manual clock until done or `seconds` of real time went by.
    bool StepUntil(const std::function<bool()>& done, double seconds) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            Frame();
            std::this_thread::yield();
        }
        return true;
    }
    void Frame() {
        clock_->Advance(1.0 / 30);
        engine::Engine::Get().Step(1.0f / 30);
    }
    static int Pending() { return OvraTrackingCache::Instance()->GetTotalSessionDicCount(); }
    static void Settle() { OvraTrackingCache::Instance()->RunSqlite([] {}); }

private:
    std::shared_ptr<engine::ManualClock> clock_;
};

// ---- events on the main thread ----

void BM_FacadeReportEvent(benchmark::State& state) {
    FrontRun run(radav::bench::TempFolder("front_facade"), kDownEndpoint, true);
    for (auto _ : state) HalcyraAnalyseSystem::ReportEvent(kScriptEvent);
    FrontRun::Settle();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeReportEvent)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_TrackingReportEvent(benchmark::State& state) {
    FrontRun run(radav::bench::TempFolder("front_tracking"), kDownEndpoint);
    for (auto _ : state) OvraTracking::ReportEvent("click_app", kProperties);
    FrontRun::Settle();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackingReportEvent)->Iterations(20000)->Unit(benchmark::kMicrosecond);

std::string Uuid(std::mt19937_64& random) {
    const std::uint64_t a = random(), b = random();
    return fmt::format("{:08x}-{:04x}-4{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xfff,
                       0x8000 | ((b >> 48) & 0x3fff), b & 0xffffffffffffULL);
}

// What an event costs at the least: its JSON parsed, and its row (uuid, name, time, public and
// event properties, sequence number) serialised.
void BM_BareParseAndRow_Baseline(benchmark::State& state) {
    std::mt19937_64 random(7);
    const std::string publicProperties =
        R"({"uid":1234567890123,"device_id":"0123456789abcdef0123456789abcdef","device_model":"bench","os":"Linux","app_version":"1.0.0","os_version":"6.1","country":"US","tmpUf":1,"uidSalt":"00000000-0000-4000-8000-000000000000"})";
    std::int64_t time = 1'700'000'000;
    for (auto _ : state) {
        const nlohmann::json event = nlohmann::json::parse(kScriptEvent);
        nlohmann::ordered_json row;
        row["uuid"] = Uuid(random);
        row["event_name"] = event["event_name"];
        row["event_timestamp"] = ++time;
        row["public_properties"] = publicProperties;
        row["event_properties"] = event["event_properties"];
        row["snum"] = 1;
        std::string text = row.dump();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareParseAndRow_Baseline)->Unit(benchmark::kMicrosecond);

// ---- fallback mode ----

void BM_FallbackReportEvent(benchmark::State& state) {
    const fs::path root = radav::bench::TempFolder("front_fallback");
    fs::create_directories(root / "persistent" / OvraTrackingCache::DbFileName);  // the database cannot open
    FrontRun run(root, kDownEndpoint);
    if (!OvraTrackingCache::Instance()->UsesBasicFallbackStore()) {
        state.SkipWithError("the front is not on the fallback store");
        return;
    }
    for (auto _ : state) OvraTracking::ReportEvent("click_app", kProperties);
    state.counters["store_bytes"] = static_cast<double>(fs::file_size(OvraFallbackSimpleStore::StorePath()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FallbackReportEvent)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The same bytes the fallback store holds, written to a temporary file, synced and renamed.
void BM_BareWriteSyncRename_Baseline(benchmark::State& state) {
    const fs::path root = radav::bench::TempFolder("front_fallback_raw");
    const std::string bytes =
        "\xEF\xBB\xBF{\"sessionId\":\"638355972000000000\",\"eventTime\":\"1700000000\",\"tempUidJson\":\"{\\\"TempUid\\\":"
        "\\\"1234567890123\\\",\\\"TempUidSalt\\\":\\\"00000000-0000-4000-8000-000000000000\\\"}\"}";
    const std::string temp = (root / "store.json.tmp").string();
    const std::string target = (root / "store.json").string();
    for (auto _ : state) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::fsync(fd);
        ::close(fd);
        std::rename(temp.c_str(), target.c_str());
    }
    state.counters["store_bytes"] = static_cast<double>(bytes.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWriteSyncRename_Baseline)->Unit(benchmark::kMicrosecond);

// ---- a 5,000-event backlog ----

constexpr int kBacklog = 5000;

class Sink {
public:
    Sink() {
        server_.Post(R"(/report.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(lock_);
            bodies_.push_back(req.body);
            res.status = 200;
        });
        server_.set_tcp_nodelay(true);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Sink() {
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/report/"; }
    int port() const { return port_; }
    std::vector<std::string> Take() {
        std::lock_guard lock(lock_);
        return std::move(bodies_);
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> bodies_;
};

// Fills the folder's database with kBacklog events while the endpoint is down.
void FillBacklog(const fs::path& root) {
    FrontRun run(root, kDownEndpoint);
    for (int i = 0; i < kBacklog; ++i) OvraTracking::ReportEvent("click_app", kProperties);
    FrontRun::Settle();
}

void BM_DrainBacklog(benchmark::State& state) {
    Sink sink;
    std::size_t batches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = radav::bench::TempFolder("front_backlog");
        FillBacklog(root);
        sink.Take();
        state.ResumeTiming();
        {
            FrontRun run(root, sink.Url());
            if (!run.StepUntil([] { return FrontRun::Pending() == 0; }, 120.0)) {
                state.SkipWithError("the backlog did not drain within 120 s");
                return;
            }
        }
        state.PauseTiming();
        batches = sink.Take().size();
        state.ResumeTiming();
    }
    state.counters["batches"] = static_cast<double>(batches);
    state.SetItemsProcessed(state.iterations() * kBacklog);
}
BENCHMARK(BM_DrainBacklog)->Iterations(1)->Unit(benchmark::kMillisecond);

// The bodies the front posted, posted again back to back on one connection.
void BM_PostBatches_Baseline(benchmark::State& state) {
    Sink sink;
    std::vector<std::string> bodies;
    {
        const fs::path root = radav::bench::TempFolder("front_backlog_raw");
        FillBacklog(root);
        FrontRun run(root, sink.Url());
        run.StepUntil([] { return FrontRun::Pending() == 0; }, 120.0);
        bodies = sink.Take();
    }
    httplib::Client client("127.0.0.1", sink.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        for (const auto& body : bodies) {
            auto result = client.Post("/report/", body, "application/json");
            benchmark::DoNotOptimize(result);
        }
        state.PauseTiming();
        sink.Take();
        state.ResumeTiming();
    }
    state.counters["batches"] = static_cast<double>(bodies.size());
    state.SetItemsProcessed(state.iterations() * kBacklog);
}
BENCHMARK(BM_PostBatches_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
