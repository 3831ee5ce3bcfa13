/*
 * Builds length-prefixed frames and runs a loopback server that answers a client with scripted
 * behaviour. One thread accepts; each accepted socket gets a worker that wraps it in a
 * ServerConnection, runs the handler on it and then counts it as ended. The mutex guards the open
 * descriptors, the workers and the counters, and the condition variable wakes tests waiting on
 * those counters. Stopping goes from the listener to the open sockets to the workers, so that
 * nothing new can start while the rest is joined.
 */
#include "support/TestGameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nettest {

namespace {

// Emits the low byte first: v = 0x0102 with n = 2 gives 02 01. Bits above the n bytes are dropped.
void PutLE(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

constexpr std::int32_t kMaxTestFrame = 1 << 20;

}  // namespace

Bytes LengthPrefix(std::int32_t length) {
    Bytes out;
    PutLE(out, static_cast<std::uint32_t>(length), 4);
    return out;
}

Bytes Prefixed(std::span<const std::uint8_t> content) {
    Bytes out = LengthPrefix(static_cast<std::int32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes Frame(std::uint16_t cmd, std::int32_t index, std::int16_t mark, std::int16_t err, std::span<const std::uint8_t> body) {
    Bytes out;
    // The prefix counts what follows it, not itself: a 6-byte body gives 16 in the prefix and 20
    // bytes in all.
    PutLE(out, static_cast<std::uint32_t>(body.size() + 10), 4);
    PutLE(out, cmd, 2);
    PutLE(out, static_cast<std::uint32_t>(index), 4);
    PutLE(out, static_cast<std::uint16_t>(mark), 2);
    PutLE(out, static_cast<std::uint16_t>(err), 2);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// ---- FrameLog ----

void FrameLog::Add(int connection, Bytes frame) {
    {
        // Both lists grow under one lock, so entry i of one belongs to entry i of the other.
        std::lock_guard lock(mutex_);
        frames_.push_back(std::move(frame));
        connections_.push_back(connection);
    }
    cv_.notify_all();
}

bool FrameLog::WaitFor(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
}

std::vector<Bytes> FrameLog::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::vector<int> FrameLog::Connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// ---- ServerConnection ----

ServerConnection::ServerConnection(int fd, TestGameServer& server) : fd_(fd), server_(server), stream_(fd) {}

ServerConnection::~ServerConnection() {
    // Removing and closing the descriptor under the server's lock keeps Stop from shutting down a
    // number that the system has already given to another socket.
    std::lock_guard lock(server_.mutex_);
    server_.openFds_.erase(std::remove(server_.openFds_.begin(), server_.openFds_.end(), fd_), server_.openFds_.end());
    ::close(fd_);
}

std::optional<Bytes> ServerConnection::ReadFrame() {
    std::uint8_t header[4];
    if (!Corlanix::TCP::NetworkStreamExtensions::ReadExactly(stream_, header, 4)) return std::nullopt;
    // The top byte is widened to unsigned before its shift, since moving a set high bit into an
    // int's sign would overflow.
    const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(header[0]) | header[1] << 8 |
                                                  header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24);
    // Checked before the buffer is allocated, so a wild length ends the reading instead of
    // claiming memory. Length 0 passes and yields an empty frame, which is not the same as none.
    if (length < 0 || length > kMaxTestFrame) return std::nullopt;
    Bytes content(static_cast<std::size_t>(length));
    if (length > 0 && !Corlanix::TCP::NetworkStreamExtensions::ReadExactly(stream_, content.data(), length)) {
        return std::nullopt;
    }
    return content;
}

Bytes ServerConnection::ReadSome(std::size_t max) {
    Bytes out(max);
    const int n = Corlanix::TCP::NetworkStreamExtensions::ReadSafely(stream_, out.data(), 0, static_cast<int>(max));
    // A failed read and a closed peer both end up as an empty result, which handlers take as the
    // end.
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

bool ServerConnection::WriteRaw(std::span<const std::uint8_t> bytes) {
    // A write to a client that has gone is an expected outcome here, so the exception becomes
    // false and the handler can simply return.
    try {
        Corlanix::TCP::SocketStream::WriteAll(fd_, bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ServerConnection::WriteFrame(std::span<const std::uint8_t> content) { return WriteRaw(Prefixed(content)); }

// Only shuts the socket down; the descriptor stays valid for the handler until the destructor
// closes it.
void ServerConnection::Close() { ::shutdown(fd_, SHUT_RDWR); }

void ServerConnection::WaitUntilStopped() {
    while (!server_.stopping()) {
        // Only the peer's hang-up is asked for, so unread data does not wake the poll; POLLHUP and
        // POLLERR are reported unasked. The 20 ms limit lets the loop notice a server stop.
        pollfd p{fd_, POLLRDHUP, 0};
        const int r = ::poll(&p, 1, 20);
        if (r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return;
    }
}

// ---- TestGameServer ----

TestGameServer::TestGameServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("test server: socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one; getsockname below reads back which, so servers can
    // run side by side.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("test server: bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the thread uses the listening socket at once and a throw above must
    // not leave a thread running.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestGameServer::~TestGameServer() { Stop(); }

void TestGameServer::AcceptLoop() {
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // the listening socket was shut down
        }
        // Catches a connection accepted just as Stop begins, before a worker is made for it.
        if (stopping_.load()) {
            ::close(fd);
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Held to the end of the pass, so the count, the descriptor and the worker appear together
        // to anyone who takes the lock.
        std::lock_guard lock(mutex_);
        const int index = accepted_++;
        openFds_.push_back(fd);
        // Joining under the lock cannot deadlock: a worker sets done as its last step, after it
        // has finished with the mutex.
        std::erase_if(threads_, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back(Worker{std::thread([this, fd, index, done] {
            {
                // The inner scope destroys the connection before ended_ grows, so a test that sees
                // the count knows the socket is closed.
                ServerConnection conn(fd, *this);
                conn.index_ = index;
                // An exception leaving a thread's function would end the whole test process, so a
                // throwing handler just ends its connection.
                try {
                    handler_(conn);
                } catch (...) {
                }
            }
            {
                std::lock_guard l(mutex_);
                ++ended_;
            }
            cv_.notify_all();
            done->store(true);
        }),
                                  done});
        cv_.notify_all();
    }
}

int TestGameServer::AcceptedCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

bool TestGameServer::WaitForConnections(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

int TestGameServer::EndedCount() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

bool TestGameServer::WaitForEnded(int n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return ended_ >= n; });
}

void TestGameServer::Stop() {
    // The exchange lets the first call do the work; the destructor after an explicit Stop returns
    // here.
    if (stopping_.exchange(true)) return;
    ::shutdown(listenFd_, SHUT_RDWR);
    // Once the accept thread is gone no worker can be added, so the lists handled below are final.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<Worker> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        // Workers are moved out and joined without the lock, because each needs it to close its
        // socket and count itself.
        threads.swap(threads_);
    }
    for (auto& w : threads) w.thread.join();
    ::close(listenFd_);
}

// ---- handlers ----

Handler TestGameServer::Echo(std::shared_ptr<FrameLog> log) {
    return [log](ServerConnection& c) {
        while (auto frame = c.ReadFrame()) {
            if (log) log->Add(c.index(), *frame);
            if (!c.WriteFrame(*frame)) return;
        }
    };
}

Handler TestGameServer::ByteEcho() {
    return [](ServerConnection& c) {
        for (;;) {
            Bytes got = c.ReadSome();
            if (got.empty() || !c.WriteRaw(got)) return;
        }
    };
}

Handler TestGameServer::CloseMidFrame() {
    return [](ServerConnection& c) {
        if (!c.ReadFrame()) return;
        // Promises 20 bytes but sends 10 after the prefix, so the client is left waiting for the
        // other half when the end comes.
        Bytes half = LengthPrefix(20);
        half.resize(4 + 10, 0x11);
        c.WriteRaw(half);
        c.Close();
    };
}

Handler TestGameServer::SendLength(std::int32_t length) {
    return [length](ServerConnection& c) {
        Bytes out = LengthPrefix(length);
        // A length outside the range goes out as a bare prefix: -1 sends 4 bytes, while 5 sends 9.
        if (length >= 0 && length <= kMaxTestFrame) out.resize(4 + static_cast<std::size_t>(length), 0x5A);
        c.WriteRaw(out);
        // Reading on and dropping the frames keeps the connection open, so it is the client that
        // has to end it.
        while (c.ReadFrame()) {
        }
    };
}

Handler TestGameServer::StallReading() {
    return [](ServerConnection& c) { c.WaitUntilStopped(); };
}

Handler TestGameServer::SendGarbage(Bytes bytes) {
    return [bytes](ServerConnection& c) {
        c.WriteRaw(bytes);
        while (auto frame = c.ReadFrame()) {
            if (!c.WriteFrame(*frame)) return;
        }
    };
}

}  // namespace nettest
