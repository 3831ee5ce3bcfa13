/*
 * Sends ICMP echoes over Linux sockets and builds pings, traceroutes and host-name lookups for the
 * engine's frame loop. An echo resolves its host, opens a socket, sends one packet and waits in
 * poll until an answer or the deadline. Because that blocks, EchoPing and HopSequence queue it on
 * the thread pool and share a small result object with the task; the coroutines test its done flag
 * between frames. The prober, the lookups and the time limits are process-wide settings behind
 * mutexes or atomics, while the detection opener has no lock and stays on the main thread.
 */
#include "net/NetWorkUtils.h"
#include "net/NetWorkUtilsIcmp.h"

#include <atomic>
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/Logger.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Permission.h"
#include "engine/ThreadPool.h"
#include "fmt/format.h"
#include "java/Java.h"

namespace Corlanix::Net {

namespace {

// ---------------------------------------------------------------------------------------------
// Addresses

std::string FormatIPv4(const unsigned char* b) {
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}

// Sixteen bytes as two lower-case hex digits each, ":" before every second byte but the first.
std::string FormatIPv6(const unsigned char* b) {
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // Even indexes from 2 on start a new group, so the loopback address gives seven groups
        // "0000" and then "0001", with no "::" shortening.
        if (i > 0 && i % 2 == 0) out += ':';
        out += fmt::format("{:02x}", b[i]);
    }
    return out;
}

std::string FormatAddress(const sockaddr* sa) {
    // A null pointer and a family other than IPv4 or IPv6 both give an empty string, which
    // MoveNext later shows as "*" for a hop.
    if (sa == nullptr) return {};
    if (sa->sa_family == AF_INET) {
        return FormatIPv4(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr));
    }
    if (sa->sa_family == AF_INET6) {
        return FormatIPv6(reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr));
    }
    return {};
}

struct AddrInfoDeleter {
    // Lets unique_ptr release the whole linked list on every return path. unique_ptr skips the
    // deleter for a null pointer, so a failed lookup that left no list frees nothing.
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// The first IPv4 or IPv6 address of host; false with error set when resolution failed.
bool ResolveFirst(const std::string& host, sockaddr_storage& out, socklen_t& length, std::string& error) {
    addrinfo hints{};
    // Accepts both address families; the order of getaddrinfo's list then decides which one is
    // used.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_RAW;  // one entry per address
    addrinfo* raw = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    if (code != 0) {
        // EAI_SYSTEM only says that errno holds the real cause, so its text comes from strerror;
        // the other codes have their own text in gai_strerror.
        error = fmt::format("{0}>>{1}", code, code == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(code));
        return false;
    }
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        // sockaddr_storage is large enough for either family, and the copy keeps the address valid
        // after the list is freed on return.
        std::memcpy(&out, a->ai_addr, a->ai_addrlen);
        length = a->ai_addrlen;
        return true;
    }
    // The lookup worked but held no usable address. The empty error tells this apart from a failed
    // lookup, and Send then words its own message.
    error.clear();
    length = 0;
    return false;
}

// ---------------------------------------------------------------------------------------------
// ICMP sockets

