/*
 * Computes the Internet checksum and turns a received ICMP or ICMPv6 packet into the status of one
 * sent echo. ParseAnswer drives the reading: it steps over a leading IPv4 header where the socket
 * delivers one, then takes either a matching echo reply or an error that quotes the echo. For an
 * error it walks past the ICMP header and the quoted IP header, and asks StatusOf for a status
 * only once the quoted echo matches. The functions share no state, and each length is checked
 * before the bytes it covers are read.
 */
#include "net/NetWorkUtilsIcmp.h"

#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>

namespace Corlanix::Net::icmp {

// Adds the bytes as big-endian 16-bit words, an odd last byte being the high half of a word padded
// with zero. Carries are folded back in before the inversion: FF FF 00 02 sums to 0x10001, folds
// to 0x0002 and gives 0xFFFD. Empty input gives 0xFFFF.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>((data[i] << 8) | data[i + 1]);
    if (length % 2) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The families need separate tables because their numbers clash: type 3 is time exceeded in ICMPv6
// but destination unreachable in ICMP. The code matters only for those two kinds of error.
IPStatus StatusOf(bool v6, int type, int code) {
    if (v6) {
        switch (type) {
            case ICMP6_ECHO_REPLY: return IPStatus::Success;
            case ICMP6_TIME_EXCEEDED: return code == 0 ? IPStatus::TtlExpired : IPStatus::TtlReassemblyTimeExceeded;
            case ICMP6_PARAM_PROB: return IPStatus::ParameterProblem;
            case ICMP6_PACKET_TOO_BIG: return IPStatus::PacketTooBig;
            case ICMP6_DST_UNREACH:
                switch (code) {
                    case ICMP6_DST_UNREACH_NOROUTE: return IPStatus::DestinationNetworkUnreachable;
                    case ICMP6_DST_UNREACH_ADDR: return IPStatus::DestinationHostUnreachable;
                    case ICMP6_DST_UNREACH_NOPORT: return IPStatus::DestinationPortUnreachable;
                    default: return IPStatus::DestinationUnreachable;
                }
            default: return IPStatus::Unknown;
        }
    }
    switch (type) {
        case ICMP_ECHOREPLY: return IPStatus::Success;
        case ICMP_TIME_EXCEEDED: return code == 0 ? IPStatus::TtlExpired : IPStatus::TtlReassemblyTimeExceeded;
        case ICMP_PARAMETERPROB: return IPStatus::ParameterProblem;
        case ICMP_SOURCE_QUENCH: return IPStatus::SourceQuench;
        case ICMP_DEST_UNREACH:
            switch (code) {
                case ICMP_NET_UNREACH: return IPStatus::DestinationNetworkUnreachable;
                case ICMP_HOST_UNREACH: return IPStatus::DestinationHostUnreachable;
                case ICMP_PROT_UNREACH: return IPStatus::DestinationProtocolUnreachable;
                case ICMP_PORT_UNREACH: return IPStatus::DestinationPortUnreachable;
                // IPv4 reports an oversized packet as a code of unreachable, where ICMPv6 has a
                // type of its own; both end in the same status.
                case ICMP_FRAG_NEEDED: return IPStatus::PacketTooBig;
                default: return IPStatus::DestinationUnreachable;
            }
        default: return IPStatus::Unknown;
    }
}

namespace {

// Whether an ICMP echo header (p, n bytes) is the echo that was sent.
bool IsTheEcho(const EchoIdentity& echo, const std::uint8_t* p, std::size_t n) {
    if (n < 8) return false;
    const int requestType = echo.v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    // Both types pass because the header may be the reply itself or the request quoted inside an
    // error.
    if (p[0] != requestType && p[0] != (echo.v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY)) return false;
    const auto id = static_cast<std::uint16_t>((p[4] << 8) | p[5]);
    const auto seq = static_cast<std::uint16_t>((p[6] << 8) | p[7]);
    // Without matchId the sequence alone decides.
    return seq == echo.sequence && (!echo.matchId || id == echo.id);
}

// Length of an IPv4 header at p (0 when p holds none).
std::size_t IPv4HeaderLength(const std::uint8_t* p, std::size_t n) {
    if (n < 20 || (p[0] >> 4) != 4) return 0;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, while 0x44 gives 16 and
    // is refused below.
    const std::size_t ihl = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    return ihl >= 20 && ihl <= n ? ihl : 0;
}

}  // namespace

std::optional<IPStatus> ParseAnswer(const EchoIdentity& echo, const std::uint8_t* data, std::size_t length) {
    const std::uint8_t* p = data;
    std::size_t n = length;
    if (p == nullptr) return std::nullopt;
    if (echo.ipHeader) {
        const std::size_t header = IPv4HeaderLength(p, n);
        if (header == 0) return std::nullopt;
        p += header;
        n -= header;
    }
    // Also keeps the n - 8 further down from wrapping around.
    if (n < 8) return std::nullopt;
    const int type = p[0];
    const int code = p[1];
    if (type == (echo.v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY)) {
        if (!IsTheEcho(echo, p, n)) return std::nullopt;
        return IPStatus::Success;
    }
    const bool isError = echo.v6 ? (type == ICMP6_DST_UNREACH || type == ICMP6_PACKET_TOO_BIG || type == ICMP6_TIME_EXCEEDED ||
                                    type == ICMP6_PARAM_PROB)
                                 : (type == ICMP_TIME_EXCEEDED || type == ICMP_DEST_UNREACH || type == ICMP_PARAMETERPROB ||
                                    type == ICMP_SOURCE_QUENCH);
    // Other types, such as an incoming echo request, say nothing about the sent echo and are
    // ignored.
    if (!isError) return std::nullopt;
    // An error answer carries the start of the packet it is about: its IP header, then the echo.
    const std::uint8_t* inner = p + 8;
    const std::size_t innerLength = n - 8;
    std::size_t header = 0;
    if (echo.v6) {
        // The echo is looked for directly behind the fixed 40-byte IPv6 header.
        if (innerLength < 40 || (inner[0] >> 4) != 6) return std::nullopt;
        header = 40;
    } else {
        header = IPv4HeaderLength(inner, innerLength);
        if (header == 0) return std::nullopt;
    }
    // Both branches leave header no larger than innerLength, so the subtraction cannot wrap.
    if (!IsTheEcho(echo, inner + header, innerLength - header)) return std::nullopt;
    const IPStatus status = StatusOf(echo.v6, type, code);
    return status == IPStatus::Success ? IPStatus::Unknown : status;
}

}  // namespace Corlanix::Net::icmp
