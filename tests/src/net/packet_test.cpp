// Packets, frames and the packet cipher.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <string>

#include "net/InputPacket.h"
#include "net/OutputPacket.h"
#include "net/Packet.h"
#include "support/LogCapture.h"
#include "support/TestGameServer.h"

using namespace Corlanix::TCP;

namespace {

// Checks packets at the byte level: outgoing packets become frames that are compared field by
// field, frames are fed back through the receiving constructors, and the cipher is held against a
// standard AES vector and direct OpenSSL calls. A frame is a 4-byte length prefix, a 10-byte
// header of command, index, mark and error code, then the body. The mark and key in force are
// static members of Packet, so the fixture resets both before and after each test. The index
// counter is static too but is not reset, so tests that need an exact index set it first.
const std::string kKey16 = "0123456789abcdef";
const std::string kKey24 = "0123456789abcdefghijklmn";
const std::string kKey32 = "0123456789abcdefghijklmnopqrstuv";

// Bytes counting up from start, wrapping from 255 to 0; Seq(3) is 1, 2, 3. Neighbours differ, so a
// shifted or cut copy fails a comparison.
Bytes Seq(std::size_t n, std::uint8_t start = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

std::uint32_t LE32(const Bytes& b, std::size_t at) {
    // The top byte is cast first because a byte promotes to int, and 0x80 or more shifted by 24
    // does not fit in a signed 32-bit int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t LE16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

// The frame without its prefix, as the transport hands it over.
Bytes Unprefixed(const Bytes& frame) { return Bytes(frame.begin() + 4, frame.end()); }

class PacketTest : public ::testing::Test {
protected:
    void SetUp() override {
        Packet::CacheMark = MarkType::None;
        Packet::EncryptCode.clear();
    }
    void TearDown() override {
        // Leaves no mark or key behind for other tests in the same process, whose packets would
        // pick them up.
        Packet::CacheMark = MarkType::None;
        Packet::EncryptCode.clear();
    }
};

}  // namespace

TEST_F(PacketTest, IndexStartsAfter10000AndWrapsBackTo10000) {
    // The counter holds the last index given out, so the next packet gets 10001.
    OutputPacket::s_indexid = 10000;
    EXPECT_EQ(OutputPacket(5, 0).IndexID(), 10001);
    EXPECT_EQ(OutputPacket(5, 0).IndexID(), 10002);
    OutputPacket::s_indexid = std::numeric_limits<std::int32_t>::max() - 1;
    EXPECT_EQ(OutputPacket::GetNextIndexID(), std::numeric_limits<std::int32_t>::max());
    // The largest 32-bit value is followed by 10000 itself, not 10001.
    EXPECT_EQ(OutputPacket::GetNextIndexID(), 10000);
    EXPECT_EQ(OutputPacket::GetNextIndexID(), 10001);
}

TEST_F(PacketTest, NewPacketHasEveryFieldZero) {
    Packet p;
    EXPECT_EQ(p.BodyLength(), 0);
    EXPECT_EQ(p.CommandID(), 0);
    EXPECT_EQ(p.IndexID(), 0);
    EXPECT_EQ(p.MarkCode(), 0);
    EXPECT_EQ(p.ErrorCode(), 0);
    EXPECT_TRUE(p.Body().empty());
    // 4 for the prefix plus 2 + 4 + 2 + 2 for the header fields.
    EXPECT_EQ(p.PacketLength(), 14);
    p.SetErrorCode(0x12345);  // kept in 16 bits
    EXPECT_EQ(p.ErrorCode(), 0x2345);
}

TEST_F(PacketTest, FrameLayoutIsLittleEndianHeaderThenBody) {
    // One below the wanted value, because creating the packet takes the next index.
    OutputPacket::s_indexid = 0x01020304 - 1;
    OutputPacket p(0xBEEF, Seq(3));
    p.SetErrorCode(-2);
    auto frame = p.BufferData();
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 17u);
    // The prefix leaves out its own 4 bytes: 10 header bytes + 3 body bytes = 13, in a frame of
    // 17.
    EXPECT_EQ(LE32(*frame, 0), 13u);
    EXPECT_EQ(LE16(*frame, 4), 0xBEEF);
    EXPECT_EQ(LE32(*frame, 6), 0x01020304u);
    EXPECT_EQ(LE16(*frame, 10), 0);
    EXPECT_EQ(LE16(*frame, 12), 0xFFFE);
    EXPECT_EQ(Bytes(frame->begin() + 14, frame->end()), Seq(3));
}

// Command 0 gives an empty optional even when there is a body, so a caller must test the result
// before using it.
TEST_F(PacketTest, CommandIdZeroHasNoFrame) { EXPECT_FALSE(OutputPacket(0, Seq(4)).BufferData().has_value()); }

TEST_F(PacketTest, EmptyBodyIsNeverEncryptedButTheHeaderSaysEncrypt) {
    ASSERT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, kKey16));
    auto frame = OutputPacket(7, 0).BufferData();
    ASSERT_TRUE(frame);
    // Encrypt itself turns no bytes into a 16-byte padding block; the frame stays at 14 bytes
    // because an empty body skips the cipher.
    EXPECT_EQ(frame->size(), 14u);
    EXPECT_EQ(LE32(*frame, 0), 10u);
    EXPECT_EQ(LE16(*frame, 10), 1);
}

