#pragma once
// Vectors, quaternions and matrices of the physics engine, all of Fixed (physics/Fixed.h) and
// following its rules: component sums and differences saturate, a product of two values is
// floored, and a sum of products (dot, cross, quaternion and matrix products) is summed exactly
// in 128 bits and floored once. The Wide forms keep that sum as a Q64 value.

#include <limits>

#include "physics/Fixed.h"

namespace physics {

// Exact sum of 128-bit terms, saturated at the ends of the 128-bit range (reached only by
// values at the ends of the Fixed range).
constexpr Int128 WideAdd(Int128 a, Int128 b) {
    Int128 r = 0;
    if (__builtin_add_overflow(a, b, &r)) {
        const Int128 max = static_cast<Int128>(~UInt128{0} >> 1);
        return b > 0 ? max : -max - 1;
    }
    return r;
}
constexpr Int128 WideMul(Fixed a, Fixed b) { return Int128{a.raw} * b.raw; }

struct Vector2 {
    Fixed X, Y;
    friend constexpr bool operator==(Vector2, Vector2) = default;
    friend constexpr Vector2 operator+(Vector2 a, Vector2 b) { return {a.X + b.X, a.Y + b.Y}; }
    friend constexpr Vector2 operator-(Vector2 a, Vector2 b) { return {a.X - b.X, a.Y - b.Y}; }
    friend constexpr Vector2 operator*(Vector2 a, Fixed s) { return {a.X * s, a.Y * s}; }
};

struct Vector3 {
    Fixed X, Y, Z;

    static constexpr Vector3 Zero() { return {}; }
    friend constexpr bool operator==(Vector3, Vector3) = default;
    friend constexpr Vector3 operator+(Vector3 a, Vector3 b) { return {a.X + b.X, a.Y + b.Y, a.Z + b.Z}; }
    friend constexpr Vector3 operator-(Vector3 a, Vector3 b) { return {a.X - b.X, a.Y - b.Y, a.Z - b.Z}; }
    friend constexpr Vector3 operator-(Vector3 a) { return {-a.X, -a.Y, -a.Z}; }
    friend constexpr Vector3 operator*(Vector3 a, Fixed s) { return {a.X * s, a.Y * s, a.Z * s}; }
    friend constexpr Vector3 operator*(Fixed s, Vector3 a) { return a * s; }
    friend constexpr Vector3 operator*(Vector3 a, int n) { return {a.X * n, a.Y * n, a.Z * n}; }
    friend constexpr Vector3 operator/(Vector3 a, Fixed s) { return {a.X / s, a.Y / s, a.Z / s}; }
    friend constexpr Vector3 operator/(Vector3 a, int n) { return {a.X / n, a.Y / n, a.Z / n}; }
    Vector3& operator+=(Vector3 b) { return *this = *this + b; }
    Vector3& operator-=(Vector3 b) { return *this = *this - b; }

    static constexpr Int128 DotWide(Vector3 a, Vector3 b) {
        return WideAdd(WideAdd(WideMul(a.X, b.X), WideMul(a.Y, b.Y)), WideMul(a.Z, b.Z));
    }
    static constexpr Fixed Dot(Vector3 a, Vector3 b) { return FromWide(DotWide(a, b)); }
    static constexpr Vector3 Cross(Vector3 a, Vector3 b) {
        return {FromWide(WideAdd(WideMul(a.Y, b.Z), -WideMul(a.Z, b.Y))),
                FromWide(WideAdd(WideMul(a.Z, b.X), -WideMul(a.X, b.Z))),
                FromWide(WideAdd(WideMul(a.X, b.Y), -WideMul(a.Y, b.X)))};
    }
    constexpr Int128 LengthSquaredWide() const { return DotWide(*this, *this); }
    constexpr Fixed Length() const { return SqrtWide(LengthSquaredWide()); }
    // This vector divided by its length; the zero vector stays zero.
    constexpr Vector3 Normalized() const {
        const Fixed len = Length();
        if (len.raw == 0) return {};
        return *this / len;
    }
    static constexpr Vector3 Min(Vector3 a, Vector3 b) { return {MinOf(a.X, b.X), MinOf(a.Y, b.Y), MinOf(a.Z, b.Z)}; }
    static constexpr Vector3 Max(Vector3 a, Vector3 b) { return {MaxOf(a.X, b.X), MaxOf(a.Y, b.Y), MaxOf(a.Z, b.Z)}; }
};

// A rotation as a unit quaternion (X, Y, Z, W); the identity is (0, 0, 0, 1).
struct Quaternion {
    Fixed X, Y, Z, W = Fixed::One();

