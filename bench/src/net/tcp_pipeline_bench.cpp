// Packets per second and round-trip time through the whole game-server pipeline on loopback
// (script-side send, cipher, frame, send thread, echo server, receive thread, pump, receive
// delegate), beside raw blocking-socket clients echoing the same frames in the same run: one
// sending each frame by itself, and one writing a whole window in one send, as the pipeline's
// send thread writes what has queued up at once. Both send a frame prepared once and never
// decipher the echoes; a third raw client batches the same way and does the pipeline's cipher
// work with OpenSSL itself (each frame built and ciphered afresh, each echo deciphered).
//
// Arguments: body size in bytes, cipher off (0) or on (1). Throughput keeps a window of packets in
// flight (items_per_second is packets per second); the round-trip cases keep one. Every case also
// reports the processor time of all the process's threads (getrusage: the client's threads and
// the in-process echo server's, the same server for every case) per packet, cpu_us_per_packet,
// and how many processors that kept busy on average, cpus_busy. Two cases on one thread without
// a socket compare the packets' framing and reading (cipher included) with the raw client's own
// cipher work on the same window.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <stdexcept>

#include "core/Logger.h"
#include "engine/Debug.h"
#include "net/Common.h"
#include "net/TcpClient.h"
#include "support/TestGameServer.h"

using namespace Corlanix::TCP;

namespace {

constexpr int kWindow = 64;
const std::string kKey = "bench-key-16byte";

// Processor time of every thread of the process over a benchmark's loop, set beside its packets.
class CpuPerPacket {
public:
    CpuPerPacket() : cpu_(Now()), wall_(std::chrono::steady_clock::now()) {}
    void Report(benchmark::State& state, std::int64_t packets) const {
        const double cpu = Now() - cpu_;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        state.counters["cpu_us_per_packet"] = packets > 0 ? cpu * 1e6 / static_cast<double>(packets) : 0.0;
        state.counters["cpus_busy"] = wall > 0 ? cpu / wall : 0.0;
    }

private:
    static double Now() {
        rusage u{};
        ::getrusage(RUSAGE_SELF, &u);
        auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
        return seconds(u.ru_utime) + seconds(u.ru_stime);
    }
    double cpu_;
    std::chrono::steady_clock::time_point wall_;
};

void Quiet() {
    // Per-packet information logs are the scripts' choice to keep; a benchmark drops them.
    Logger::SetLevel(LogLevel::WarningLevel);
    engine::Debug::SetConsoleOutput(false);
}

Bytes Body(std::int64_t size) {
    Bytes b(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return b;
}

void SetCipher(bool on) { Packet::SetEncrypt(on ? MarkType::Encrypt : MarkType::None, kKey); }

// The client side of the pipeline, connected to an echo server.
struct Pipeline {
    nettest::TestGameServer server{nettest::TestGameServer::ByteEcho()};
    std::shared_ptr<TcpClient> tcp = TcpClient::getInstance();
    std::int64_t received = 0;
    TcpInputDelegate::Token token = 0;

    explicit Pipeline(bool cipher) {
        SetCipher(cipher);
        token = tcp->ReceiveTcpHanler.Add([this](const std::shared_ptr<InputPacket>& p) {
            received += 1;
            benchmark::DoNotOptimize(p->Body().data());
        });
        tcp->connectWithIP("127.0.0.1", server.port());
        while (!tcp->isConnected()) tcp->TickClient();
        tcp->TickClient();  // the Connected event
    }
    ~Pipeline() {
        tcp->ReceiveTcpHanler.Remove(token);
        tcp->disConnect();
        Client::WaitForThreads(std::chrono::seconds(10));
        SetCipher(false);
    }
    // Pumps until target packets came, asleep while none waits (as a frame loop would be).
    void WaitFor(std::int64_t target) {
        for (;;) {
            tcp->TickClient();
            if (received >= target) return;
            if (!tcp->isConnected()) throw std::runtime_error("connection lost");
            TcpClient::client->WaitForMessages(std::chrono::milliseconds(100));
        }
    }
};

// A plain blocking socket writing frames and reading their echoes.
struct RawEcho {
    nettest::TestGameServer server{nettest::TestGameServer::ByteEcho()};
    int fd = -1;
    std::unique_ptr<SocketStream> stream;
    std::array<std::uint8_t, 4> header{};
    Bytes content;

    RawEcho() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        stream = std::make_unique<SocketStream>(fd);
    }
    ~RawEcho() { ::close(fd); }
    void Write(const Bytes& frame) { SocketStream::WriteAll(fd, frame); }
    void Read() {
        if (Common::ReadMessageBlocking(*stream, 1 << 20, header, content) != Common::FrameResult::Ok) {
            throw std::runtime_error("echo lost");
        }
        benchmark::DoNotOptimize(content.data());
    }
};

// The same frame the pipeline puts on the wire for this body and cipher setting.
Bytes WireFrame(std::int64_t size, bool cipher) {
    SetCipher(cipher);
    Bytes frame = *OutputPacket(7, Body(size)).BufferData();
    SetCipher(false);
    return frame;
}

void BM_PipelineThroughput(benchmark::State& state) {
    Quiet();
    const Bytes body = Body(state.range(0));
    Pipeline p(state.range(1) != 0);
    const CpuPerPacket cpu;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) p.tcp->sendPbf(7, body, 0);
        p.WaitFor(p.received + kWindow);
    }
    cpu.Report(state, state.iterations() * kWindow);
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * state.range(0));
}

