/*
 * Turns ball-drop shot records into log lines, keys, JSON and a compact row table, and reads the
 * JSON form back. The JSON is built in layers, a record inside an array inside the list object,
 * and ParseListJson reverses it member by member. The other forms leave members out and have no
 * reader here. Bad values end in std::invalid_argument on both sides: a duration that is not
 * finite when writing, and any misfit when reading. The functions share no mutable state and can
 * be called in any order.
 */
#include "minigames/ShotTableFormat.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/Math.h"

namespace VuzirBallGame {

namespace {

// Indexed by the numeric value of the enumeration, so the order is part of the meaning. EnumName
// bounds the index by kResultHoleCount, so the table must hold at least kResultHoleCount + 1
// names.
const char* const kResultNames[] = {"Empty",    "Result1",  "Result2",  "Result3",  "Result4",  "Result5",
                                    "Result6",  "Result7",  "Result8",  "Result9",  "Result10", "Result11",
                                    "Result12", "Result13", "Result14", "Result15", "Result16", "Result17"};
const char* const kDirNames[] = {"Empty", "Left", "Right", "Down"};

}  // namespace

std::string EnumName(RewardResultType value) {
    const auto n = static_cast<std::int32_t>(value);
    if (n >= 0 && n <= kResultHoleCount) return kResultNames[n];
    // A number without a name is written as digits, so a record with an unexpected result still
    // gives readable text instead of an index past the table.
    return std::to_string(n);
}

std::string EnumName(ForceDir value) {
    const auto n = static_cast<std::int32_t>(value);
    if (n >= 0 && n <= 3) return kDirNames[n];
    return std::to_string(n);
}

namespace ShotTableFormat {

// JSON has no spelling for infinity or NaN, so these throw before anything is written. Without a
// precision argument std::to_chars picks the shortest text that reads back to the same float,
// whatever the locale.
std::string FloatText(float value) {
    if (!std::isfinite(value)) throw std::invalid_argument("a shot record's duration is not a finite number");
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // std::to_chars writes no terminating zero, so the end of the text comes from result.ptr.
    return std::string(buffer, result.ptr);
}

std::string GetStr(const ShotTestDataS& r) {
    return "ballId: " + std::to_string(r.ballID) + "  mId: " + std::to_string(r.shotMachineId) + "  shotF: " + std::to_string(r.shotForce) +
           "  efDir: " + EnumName(r.efForceDir) + "  efForce: " + std::to_string(r.efForceStrength) +
           "  contactTimes: " + std::to_string(r.contactTimes) + "  result: " + EnumName(r.resultType) +
           "  duration: " + FloatText(r.durationTime) + "\n";
}

// Force, side force and duration are not part of the key, so shots that differ only in these share
// one key.
std::string GetKey(const ShotTestDataS& r) {
    return std::to_string(r.ballID) + "-" + std::to_string(r.shotMachineId) + "-" + std::to_string(r.contactTimes) + "=" +
           EnumName(r.resultType);
}

// Written by hand because a plain nlohmann::json object would sort the members by name. The values
// are all numbers, so nothing needs escaping.
std::string RecordJson(const ShotTestDataS& r) {
    std::string s;
    s.reserve(200);
    s += "{\"ballID\":" + std::to_string(r.ballID);
    s += ",\"durationTime\":" + FloatText(r.durationTime);
    s += ",\"shotMachineId\":" + std::to_string(r.shotMachineId);
    s += ",\"shotForce\":" + std::to_string(r.shotForce);
    s += ",\"efForceDir\":" + std::to_string(static_cast<std::int32_t>(r.efForceDir));
    s += ",\"efForceStrength\":" + std::to_string(r.efForceStrength);
    s += ",\"contactTimes\":" + std::to_string(r.contactTimes);
    s += ",\"resultType\":" + std::to_string(static_cast<std::int32_t>(r.resultType));
    s += ",\"dataId\":" + std::to_string(r.dataId) + "}";
    return s;
}

std::string ArrayJson(const std::vector<ShotTestDataS>& records) {
    std::string s = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) s += ",";
        s += RecordJson(records[i]);
    }
    return s + "]";
}

std::string ListJson(const TestListDataClass& list) { return "{\"List\":" + ArrayJson(list.List) + "}"; }

namespace {

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw std::invalid_argument("shot table " + where + ": " + what);
}

// An absent member reads as 0. A present one must be a JSON integer: 12.0, "12" and null are
// refused.
std::int32_t ReadInt(const nlohmann::json& record, const char* member, const std::string& where) {
    auto it = record.find(member);
    if (it == record.end()) return 0;
    if (!it->is_number_integer()) Fail(where + "/" + member, "expected an integer");
    // Large unsigned values are compared as unsigned, because reading 2^63 or more as a signed
    // 64-bit number would turn it negative. 2147483647 passes and 2147483648 fails.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) Fail(where + "/" + member, "out of the 32-bit range");
        return static_cast<std::int32_t>(v);
    }
    const auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        Fail(where + "/" + member, "out of the 32-bit range");
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

TestListDataClass ParseListJson(std::string_view text) {
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
    nlohmann::json root;
    try {
        // Empty text fails here as well, since it is not a JSON value. The library's exception is
        // turned into the std::invalid_argument that the other checks throw.
        root = nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {  // malformed text, or a number beyond any range
        Fail("text", std::string("not JSON (") + e.what() + ")");
    }
    if (!root.is_object()) Fail("/", "expected an object");
    auto list = root.find("List");
    TestListDataClass result;
    // A missing or null "List" gives an empty table rather than an error.
    if (list == root.end() || list->is_null()) return result;
    if (!list->is_array()) Fail("/List", "expected an array");
    result.List.reserve(list->size());
    std::size_t index = 0;
    for (const auto& item : *list) {
        const std::string where = "/List/" + std::to_string(index++);
        if (!item.is_object()) Fail(where, "expected an object");
        ShotTestDataS r;
        r.ballID = ReadInt(item, "ballID", where);
        if (auto it = item.find("durationTime"); it != item.end()) {
            if (!it->is_number()) Fail(where + "/durationTime", "expected a number");
            const double d = it->get<double>();
            // The range is checked while the value is still a double, because converting one
            // beyond the float range is undefined. 1e39 is refused here.
            if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
                Fail(where + "/durationTime", "out of the float range");
            }
            r.durationTime = static_cast<float>(d);
        }
        r.shotMachineId = ReadInt(item, "shotMachineId", where);
        r.shotForce = ReadInt(item, "shotForce", where);
        // The number is not checked against the named directions. A 9, for example, is accepted
        // here and EnumName later prints it as "9".
        r.efForceDir = static_cast<ForceDir>(ReadInt(item, "efForceDir", where));
        r.efForceStrength = ReadInt(item, "efForceStrength", where);
        r.contactTimes = ReadInt(item, "contactTimes", where);
        r.resultType = static_cast<RewardResultType>(ReadInt(item, "resultType", where));
        r.dataId = ReadInt(item, "dataId", where);
        result.List.push_back(r);
    }
    return result;
}

std::string RowTable(const std::vector<ShotTestDataS>& records) {
    std::string s = "{";
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ShotTestDataS& r = records[i];
        if (i > 0) s += ",";
        s += "{" + std::to_string(r.shotMachineId) + "," + std::to_string(r.shotForce) + "," +
             std::to_string(static_cast<std::int32_t>(r.efForceDir)) + "," + std::to_string(r.efForceStrength) + "," +
             std::to_string(engine::RoundHalfEvenToInt(r.durationTime)) + "}";
    }
    return s + "}";
}

}  // namespace ShotTableFormat
}  // namespace VuzirBallGame
