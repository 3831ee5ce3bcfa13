#pragma once
// A small game server for development, on 127.0.0.1 only, speaking the game-server frame format
// (4-byte little-endian length of header + body, 10-byte header, body). It answers the demo
// scripts' commands:
//   1001 login      body {"account": "..."} -> 1001 {"welcome": "Welcome, <account>!", "account": "..."}
//   1002 heartbeat  -> 1002 {"time": <server seconds>}
//   1003 close      -> 1003 {"bye": true}, then the connection is closed
// Any other command is answered with the same command id and error code 1. A frame longer than
// 65,536 bytes, or one that cannot be a packet, ends the connection. Each connection is served
// on a thread of its own; events are reported through the log callback (from those threads).
//
// With a fault list set (SetFaults), the accepted connections take its entries in turn, the
// first connection the first entry: the faults a client must survive (closed at once, closed in
// the middle of a frame, lengths it must refuse, garbage, a peer that stops reading, one that
// never answers), and Session, the plain service above.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace radav::devserver {

class GameServer {
public:
    static constexpr std::uint16_t kLogin = 1001;
    static constexpr std::uint16_t kHeartbeat = 1002;
    static constexpr std::uint16_t kClose = 1003;
    static constexpr int kMaxFrame = 65536;

    using Log = std::function<void(const std::string& line)>;

    enum class Fault : std::uint8_t {
        Session,        // the plain service
        CloseAtOnce,    // accepts and closes
        CloseMidFrame,  // reads one frame, sends the first half of an answer and closes
        TooLong,        // sends a length of 65,537 (and that many bytes) and waits for the client to go
        Negative,       // sends a negative length and waits for the client to go
        Garbage,        // sends bytes that are no frame, then serves as Session
        Stall,          // never reads: the client's writes fill the socket and stall
        Silence,        // reads everything and never answers
    };
    // The fault names as the command line gives them ("session", "close", "midframe", "toolong",
    // "negative", "garbage", "stall", "silence"); false for another name.
    static bool ParseFault(std::string_view name, Fault& fault);

    explicit GameServer(Log log = {});
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and starts accepting. Throws std::runtime_error.
    void Start(int port = 0);
    // The faults the next accepted connections take in turn; empty (the default): all Session.
    // Before Start.
    void SetFaults(std::vector<Fault> faults) { faults_ = std::move(faults); }
    // Connections accepted so far.
    int accepted() const { return accepted_.load(); }
    // Stops accepting, closes every connection and joins the threads.
    void Stop();
    int port() const { return port_; }

    // Frame helpers (also for tests): a whole frame with its prefix, and the parts of one.
    static std::vector<std::uint8_t> Frame(std::uint16_t cmd, std::int16_t errorCode, const std::string& body,
                                           std::uint32_t index = 0);

private:
    void AcceptLoop();
    void Serve(int fd, Fault fault);
    void ServeSession(int fd);
    void Say(const std::string& line);

    Log log_;
    std::mutex logMutex_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<Fault> faults_;
    std::atomic<int> accepted_{0};
    std::thread acceptThread_;
    // One thread per connection; a finished one is joined when the next connection comes, so a
    // server that runs for hours holds only the threads of its open connections.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void ReapFinishedWorkers();

    std::mutex connMutex_;
    std::vector<int> connections_;
    std::vector<Worker> workers_;
};

}  // namespace radav::devserver
