// Fuzzes the game-server frame reader and the packet parser: arbitrary received bytes, cut into
// reads of any size, read as length-prefixed frames and turned into packets the way the TCP
// client does (and through the scripts' whole-frame form), then read field by field.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/Debug.h"
#include "net/Common.h"
#include "net/InputPacket.h"
#include "net/NetworkStream.h"
#include "net/TcpClient.h"

using namespace Corlanix::TCP;

namespace {

void ReadFields(InputPacket& p) {
    try {
        (void)p.ReadByte();
        (void)p.ReadShort();
        (void)p.ReadInt();
        (void)p.ReadLong();
        (void)p.ReadString();
        (void)p.ReadByteBuffer(p.BodyLength());
    } catch (const PacketError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    engine::Debug::SetConsoleOutput(false);
    Packet::EncryptCode = "fuzz-key-16bytes";
    TcpClient::getInstance()->ReceiveTcpHanler.Add([](const std::shared_ptr<InputPacket>& p) {
        if (p->BodyLength() < 0) __builtin_trap();
        ReadFields(*p);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int chunk = data[0] % 8;  // 0: whole reads
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    BufferStream stream(input, chunk);
    std::array<std::uint8_t, 4> header{};
    for (;;) {
        std::vector<std::uint8_t> frame;
        const auto result = Common::ReadMessageBlocking(stream, 65536, header, frame);
        if (result != Common::FrameResult::Ok) break;
        if (frame.size() > 65536) __builtin_trap();
        // The pump's parser: skips what is not a packet, never throws.
        TcpClient::getInstance()->ParseMessage(frame);
    }

    try {
        InputPacket whole(input, (data[0] & 0x80) != 0);
        ReadFields(whole);
    } catch (const PacketError&) {
    } catch (const CipherError&) {
    }
    return 0;
}
