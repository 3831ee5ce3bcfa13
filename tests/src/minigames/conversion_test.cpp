// The crossings into and out of fixed point, bit for bit, and the static physics settings.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "minigames/ConversionHelper.h"
#include "minigames/PhysicsOptions.h"

namespace {

using ConversionHelper::Decimal;
using ConversionHelper::MathConverter;

// Compares conversions with exact raw values of a 64-bit fixed-point number in which 1.0 is 2^32.
// Three routes lead in, through float, double or decimal, and they differ in rounding and in what
// they do beyond the range, so one input can have several correct results. The way back to float
// is checked next, then the vector, quaternion, matrix and material forms, which follow the float
// route. The physics settings come last and are compared as raw values where they are fixed point.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Also the expected result for either infinity on the float and double routes, so a raw value of
// kMin does not tell the sign of the input.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The rule picks the route in the switch below: 2 is direct float, 3 is double, and any other
// value goes through decimal. raw is the expected value times 2^32.
struct FloatCase {
    const char* what;
    int rule;
    float value;
    std::int64_t raw;
};

TEST(ConversionTest, EachRuleGivesItsExactRawValue) {
    // 0.3f is really about 0.3000000119. The float route keeps that and gives 1288490240, while
    // the decimal route first rounds to 7 digits, gets 0.3, and cuts 1288490188.8 to 1288490188.
    // At 7 digits, 12345665 lies midway between 12345660 and 12345670 and goes to the even 6.
    const FloatCase cases[] = {
        {"earth gravity, direct float", 2, -9.81f, -42133630976},
        {"box side 0.3, through decimal", 5, 0.3f, 1288490188},
        {"box side 0.3, direct float", 2, 0.3f, 1288490240},
        {"negative side, through decimal, toward zero", 5, -0.3f, -1288490188},
        {"negative side, direct float, toward zero", 2, -0.3f, -1288490240},
        {"not a number", 2, kNaN, 0},
        {"plus infinity gives the lowest value", 2, kInf, kMin},
        {"minus infinity", 2, -kInf, kMin},
        {"1e30 overflows the float product: plus infinity", 2, 1e30f, kMin},
        {"-1e30 overflows to minus infinity", 2, -1e30f, kMin},
        {"finite beyond the range clamps high", 2, 1e10f, kMax},
        {"finite beyond the range clamps low", 2, -1e10f, kMin},
        {"1e30 in double is finite: clamps high", 3, 1e30f, kMax},
        {"-1e30 in double clamps low", 3, -1e30f, kMin},
        {"not a number, double", 3, kNaN, 0},
        {"plus infinity, double", 3, kInf, kMin},
        {"a tie at 7 digits goes to the even 6", 5, 12345665.0f, std::int64_t{12345660} << 32},
        {"a tie at 7 digits goes to the even 8", 5, 12345675.0f, std::int64_t{12345680} << 32},
        {"135 is exact", 5, 135.0f, std::int64_t{135} << 32},
        {"0 is exact", 5, 0.0f, 0},
    };
    for (const auto& c : cases) {
        std::int64_t raw = 0;
        switch (c.rule) {
            // The product with 2^32 is formed in single precision. For 1e30 it would be about
            // 4.3e39, above the largest float, so it becomes infinity and gives kMin. For 1e10 it
            // is about 4.3e19, still finite but above 2^63, so it clamps to kMax.
            case 2: raw = MathConverter::FromFloat(c.value).raw; break;
            // In double the product for 1e30 stays finite, so it clamps by sign where the float
            // route ends at kMin for both signs.
            case 3: raw = MathConverter::FromDouble(static_cast<double>(c.value)).raw; break;
            default: raw = MathConverter::FromFloatThroughDecimal(c.value).raw; break;
        }
        EXPECT_EQ(raw, c.raw) << c.what;
    }
    // 2^-22: 15 digits end in an exact tie, which goes to the even neighbour just below.
    EXPECT_EQ(MathConverter::FromDoubleThroughDecimal(std::ldexp(1.0, -22)).raw, 1023);
    // The direct route has no decimal step: 2^-22 times 2^32 is exactly 1024, one more than the
    // decimal route gives above.
    EXPECT_EQ(MathConverter::FromDouble(std::ldexp(1.0, -22)).raw, 1024);
    EXPECT_EQ(MathConverter::FromDecimal(Decimal::Parse("0.016")).raw, 68719476) << "68719476.736 truncated";
    // The fraction is cut toward zero for negative values too. Rounding down would give -68719477.
    EXPECT_EQ(MathConverter::FromDecimal(Decimal::Parse("-0.016")).raw, -68719476);
    EXPECT_EQ(MathConverter::FromInteger(100).raw, std::int64_t{100} << 32);
    EXPECT_EQ(MathConverter::FromInteger(-3).raw, -(std::int64_t{3} << 32));
}

TEST(ConversionTest, OutOfRangeDecimalsRaise) {
    // The range is lopsided: 2^31 times 2^32 is 2^63, one more than kMax, while -2^63 is exactly
    // kMin.
    EXPECT_THROW(MathConverter::FromDecimal(Decimal::Parse("2147483648")), std::overflow_error) << "2^31 is beyond the range";
    EXPECT_EQ(MathConverter::FromDecimal(Decimal::Parse("-2147483648")).raw, kMin) << "-2^31 is the lowest value";
    // The decimal route raises where the float route returns a value: 1e30 gives kMin there and
    // not-a-number gives 0, but both throw here.
    EXPECT_THROW(MathConverter::FromFloatThroughDecimal(1e30f), std::overflow_error) << "beyond the decimal range";
    EXPECT_THROW(MathConverter::FromFloatThroughDecimal(kNaN), std::overflow_error);
    EXPECT_THROW(MathConverter::FromDoubleThroughDecimal(-HUGE_VAL), std::overflow_error);
    EXPECT_EQ(MathConverter::FromFloatThroughDecimal(1e-30f).raw, 0) << "below the smallest step";
    // Refused texts are nothing at all, a lone sign, a second point, an exponent, a stray letter
    // and a number with too many digits. The last one also raises invalid_argument, not the
    // overflow_error of the conversions above.
    for (const char* bad : {"", "-", "1.2.3", "1e5", "12a", "99999999999999999999999999999"}) {
        EXPECT_THROW(Decimal::Parse(bad), std::invalid_argument) << bad;
    }
}

TEST(ConversionTest, FixedToFloatRoundsTheRawValueThenScales) {
    EXPECT_EQ(MathConverter::ToFloat(MathConverter::FromFloat(0.3f)), 0.3f) << "direct float goes back exactly";
    // A raw value of 1 is the smallest step, 2^-32, and survives as a float.
    EXPECT_EQ(MathConverter::ToFloat(physics::Fixed::FromRaw(1)), std::ldexp(1.0f, -32));
    // 2^25 + 1 rounds to 2^25 in single precision before the scaling.
    EXPECT_EQ(MathConverter::ToFloat(physics::Fixed::FromRaw((1 << 25) + 1)), std::ldexp(1.0f, -7));
    // -2^63 is a power of two, so it passes through single precision without rounding and scales
    // to exactly -2^31.
    EXPECT_EQ(MathConverter::ToFloat(physics::Fixed::FromRaw(kMin)), -2147483648.0f);
}

TEST(ConversionTest, VectorsQuaternionsMatricesArraysAndMaterials) {
    const engine::Vector3 v{0.3f, -9.81f, 2.0f};
    const physics::Vector3 f = MathConverter::Convert(v);
    EXPECT_EQ(f.X.raw, 1288490240);
    EXPECT_EQ(f.Y.raw, -42133630976);
    physics::Vector3 out;
    MathConverter::Convert(v, out);
    EXPECT_EQ(out, f) << "both forms agree";
    EXPECT_EQ(MathConverter::Convert(f), v);
    engine::Vector2 v2;
    // The inner call makes a fixed-point vector and the outer one writes it back. 1.5 and -2 are
    // exact in both forms, so equality can be strict.
    MathConverter::Convert(MathConverter::Convert(engine::Vector2{1.5f, -2.0f}), v2);
    EXPECT_EQ(v2, (engine::Vector2{1.5f, -2.0f}));

    const engine::Quaternion q{0.1f, 0.2f, 0.3f, 0.9f};
    EXPECT_EQ(MathConverter::Convert(MathConverter::Convert(q)), q) << "x, y, z, w in place";
    EXPECT_EQ(MathConverter::Convert(q).W.raw, MathConverter::FromFloat(0.9f).raw);

    ConversionHelper::EngineMatrix4x4 m;
    for (int r = 0; r < 4; ++r) {
        // Each cell gets its own value, row times ten plus column, so a swap of rows and columns
        // would show: M12 holds 1 and M21 holds 10. The names count from one, so M43 is row 3,
        // column 2, with the value 32.
        for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 10 + c);
    }
    const physics::Matrix pm = MathConverter::Convert(m);
    EXPECT_EQ(pm.M12, physics::Fixed::FromInt(1)) << "row 0, column 1 is M12";
    EXPECT_EQ(pm.M21, physics::Fixed::FromInt(10));
    EXPECT_EQ(pm.M43, physics::Fixed::FromInt(32));
    EXPECT_EQ(MathConverter::Convert(pm), m) << "positions kept both ways";

