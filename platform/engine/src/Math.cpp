/*
 * Implements the quaternion, matrix and rounding arithmetic. Quaternions are x, y, z, w, and Euler
 * angles are in degrees, applied z first, then x, then y; Euler and eulerAngles both depend on
 * that order and must change together. Matrices multiply column vectors, so the right-hand factor
 * of a product acts first. A zero-length quaternion normalises to identity and a singular matrix
 * inverts to the zero matrix, so callers get a fixed value instead of a division by zero.
 */
#include "engine/Math.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

namespace engine {
namespace {

constexpr float kDegToRad = std::numbers::pi_v<float> / 180.0f;
constexpr float kRadToDeg = 180.0f / std::numbers::pi_v<float>;

float Normalize360(float degrees) {
    // fmod keeps the sign of its input: -90 stays -90 here and becomes 270 on the next line.
    float d = std::fmod(degrees, 360.0f);
    if (d < 0.0f) d += 360.0f;
    // A tiny negative such as -0.000001 plus 360 rounds to exactly 360 in float; this brings it
    // back to 0 and keeps the result below 360.
    if (d >= 360.0f) d -= 360.0f;
    return d;
}

}  // namespace

std::string ToString(Vector4 v) { return fmt::format("({:.1f}, {:.1f}, {:.1f}, {:.1f})", v.x, v.y, v.z, v.w); }

// Hamilton product, which does not commute: rotating by a * b rotates by b first, then by a.
Quaternion operator*(Quaternion a, Quaternion b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Gives q * v * inverse(q) with two cross products, and holds only for a unit q. For 90 degrees
// about y, q is (0, 0.707, 0, 0.707); with v = (0, 0, 1), t is (1.414, 0, 0), and the sum is (0,
// 0, 1) + (1, 0, 0) + (0, 0, -1) = (1, 0, 0).
Vector3 operator*(Quaternion q, Vector3 v) {
    const Vector3 u{q.x, q.y, q.z};
    const Vector3 t = Vector3::Cross(u, v) * 2.0f;
    return v + t * q.w + Vector3::Cross(u, t);
}

Quaternion Quaternion::Euler(Vector3 degrees) {
    // A quaternion stores the sine and cosine of half the rotation angle, hence the 0.5.
    const float hx = degrees.x * kDegToRad * 0.5f;
    const float hy = degrees.y * kDegToRad * 0.5f;
    const float hz = degrees.z * kDegToRad * 0.5f;
    const Quaternion qx{std::sin(hx), 0.0f, 0.0f, std::cos(hx)};
    const Quaternion qy{0.0f, std::sin(hy), 0.0f, std::cos(hy)};
    const Quaternion qz{0.0f, 0.0f, std::sin(hz), std::cos(hz)};
    return qy * qx * qz;
}

Quaternion Quaternion::EulerRadians(Vector3 radians) { return Euler(radians * kRadToDeg); }

Quaternion Quaternion::LookRotation(Vector3 forward, Vector3 up) {
    const float len = forward.magnitude();
    // Written as a negated comparison so that a NaN length also ends up at identity.
    if (!(len > 1e-12f)) return identity();
    const Vector3 f = forward / len;
    Vector3 r = Vector3::Cross(up, f);
    // This tests a squared length, so it catches a cross product shorter than about 0.000001,
    // including the one from a zero up vector.
    if (!(r.sqrMagnitude() > 1e-12f)) {
        // Up along forward: any axis across forward will do.
        r = Vector3::Cross(std::fabs(f.y) < 0.99f ? Vector3{0.0f, 1.0f, 0.0f} : Vector3{1.0f, 0.0f, 0.0f}, f);
    }
    r = r / r.magnitude();
    // Already unit length, because f and r are unit vectors at right angles.
    const Vector3 u = Vector3::Cross(f, r);
    // Rotation matrix with columns r, u, f.
    const float m00 = r.x, m01 = u.x, m02 = f.x;
    const float m10 = r.y, m11 = u.y, m12 = f.y;
    const float m20 = r.z, m21 = u.z, m22 = f.z;
    // The trace equals 4w² - 1, so a positive one means w is above 0.5 and is a sound divisor.
    // Otherwise the largest diagonal entry picks the largest of x, y and z to divide by. Forward
    // (0, 0, -1) with up (0, 1, 0) has diagonal -1, 1, -1: the m11 branch gets s = 4 and returns
    // (0, 1, 0, 0), a half turn about y.
    const float trace = m00 + m11 + m22;
    Quaternion q;
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return q;
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t) {
    // fmin and fmax drop a NaN operand, so a NaN t acts as 1.
    return SlerpUnclamped(a, b, std::fmax(0.0f, std::fmin(1.0f, t)));
}

Quaternion Quaternion::SlerpUnclamped(Quaternion a, Quaternion b, float t) {
    float d = Dot(a, b);
    // q and -q are the same rotation; flipping b makes the blend take the shorter arc.
    if (d < 0.0f) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa = 1.0f - t;
    float wb = t;
    // Close to 1 the sine below nears zero, and a dot product rounded above 1 would make acos
    // return NaN. The plain linear weights stay in use there, and normalized() restores the
    // length.
    if (d < 0.9995f) {
        const float theta = std::acos(d);
        const float s = std::sin(theta);
        wa = std::sin((1.0f - t) * theta) / s;
        wb = std::sin(t * theta) / s;
    }
    return Quaternion{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w}.normalized();
}

Quaternion Quaternion::normalized() const {
    const float len = std::sqrt(Dot(*this, *this));
    if (!(len >= 1e-12f)) return identity();
    return {x / len, y / len, z / len, w / len};
}

float Quaternion::Angle(Quaternion a, Quaternion b) {
    // The relative rotation's half angle from its vector and scalar parts (atan2 keeps small
    // angles precise where acos of a dot product near 1 would not).
    const Quaternion r = a.inverse() * b;
    const float v = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // The absolute value treats r and -r alike and keeps the result within 0 to 180; without it, r
    // = (0, 0, 0, -1) would read as 360 instead of 0.
    return 2.0f * std::atan2(v, std::fabs(r.w)) * kRadToDeg;
}

// Reads the angles back from a unit quaternion. The triple may differ from the one given to Euler
// yet mean the same rotation: (100, 0, 0) comes back as about (80, 180, 180), since asin yields x
// only between -90 and 90.
Vector3 Quaternion::eulerAngles() const {
    // Rotation matrix entries of R = Ry * Rx * Rz.
    const float r02 = 2.0f * (x * z + w * y);
    const float r10 = 2.0f * (x * y + w * z);
    const float r11 = 1.0f - 2.0f * (x * x + z * z);
    const float r12 = 2.0f * (y * z - w * x);
    const float r22 = 1.0f - 2.0f * (x * x + y * y);
    const float r00 = 1.0f - 2.0f * (y * y + z * z);
    const float r20 = 2.0f * (x * z - w * y);
    // Rounding can push the sine slightly past 1, where asin would return NaN.
    const float sx = std::fmax(-1.0f, std::fmin(1.0f, -r12));
    float ax = std::asin(sx);
    float ay = 0.0f;
    float az = 0.0f;
    // Past about 89.2 degrees of x, the y and z turns share nearly one axis and cannot be told
    // apart. z then stays 0 and y takes the combined turn: Euler(90, 30, 10) reads back as about
    // (90, 20, 0).
    if (std::fabs(sx) < 0.9999f) {
        ay = std::atan2(r02, r22);
        az = std::atan2(r10, r11);
    } else {
        ay = std::atan2(-r20, r00);
    }
    return {Normalize360(ax * kRadToDeg), Normalize360(ay * kRadToDeg), Normalize360(az * kRadToDeg)};
}

// Rounds 2.5 to 2 and 3.5 to 4, turns NaN into 0 and clamps to the 64-bit range, because casting
// an out-of-range double is undefined.
std::int64_t RoundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::nearbyint(value);  // the default rounding mode: halves to even
    // 2^63 is exact in double; every double below it converts without overflow.
    if (rounded >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

int RoundHalfEvenToInt(double value) {
    // Clamps a second time for int: 3e9 fits in 64 bits but returns 2147483647.
    const std::int64_t r = RoundHalfEven(value);
    if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (r < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// Scales first, then rotates, then moves, which is why each scale factor multiplies a whole
// column. q must be unit length. The bottom row is not assigned here, so it keeps what Matrix4x4's
// default constructor puts there.
Matrix4x4 Matrix4x4::TRS(Vector3 position, const Quaternion& q, Vector3 scale) {
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    const float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    const float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    Matrix4x4 r;
    r(0, 0) = (1.0f - 2.0f * (yy + zz)) * scale.x;
    r(1, 0) = 2.0f * (xy + wz) * scale.x;
    r(2, 0) = 2.0f * (xz - wy) * scale.x;
    r(0, 1) = 2.0f * (xy - wz) * scale.y;
    r(1, 1) = (1.0f - 2.0f * (xx + zz)) * scale.y;
    r(2, 1) = 2.0f * (yz + wx) * scale.y;
    r(0, 2) = 2.0f * (xz + wy) * scale.z;
    r(1, 2) = 2.0f * (yz - wx) * scale.z;
    r(2, 2) = (1.0f - 2.0f * (xx + yy)) * scale.z;
    r(0, 3) = position.x;
    r(1, 3) = position.y;
    r(2, 3) = position.z;
    return r;
}

Vector4 Matrix4x4::GetRow(int row) const { return {(*this)(row, 0), (*this)(row, 1), (*this)(row, 2), (*this)(row, 3)}; }

void Matrix4x4::SetRow(int row, Vector4 v) {
    (*this)(row, 0) = v.x;
    (*this)(row, 1) = v.y;
    (*this)(row, 2) = v.z;
    (*this)(row, 3) = v.w;
}

Vector4 Matrix4x4::GetColumn(int column) const {
    return {(*this)(0, column), (*this)(1, column), (*this)(2, column), (*this)(3, column)};
}

void Matrix4x4::SetColumn(int column, Vector4 v) {
    (*this)(0, column) = v.x;
    (*this)(1, column) = v.y;
    (*this)(2, column) = v.z;
    (*this)(3, column) = v.w;
}

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r = Matrix4x4::zero();
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) sum += a(row, k) * b(k, col);
            r(row, col) = sum;
        }
    }
    return r;
}

Vector4 operator*(const Matrix4x4& a, Vector4 v) {
    auto row = [&](int r) { return a(r, 0) * v.x + a(r, 1) * v.y + a(r, 2) * v.z + a(r, 3) * v.w; };
    return {row(0), row(1), row(2), row(3)};
}

// Divides by w so that projection matrices work; when w is 0 the undivided values are returned
// instead of infinities.
Vector3 Matrix4x4::MultiplyPoint(Vector3 p) const {
    const Vector4 r = *this * Vector4{p.x, p.y, p.z, 1.0f};
    if (r.w == 0.0f) return {r.x, r.y, r.z};
    return {r.x / r.w, r.y / r.w, r.z / r.w};
}

// Skips the divide, so it matches MultiplyPoint only when the bottom row is 0, 0, 0, 1.
Vector3 Matrix4x4::MultiplyPoint3x4(Vector3 p) const {
    const Vector4 r = *this * Vector4{p.x, p.y, p.z, 1.0f};
    return {r.x, r.y, r.z};
}

Vector3 Matrix4x4::MultiplyVector(Vector3 v) const {
    // A w of 0 cancels the translation column, so directions rotate and scale but do not move.
    const Vector4 r = *this * Vector4{v.x, v.y, v.z, 0.0f};
    return {r.x, r.y, r.z};
}

Matrix4x4 Matrix4x4::transpose() const {
    Matrix4x4 r;
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) r(row, col) = (*this)(col, row);
    }
    return r;
}

