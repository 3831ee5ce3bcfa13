#pragma once
// Reading the ICMP packets that answer an echo: what the real prober of NetWorkUtils receives
// from the network, as plain functions of the bytes.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/NetWorkUtils.h"

namespace Corlanix::Net::icmp {

// What identifies the echo that was sent, and how the socket hands packets over.
struct EchoIdentity {
    bool v6 = false;        // ICMPv6
    bool ipHeader = false;  // packets start with their IPv4 header (raw IPv4 sockets)
    bool matchId = false;   // compare the identifier too (ping sockets: the kernel sets it)
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
};

// The status a received packet gives the echo: Success for its echo reply, the error's status
// for an error answer that quotes the echo (a quoted echo never counts as Success); nullopt
// for anything else, truncated or malformed packets included.
std::optional<IPStatus> ParseAnswer(const EchoIdentity& echo, const std::uint8_t* data, std::size_t length);

// The status of an ICMP (v6: ICMPv6) type and code.
IPStatus StatusOf(bool v6, int type, int code);

// The Internet checksum of the bytes.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t length);

}  // namespace Corlanix::Net::icmp
