/*
 * Converts numbers, vectors, matrices, quaternions and materials between the engine's floats and
 * the physics side's fixed point, whose raw value counts steps of 2^-32. There are two routes into
 * fixed point: a direct one that scales the binary value and clamps, and one through Decimal that
 * first rounds to a few significant digits and throws when out of range. The compound conversions
 * work component by component and use the direct route, so the two routes must not be mixed where
 * results have to match bit for bit.
 */
#include "minigames/ConversionHelper.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

namespace ConversionHelper {
namespace {

using physics::Fixed;
using physics::Int128;
using physics::UInt128;

// 10^28 is below 2^96, so the power of ten for any allowed scale fits a mantissa.
constexpr int kMaxScale = 28;

// 2^96: the decimal mantissa stays below it.
constexpr UInt128 kMantissaLimit = UInt128{1} << 96;

// The result fits 128 bits up to n = 38; 10^39 would wrap, so callers must stay below that.
constexpr UInt128 PowerOfTen(int n) {
    UInt128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// Scales by 2^32 and drops the rest: 1.5 becomes raw 6442450944. It never throws; NaN gives zero
// and values out of range give a limit.
template <class F>
Fixed DirectRule(F value) {
    if (std::isnan(value)) return Fixed::Zero();
    const F product = value * static_cast<F>(4294967296.0);  // 2^32, exact in both precisions
    // This must precede the Max test, which infinity would also pass. A product that overflows F
    // lands here too: as floats, 1e30 gives Min while 1e10 gives Max.
    if (product == std::numeric_limits<F>::infinity()) return Fixed::Min();
    // 2^63 is exact in both precisions, whereas 2^63 - 1 is not, hence the test with >=. On the
    // negative side -2^63 itself still fits, so only values below it are clamped.
    constexpr F kTwo63 = static_cast<F>(9223372036854775808.0);
    if (product >= kTwo63) return Fixed::Max();
    if (product < -kTwo63) return Fixed::Min();
    return Fixed::FromRaw(static_cast<std::int64_t>(product));  // truncates toward zero
}

// The value rounded to `digits` significant digits (the C library rounds the exact binary
// value, ties to even), as a decimal.
Decimal RoundToDigits(double value, int digits) {
    if (!std::isfinite(value)) throw std::overflow_error("Value was either too large or too small for a Decimal");
    if (value == 0.0) return {};
    char text[64];
    // One digit stands before the point, so the precision is one less than the digits wanted. For
    // 0.1f and 7 digits the text is "1.000000e-01", giving mantissa 1000000, exponent -7 and so
    // scale 7.
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    // "-d.ddddde+XX"
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    UInt128 mantissa = 0;
    for (; *p != 'e'; ++p) {
        if (*p == '.') continue;
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    }
    const int exponent = std::atoi(p + 1) - (digits - 1);  // value = mantissa * 10^exponent
    Decimal d;
    if (exponent >= 0) {
        if (exponent > kMaxScale) throw std::overflow_error("Value was either too large or too small for a Decimal");
        const UInt128 scaled = mantissa * PowerOfTen(exponent);
        if (scaled >= kMantissaLimit) throw std::overflow_error("Value was either too large or too small for a Decimal");
        d.mantissa = static_cast<Int128>(scaled);
        d.scale = 0;
    } else if (-exponent > kMaxScale) {
        // Below the decimal's smallest step: far below 2^-32, so the fixed value is 0 anyway.
        const int drop = -exponent - kMaxScale;
        // Digits beyond scale 28 are cut off: 2.5e-20 at 15 digits has exponent -34, so 6 digits
        // go and 250000000 remains. Above 38 the power of ten would not fit 128 bits, and the
        // quotient is 0 anyway.
        d.mantissa = drop > 38 ? 0 : static_cast<Int128>(mantissa / PowerOfTen(drop));
        d.scale = kMaxScale;
    } else {
        d.mantissa = static_cast<Int128>(mantissa);
        d.scale = -exponent;
    }
    if (negative) d.mantissa = -d.mantissa;
    return d;
}

}  // namespace

// Accepts an optional sign, digits and at most one point, but no spaces or exponent. Trailing
// zeros count towards the scale: "-12.50" gives mantissa -1250 and scale 2.
Decimal Decimal::Parse(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    UInt128 mantissa = 0;
    int scale = 0;
    bool point = false;
    bool digits = false;
    for (char c : s) {
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        // A second point also ends up here.
        if (c < '0' || c > '9') throw std::invalid_argument("Not a decimal number: \"" + std::string(text) + "\"");
        digits = true;
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        if (point) ++scale;
        // Checked after each digit, so the mantissa is below 2^96 before the next multiplication
        // by ten and cannot wrap.
        if (mantissa >= kMantissaLimit || scale > kMaxScale) throw std::invalid_argument("Decimal out of range: \"" + std::string(text) + "\"");
    }
    // Catches the empty text, a lone sign and a lone point; "5." and ".5" pass.
    if (!digits) throw std::invalid_argument("Not a decimal number: \"" + std::string(text) + "\"");
    Decimal d;
    d.mantissa = negative ? -static_cast<Int128>(mantissa) : static_cast<Int128>(mantissa);
    d.scale = scale;
    return d;
}

Fixed MathConverter::FromInteger(std::int64_t n) { return Fixed::FromInt(n); }
Fixed MathConverter::FromFloat(float value) { return DirectRule(value); }
Fixed MathConverter::FromDouble(double value) { return DirectRule(value); }

Fixed MathConverter::FromDecimal(const Decimal& value) {
    // A Decimal can be filled in without Parse, so its limits are checked again here.
    if (value.scale < 0 || value.scale > kMaxScale) throw std::invalid_argument("Decimal scale out of range");
    const bool negative = value.mantissa < 0;
    const UInt128 magnitude = negative ? static_cast<UInt128>(-value.mantissa) : static_cast<UInt128>(value.mantissa);
    if (magnitude >= kMantissaLimit) throw std::invalid_argument("Decimal mantissa out of range");
    // Shifting before dividing keeps the fraction: 1.5 is mantissa 15 at scale 1, and 15 * 2^32 /
    // 10 gives 6442450944. Working on the magnitude makes both signs truncate toward zero.
    const UInt128 raw = (magnitude << 32) / PowerOfTen(value.scale);  // < 2^128, exact, truncated
    // The negative range reaches one step further than the positive one.
    const UInt128 limit = negative ? (UInt128{1} << 63) : (UInt128{1} << 63) - 1;
    if (raw > limit) throw std::overflow_error("Value was either too large or too small for a fixed-point number");
    // Negated in 128 bits, because a magnitude of 2^63 has no positive 64-bit form.
    if (negative) return Fixed::FromRaw(static_cast<std::int64_t>(-static_cast<Int128>(raw)));
    return Fixed::FromRaw(static_cast<std::int64_t>(raw));
}

Decimal MathConverter::ToDecimal(float value) { return RoundToDigits(static_cast<double>(value), 7); }
Decimal MathConverter::ToDecimal(double value) { return RoundToDigits(value, 15); }
// The rounding removes binary noise: 0.1f becomes exactly 0.1 and raw 429496729, while the direct
// route gives 429496736.
Fixed MathConverter::FromFloatThroughDecimal(float value) { return FromDecimal(ToDecimal(value)); }
Fixed MathConverter::FromDoubleThroughDecimal(double value) { return FromDecimal(ToDecimal(value)); }

float MathConverter::ToFloat(Fixed value) {
    constexpr float kTwoMinus32 = 2.3283064365386962890625e-10f;  // 2^-32
    // Precision is lost only in the cast, which rounds to float's 24 significant bits; scaling by
    // a power of two is exact. A fixed value with more bits does not survive a round trip.
    return static_cast<float>(value.raw) * kTwoMinus32;
}

engine::Vector2 MathConverter::Convert(const physics::Vector2& v) { return {ToFloat(v.X), ToFloat(v.Y)}; }
void MathConverter::Convert(const physics::Vector2& v, engine::Vector2& out) { out = Convert(v); }
physics::Vector2 MathConverter::Convert(const engine::Vector2& v) { return {FromFloat(v.x), FromFloat(v.y)}; }
void MathConverter::Convert(const engine::Vector2& v, physics::Vector2& out) { out = Convert(v); }

engine::Vector3 MathConverter::Convert(const physics::Vector3& v) { return {ToFloat(v.X), ToFloat(v.Y), ToFloat(v.Z)}; }
void MathConverter::Convert(const physics::Vector3& v, engine::Vector3& out) { out = Convert(v); }
physics::Vector3 MathConverter::Convert(const engine::Vector3& v) { return {FromFloat(v.x), FromFloat(v.y), FromFloat(v.z)}; }
void MathConverter::Convert(const engine::Vector3& v, physics::Vector3& out) { out = Convert(v); }

std::vector<engine::Vector3> MathConverter::Convert(const std::vector<physics::Vector3>& v) {
    std::vector<engine::Vector3> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(Convert(e));
    return out;
}

std::vector<physics::Vector3> MathConverter::Convert(const std::vector<engine::Vector3>& v) {
    std::vector<physics::Vector3> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(Convert(e));
    return out;
}

EngineMatrix4x4 MathConverter::Convert(const physics::Matrix& m) {
    EngineMatrix4x4 out;
    Convert(m, out);
    return out;
}

// Row and column indices are carried over unchanged, without transposing.
void MathConverter::Convert(const physics::Matrix& m, EngineMatrix4x4& out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out.m[r][c] = ToFloat(m.At(r, c));
    }
}

physics::Matrix MathConverter::Convert(const EngineMatrix4x4& m) {
    physics::Matrix out;
    Convert(m, out);
    return out;
}

void MathConverter::Convert(const EngineMatrix4x4& m, physics::Matrix& out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) out.At(r, c) = FromFloat(m.m[r][c]);
    }
}

// Components are not normalised again, so rounding can leave the length slightly off 1.
engine::Quaternion MathConverter::Convert(const physics::Quaternion& q) { return {ToFloat(q.X), ToFloat(q.Y), ToFloat(q.Z), ToFloat(q.W)}; }
void MathConverter::Convert(const physics::Quaternion& q, engine::Quaternion& out) { out = Convert(q); }
physics::Quaternion MathConverter::Convert(const engine::Quaternion& q) { return {FromFloat(q.x), FromFloat(q.y), FromFloat(q.z), FromFloat(q.w)}; }
void MathConverter::Convert(const engine::Quaternion& q, physics::Quaternion& out) { out = Convert(q); }

// Each call makes a new material, so later changes to the engine's one do not reach it. The
// engine's dynamic friction supplies the kinetic friction.
std::shared_ptr<physics::Material> MathConverter::Convert(const engine::PhysicMaterial& material) {
    auto m = std::make_shared<physics::Material>();
    m->Bounciness = FromFloat(material.bounciness);
    m->StaticFriction = FromFloat(material.staticFriction);
    m->KineticFriction = FromFloat(material.dynamicFriction);
    return m;
}

}  // namespace ConversionHelper
