/*
 * Passes the main thread's calls on to one shared receive queue and gives connection threads two
 * static helpers, one that reads a length-prefixed frame and one that joins frames into a single
 * block. The helpers work only on their arguments, so they need no Common object.
 */
#include "net/Common.h"

#include <cstring>
#include <string>

#include "core/Logger.h"

namespace Corlanix::TCP {

std::atomic<int> Common::messageQueueSizeWarning{100000};

Common::Common() : receiveQueue(std::make_shared<EventQueue>()) {}

bool Common::GetNextMessage(MessageView& message) { return receiveQueue->Next(message); }

bool Common::GetNextMessage(Message& message) {
    MessageView view;
    // With no event waiting, message keeps its earlier contents.
    if (!receiveQueue->Next(view)) return false;
    message.connectionId = view.connectionId;
    message.eventType = view.eventType;
    message.data.assign(view.data.begin(), view.data.end());
    return true;
}

bool Common::WaitForMessages(std::chrono::milliseconds timeout) { return receiveQueue->WaitFor(timeout); }

int Common::ReceiveQueueCount() const { return receiveQueue->Count(); }

Common::FrameResult Common::ReadMessageBlocking(IByteStream& stream, int maxMessageSize,
                                                std::array<std::uint8_t, 4>& header,
                                                std::vector<std::uint8_t>& content) {
    if (!NetworkStreamExtensions::ReadExactly(stream, header.data(), 4)) return FrameResult::EndOfStream;
    // Bytes 00 01 00 00 give 256, and FF FF FF FF gives -1. Widening to unsigned first keeps a top
    // byte of 128 or more from overflowing a signed shift.
    const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(header[0]) |
                                                  static_cast<std::uint32_t>(header[1]) << 8 |
                                                  static_cast<std::uint32_t>(header[2]) << 16 |
                                                  static_cast<std::uint32_t>(header[3]) << 24);
    if (length > maxMessageSize) {
        Logger::Error("ReadMessageBlocking: possible allocation attack with a header of: " + std::to_string(length) +
                      " bytes.");
        return FrameResult::TooLarge;
    }
    // Must precede the assign, where a negative length would convert to an enormous size.
    if (length < 0) return FrameResult::NegativeLength;
    content.assign(static_cast<std::size_t>(length), 0);
    if (length == 0) return FrameResult::Ok;
    return NetworkStreamExtensions::ReadExactly(stream, content.data(), length) ? FrameResult::Ok
                                                                                : FrameResult::EndOfStream;
}

std::size_t Common::PackBatch(const std::vector<std::vector<std::uint8_t>>& frames, std::vector<std::uint8_t>& payload) {
    std::size_t total = 0;
    for (const auto& f : frames) total += f.size();
    // A larger payload keeps its size, so only the returned count is valid: frames of 3 and 5
    // bytes in a 64-byte payload return 8, and the other 56 bytes are stale.
    if (payload.size() < total) payload = std::vector<std::uint8_t>(total);
    std::size_t at = 0;
    for (const auto& f : frames) {
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (!f.empty()) std::memcpy(payload.data() + at, f.data(), f.size());
        at += f.size();
    }
    return total;
}

}  // namespace Corlanix::TCP