class Socket {
public:
    // Owns the descriptor and closes it once, also when Send leaves by an exception. Copying is
    // deleted because two owners would close the same number twice, perhaps after it was reused
    // for another file.
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Shared by echoes on all pool threads, so that concurrent probes get different numbers. It is 16
// bits wide like the packet field and wraps from 65535 to 0.
std::atomic<std::uint16_t> g_sequence{1};

// Reads one packet; sets reply and true when it answers this probe.
bool ReadAnswer(int fd, const icmp::EchoIdentity& probe, EchoReply& reply) {
    std::uint8_t buffer[1500];
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    const ssize_t got = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (got <= 0) return false;
    // The socket may deliver packets that belong to something else. ParseAnswer returns nothing
    // for those, reply stays untouched, and Send goes on waiting for the rest of its time.
    const std::optional<IPStatus> status = icmp::ParseAnswer(probe, buffer, static_cast<std::size_t>(got));
    if (!status) return false;
    reply.address = FormatAddress(reinterpret_cast<const sockaddr*>(&from));
    reply.status = *status;
    return true;
}

// Reads one queued socket error (ICMP errors about our echo arrive this way on ping sockets).
bool ReadError(int fd, EchoReply& reply) {
    unsigned char data[1500];
    unsigned char control[512];
    sockaddr_storage name{};
    iovec iov{data, sizeof(data)};
    msghdr msg{};
    msg.msg_name = &name;
    msg.msg_namelen = sizeof(name);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_DONTWAIT keeps an empty error queue from blocking the thread; the call then fails and
    // the caller treats it as no answer.
    if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        const bool v4 = c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR;
        const bool v6 = c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR;
        if (!v4 && !v6) continue;
        const auto* ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        // The queue also carries errors raised by the local host, which have no ICMP type and code
        // to translate. They are skipped here and left to the SO_ERROR check in Send.
        if (ee->ee_origin != SO_EE_ORIGIN_ICMP && ee->ee_origin != SO_EE_ORIGIN_ICMP6) continue;
        // The offender is the node that sent the ICMP error, such as the router where the
        // time-to-live ran out. In a traceroute this is the address of the hop, whereas msg_name
        // does not name that router.
        reply.address = FormatAddress(SO_EE_OFFENDER(ee));
        reply.status = icmp::StatusOf(ee->ee_origin == SO_EE_ORIGIN_ICMP6, ee->ee_type, ee->ee_code);
        return true;
    }
    return false;
}

// Tries the unprivileged ping socket first and the raw one second, and reports through raw which
// it got, since the two need different parsing. The caller owns the returned descriptor; if both
// fail, EchoError is thrown.
int OpenIcmpSocket(bool v6, bool& raw) {
    const int family = v6 ? AF_INET6 : AF_INET;
    const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
    int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd >= 0) {
        raw = false;
        return fd;
    }
    // Saved at once because the second socket call overwrites errno, and the message reports both
    // causes.
    const int dgramError = errno;
    fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd >= 0) {
        raw = true;
        return fd;
    }
    const int rawError = errno;
    throw EchoError(fmt::format("ICMP sockets are not permitted here (unprivileged: {0}; raw: {1})", std::strerror(dgramError),
                                std::strerror(rawError)));
}

// Guards g_prober alone; the ping time-out is atomic and needs no lock.
std::mutex g_proberMutex;
std::shared_ptr<IEchoProber> g_prober;
std::atomic<int> g_pingTimeoutMs{5000};

}  // namespace

