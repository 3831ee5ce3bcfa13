#pragma once
// A reversible byte scrambler: every byte is combined by exclusive or with one byte of each of
// three tables, whose read positions advance like the wheels of a counter (the third on every
// byte, the second when the third wraps, the first when the second wraps). Scrambling and
// unscrambling keep positions of their own, so a buffer scrambled from an index unscrambles to
// its bytes when the other side starts from the same index on the same set of tables.
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Corlanix {

class Enigma {
public:
    Enigma();

    // The single scrambler, made on first use.
    static std::shared_ptr<Enigma> getInstance();

    // The alternative table set when useAltSet, the default set otherwise; positions stay.
    void ChangeGEAR(bool useAltSet);
    // Sets the three positions of that side to index. An index that is not a position in every
    // table in use (negative, or not below the shortest table's length) is refused with an error
    // log, and the positions stay.
    bool SetEncodeIndex(int index);
    bool SetDecodeIndex(int index);

    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> source);
    std::vector<std::uint8_t> decode(std::span<const std::uint8_t> source);
    std::uint8_t enxor(std::uint8_t source);
    std::uint8_t dexor(std::uint8_t source);

    // The length of the shortest table in use: indexes below it are accepted.
    int IndexLimit() const;

private:
    static std::uint8_t Step(std::uint8_t b, std::span<const std::uint8_t> g1, std::span<const std::uint8_t> g2,
                             std::span<const std::uint8_t> g3, std::int32_t& i1, std::int32_t& i2, std::int32_t& i3);
    bool SetIndex(int index, std::int32_t& i1, std::int32_t& i2, std::int32_t& i3) const;

    std::span<const std::uint8_t> GEAR1;
    std::span<const std::uint8_t> GEAR2;
    std::span<const std::uint8_t> GEAR3;
    std::int32_t m_iEncodeIdx1 = 0;
    std::int32_t m_iEncodeIdx2 = 0;
    std::int32_t m_iEncodeIdx3 = 0;
    std::int32_t m_iDecodeIdx1 = 0;
    std::int32_t m_iDecodeIdx2 = 0;
    std::int32_t m_iDecodeIdx3 = 0;
};

}  // namespace Corlanix
