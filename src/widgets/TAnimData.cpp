/*
 * Turns the JSON fields of tween assets into TAnimData and TGroupAnimData objects. Both
 * Deserialize methods choose the name that errors will carry; from there a record goes through
 * ReadRecord, ReadEntries and ReadEntry, and a group's nodes join the same path through ReadNode
 * when they hold an inline record. The readers pass down a slash-separated pointer and lengthen it
 * on the way, so a failure names its exact field, such as /animNodes/2/animData/anims/0/easeType.
 */
#include "widgets/TAnimData.h"

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace RadavTween {
namespace {

using nlohmann::json;

// [[noreturn]] matters to ReadCurve, whose catch block only calls this and would otherwise be a
// path without a return value.
[[noreturn]] void Fail(const std::string& source, const std::string& pointer, const std::string& what) {
    throw engine::ResourceError(source, "at " + pointer + ": " + what);
}

// Treats an explicit null like a missing key. The result points into `object`, so it is valid only
// while that document lives unchanged.
const json* Field(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Leaves `out` untouched when the field is absent, so the value the caller put there is the
// default.
template <class T>
void Read(const json& object, const char* key, T& out, const std::string& source, const std::string& pointer) {
    if (const json* v = Field(object, key)) engine::detail::ReadJsonValue(*v, out, source, pointer + "/" + key);
}

engine::Vector3 ReadVector(const json& v, const std::string& source, const std::string& pointer) {
    // The size is tested before indexing because reading a const json array past its end is
    // undefined, not an error.
    if (!v.is_array() || v.size() != 3) Fail(source, pointer, "expected three numbers");
    std::array<float, 3> c{};
    for (size_t i = 0; i < 3; ++i) engine::detail::ReadJsonValue(v[i], c[i], source, pointer + "/" + std::to_string(i));
    return {c[0], c[1], c[2]};
}

engine::AnimationCurve ReadCurve(const json& v, const std::string& source, const std::string& pointer) {
    if (!v.is_array()) Fail(source, pointer, "expected a list of keys");
    std::vector<engine::Keyframe> keys;
    keys.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string at = pointer + "/" + std::to_string(i);
        if (!v[i].is_array() || v[i].size() != 4) Fail(source, at, "expected [time, value, inTangent, outTangent]");
        engine::Keyframe k;
        engine::detail::ReadJsonValue(v[i][0], k.time, source, at + "/0");
        engine::detail::ReadJsonValue(v[i][1], k.value, source, at + "/1");
        engine::detail::ReadJsonValue(v[i][2], k.inTangent, source, at + "/2");
        engine::detail::ReadJsonValue(v[i][3], k.outTangent, source, at + "/3");
        keys.push_back(k);
    }
    // The curve's constructor rejects bad keys with std::invalid_argument, which does not know the
    // file; catching it here adds the source and the pointer of the whole curve.
    try {
        return engine::AnimationCurve(std::move(keys));
    } catch (const std::invalid_argument& e) {
        Fail(source, pointer, e.what());
    }
}

TAnimData::Data ReadEntry(const json& e, const std::string& source, const std::string& pointer) {
    if (!e.is_object()) Fail(source, pointer, "expected an object");
    TAnimData::Data d;
    int type = 0;
    Read(e, "animationType", type, source, pointer);
    // Unlike the ease and the rotate mode, the type has no range test: 30 is kept as it is, and
    // AnimationTypeName gives "30" for it.
    d.animationType = static_cast<AnimationType>(type);
    Read(e, "childPath", d.childPath, source, pointer);
    Read(e, "duration", d.duration, source, pointer);
    Read(e, "delay", d.delay, source, pointer);
    Read(e, "easeType", d.easeType, source, pointer);
    // Runs whether or not the field was present; the default 0 passes. A stored 38 fails with "no
    // ease 38".
    if (d.easeType < 0 || d.easeType > 37) Fail(source, pointer + "/easeType", "no ease " + std::to_string(d.easeType));
    if (const json* c = Field(e, "easeCurve")) d.easeCurve = ReadCurve(*c, source, pointer + "/easeCurve");
    if (const json* v = Field(e, "endValue")) d.endValue = ReadVector(*v, source, pointer + "/endValue");
    Read(e, "rotateMode", d.rotateMode, source, pointer);
    if (d.rotateMode < 0 || d.rotateMode > 3) Fail(source, pointer + "/rotateMode", "no rotate mode " + std::to_string(d.rotateMode));
    // Read as a plain int so that the number can be tested before it becomes a WPSMode.
    int mode = 0;
    Read(e, "wpsMode", mode, source, pointer);
    if (mode != 0 && mode != 1) Fail(source, pointer + "/wpsMode", "no path mode " + std::to_string(mode));
    d.wpsMode = static_cast<WPSMode>(mode);
    Read(e, "isEndPath", d.isEndPath, source, pointer);
    Read(e, "isRelative", d.isRelative, source, pointer);
    if (const json* w = Field(e, "wps")) {
        if (!w->is_array()) Fail(source, pointer + "/wps", "expected a list of points");
        d.wps.reserve(w->size());
        for (size_t i = 0; i < w->size(); ++i) d.wps.push_back(ReadVector((*w)[i], source, pointer + "/wps/" + std::to_string(i)));
    }
    return d;
}

// A missing list gives an empty vector. One bad entry throws out of the loop, so the caller never
// receives a partial list.
std::vector<TAnimData::Data> ReadEntries(const json& fields, const char* key, const std::string& source,
                                         const std::string& pointer) {
    std::vector<TAnimData::Data> out;
    const json* list = Field(fields, key);
    if (list == nullptr) return out;
    if (!list->is_array()) Fail(source, pointer + "/" + key, "expected a list of entries");
    out.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) out.push_back(ReadEntry((*list)[i], source, pointer + "/" + key + "/" + std::to_string(i)));
    return out;
}

// Takes the base AnimNode so that the group's default node can pass through here too. animData
// stays null without an inline record, so users of a node must test it.
void ReadNode(const json& v, TGroupAnimData::AnimNode& node, const std::string& source, const std::string& pointer) {
    if (!v.is_object()) Fail(source, pointer, "expected an object");
    Read(v, "delay", node.delay, source, pointer);
    if (const json* data = Field(v, "animData")) {
        if (!data->is_object()) Fail(source, pointer + "/animData", "expected a record");
        node.animData = std::make_shared<TAnimData>();
        TAnimData::ReadRecord(*data, *node.animData, source, pointer + "/animData");
    }
}

}  // namespace

