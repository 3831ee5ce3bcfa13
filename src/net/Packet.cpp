#include "net/Packet.h"

#include <openssl/err.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <limits>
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

// The algorithm for a key length, fetched once for the process. A context set up with a fetched
// algorithm starts a new message cheaply; one set up with the built-in EVP_aes_*_ecb() would
// look the algorithm up again on every restart, which costs more than ciphering a small packet.
// Kept for the life of the process (they are never freed).
const EVP_CIPHER* CipherFor(std::size_t keyBytes) {
    struct Fetched {
        EVP_CIPHER* aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
        EVP_CIPHER* aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr);
        EVP_CIPHER* aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    };
    static const Fetched fetched;
    switch (keyBytes) {
        case 16: return fetched.aes128 != nullptr ? fetched.aes128 : EVP_aes_128_ecb();
        case 24: return fetched.aes192 != nullptr ? fetched.aes192 : EVP_aes_192_ecb();
        case 32: return fetched.aes256 != nullptr ? fetched.aes256 : EVP_aes_256_ecb();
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

// A cipher context per thread and direction, kept set up under the last key it ran with:
// setting AES up (finding the algorithm, expanding the key) costs more than ciphering a small
// packet, and every packet of a connection uses the same key. The context runs without OpenSSL's
// padding and only ever sees whole blocks, so it carries nothing from one message to the next:
// each message is one update call, with the PKCS7 padding added and checked here.
struct CachedCipher {
    CtxPtr ctx;
    std::string key;
    bool ready = false;
    CachedCipher() = default;
    CachedCipher(const CachedCipher&) = delete;
    CachedCipher& operator=(const CachedCipher&) = delete;
    ~CachedCipher() {
        if (!key.empty()) OPENSSL_cleanse(key.data(), key.size());
    }
};

constexpr std::size_t kBlock = 16;

// Whether the key a context holds is key. Every packet asks, twice: the comparison is made
// inline for the three key lengths rather than through a library call.
bool SameKey(const std::string& held, std::string_view key) {
    if (held.size() != key.size()) return false;
    switch (key.size()) {
        case 16: return std::memcmp(held.data(), key.data(), 16) == 0;
        case 24: return std::memcmp(held.data(), key.data(), 24) == 0;
        case 32: return std::memcmp(held.data(), key.data(), 32) == 0;
        default: return std::string_view(held) == key;
    }
}

// The thread's context for the direction, set up under key. A context ready under the same key
// is taken as it is (its key was checked when it was set up).
CachedCipher& Prepared(bool encrypt, std::string_view key) {
    thread_local CachedCipher cache[2];
    CachedCipher& c = cache[encrypt ? 1 : 0];
    if (c.ready && SameKey(c.key, key)) return c;
    const EVP_CIPHER* cipher = CipherFor(key.size());
    if (cipher == nullptr) {
        throw CipherError("invalid key length " + std::to_string(key.size()) + " bytes (must be 16, 24 or 32)");
    }
    if (!c.ctx) {
        c.ctx.reset(EVP_CIPHER_CTX_new());
        if (!c.ctx) throw CipherError(TakeOpenSslError("cannot create a cipher context"));
    }
    c.ready = false;
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(c.ctx.get(), cipher, nullptr, keyBytes, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(c.ctx.get(), 0) != 1) {
        throw CipherError(TakeOpenSslError("cannot set up the cipher"));
    }
    if (!c.key.empty()) OPENSSL_cleanse(c.key.data(), c.key.size());
    c.key.assign(key);
    c.ready = true;
    return c;
}

// Runs the prepared context over size bytes (whole blocks) from in to out (the same place or
// apart); a failure leaves the next call a fresh set-up.
void RunBlocks(CachedCipher& c, bool encrypt, const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    int written = 0;
    const int n = static_cast<int>(size);
    const int ok = encrypt ? EVP_EncryptUpdate(c.ctx.get(), out, &written, in, n)
                           : EVP_DecryptUpdate(c.ctx.get(), out, &written, in, n);
    if (ok != 1 || written != n) {
        c.ready = false;
        throw CipherError(TakeOpenSslError(encrypt ? "encryption failed" : "decryption failed"));
    }
}

[[noreturn]] void BadDecrypt(const char* why) {
    throw CipherError(std::string("bad decrypt (wrong key or padding): ") + why);
}

// Ciphers in into out, which holds in.size() + 16 bytes; the count written.
std::size_t RunCipherInto(bool encrypt, std::string_view key, std::span<const std::uint8_t> in, std::uint8_t* out) {
    if (in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) - kBlock) {
        throw CipherError(encrypt ? "encryption failed: input too large" : "decryption failed: input too large");
    }
    CachedCipher& c = Prepared(encrypt, key);
    if (encrypt) {
        // PKCS7: the plain text and 1 to 16 bytes, each the count added, to the next whole block.
        // The whole blocks of the plain text are ciphered from where they lie; only the last,
        // padded block is put together first (in and out may be the same place).
        const std::size_t whole = Packet::EncryptedSize(in.size());
        const auto pad = static_cast<std::uint8_t>(whole - in.size());
        const std::size_t full = whole - kBlock;
        std::uint8_t last[kBlock];
        const std::size_t tail = kBlock - pad;
        if (tail > 0) std::memcpy(last, in.data() + full, tail);
        std::memset(last + tail, pad, pad);
        if (full > 0) RunBlocks(c, true, in.data(), full, out);
        RunBlocks(c, true, last, kBlock, out + full);
        return whole;
    }
    if (in.empty() || in.size() % kBlock != 0) BadDecrypt("wrong final block length");
    RunBlocks(c, false, in.data(), in.size(), out);
    const std::uint8_t pad = out[in.size() - 1];
    std::uint8_t wrong = static_cast<std::uint8_t>(pad == 0 || pad > kBlock);
    if (wrong == 0) {
        for (std::size_t i = in.size() - pad; i < in.size(); ++i) wrong |= static_cast<std::uint8_t>(out[i] ^ pad);
    }
    if (wrong != 0) BadDecrypt("bad padding");
    return in.size() - pad;
}

Bytes RunCipher(bool encrypt, std::string_view key, std::span<const std::uint8_t> in) {
    Bytes out(in.size() + 16);
    out.resize(RunCipherInto(encrypt, key, in, out.data()));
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

std::size_t Packet::EncryptInto(std::string_view key, std::span<const std::uint8_t> plain, std::uint8_t* out) {
    return RunCipherInto(true, key, plain, out);
}

void Packet::DecryptInto(std::string_view key, std::span<const std::uint8_t> cipher, Bytes& out) {
    out.resize(cipher.size() + 16);
    out.resize(RunCipherInto(false, key, cipher, out.data()));
}

Bytes Packet::Decrypt(std::string_view key, std::span<const std::uint8_t> encryptedBytes, int offset, int count) {
    return RunCipher(false, key, Slice(encryptedBytes, offset, count));
}

}  // namespace Corlanix::TCP