// Blocks the calling thread for the name lookup and then for up to timeoutMs, so it belongs on a
// pool thread. The lookup is not counted in timeoutMs, since the clock starts just before sending.
// Every call opens its own socket, which lets several echoes run side by side.
std::optional<EchoReply> IcmpEchoProber::Send(const std::string& host, int ttl, int timeoutMs) {
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    std::string error;
    if (!ResolveFirst(host, target, targetLength, error)) {
        throw EchoError(error.empty() ? "no IPv4 or IPv6 address for " + host : error);
    }
    icmp::EchoIdentity probe;
    probe.v6 = target.ss_family == AF_INET6;
    bool raw = false;
    Socket socket(OpenIcmpSocket(probe.v6, raw));
    const int fd = socket.fd();
    // Raw sockets see every ICMP packet and hand IPv4 ones over with their IP header; ping
    // sockets see only their own, with the identifier the kernel chose.
    probe.ipHeader = raw && !probe.v6;
    probe.matchId = raw;
    probe.sequence = g_sequence.fetch_add(1);
    // Mixes the process id with the sequence and keeps the low 16 bits. With process id 0x1234 and
    // sequence 1, 0x1234 ^ 8 gives 0x123C, sent below as the bytes 0x12 and 0x3C.
    probe.id = static_cast<std::uint16_t>(::getpid() ^ (probe.sequence << 3));

    // Used to switch on the error queue that ReadError reads. Without it, a router's "time
    // exceeded" would not reach ReadError, and a traceroute on a ping socket would see time-outs
    // instead of hops.
    const int on = 1;
    if (probe.v6) {
        const int hops = ttl;
        // Sets path MTU discovery to "do", so the packet is not fragmented on the way out.
        const int discover = IPV6_PMTUDISC_DO;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof(hops)) != 0 ||
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &discover, sizeof(discover)) != 0) {
            throw EchoError(std::string("cannot set the hop limit: ") + std::strerror(errno));
        }
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof(on));
        if (raw) {
            // Only echo replies and the errors that can answer an echo.
            icmp6_filter filter;
            // Blocks every type first, because the filter starts uninitialised and the loop only
            // opens single types.
            ICMP6_FILTER_SETBLOCKALL(&filter);
            for (int t : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB}) {
                ICMP6_FILTER_SETPASS(t, &filter);
            }
            ::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof(filter));
        }
    } else {
        // This mode sets the don't-fragment flag on the IPv4 packet.
        const int discover = IP_PMTUDISC_DO;
        if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl)) != 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &discover, sizeof(discover)) != 0) {
            throw EchoError(std::string("cannot set the time-to-live: ") + std::strerror(errno));
        }
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
    }

    // An echo header without payload: type, code, two checksum bytes, two of identifier and two of
    // sequence, high byte first. Code stays 0 from the initialiser.
    std::uint8_t packet[8] = {};
    packet[0] = static_cast<std::uint8_t>(probe.v6 ? int{ICMP6_ECHO_REQUEST} : int{ICMP_ECHO});
    packet[4] = static_cast<std::uint8_t>(probe.id >> 8);
    packet[5] = static_cast<std::uint8_t>(probe.id & 0xFF);
    packet[6] = static_cast<std::uint8_t>(probe.sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(probe.sequence & 0xFF);
    // The IPv4 checksum is computed while its own two bytes are still zero, as the algorithm
    // requires, so this must follow the other fields. For ICMPv6 the kernel fills it in, because
    // that sum also covers the IP addresses.
    if (!probe.v6) {
        const std::uint16_t sum = icmp::Checksum(packet, sizeof(packet));
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum & 0xFF);
    }

    const auto start = std::chrono::steady_clock::now();
    if (::sendto(fd, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&target), targetLength) < 0) {
        throw EchoError(std::string("cannot send the echo: ") + std::strerror(errno));
    }
    // A fixed end point rather than a fresh wait per round: unrelated packets and interrupted
    // polls cannot stretch the total beyond timeoutMs.
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return std::nullopt;
        // Only POLLIN is requested; poll reports POLLERR without being asked.
        pollfd pfd{fd, POLLIN, 0};
        // Rounds up so that a remainder such as 0.4 ms waits 1 ms. Rounding down would give 0 and
        // make the loop spin until the deadline.
        const int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        const int ready = ::poll(&pfd, 1, left);
        if (ready < 0) {
            // A signal interrupted the wait; the next round computes the time left afresh.
            if (errno == EINTR) continue;
            throw EchoError(std::string("cannot wait for the answer: ") + std::strerror(errno));
        }
        if (ready == 0) continue;
        EchoReply reply;
        // The error queue is read first, so a router's error counts as an answer just as an echo
        // reply does. If neither read matches this probe, the loop continues.
        const bool answered = ((pfd.revents & POLLERR) != 0 && ReadError(fd, reply)) ||
                              ((pfd.revents & POLLIN) != 0 && ReadAnswer(fd, probe, reply));
        if (answered) {
            // Whole milliseconds, cut off: 0.8 ms gives 0, which is still a valid time because
            // failure is shown as -1.
            reply.roundTripMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            return reply;
        }
        if ((pfd.revents & POLLERR) != 0 && (pfd.revents & POLLIN) == 0) {
            // An error that is not about an ICMP answer (say, no route): nothing will come.
            int soError = 0;
            socklen_t len = sizeof(soError);
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            // A zero here means no error is pending, so the loop waits on until the deadline.
            if (soError != 0) throw EchoError(std::string("echo failed: ") + std::strerror(soError));
        }
    }
}