std::string AnimationTypeName(AnimationType type) {
    // The position in the table is the enumeration's number, so the names must keep the order of
    // AnimationType. Color is 6 and gives kNames[6]; 22 and -1 fall outside and come back as "22"
    // and "-1".
    static constexpr std::array<const char*, 22> kNames = {
        "None", "Move", "LocalMove", "Rotate", "LocalRotate", "Scale", "Color", "Fade", "Text", "PunchPosition",
        "PunchRotation", "PunchScale", "ShakePosition", "ShakeRotation", "ShakeScale", "CameraAspect",
        "CameraBackgroundColor", "CameraFieldOfView", "CameraOrthoSize", "CameraPixelRect", "CameraRect",
        "UIWidthHeight"};
    const int n = static_cast<int>(type);
    return n >= 0 && n < static_cast<int>(kNames.size()) ? kNames[static_cast<size_t>(n)] : std::to_string(n);
}

// Both lists are replaced, not extended, whereas an absent id keeps the value `out` already had.
void TAnimData::ReadRecord(const json& fields, TAnimData& out, const std::string& source, const std::string& pointer) {
    Read(fields, "id", out.id, source, pointer);
    out.anims = ReadEntries(fields, "anims", source, pointer);
    out.childAnims = ReadEntries(fields, "childAnims", source, pointer);
}

// The pointer starts empty, so paths in errors begin at the record's root, as in
// /anims/0/duration.
void TAnimData::Deserialize(const json& fields) { ReadRecord(fields, *this, source().empty() ? name() : source(), ""); }

void TGroupAnimData::Deserialize(const json& fields) {
    const std::string src = source().empty() ? name() : source();
    if (const json* d = Field(fields, "defaultAnim")) {
        ReadNode(*d, defaultAnim, src, "/defaultAnim");
        // ReadNode has already refused anything but an object, so the extra field of the default
        // node can be looked up directly.
        Read(*d, "delayInterval", defaultAnim.delayInterval, src, "/defaultAnim");
    }
    if (const json* list = Field(fields, "animNodes")) {
        if (!list->is_array()) Fail(src, "/animNodes", "expected a list of nodes");
        for (size_t i = 0; i < list->size(); ++i) {
            AnimNode node;
            ReadNode((*list)[i], node, src, "/animNodes/" + std::to_string(i));
            // Appended only once fully read: a bad node throws before it enters animNodes, though
            // the nodes ahead of it are already there.
            animNodes.push_back(std::move(node));
        }
    }
}

}  // namespace RadavTween
