// HTTP results delivered per second on loopback: through the HTTP client (engine requests,
// routines on the routine host, once-per-frame delivery) beside the same GET requests made with
// libcurl directly (a multi handle running the batch at once), in the same run. The frames run
// back to back, giving the processor up between them while a result is awaited.
// A second baseline does the client's job without the engine: libcurl on a transfer thread of
// its own, each body handed back to the waiting main thread, which waits the same way. The
// first baseline shows the whole cost of the design, the second the cost of the engine's part.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// libcurl's multi handle on a thread of its own: the main thread hands it URLs, it runs them
// and hands each body back. It sleeps on a condition while it has nothing to run and in curl's
// poll while it has, woken as the client's transfer thread is.
class CurlThread {
public:
    CurlThread() : multi_(curl_multi_init()), thread_([this] { Run(); }) {}
    ~CurlThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        work_.notify_one();
        curl_multi_wakeup(multi_);
        thread_.join();
        curl_multi_cleanup(multi_);
    }

    void Submit(const std::string& url) {
        bool notify = false;
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (submitted_.empty()) (idle_ ? notify : wake) = true;
            submitted_.push_back(url);
        }
        if (notify) work_.notify_one();
        if (wake) curl_multi_wakeup(multi_);
    }

    // Bodies handed back so far, read by the main thread.
    std::vector<std::string> TakeBodies() {
        std::vector<std::string> out;
        if (ready_.load(std::memory_order_acquire) == 0) return out;
        std::lock_guard lock(mutex_);
        out.swap(bodies_);
        ready_.store(0, std::memory_order_relaxed);
        return out;
    }

private:
    struct Transfer {
        CURL* easy = nullptr;
        std::string body;
    };

    static size_t Keep(char* data, size_t size, size_t count, void* sink) {
        static_cast<std::string*>(sink)->append(data, size * count);
        return size * count;
    }

    void Run() {
        std::vector<std::unique_ptr<Transfer>> active;
        for (;;) {
            std::vector<std::string> incoming;
            {
                std::unique_lock lock(mutex_);
                if (active.empty()) {
                    idle_ = true;
                    work_.wait(lock, [&] { return stop_ || !submitted_.empty(); });
                    idle_ = false;
                }
                if (stop_) break;
                incoming.swap(submitted_);
            }
            for (const std::string& url : incoming) {
                auto t = std::make_unique<Transfer>();
                t->easy = curl_easy_init();
                curl_easy_setopt(t->easy, CURLOPT_URL, url.c_str());
                curl_easy_setopt(t->easy, CURLOPT_WRITEFUNCTION, Keep);
                curl_easy_setopt(t->easy, CURLOPT_WRITEDATA, &t->body);
                curl_easy_setopt(t->easy, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
                curl_multi_add_handle(multi_, t->easy);
                active.push_back(std::move(t));
            }
            int running = 0;
            curl_multi_perform(multi_, &running);
            std::vector<std::string> done;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                auto it = std::find_if(active.begin(), active.end(),
                                       [&](const auto& t) { return t->easy == message->easy_handle; });
                curl_multi_remove_handle(multi_, (*it)->easy);
                curl_easy_cleanup((*it)->easy);
                done.push_back(std::move((*it)->body));
                active.erase(it);
            }
            if (!done.empty()) {
                std::lock_guard lock(mutex_);
                for (auto& body : done) bodies_.push_back(std::move(body));
                ready_.store(bodies_.size(), std::memory_order_release);
            }
            if (!active.empty()) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        for (auto& t : active) {
            curl_multi_remove_handle(multi_, t->easy);
            curl_easy_cleanup(t->easy);
        }
    }

    CURLM* multi_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::vector<std::string> submitted_;
    std::vector<std::string> bodies_;
    std::atomic<std::size_t> ready_{0};
    bool idle_ = false;
    bool stop_ = false;
    std::thread thread_;
};

void BM_CurlOnTransferThread(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    const std::string url = TheServer().Url();
    CurlThread curl;
    long delivered = 0;
    for (auto _ : state) {
        const long target = delivered + batch;
        for (int i = 0; i < batch; ++i) curl.Submit(url);
        while (delivered < target) {
            for (const std::string& body : curl.TakeBodies()) {
                if (!body.empty()) ++delivered;
            }
            if (delivered < target) std::this_thread::yield();
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

}  // namespace

BENCHMARK(BM_ClientResultsDelivered)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_CurlDirect)->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK(BM_CurlOnTransferThread)->Arg(1)->Arg(16)->UseRealTime();
