/*
 * Measures round trips by holding on to sampled packets until their replies arrive. OnSend appends
 * a stamped packet to a ring, and OnReceive looks up the reply's index there, oldest first.
 * Samples that a reply overtakes move to discardList, where a late reply can still match them
 * until CheckDiscardList writes them off. Each result ends in RecordTime, which keeps the average
 * per command.
 */
#include "net/NetRTT.h"

#include <chrono>
#include <limits>
#include <stdexcept>

#include "engine/Debug.h"

namespace Corlanix::TCP {

namespace {

constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kMaxRecordedMs = 5000;
constexpr std::int64_t kDiscardAgeTicks = 50000000;  // 5 s

}  // namespace

NetRTT::NetRTT() : random(std::random_device{}()) {}

NetRTT::~NetRTT() { Disable(); }

std::shared_ptr<NetRTT> NetRTT::Instance() {
    static std::shared_ptr<NetRTT> instance = std::make_shared<NetRTT>();
    return instance;
}

std::int64_t NetRTT::Now() const {
    if (ticks_) return ticks_();
    using namespace std::chrono;
    return duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(steady_clock::now().time_since_epoch())
        .count();
}

int NetRTT::Draw() {
    if (percent_) return percent_();
    return std::uniform_int_distribution<int>(0, 99)(random);
}

void NetRTT::Enable() {
    if (isEnable_) return;
    isEnable_ = true;
    // Held while enabled so that Disable removes the tokens from the same client that issued them;
    // the handlers capture this and must not outlive the sampler.
    tcp_ = TcpClient::getInstance();
    auto& tcp = tcp_;
    connectToken_ = tcp->TcpConnectHandler.Add([this](const std::string& t) { OnConnect(t); });
    sendToken_ = tcp->SendTcpHanler.Add([this](const std::shared_ptr<OutputPacket>& p) { OnSend(p); });
    receiveToken_ = tcp->ReceiveTcpHanler.Add([this](const std::shared_ptr<InputPacket>& p) { OnReceive(p); });
}

void NetRTT::Disable() {
    if (!isEnable_) return;
    isEnable_ = false;
    tcp_->TcpConnectHandler.Remove(connectToken_);
    tcp_->SendTcpHanler.Remove(sendToken_);
    tcp_->ReceiveTcpHanler.Remove(receiveToken_);
    tcp_.reset();
    connectToken_ = sendToken_ = receiveToken_ = 0;
    Reset();
}

void NetRTT::Register(int cmd, int rate) {
    // emplace never overwrites, so the earlier rate stays in force when this throws.
    if (!listenID.emplace(cmd, rate).second) {
        throw std::invalid_argument("NetRTT.Register: command " + std::to_string(cmd) + " is already registered");
    }
}

// Samples of cmd already in flight stay and are still recorded when answered.
void NetRTT::Unregister(int cmd) { listenID.erase(cmd); }

void NetRTT::Reset() {
    listenID.clear();
    list.fill(nullptr);
    discardList.clear();
    rttList.clear();
    index = 0;
    count = 0;
    fullLogged_ = false;
}

void NetRTT::OnConnect(const std::string& /*text*/) {
    // Reset clears the registrations as well, so commands have to be registered again after each
    // connect.
    if (isEnable_) Reset();
}

void NetRTT::OnSend(const std::shared_ptr<OutputPacket>& packet) {
    if (!isEnable_ || !packet) return;
    if (count >= List_Size) {
        // Once per filling, not once per packet: the ring stays full until replies drain it.
        if (!fullLogged_) {
            fullLogged_ = true;
            engine::Debug::LogError("NetRTT循环队列满了");
        }
        return;
    }
    fullLogged_ = false;
    const auto it = listenID.find(packet->CommandID());
    if (it == listenID.end()) return;
    // Draws run from 0 to 99: a rate of 30 passes 0 to 29, 0 samples nothing and 100 everything.
    if (Draw() >= it->second) return;
    // The first free slot after the newest sample: index 4998 with count 3 gives slot 1.
    list[static_cast<std::size_t>((index + count) % List_Size)] = packet;
    packet->time = Now();
    ++count;
}

void NetRTT::OnReceive(const std::shared_ptr<InputPacket>& packet) {
    if (!isEnable_ || !packet || packet->IndexID() <= 0) return;
    if (count == 0 && discardList.empty()) return;
    const std::int32_t reply = packet->IndexID();
    for (int k = 0; k < count; ++k) {
        const auto slot = static_cast<std::size_t>((index + k) % List_Size);
        const auto& sample = list[slot];
        // Stopping here relies on packets being sent in ascending index order.
        if (sample->IndexID() > reply) break;
        if (sample->IndexID() != reply) continue;
        // The k older samples were passed over by this reply.
        for (int j = 0; j < k; ++j) {
            const auto older = static_cast<std::size_t>((index + j) % List_Size);
            discardList.push_back(std::move(list[older]));
        }
        std::shared_ptr<OutputPacket> match = std::move(list[slot]);
        index = static_cast<std::int32_t>((slot + 1) % List_Size);
        count -= k + 1;
        Record(*match);
        return;
    }
    for (auto it = discardList.begin(); it != discardList.end(); ++it) {
        if ((*it)->IndexID() == reply) {
            // Copied before the erase, which destroys the list's own pointer.
            const std::shared_ptr<OutputPacket> match = *it;
            discardList.erase(it);
            Record(*match);
            return;
        }
    }
}

void NetRTT::Record(const OutputPacket& packet) { RecordTime(packet.CommandID(), (Now() - packet.time) / kTicksPerMs); }

void NetRTT::RecordTime(std::uint16_t cmd, std::int64_t ms) {
    // The cap also ensures that the value fits the 32-bit average.
    if (ms > kMaxRecordedMs) ms = kMaxRecordedMs;
    for (auto& r : rttList) {
        if (r.cmd != cmd) continue;
        // In 64 bits: average times count overflows 32 bits long before the count does.
        const std::int64_t total = static_cast<std::int64_t>(r.time) * r.count + ms;
        // Division drops the fraction: an average of 100 over 3 samples and a new 201 give 501 / 4
        // = 125.
        r.time = static_cast<std::int32_t>(total / (static_cast<std::int64_t>(r.count) + 1));
        if (r.count < std::numeric_limits<std::int32_t>::max()) ++r.count;
        return;
    }
    rttList.push_back(RTTStruct{cmd, static_cast<std::int32_t>(ms), 1});
}

std::vector<std::int32_t> NetRTT::GetRttList() const {
    std::vector<std::int32_t> out;
    out.reserve(rttList.size() * 3);
    for (const auto& r : rttList) {
        out.push_back(r.cmd);
        out.push_back(r.time);
        out.push_back(r.count);
    }
    return out;
}

std::string NetRTT::GetRTTListString() const {
    std::string out;
    for (const auto& r : rttList) out += std::to_string(r.cmd) + ":" + std::to_string(r.time) + ",";
    return out;
}

void NetRTT::ClearRTTList() { rttList.clear(); }

void NetRTT::CheckDiscardList() {
    const std::int64_t now = Now();
    std::deque<std::shared_ptr<OutputPacket>> kept;
    for (auto& p : discardList) {
        // Only overtaken samples age here; those still in the ring wait on, however old.
        if (now - p->time < kDiscardAgeTicks) {
            kept.push_back(std::move(p));
        } else {
            RecordTime(p->CommandID(), kMaxRecordedMs);
        }
    }
    discardList = std::move(kept);
}

}  // namespace Corlanix::TCP
