#pragma once
// The text forms of the shot tables written and read by the shot-table tool
// (docs/formats.md, "Ball-drop shot tables").
//
// JSON list file: {"List":[{...nine members in field order...},...]}, enumerations as numbers,
// durationTime in the shortest decimal that reads back to the same float; UTF-8 without a
// byte-order mark. Row table: "{{1,12,1,40,5},{1,12,2,40,4}}", no spaces: launch point, shot
// force, side-force direction, side-force strength and the duration rounded to the nearest
// integer, halves to the even neighbour; written with a byte-order mark.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "minigames/VuzirBallTypes.h"

namespace VuzirBallGame {

// The unit of every JSON table: one list of records.
struct TestListDataClass {
    std::vector<ShotTestDataS> List;
};

namespace ShotTableFormat {

inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "ballId: 12  mId: 1  shotF: 20  efDir: Left  efForce: 40  contactTimes: 3  result: Result5  duration: 2.5\n"
std::string GetStr(const ShotTestDataS& record);
// "<ballID>-<shotMachineId>-<contactTimes>=<result name>" (12-1-3=Result5, 12-1-0=Empty).
std::string GetKey(const ShotTestDataS& record);
// One record as a JSON object, members in field order.
std::string RecordJson(const ShotTestDataS& record);
// The records as a JSON array of RecordJson objects.
std::string ArrayJson(const std::vector<ShotTestDataS>& records);
// The JSON list file's text (no byte-order mark).
std::string ListJson(const TestListDataClass& list);
// Reads a JSON list file's text (a leading byte-order mark is skipped). Members absent from a
// record keep their defaults and unknown members are ignored; anything else that does not fit
// (not JSON, no "List" array, a member of the wrong type or out of range) throws
// std::invalid_argument naming the place.
TestListDataClass ParseListJson(std::string_view text);
// The row table (no byte-order mark); durations are rounded to whole numbers, halves to the
// even neighbour (2.5 gives 2, 3.5 gives 4), values beyond the 32-bit range clamped.
std::string RowTable(const std::vector<ShotTestDataS>& records);
// The shortest decimal text that reads back to the same float ("2.5", "1e-05", "0").
std::string FloatText(float value);

}  // namespace ShotTableFormat
}  // namespace VuzirBallGame
