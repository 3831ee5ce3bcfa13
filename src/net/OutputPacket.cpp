/*
 * Fills a fixed-size body buffer and turns it into a wire frame. Every writer checks the room
 * through Reserve first, then moves position and body length together, so a refused write changes
 * nothing. AppendFrame copies or encrypts the written part of the body behind a 14-byte space and
 * then fills in prefix and header; BufferData wraps it for a single frame. Body numbers are
 * big-endian, whereas prefix and header are little-endian.
 */
#include "net/OutputPacket.h"

#include <cstring>
#include <limits>

namespace Corlanix::TCP {

std::int32_t OutputPacket::s_indexid = 10000;

namespace {

void PutLE(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::int32_t OutputPacket::GetNextIndexID() {
    // Tested before the increment, since overflowing a signed integer is undefined.
    if (s_indexid == std::numeric_limits<std::int32_t>::max()) {
        s_indexid = 10000;
    } else {
        ++s_indexid;
    }
    return s_indexid;
}

OutputPacket::OutputPacket(std::uint16_t cmdId, int size) {
    // Must come before the cast below, which would turn -1 into a huge size.
    if (size < 0) throw PacketError("OutputPacket: negative buffer size " + std::to_string(size));
    m_iCmdId = cmdId;
    m_pBuffer.assign(static_cast<std::size_t>(size), 0);
    m_iIndexId = GetNextIndexID();
    // Only the mark is fixed here; the key is read when the frame is built, so a later SetEncrypt
    // changes the key of this packet but not its mark.
    m_iMarkCode = static_cast<std::int16_t>(CacheMark);
}

OutputPacket::OutputPacket(std::uint16_t cmdId, std::span<const std::uint8_t> body) { Renew(cmdId, body); }

// body must not view this packet's own buffer, which assign overwrites. The size check comes
// first, so a body that is too large leaves the packet as it was.
void OutputPacket::Renew(std::uint16_t cmdId, std::span<const std::uint8_t> body) {
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw PacketError("OutputPacket: body too large");
    }
    m_iCmdId = cmdId;
    m_pBuffer.assign(body.begin(), body.end());
    m_iBodyLen = static_cast<std::int32_t>(body.size());
    // The position stands at the end of a full buffer, so writing any further byte throws.
    m_iBufferIdx = m_iBodyLen;
    m_iIndexId = GetNextIndexID();
    m_iMarkCode = static_cast<std::int16_t>(CacheMark);
    m_iErrCode = 0;
    time = 0;
}

// Only checks; the buffer never grows. With 10 bytes and position 8, a count of 4 needs 12 and
// throws.
void OutputPacket::Reserve(int count) const {
    if (count < 0 || static_cast<std::size_t>(m_iBufferIdx) + static_cast<std::size_t>(count) > m_pBuffer.size()) {
        throw PacketError("OutputPacket: write of " + std::to_string(count) + " bytes at position " +
                          std::to_string(m_iBufferIdx) + " past the end of its " +
                          std::to_string(m_pBuffer.size()) + "-byte buffer");
    }
}

namespace {

template <class T>
void PutBE(std::uint8_t* at, T value) {
    auto u = static_cast<std::uint64_t>(value);
    // Highest byte first: the 32-bit value 300 becomes 00 00 01 2C. The widening above extends the
    // sign, but only the low sizeof(T) bytes are stored.
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(u >> (8 * (sizeof(T) - 1 - i)));
}

}  // namespace

template <class T>
void OutputPacket::PutNumber(T value) {
    constexpr int n = static_cast<int>(sizeof(T));
    Reserve(n);
    PutBE(m_pBuffer.data() + m_iBufferIdx, value);
    m_iBufferIdx += n;
    m_iBodyLen += n;
}

void OutputPacket::WriteByte(std::uint8_t b) { PutNumber(b); }
void OutputPacket::WriteShort(std::int16_t s) { PutNumber(s); }
void OutputPacket::WriteInt(std::int32_t i) { PutNumber(i); }
void OutputPacket::WriteUint(std::uint32_t i) { PutNumber(i); }
void OutputPacket::WriteLong(std::int64_t l) { PutNumber(l); }

void OutputPacket::WriteString(std::string_view str) {
    // The 4 left free keeps 4 + n below within an int.
    if (str.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - 4)) {
        throw PacketError("OutputPacket: string too long");
    }
    const int n = static_cast<int>(str.size());
    // Covers prefix and text together; otherwise a length could be written whose text no longer
    // fits. "abc" takes 7 bytes: 00 00 00 03, then the text.
    Reserve(4 + n);  // all or nothing
    WriteInt(n);
    if (n > 0) std::memcpy(m_pBuffer.data() + m_iBufferIdx, str.data(), str.size());
    m_iBufferIdx += n;
    m_iBodyLen += n;
}

// Writes no length in front, unlike WriteString, so the reader must know the size some other way.
void OutputPacket::WriteByteBuffer(std::span<const std::uint8_t> array, int size) {
    if (size < 0 || static_cast<std::size_t>(size) > array.size()) {
        throw PacketError("OutputPacket: WriteByteBuffer of " + std::to_string(size) + " bytes from a " +
                          std::to_string(array.size()) + "-byte array");
    }
    Reserve(size);
    if (size > 0) std::memcpy(m_pBuffer.data() + m_iBufferIdx, array.data(), static_cast<std::size_t>(size));
    m_iBufferIdx += size;
    m_iBodyLen += size;
}

std::optional<Bytes> OutputPacket::BufferData() const {
    Bytes frame;
    if (!AppendFrame(frame)) return std::nullopt;
    return frame;
}

bool OutputPacket::AppendFrame(Bytes& out) const {
    if (m_iCmdId == 0) return false;
    // Takes the body length, not the buffer size: bytes reserved but never written stay out of the
    // frame.
    const std::span<const std::uint8_t> body(m_pBuffer.data(), static_cast<std::size_t>(m_iBodyLen));
    // An empty body stays empty even under the Encrypt mark, where padding would have made it 16
    // bytes; the header still carries the mark.
    const bool encrypt = !body.empty() && m_iMarkCode == static_cast<std::int16_t>(MarkType::Encrypt);
    // The cipher writes straight into the frame.
    const std::size_t n = encrypt ? EncryptedSize(body.size()) : body.size();
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() - HEAD_LENGTH - PACK_LENGTH)) {
        throw PacketError("OutputPacket: frame too large");
    }
    const std::size_t start = out.size();
    out.resize(start + n + PACK_LENGTH + HEAD_LENGTH);
    // Taken after the resize, which may move the storage.
    std::uint8_t* p = out.data() + start;
    try {
        if (encrypt) {
            if (EncryptInto(EncryptCode, body, p + 14) != n) throw CipherError("encryption failed: unexpected size");
        } else if (n > 0) {
            std::memcpy(p + 14, body.data(), n);
        }
    } catch (...) {
        // Cuts off the unfinished frame, so frames already gathered in out survive a cipher
        // failure.
        out.resize(start);
        throw;
    }
    // The prefix leaves out its own 4 bytes: a 20-byte body encrypts to 32, so it holds 42 and the
    // frame is 46 bytes long.
    PutLE(p + 0, static_cast<std::uint32_t>(n + HEAD_LENGTH), 4);
    PutLE(p + 4, m_iCmdId, 2);
    PutLE(p + 6, static_cast<std::uint32_t>(m_iIndexId), 4);
    PutLE(p + 10, static_cast<std::uint16_t>(m_iMarkCode), 2);
    PutLE(p + 12, static_cast<std::uint16_t>(m_iErrCode), 2);
    return true;
}

}  // namespace Corlanix::TCP
