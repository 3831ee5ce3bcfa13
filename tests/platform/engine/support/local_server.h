#pragma once
// A local HTTP(S) server on 127.0.0.1 with an ephemeral port, run on its own thread for the
// length of a test, a gate that test handlers can hold a response on, and a port nobody
// listens on.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

template <class ServerType = httplib::Server>
class LocalServer {
public:
    template <class... Args>
    explicit LocalServer(Args&&... args) : server_(std::forward<Args>(args)...) {
        // One request per connection, so no worker thread idles on a kept-alive socket.
        server_.set_keep_alive_max_count(1);
        server_.set_keep_alive_timeout(1);
    }
    ~LocalServer() { Stop(); }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    ServerType& server() { return server_; }

    // Binds 127.0.0.1 on a free port and starts serving. Throws when it cannot bind.
    void Start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("LocalServer: cannot bind 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }

    void Stop() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string Url(const std::string& path, const std::string& scheme = "http", const std::string& host = "127.0.0.1") const {
        return scheme + "://" + host + ":" + std::to_string(port_) + path;
    }

private:
    ServerType server_;
    int port_ = 0;
    std::thread thread_;
};

// Handlers wait on a gate until the test opens it (or a safety limit passes, so a failing test
// can never hang its server).
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// A loopback port that was free a moment ago (bound and closed again), so nothing listens
// there; 0 when none could be had.
inline int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace testsupport
