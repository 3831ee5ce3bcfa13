#include "net/Client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/Logger.h"
#include "net/ManualResetEvent.h"

namespace Corlanix::TCP {

namespace {

// A file descriptor closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A connect failure with the platform's reason.
class SocketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connect was cancelled by Disconnect.
struct ConnectCancelled {};

// Counts the receive threads still running. The threads are detached, so one may still be
// leaving ThreadEnded while the process ends: the counter's destruction at exit waits (briefly)
// for the last of them to let go of its lock, so none notifies a destroyed condition variable.
struct ThreadCounter {
    std::mutex mutex;
    std::condition_variable cv;
    int count = 0;
    ThreadCounter() = default;
    ThreadCounter(const ThreadCounter&) = delete;
    ThreadCounter& operator=(const ThreadCounter&) = delete;
    ~ThreadCounter() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(2), [this] { return count == 0; });
    }
};

ThreadCounter& Threads() {
    static ThreadCounter counter;
    return counter;
}

void ThreadStarted() {
    std::lock_guard lock(Threads().mutex);
    ++Threads().count;
}

void ThreadEnded() {
    ThreadCounter& t = Threads();
    // Notified under the lock: a waiter that sees the count reach 0 may end the process, and
    // must not find this thread still inside the condition variable.
    std::lock_guard lock(t.mutex);
    --t.count;
    t.cv.notify_all();
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

namespace detail {

// The frames waiting to be written, back to back in one buffer. The send thread swaps the buffer
// for the one it has just written, and a Flush swaps in the main thread's deferred frames when
// none wait, so that the buffers keep their room and a running connection allocates nothing per
// frame; while it holds a batch nothing else is taken, so bytes leave in order. Any thread.
class SendBuffer {
public:
    // Takes every waiting byte into out (whose old content is dropped) for the caller to write;
    // false when none wait or the last batch taken is still being written. A true take must end with Done.
    bool Take(std::vector<std::uint8_t>& out) {
        out.clear();
        std::lock_guard lock(mutex_);
        if (writing_ || pending_.empty()) return false;
        pending_.swap(out);
        writing_ = true;
        return true;
    }
    // Ends a take; unwritten (the bytes of the batch that did not leave) go back to the front.
    void Done(std::span<const std::uint8_t> unwritten = {}) {
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.begin(), unwritten.begin(), unwritten.end());
        writing_ = false;
    }
    // Adds frames (whole, back to back) after the waiting ones and empties frames, which keeps a
    // buffer's room: the waiting buffer itself when none waited.
    void Hand(std::vector<std::uint8_t>& frames) {
        {
            std::lock_guard lock(mutex_);
            if (pending_.empty()) {
                pending_.swap(frames);
            } else {
                pending_.insert(pending_.end(), frames.begin(), frames.end());
            }
        }
        frames.clear();
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::uint8_t> pending_;
    bool writing_ = false;
};

// One connection attempt and, when it succeeds, its life: shared by the main thread (until it
// lets go), the receive thread and the send thread.
struct Connection {
    std::string ip;
    int port = 0;
    bool noDelay = true;
    int sendTimeoutMs = 5000;
    int maxMessageSize = 65536;

    std::shared_ptr<EventQueue> receiveQueue;
    SendBuffer sendQueue;
    ManualResetEvent sendPending;

    std::atomic<bool> connecting{true};
    std::atomic<bool> connected{false};
    std::atomic<bool> stop{false};

    // Guards fd against Disconnect shutting down a socket the receive thread is closing.
    std::mutex fdMutex;
    int fd = -1;      // the connected socket, owned by the receive thread
    UniqueFd wakeFd;  // set by Disconnect to cancel a connect under way

    // Connected and Disconnected, handed over at once.
    void Queue(EventType type) { receiveQueue->Push(type); }

    // Why the connection ended or could not be made, in the transport's words: the first reason
    // given stays. The threads give it before they queue Disconnected; none when Stop ended it.
    void SetEndReason(std::string why) {
        std::lock_guard lock(reasonMutex);
        if (endReason.empty() && !stop.load()) endReason = std::move(why);
    }
    std::string EndReason() {
        std::lock_guard lock(reasonMutex);
        return endReason;
    }
    std::mutex reasonMutex;
    std::string endReason;

    // Main thread. Stops both threads; a connect under way gives up at its next step.
    void Stop() {
        {
            std::lock_guard lock(fdMutex);
            stop.store(true);
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        if (wakeFd.Get() >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd.Get(), &one, sizeof one);
        }
        sendPending.Set();
    }
};

}  // namespace detail

namespace {

using detail::Connection;

// Waits for a non-blocking connect on s, or for the cancel event.
void AwaitConnect(Connection& c, int s) {
    pollfd fds[2] = {{s, POLLOUT, 0}, {c.wakeFd.Get(), POLLIN, 0}};
    const nfds_t nfds = c.wakeFd.Get() >= 0 ? 2 : 1;
    for (;;) {
        const int r = ::poll(fds, nfds, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SocketError(ErrnoText(errno));
        }
        if (nfds == 2 && (fds[1].revents & POLLIN) != 0) throw ConnectCancelled{};
        if (fds[0].revents != 0) return;
    }
}

// Resolves the host and connects to its addresses in turn; the first that accepts wins.
UniqueFd ConnectBlocking(Connection& c) {
    if (c.ip.empty()) throw SocketError("no host given");
    if (c.port <= 0 || c.port > 65535) throw SocketError("port " + std::to_string(c.port) + " out of range");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(c.port);
    const int rc = ::getaddrinfo(c.ip.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) throw SocketError(rc == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

    std::string lastError = "no address found";
    for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        if (c.stop.load()) throw ConnectCancelled{};
        UniqueFd s(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
        if (s.Get() < 0) {
            lastError = ErrnoText(errno);
            continue;
        }
        int err = 0;
        if (::connect(s.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                lastError = ErrnoText(errno);
                continue;
            }
            AwaitConnect(c, s.Get());
            socklen_t len = sizeof err;
            if (::getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        if (err != 0) {
            lastError = ErrnoText(err);
            continue;
        }
        const int flags = ::fcntl(s.Get(), F_GETFL);
        if (flags < 0 || ::fcntl(s.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            lastError = ErrnoText(errno);
            continue;
        }
        return s;
    }
    throw SocketError(lastError);
}

void Configure(const Connection& c, int fd) {
    const int noDelay = c.noDelay ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    timeval tv{};
    tv.tv_sec = c.sendTimeoutMs / 1000;
    tv.tv_usec = static_cast<suseconds_t>((c.sendTimeoutMs % 1000) * 1000);
    if (c.sendTimeoutMs > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A written batch buffer larger than this is let go rather than kept for the next batch.
constexpr std::size_t kKeptSendBuffer = 1 << 20;

void SendLoop(const std::shared_ptr<Connection>& c, int fd) {
    std::vector<std::uint8_t> payload;  // this thread's batch buffer, swapped with the queue's
    try {
        while (c->connected.load() && !c->stop.load()) {
            // Reset before taking: a Flush after the take sets the event again.
            c->sendPending.Reset();
            if (c->sendQueue.Take(payload)) {
                try {
                    SocketStream::WriteAll(fd, payload, c->sendTimeoutMs);
                } catch (const std::exception& e) {
                    c->sendQueue.Done();
                    Logger::Log(std::string("Send: stream.Write exception: ") + e.what());
                    c->SetEndReason(std::string("sending failed: ") + e.what());
                    break;
                }
                c->sendQueue.Done();
                if (payload.capacity() > kKeptSendBuffer) std::vector<std::uint8_t>().swap(payload);
            }
            if (c->stop.load()) break;
            // Asleep until the next Flush (or the end): never a wait on the processor.
            c->sendPending.Wait();
        }
    } catch (const std::exception& e) {
        Logger::Log(std::string("SendLoop Exception: connectionId=0 reason: ") + e.what());
        c->SetEndReason(std::string("sending failed: ") + e.what());
    }
    // Close the stream: the receive loop wakes on its failed read and ends the connection.
    ::shutdown(fd, SHUT_RDWR);
}

// The length of the next frame when the whole of it is among the bytes read ahead (read without
// waiting); -1 when it is not.
std::int64_t BufferedFrameLength(std::span<const std::uint8_t> buffered) {
    if (buffered.size() < 4) return -1;
    const std::uint32_t length = static_cast<std::uint32_t>(buffered[0]) | static_cast<std::uint32_t>(buffered[1]) << 8 |
                                 static_cast<std::uint32_t>(buffered[2]) << 16 |
                                 static_cast<std::uint32_t>(buffered[3]) << 24;
    return length <= buffered.size() - 4 ? static_cast<std::int64_t>(length) : -1;
}

void ReceiveLoop(const std::shared_ptr<Connection>& c, int fd) {
    c->Queue(EventType::Connected);
    EventQueue& events = *c->receiveQueue;
    try {
        SocketStream stream(fd);
        std::array<std::uint8_t, 4> header{};  // this thread's prefix buffer, reused
        std::vector<std::uint8_t> content;    // and its frame buffer
        auto lastWarning = std::chrono::steady_clock::now();
        for (;;) {
            const std::span<const std::uint8_t> buffered = stream.Buffered();
            const std::int64_t whole = BufferedFrameLength(buffered);
            if (whole >= 0 && whole <= c->maxMessageSize) {
                // Read ahead whole: straight from the read-ahead into the batch.
                events.Add(EventType::Data, buffered.subspan(4, static_cast<std::size_t>(whole)));
                stream.Consume(4 + static_cast<std::size_t>(whole));
            } else {
                // The frames read so far go to the main thread in one batch before a read that
                // may wait for the network; the frames of one socket read travel together.
                if (whole < 0) events.Publish();
                const auto result = Common::ReadMessageBlocking(stream, c->maxMessageSize, header, content);
                if (result == Common::FrameResult::NegativeLength) {
                    Logger::Log(
                        "ReceiveLoop: finished receive function for connectionId=0 reason: negative frame length");
                    c->SetEndReason("the server sent a frame of negative length");
                    break;
                }
                if (result == Common::FrameResult::TooLarge) c->SetEndReason("the server sent a frame over the size limit");
                if (result == Common::FrameResult::EndOfStream) c->SetEndReason("the server closed the connection");
                if (result != Common::FrameResult::Ok) break;
                events.Add(EventType::Data, content);
                if (content.capacity() > kKeptSendBuffer) std::vector<std::uint8_t>().swap(content);
            }
            const int count = c->receiveQueue->Count();
            if (count > Common::messageQueueSizeWarning.load()) {
                const auto now = std::chrono::steady_clock::now();
                if (now - lastWarning > std::chrono::seconds(10)) {
                    lastWarning = now;
                    Logger::Warning("ReceiveLoop: messageQueue is getting big(" + std::to_string(count) +
                                    "), try calling GetNextMessage more often. You can call it more than once per "
                                    "frame!");
                }
            }
        }
    } catch (const std::exception& e) {
        Logger::Log(std::string("ReceiveLoop: finished receive function for connectionId=0 reason: ") + e.what());
        c->SetEndReason(std::string("receiving failed: ") + e.what());
    }
    ::shutdown(fd, SHUT_RDWR);
    c->connected.store(false);
    // The frames still in the batch come before the end.
    events.Add(EventType::Disconnected);
    events.Publish();
}

void ReceiveThreadMain(std::shared_ptr<Connection> c) {
    bool loopStarted = false;
    std::thread sendThread;
    UniqueFd socket;
    try {
        socket = ConnectBlocking(*c);
        Configure(*c, socket.Get());
        {
            std::lock_guard lock(c->fdMutex);
            if (c->stop.load()) throw ConnectCancelled{};
            c->fd = socket.Get();
        }
        // Connected before no longer connecting: Disconnect always sees one of the two.
        c->connected.store(true);
        c->connecting.store(false);
        sendThread = std::thread(SendLoop, c, socket.Get());
        loopStarted = true;
        ReceiveLoop(c, socket.Get());
    } catch (const SocketError& e) {
        Logger::Log("Client Recv: failed to connect to ip=" + c->ip + " port=" + std::to_string(c->port) +
                    " reason=" + e.what());
        c->SetEndReason(e.what());
    } catch (const ConnectCancelled&) {
        // Disconnect ended the attempt: nothing to log.
    } catch (const std::exception& e) {
        Logger::Error(std::string("Client Recv Exception: ") + e.what());
        c->SetEndReason(e.what());
    } catch (...) {
        Logger::Error("Client Recv Exception: unknown failure");
        c->SetEndReason("unknown failure");
    }
    c->connected.store(false);
    c->connecting.store(false);
    // Every attempt that did not reach the receive loop still reports its end exactly once.
    if (!loopStarted) c->Queue(EventType::Disconnected);
    c->stop.store(true);
    c->sendPending.Set();
    if (sendThread.joinable()) sendThread.join();
    {
        std::lock_guard lock(c->fdMutex);
        c->fd = -1;
    }
    socket.Reset();
}

}  // namespace

Client::~Client() { Disconnect(); }

bool Client::Connected() const { return client && client->connected.load(); }

bool Client::Connecting() const { return client && client->connecting.load(); }

std::string Client::LastError() const { return client ? client->EndReason() : std::string(); }

void Client::Connect(const std::string& ip, int port) { Connect(false, ip, port); }

void Client::Connect(bool /*ipv6*/, const std::string& ip, int port) {
    if (Connecting() || Connected()) return;
    auto c = std::make_shared<Connection>();
    c->ip = ip;
    c->port = port;
    c->noDelay = NoDelay;
    c->sendTimeoutMs = SendTimeout;
    c->maxMessageSize = MaxMessageSize;
    c->wakeFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Events of an earlier connection that were not drained are dropped with its queue.
    receiveQueue = std::make_shared<EventQueue>();
    c->receiveQueue = receiveQueue;
    deferred_.clear();
    client = c;
    ThreadStarted();
    try {
        std::thread(
            [c] {
                ReceiveThreadMain(c);
                ThreadEnded();
            })
            .detach();
    } catch (const std::exception& e) {
        ThreadEnded();
        Logger::Error(std::string("Client Recv Exception: ") + e.what());
        c->connecting.store(false);
        c->SetEndReason(e.what());
        c->Queue(EventType::Disconnected);
    }
}

bool Client::SendAllowed() const {
    if (Connected()) return true;
    Logger::Warning("Client.Send: not connected!");
    return false;
}

void Client::TakeBack(std::size_t start) {
    deferred_.resize(start);
    if (deferred_.empty() && deferred_.capacity() > kKeptSendBuffer) std::vector<std::uint8_t>().swap(deferred_);
}

bool Client::SizeAllowed(std::size_t size) const {
    if (size <= static_cast<std::size_t>(MaxMessageSize)) return true;
    Logger::Error("Client.Send: message too big: " + std::to_string(size) + ". Limit: " + std::to_string(MaxMessageSize));
    return false;
}

bool Client::SendDeferred(std::span<const std::uint8_t> data) {
    if (!SendAllowed() || !SizeAllowed(data.size())) return false;
    // This thread's own buffer until the Flush: no lock, and no locked instruction that would
    // wait for the copy's stores, per frame.
    deferred_.insert(deferred_.end(), data.begin(), data.end());
    return true;
}

bool Client::Send(std::span<const std::uint8_t> data) {
    if (!SendDeferred(data)) return false;
    Flush();
    return true;
}

void Client::Flush() {
    if (!client || deferred_.empty()) return;
    client->sendQueue.Hand(deferred_);
    if (deferred_.capacity() > kKeptSendBuffer) std::vector<std::uint8_t>().swap(deferred_);
    client->sendPending.Set();
}

void Client::Disconnect() {
    deferred_.clear();
    if (!client) return;
    // Also a connection that ended on its own is told to stop and let go: its threads may still
    // be on their way out, and its record (with its wake-up descriptor) goes with this client's
    // hold on it rather than at the next Connect.
    client->Stop();
    client->connecting.store(false);
    client->connected.store(false);
    client->sendQueue.Clear();
    client.reset();
}

int Client::ActiveThreadCount() {
    std::lock_guard lock(Threads().mutex);
    return Threads().count;
}

bool Client::WaitForThreads(std::chrono::milliseconds timeout) {
    ThreadCounter& t = Threads();
    std::unique_lock lock(t.mutex);
    return t.cv.wait_for(lock, timeout, [&] { return t.count == 0; });
}

}  // namespace Corlanix::TCP
