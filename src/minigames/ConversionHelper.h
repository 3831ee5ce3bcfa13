#pragma once
// Crossings between the engine's single-precision world and the fixed-point physics. Every
// value that crosses takes exactly one of these rules; stored shot tables depend on them bit
// for bit, so none may change.
//
//   1 integer:              raw = n * 2^32.
//   2 direct float:         the float times 2^32 in single precision (exact); +infinity gives
//                           the smallest raw value (-2^63), NaN gives 0, other values beyond the
//                           64-bit range clamp to the nearest end (-infinity to -2^63); else the
//                           product truncated toward zero.
//   3 direct double:        rule 2 in double precision.
//   4 decimal:              the decimal value times 2^32, exactly, truncated toward zero; a result
//                           beyond the 64-bit range throws std::overflow_error.
//   5 float through decimal: the float rounded to 7 significant decimal digits (ties to even,
//                           decided on its exact binary value), then rule 4.
//   6 double through decimal: the double rounded to 15 significant digits (ties to even), then
//                           rule 4. Rules 5 and 6 throw std::overflow_error for NaN, infinities
//                           and values beyond the decimal range (about 7.9e28).
//   7 fixed to float:       the raw value rounded to the nearest float, times 2^-32.
//
// MathConverter converts the vector, quaternion, matrix and material types by rule 2 (into
// fixed point) and rule 7 (out of it); each has a form that returns the value and one that
// writes it into an output argument.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/Math.h"
#include "engine/Physics.h"
#include "physics/Entity.h"
#include "physics/Math.h"

namespace ConversionHelper {

// A decimal number: mantissa / 10^scale, |mantissa| < 2^96, scale 0 to 28.
struct Decimal {
    physics::Int128 mantissa = 0;
    int scale = 0;
    // Parses "[-]digits[.digits]"; anything else, or a value out of the range, throws
    // std::invalid_argument.
    static Decimal Parse(std::string_view text);
};

// A 4x4 float matrix of the engine: m[row][column].
struct EngineMatrix4x4 {
    float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    friend bool operator==(const EngineMatrix4x4&, const EngineMatrix4x4&) = default;
};

class MathConverter {
public:
    MathConverter() = delete;

    // ---- the rules ----
    static physics::Fixed FromInteger(std::int64_t n);            // 1
    static physics::Fixed FromFloat(float value);                 // 2
    static physics::Fixed FromDouble(double value);               // 3
    static physics::Fixed FromDecimal(const Decimal& value);      // 4
    static physics::Fixed FromFloatThroughDecimal(float value);   // 5
    static physics::Fixed FromDoubleThroughDecimal(double value); // 6
    static float ToFloat(physics::Fixed value);                   // 7
    // The decimal a float or double becomes before rule 4 (rules 5 and 6).
    static Decimal ToDecimal(float value);
    static Decimal ToDecimal(double value);

    // ---- conversions ----
    static engine::Vector2 Convert(const physics::Vector2& v);
    static void Convert(const physics::Vector2& v, engine::Vector2& out);
    static physics::Vector2 Convert(const engine::Vector2& v);
    static void Convert(const engine::Vector2& v, physics::Vector2& out);

    static engine::Vector3 Convert(const physics::Vector3& v);
    static void Convert(const physics::Vector3& v, engine::Vector3& out);
    static physics::Vector3 Convert(const engine::Vector3& v);
    static void Convert(const engine::Vector3& v, physics::Vector3& out);

    // A new array of the same length, element by element.
    static std::vector<engine::Vector3> Convert(const std::vector<physics::Vector3>& v);
    static std::vector<physics::Vector3> Convert(const std::vector<engine::Vector3>& v);

    // Element M(r+1)(c+1) of the physics matrix is m[r][c] of the engine's: no transposition.
    static EngineMatrix4x4 Convert(const physics::Matrix& m);
    static void Convert(const physics::Matrix& m, EngineMatrix4x4& out);
    static physics::Matrix Convert(const EngineMatrix4x4& m);
    static void Convert(const EngineMatrix4x4& m, physics::Matrix& out);

    static engine::Quaternion Convert(const physics::Quaternion& q);
    static void Convert(const physics::Quaternion& q, engine::Quaternion& out);
    static physics::Quaternion Convert(const engine::Quaternion& q);
    static void Convert(const engine::Quaternion& q, physics::Quaternion& out);

    // A new physics material: bounciness, static friction, kinetic friction from the engine
    // material's bounciness, static friction, dynamic friction (rule 2 each).
    static std::shared_ptr<physics::Material> Convert(const engine::PhysicMaterial& material);
};

}  // namespace ConversionHelper
