// The fixed-point number and its vectors, quaternions and matrices: each operation's rule, the
// ends of the range, and the 128-bit sums that keep large speeds in range.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "physics/Math.h"

namespace {

using physics::Fixed;
using physics::Int128;
using physics::Vector3;

// The raw value of 1.0. A number is stored as its value times 2^32 in 64 bits, so the range ends
// just below 2^31.
constexpr std::int64_t kOne = std::int64_t{1} << 32;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Fixed R(std::int64_t raw) { return Fixed::FromRaw(raw); }

// Operands and result are raw values, which lets a case name the last bit and the ends of the
// range exactly.
struct BinaryCase {
    const char* what;
    char op;
    std::int64_t a, b, expected;
};

TEST(FixedTest, EachOperationFollowsItsRule) {
    // Products round down and quotients round toward zero. Raw -1 times one half is -0.5, which
    // floors to -1, while raw 1 times one half gives 0. For -1/3 the exact raw value is
    // -1431655765.33, so truncation gives -1431655765 where a floor would give -1431655766.
    const BinaryCase cases[] = {
        {"floor of a negative half", '*', -1, kOne / 2, -1},
        {"floor of a positive half", '*', 1, kOne / 2, 0},
        {"exact whole product", '*', 3 * kOne, -7 * kOne, -21 * kOne},
        {"product saturates high", '*', kMax, 2 * kOne, kMax},
        {"product saturates low", '*', kMax, -2 * kOne, kMin},
        {"sum saturates", '+', kMax, 1, kMax},
        {"difference saturates", '-', kMin, 1, kMin},
        {"quotient truncates toward zero", '/', -kOne, 3 * kOne, -(kOne / 3)},
        {"quotient of one third", '/', kOne, 3 * kOne, kOne / 3},
        {"quotient saturates", '/', kMax, 1, kMax},
        {"positive over zero", '/', 5, 0, kMax},
        {"negative over zero", '/', -5, 0, kMin},
        {"zero over zero", '/', 0, 0, 0},
    };
    for (const auto& c : cases) {
        Fixed r;
        switch (c.op) {
            case '*': r = R(c.a) * R(c.b); break;
            case '/': r = R(c.a) / R(c.b); break;
            case '+': r = R(c.a) + R(c.b); break;
            default: r = R(c.a) - R(c.b); break;
        }
        EXPECT_EQ(r.raw, c.expected) << c.what;
    }
    // The lowest value has no positive counterpart in 64 bits: 2^63 is one more than kMax.
    EXPECT_EQ((-R(kMin)).raw, kMax) << "negating the lowest value saturates";
    // The raw value would be 2^40 * 2^32 = 2^72, far above the 2^63 limit, so the conversion
    // saturates too.
    EXPECT_EQ(Fixed::FromInt(1LL << 40).raw, kMax);
    EXPECT_EQ((R(7) * 100).raw, 700) << "whole-number factors are exact";
}

TEST(FixedTest, SquareRootIsTheExactFloorAndAgreesWithLongDouble) {
    // The raw root is the root of raw * 2^32. For 4 that is sqrt(2^34 * 2^32) = 2^33, the raw
    // value of 2.
    EXPECT_EQ(physics::Sqrt(Fixed::FromInt(4)).raw, 2 * kOne);
    EXPECT_EQ(physics::Sqrt(Fixed::FromInt(-4)).raw, 0) << "a negative argument gives 0";
    EXPECT_EQ(physics::Sqrt(R(1)).raw, 65536) << "sqrt(2^-32) = 2^-16";
    // A fixed seed gives the same 2000 values on every run, so a failure can be repeated from the
    // raw value it prints.
    std::mt19937_64 random(12345);
    for (int i = 0; i < 2000; ++i) {
        // The shift of 1 to 40 bits clears the sign bit and spreads the values from just under
        // 2^63 down to below 2^24, so small and large arguments are both covered.
        const std::int64_t raw = static_cast<std::int64_t>(random() >> (1 + i % 40));
        const std::int64_t r = physics::Sqrt(R(raw)).raw;
        // r is the largest value whose square stays within raw * 2^32.
        const Int128 target = Int128{raw} << 32;
        // Widening one factor first makes the product 128 bits wide; r can pass 2^47, so its
        // square would not fit in 64. The two bounds together allow a single value of r, the exact
        // floor.
        ASSERT_LE(Int128{r} * r, target) << raw;
        ASSERT_GT(Int128{r + 1} * (r + 1), target) << raw;
        const long double expected = std::sqrt(static_cast<long double>(raw) * 4294967296.0L);
        // The floor drops less than one raw unit, so a difference of 1 is the tightest bound that
        // still allows for it.
        ASSERT_LE(std::fabs(static_cast<long double>(r) - expected), 1.0L) << raw;
    }
}

TEST(FixedTest, SpeedsOfAHundredTimesAThousandStayInRangeInDotProducts) {
    // A ball shot with an impulse of 100 x 1002 on a unit mass.
    const Vector3 v{Fixed::FromInt(100 * 1002), Fixed::FromInt(-100 * 1002), Fixed::FromInt(50 * 1002)};
    // The squares add up to 2.25 * 100200^2, about 2.26e10, while the range ends near 2.15e9.
    EXPECT_EQ(Vector3::Dot(v, v).raw, kMax) << "the plain dot product leaves the range";
    // The Z part is half of the others and so adds a quarter of their square: 3 - 0.75 = 2.25
    // squares. The root is 1.5 * 100200 = 150300, which fits the range although its square
    // doesn't.
    const long double exact = std::sqrt(3.0L * 100200.0L * 100200.0L - 0.75L * 100200.0L * 100200.0L);
    EXPECT_NEAR(v.Length().ToDouble(), static_cast<double>(exact), 1e-6) << "the length goes through 128 bits";
    const Vector3 n = v.Normalized();
    EXPECT_NEAR(n.Length().ToDouble(), 1.0, 1e-8);
    EXPECT_EQ(Vector3{}.Normalized(), Vector3{}) << "zero stays zero";
}

TEST(FixedTest, RotationsOfQuaternionAndMatrixAgree) {
    // 90 degrees about Z: (0, 0, sin 45, cos 45).
    const Fixed s = physics::Sqrt(Fixed::Half());
    const physics::Quaternion q{Fixed{}, Fixed{}, s, s};
    const physics::Matrix3x3 m = physics::Matrix3x3::FromQuaternion(q);
    const Vector3 x{Fixed::One(), Fixed{}, Fixed{}};
    const Vector3 turned = m * x;
    EXPECT_NEAR(turned.X.ToDouble(), 0.0, 1e-8);
    EXPECT_NEAR(turned.Y.ToDouble(), 1.0, 1e-8);
    // The product doubles the angle. A quaternion holds half of it, here 90 degrees, hence W = cos
    // 90 = 0 and Z = sin 90 = 1.
    const physics::Quaternion twice = q * q;  // 180 degrees
    EXPECT_NEAR(twice.W.ToDouble(), 0.0, 1e-8);
    EXPECT_NEAR(twice.Z.ToDouble(), 1.0, 1e-8);
    EXPECT_EQ(physics::Quaternion{}.Normalized(), physics::Quaternion::Identity());
    EXPECT_EQ((physics::Quaternion{Fixed{}, Fixed{}, Fixed{}, Fixed{}}).Normalized(), physics::Quaternion::Identity())
        << "a zero quaternion becomes the identity";
    // The transpose of a rotation is its inverse, so the product must be the identity up to
    // rounding.
    const physics::Matrix3x3 back = m * m.Transposed();
    EXPECT_NEAR(back.M11.ToDouble(), 1.0, 1e-8);
    EXPECT_NEAR(back.M12.ToDouble(), 0.0, 1e-8);

    // Names count from 1 and At counts from 0, row first: M14 is At(0, 3) and M21 is At(1, 0). The
    // two entries aren't mirror images, so swapped rows and columns would show.
    physics::Matrix a;
    a.M14 = Fixed::FromInt(3);
    a.M21 = Fixed::FromInt(2);
    EXPECT_EQ(a.At(0, 3), Fixed::FromInt(3));
    EXPECT_EQ(a.At(1, 0), Fixed::FromInt(2));
    EXPECT_EQ(a * physics::Matrix::Identity(), a);
}

}  // namespace