TEST_F(PacketTest, EncryptedBodiesArePaddedToWholeBlocks) {
    ASSERT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, kKey16));
    struct Case {
        std::size_t plain;
        std::size_t cipher;
    };
    // Padding adds 1 to 16 bytes, never 0: 5 becomes 16 and 31 becomes 32, but 16 also becomes 32.
    for (const Case c : {Case{5, 16}, Case{16, 32}, Case{1, 16}, Case{31, 32}}) {
        OutputPacket p(9, Seq(c.plain));
        auto frame = p.BufferData();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->size(), c.cipher + 14) << c.plain;
        EXPECT_EQ(LE32(*frame, 0), c.cipher + 10) << c.plain;
        EXPECT_EQ(p.BodyLength(), static_cast<int>(c.plain)) << "the packet keeps its plain length";
        // The receiving side gets the plain bytes back, and reports the cipher length.
        InputPacket in(Unprefixed(*frame), static_cast<int>(frame->size() - 4), false);
        EXPECT_EQ(in.Body(), Seq(c.plain));
        // BodyLength and Body().size() differ on a decrypted packet: for 5 plain bytes they are 16
        // and 5. Code that walks the body needs the size of Body().
        EXPECT_EQ(in.BodyLength(), static_cast<int>(c.cipher));
        EXPECT_EQ(in.PacketLength(), static_cast<int>(c.cipher) + 14);
        EXPECT_EQ(in.MarkCode(), 1);
    }
}

TEST_F(PacketTest, CipherMatchesTheStandardAesVectorUnderEachKeySize) {
    // AES-128 known answer: the first block of the ECB output is the standard cipher text.
    const std::string key("\x2b\x7e\x15\x16\x28\xae\xd2\xa6\xab\xf7\x15\x88\x09\xcf\x4f\x3c", 16);
    const Bytes plain = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                         0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
    const Bytes expected = {0x3a, 0xd7, 0x7b, 0xb4, 0x0d, 0x7a, 0x36, 0x60,
                            0xa8, 0x9e, 0xca, 0xf3, 0x24, 0x66, 0xef, 0x97};
    Bytes out = Packet::Encrypt(key, plain, 0, 16);
    ASSERT_EQ(out.size(), 32u) << "a whole extra block of padding";
    // ECB ciphers each block by itself, so the first 16 bytes can be compared alone, whatever the
    // padding block holds.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), expected);
    EXPECT_EQ(Packet::Decrypt(key, out, 0, 32), plain);

    for (const std::string& k : {kKey16, kKey24, kKey32}) {
        Bytes data = Seq(40);
        // The last two arguments are offset and length: bytes 3 to 22 are ciphered, and 20 bytes
        // pad to 32.
        Bytes enc = Packet::Encrypt(k, data, 3, 20);
        EXPECT_EQ(enc.size(), 32u);
        EXPECT_EQ(Packet::Decrypt(k, enc, 0, 32), Bytes(data.begin() + 3, data.begin() + 23));
    }
}

