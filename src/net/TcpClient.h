#pragma once
// The game-server connection as the rest of the app and the scripts see it: one process-wide
// object that connects and disconnects the transport, keeps the packets waiting to be sent and,
// once per frame on the main thread (TickClient), turns the transport's events into calls of its
// four delegates and hands the waiting packets to the transport. No reconnect, no heartbeat: the
// scripts decide when to connect again. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/Client.h"
#include "core/Delegate.h"
#include "net/InputPacket.h"
#include "net/OutputPacket.h"

namespace Corlanix::TCP {

using TcpOutputDelegate = Corlanix::Delegate<const std::shared_ptr<OutputPacket>&>;
using TcpInputDelegate = Corlanix::Delegate<const std::shared_ptr<InputPacket>&>;
using TcpEventDelegate = Corlanix::Delegate<const std::string&>;

class TcpClient {
public:
    // Raised with each packet after the transport accepted its frame.
    TcpOutputDelegate SendTcpHanler;
    // Raised with each received packet.
    TcpInputDelegate ReceiveTcpHanler;
    // Raised with "Disconnect" when the connection ends or a connect fails.
    TcpEventDelegate TcpErrorHandler;
    // Raised with an empty text when the connection is up.
    TcpEventDelegate TcpConnectHandler;

    // The last target; port is -1 until the first connect.
    std::string ip;
    int port = -1;

    // Process-wide: the current transport, or none.
    static std::shared_ptr<Client> client;

    // The single TcpClient, made on first use.
    static std::shared_ptr<TcpClient> getInstance();

    // Packet::SetEncrypt: false when the key was refused.
    static bool SetEncrypt(MarkType encrypt, std::string_view key);

    // Start a connection to an address text or a host name; the result arrives as an event.
    // Packets not yet sent are dropped; a connection still open or under way is closed first.
    void connectWithIP(const std::string& serverIP, int serverPort);
    void connectWithName(const std::string& serverName, int serverPort);
    // Drop the packets not yet sent and end the current connection; no delegate is raised for it.
    void disConnect();
    bool isConnected() const;
    // Why the last connection ended or could not be made, in the transport's words ("Connection
    // refused", "the server closed the connection", ...), as of its Disconnect event; empty
    // until then, from the next connect on, and when disConnect ended it.
    const std::string& lastError() const { return lastError_; }

    // Queue a packet with an empty body / the given packet / a copy of the whole of mes_buffer
    // as its body (mes_Length is not used).
    void send(std::uint16_t id);
    void send(std::shared_ptr<OutputPacket> pack);
    void sendPbf(std::uint16_t id, std::span<const std::uint8_t> mes_buffer, int mes_Length);

    // The pump, once per frame: deliver the transport's events, then send the waiting packets.
    // Exceptions of the delegates' subscribers pass to the caller.
    void TickClient();
    // Turns one received frame (without prefix) into a packet and raises ReceiveTcpHanler. A frame
    // that is not a packet (shorter than the header, or a body that does not decrypt) is skipped
    // with an error log.
    void ParseMessage(std::span<const std::uint8_t> bytes);

    // Packet objects are reused once nobody holds them any more, so that a running connection
    // allocates nothing per packet: a sent packet whose only holder after SendTcpHanler is this
    // client makes a later send's packet (up to this many kept), and the received packet handed
    // to ReceiveTcpHanler makes the next one when no subscriber kept it (a subscriber that keeps
    // a packet holds it by its shared_ptr and sees it unchanged). A packet whose body buffer
    // grew past kSpareBodyBytes is let go instead.
    static constexpr std::size_t kSpareOutputPackets = 64;
    static constexpr std::size_t kSpareBodyBytes = 64 * 1024;

private:
    void Connect(const std::string& target, int targetPort);
    void SendWaiting();
    std::shared_ptr<OutputPacket> NewPacket(std::uint16_t id, std::span<const std::uint8_t> body);
    void Recycle(std::shared_ptr<OutputPacket>&& pack);

    // The packets waiting to be sent, oldest first from sendHead_ on: a vector whose room is
    // reused (emptied when its last packet is taken), so that queueing allocates nothing once
    // it has grown.
    bool SendQueueEmpty() const { return sendHead_ == sendQueue.size(); }
    std::shared_ptr<OutputPacket> TakeSendHead();
    void ClearSendQueue();

    std::vector<std::shared_ptr<OutputPacket>> sendQueue;
    std::size_t sendHead_ = 0;
    std::vector<std::shared_ptr<OutputPacket>> spareOut_;
    std::shared_ptr<InputPacket> lastIn_;
    std::string lastError_;
};

}  // namespace Corlanix::TCP
