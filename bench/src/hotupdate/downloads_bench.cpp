// Two hundred 64 KiB textures through TextureDownloadManager from the local content server,
// frames stepped without a rate limit, beside curl fetching the same files one after another.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "content_server/ContentServer.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "hotupdate/TextureDownloadManager.h"
#include "sdk/NativeUtils.h"

namespace fs = std::filesystem;

namespace {

// Times the fetching of the same 200 files from a local server in two ways: through
// TextureDownloadManager with the engine stepped by hand, and through one curl process. Both
// benchmarks take their URLs and byte count from a single TextureSet, built at first use and
// before the timed loops. On the manager's side, control runs from StartDownload through engine
// steps to OnDownloadComplete, whose handler moves the counter that ends the wait.
constexpr int kFiles = 200;

struct TextureSet {
    fs::path root = fs::temp_directory_path() / ("downloads_bench_" + std::to_string(::getpid()));
    std::unique_ptr<radav::content::ContentServer> server;
    std::vector<std::string> urls;
    std::int64_t bytes = 0;
    TextureSet() {
        engine::Debug::SetConsoleOutput(false);
        fs::remove_all(root);
        // One generator with a fixed seed runs on through the files, so they differ from each
        // other but hold the same bytes in every run.
        std::mt19937 random(5);
        for (int i = 0; i < kFiles; ++i) {
            std::string data(64 << 10, '\0');
            for (auto& c : data) c = static_cast<char>(random());
            fs::create_directories(root / "server/icons/set");
            std::ofstream(root / "server/icons/set" / ("t" + std::to_string(i) + ".png"), std::ios::binary) << data;
            bytes += static_cast<std::int64_t>(data.size());
        }
        radav::content::ServerOptions options;
        options.root = (root / "server").string();
        server = std::make_unique<radav::content::ContentServer>(options);
        server->Start();
        for (int i = 0; i < kFiles; ++i) urls.push_back(server->BaseUrl() + "icons/set/t" + std::to_string(i) + ".png");
    }
    ~TextureSet() {
        // The server's root lies inside this folder, so it stops before the folder is deleted.
        server->Stop();
        fs::remove_all(root);
    }
    static TextureSet& Get() {
        static TextureSet s;
        return s;
    }
};

void BM_Textures200_Manager(benchmark::State& state) {
    auto& s = TextureSet::Get();
    NativeUtils::SetSink([](const std::string&) {});
    for (auto _ : state) {
        state.PauseTiming();
        engine::EngineConfig config;
        config.persistentRoot = (s.root / "persistent").string();
        config.temporaryRoot = (s.root / "temporary").string();
        engine::Engine::Start(config);
        // Must come before Initialize, so the manager does not start with temporary files from the
        // previous pass.
        fs::remove_all(s.root / "temporary");
        auto* m = TextureDownloadManager::Instance();
        m->Initialize();
        int done = 0;
        // A failure adds 1000 so that it also ends the wait: 150 successes and one failure give
        // 1150, which is past kFiles but not equal to it, and the check below reports it.
        auto token = BaseDownloadManager::OnDownloadComplete.Add([&done](const std::string&, bool ok) { done += ok ? 1 : 1000; });
        state.ResumeTiming();
        for (const auto& url : s.urls) m->StartDownload(url);
        while (done < kFiles) engine::Engine::Get().Step(0.0f);
        state.PauseTiming();
        if (done != kFiles) state.SkipWithError("a download failed");
        // The handler refers to done, a local of this pass, so it is removed before done goes out
        // of scope.
        BaseDownloadManager::OnDownloadComplete.Remove(token);
        engine::Engine::Shutdown();
        state.ResumeTiming();
    }
    NativeUtils::SetSink(nullptr);
    state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_Textures200_Manager)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Textures200_CurlOneAfterAnother(benchmark::State& state) {
    auto& s = TextureSet::Get();
    const fs::path target = s.root / "curl";
    fs::create_directories(target);
    const fs::path config = s.root / "curl.cfg";
    {
        // The inner block closes the stream, so the list is fully on disk before curl reads it.
        std::ofstream out(config);
        for (int i = 0; i < kFiles; ++i) out << "url = \"" << s.urls[i] << "\"\noutput = \"" << (target / ("t" + std::to_string(i))).string() << "\"\n";
    }
    const std::string command = "curl -s -S --no-progress-meter --fail -K '" + config.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_Textures200_CurlOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
