/*
 * Turns a received frame into header fields and a body, then hands the body out piece by piece.
 * The frame constructors and Assign check the lengths first, decode the header and finish in
 * TakeBody, which decrypts or copies the body. The typed readers all go through Take, the one
 * place that checks bounds and moves the position. They read m_pBuffer only, so a body taken as a
 * stream is reached through memBuffer instead.
 */
#include "net/InputPacket.h"

#include <cstring>

namespace Corlanix::TCP {

namespace {

std::uint64_t GetLE(const std::uint8_t* at, int bytes) {
    std::uint64_t v = 0;
    // Widened before the shift, since a shift by 32 or more would not fit an int. The bytes 34 12
    // (hex) give 0x1234.
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return v;
}

}  // namespace

InputPacket::InputPacket(std::span<const std::uint8_t> frame, int len, bool isStream) { ReadFrame(frame, len, isStream); }

void InputPacket::Assign(std::span<const std::uint8_t> frame, int len) {
    // ReadFrame without stream fills only m_pBuffer, so an earlier stream body would otherwise
    // stay visible.
    memBuffer_.data.clear();
    memBuffer_.position = 0;
    ReadFrame(frame, len, false);
}

void InputPacket::ReadFrame(std::span<const std::uint8_t> frame, int len, bool isStream) {
    // This check comes first because it also refuses a negative len, which the cast in the next
    // one would turn into a huge size.
    if (len < HEAD_LENGTH) {
        throw PacketError("InputPacket: frame of " + std::to_string(len) + " bytes is shorter than the " +
                          std::to_string(HEAD_LENGTH) + "-byte header");
    }
    if (static_cast<std::size_t>(len) > frame.size()) {
        throw PacketError("InputPacket: length " + std::to_string(len) + " exceeds the " +
                          std::to_string(frame.size()) + " bytes given");
    }
    const std::uint8_t* p = frame.data();
    m_iBodyLen = len - HEAD_LENGTH;
    m_iCmdId = static_cast<std::uint16_t>(GetLE(p + 0, 2));
    m_iIndexId = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(p + 2, 4)));
    // A mark of 3 counts as encrypted here, but not in the whole-frame constructor, which compares
    // all 16 bits with 1.
    m_iMarkCode = static_cast<std::int16_t>(p[6] & 1);
    m_iErrCode = static_cast<std::int16_t>(static_cast<std::uint16_t>(GetLE(p + 8, 2)));
    TakeBody(frame, HEAD_LENGTH, m_iMarkCode == 1, isStream);
}

InputPacket::InputPacket(std::uint16_t cmdId, std::span<const std::uint8_t> body) {
    m_iCmdId = cmdId;
    m_pBuffer.assign(body.begin(), body.end());
}

InputPacket::InputPacket(std::span<const std::uint8_t> wholeFrame, bool isStream) {
    constexpr int kHeaderEnd = PACK_LENGTH + HEAD_LENGTH;
    if (wholeFrame.size() < static_cast<std::size_t>(kHeaderEnd)) {
        throw PacketError("InputPacket: frame of " + std::to_string(wholeFrame.size()) +
                          " bytes is shorter than prefix and header");
    }
    const std::uint8_t* p = wholeFrame.data();
    const auto length = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(p, 4)));
    // The subtraction cannot wrap, as the size was checked above. Bytes beyond the prefixed length
    // are ignored.
    if (length < HEAD_LENGTH ||
        static_cast<std::size_t>(length) > wholeFrame.size() - static_cast<std::size_t>(PACK_LENGTH)) {
        throw PacketError("InputPacket: length prefix " + std::to_string(length) + " does not fit the " +
                          std::to_string(wholeFrame.size()) + "-byte frame");
    }
    m_iBodyLen = length - HEAD_LENGTH;
    m_iCmdId = static_cast<std::uint16_t>(GetLE(p + 4, 2));
    m_iIndexId = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(p + 6, 4)));
    m_iMarkCode = static_cast<std::int16_t>(static_cast<std::uint16_t>(GetLE(p + 10, 2)));
    m_iErrCode = static_cast<std::int16_t>(static_cast<std::uint16_t>(GetLE(p + 12, 2)));
    TakeBody(wholeFrame, kHeaderEnd, m_iMarkCode == 1, isStream);
}

void InputPacket::TakeBody(std::span<const std::uint8_t> frame, int offset, bool encrypted, bool isStream) {
    // Straight into the body's own buffer (kept from an earlier frame when the packet is reused).
    Bytes& body = isStream ? memBuffer_.data : m_pBuffer;
    const std::span<const std::uint8_t> content =
        frame.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(m_iBodyLen));
    // An empty body skips decryption even when marked. If decryption throws, the header fields
    // already hold the new frame's values.
    if (encrypted && m_iBodyLen > 0) {
        DecryptInto(EncryptCode, content, body);
    } else {
        body.assign(content.begin(), content.end());
    }
    if (isStream) memBuffer_.position = 0;
    m_iBufferIdx = 0;
}

const std::uint8_t* InputPacket::Take(int count) {
    // Both operands are widened before the addition, so a huge count cannot overflow an int. With
    // a 6-byte body at position 4, a count of 2 passes and a count of 4 throws (8 > 6).
    if (count < 0 || static_cast<std::size_t>(m_iBufferIdx) + static_cast<std::size_t>(count) > m_pBuffer.size()) {
        throw PacketError("InputPacket: read of " + std::to_string(count) + " bytes at position " +
                          std::to_string(m_iBufferIdx) + " past the end of the " +
                          std::to_string(m_pBuffer.size()) + "-byte body");
    }
    const std::uint8_t* at = m_pBuffer.data() + m_iBufferIdx;
    m_iBufferIdx += count;
    return at;
}

std::uint8_t InputPacket::ReadByte() { return *Take(1); }

std::int16_t InputPacket::ReadShort() {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(GetLE(Take(2), 2)));
}

std::int32_t InputPacket::ReadInt() {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(Take(4), 4)));
}

std::int64_t InputPacket::ReadLong() { return static_cast<std::int64_t>(GetLE(Take(8), 8)); }

std::string InputPacket::ReadString() {
    // Remembered so that a failed read takes back the length too: with a count of 5 and only 2
    // bytes left, the position returns to the start of the count. If ReadInt itself throws,
    // nothing has moved yet.
    const int start = m_iBufferIdx;
    const std::int32_t count = ReadInt();
    if (count < 0) {
        m_iBufferIdx = start;
        throw PacketError("InputPacket: negative string length " + std::to_string(count));
    }
    try {
        const auto* at = Take(count);
        return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(count));
    } catch (...) {
        m_iBufferIdx = start;
        throw;
    }
}

Bytes InputPacket::ReadByteBuffer(int size) {
    // The bytes are copied, so the result outlives a later Assign.
    const auto* at = Take(size);
    return Bytes(at, at + size);
}

}  // namespace Corlanix::TCP