namespace {

// OpenSSL's own ECB over in: with its PKCS7 padding (pad) or over whole blocks as they are.
Bytes OpenSslEcb(const std::string& key, const Bytes& in, bool encrypt, bool pad) {
    // The key length alone picks the AES variant. Any length other than 16 or 24 falls to AES-256,
    // which reads 32 bytes from the key, so callers must pass 16, 24 or 32.
    const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // With padding on, the output can be up to one block longer than the input.
    Bytes out(in.size() + 16);
    int n = 0;
    int last = 0;
    // The chain stops at the first failed step, and its order matters: padding is set on an
    // initialised context, and the final call writes after the n bytes already produced. The IV is
    // null because ECB uses none. Without padding, the final call adds nothing and fails unless
    // the input was whole blocks.
    const bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                                      encrypt ? 1 : 0) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &last) == 1;
    // Freed before the result is checked, so that the throw does not leak the context.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("reference cipher failed");
    out.resize(static_cast<std::size_t>(n + last));
    return out;
}

}  // namespace

TEST_F(PacketTest, CipherTextIsOpenSslsPaddedEcbForEveryTailLength) {
    for (const std::string& key : {kKey16, kKey24, kKey32}) {
        // 0 to 48 meets each remainder modulo 16 at least three times. Size 0 still gives 16
        // bytes, and 48 gives 64.
        for (std::size_t size = 0; size <= 48; ++size) {
            const Bytes plain = Seq(size, static_cast<std::uint8_t>(size));
            const Bytes expected = OpenSslEcb(key, plain, true, true);
            EXPECT_EQ(Packet::Encrypt(key, plain, 0, static_cast<int>(size)), expected) << key.size() << "/" << size;
            // EncryptInto writes into memory the caller owns, so the buffer must already have the
            // padded size; the return value is the number of bytes written.
            Bytes into(Packet::EncryptedSize(size));
            EXPECT_EQ(Packet::EncryptInto(key, plain, into.data()), expected.size());
            EXPECT_EQ(into, expected);
            EXPECT_EQ(Packet::Decrypt(key, expected, 0, static_cast<int>(expected.size())), plain);
        }
    }
}

TEST_F(PacketTest, EachKindOfBadPaddingIsRefusedAndTheNextDecryptIsRight) {
    // Plain blocks whose last bytes are not a padding, ciphered as they are.
    struct Case {
        const char* what;
        std::uint8_t last;      // the last byte
        std::uint8_t before;    // the bytes before it
    };
    // PKCS7 ends the data with n bytes of value n, where n is 1 to 16. The cases break either the
    // range of the count or the bytes that must repeat it, such as a 4 that follows 3s.
    const Case cases[] = {
        {"a zero count", 0, 0},
        {"a count over the block", 17, 17},
        {"a count of 255", 255, 255},
        {"a count the bytes before do not repeat", 4, 3},
        {"a whole block's count over a broken block", 16, 15},
    };
    const Bytes good = Packet::Encrypt(kKey16, Seq(20), 0, 20);
    for (const Case& c : cases) {
        Bytes block(32, 0x41);
        // Bytes 16 to 30 take the filler and byte 31 the count; the first block stays at 0x41.
        for (std::size_t i = 16; i < 31; ++i) block[i] = c.before;
        block[31] = c.last;
        // Padding is off, so the prepared block reaches Decrypt as the last one. With it on,
        // OpenSSL would append a valid padding block behind it.
        const Bytes cipherText = OpenSslEcb(kKey16, block, true, false);
        ASSERT_EQ(cipherText.size(), 32u);
        // Caught by hand so that the message is checked as well as the type.
        try {
            Packet::Decrypt(kKey16, cipherText, 0, 32);
            ADD_FAILURE() << c.what << ": decrypted";
        } catch (const CipherError& e) {
            EXPECT_NE(std::string(e.what()).find("bad decrypt"), std::string::npos) << c.what << ": " << e.what();
        }
        // A refused decrypt must not spoil the state that the next call starts from.
        EXPECT_EQ(Packet::Decrypt(kKey16, good, 0, 32), Seq(20)) << "after " << c.what;
    }
    // Every good count, 1 to 16, is taken off.
    for (std::uint8_t pad = 1; pad <= 16; ++pad) {
        Bytes block(32, 0x41);
        // With pad 1 only byte 31 changes and 31 bytes come back; with pad 16 the whole second
        // block is padding and 16 bytes come back.
        for (std::size_t i = 32 - pad; i < 32; ++i) block[i] = pad;
        const Bytes cipherText = OpenSslEcb(kKey16, block, true, false);
        EXPECT_EQ(Packet::Decrypt(kKey16, cipherText, 0, 32), Bytes(32 - pad, 0x41)) << int(pad);
    }
}

