#pragma once
// Network diagnosis for the network-detection view and the scripts: reachability, the network
// permission, host-name resolution, ping, and a hop-by-hop traceroute over ICMP echoes.
//
// The echoes go through an IEchoProber. The real one, IcmpEchoProber, uses an unprivileged
// ICMP socket (SOCK_DGRAM, allowed by net.ipv4.ping_group_range) and falls back to a raw one;
// where neither is permitted each echo fails with a message saying so. Echoes run on pooled
// tasks; everything else runs on the engine's main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Component.h"
#include "engine/Coroutine.h"

namespace Corlanix::Net {

// Outcome of one echo, numbered like the platform's ping statuses; -1 when there was no reply.
enum class IPStatus : int {
    Unknown = -1,
    Success = 0,
    DestinationNetworkUnreachable = 11002,
    DestinationHostUnreachable = 11003,
    DestinationProtocolUnreachable = 11004,
    DestinationPortUnreachable = 11005,
    PacketTooBig = 11009,
    TimedOut = 11010,
    TtlExpired = 11013,
    TtlReassemblyTimeExceeded = 11014,
    ParameterProblem = 11015,
    SourceQuench = 11016,
    DestinationUnreachable = 11040,
};

// The status's name ("Success", "TtlExpired"...), or its number ("-1") when it has none.
std::string ToString(IPStatus status);

// One answer to an echo: who answered, after how long, and how.
struct EchoReply {
    std::string address;  // empty when the answer carried none
    std::int64_t roundTripMs = 0;
    IPStatus status = IPStatus::Success;
};

// Raised when an echo cannot be sent (no such host, ICMP not permitted, socket failure).
class EchoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sends single ICMP echoes. Called on pooled tasks: implementations must be thread-safe.
class IEchoProber {
public:
    virtual ~IEchoProber() = default;
    // One echo to host (a name or an address) with the given time-to-live, the don't-fragment
    // flag and an empty payload. nullopt when nothing answered within timeoutMs; EchoError when
    // it could not be sent.
    virtual std::optional<EchoReply> Send(const std::string& host, int ttl, int timeoutMs) = 0;
};

// Echoes over real ICMP sockets (IPv4 and IPv6).
class IcmpEchoProber : public IEchoProber {
public:
    std::optional<EchoReply> Send(const std::string& host, int ttl, int timeoutMs) override;
};

// A ping of an address text started at once on a pooled task; done once it has answered or
// failed. The task sets the result and then the done flag (release); readers test the flag first
// (acquire). Main thread.
class EchoPing {
public:
    EchoPing(std::string address, int timeoutMs, std::shared_ptr<IEchoProber> prober);
    bool isDone() const;
    // Round trip in milliseconds; -1 while not done, after a time-out and after a failure.
    int time() const;

private:
    struct State {
        std::atomic<bool> done{false};
        int time = -1;
    };
    std::shared_ptr<State> state_;
};

// One hop of a traceroute.
struct Hop {
    std::int32_t Number = 0;       // the time-to-live used
    std::string IP;                // the answering address, "*", or "[error: ...]"
    std::int64_t RttMs = -1;       // -1 when unknown
    IPStatus Status = IPStatus::Unknown;

    // "Hop {0,2}: {1,-20}  {2,-10}  [{3}]": number, address, "   *" or "<rtt> ms", status.
    std::string ToString() const;
};

// The hops to a host, one echo at a time with a growing time-to-live, advanced by its consumer
// (once per frame). Ends after the hop that the host itself answered, or after maxHops hops.
class HopSequence {
public:
    HopSequence(std::string host, int maxHops, int timeoutMs, std::shared_ptr<IEchoProber> prober);

    // Advances: false once the sequence has ended. After true, Current() is the next hop, or
    // empty while its echo is still out.
    bool MoveNext();
    const std::optional<Hop>& Current() const { return current_; }

private:
    struct Task {
        std::atomic<bool> done{false};
        Hop hop;
    };

