#pragma once
// A game server for tests, in this process on 127.0.0.1 and an ephemeral port. Every accepted
// connection runs the handler the test gives on a thread of its own; the handlers below speak
// the frame format (4-byte little-endian length, then that many bytes) in the ways the client
// must cope with: echo, close in the middle of a frame, send lengths it must refuse, stop
// reading, send garbage.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "net/NetworkStream.h"

namespace nettest {

using Bytes = std::vector<std::uint8_t>;

// The full frame of a packet: prefix, header and body.
Bytes Frame(std::uint16_t cmd, std::int32_t index, std::int16_t mark, std::int16_t err, std::span<const std::uint8_t> body);
// A prefix of the given length value followed by content.
Bytes Prefixed(std::span<const std::uint8_t> content);
Bytes LengthPrefix(std::int32_t length);

class TestGameServer;

// The server's end of one accepted connection.
class ServerConnection {
public:
    ServerConnection(int fd, TestGameServer& server);
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // One frame without its prefix; none when the peer closed (or a length outside 0..1 MiB).
    std::optional<Bytes> ReadFrame();
    // Reads whatever arrives next (up to max bytes); empty when the peer closed.
    Bytes ReadSome(std::size_t max = 65536);
    bool WriteRaw(std::span<const std::uint8_t> bytes);
    bool WriteFrame(std::span<const std::uint8_t> content);
    // Closes the connection (the handler should return soon after).
    void Close();
    // Blocks until the server stops or the peer closes (without reading anything).
    void WaitUntilStopped();
    int index() const { return index_; }

private:
    friend class TestGameServer;
    int fd_;
    int index_ = 0;
    TestGameServer& server_;
    Corlanix::TCP::SocketStream stream_;
};

using Handler = std::function<void(ServerConnection&)>;

// Frames the server read, for the test to look at and wait on. Any thread.
class FrameLog {
public:
    void Add(int connection, Bytes frame);
    // Waits until at least n frames are in; false after the time-out.
    bool WaitFor(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    std::vector<Bytes> Frames() const;
    std::vector<int> Connections() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Bytes> frames_;
    std::vector<int> connections_;
};

class TestGameServer {
public:
    explicit TestGameServer(Handler handler);
    ~TestGameServer();
    TestGameServer(const TestGameServer&) = delete;
    TestGameServer& operator=(const TestGameServer&) = delete;

    int port() const { return port_; }
    int AcceptedCount() const;
    bool WaitForConnections(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Connections whose handler has returned.
    int EndedCount() const;
    bool WaitForEnded(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    // Stops accepting, closes every connection and joins every thread.
    void Stop();
    bool stopping() const { return stopping_.load(); }

    // Reads frames and writes each back; logs them when a log is given.
    static Handler Echo(std::shared_ptr<FrameLog> log = nullptr);
    // Writes back whatever bytes arrive, as they arrive.
    static Handler ByteEcho();
    // Reads one frame, then sends the first half of a frame of 20 bytes and closes.
    static Handler CloseMidFrame();
    // Sends a length prefix of the given value (and, for a length of 0..1 MiB, that many bytes),
    // then waits until the client goes.
    static Handler SendLength(std::int32_t length);
    // Never reads: waits until the server stops or the client goes.
    static Handler StallReading();
    // Sends the bytes as they are, then echoes frames.
    static Handler SendGarbage(Bytes bytes);

private:
    void AcceptLoop();

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    // One thread per connection; a finished one is joined when the next connection comes, so
    // that hundreds of connections in a row hold only the threads of the open ones.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> threads_;
    std::vector<int> openFds_;
    int accepted_ = 0;
    int ended_ = 0;
    friend class ServerConnection;
};

}  // namespace nettest