    const std::vector<engine::Vector3> none;
    // An empty list converts to an empty list and does not raise.
    const std::vector<physics::Vector3> converted = MathConverter::Convert(none);
    EXPECT_TRUE(converted.empty());
    const std::vector<engine::Vector3> two = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(MathConverter::Convert(MathConverter::Convert(two)), two);

    engine::PhysicMaterial material;
    material.bounciness = 0.3f;
    material.staticFriction = 0.5f;
    material.dynamicFriction = 0.25f;
    auto a = MathConverter::Convert(material);
    auto b = MathConverter::Convert(material);
    // Callers get separate objects, so changing one converted material leaves the other as it was.
    EXPECT_NE(a.get(), b.get()) << "a new material each time";
    EXPECT_EQ(a->Bounciness.raw, 1288490240);
    // 0.5 times 2^32 is 2^31, and 0.25 gives 2^30 for the kinetic value. The three fields have
    // different values, so a mix-up between them would be noticed.
    EXPECT_EQ(a->StaticFriction.raw, std::int64_t{1} << 31);
    EXPECT_EQ(a->KineticFriction.raw, std::int64_t{1} << 30);
}

TEST(ConversionTest, TheSettingsHoldTheirValuesAndOneBallGroup) {
    EXPECT_EQ(PhysicsOptions::GravityV3().X.raw, 0);
    // The Y value is the float route's result for -9.81f. The scale of 20 is a separate setting
    // and is not multiplied in.
    EXPECT_EQ(PhysicsOptions::GravityV3().Y.raw, -42133630976) << "unscaled";
    EXPECT_EQ(PhysicsOptions::GravityV3().Z.raw, 0);
    EXPECT_EQ(PhysicsOptions::GravityScale(), 20.0f);
    EXPECT_EQ(PhysicsOptions::ImpluseTimeFactor(), 100);
    // This is 0.016 on the decimal route, cut to a whole raw value. The fixed update duration
    // below is 0.02, so the two settings are not interchangeable.
    EXPECT_EQ(PhysicsOptions::TimeStepDuration().raw, 68719476);
    EXPECT_EQ(PhysicsOptions::FixedUpdateDuration(), 0.02f);
    EXPECT_EQ(PhysicsOptions::BouncinessVelocityThreshold().raw, 0);
    EXPECT_EQ(PhysicsOptions::maxCalNum(), 1000);
    using Type = PhysicsOptions::CollisionGroupType;
    EXPECT_EQ(PhysicsOptions::GetCollisionGroupByType(Type::Empty), nullptr);
    // A number cast to the enum without a group behind it gives null, just as Empty does, and does
    // not raise.
    EXPECT_EQ(PhysicsOptions::GetCollisionGroupByType(static_cast<Type>(7)), nullptr);
    auto group = PhysicsOptions::GetCollisionGroupByType(Type::VuzirBallGroup);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group, PhysicsOptions::GetCollisionGroupByType(Type::VuzirBallGroup)) << "the same object every time";
    EXPECT_EQ(group, PhysicsOptions::VuzirBallGroup());
    // Both sides of the pair are the one shared group object, so the pair describes balls of that
    // group meeting each other.
    EXPECT_EQ(PhysicsOptions::vuzirBall_vuzirBall().A, group);
    EXPECT_EQ(PhysicsOptions::vuzirBall_vuzirBall().B, group);
}

}  // namespace