void BM_RawEchoThroughput(benchmark::State& state) {
    Quiet();
    const Bytes frame = WireFrame(state.range(0), state.range(1) != 0);
    RawEcho raw;
    const CpuPerPacket cpu;
    for (auto _ : state) {
        for (int i = 0; i < kWindow; ++i) raw.Write(frame);
        for (int i = 0; i < kWindow; ++i) raw.Read();
    }
    cpu.Report(state, state.iterations() * kWindow);
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * state.range(0));
}

void BM_RawBatchedEchoThroughput(benchmark::State& state) {
    Quiet();
    const Bytes frame = WireFrame(state.range(0), state.range(1) != 0);
    Bytes window;
    window.reserve(frame.size() * kWindow);
    for (int i = 0; i < kWindow; ++i) window.insert(window.end(), frame.begin(), frame.end());
    RawEcho raw;
    const CpuPerPacket cpu;
    for (auto _ : state) {
        raw.Write(window);
        for (int i = 0; i < kWindow; ++i) raw.Read();
    }
    cpu.Report(state, state.iterations() * kWindow);
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * state.range(0));
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// An OpenSSL context under the benchmark's key, set up once; each message restarts it.
CipherCtx KeyedContext(const EVP_CIPHER* aes, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), aes, nullptr, reinterpret_cast<const unsigned char*>(kKey.data()), nullptr,
                                  encrypt ? 1 : 0) != 1) {
        throw std::runtime_error("cipher set-up failed");
    }
    return ctx;
}

// PKCS7-padded AES-ECB of in appended to out (the context restarted for the message).
void CipherInto(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, Bytes& out) {
    const std::size_t at = out.size();
    out.resize(at + in.size() + 16);
    int n = 0;
    int last = 0;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nullptr, -1) != 1 ||
        EVP_CipherUpdate(ctx, out.data() + at, &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out.data() + at + n, &last) != 1) {
        throw std::runtime_error("cipher failed");
    }
    out.resize(at + static_cast<std::size_t>(n + last));
}

void PutLE(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The ciphering raw client's own work on its frames, without the socket: a window of frames built
// and ciphered afresh, and the body of an echoed frame (its content after the length prefix)
// deciphered.
class RawCipherWork {
public:
    explicit RawCipherWork(bool cipher)
        : cipher_(cipher), aes_(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr)) {
        if (aes_ == nullptr) throw std::runtime_error("no AES-128-ECB");
        enc_ = KeyedContext(aes_, true);
        dec_ = KeyedContext(aes_, false);
    }
    ~RawCipherWork() { EVP_CIPHER_free(aes_); }
    RawCipherWork(const RawCipherWork&) = delete;
    RawCipherWork& operator=(const RawCipherWork&) = delete;

    void BuildWindow(const Bytes& body, Bytes& window) {
        window.clear();
        for (int i = 0; i < kWindow; ++i) {
            const std::size_t start = window.size();
            PutLE(window, 0, 4);  // the length, set below
            PutLE(window, 7, 2);
            PutLE(window, static_cast<std::uint32_t>(++index_), 4);
            PutLE(window, cipher_ ? 1 : 0, 2);
            PutLE(window, 0, 2);
            if (cipher_) {
                CipherInto(enc_.get(), body, window);
            } else {
                window.insert(window.end(), body.begin(), body.end());
            }
            const auto length = static_cast<std::uint32_t>(window.size() - start - 4);
            for (std::size_t b = 0; b < 4; ++b) window[start + b] = static_cast<std::uint8_t>(length >> (8 * b));
        }
    }
    void ReadEcho(std::span<const std::uint8_t> content) {
        const std::span<const std::uint8_t> echoed = content.subspan(10);
        plain_.clear();
        if (cipher_) {
            CipherInto(dec_.get(), echoed, plain_);
        } else {
            plain_.assign(echoed.begin(), echoed.end());
        }
        benchmark::DoNotOptimize(plain_.data());
    }

private:
    bool cipher_;
    EVP_CIPHER* aes_;
    CipherCtx enc_;
    CipherCtx dec_;
    Bytes plain_;
    std::int32_t index_ = 10000;
};

