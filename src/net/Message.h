#pragma once
// A transport event handed from a connection's receive thread to the main thread.

#include <cstdint>
#include <span>
#include <vector>

namespace Corlanix::TCP {

enum class EventType { Connected = 0, Data = 1, Disconnected = 2 };

struct Message {
    std::int32_t connectionId = 0;  // always 0 on the client
    EventType eventType = EventType::Data;
    std::vector<std::uint8_t> data;  // Data: the frame without its prefix; empty otherwise
};

// The same event without a buffer of its own: data points into the queue's storage and stays
// valid until the next event is taken.
struct MessageView {
    std::int32_t connectionId = 0;
    EventType eventType = EventType::Data;
    std::span<const std::uint8_t> data;
};

}  // namespace Corlanix::TCP
