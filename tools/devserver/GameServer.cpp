/*
 * Plays the server side of a length-prefixed protocol on the loopback address, either properly or
 * with one chosen fault per connection. An accept thread takes each connection, picks its fault by
 * order of arrival and starts a worker thread that serves the socket and closes it. A proper
 * session reads a frame, parses it and writes one answer, until the client leaves or asks to
 * close. connMutex_ guards the list of open sockets, which Stop uses to wake blocked workers; the
 * worker list belongs to the accept thread until Stop has joined that thread.
 */
#include "devserver/GameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "net/InputPacket.h"

namespace radav::devserver {

namespace {

bool ReadExactly(int fd, std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out + got, n - got, 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
        // would by default end the process. send may take only part of the bytes, hence the loop.
        const ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(w);
    }
    return true;
}

// Waits until the client closes its end (or the server stops, which shuts the socket down),
// throwing away what comes when drain is true. Without drain nothing is read for up to
// stallFor, then what comes is thrown away: a client that closed with bytes still queued sends
// its end only behind them.
void AwaitClientEnd(int fd, bool drain, const std::atomic<bool>& stopping,
                    std::chrono::milliseconds stallFor = std::chrono::milliseconds(0)) {
    std::uint8_t sink[16384];
    const auto stallEnd = std::chrono::steady_clock::now() + stallFor;
    while (!stopping.load()) {
        // With the default stallFor of 0 this switches to draining on the first pass; the Stall
        // fault passes 2 seconds.
        if (!drain && std::chrono::steady_clock::now() >= stallEnd) drain = true;
        // POLLRDHUP reports the client's end without reading, so queued bytes stay unread while
        // stalling. The 100 ms limit lets the loop look at stopping again.
        pollfd p{fd, static_cast<short>(drain ? POLLIN : POLLRDHUP), 0};
        const int r = ::poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) return;
        if (r <= 0) continue;
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0 && !drain) return;
        if (drain) {
            const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EINTR)) return;
        }
    }
}

// Low byte first: 0x1234 in 2 bytes goes out as 34 12.
void PutLE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF));
}

}  // namespace

GameServer::GameServer(Log log) : log_(std::move(log)) {}

GameServer::~GameServer() { Stop(); }

