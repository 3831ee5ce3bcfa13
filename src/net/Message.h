#pragma once
// A transport event handed from a connection's receive thread to the main thread.

#include <cstdint>
#include <vector>

namespace Corlanix::TCP {

enum class EventType { Connected = 0, Data = 1, Disconnected = 2 };

struct Message {
    std::int32_t connectionId = 0;  // always 0 on the client
    EventType eventType = EventType::Data;
    std::vector<std::uint8_t> data;  // Data: the frame without its prefix; empty otherwise
};

}  // namespace Corlanix::TCP