std::string ToString(IPStatus status) {
    switch (status) {
        case IPStatus::Unknown: return "-1";
        case IPStatus::Success: return "Success";
        case IPStatus::DestinationNetworkUnreachable: return "DestinationNetworkUnreachable";
        case IPStatus::DestinationHostUnreachable: return "DestinationHostUnreachable";
        case IPStatus::DestinationProtocolUnreachable: return "DestinationProtocolUnreachable";
        case IPStatus::DestinationPortUnreachable: return "DestinationPortUnreachable";
        case IPStatus::PacketTooBig: return "PacketTooBig";
        case IPStatus::TimedOut: return "TimedOut";
        case IPStatus::TtlExpired: return "TtlExpired";
        case IPStatus::TtlReassemblyTimeExceeded: return "TtlReassemblyTimeExceeded";
        case IPStatus::ParameterProblem: return "ParameterProblem";
        case IPStatus::SourceQuench: return "SourceQuench";
        case IPStatus::DestinationUnreachable: return "DestinationUnreachable";
    }
    // Reached by a value outside the enumerators, which is shown as its number.
    return std::to_string(static_cast<int>(status));
}

// ---------------------------------------------------------------------------------------------
// Ping

EchoPing::EchoPing(std::string address, int timeoutMs, std::shared_ptr<IEchoProber> prober)
    : state_(std::make_shared<State>()) {
    // PingRoutine comes here after a failed lookup, with an empty address. Setting done keeps its
    // wait loop from running, and time() gives the initial -1.
    if (address.empty() || !prober) {
        // Nothing to ping: done at once, without an answer.
        state_->done.store(true, std::memory_order_release);
        return;
    }
    // The task holds its own reference to the state, so the EchoPing may be destroyed while the
    // echo is out; the late result then goes to an object nobody reads.
    engine::ThreadPool::QueueUserWorkItem([state = state_, address = std::move(address), timeoutMs, prober = std::move(prober)] {
        try {
            // Only Success counts. A time-out or an ICMP error such as TtlExpired leaves time at
            // -1, as an exception does.
            if (auto reply = prober->Send(address, 128, timeoutMs); reply && reply->status == IPStatus::Success) {
                state->time = static_cast<int>(reply->roundTripMs);
            }
        } catch (const std::exception& e) {
            Logger::Warning(std::string("Ping failed: ") + e.what());
        }
        // Placed after the try block so that a failed ping is finished too. The release store
        // makes the plain write to time visible to a reader that sees done as true.
        state->done.store(true, std::memory_order_release);
    });
}

bool EchoPing::isDone() const { return state_->done.load(std::memory_order_acquire); }

// Testing done first is what allows time to be a plain int: it is not read while the task may
// still write it.
int EchoPing::time() const { return isDone() ? state_->time : -1; }

// ---------------------------------------------------------------------------------------------
// Traceroute

std::string Hop::ToString() const {
    const std::string rtt = RttMs < 0 ? std::string("   *") : std::to_string(RttMs) + " ms";
    // Number 3 with 12 ms gives "Hop  3: ", the address padded to 20 characters and "12 ms" padded
    // to 10. The status call is fully qualified because the member ToString hides the free
    // function.
    return fmt::format("Hop {0:>2}: {1:<20}  {2:<10}  [{3}]", Number, IP, rtt, Corlanix::Net::ToString(Status));
}

HopSequence::HopSequence(std::string host, int maxHops, int timeoutMs, std::shared_ptr<IEchoProber> prober)
    : host_(std::move(host)), maxHops_(maxHops), timeoutMs_(timeoutMs), prober_(std::move(prober)) {}

