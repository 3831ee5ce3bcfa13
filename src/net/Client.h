#pragma once
// The client end of one game-server connection at a time. Connect starts a background receive
// thread that resolves the host, connects (each resolved IPv4 or IPv6 address in turn, the first
// that accepts), starts a background send thread and then reads frames into the receive queue:
// Connected, the Data events in arrival order, and one Disconnected. A connect attempt that does
// not reach Connected gives exactly one Disconnected. Frames handed to SendDeferred are copied,
// back to back, into this thread's buffer; Flush (and Send, which is both) moves them to the
// send thread's locked buffer and sets its wake-up event. The send thread sleeps on that event
// and, woken, takes every waiting frame at once; it never waits on the processor. A batch it
// takes leaves in one write, which must end within SendTimeout of its start (a peer that stops
// reading ends the connection one time-out after the write stalls); bytes leave in the order
// they were queued. The receive thread hands the frames of one socket read to the main thread together,
// before it waits on the socket again. Both directions reuse their buffers: a running
// connection allocates nothing per frame.
//
// Every connection owns its socket, its queues and its stop flag, so the threads of an ended
// connection never touch a newer one. Connect, Send, Disconnect and GetNextMessage are called on
// the main thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/Common.h"

namespace Corlanix::TCP {

namespace detail {
struct Connection;
}

class Client : public Common {
public:
    Client() = default;
    // Ends a connection still open or under way.
    ~Client() override;

    // True when the connection exists and its socket is connected.
    bool Connected() const;
    // True while the connect of the current connection runs.
    bool Connecting() const;
    // Why the current connection ended or could not be made, in the transport's words ("Connection
    // refused", "the server closed the connection", ...): given before its Disconnected event is
    // queued. Empty while it runs, when Disconnect ended it, and when there is none.
    std::string LastError() const;

    // Start a connection to a host name or address text and a port; return at once. Nothing
    // happens while connecting or connected. Events of an earlier connection not yet taken are
    // dropped. The IPv6 flag is kept for callers; the address family is always the one of the
    // resolved address that answers.
    void Connect(const std::string& ip, int port);
    void Connect(bool ipv6, const std::string& ip, int port);

    // Queue (a copy of) one frame, prefix included, for the send thread. Refused with false and
    // a warning when not connected, and with false and an error when longer than MaxMessageSize.
    bool Send(std::span<const std::uint8_t> data);
    // Send without waking the send thread: a caller queuing several frames in a row wakes it
    // once with Flush after the last, so that they leave together in one write.
    bool SendDeferred(std::span<const std::uint8_t> data);
    // SendDeferred of a frame built in place, straight behind the frames already deferred (no
    // copy): build(buffer) appends one whole frame, prefix included, to the end of buffer and
    // answers false when it has no frame to give (leaving buffer as it was). NotConnected is
    // answered (with the warning) before build runs; a built frame longer than MaxMessageSize is
    // taken back (with the error). A build that throws leaves nothing behind.
    enum class Deferred { Queued, NoFrame, NotConnected, TooLarge };
    template <class Build>
    Deferred SendDeferredBuilt(Build&& build);
    // Hands the frames SendDeferred queued to the send thread with one wake-up; nothing when no
    // frame waits.
    void Flush();

    // End the connection, also one whose connect is still under way: Connected is false at once.
    // The ended connection still queues its final Disconnected event. A connection that already
    // ended on its own is let go (its events not yet taken stay readable).
    void Disconnect();

    // Process-wide: the receive threads still running (each ends its send thread before it ends
    // itself), and a wait until there are none; false when the time-out passed first.
    static int ActiveThreadCount();
    static bool WaitForThreads(std::chrono::milliseconds timeout);

private:
    // SendDeferred's checks: before a frame (connected) and of a frame (its length).
    bool SendAllowed() const;
    bool SizeAllowed(std::size_t size) const;
    // Drops what a refused build appended after start; a buffer left empty lets go of the room
    // an oversized frame made, as Flush does.
    void TakeBack(std::size_t start);

    std::shared_ptr<detail::Connection> client;
    std::vector<std::uint8_t> deferred_;  // frames SendDeferred queued since the last Flush
};

template <class Build>
Client::Deferred Client::SendDeferredBuilt(Build&& build) {
    if (!SendAllowed()) return Deferred::NotConnected;
    const std::size_t start = deferred_.size();
    bool built = false;
    try {
        built = build(deferred_);
    } catch (...) {
        TakeBack(start);
        throw;
    }
    if (!built) {
        TakeBack(start);
        return Deferred::NoFrame;
    }
    if (!SizeAllowed(deferred_.size() - start)) {
        TakeBack(start);
        return Deferred::TooLarge;
    }
    return Deferred::Queued;
}

}  // namespace Corlanix::TCP