namespace {

// Cofactor expansion over the whole matrix (column-major storage, as a flat array).
std::array<float, 16> Adjugate(const std::array<float, 16>& a) {
    std::array<float, 16> inv{};
    // Each entry is a signed 3x3 determinant, already placed in transposed position, so dividing
    // by the determinant gives the inverse. For a diagonal of 2, 3, 4, 1 this entry is 3 * 4 * 1 =
    // 12, the determinant is 2 * 12 = 24, and the inverse entry is 0.5.
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
             a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
             a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
             a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
              a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
             a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
             a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
             a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
              a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
             a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
              a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
              a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
             a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
    return inv;
}

}  // namespace

float Matrix4x4::determinant() const {
    const std::array<float, 16> adj = Adjugate(m);
    // Expands along the first stored column: m[0] to m[3] pair with the cofactors that Adjugate
    // left at 0, 4, 8 and 12.
    return m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
}

Matrix4x4 Matrix4x4::inverse() const {
    const std::array<float, 16> adj = Adjugate(m);
    // Repeats determinant()'s sum to avoid computing the adjugate twice.
    const float det = m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
    // Only an exact zero counts as singular; a nearly singular matrix is still divided and can
    // give very large entries. A NaN or overflowed determinant also returns zero.
    if (det == 0.0f || !std::isfinite(det)) return zero();
    Matrix4x4 r;
    for (std::size_t i = 0; i < 16; ++i) r.m[i] = adj[i] / det;
    return r;
}

}  // namespace engine