// Steps a small state machine without blocking: start an echo, report "nothing yet" while it runs,
// then hand out its hop. At most one echo is out at a time, since whether to go on depends on the
// last answer. A call that collects a hop does not start the next echo; the following call does.
bool HopSequence::MoveNext() {
    current_.reset();
    if (ended_) return false;
    if (!pending_) {
        // With maxHops_ 30 the last echo uses 30; ttl_ is then 31 and the sequence ends. A
        // maxHops_ below 1 ends it before any echo.
        if (ttl_ > maxHops_) {
            ended_ = true;
            return false;
        }
        auto task = std::make_shared<Task>();
        task->hop.Number = ttl_;
        pending_ = task;
        // The values are copied and the task is shared, so the echo can finish after the sequence
        // is gone.
        engine::ThreadPool::QueueUserWorkItem([task, host = host_, ttl = ttl_, timeoutMs = timeoutMs_, prober = prober_] {
            Hop& hop = task->hop;
            try {
                if (!prober) throw EchoError("no prober");
                if (auto reply = prober->Send(host, ttl, timeoutMs)) {
                    hop.IP = reply->address.empty() ? "*" : reply->address;
                    hop.RttMs = reply->roundTripMs;
                    hop.Status = reply->status;
                } else {
                    // Silence is an ordinary hop, not the end: many routers do not answer, and a
                    // later one still may.
                    hop.IP = "*";
                    hop.RttMs = -1;
                    hop.Status = IPStatus::Unknown;
                }
            } catch (const std::exception& e) {
                // A failed echo also becomes a hop, with the reason in the address column, and the
                // traceroute moves on to the next time-to-live.
                hop.IP = std::string("[error: ") + e.what() + "]";
                hop.RttMs = -1;
                hop.Status = IPStatus::Unknown;
            }
            task->done.store(true, std::memory_order_release);
        });
    }
    if (!pending_->done.load(std::memory_order_acquire)) return true;  // nothing yet
    current_ = pending_->hop;
    pending_.reset();
    if (current_->Status == IPStatus::Success) {
        // Still returns true below so that the consumer gets this last hop; the next call returns
        // false.
        ended_ = true;  // the host itself answered
    } else {
        ++ttl_;
    }
    return true;
}

std::shared_ptr<IEchoProber> Traceroute::Prober() const { return prober_ ? prober_ : NetWorkUtils::EchoProber(); }

HopSequence Traceroute::RunTraceroute(const std::string& host, int maxHops, int timeoutMs) const {
    return HopSequence(host, maxHops, timeoutMs, Prober());
}

namespace {

// Takes the sequence by value because the coroutine outlives the call that made it; a reference
// would dangle after the first suspension.
engine::Routine PrintHops(HopSequence hops) {
    while (hops.MoveNext()) {
        if (hops.Current()) engine::Debug::Log(hops.Current()->ToString());
        co_await engine::WaitForNextFrame{};
    }
}

engine::Routine CollectHops(HopSequence hops, std::function<void(const std::vector<Hop>&)> onComplete) {
    std::vector<Hop> list;
    while (hops.MoveNext()) {
        // An empty Current() means the echo is still out, so that frame adds nothing.
        if (hops.Current()) list.push_back(*hops.Current());
        co_await engine::WaitForNextFrame{};
    }
    // Called once after the sequence ends, with an empty list if there were no hops.
    if (onComplete) onComplete(list);
}

// Guards g_pingResolver and g_nameLookup, which the main thread sets and lookups copy.
std::mutex g_resolverMutex;
NetWorkUtils::NameResolver g_pingResolver;
NetWorkUtils::DetectionOpener g_detectionOpener;  // main thread only

NetWorkUtils::NameResolver g_nameLookup;
std::atomic<int> g_lookupBoundMs{5000};

// The platform's lookup of a name, as long as the name server takes.
std::string LookUpAddress(const std::string& host, std::string& error) {
    error.clear();
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!ResolveFirst(host, address, length, error)) return {};
    return FormatAddress(reinterpret_cast<const sockaddr*>(&address));
}

NetWorkUtils::NameResolver PingResolver() {
    std::lock_guard lock(g_resolverMutex);
    // Returns a copy, so a slow lookup runs outside the lock and a replacement does not disturb
    // it.
    if (g_pingResolver) return g_pingResolver;
    return &LookUpAddress;
}

// The replaced lookup, or an empty function for the platform's.
NetWorkUtils::NameResolver NameLookup() {
    std::lock_guard lock(g_resolverMutex);
    return g_nameLookup;
}

