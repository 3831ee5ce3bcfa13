#include "net/TcpClient.h"

#include <exception>
#include <utility>

#include "core/Logger.h"

namespace Corlanix::TCP {

std::shared_ptr<Client> TcpClient::client;

namespace {

bool InfoLogged() { return Logger::Wants(LogLevel::InformationLevel); }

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
    ClearSendQueue();
    lastError_.clear();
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
    ClearSendQueue();
    if (client) {
        client->Disconnect();
        client.reset();
    }
}

bool TcpClient::isConnected() const { return client && client->Connected(); }

std::shared_ptr<OutputPacket> TcpClient::NewPacket(std::uint16_t id, std::span<const std::uint8_t> body) {
    if (spareOut_.empty()) return std::make_shared<OutputPacket>(id, body);
    std::shared_ptr<OutputPacket> pack = std::move(spareOut_.back());
    spareOut_.pop_back();
    pack->Renew(id, body);
    return pack;
}

void TcpClient::Recycle(std::shared_ptr<OutputPacket>&& pack) {
    // Only a packet nobody else holds: a subscriber (or the round-trip sampler) that kept it
    // keeps it as it was.
    if (pack.use_count() != 1 || spareOut_.size() >= kSpareOutputPackets ||
        pack->Body().capacity() > kSpareBodyBytes) {
        return;
    }
    spareOut_.push_back(std::move(pack));
}

std::shared_ptr<OutputPacket> TcpClient::TakeSendHead() {
    std::shared_ptr<OutputPacket> pack = std::move(sendQueue[sendHead_]);
    if (++sendHead_ == sendQueue.size()) ClearSendQueue();
    return pack;
}

void TcpClient::ClearSendQueue() {
    sendQueue.clear();
    sendHead_ = 0;
}

void TcpClient::send(std::uint16_t id) { sendQueue.push_back(NewPacket(id, {})); }

void TcpClient::send(std::shared_ptr<OutputPacket> pack) {
    if (!pack) {
        Logger::Error("[TCP]send: no packet given");
        return;
    }
    sendQueue.push_back(std::move(pack));
}

void TcpClient::sendPbf(std::uint16_t id, std::span<const std::uint8_t> mes_buffer, int /*mes_Length*/) {
    sendQueue.push_back(NewPacket(id, mes_buffer));
}

void TcpClient::TickClient() {
    std::shared_ptr<Client> current = client;
    if (!current) return;
    MessageView message;
    while (current->GetNextMessage(message)) {
        switch (message.eventType) {
            case EventType::Disconnected:
                lastError_ = current->LastError();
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
        if (client != current) {
            current = client;
            if (!current) return;
        }
    }
    SendWaiting();
}

void TcpClient::SendWaiting() {
    if (SendQueueEmpty() || !client || !client->Connected()) return;
    // The frames are queued without a hand-over each: they go to the socket together at the end
    // (also when a handler or a failure ends the loop early), in one write. Once a large write's
    // worth waits it is handed over at once, so that it leaves while the rest are built.
    constexpr std::size_t kWakeAtBytes = 64 * 1024;
    std::size_t waiting = 0;
    struct WakeAtEnd {
        ~WakeAtEnd() {
            if (client) client->Flush();
        }
        const std::shared_ptr<Client> client;
    } wake{client};
    // What stays waiting moves to the front of the queue's room when this ends.
    struct CompactAtEnd {
        ~CompactAtEnd() {
            if (self.sendHead_ == 0) return;
            self.sendQueue.erase(self.sendQueue.begin(), self.sendQueue.begin() + static_cast<std::ptrdiff_t>(self.sendHead_));
            self.sendHead_ = 0;
        }
        TcpClient& self;
    } compact{*this};
    while (!SendQueueEmpty() && client) {
        const std::shared_ptr<OutputPacket>& head = sendQueue[sendHead_];
        // The frame is built straight into the transport's deferred frames.
        Client::Deferred result = Client::Deferred::NoFrame;
        std::size_t frameSize = 0;
        try {
            result = client->SendDeferredBuilt([&](Bytes& out) {
                const std::size_t start = out.size();
                const bool built = head->AppendFrame(out);
                frameSize = out.size() - start;
                return built;
            });
        } catch (const std::exception& e) {
            const std::shared_ptr<OutputPacket> pack = TakeSendHead();
            Logger::Error("[TCP]packet dropped, its frame cannot be built: " + Describe(*pack) + "\treason: " + e.what());
            continue;
        }
        if (result == Client::Deferred::NotConnected) return;  // the packet waits at the head
        if (result == Client::Deferred::NoFrame) {
            const std::shared_ptr<OutputPacket> pack = TakeSendHead();
            Logger::Error("[TCP]packet dropped, command id 0 has no frame: " + Describe(*pack));
            continue;
        }
        if (result == Client::Deferred::TooLarge) {
            // The transport refused it with its own error text; it can never be sent.
            const std::shared_ptr<OutputPacket> pack = TakeSendHead();
            Logger::Error("[TCP]packet dropped, its frame of " + std::to_string(frameSize) + " bytes is over the limit of " +
                          std::to_string(client->MaxMessageSize) + ": " + Describe(*pack));
            continue;
        }
        std::shared_ptr<OutputPacket> pack = TakeSendHead();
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
        Recycle(std::move(pack));
    }
}

void TcpClient::ParseMessage(std::span<const std::uint8_t> bytes) {
    if (!ReceiveTcpHanler) return;
    // The packet handed out last is read again when nobody kept it; otherwise a new one.
    std::shared_ptr<InputPacket> pack = std::move(lastIn_);
    if (pack && (pack.use_count() != 1 || pack->Body().capacity() > kSpareBodyBytes)) pack.reset();
    try {
        if (pack) {
            pack->Assign(bytes, static_cast<int>(bytes.size()));
        } else {
            pack = std::make_shared<InputPacket>(bytes, static_cast<int>(bytes.size()), false);
        }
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
    // Kept for the next frame once the subscribers are done with it (also when one throws):
    // moved, not copied, so the hand-out costs no reference count of its own.
    struct KeepForNext {
        std::shared_ptr<InputPacket>& slot;
        std::shared_ptr<InputPacket>& pack;
        ~KeepForNext() { slot = std::move(pack); }
    } keep{lastIn_, pack};
    ReceiveTcpHanler(pack);
}

}  // namespace Corlanix::TCP
