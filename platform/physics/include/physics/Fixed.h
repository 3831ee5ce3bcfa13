#pragma once
// The physics engine's number: a signed Q31.32 fixed-point value. `raw` is the number times
// 2^32, so the type holds [-2^31, 2^31 - 2^-32] in steps of 2^-32. Everything inside a physics
// step is integer arithmetic on these values; no floating point is involved, so every build and
// compiler gives the same bits for the same inputs.
//
// Rules, one for each operation:
//   addition, subtraction, negation: exact; a result outside the range saturates to the nearest
//     end (Max or Min), never wraps.
//   multiplication: the exact 128-bit product shifted right by 32 (arithmetic shift), that is
//     floor(a * b / 2^32); raw -1 * 0.5 gives raw -1. Saturates like addition.
//   division: the exact quotient (a * 2^32) / b truncated toward zero, saturated. Division by
//     zero gives Max for a > 0, Min for a < 0 and 0 for a = 0 (it never traps).
//   square root: the exact floor of the square root of the raw value scaled to Q64, that is the
//     largest r with r * r <= raw * 2^32; a negative argument gives 0.
//   dot products, squared lengths and cross products (physics/Math.h): the products are summed
//     exactly in 128 bits and the sum is shifted once; the Wide forms keep the Q64 sum, so that
//     a squared speed of 100 * 1002 units per second does not leave the range.
// Conversions from and to float or double are the callers' (they differ per value); ToDouble
// is for logs and tests, never for the simulation.

#include <compare>
#include <cstdint>
#include <limits>

namespace physics {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

struct Fixed {
    std::int64_t raw = 0;

    static constexpr int kFractionBits = 32;
    static constexpr std::int64_t kOneRaw = std::int64_t{1} << kFractionBits;

    static constexpr Fixed FromRaw(std::int64_t r) { return Fixed{r}; }
    // n * 2^32, saturated.
    static constexpr Fixed FromInt(std::int64_t n) { return FromWideRaw(Int128{n} * kOneRaw); }
    // A Q32 value held in 128 bits, saturated to the range.
    static constexpr Fixed FromWideRaw(Int128 r) {
        if (r > std::numeric_limits<std::int64_t>::max()) return Max();
        if (r < std::numeric_limits<std::int64_t>::min()) return Min();
        return Fixed{static_cast<std::int64_t>(r)};
    }
    static constexpr Fixed Zero() { return Fixed{0}; }
    static constexpr Fixed One() { return Fixed{kOneRaw}; }
    static constexpr Fixed Half() { return Fixed{kOneRaw / 2}; }
    static constexpr Fixed Max() { return Fixed{std::numeric_limits<std::int64_t>::max()}; }
    static constexpr Fixed Min() { return Fixed{std::numeric_limits<std::int64_t>::min()}; }
    // The ratio n / d of two integers (d != 0), truncated toward zero.
    static constexpr Fixed Ratio(std::int64_t n, std::int64_t d) { return FromInt(n) / FromInt(d); }

    constexpr double ToDouble() const { return static_cast<double>(raw) / static_cast<double>(kOneRaw); }

    friend constexpr auto operator<=>(Fixed, Fixed) = default;