engine::Routine PingRoutine(std::string hostName, std::function<void(int, const std::string&)> callback) {
    // A name's lookup runs on a worker thread: without a name server it takes seconds, and the
    // frames go on meanwhile. A numeric address asks no name server, so it is read at once.
    struct Lookup {
        // Address and error are plain strings: the worker writes them before done, and the routine
        // reads them only after seeing done.
        std::atomic<bool> done{false};
        std::string address;
        std::string error;
    };
    auto lookup = std::make_shared<Lookup>();
    // The resolver is fetched here, when the lambda is built, so a later SetPingResolver does not
    // affect this check.
    auto run = [lookup, hostName, resolve = PingResolver()] {
        try {
            lookup->address = resolve(hostName, lookup->error);
        } catch (const std::exception& e) {
            // Keeps the exception's text for the callback; address stays empty, so the ping below
            // ends at once with -1.
            lookup->error = e.what();
        }
        lookup->done.store(true, std::memory_order_release);
    };
    // Large enough for either family. Only the success of inet_pton matters; the parsed bytes are
    // not used.
    in6_addr numeric{};
    if (inet_pton(AF_INET, hostName.c_str(), &numeric) == 1 || inet_pton(AF_INET6, hostName.c_str(), &numeric) == 1) {
        // Runs in place, so done is already set at the loop below and no frame is spent waiting.
        run();
    } else {
        engine::ThreadPool::QueueUserWorkItem(std::move(run));
    }
    while (!lookup->done.load(std::memory_order_acquire)) co_await engine::WaitForNextFrame{};
    const std::string address = lookup->address;
    const std::string error = lookup->error;
    EchoPing ping(address, NetWorkUtils::PingTimeoutMs(), NetWorkUtils::EchoProber());
    int counter = 0;
    int answer = -1;
    while (!ping.isDone()) {
        co_await engine::WaitForSeconds{0.1f};
        // Tested after each wait: counter is 0 after the first and 51 after the 52nd, where the
        // loop breaks, so the routine gives up after about 5.2 s even if the ping time-out is set
        // longer.
        if (counter > 50) break;
        ++counter;
    }
    // After giving up, answer stays -1, and the pooled echo finishes on its own.
    if (ping.isDone()) answer = ping.time();
    // error holds the lookup's text only. A ping that failed after a good lookup gives -1 with
    // whatever the lookup left there.
    if (callback) callback(answer, error);
}

}  // namespace

engine::Routine Traceroute::RunAndPrint(const std::string& host) const { return PrintHops(RunTraceroute(host, 30, 3000)); }

engine::Routine Traceroute::RunAndCollect(const std::string& host, std::function<void(const std::vector<Hop>&)> onComplete) const {
    return CollectHops(RunTraceroute(host, 30, 3000), std::move(onComplete));
}

// ---------------------------------------------------------------------------------------------
// NetWorkUtils

void NetWorkUtils::OpenNetworkDetection(bool canSkip) {
    if (!g_detectionOpener) throw std::runtime_error("OpenNetworkDetection: no network-detection view is installed");
    // A copy: the opener may install another while it runs.
    const DetectionOpener open = g_detectionOpener;
    open(canSkip);
}

void NetWorkUtils::SetNetworkDetectionOpener(DetectionOpener opener) { g_detectionOpener = std::move(opener); }

bool NetWorkUtils::IsConnectedNetwork() {
    if (engine::Application::internetReachability() == engine::NetworkReachability::NotReachable) {
        engine::Debug::Log("NetWorkUtils: the internet is not reachable");
        return false;
    }
    return true;
}

bool NetWorkUtils::HasNetWorkPermission() {
    // Other platforms have no such permission to ask for, and the Java calls below exist only on
    // Android.
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return true;
    try {
        const java::AndroidJavaClass player("com.kelvo.player.KelvoPlayer");
        const auto activity = player.GetStatic<std::optional<java::AndroidJavaObject>>("currentActivity");
        if (!activity) return false;
        // Android's check returns 0 for granted and -1 for denied.
        const auto check = [&](const char* permission) { return activity->Call<std::int32_t>("checkCallingOrSelfPermission", std::string(permission)); };
        const std::int32_t internet = check("android.permission.INTERNET");
        const std::int32_t wifi = check("android.permission.ACCESS_WIFI_STATE");
        const std::int32_t network = check("android.permission.ACCESS_NETWORK_STATE");
        engine::Debug::LogWarning("ACCESS_WIFI_STATE:" + std::to_string(wifi) + "ACCESS_NETWORK_STATE:" + std::to_string(network));
        // Only the INTERNET result decides; the other two are just logged.
        return internet == 0;
    } catch (...) {
        return false;
    }
}