TEST_F(PacketTest, CipherFailuresRaise) {
    const Bytes data = Seq(16);
    // Keys of 5 and 17 bytes are refused, not filled up or cut to a valid length.
    EXPECT_THROW(Packet::Encrypt("short", data, 0, 16), CipherError);
    EXPECT_THROW(Packet::Encrypt(std::string(17, 'k'), data, 0, 16), CipherError);
    // Bad padding: a block that is not the encryption of anything under this key.
    EXPECT_THROW(Packet::Decrypt(kKey16, data, 0, 16), CipherError);
    // Not a whole block.
    EXPECT_THROW(Packet::Decrypt(kKey16, data, 0, 5), CipherError);
    // Outside the buffer.
    EXPECT_THROW(Packet::Encrypt(kKey16, data, 10, 10), PacketError);
    // A bad range raises PacketError: in the case above 10 + 10 = 20 runs past the 16 bytes, and
    // here the offset is negative.
    EXPECT_THROW(Packet::Encrypt(kKey16, data, -1, 4), PacketError);
}

TEST_F(PacketTest, CipherFollowsEachChangeOfKeyAndRecoversAfterAFailure) {
    const Bytes plain = Seq(37);
    const std::string otherKey16 = "fedcba9876543210";
    // 37 bytes pad to 48, the length given to the full decrypts below.
    const Bytes under16 = Packet::Encrypt(kKey16, plain, 0, 37);
    const Bytes underOther = Packet::Encrypt(otherKey16, plain, 0, 37);
    const Bytes under32 = Packet::Encrypt(kKey32, plain, 0, 37);
    EXPECT_NE(under16, underOther) << "a key of the same length is still another key";
    EXPECT_NE(under16, under32);
    EXPECT_EQ(Packet::Encrypt(kKey16, plain, 0, 37), under16) << "back to the first key";
    // A failed decrypt (the wrong key's padding, then a partial block) leaves nothing behind.
    for (int round = 0; round < 2; ++round) {
        // Garbage from the wrong key usually ends in bad padding, but its last byte can by chance
        // be a valid count such as 1. An exception and wrong bytes are therefore both accepted;
        // only getting the plain text back is a failure.
        try {
            EXPECT_NE(Packet::Decrypt(kKey16, underOther, 0, 48), plain);
        } catch (const CipherError&) {
        }
        EXPECT_THROW(Packet::Decrypt(kKey16, under16, 0, 20), CipherError);
        // Three keys in a row straight after the failures: a context left half done, or still
        // under the previous key, would give wrong bytes here.
        EXPECT_EQ(Packet::Decrypt(kKey16, under16, 0, 48), plain);
        EXPECT_EQ(Packet::Decrypt(otherKey16, underOther, 0, 48), plain);
        EXPECT_EQ(Packet::Decrypt(kKey32, under32, 0, 48), plain);
    }
    // The frame's cipher text is the same as the function's.
    ASSERT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, kKey32));
    const auto frame = OutputPacket(3, plain).BufferData();
    ASSERT_TRUE(frame);
    EXPECT_EQ(Bytes(frame->begin() + 14, frame->end()), under32);
}

