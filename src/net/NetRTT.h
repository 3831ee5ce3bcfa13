#pragma once
// Round-trip times of the game server per command. The scripts register the commands to watch,
// each with a sampling rate; while enabled the sampler listens to the TCP client's delegates,
// stamps a random share of the registered packets as they are sent, matches each reply to its
// request by the packet index the server sends back, and keeps a running average and a sample
// count per command. Main thread only (inside the TCP pump or the scripts' calls).

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/TcpClient.h"

namespace Corlanix::TCP {

struct RTTStruct {
    std::uint16_t cmd = 0;
    std::int32_t time = 0;   // average round trip in milliseconds
    std::int32_t count = 0;  // number of samples
};

class NetRTT {
public:
    static constexpr int List_Size = 5000;

    // The local clock in 100-nanosecond ticks (monotonic by default; tests inject their own).
    using TickSource = std::function<std::int64_t()>;
    // A whole number from 0 to 99 (uniform by default; tests inject their own).
    using PercentSource = std::function<int()>;

    NetRTT();
    // Unsubscribes when still enabled.
    ~NetRTT();
    NetRTT(const NetRTT&) = delete;
    NetRTT& operator=(const NetRTT&) = delete;

    // The single sampler, made on first use.
    static std::shared_ptr<NetRTT> Instance();

    bool isEnable() const { return isEnable_; }

    // Switch on and subscribe to the TCP client's connect, send and receive delegates.
    void Enable();
    // Switch off, unsubscribe and reset.
    void Disable();
    // Watch cmd, sampling rate percent of its packets. A command already registered throws
    // std::invalid_argument.
    void Register(int cmd, int rate);
    void Unregister(int cmd);

    // Three values per recorded command, in the order first recorded: id, average ms, count.
    std::vector<std::int32_t> GetRttList() const;
    // "id:average," per recorded command; empty when nothing is recorded.
    std::string GetRTTListString() const;
    // Forget the averages only.
    void ClearRTTList();
    // Record every passed-over sample sent 5 s or more ago as 5000 ms and drop it.
    void CheckDiscardList();
    void OnDestroy() {}

    // The delegate handlers (public so that they can be driven directly).
    void OnConnect(const std::string& text);
    void OnSend(const std::shared_ptr<OutputPacket>& packet);
    void OnReceive(const std::shared_ptr<InputPacket>& packet);

    void SetTickSource(TickSource source) { ticks_ = std::move(source); }
    void SetPercentSource(PercentSource source) { percent_ = std::move(source); }

    int PendingCount() const { return count; }
    int DiscardCount() const { return static_cast<int>(discardList.size()); }

private:
    void Reset();
    void Record(const OutputPacket& packet);
    void RecordTime(std::uint16_t cmd, std::int64_t ms);
    std::int64_t Now() const;
    int Draw();

    bool isEnable_ = false;
    std::mt19937 random;
    std::map<int, int> listenID;
    std::array<std::shared_ptr<OutputPacket>, List_Size> list{};
    std::deque<std::shared_ptr<OutputPacket>> discardList;
    std::int32_t index = 0;
    std::int32_t count = 0;
    std::vector<RTTStruct> rttList;
    bool fullLogged_ = false;

    std::shared_ptr<TcpClient> tcp_;  // the client subscribed to while enabled
    TickSource ticks_;
    PercentSource percent_;
    TcpEventDelegate::Token connectToken_ = 0;
    TcpOutputDelegate::Token sendToken_ = 0;
    TcpInputDelegate::Token receiveToken_ = 0;
};

}  // namespace Corlanix::TCP
