/*
 * Scrambles bytes by exclusive or with three tables computed at compile time. Both directions run
 * the same Step, which undoes itself, and differ only in the trio of positions they pass to it.
 * ChangeGEAR swaps the tables for both directions at once while the positions stay, so two ends
 * must switch at the same byte of the stream.
 */
#include "net/Enigma.h"

#include <algorithm>
#include <array>
#include <string>

#include "engine/Debug.h"

namespace Corlanix {

namespace {

// The tables are fixed configuration of this scrambler: bytes of a seeded xorshift sequence.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> MakeGear(std::uint32_t seed) {
    std::array<std::uint8_t, N> out{};
    // The seed must not be zero: zero survives each shift and would fill the table with zeros.
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < N; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<std::uint8_t>(x >> 11);
    }
    return out;
}

// Both sets have the same table lengths, so a change of set never leaves a position outside.
constexpr std::size_t kLen1 = 47;
constexpr std::size_t kLen2 = 53;
constexpr std::size_t kLen3 = 61;

constexpr auto STATIC_GEAR1 = MakeGear<kLen1>(0x9E3779B9u);
constexpr auto STATIC_GEAR2 = MakeGear<kLen2>(0x7F4A7C15u);
constexpr auto STATIC_GEAR3 = MakeGear<kLen3>(0x85EBCA6Bu);
constexpr auto ALT_GEAR1 = MakeGear<kLen1>(0xC2B2AE35u);
constexpr auto ALT_GEAR2 = MakeGear<kLen2>(0x27D4EB2Fu);
constexpr auto ALT_GEAR3 = MakeGear<kLen3>(0x165667B1u);

}  // namespace

// The spans only point at the constexpr tables, which live as long as the program, so a change of
// set copies no bytes.
Enigma::Enigma() : GEAR1(STATIC_GEAR1), GEAR2(STATIC_GEAR2), GEAR3(STATIC_GEAR3) {}

std::shared_ptr<Enigma> Enigma::getInstance() {
    static std::shared_ptr<Enigma> instance = std::make_shared<Enigma>();
    return instance;
}

void Enigma::ChangeGEAR(bool useAltSet) {
    if (useAltSet) {
        GEAR1 = ALT_GEAR1;
        GEAR2 = ALT_GEAR2;
        GEAR3 = ALT_GEAR3;
    } else {
        GEAR1 = STATIC_GEAR1;
        GEAR2 = STATIC_GEAR2;
        GEAR3 = STATIC_GEAR3;
    }
}

// Lengths 47, 53 and 61 give 47, so indexes 0 to 46 are accepted.
int Enigma::IndexLimit() const { return static_cast<int>(std::min({GEAR1.size(), GEAR2.size(), GEAR3.size()})); }

bool Enigma::SetIndex(int index, std::int32_t& i1, std::int32_t& i2, std::int32_t& i3) const {
    if (index < 0 || index >= IndexLimit()) {
        engine::Debug::LogError("Index is out of range. Index=" + std::to_string(index));
        return false;
    }
    i1 = i2 = i3 = index;
    return true;
}

bool Enigma::SetEncodeIndex(int index) { return SetIndex(index, m_iEncodeIdx1, m_iEncodeIdx2, m_iEncodeIdx3); }

bool Enigma::SetDecodeIndex(int index) { return SetIndex(index, m_iDecodeIdx1, m_iDecodeIdx2, m_iDecodeIdx3); }

std::uint8_t Enigma::Step(std::uint8_t b, std::span<const std::uint8_t> g1, std::span<const std::uint8_t> g2,
                          std::span<const std::uint8_t> g3, std::int32_t& i1, std::int32_t& i2, std::int32_t& i3) {
    const auto out = static_cast<std::uint8_t>(b ^ g1[static_cast<std::size_t>(i1)] ^
                                               g2[static_cast<std::size_t>(i2)] ^ g3[static_cast<std::size_t>(i3)]);
    // The positions move after the byte is combined, so the first byte uses the index just set.
    // From index 46 the third position reads 46 to 60, then wraps after 15 bytes and moves the
    // second to 47.
    if (++i3 >= static_cast<std::int32_t>(g3.size())) {
        i3 = 0;
        if (++i2 >= static_cast<std::int32_t>(g2.size())) {
            i2 = 0;
            if (++i1 >= static_cast<std::int32_t>(g1.size())) i1 = 0;
        }
    }
    return out;
}

std::uint8_t Enigma::enxor(std::uint8_t source) {
    return Step(source, GEAR1, GEAR2, GEAR3, m_iEncodeIdx1, m_iEncodeIdx2, m_iEncodeIdx3);
}

std::uint8_t Enigma::dexor(std::uint8_t source) {
    return Step(source, GEAR1, GEAR2, GEAR3, m_iDecodeIdx1, m_iDecodeIdx2, m_iDecodeIdx3);
}

// Positions carry over between calls, so a buffer encoded in two pieces gives the same bytes as in
// one call.
std::vector<std::uint8_t> Enigma::encode(std::span<const std::uint8_t> source) {
    std::vector<std::uint8_t> out(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) out[i] = enxor(source[i]);
    return out;
}

std::vector<std::uint8_t> Enigma::decode(std::span<const std::uint8_t> source) {
    std::vector<std::uint8_t> out(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) out[i] = dexor(source[i]);
    return out;
}

}  // namespace Corlanix