void NetWorkUtils::RequestNetWorkPermission() {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return;
    if (!engine::Permission::HasUserAuthorizedPermission("android.permission.INTERNET"))
        engine::Permission::RequestUserPermission("android.permission.INTERNET");
}

// Blocks the caller, but only up to the bound: the lookup runs on a pool thread and this call
// waits on a condition variable.
std::string NetWorkUtils::ResolveHostNameToIP(const std::string& host, std::string& error) {
    error.clear();
    NameResolver lookup = NameLookup();
    in6_addr numeric{};
    const bool isNumeric = inet_pton(AF_INET, host.c_str(), &numeric) == 1 || inet_pton(AF_INET6, host.c_str(), &numeric) == 1;
    if (!lookup) {
        // The shortcut applies only while no lookup is installed; a replaced one also receives
        // numeric addresses, through the worker.
        if (isNumeric) return LookUpAddress(host, error);
        lookup = &LookUpAddress;
    }
    // Shared with the worker, which may finish after this call has given up on it.
    struct Pending {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        std::string address;
        std::string error;
    };
    auto pending = std::make_shared<Pending>();
    engine::ThreadPool::QueueUserWorkItem([pending, host, lookup = std::move(lookup)] {
        // Looks up into local strings and takes the mutex only to publish them. Holding it during
        // the lookup would stop the caller from waking at its time limit.
        std::string address;
        std::string why;
        try {
            address = lookup(host, why);
        } catch (const std::exception& e) {
            why = e.what();
        }
        std::lock_guard lock(pending->mutex);
        pending->address = std::move(address);
        pending->error = std::move(why);
        pending->done = true;
        pending->answered.notify_all();
    });
    std::unique_lock lock(pending->mutex);
    // The predicate is tested before the first wait, so an answer that came before the lock was
    // taken is not missed, and a spurious wake-up does not end the wait.
    if (!pending->answered.wait_for(lock, std::chrono::milliseconds(LookupBoundMs()), [&] { return pending->done; })) {
        // Reports the time-out in the same "code>>message" form that ResolveFirst uses, so callers
        // handle both alike.
        error = fmt::format("{0}>>{1}", EAI_AGAIN, gai_strerror(EAI_AGAIN));
        return {};
    }
    error = pending->error;
    return pending->address;
}

// Read when a lookup starts to wait, so a change does not affect a wait already under way.
void NetWorkUtils::SetLookupBoundMs(int ms) { g_lookupBoundMs.store(ms); }
int NetWorkUtils::LookupBoundMs() { return g_lookupBoundMs.load(); }

void NetWorkUtils::SetNameLookup(NameResolver lookup) {
    std::lock_guard lock(g_resolverMutex);
    g_nameLookup = std::move(lookup);
}

engine::Routine NetWorkUtils::PingCheck(std::string hostName, std::function<void(int, const std::string&)> callback) {
    return PingRoutine(std::move(hostName), std::move(callback));
}

void NetWorkUtils::SetPingResolver(NameResolver resolver) {
    std::lock_guard lock(g_resolverMutex);
    g_pingResolver = std::move(resolver);
}

void NetWorkUtils::SetEchoProber(std::shared_ptr<IEchoProber> prober) {
    std::lock_guard lock(g_proberMutex);
    // Echoes under way hold their own shared pointer, so the old prober lives until the last of
    // them ends.
    g_prober = std::move(prober);
}

std::shared_ptr<IEchoProber> NetWorkUtils::EchoProber() {
    std::lock_guard lock(g_proberMutex);
    // Created on first use and again after a reset to nullptr. The lock covers test and creation,
    // so two threads cannot create two probers.
    if (!g_prober) g_prober = std::make_shared<IcmpEchoProber>();
    return g_prober;
}

// Read when PingRoutine creates its EchoPing; a ping already started keeps its old limit.
void NetWorkUtils::SetPingTimeoutMs(int ms) { g_pingTimeoutMs.store(ms); }
int NetWorkUtils::PingTimeoutMs() { return g_pingTimeoutMs.load(); }

}  // namespace Corlanix::Net
