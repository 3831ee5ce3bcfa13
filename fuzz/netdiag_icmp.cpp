// Fuzz target: ICMP packets as the echo prober receives them from the network.

#include <cstddef>
#include <cstdint>

#include "net/NetWorkUtilsIcmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks how the socket hands packets over; the echo is fixed.
    Corlanix::Net::icmp::EchoIdentity echo;
    echo.v6 = (data[0] & 1) != 0;
    echo.ipHeader = !echo.v6 && (data[0] & 2) != 0;
    echo.matchId = (data[0] & 4) != 0;
    echo.id = 0x1234;
    echo.sequence = 0x0042;
    (void)Corlanix::Net::icmp::ParseAnswer(echo, data + 1, size - 1);
    (void)Corlanix::Net::icmp::Checksum(data, size);
    return 0;
}
