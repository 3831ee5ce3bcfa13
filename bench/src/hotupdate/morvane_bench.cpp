// Benchmarks of the versioning module beside their baselines.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTemp.h"
#include "content_server/ContentServer.h"
#include "engine/Debug.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Operations.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"

namespace fs = std::filesystem;

namespace {

// Times three jobs of the morvane module, each beside a plain baseline: hashing files against
// md5sum, downloading bundles against curl, and loading a manifest against a bare JSON parse. The
// two sides of a pair share one data set, held in a function-local static that is built at first
// use, before the timed loop starts. Each side also reports the same number of bytes per
// iteration, so their throughput can be compared directly. The download benchmark drives the
// module itself by calling its update functions until the operation is done.
std::string TempFolder(const std::string& name) { return radav::bench::TempFolder(name).string(); }

// The output depends only on n and seed, so runs are repeatable. Callers pass a different seed for
// each file to get different contents.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

// ---- MD5 verification of downloaded bundles ----

struct HashFiles {
    // Sixteen files of 4 MiB each, 67,108,864 bytes in all, which is what one iteration of either
    // hash benchmark reads.
    std::string folder = TempFolder("md5");
    std::vector<std::string> files;
    std::int64_t bytes = 0;
    HashFiles() {
        for (int i = 0; i < 16; ++i) {
            auto path = folder + "/bundle" + std::to_string(i) + ".ab";
            auto data = RandomBytes(4 << 20, static_cast<unsigned>(i));
            morvane::WriteFileAtomic(path, data);
            files.push_back(path);
            bytes += static_cast<std::int64_t>(data.size());
        }
    }
    static HashFiles& Get() {
        static HashFiles f;
        return f;
    }
};

void BM_Md5Verify_Morvane(benchmark::State& state) {
    auto& f = HashFiles::Get();
    for (auto _ : state) {
        for (auto& p : f.files) benchmark::DoNotOptimize(morvane::Md5File(p));
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
// Wall time is used so that this figure compares with the md5sum one, whose work is done in a
// child process and would not show in this process's CPU time.
BENCHMARK(BM_Md5Verify_Morvane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5Verify_md5sum(benchmark::State& state) {
    auto& f = HashFiles::Get();
    std::string command = "md5sum";
    // All the paths go into one command, so process start-up is paid once per iteration, not once
    // per file. It is still part of the measured time.
    for (auto& p : f.files) command += " '" + p + "'";
    command += " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_Md5Verify_md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 200 bundle downloads from the content server ----

constexpr int kParallel = 10;

// The served files and the download target are separate folders, so Clean can delete the results
// without touching the source.
struct DownloadSet {
    std::string root = TempFolder("content");
    std::string target = TempFolder("downloads");
    std::unique_ptr<radav::content::ContentServer> server;
    std::vector<morvane::DownloadInfo> files;
    std::int64_t bytes = 0;
    DownloadSet() {
        engine::Debug::SetConsoleOutput(false);
        for (int i = 0; i < 200; ++i) {
            auto name = "b" + std::to_string(i) + ".ab";
            auto data = RandomBytes(64 << 10, static_cast<unsigned>(1000 + i));
            // The main/Bench part of this path has to match the URL built below from
            // StreamUrl("main") and "Bench/".
            morvane::WriteFileAtomic(root + "/main/Bench/" + name, data);
            morvane::DownloadInfo info;
            info.bundle = name;
            info.size = static_cast<std::int64_t>(data.size());
            // Size and hash are taken from the same bytes that were written, so the record
            // describes exactly what the server will send.
            info.hash = morvane::Md5Hex(data);
            info.savePath = target + "/" + name;
            files.push_back(info);
            bytes += info.size;
        }
        radav::content::ServerOptions options;
        options.root = root;
        server = std::make_unique<radav::content::ContentServer>(options);
        server->Start();
        // The URLs are filled in by a second pass because they come from the server, which is
        // created and started only after its files exist.
        for (auto& f : files) f.url = server->StreamUrl("main") + "Bench/" + f.bundle;
    }
    // Removes partial files as well as finished ones, so a pass has nothing left over to reuse. It
    // also runs before the first pass, when none of the files exist yet.
    void Clean() {
        for (auto& f : files) {
            morvane::DeleteFile(f.savePath);
            morvane::DeleteFile(f.savePath + ".part");
        }
    }
    static DownloadSet& Get() {
        static DownloadSet s;
        return s;
    }
};

void BM_Download200_Morvane(benchmark::State& state) {
    auto& s = DownloadSet::Get();
    // The same limit goes to curl as --parallel-max, so both sides may use up to ten transfers at
    // once.
    morvane::Download::MaxDownloads = kParallel;
    for (auto _ : state) {
        state.PauseTiming();
        s.Clean();
        morvane::Download::ClearAll();
        state.ResumeTiming();
        auto op = morvane::Versions::DownloadAsync(s.files);
        // This loop stands in for the application's frame loop. The sleep keeps it from spinning,
        // but the end of the last download may go unnoticed for 200 microseconds or a little more,
        // and that counts in the wall time.
        while (!op->isDone()) {
            morvane::Download::UpdateAll();
            morvane::Updater::Tick();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (op->status != morvane::OperationStatus::Success) state.SkipWithError(op->error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_Download200_Morvane)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Download200_Curl(benchmark::State& state) {
    auto& s = DownloadSet::Get();
    // The list sits in the download folder but survives Clean, which deletes only the bundles'
    // save paths and their .part files. It can therefore be written once, before the loop.
    auto config = s.target + "/curl.cfg";
    {
        std::ofstream out(config);
        for (auto& f : s.files) out << "url = \"" << f.url << "\"\noutput = \"" << f.savePath << "\"\n";
    }
    // --parallel-immediate: open the connections at once rather than waiting to reuse one.
    std::string command = "curl -s -S --no-progress-meter --fail --parallel --parallel-immediate --parallel-max " +
                          std::to_string(kParallel) + " -K '" + config + "'";
    for (auto _ : state) {
        state.PauseTiming();
        s.Clean();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * s.bytes);
}
BENCHMARK(BM_Download200_Curl)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- a manifest of 10,000 bundles and 50,000 assets ----

const std::string& LargeManifest() {
    // The static's initialiser runs once, on the first call. Both manifest benchmarks call this
    // before their loops, so building the text is never timed.
    static const std::string text = [] {
        nlohmann::json j;
        j["groupName"] = "Main";
        j["bundleExtension"] = ".ab";
        j["version"] = 1;
        auto dirs = nlohmann::json::array();
        // Fifty folders share an area, so folder 170 is Assets/Area3/Folder170.
        for (int d = 0; d < 500; ++d) dirs.push_back("Assets/Area" + std::to_string(d / 50) + "/Folder" + std::to_string(d));
        j["dirs"] = dirs;
        auto bundles = nlohmann::json::array();
        for (int b = 0; b < 10000; ++b) {
            nlohmann::json e;
            e["id"] = b;
            e["name"] = "area/bundle" + std::to_string(b) + ".ab";
            e["size"] = 100000 + b;
            e["hash"] = morvane::Md5Hex(std::to_string(b));
            // Both dependencies have a lower id than the bundle itself, so there are no cycles;
            // bundle 0 has none. Bundle 10, for example, gets 10 / 2 = 5 and 70 % 10 = 0.
            e["deps"] = b > 0 ? nlohmann::json::array({b / 2, (b * 7) % b}) : nlohmann::json::array();
            e["isRaw"] = false;
            e["groupName"] = "G" + std::to_string(b % 20);
            bundles.push_back(e);
        }
        j["bundles"] = bundles;
        auto assets = nlohmann::json::array();
        for (int a = 0; a < 50000; ++a) {
            // Five assets in a row share a bundle, so the last one, 49,999, falls in bundle 9,999,
            // the last that exists. Asset 170 goes to folder 170 and bundle 34.
            assets.push_back({{"id", a}, {"dir", a % 500}, {"name", "asset" + std::to_string(a) + ".prefab.json"}, {"deps", nlohmann::json::array()}, {"bundle", a / 5}});
        }
        j["assets"] = assets;
        auto groups = nlohmann::json::array();
        for (int g = 0; g < 20; ++g) {
            auto ids = nlohmann::json::array();
            // Steps of 20 from g put each asset in exactly one group, 2,500 to a group.
            for (int a = g; a < 50000; a += 20) ids.push_back(a);
            groups.push_back({{"groupName", "G" + std::to_string(g)}, {"resId", ids}});
        }
        j["groups"] = groups;
        return j.dump();
    }();
    return text;
}

void BM_Manifest10kBundles50kAssets_LoadAndIndex(benchmark::State& state) {
    const auto& text = LargeManifest();
    for (auto _ : state) {
        auto m = morvane::Manifest::FromJson(text, "Main");
        // The path has to name an asset that LargeManifest creates: asset 170 is in folder 170,
        // and 170 / 50 gives area 3. The lookup is timed together with the load, as is freeing the
        // manifest at the end of each pass.
        benchmark::DoNotOptimize(m->GetBundle("Assets/Area3/Folder170/asset170.prefab.json"));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Manifest10kBundles50kAssets_LoadAndIndex)->Unit(benchmark::kMillisecond);

// Baseline: parsing the same JSON text alone.
void BM_Manifest10kBundles50kAssets_JsonParseOnly(benchmark::State& state) {
    const auto& text = LargeManifest();
    // The parsed value is a temporary, so freeing it is timed here too.
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Manifest10kBundles50kAssets_JsonParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace
