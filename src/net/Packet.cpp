#include "net/Packet.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "core/Logger.h"

namespace Corlanix::TCP {

MarkType Packet::CacheMark = MarkType::None;
std::string Packet::EncryptCode;

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const EVP_CIPHER* CipherFor(std::size_t keyBytes) {
    switch (keyBytes) {
        case 16: return EVP_aes_128_ecb();
        case 24: return EVP_aes_192_ecb();
        case 32: return EVP_aes_256_ecb();
        default: return nullptr;
    }
}

// The text of the oldest error in the thread's OpenSSL queue (or fallback); empties the queue.
std::string TakeOpenSslError(const char* fallback) {
    const unsigned long code = ERR_get_error();
    std::string text = fallback;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    ERR_clear_error();
    return text;
}

std::span<const std::uint8_t> Slice(std::span<const std::uint8_t> bytes, int offset, int count) {
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) > bytes.size() ||
        static_cast<std::size_t>(count) > bytes.size() - static_cast<std::size_t>(offset)) {
        throw PacketError("cipher range outside the buffer: offset " + std::to_string(offset) + ", count " +
                          std::to_string(count) + ", buffer " + std::to_string(bytes.size()));
    }
    return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count));
}

Bytes RunCipher(bool encrypt, std::string_view key, std::span<const std::uint8_t> in) {
    const EVP_CIPHER* cipher = CipherFor(key.size());
    if (cipher == nullptr) {
        throw CipherError("invalid key length " + std::to_string(key.size()) + " bytes (must be 16, 24 or 32)");
    }
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw CipherError(TakeOpenSslError("cannot create a cipher context"));
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    const int init = encrypt ? EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, keyBytes, nullptr)
                             : EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, keyBytes, nullptr);
    if (init != 1) throw CipherError(TakeOpenSslError("cannot set up the cipher"));
    EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

    Bytes out(in.size() + 16);
    int written = 0;
    int last = 0;
    const int inLen = static_cast<int>(in.size());
    const int update = encrypt ? EVP_EncryptUpdate(ctx.get(), out.data(), &written, in.data(), inLen)
                               : EVP_DecryptUpdate(ctx.get(), out.data(), &written, in.data(), inLen);
    if (update != 1) throw CipherError(TakeOpenSslError(encrypt ? "encryption failed" : "decryption failed"));
    const int fin = encrypt ? EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &last)
                            : EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &last);
    if (fin != 1) {
        throw CipherError(TakeOpenSslError(encrypt ? "encryption failed" : "bad decrypt (wrong key or padding)"));
    }
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

}  // namespace

bool Packet::IsValidKey(std::string_view key) { return CipherFor(key.size()) != nullptr; }

bool Packet::SetEncrypt(MarkType encrypt, std::string_view key) {
    const bool acceptable = IsValidKey(key) || (key.empty() && encrypt != MarkType::Encrypt);
    if (!acceptable) {
        // Only the length is reported: the key itself must never reach a log.
        Logger::Error("Packet.SetEncrypt: key refused, its length is " + std::to_string(key.size()) +
                      " bytes (must be 16, 24 or 32); the cipher settings are unchanged");
        return false;
    }
    CacheMark = encrypt;
    EncryptCode.assign(key);
    return true;
}

Bytes Packet::Encrypt(std::string_view key, std::span<const std::uint8_t> bytes, int offset, int count) {
    return RunCipher(true, key, Slice(bytes, offset, count));
}

Bytes Packet::Decrypt(std::string_view key, std::span<const std::uint8_t> encryptedBytes, int offset, int count) {
    return RunCipher(false, key, Slice(encryptedBytes, offset, count));
}

}  // namespace Corlanix::TCP
