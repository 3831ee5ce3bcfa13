// The file uploader's two costs, each beside its baseline in the same run:
//   - the MD5 of 100 MiB as the uploader computes it (a pooled task, polled until done) beside
//     md5sum reading the same bytes from a file;
//   - a 20 MiB file through ZtFileUpload (read, hash, multipart post, reply at the next frame)
//     to a local HTTP server beside curl posting the same file there as a multipart form, and
//     beside md5sum and curl doing the uploader's whole job (the hash, then the post).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "BenchTemp.h"
#include "core/Util.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/ThreadPool.h"
#include "telemetry/ZtFileUpload.h"

namespace {

std::string RandomBytes(std::size_t size) {
    std::string out(size, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(out.data() + i, &v, 8);
    }
    return out;
}

struct Files {
    std::filesystem::path folder = radav::bench::TempFolder("upload");
    std::string hundred = RandomBytes(100u << 20);
    std::string hundredPath = (folder / "hundred.bin").string();
    std::string twentyPath = (folder / "twenty.bin").string();
    Files() {
        std::ofstream(hundredPath, std::ios::binary) << hundred;
        std::ofstream(twentyPath, std::ios::binary) << hundred.substr(0, 20u << 20);
    }
    static Files& Get() {
        static Files files;
        return files;
    }
};

// A local upload endpoint that reads the whole multipart body and answers 200.
class UploadServer {
public:
    UploadServer() {
        server_.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(std::to_string(req.files.size()), "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~UploadServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/upload"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

void BM_Md5_100MiB_UploaderTask(benchmark::State& state) {
    const std::string& bytes = Files::Get().hundred;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::string digest;
        engine::ThreadPool::QueueUserWorkItem([&] {
            digest = ScriptFramework::Util::md5(bytes);
            done.store(true, std::memory_order_release);
        });
        while (!done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(200));
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Md5_100MiB_UploaderTask)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Md5_100MiB_md5sum(benchmark::State& state) {
    const std::string command = "md5sum '" + Files::Get().hundredPath + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Files::Get().hundred.size()));
}
BENCHMARK(BM_Md5_100MiB_md5sum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload_20MiB_ZtFileUpload(benchmark::State& state) {
    engine::Debug::SetConsoleOutput(false);
    UploadServer server;
    engine::Engine::Start();
    Zt::ZtFileUpload::Init(1, server.Url());
    const std::string& path = Files::Get().twentyPath;
    for (auto _ : state) {
        bool finished = false;
        bool ok = false;
        Zt::ZtFileUpload::UploadFile("bench/twenty.bin", path, [&](bool success, const std::string&) {
            finished = true;
            ok = success;
        });
        while (!finished) {
            engine::Engine::Get().Step(1.0f / 60.0f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (!ok) state.SkipWithError("upload failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(20u << 20));
    Zt::ZtFileUpload::ResetForTests();
    engine::Engine::Shutdown();
}
BENCHMARK(BM_Upload_20MiB_ZtFileUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Upload_20MiB_curl(benchmark::State& state) {
    UploadServer server;
    const std::string command = "curl -s -S --fail -o /dev/null -H 'User-Agent: ztfileupload' -F appId=1 -F path=bench "
                                "-F fileMD5=0 -F 'file=@" +
                                Files::Get().twentyPath + ";type=application/octet-stream' '" + server.Url() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(20u << 20));
}
BENCHMARK(BM_Upload_20MiB_curl)->Unit(benchmark::kMillisecond)->UseRealTime();

// The uploader's whole job done by the tools: the file's MD5 (md5sum) first, then curl posting it
// in the form's "fileMD5" field.
void BM_Upload_20MiB_md5sum_then_curl(benchmark::State& state) {
    UploadServer server;
    const std::string& path = Files::Get().twentyPath;
    const std::string command = "sum=$(md5sum '" + path +
                                "' | cut -c1-32) && curl -s -S --fail -o /dev/null -H 'User-Agent: ztfileupload' -F appId=1 "
                                "-F path=bench -F fileMD5=$sum -F 'file=@" +
                                path + ";type=application/octet-stream' '" + server.Url() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum or curl failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(20u << 20));
}
BENCHMARK(BM_Upload_20MiB_md5sum_then_curl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
