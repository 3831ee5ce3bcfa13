#pragma once
// The ball-drop game's enumerations and its shot record, shared by the board, the balls, the
// nodes and the shot-table tool. Enumerations are 32-bit and are stored by number in the shot
// tables, so their values never change.

#include <cstdint>
#include <string>

namespace VuzirBallGame {

enum class VuzirBallNodeType : std::int32_t { NormalNode = 0, EFNode = 1, ResultNode = 2, RechargePowerNode = 3, Filtrate = 4 };

// Empty (0) is a filter's end; Result1..Result17 are the result holes.
enum class RewardResultType : std::int32_t {
    Empty = 0, Result1, Result2, Result3, Result4, Result5, Result6, Result7, Result8, Result9,
    Result10, Result11, Result12, Result13, Result14, Result15, Result16, Result17
};
inline constexpr int kResultHoleCount = 17;

enum class ForceDir : std::int32_t { Empty = 0, Left = 1, Right = 2, Down = 3 };

// The enumeration member's name ("Result5", "Left"); a value outside the enumeration gives its
// decimal number, as an enumeration's text form does.
std::string EnumName(RewardResultType value);
std::string EnumName(ForceDir value);

// One shot: how it was fired, what it met and where it ended. Nine 32-bit fields in this order
// (the order of the JSON tables).
struct ShotTestDataS {
    // Id in the shot-table tool's numbering (0 in play).
    std::int32_t ballID = 0;
    // In flight: the engine time at which the ball was fired. From its arrival on: the seconds
    // the flight took.
    float durationTime = 0.0f;
    std::int32_t shotMachineId = 0;
    std::int32_t shotForce = 0;
    ForceDir efForceDir = ForceDir::Empty;
    std::int32_t efForceStrength = 0;
    // Contacts with recharge nodes so far.
    std::int32_t contactTimes = 0;
    RewardResultType resultType = RewardResultType::Empty;
    // Row number of a replayed table row (0 otherwise).
    std::int32_t dataId = 0;

    bool operator==(const ShotTestDataS&) const = default;
};

}  // namespace VuzirBallGame
