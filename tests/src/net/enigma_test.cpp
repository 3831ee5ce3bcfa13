// The byte scrambler.

#include <gtest/gtest.h>

#include "net/Enigma.h"
#include "support/LogCapture.h"

using Corlanix::Enigma;

namespace {

// Starts 7, 38, 69 and wraps at 256. As 31 is odd, each run of 256 bytes holds every byte value
// once.
std::vector<std::uint8_t> Data(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return b;
}

}  // namespace

TEST(EnigmaTest, UnscramblesFromTheSameIndexOnTheSameSet) {
    // Long enough for every wheel to wrap.
    const auto data = Data(47 * 53 * 61 + 1000);
    for (bool alt : {false, true}) {
        for (int index : {0, 5, 46}) {
            // A new object for each combination, because encoding and decoding move the positions
            // on.
            Enigma e;
            e.ChangeGEAR(alt);
            ASSERT_TRUE(e.SetEncodeIndex(index));
            ASSERT_TRUE(e.SetDecodeIndex(index));
            const auto scrambled = e.encode(data);
            EXPECT_NE(scrambled, data);
            EXPECT_EQ(e.decode(scrambled), data) << alt << " " << index;
        }
    }
}

TEST(EnigmaTest, OneBufferInTwoCallsScramblesLikeOneCall) {
    const auto data = Data(5000);
    Enigma whole;
    Enigma parts;
    const auto once = whole.encode(data);
    // The second call has to go on at the position where the first stopped, 1,234 bytes in;
    // starting over would make the joined result differ.
    auto first = parts.encode(std::span(data).first(1234));
    const auto second = parts.encode(std::span(data).subspan(1234));
    first.insert(first.end(), second.begin(), second.end());
    EXPECT_EQ(first, once);
}

TEST(EnigmaTest, IndexesOutsideTheTablesAreRefusedAndPositionsStay) {
    nettest::LogCapture logs;
    Enigma e;
    Enigma reference;
    ASSERT_TRUE(e.SetEncodeIndex(3));
    ASSERT_TRUE(reference.SetEncodeIndex(3));
    // The first index that is refused: 0 to limit - 1 are valid, which is why limit - 1 is tried
    // below.
    const int limit = e.IndexLimit();
    for (int bad : {-1, limit, limit + 1, 1000000}) {
        EXPECT_FALSE(e.SetEncodeIndex(bad));
        EXPECT_FALSE(e.SetDecodeIndex(bad));
        EXPECT_EQ(logs.Count(engine::LogType::Error, "Index is out of range. Index=" + std::to_string(bad)), 2);
    }
    EXPECT_TRUE(e.SetEncodeIndex(limit - 1));
    EXPECT_TRUE(e.SetEncodeIndex(3));
    // The reference never saw a refused index, so equal output shows that the refusals moved
    // nothing.
    EXPECT_EQ(e.encode(Data(100)), reference.encode(Data(100)));
}

TEST(EnigmaTest, ChangingTheSetKeepsThePositions) {
    const auto data = Data(200);
    Enigma a;
    Enigma b;
    a.encode(data);  // both advance by 200
    b.encode(data);
    b.ChangeGEAR(true);
    b.ChangeGEAR(false);
    EXPECT_EQ(a.encode(data), b.encode(data));
    b.ChangeGEAR(true);
    // Both have encoded the same number of bytes, so the positions still agree and only the set
    // can make the difference.
    EXPECT_NE(a.encode(data), b.encode(data)) << "the other set scrambles differently";
    EXPECT_EQ(Enigma::getInstance(), Enigma::getInstance());
}