    std::string host_;
    int maxHops_;
    int timeoutMs_;
    std::shared_ptr<IEchoProber> prober_;
    int ttl_ = 1;
    bool ended_ = false;
    std::shared_ptr<Task> pending_;
    std::optional<Hop> current_;
};

// The traceroute of the network-detection view: a component on the view's scene object.
class Traceroute : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "Traceroute";
    std::string TypeName() const override { return std::string(kTypeName); }

    HopSequence RunTraceroute(const std::string& host, int maxHops, int timeoutMs) const;
    // RunTraceroute(host, 30, 3000), each hop's text to the engine's log.
    engine::Routine RunAndPrint(const std::string& host) const;
    // RunTraceroute(host, 30, 3000), the hops collected and handed to onComplete at the end.
    engine::Routine RunAndCollect(const std::string& host, std::function<void(const std::vector<Hop>&)> onComplete) const;

    // The prober of this component; by default NetWorkUtils::EchoProber().
    void SetProber(std::shared_ptr<IEchoProber> prober) { prober_ = std::move(prober); }

private:
    std::shared_ptr<IEchoProber> Prober() const;
    std::shared_ptr<IEchoProber> prober_;
};

class NetWorkUtils {
public:
    NetWorkUtils() = delete;

    static inline const std::string NET_WORK_PERMISSION = "android.permission.INTERNET";

    // Opens the network-detection view with its canSkip set, through the opener installed for it
    // (the view is the UI's: the root object installs NetWorkDetectionView::Open at start-up).
    // Without an opener it is refused with std::runtime_error; the opener's own errors pass on.
    static void OpenNetworkDetection(bool canSkip);
    using DetectionOpener = std::function<void(bool canSkip)>;
    // Installs the opener (an empty function removes it). Main thread only.
    static void SetNetworkDetectionOpener(DetectionOpener opener);
    // False when the engine reports the internet as not reachable (noted in the engine's log).
    // This concerns the device's network only, not the server.
    static bool IsConnectedNetwork();
    // On Android: whether the app holds "android.permission.INTERNET" (also logs the Wi-Fi and
    // network-state checks); any failure on the way gives false. Elsewhere: true.
    static bool HasNetWorkPermission();
    // On Android: asks for "android.permission.INTERNET" when it is not granted.
    static void RequestNetWorkPermission();

    // The host's first IPv4 or IPv6 address as text (IPv6 as eight groups of four lower-case
    // hex digits, never shortened); empty when there is none. A resolution failure leaves
    // "{code}>>{message}" in error (else error is empty). A name's lookup runs on a worker
    // thread and the caller waits for it at most LookupBoundMs (5000 ms): a name server that
    // does not answer never holds the caller (a script, on the main thread) for longer; such a
    // lookup fails as a temporary failure of the name resolution, and its late answer is dropped.
    // A numeric address asks no name server and is read at once.
    static std::string ResolveHostNameToIP(const std::string& host, std::string& error);
    static void SetLookupBoundMs(int ms);
    static int LookupBoundMs();

    // A routine (the caller starts it): resolves hostName, pings the address and calls
    // callback(time, error) once: the round trip in milliseconds or -1, and the resolution's
    // error text. The name is looked up on a worker thread (a slow name server never holds a
    // frame); then it waits at most 51 times 0.1 s for the answer.
    static engine::Routine PingCheck(std::string hostName, std::function<void(int, const std::string&)> callback);
    // How the ping check looks a name up (the platform's lookup, unbounded, unless replaced;
    // tests replace it). An empty function restores it. Called on a worker thread.
    using NameResolver = std::function<std::string(const std::string& host, std::string& error)>;
    static void SetPingResolver(NameResolver resolver);
    // The lookup behind ResolveHostNameToIP (the platform's unless replaced; tests make it slow).
    // An empty function restores it. Called on a worker thread.
    static void SetNameLookup(NameResolver lookup);

    // The prober of the pings and traceroutes (an IcmpEchoProber unless replaced; tests replace
    // it). nullptr restores the real one.
    static void SetEchoProber(std::shared_ptr<IEchoProber> prober);
    static std::shared_ptr<IEchoProber> EchoProber();
    // How long a ping's echo waits for its answer (5000 ms).
    static void SetPingTimeoutMs(int ms);
    static int PingTimeoutMs();
};

}  // namespace Corlanix::Net
