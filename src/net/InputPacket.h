#pragma once
// An incoming game-server packet, read from a received frame. Main thread only.

#include <cstdint>
#include <span>
#include <string>

#include "net/Packet.h"

namespace Corlanix::TCP {

class InputPacket : public Packet {
public:
    // From a received frame without its prefix (header at offset 0), the first len bytes of
    // frame; the form the TCP client uses with stream off. The mark is bit 0 of the mark field's
    // low byte. Throws PacketError when len is shorter than the header or longer than frame,
    // CipherError when a marked body does not decrypt.
    InputPacket(std::span<const std::uint8_t> frame, int len, bool isStream);
    // Makes this packet what InputPacket(frame, len, false) makes, keeping its body's buffer for
    // the new body; throws as that constructor does, and the packet must not be read after a throw.
    void Assign(std::span<const std::uint8_t> frame, int len);
    // Only the command id and the body set.
    InputPacket(std::uint16_t cmdId, std::span<const std::uint8_t> body);
    // From a whole frame with its prefix (header at offset 4). The mark is the whole 16-bit
    // field and the body is decrypted only when it equals 1. Throws PacketError when the prefix
    // does not fit the buffer.
    InputPacket(std::span<const std::uint8_t> wholeFrame, bool isStream);

    // The body as a stream, filled only by the stream forms; its position starts at 0.
    struct MemoryStream {
        Bytes data;
        std::size_t position = 0;
    };
    const MemoryStream& memBuffer() const { return memBuffer_; }

    // Readers at the position, each advancing it; numbers are little-endian. A read past the end
    // of the body throws PacketError and leaves the position.
    std::uint8_t ReadByte();
    std::int16_t ReadShort();
    std::int32_t ReadInt();
    std::int64_t ReadLong();
    // A signed 32-bit byte count, then that many UTF-8 bytes.
    std::string ReadString();
    Bytes ReadByteBuffer(int size);

private:
    void ReadFrame(std::span<const std::uint8_t> frame, int len, bool isStream);
    void TakeBody(std::span<const std::uint8_t> frame, int offset, bool encrypted, bool isStream);
    const std::uint8_t* Take(int count);

    MemoryStream memBuffer_;
};

}  // namespace Corlanix::TCP
