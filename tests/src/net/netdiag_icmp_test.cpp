// Reading the ICMP packets that answer an echo: a table of packets as the sockets hand them over.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/NetWorkUtilsIcmp.h"

namespace {

using namespace Corlanix::Net;
using Bytes = std::vector<std::uint8_t>;

// Builds the eight-byte ICMP echo header with the checksum left zero. Identifier and sequence are
// written high byte first, so 0x1234 becomes 0x12, 0x34. The type selects request or reply: 8 and
// 0 in ICMPv4, 128 and 129 in ICMPv6.
Bytes Echo(int type, std::uint16_t id, std::uint16_t seq) {
    return {static_cast<std::uint8_t>(type), 0, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
            static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
}
// ihlWords counts 32-bit words: 5 gives the plain 20-byte header, 6 adds four bytes of options,
// and 15 is the largest the length field can hold. Length, checksum and address fields stay zero.
Bytes Ip4(const Bytes& payload, int ihlWords = 5) {
    Bytes h(static_cast<std::size_t>(ihlWords) * 4, 0);
    // Version 4 sits in the high nibble and the header length in the low one, so five words give
    // 0x45.
    h[0] = static_cast<std::uint8_t>(0x40 | ihlWords);
    h[9] = 1;  // ICMP
    h.insert(h.end(), payload.begin(), payload.end());
    return h;
}
Bytes Ip6(const Bytes& payload) {
    Bytes h(40, 0);
    h[0] = 0x60;
    h[6] = 58;  // ICMPv6
    h.insert(h.end(), payload.begin(), payload.end());
    return h;
}
// An error answer: type and code, unused word, then the quoted packet.
Bytes Error(int type, int code, const Bytes& quoted) {
    Bytes b{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(code), 0, 0, 0, 0, 0, 0};
    b.insert(b.end(), quoted.begin(), quoted.end());
    return b;
}
// Truncates when n is below the size; a larger n would pad with zeros instead. Cutting the 28-byte
// request4 to 24 keeps its IP header and four ICMP bytes, losing the identifier and sequence.
Bytes Cut(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

constexpr std::uint16_t kId = 0x1234;
constexpr std::uint16_t kSeq = 0x0042;

// An expected nullopt means the packet does not answer this echo, which is different from an
// answer that carries an error status.
struct Case {
    const char* name;
    icmp::EchoIdentity echo;
    Bytes packet;
    std::optional<IPStatus> expected;
};

TEST(IcmpAnswerTest, PacketsAnsweringOrNotAnsweringTheEcho) {
    // The flags go by position. The first is set for IPv6 alone, the second just where packets
    // start with an IP header, and the third is clear just for the ping socket, whose reply passes
    // below with identifier 0x7777.
    const icmp::EchoIdentity raw4{false, true, true, kId, kSeq};
    const icmp::EchoIdentity ping4{false, false, false, kId, kSeq};
    const icmp::EchoIdentity v6{true, false, true, kId, kSeq};
    const Bytes request4 = Ip4(Echo(8, kId, kSeq));
    const Bytes request6 = Ip6(Echo(128, kId, kSeq));
    // The same type number reads differently per family: 3 is unreachable in ICMPv4 but time
    // exceeded in ICMPv6. An IPv4 error row is 56 bytes: 20 of outer header, 8 of error, 28 of
    // quoted request.
    const std::vector<Case> cases = {
        {"raw IPv4 echo reply", raw4, Ip4(Echo(0, kId, kSeq)), IPStatus::Success},
        {"raw IPv4 reply with options in the IP header", raw4, Ip4(Echo(0, kId, kSeq), 6), IPStatus::Success},
        {"reply to another sequence", raw4, Ip4(Echo(0, kId, kSeq + 1)), std::nullopt},
        {"reply to another process's echo", raw4, Ip4(Echo(0, kId + 1, kSeq)), std::nullopt},
        {"our own request looped back", raw4, request4, std::nullopt},
        {"time exceeded quoting our echo", raw4, Ip4(Error(11, 0, request4)), IPStatus::TtlExpired},
        {"reassembly time exceeded", raw4, Ip4(Error(11, 1, request4)), IPStatus::TtlReassemblyTimeExceeded},
        {"host unreachable", raw4, Ip4(Error(3, 1, request4)), IPStatus::DestinationHostUnreachable},
        {"fragmentation needed", raw4, Ip4(Error(3, 4, request4)), IPStatus::PacketTooBig},
        {"other unreachable codes", raw4, Ip4(Error(3, 13, request4)), IPStatus::DestinationUnreachable},
        {"time exceeded quoting another echo", raw4, Ip4(Error(11, 0, Ip4(Echo(8, kId, kSeq + 9)))), std::nullopt},
        {"quoted echo cut short", raw4, Ip4(Error(11, 0, Cut(request4, 24))), std::nullopt},
        {"redirect is no answer", raw4, Ip4(Error(5, 0, request4)), std::nullopt},
        {"IP header only", raw4, Ip4({}), std::nullopt},
        {"header length beyond the packet", raw4, Cut(Ip4(Echo(0, kId, kSeq), 15), 30), std::nullopt},
        {"not IPv4 at all", raw4, Ip6(Echo(0, kId, kSeq)), std::nullopt},
        {"empty", raw4, {}, std::nullopt},
        {"ping socket reply, kernel's identifier", ping4, Echo(0, 0x7777, kSeq), IPStatus::Success},
        {"ping socket reply cut short", ping4, Cut(Echo(0, kId, kSeq), 7), std::nullopt},
        {"IPv6 echo reply", v6, Echo(129, kId, kSeq), IPStatus::Success},
        {"IPv6 hop limit exceeded", v6, Error(3, 0, request6), IPStatus::TtlExpired},
        {"IPv6 packet too big", v6, Error(2, 0, request6), IPStatus::PacketTooBig},
        {"IPv6 port unreachable", v6, Error(1, 4, request6), IPStatus::DestinationPortUnreachable},
        {"IPv6 no route", v6, Error(1, 0, request6), IPStatus::DestinationNetworkUnreachable},
        {"IPv6 error quoting a non-IPv6 packet", v6, Error(3, 0, Ip4(Echo(128, kId, kSeq))), std::nullopt},
        {"IPv6 echo request is no answer", v6, Echo(128, kId, kSeq), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icmp::ParseAnswer(c.echo, c.packet.data(), c.packet.size()), c.expected);
    }
    // An empty vector's data() may or may not be null, so the null pointer gets its own check.
    EXPECT_EQ(icmp::ParseAnswer(raw4, nullptr, 0), std::nullopt);
}

TEST(IcmpAnswerTest, ChecksumOfAnEchoRequest) {
    Bytes request = Echo(8, kId, kSeq);
    const std::uint16_t sum = icmp::Checksum(request.data(), request.size());
    // 0x0800 + 0x1234 + 0x0042 is 0x1A76, and its complement is 0xE589. The sum stays within 16
    // bits, so no carry has to be folded back in.
    EXPECT_EQ(sum, static_cast<std::uint16_t>(~(0x0800 + kId + kSeq)));
    request[2] = static_cast<std::uint8_t>(sum >> 8);
    request[3] = static_cast<std::uint8_t>(sum);
    EXPECT_EQ(icmp::Checksum(request.data(), request.size()), 0);  // a correct packet sums to zero
    // The last byte of an odd length counts as the high half of a word padded with zero: 0x0102 +
    // 0x0300 = 0x0402, complement 0xFBFD.
    const Bytes odd{0x01, 0x02, 0x03};
    EXPECT_EQ(icmp::Checksum(odd.data(), odd.size()), static_cast<std::uint16_t>(~(0x0102 + 0x0300)));
}

TEST(IcmpAnswerTest, StatusNamesAndNumbers) {
    EXPECT_EQ(ToString(IPStatus::Success), "Success");
    EXPECT_EQ(ToString(IPStatus::TtlExpired), "TtlExpired");
    EXPECT_EQ(ToString(IPStatus::Unknown), "-1");
    EXPECT_EQ(static_cast<int>(IPStatus::TimedOut), 11010);
    // A round trip of -1 prints as a star. The address is padded to 20 columns; a longer one, as
    // in the next case, is kept whole and pushes the rest to the right.
    Hop silent{7, "*", -1, IPStatus::Unknown};
    EXPECT_EQ(silent.ToString(), "Hop  7: *                        *        [-1]");
    Hop far{12, "2001:0db8:0000:0000:0000:0000:0000:0001", 250, IPStatus::TtlExpired};
    EXPECT_EQ(far.ToString(), "Hop 12: 2001:0db8:0000:0000:0000:0000:0000:0001  250 ms      [TtlExpired]");
}

}  // namespace