// Calls f(content) for each frame of a window (the bytes after each length prefix).
template <class F>
void ForEachFrame(const Bytes& window, F f) {
    for (std::size_t at = 0; at + 4 <= window.size();) {
        const std::size_t length = static_cast<std::size_t>(window[at]) | static_cast<std::size_t>(window[at + 1]) << 8 |
                                   static_cast<std::size_t>(window[at + 2]) << 16 |
                                   static_cast<std::size_t>(window[at + 3]) << 24;
        f(std::span<const std::uint8_t>(window).subspan(at + 4, length));
        at += 4 + length;
    }
}

void BM_RawCipheredBatchedEchoThroughput(benchmark::State& state) {
    Quiet();
    const Bytes body = Body(state.range(0));
    RawCipherWork work(state.range(1) != 0);
    RawEcho raw;
    Bytes window;
    const CpuPerPacket cpu;
    for (auto _ : state) {
        work.BuildWindow(body, window);
        raw.Write(window);
        for (int i = 0; i < kWindow; ++i) {
            raw.Read();
            work.ReadEcho(raw.content);
        }
    }
    cpu.Report(state, state.iterations() * kWindow);
    state.SetItemsProcessed(state.iterations() * kWindow);
    state.SetBytesProcessed(state.iterations() * kWindow * state.range(0));
}

// The packets' own part of the pipeline's main-thread work, on one thread with no socket: a
// window of packets renewed with the body and framed (ciphered) back to back, then each frame
// read back into a reused input packet (deciphered), as the pump does. Beside it the ciphering
// raw client's work on the same window.
void BM_PacketFramesBuiltAndRead(benchmark::State& state) {
    Quiet();
    const Bytes body = Body(state.range(0));
    SetCipher(state.range(1) != 0);
    OutputPacket out(7, body);
    InputPacket in(7, {});
    Bytes window;
    for (auto _ : state) {
        window.clear();
        for (int i = 0; i < kWindow; ++i) {
            out.Renew(7, body);
            out.AppendFrame(window);
        }
        ForEachFrame(window, [&](std::span<const std::uint8_t> content) {
            in.Assign(content, static_cast<int>(content.size()));
            benchmark::DoNotOptimize(in.Body().data());
        });
    }
    SetCipher(false);
    state.SetItemsProcessed(state.iterations() * kWindow);
}

void BM_RawCipherWork(benchmark::State& state) {
    Quiet();
    const Bytes body = Body(state.range(0));
    RawCipherWork work(state.range(1) != 0);
    Bytes window;
    for (auto _ : state) {
        work.BuildWindow(body, window);
        ForEachFrame(window, [&](std::span<const std::uint8_t> content) { work.ReadEcho(content); });
    }
    state.SetItemsProcessed(state.iterations() * kWindow);
}

void BM_PipelineRoundTrip(benchmark::State& state) {
    Quiet();
    const Bytes body = Body(state.range(0));
    Pipeline p(state.range(1) != 0);
    const CpuPerPacket cpu;
    for (auto _ : state) {
        p.tcp->sendPbf(7, body, 0);
        p.WaitFor(p.received + 1);
    }
    cpu.Report(state, state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void BM_RawEchoRoundTrip(benchmark::State& state) {
    Quiet();
    const Bytes frame = WireFrame(state.range(0), state.range(1) != 0);
    RawEcho raw;
    const CpuPerPacket cpu;
    for (auto _ : state) {
        raw.Write(frame);
        raw.Read();
    }
    cpu.Report(state, state.iterations());
    state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"body", "cipher"});
    for (int cipher : {0, 1}) {
        for (int size : {16, 256, 16384}) b->Args({size, cipher});
    }
    b->UseRealTime();
}

void CodecSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"body", "cipher"});
    for (int cipher : {0, 1}) {
        for (int size : {16, 256, 16384}) b->Args({size, cipher});
    }
}

}  // namespace

BENCHMARK(BM_PipelineThroughput)->Apply(Sizes);
BENCHMARK(BM_RawEchoThroughput)->Apply(Sizes);
BENCHMARK(BM_RawBatchedEchoThroughput)->Apply(Sizes);
BENCHMARK(BM_RawCipheredBatchedEchoThroughput)->Apply(Sizes);
BENCHMARK(BM_PacketFramesBuiltAndRead)->Apply(CodecSizes);
BENCHMARK(BM_RawCipherWork)->Apply(CodecSizes);
BENCHMARK(BM_PipelineRoundTrip)->Apply(Sizes);
BENCHMARK(BM_RawEchoRoundTrip)->Apply(Sizes);
