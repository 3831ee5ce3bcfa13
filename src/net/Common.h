#pragma once
// What the client side of the transport shares with any endpoint: the receive queue drained by
// the main thread, the limits and socket settings, and the frame reading and batch packing the
// connection threads use.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "net/EventQueue.h"
#include "net/Message.h"
#include "net/NetworkStream.h"

namespace Corlanix::TCP {

class Common {
public:
    Common();
    virtual ~Common() = default;
    Common(const Common&) = delete;
    Common& operator=(const Common&) = delete;

    // Nagle's algorithm off on the connection.
    bool NoDelay = true;
    // The largest frame accepted for sending (prefix included) and the largest length prefix
    // accepted on receiving.
    int MaxMessageSize = 65536;
    // The socket send time-out in milliseconds (0: none).
    int SendTimeout = 5000;
    // A receive queue above this many events draws a warning (at most one per 10 s).
    static std::atomic<int> messageQueueSizeWarning;

    // Main thread: takes the oldest event; false when there is none. The view's bytes stay valid
    // until the next call of either form (no copy); the Message form copies them into its buffer.
    bool GetNextMessage(Message& message);
    bool GetNextMessage(MessageView& message);
    int ReceiveQueueCount() const;
    // Main thread: sleeps until GetNextMessage has an event to give (at once when it has), at
    // most timeout; false when none came in time. For a caller with nothing else to do between
    // events (the engine's frame loop never needs it).
    bool WaitForMessages(std::chrono::milliseconds timeout);

    enum class FrameResult { Ok, EndOfStream, TooLarge, NegativeLength };
    // Reads one frame: 4 bytes of little-endian signed length into header, then exactly that
    // many bytes into content (a new buffer). A length above maxMessageSize is refused with the
    // "possible allocation attack" error log; a negative length is refused too. Both end the
    // connection. Never throws on stream failures (they read as the end of the stream).
    static FrameResult ReadMessageBlocking(IByteStream& stream, int maxMessageSize,
                                           std::array<std::uint8_t, 4>& header, std::vector<std::uint8_t>& content);

    // Copies frames back to back, in order, into payload, which is replaced by a buffer of exactly
    // the batch's size when it is too small; the result is the batch's size.
    static std::size_t PackBatch(const std::vector<std::vector<std::uint8_t>>& frames,
                                 std::vector<std::uint8_t>& payload);

protected:
    std::shared_ptr<EventQueue> receiveQueue;
};

}  // namespace Corlanix::TCP