// Each packet asks whether the context at hand is still under the connection's key: a key that
// differs from the last one in a single byte, first or last, of each length, is another key, also
// when the connection's key is changed in place.
TEST_F(PacketTest, AKeyOneByteApartIsAnotherKeyAtEachLength) {
    const Bytes plain = Seq(40);
    for (const std::string& key : {kKey16, kKey24, kKey32}) {
        for (const std::size_t at : {std::size_t{0}, key.size() - 1}) {
            std::string near = key;
            // Flips the lowest bit and keeps the length, so comparing lengths, or only one end of
            // the key, would not tell the two apart.
            near[at] = static_cast<char>(near[at] ^ 1);
            SCOPED_TRACE(std::to_string(key.size()) + " bytes, byte " + std::to_string(at));
            const Bytes underKey = Packet::Encrypt(key, plain, 0, 40);
            const Bytes underNear = Packet::Encrypt(near, plain, 0, 40);
            EXPECT_EQ(underKey, OpenSslEcb(key, plain, true, true));
            EXPECT_EQ(underNear, OpenSslEcb(near, plain, true, true));
            EXPECT_EQ(Packet::Decrypt(near, underNear, 0, 48), plain);
            EXPECT_EQ(Packet::Decrypt(key, underKey, 0, 48), plain);
            // The connection's key rewritten in place, between two frames.
            ASSERT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, key));
            const auto first = OutputPacket(3, plain).BufferData();
            // SetEncrypt is not called, so nothing announces the change. Frame building has to
            // notice it from the key's bytes, as the string object and its length stay the same.
            Packet::EncryptCode[at] = near[at];
            const auto second = OutputPacket(3, plain).BufferData();
            ASSERT_TRUE(first && second);
            EXPECT_EQ(Bytes(first->begin() + 14, first->end()), underKey);
            EXPECT_EQ(Bytes(second->begin() + 14, second->end()), underNear);
        }
    }
}

TEST_F(PacketTest, SetEncryptRefusesKeysOfOtherLengthsAndNeverLogsTheKey) {
    nettest::LogCapture logs;
    const std::string secretish = "my-secret-key-15";  // 16 bytes: accepted
    EXPECT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, secretish));
    // 15, 17, 33 and 0 bytes: with encryption on, the empty key is refused too. Each refusal logs
    // one error, hence the 4 below.
    for (const std::string& bad : {std::string("tooshort-secret"), std::string(17, 'x'), std::string(33, 'y'),
                                  std::string()}) {
        EXPECT_FALSE(Packet::SetEncrypt(MarkType::Encrypt, bad)) << bad.size();
        EXPECT_EQ(Packet::CacheMark, MarkType::Encrypt);
        EXPECT_EQ(Packet::EncryptCode, secretish) << "a refused key changes nothing";
        // Searching the log for an empty key would prove nothing.
        if (!bad.empty()) {
            EXPECT_FALSE(logs.Contains(bad));
        }
    }
    EXPECT_EQ(logs.Count(engine::LogType::Error, "key refused"), 4);
    EXPECT_FALSE(logs.Contains(secretish));
    // Encryption off with an empty key is taken; 24 and 32 bytes are taken.
    EXPECT_TRUE(Packet::SetEncrypt(MarkType::None, ""));
    EXPECT_EQ(Packet::CacheMark, MarkType::None);
    EXPECT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, kKey24));
    EXPECT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, kKey32));
    // A UTF-8 key counts its bytes, not its characters: 8 two-byte characters make 16 bytes.
    EXPECT_FALSE(Packet::SetEncrypt(MarkType::Encrypt, "ééééééééé"));
    // The refused string above has nine such characters, 18 bytes.
    EXPECT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, "éééééééé"));
}

TEST_F(PacketTest, MarkIsFixedAtCreationAndKeyAtFrameBuilding) {
    ASSERT_TRUE(Packet::SetEncrypt(MarkType::None, ""));
    OutputPacket plain(3, Seq(5));
    ASSERT_TRUE(Packet::SetEncrypt(MarkType::Encrypt, kKey16));
    OutputPacket marked(3, Seq(5));
    // The mark goes back to None, yet the key is still stored; the decrypt at the end relies on
    // that.
    ASSERT_TRUE(Packet::SetEncrypt(MarkType::None, kKey32));
    EXPECT_EQ(plain.MarkCode(), 0);
    EXPECT_EQ(marked.MarkCode(), 1);
    // 14 + 5 bytes: this packet was made before encryption was turned on, so its body goes out as
    // it is.
    EXPECT_EQ(plain.BufferData()->size(), 19u);
    // The key set after queueing applies.
    auto frame = *marked.BufferData();
    // 5 bytes pad to 16, and 16 + 14 = 30. Encryption is off by now, but the packet took its mark
    // when it was made.
    ASSERT_EQ(frame.size(), 30u);
    EXPECT_EQ(Packet::Decrypt(kKey32, frame, 14, 16), Seq(5));
}

TEST_F(PacketTest, ZipMarkGoesPlainWithTheMarkInTheHeader) {
    ASSERT_TRUE(Packet::SetEncrypt(MarkType::Zip, kKey16));
    auto frame = *OutputPacket(3, Seq(5)).BufferData();
    // The mark travels as 2, but the body is neither ciphered nor compressed, and the key given
    // with it is not used.
    EXPECT_EQ(LE16(frame, 10), 2);
    EXPECT_EQ(Bytes(frame.begin() + 14, frame.end()), Seq(5));
}

TEST_F(PacketTest, ReceivedMarkIsTheLowBitOfTheMarkField) {
    // Only the key is set, and CacheMark stays None: for received packets the frame's own mark
    // decides whether the body is decrypted.
    Packet::EncryptCode = kKey16;
    const Bytes cipher = Packet::Encrypt(kKey16, Seq(5), 0, 5);
    // Mark 3 reads as 1: decrypted.
    auto f3 = nettest::Frame(4, 77, 3, 0, cipher);
    InputPacket p3(Unprefixed(f3), static_cast<int>(f3.size() - 4), false);
    // 3 & 1 = 1, and MarkCode reports the reduced value, not the 3 from the header.
    EXPECT_EQ(p3.MarkCode(), 1);
    EXPECT_EQ(p3.Body(), Seq(5));
    // Mark 2 reads as 0: taken plain.
    auto f2 = nettest::Frame(4, 77, 2, 0, cipher);
    InputPacket p2(Unprefixed(f2), static_cast<int>(f2.size() - 4), false);
    EXPECT_EQ(p2.MarkCode(), 0);
    // 2 & 1 = 0, so the cipher text is handed on as the body although the right key is set.
    EXPECT_EQ(p2.Body(), cipher);
    // 0x0101: the low byte's bit 0.
    auto f257 = nettest::Frame(4, 77, 0x0100, 0, cipher);
    // The low byte of 0x0100 is 0. The set bit lies in the high byte, which plays no part in the
    // mark.
    EXPECT_EQ(InputPacket(Unprefixed(f257), static_cast<int>(f257.size() - 4), false).MarkCode(), 0);
}

TEST_F(PacketTest, ReceivedHeaderFieldsAndLength) {
    auto f = nettest::Frame(0xFFFE, -5, 0, -300, Seq(6));
    // len shorter than the buffer: only len bytes count.
    InputPacket p(Unprefixed(f), 12, false);
    EXPECT_EQ(p.CommandID(), 0xFFFE);
    EXPECT_EQ(p.IndexID(), -5);
    // The error code is read as a signed 16-bit value, while the command is unsigned: 0xFFFE above
    // stays 65534.
    EXPECT_EQ(p.ErrorCode(), -300);
    // The buffer holds 10 + 6 bytes, but a length of 12 leaves 12 - 10 = 2 for the body.
    EXPECT_EQ(p.BodyLength(), 2);
    EXPECT_EQ(p.Body(), Seq(2));
}

TEST_F(PacketTest, FramesThatAreNotPacketsAreRefused) {
    const Bytes nine(9, 0);
    // The header alone takes 10 bytes, so 10 is the smallest length taken, and it means an empty
    // body.
    EXPECT_THROW(InputPacket(nine, 9, false), PacketError);
    EXPECT_THROW(InputPacket(nine, -1, false), PacketError);
    const Bytes ten(10, 0);
    EXPECT_THROW(InputPacket(ten, 11, false), PacketError) << "length beyond the bytes given";
    EXPECT_NO_THROW(InputPacket(ten, 10, false));
    // Marked but not decryptable under the key.
    Packet::EncryptCode = kKey16;
    auto bad = nettest::Frame(1, 2, 1, 0, Seq(16));
    // 26 is the 10-byte header plus one cipher block. The constructor itself throws, so no
    // half-read packet comes into being.
    EXPECT_THROW(InputPacket(Unprefixed(bad), 26, false), CipherError);
    // Marked with no key set.
    Packet::EncryptCode.clear();
    // Without a key the marked body is refused, not passed on as if it were plain.
    EXPECT_THROW(InputPacket(Unprefixed(bad), 26, false), CipherError);
}

TEST_F(PacketTest, StreamFormFillsTheMemoryBufferInstead) {
    Packet::EncryptCode = kKey16;
    auto f = nettest::Frame(4, 1, 1, 0, Packet::Encrypt(kKey16, Seq(7), 0, 7));
    InputPacket p(Unprefixed(f), static_cast<int>(f.size() - 4), true);
    EXPECT_TRUE(p.Body().empty());
    EXPECT_EQ(p.memBuffer().data, Seq(7));
    EXPECT_EQ(p.memBuffer().position, 0u);
    // The readers work on Body(), which is empty in this form, so the decrypted bytes can only be
    // had through memBuffer.
    EXPECT_THROW(p.ReadByte(), PacketError);
}

TEST_F(PacketTest, WholeFrameFormReadsThePrefixAndTheWholeMark) {
    Packet::EncryptCode = kKey16;
    const Bytes cipher = Packet::Encrypt(kKey16, Seq(5), 0, 5);
    auto f1 = nettest::Frame(8, 99, 1, 7, cipher);
    // This constructor takes the frame with its prefix and gets the length from there, not from an
    // argument.
    InputPacket p1(f1, false);
    EXPECT_EQ(p1.CommandID(), 8);
    EXPECT_EQ(p1.IndexID(), 99);
    EXPECT_EQ(p1.ErrorCode(), 7);
    EXPECT_EQ(p1.MarkCode(), 1);
    EXPECT_EQ(p1.Body(), Seq(5));
    EXPECT_EQ(p1.BodyLength(), 16);
    // Mark 3 is not 1 here: the body stays as it came.
    auto f3 = nettest::Frame(8, 99, 3, 7, cipher);
    InputPacket p3(f3, false);
    // The other constructor would reduce this mark to 1 and decrypt. Here the whole field is
    // compared with 1, so the same frame gives a different body in each form.
    EXPECT_EQ(p3.MarkCode(), 3);
    EXPECT_EQ(p3.Body(), cipher);
    // A prefix that does not fit the buffer.
    Bytes cut(f1.begin(), f1.end() - 1);
    // The prefix still says 26 while only 25 bytes follow it. The 13 bytes below are one short of
    // prefix plus header.
    EXPECT_THROW(InputPacket(cut, false), PacketError);
    EXPECT_THROW(InputPacket(Bytes(13, 0), false), PacketError);
}

TEST_F(PacketTest, WritersAreBigEndianAndStopAtTheBufferEnd) {
    // The second argument is the room for the body, here 1 + 2 + 4 + 4 + 8 = 19. BodyLength counts
    // only what has been written.
    OutputPacket p(1, 19);
    EXPECT_EQ(p.BodyLength(), 0);
    p.WriteByte(0xAB);
    p.WriteShort(0x0102);
    p.WriteInt(0x03040506);
    p.WriteUint(0xF0E0D0C0u);
    p.WriteLong(0x1122334455667788LL);
    EXPECT_EQ(p.BodyLength(), 19);
    const Bytes expected = {0xAB, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF0, 0xE0, 0xD0,
                            0xC0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(p.Body(), expected);
    EXPECT_THROW(p.WriteByte(1), PacketError);
    EXPECT_EQ(p.BodyLength(), 19);

    OutputPacket s(1, 8);
    EXPECT_THROW(s.WriteString("hello"), PacketError) << "4 + 5 bytes do not fit in 8";
    EXPECT_EQ(s.BodyLength(), 0) << "nothing written";
    s.WriteString("hey");
    // A string is a 4-byte count and then its bytes, 7 of the 8 places here. The last 0 is unused
    // room, because Body() returns the whole buffer.
    EXPECT_EQ(s.Body(), (Bytes{0, 0, 0, 3, 'h', 'e', 'y', 0}));
    const Bytes src = {9, 8, 7};
    OutputPacket b(1, 2);
    // The room left and the source size both limit the count. Neither refused call uses up room,
    // so 2 bytes still fit afterwards.
    EXPECT_THROW(b.WriteByteBuffer(src, 3), PacketError);
    EXPECT_THROW(b.WriteByteBuffer(src, 4), PacketError) << "more than the array holds";
    b.WriteByteBuffer(src, 2);
    EXPECT_EQ(b.Body(), (Bytes{9, 8}));
    EXPECT_THROW(OutputPacket(1, -1), PacketError);
    // A packet created with its body has no room left.
    OutputPacket full(1, Seq(2));
    EXPECT_THROW(full.WriteByte(0), PacketError);
}

TEST_F(PacketTest, ReadersAreLittleEndianAndStopAtTheBodyEnd) {
    // The numbers are laid out in the reverse order of the writers: WriteInt stores 0x03040506 as
    // 03 04 05 06, while ReadInt needs 06 05 04 03. A number written by an OutputPacket therefore
    // does not read back as the same value here.
    const Bytes body = {0xAB, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22,
                        0x11, 2,    0,    0,    0,    'o',  'k',  0xFF, 0xFF, 0xFF, 0xFF, 1,    2,    3};
    InputPacket p(12, body);
    EXPECT_EQ(p.CommandID(), 12);
    EXPECT_EQ(p.ReadByte(), 0xAB);
    EXPECT_EQ(p.ReadShort(), 0x0102);
    EXPECT_EQ(p.ReadInt(), 0x03040506);
    EXPECT_EQ(p.ReadLong(), 0x1122334455667788LL);
    EXPECT_EQ(p.ReadString(), "ok");
    // FF FF FF FF is a count of -1. The refusal also gives back the four count bytes, so the next
    // ReadInt sees them again.
    EXPECT_THROW(p.ReadString(), PacketError) << "a negative count";
    EXPECT_EQ(p.ReadInt(), -1) << "the failed read left the position";
    // Three bytes are left, and the two refused reads consume none of them.
    EXPECT_THROW(p.ReadByteBuffer(4), PacketError);
    EXPECT_THROW(p.ReadByteBuffer(-1), PacketError);
    EXPECT_EQ(p.ReadByteBuffer(3), (Bytes{1, 2, 3}));
    EXPECT_THROW(p.ReadByte(), PacketError);
    // A string count beyond the body.
    InputPacket q(1, Bytes{9, 0, 0, 0, 'a'});
    EXPECT_THROW(q.ReadString(), PacketError);
    // The count of 9 had only one byte behind it; the position is back before the count, not after
    // it.
    EXPECT_EQ(q.ReadInt(), 9);
}
