#pragma once
// The game-server packet: a 10-byte header (command id, packet index, mark, error code) and a
// body. The cipher mark and the connection key are process-wide settings the scripts set once
// and every packet uses. Main thread only.
//
// Frame on the wire, every number little-endian:
//   0  4  length L (signed 32-bit): the bytes that follow, 10 + body length
//   4  2  command id (unsigned 16-bit)
//   6  4  packet index (signed 32-bit)
//   10 2  mark (signed 16-bit)
//   12 2  error code (signed 16-bit)
//   14 .  body, AES cipher text of the plain body when the mark is Encrypt

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Corlanix::TCP {

using Bytes = std::vector<std::uint8_t>;

// The cipher mark of a packet. Zip is declared only: nothing compresses a body.
enum class MarkType : std::int16_t { None = 0, Encrypt = 1, Zip = 2 };

// A read past the end of a body, a write past the end of a buffer, or a frame that cannot be a
// packet (shorter than the header, lengths that do not fit).
class PacketError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The cipher failed: a key that is not 16, 24 or 32 bytes, or a body that does not decrypt.
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Packet {
public:
    static constexpr int BYTE_LENGTH = 1;
    static constexpr int SHORT_LENGTH = 2;
    static constexpr int INT_LENGTH = 4;
    static constexpr int LONG_LENGTH = 8;
    static constexpr int PACK_LENGTH = 4;   // the frame's length prefix
    static constexpr int HEAD_LENGTH = 10;  // the header

    // Process-wide: the mark new packets take and the connection key. Set through SetEncrypt.
    static MarkType CacheMark;
    static std::string EncryptCode;

    Packet() = default;
    virtual ~Packet() = default;
    Packet(const Packet&) = default;
    Packet& operator=(const Packet&) = default;

    // Sets the mark and the key for every packet from now on. The key's bytes must come to
    // 16, 24 or 32; an empty key is also taken when the mark is not Encrypt (encryption off).
    // Any other key is refused with an error log (the key itself is never logged) and nothing
    // changes; the result tells which.
    static bool SetEncrypt(MarkType encrypt, std::string_view key);
    static bool IsValidKey(std::string_view key);

    // AES (128-bit block, ECB, PKCS7 padding) over count bytes of bytes from offset, under the
    // bytes of key. Each returns a new buffer; failures throw CipherError (bad key, bad padding)
    // or PacketError (offset and count outside the buffer).
    static Bytes Encrypt(std::string_view key, std::span<const std::uint8_t> bytes, int offset, int count);
    static Bytes Decrypt(std::string_view key, std::span<const std::uint8_t> encryptedBytes, int offset,
                         int count);

    // Encrypt's cipher text of all of plain written to out, which must hold
    // EncryptedSize(plain.size()) bytes; the count written (always that size).
    static std::size_t EncryptInto(std::string_view key, std::span<const std::uint8_t> plain, std::uint8_t* out);
    // Decrypt's plain text of all of cipher into out, whose buffer is reused (replacing what it
    // held); throws as Decrypt does.
    static void DecryptInto(std::string_view key, std::span<const std::uint8_t> cipher, Bytes& out);
    // The cipher text's size for a plain text of size bytes: PKCS7 pads to the next whole block.
    static constexpr std::size_t EncryptedSize(std::size_t size) { return (size / 16 + 1) * 16; }

    int PacketLength() const { return m_iBodyLen + PACK_LENGTH + HEAD_LENGTH; }
    int BodyLength() const { return m_iBodyLen; }
    std::uint16_t CommandID() const { return m_iCmdId; }
    std::int16_t ErrorCode() const { return m_iErrCode; }
    // Stored in 16 bits.
    void SetErrorCode(int code) { m_iErrCode = static_cast<std::int16_t>(code); }
    const Bytes& Body() const { return m_pBuffer; }
    std::int32_t IndexID() const { return m_iIndexId; }
    std::int16_t MarkCode() const { return m_iMarkCode; }

protected:
    std::int32_t m_iBodyLen = 0;
    std::uint16_t m_iCmdId = 0;
    std::int32_t m_iIndexId = 0;
    std::int16_t m_iMarkCode = 0;
    std::int16_t m_iErrCode = 0;
    std::int32_t m_iBufferIdx = 0;
    Bytes m_pBuffer;
};

}  // namespace Corlanix::TCP