    friend constexpr Fixed operator+(Fixed a, Fixed b) {
        std::int64_t r = 0;
        if (__builtin_add_overflow(a.raw, b.raw, &r)) return b.raw > 0 ? Max() : Min();
        return Fixed{r};
    }
    friend constexpr Fixed operator-(Fixed a, Fixed b) {
        std::int64_t r = 0;
        if (__builtin_sub_overflow(a.raw, b.raw, &r)) return b.raw < 0 ? Max() : Min();
        return Fixed{r};
    }
    friend constexpr Fixed operator-(Fixed a) { return a.raw == Min().raw ? Max() : Fixed{-a.raw}; }
    friend constexpr Fixed operator*(Fixed a, Fixed b) { return FromWideRaw((Int128{a.raw} * b.raw) >> kFractionBits); }
    friend constexpr Fixed operator/(Fixed a, Fixed b) {
        if (b.raw == 0) return a.raw > 0 ? Max() : (a.raw < 0 ? Min() : Zero());
        return FromWideRaw((Int128{a.raw} * kOneRaw) / b.raw);
    }
    Fixed& operator+=(Fixed b) { return *this = *this + b; }
    Fixed& operator-=(Fixed b) { return *this = *this - b; }
    Fixed& operator*=(Fixed b) { return *this = *this * b; }
    Fixed& operator/=(Fixed b) { return *this = *this / b; }
    // Multiplication by a whole number: exact, saturated.
    friend constexpr Fixed operator*(Fixed a, int n) { return FromWideRaw(Int128{a.raw} * n); }
    // Division by a whole number, truncated toward zero; by zero as for Fixed division.
    friend constexpr Fixed operator/(Fixed a, int n) { return n == 0 ? a / Zero() : FromWideRaw(Int128{a.raw} / n); }
};

constexpr Fixed Abs(Fixed a) { return a.raw < 0 ? -a : a; }
constexpr Fixed MinOf(Fixed a, Fixed b) { return a < b ? a : b; }
constexpr Fixed MaxOf(Fixed a, Fixed b) { return a < b ? b : a; }
constexpr Fixed Clamp(Fixed v, Fixed lo, Fixed hi) { return v < lo ? lo : (hi < v ? hi : v); }

// floor(sqrt(v)) of an unsigned 64-bit integer, exact (bit by bit, no table, no seed).
constexpr std::uint64_t ISqrt64(std::uint64_t v) {
    std::uint64_t result = 0;
    std::uint64_t bit = std::uint64_t{1} << 62;
    while (bit > v) bit >>= 2;
    while (bit != 0) {
        if (v >= result + bit) {
            v -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return result;
}

// floor(sqrt(v)) of an unsigned 128-bit integer, exact: the 64-bit root of v's top bits gives
// a start within 2^-31 of the root, one Newton step v / r brings it within a few units, and the
// last units are stepped exactly.
constexpr std::uint64_t ISqrt(UInt128 v) {
    if ((v >> 64) == 0) return ISqrt64(static_cast<std::uint64_t>(v));
    int bits = 64;
    while ((v >> bits) != 0) ++bits;
    const int k = (bits - 62 + 1) / 2;  // v >> 2k fits in 62 bits
    UInt128 r = UInt128{ISqrt64(static_cast<std::uint64_t>(v >> (2 * k)))} << k;
    r = (r + v / r) >> 1;  // from any start at or above 1: at or above the root
    constexpr UInt128 kTop = ~std::uint64_t{0};  // the largest root of a 128-bit value
    if (r > kTop) r = kTop;
    while (r * r > v) --r;
    while (r < kTop && (r + 1) * (r + 1) <= v) ++r;
    return static_cast<std::uint64_t>(r);
}

// Square root of a Q64 value held in 128 bits (a Wide dot product): floor, as a Q32 Fixed,
// saturated; a negative argument gives 0.
constexpr Fixed SqrtWide(Int128 q64) {
    if (q64 <= 0) return Fixed::Zero();
    const std::uint64_t r = ISqrt(static_cast<UInt128>(q64));
    if (r > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Fixed::Max();
    return Fixed::FromRaw(static_cast<std::int64_t>(r));
}

constexpr Fixed Sqrt(Fixed a) { return a.raw <= 0 ? Fixed::Zero() : SqrtWide(Int128{a.raw} << Fixed::kFractionBits); }

// A Q64 sum of products back to a Fixed: floor, saturated.
constexpr Fixed FromWide(Int128 q64) { return Fixed::FromWideRaw(q64 >> Fixed::kFractionBits); }

}  // namespace physics
