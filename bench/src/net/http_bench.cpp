// HTTP results delivered per second on loopback: through the HTTP client (engine requests,
// routines on the routine host, once-per-frame delivery) beside the same GET requests made with
// libcurl directly (a multi handle running the batch at once), in the same run.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "net/YarrowhallHttpClient.h"

namespace {

using Corlanix::Net::HttpData;
using Corlanix::Net::YarrowhallHttpClient;

class Server {
public:
    Server() {
        server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hello"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

Server& TheServer() {
    static Server server;
    return server;
}

class Pump : public engine::MonoBehaviour {
public:
    std::string TypeName() const override { return "Bench.HttpPump"; }
    void Update() override { client->releaseMessage(); }
    std::shared_ptr<YarrowhallHttpClient> client;
};

void BM_ClientResultsDelivered(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const std::string url = TheServer().Url();
    engine::Debug::SetConsoleOutput(false);
    engine::Engine::Start();
    {
        auto client = std::make_shared<YarrowhallHttpClient>();
        auto object = engine::GameObject::Create("Pump");
        object->AddComponent<Pump>()->client = client;
        long delivered = 0;
        client->ReceiveHttpHandler.Add([&](const std::string&, const HttpData& data) {
            if (!std::get<std::string>(data).empty()) ++delivered;
        });
        for (auto _ : state) {
            const long target = delivered + batch;
            for (int i = 0; i < batch; ++i) client->get(std::to_string(i), url);
            while (delivered < target) engine::Engine::Get().Step(1.0f / 30.0f);
        }
        state.SetItemsProcessed(state.iterations() * batch);
    }
    engine::Engine::Shutdown();
}

size_t Discard(char*, size_t size, size_t count, void* sink) {
    *static_cast<long*>(sink) += static_cast<long>(size * count);
    return size * count;
}

void BM_CurlDirect(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const std::string url = TheServer().Url();
    CURLM* multi = curl_multi_init();
    long bytes = 0;
    for (auto _ : state) {
        std::vector<CURL*> handles;
        for (int i = 0; i < batch; ++i) {
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_multi_add_handle(multi, easy);
            handles.push_back(easy);
        }
        int running = 1;
        while (running > 0) {
            curl_multi_perform(multi, &running);
            if (running > 0) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        for (CURL* easy : handles) {
            curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
        }
    }
    curl_multi_cleanup(multi);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace

BENCHMARK(BM_ClientResultsDelivered)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_CurlDirect)->Arg(1)->Arg(16)->UseRealTime();
