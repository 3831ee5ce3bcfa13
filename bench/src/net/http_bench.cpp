// HTTP results delivered per second on loopback: through the HTTP client (engine requests,
// routines on the routine host, once-per-frame delivery) beside the same GET requests made with
// libcurl directly (a multi handle running the batch at once), in the same run. The frames run
// back to back, giving the processor up between them while a result is awaited.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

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

// A minimal loopback HTTP server: one thread answers each connection with the same small
// response in one write and closes it, so the server costs the same for both sides.
class Server {
public:
    Server() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 256) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Server() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hello"; }

private:
    void Serve() {
        static const std::string kResponse =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            ::send(client, kResponse.data(), kResponse.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

Server& TheServer() {
    static Server server;
    return server;
}

class Pump : public engine::GameBehaviour {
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
            while (delivered < target) {
                engine::Engine::Get().Step(1.0f / 30.0f);
                // Between frames a frame loop gives the processor up, as the player's does: a
                // loop that never does competes with the transfer thread it waits for.
                if (delivered < target) std::this_thread::yield();
            }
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