std::vector<std::uint8_t> GameServer::Frame(std::uint16_t cmd, std::int16_t errorCode, const std::string& body,
                                            std::uint32_t index) {
    std::vector<std::uint8_t> frame;
    // The length counts what follows its own 4 bytes: 2 for cmd, 4 for index, 2 for the mark and 2
    // for the error code, plus the body. A body of "{}" gives 12, in a frame of 16 bytes.
    const std::uint32_t length = static_cast<std::uint32_t>(10 + body.size());
    PutLE(frame, length, 4);
    PutLE(frame, cmd, 2);
    PutLE(frame, index, 4);
    PutLE(frame, 0, 2);  // mark: plain body
    PutLE(frame, static_cast<std::uint16_t>(errorCode), 2);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

void GameServer::Say(const std::string& line) {
    if (!log_) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    log_(line);
}

void GameServer::Start(int port) {
    if (listenFd_ >= 0) throw std::runtime_error("game server already started");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        // Saved first, because close may change errno.
        const std::string error = std::strerror(errno);
        ::close(listenFd_);
        listenFd_ = -1;
        throw std::runtime_error("game server cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error);
    }
    // With port 0 the system picks one; reading the address back gives the real number.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void GameServer::Stop() {
    if (listenFd_ < 0) return;
    // Set before the sockets are shut down, so threads woken by that see it and leave. Shutting
    // down the listening socket is what wakes a blocked accept.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    if (acceptThread_.joinable()) acceptThread_.join();
    listenFd_ = -1;
    {
        // shutdown wakes workers blocked in recv but leaves closing to them. The lock must be
        // released before the joins, because each worker takes it to remove its socket.
        std::lock_guard<std::mutex> lock(connMutex_);
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
    workers_.clear();
}

void GameServer::ReapFinishedWorkers() {
    // Accept thread only (Stop joins the accept thread before it touches the list).
    for (auto it = workers_.begin(); it != workers_.end();) {
        // done is set after Serve has returned, so this join is short and cannot wait on
        // connMutex_, which the caller holds.
        if (it->done->load()) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void GameServer::AcceptLoop() {
    while (!stopping_) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // closed by Stop
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(connMutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        ReapFinishedWorkers();
        const int index = accepted_++;
        // Faults repeat in order of arrival: with three of them, connections 0 to 4 get 0, 1, 2,
        // 0, 1. With none, every connection is a proper session.
        const Fault fault = faults_.empty() ? Fault::Session : faults_[static_cast<std::size_t>(index) % faults_.size()];
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(Worker{std::thread([this, fd, fault, done] {
                                      Serve(fd, fault);
                                      done->store(true);
                                  }),
                                  done});
    }
}

bool GameServer::ParseFault(std::string_view name, Fault& fault) {
    static constexpr std::pair<std::string_view, Fault> kNames[] = {
        {"session", Fault::Session},   {"close", Fault::CloseAtOnce}, {"midframe", Fault::CloseMidFrame},
        {"toolong", Fault::TooLong},   {"negative", Fault::Negative}, {"garbage", Fault::Garbage},
        {"stall", Fault::Stall},       {"silence", Fault::Silence},
    };
    for (const auto& [text, value] : kNames) {
        // Exact match only; an unknown name leaves fault as it was.
        if (text == name) {
            fault = value;
            return true;
        }
    }
    return false;
}

void GameServer::Serve(int fd, Fault fault) {
    Say("game server: client connected");
    switch (fault) {
        case Fault::Session:
            ServeSession(fd);
            break;
        case Fault::CloseAtOnce:
            break;
        case Fault::CloseMidFrame: {
            std::uint8_t prefix[4];
            // The frame is 34 bytes and 17 go out: the whole length prefix, which promises 30
            // bytes, and 13 of those. Reading 4 bytes first means the cut comes only after the
            // client has sent something.
            std::vector<std::uint8_t> answer = Frame(kLogin, 0, std::string(20, 'x'));
            if (ReadExactly(fd, prefix, 4)) {
                answer.resize(answer.size() / 2);
                WriteAll(fd, answer);
            }
            break;
        }
        case Fault::TooLong:
        case Fault::Negative: {
            // One above the limit, or a value that is negative when read as signed 32 bits. The
            // negative one is sent with no bytes behind it.
            const std::uint32_t length = fault == Fault::TooLong ? kMaxFrame + 1u : 0xFFFFFFF9u;  // -7
            // The length's bytes, then (for a length the client could read) that many bytes.
            std::vector<std::uint8_t> bytes(fault == Fault::TooLong ? 4 + length : 4, 0x5A);
            for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
            WriteAll(fd, bytes);
            AwaitClientEnd(fd, true, stopping_);
            break;
        }
        case Fault::Garbage:
            // The stray bytes come before any answer; after them requests are served as usual.
            if (WriteAll(fd, {0xFF, 0xFF, 0xFF, 0x7F, 0x13, 0x37})) ServeSession(fd);
            break;
        case Fault::Stall:
            AwaitClientEnd(fd, false, stopping_, std::chrono::seconds(2));
            break;
        case Fault::Silence:
            AwaitClientEnd(fd, true, stopping_);
            break;
    }
    ::shutdown(fd, SHUT_RDWR);
    {
        // Removal and close happen under one lock: otherwise the system could give the number to a
        // new socket while it is still listed, and Stop would shut down the wrong one.
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            if (*it == fd) {
                connections_.erase(it);
                break;
            }
        }
        ::close(fd);
    }
    Say("game server: client gone");
}

void GameServer::ServeSession(int fd) {
    const auto started = std::chrono::steady_clock::now();
    bool open = true;
    while (open && !stopping_) {
        std::uint8_t prefix[4];
        if (!ReadExactly(fd, prefix, 4)) break;
        const std::uint32_t length = static_cast<std::uint32_t>(prefix[0]) | (static_cast<std::uint32_t>(prefix[1]) << 8) |
                                     (static_cast<std::uint32_t>(prefix[2]) << 16) | (static_cast<std::uint32_t>(prefix[3]) << 24);
        // Below 10 the fixed fields do not fit. The value is unsigned, so a negative length such
        // as -7 reads as 4294967289 and fails the upper limit, which also bounds the buffer
        // allocated next.
        if (length < 10 || length > static_cast<std::uint32_t>(kMaxFrame)) {
            Say("game server: bad frame length " + std::to_string(length) + "; connection closed");
            break;
        }
        std::vector<std::uint8_t> frame(length);
        if (!ReadExactly(fd, frame.data(), frame.size())) break;
        std::uint16_t cmd = 0;
        std::string body;
        try {
            Corlanix::TCP::InputPacket packet(std::span<const std::uint8_t>(frame), static_cast<int>(length), false);
            cmd = packet.CommandID();
            body.assign(packet.Body().begin(), packet.Body().end());
        } catch (const std::exception& e) {
            Say(std::string("game server: unreadable packet (") + e.what() + "); connection closed");
            break;
        }
        std::vector<std::uint8_t> answer;
        if (cmd == kLogin) {
            // A body that is not JSON, or has no text under "account", logs in as guest; no login
            // is refused.
            std::string account = "guest";
            try {
                const auto j = nlohmann::json::parse(body);
                if (j.is_object() && j.contains("account") && j["account"].is_string()) account = j["account"];
            } catch (const std::exception&) {
            }
            Say("game server: login of '" + account + "'");
            answer = Frame(kLogin, 0, nlohmann::json{{"welcome", "Welcome, " + account + "!"}, {"account", account}}.dump());
        } else if (cmd == kHeartbeat) {
            Say("game server: heartbeat");
            // Seconds since this session began, on a clock that does not jump with the system
            // time.
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            answer = Frame(kHeartbeat, 0, nlohmann::json{{"time", seconds}}.dump());
        } else if (cmd == kClose) {
            Say("game server: close asked");
            answer = Frame(kClose, 0, nlohmann::json{{"bye", true}}.dump());
            // The loop ends only after the answer below is written.
            open = false;
        } else {
            Say("game server: unknown command " + std::to_string(cmd));
            answer = Frame(cmd, 1, "{}");
        }
        if (!WriteAll(fd, answer)) break;
    }
}

}  // namespace radav::devserver
