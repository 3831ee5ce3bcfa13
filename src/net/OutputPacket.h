#pragma once
// An outgoing game-server packet. It takes the next packet index and the current cipher mark
// when it is created; its frame is built anew, under the key current at that moment, each time
// BufferData is read. Main thread only.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "net/Packet.h"

namespace Corlanix::TCP {

class OutputPacket : public Packet {
public:
    // Process-wide: the last packet index handed out. Starts at 10000, so the first packet of a
    // process gets 10001; after 2147483647 the next index is 10000. Never reset.
    static std::int32_t s_indexid;
    static std::int32_t GetNextIndexID();

    // An empty body buffer of size zero bytes; body length 0. A negative size throws PacketError.
    OutputPacket(std::uint16_t cmdId, int size);
    // A copy of body; body length and position are its length.
    OutputPacket(std::uint16_t cmdId, std::span<const std::uint8_t> body);

    // Makes this packet what OutputPacket(cmdId, body) makes (the next packet index, the current
    // mark, a copy of body, no round-trip stamp), keeping its body's buffer for the copy.
    void Renew(std::uint16_t cmdId, std::span<const std::uint8_t> body);

    // The moment the round-trip sampler stamped the packet, in 100-nanosecond ticks; 0 otherwise.
    std::int64_t time = 0;

    // Writers at the position, each advancing position and body length; numbers are written
    // big-endian. A write past the end of the buffer throws PacketError and writes nothing.
    void WriteByte(std::uint8_t b);
    void WriteShort(std::int16_t s);
    void WriteInt(std::int32_t i);
    void WriteUint(std::uint32_t i);
    void WriteLong(std::int64_t l);
    // The UTF-8 byte count (WriteInt), then the bytes.
    void WriteString(std::string_view str);
    // The first size bytes of array.
    void WriteByteBuffer(std::span<const std::uint8_t> array, int size);

    // The frame of the packet: prefix, header and body (encrypted under the current key when the
    // packet's mark is Encrypt and the body is not empty). None for command id 0. Throws
    // CipherError when the body cannot be encrypted.
    std::optional<Bytes> BufferData() const;
    // The same frame appended to out; false (nothing appended) for command id 0. On a throw out
    // keeps what it held before.
    bool AppendFrame(Bytes& out) const;

private:
    void Reserve(int count) const;
    template <class T>
    void PutNumber(T value);
};

}  // namespace Corlanix::TCP
