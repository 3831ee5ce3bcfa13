#pragma once
// Small value types of the engine: vectors, a rotation, a colour and a rectangle.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace engine {

struct Vector2 {
    float x = 0.0f;
    float y = 0.0f;

    friend Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vector2 operator*(Vector2 a, float s) { return {a.x * s, a.y * s}; }
    friend bool operator==(Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; }
    float magnitude() const { return std::sqrt(x * x + y * y); }
};

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    static Vector3 zero() { return {}; }
    static Vector3 one() { return {1.0f, 1.0f, 1.0f}; }

    friend Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
    friend Vector3 operator*(Vector3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend Vector3 operator*(float s, Vector3 a) { return a * s; }
    friend Vector3 operator/(Vector3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
    friend bool operator==(Vector3 a, Vector3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    // Component-wise product.
    static Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    static float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static Vector3 Cross(Vector3 a, Vector3 b) {
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static float Distance(Vector3 a, Vector3 b) { return (a - b).magnitude(); }
    static Vector3 Lerp(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }
    float magnitude() const { return std::sqrt(x * x + y * y + z * z); }
    float sqrMagnitude() const { return x * x + y * y + z * z; }
    // This vector at length 1; one shorter than 1e-5 gives the zero vector.
    Vector3 normalized() const {
        const float len = magnitude();
        return len > 0.00001f ? *this / len : Vector3{};
    }
};

struct Vector4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    friend bool operator==(Vector4 a, Vector4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
    friend Vector4 operator-(Vector4 a, Vector4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
    float sqrMagnitude() const { return x * x + y * y + z * z + w * w; }
};

struct Quaternion;

// A 4 x 4 matrix, column major (m[column * 4 + row]); identity by default. Points are column
// vectors: (a * b) * p == a * (b * p), so a * b applies b first.
struct Matrix4x4 {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    friend bool operator==(const Matrix4x4& a, const Matrix4x4& b) { return a.m == b.m; }

    static Matrix4x4 identity() { return {}; }
    static Matrix4x4 zero() { return Matrix4x4{{}}; }
    // Translation, then rotation, then scale applied to a point first: T * R * S.
    static Matrix4x4 TRS(Vector3 position, const Quaternion& rotation, Vector3 scale);

    float operator()(int row, int column) const { return m[static_cast<std::size_t>(column * 4 + row)]; }
    float& operator()(int row, int column) { return m[static_cast<std::size_t>(column * 4 + row)]; }
    Vector4 GetRow(int row) const;
    void SetRow(int row, Vector4 values);
    Vector4 GetColumn(int column) const;
    void SetColumn(int column, Vector4 values);

    friend Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
    friend Vector4 operator*(const Matrix4x4& a, Vector4 v);
    // The point through the whole matrix, divided by the resulting w (unless w is 0).
    Vector3 MultiplyPoint(Vector3 p) const;
    // The point through the upper three rows only (an affine transform).
    Vector3 MultiplyPoint3x4(Vector3 p) const;
    // A direction: the upper-left 3 x 3 block only, no translation.
    Vector3 MultiplyVector(Vector3 v) const;
    // The inverse; a matrix that has none (determinant 0) gives the zero matrix.
    Matrix4x4 inverse() const;
    Matrix4x4 transpose() const;
    float determinant() const;
};

// The engine's text form of a vector: its components with one decimal, "(1.0, 2.5, 300.0, 0.0)".
std::string ToString(Vector4 v);

// A rotation. Euler angles are in degrees, applied about Z, then X, then Y.
struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    static Quaternion identity() { return {}; }
    static Quaternion Euler(Vector3 degrees);
    Vector3 eulerAngles() const;  // each angle in [0, 360)
    Quaternion inverse() const { return {-x, -y, -z, w}; }

    friend Quaternion operator*(Quaternion a, Quaternion b);
    friend Vector3 operator*(Quaternion q, Vector3 v);
    friend bool operator==(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

    // ---- radians, look rotations, interpolation ----
    // Euler with the angles already in radians (same order: Z, then X, then Y).
    static Quaternion EulerRadians(Vector3 radians);
    // The rotation whose +z points along `forward` and whose +y lies as near `up` as it can;
    // a zero forward gives the identity, and an up parallel to forward is replaced by another axis.
    static Quaternion LookRotation(Vector3 forward, Vector3 up = {0.0f, 1.0f, 0.0f});
    // Spherical interpolation the short way round, t clamped to 0..1; the result is normalised.
    static Quaternion Slerp(Quaternion a, Quaternion b, float t);
    // The same without the clamp: t below 0 or above 1 turns on past a or b along the same arc
    // (for easings that overshoot).
    static Quaternion SlerpUnclamped(Quaternion a, Quaternion b, float t);
    // This rotation at length 1; one of length (near) zero gives the identity.
    Quaternion normalized() const;
    static float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    // The angle in degrees between two rotations (0 for the same rotation, either sign).
    static float Angle(Quaternion a, Quaternion b);
};

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    static Color white() { return {1.0f, 1.0f, 1.0f, 1.0f}; }
    static Color black() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
    static Color clear() { return {0.0f, 0.0f, 0.0f, 0.0f}; }
    friend bool operator==(Color p, Color q) { return p.r == q.r && p.g == q.g && p.b == q.b && p.a == q.a; }
};

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    float xMax() const { return x + width; }
    float yMax() const { return y + height; }
    bool Contains(Vector2 p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    friend bool operator==(Rect a, Rect b) { return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height; }
};

// The nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
// NaN gives 0; a value past the range of the result gives its nearest end (infinities too).
std::int64_t RoundHalfEven(double value);
int RoundHalfEvenToInt(double value);

}  // namespace engine
