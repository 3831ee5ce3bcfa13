#include "net/TcpClient.h"

#include <exception>
#include <utility>

#include "core/Logger.h"

namespace Corlanix::TCP {

std::shared_ptr<Client> TcpClient::client;

namespace {

bool InfoLogged() { return Logger::Level() <= LogLevel::InformationLevel; }

std::string Describe(const OutputPacket& p) {
    return "ID" + std::to_string(p.CommandID()) + "\tindex = " + std::to_string(p.IndexID());
}

}  // namespace

std::shared_ptr<TcpClient> TcpClient::getInstance() {
    static std::shared_ptr<TcpClient> instance = std::make_shared<TcpClient>();
    return instance;
}

bool TcpClient::SetEncrypt(MarkType encrypt, std::string_view key) { return Packet::SetEncrypt(encrypt, key); }

void TcpClient::connectWithIP(const std::string& serverIP, int serverPort) { Connect(serverIP, serverPort); }

void TcpClient::connectWithName(const std::string& serverName, int serverPort) { Connect(serverName, serverPort); }

void TcpClient::Connect(const std::string& target, int targetPort) {
    sendQueue.clear();
    ip = target;
    port = targetPort;
    // A connection still open (or under way) is closed, not left running undrained.
    if (client) {
        client->Disconnect();
        client.reset();
    }
    client = std::make_shared<Client>();
    client->Connect(false, ip, port);
}

void TcpClient::disConnect() {
    sendQueue.clear();
    if (client) {
        client->Disconnect();
        client.reset();
    }
}

bool TcpClient::isConnected() const { return client && client->Connected(); }

void TcpClient::send(std::uint16_t id) { sendQueue.push_back(std::make_shared<OutputPacket>(id, 0)); }

void TcpClient::send(std::shared_ptr<OutputPacket> pack) {
    if (!pack) {
        Logger::Error("[TCP]send: no packet given");
        return;
    }
    sendQueue.push_back(std::move(pack));
}

void TcpClient::sendPbf(std::uint16_t id, std::span<const std::uint8_t> mes_buffer, int /*mes_Length*/) {
    sendQueue.push_back(std::make_shared<OutputPacket>(id, mes_buffer));
}

void TcpClient::TickClient() {
    std::shared_ptr<Client> current = client;
    if (!current) return;
    Message message;
    while (current->GetNextMessage(message)) {
        switch (message.eventType) {
            case EventType::Disconnected:
                if (TcpErrorHandler) TcpErrorHandler("Disconnect");
                break;
            case EventType::Data:
                ParseMessage(message.data);
                break;
            case EventType::Connected:
                if (TcpConnectHandler) TcpConnectHandler("");
                break;
        }
        // A handler may have connected again (drain the new transport from here on) or dropped it.
        current = client;
        if (!current) return;
    }
    SendWaiting();
}

void TcpClient::SendWaiting() {
    if (sendQueue.empty() || !client || !client->Connected()) return;
    // The frames are queued without a wake-up each: the send thread is woken once, at the end
    // (also when a handler or a failure ends the loop early), and writes them all at once. Once
    // a large write's worth waits it is woken at once, so that it sends while the rest are built.
    constexpr std::size_t kWakeAtBytes = 64 * 1024;
    std::size_t waiting = 0;
    struct WakeAtEnd {
        ~WakeAtEnd() {
            if (client) client->Flush();
        }
        const std::shared_ptr<Client> client;
    } wake{client};
    while (!sendQueue.empty() && client) {
        const std::shared_ptr<OutputPacket> pack = sendQueue.front();
        std::optional<Bytes> frame;
        try {
            frame = pack->BufferData();
        } catch (const std::exception& e) {
            sendQueue.pop_front();
            Logger::Error("[TCP]packet dropped, its frame cannot be built: " + Describe(*pack) + "\treason: " + e.what());
            continue;
        }
        if (!frame) {
            sendQueue.pop_front();
            Logger::Error("[TCP]packet dropped, command id 0 has no frame: " + Describe(*pack));
            continue;
        }
        const std::size_t frameSize = frame->size();
        const bool oversized = frameSize > static_cast<std::size_t>(client->MaxMessageSize);
        if (!client->SendDeferred(std::move(*frame))) {
            if (!oversized) return;  // not connected: the packet waits at the head
            // The transport refused it with its own error text; it can never be sent.
            sendQueue.pop_front();
            Logger::Error("[TCP]packet dropped, its frame of " + std::to_string(frameSize) + " bytes is over the limit of " +
                          std::to_string(client->MaxMessageSize) + ": " + Describe(*pack));
            continue;
        }
        sendQueue.pop_front();
        waiting += frameSize;
        if (waiting >= kWakeAtBytes) {
            client->Flush();
            waiting = 0;
        }
        if (InfoLogged()) {
            Logger::Log("[TCP]send packet success\nID" + std::to_string(pack->CommandID()) +
                        "\tmsgLen = " + std::to_string(pack->BodyLength() + 14) +
                        "\tindex = " + std::to_string(pack->IndexID()));
        }
        if (SendTcpHanler) SendTcpHanler(pack);
    }
}

void TcpClient::ParseMessage(const std::vector<std::uint8_t>& bytes) {
    if (!ReceiveTcpHanler) return;
    std::shared_ptr<InputPacket> pack;
    try {
        pack = std::make_shared<InputPacket>(std::span<const std::uint8_t>(bytes), static_cast<int>(bytes.size()),
                                             false);
    } catch (const PacketError& e) {
        Logger::Error(std::string("[TCP]received frame skipped: ") + e.what());
        return;
    } catch (const CipherError& e) {
        Logger::Error(std::string("[TCP]received frame skipped, its body does not decrypt: ") + e.what());
        return;
    }
    if (InfoLogged()) {
        Logger::Log("input packet command id : " + std::to_string(pack->CommandID()) +
                    ". index:" + std::to_string(pack->IndexID()));
    }
    ReceiveTcpHanler(pack);
}

}  // namespace Corlanix::TCP