    static constexpr Quaternion Identity() { return {}; }
    friend constexpr bool operator==(Quaternion, Quaternion) = default;
    // Hamilton product: a * b applies b first, then a.
    friend constexpr Quaternion operator*(Quaternion a, Quaternion b) {
        auto sum4 = [](Int128 p, Int128 q, Int128 r, Int128 s) { return FromWide(WideAdd(WideAdd(p, q), WideAdd(r, s))); };
        return {sum4(WideMul(a.W, b.X), WideMul(a.X, b.W), WideMul(a.Y, b.Z), -WideMul(a.Z, b.Y)),
                sum4(WideMul(a.W, b.Y), -WideMul(a.X, b.Z), WideMul(a.Y, b.W), WideMul(a.Z, b.X)),
                sum4(WideMul(a.W, b.Z), WideMul(a.X, b.Y), -WideMul(a.Y, b.X), WideMul(a.Z, b.W)),
                sum4(WideMul(a.W, b.W), -WideMul(a.X, b.X), -WideMul(a.Y, b.Y), -WideMul(a.Z, b.Z))};
    }
    constexpr Quaternion Conjugate() const { return {-X, -Y, -Z, W}; }
    // Scaled to unit length; a zero quaternion becomes the identity.
    constexpr Quaternion Normalized() const {
        const Int128 sq = WideAdd(WideAdd(WideMul(X, X), WideMul(Y, Y)), WideAdd(WideMul(Z, Z), WideMul(W, W)));
        const Fixed len = SqrtWide(sq);
        if (len.raw == 0) return Identity();
        return {X / len, Y / len, Z / len, W / len};
    }
};

// A 3x3 matrix, elements M11 (row 1, column 1) to M33; vectors are columns (M * v).
struct Matrix3x3 {
    Fixed M11 = Fixed::One(), M12, M13;
    Fixed M21, M22 = Fixed::One(), M23;
    Fixed M31, M32, M33 = Fixed::One();

    static constexpr Matrix3x3 Identity() { return {}; }
    friend constexpr bool operator==(const Matrix3x3&, const Matrix3x3&) = default;
    static constexpr Matrix3x3 Diagonal(Fixed a, Fixed b, Fixed c) {
        Matrix3x3 m;
        m.M11 = a;
        m.M22 = b;
        m.M33 = c;
        return m;
    }
    // The rotation matrix of a unit quaternion.
    static constexpr Matrix3x3 FromQuaternion(Quaternion q) {
        const Fixed one = Fixed::One();
        const Fixed xx = q.X * q.X * 2, yy = q.Y * q.Y * 2, zz = q.Z * q.Z * 2;
        const Fixed xy = q.X * q.Y * 2, xz = q.X * q.Z * 2, yz = q.Y * q.Z * 2;
        const Fixed wx = q.W * q.X * 2, wy = q.W * q.Y * 2, wz = q.W * q.Z * 2;
        Matrix3x3 m;
        m.M11 = one - yy - zz, m.M12 = xy - wz, m.M13 = xz + wy;
        m.M21 = xy + wz, m.M22 = one - xx - zz, m.M23 = yz - wx;
        m.M31 = xz - wy, m.M32 = yz + wx, m.M33 = one - xx - yy;
        return m;
    }
    constexpr Matrix3x3 Transposed() const {
        Matrix3x3 t;
        t.M11 = M11, t.M12 = M21, t.M13 = M31;
        t.M21 = M12, t.M22 = M22, t.M23 = M32;
        t.M31 = M13, t.M32 = M23, t.M33 = M33;
        return t;
    }
    constexpr Vector3 Row(int r) const { return r == 0 ? Vector3{M11, M12, M13} : r == 1 ? Vector3{M21, M22, M23} : Vector3{M31, M32, M33}; }
    constexpr Vector3 Column(int c) const { return c == 0 ? Vector3{M11, M21, M31} : c == 1 ? Vector3{M12, M22, M32} : Vector3{M13, M23, M33}; }
    friend constexpr Vector3 operator*(const Matrix3x3& m, Vector3 v) {
        return {Vector3::Dot(m.Row(0), v), Vector3::Dot(m.Row(1), v), Vector3::Dot(m.Row(2), v)};
    }
    friend constexpr Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b) {
        Matrix3x3 m;
        Fixed* out[9] = {&m.M11, &m.M12, &m.M13, &m.M21, &m.M22, &m.M23, &m.M31, &m.M32, &m.M33};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) *out[r * 3 + c] = Vector3::Dot(a.Row(r), b.Column(c));
        }
        return m;
    }
};

// A 4x4 matrix, elements M11 to M44 (row, column from 1).
struct Matrix {
    Fixed M11 = Fixed::One(), M12, M13, M14;
    Fixed M21, M22 = Fixed::One(), M23, M24;
    Fixed M31, M32, M33 = Fixed::One(), M34;
    Fixed M41, M42, M43, M44 = Fixed::One();

    static constexpr Fixed Matrix::*kElements[16] = {
        &Matrix::M11, &Matrix::M12, &Matrix::M13, &Matrix::M14, &Matrix::M21, &Matrix::M22, &Matrix::M23, &Matrix::M24,
        &Matrix::M31, &Matrix::M32, &Matrix::M33, &Matrix::M34, &Matrix::M41, &Matrix::M42, &Matrix::M43, &Matrix::M44};
    static constexpr Matrix Identity() { return {}; }
    friend constexpr bool operator==(const Matrix&, const Matrix&) = default;
    // Element of row r, column c, both from 0.
    constexpr Fixed& At(int r, int c) { return this->*kElements[r * 4 + c]; }
    constexpr Fixed At(int r, int c) const { return this->*kElements[r * 4 + c]; }
    friend constexpr Matrix operator*(const Matrix& a, const Matrix& b) {
        Matrix m;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                Int128 sum = 0;
                for (int k = 0; k < 4; ++k) sum = WideAdd(sum, WideMul(a.At(r, k), b.At(k, c)));
                m.At(r, c) = FromWide(sum);
            }
        }
        return m;
    }
};

}  // namespace physics
