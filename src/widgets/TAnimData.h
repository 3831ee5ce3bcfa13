#pragma once
// Tween configurations: the data assets the tween player plays (AnimPlayer.h). Authored by
// artists and downloaded with the content, so reading one checks every field: a value of the
// wrong kind, an ease number outside 0..37, a rotate mode outside 0..3, a path mode other than
// 0 or 1, or curve keys out of time order throw engine::ResourceError naming the file and the
// field (docs/formats.md, "Tween configurations").

#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Assets.h"
#include "engine/Math.h"

namespace RadavTween {

// The tweening engine's animation-type numbers, as stored.
enum class AnimationType : int {
    None = 0, Move = 1, LocalMove = 2, Rotate = 3, LocalRotate = 4, Scale = 5, Color = 6, Fade = 7, Text = 8,
    PunchPosition = 9, PunchRotation = 10, PunchScale = 11, ShakePosition = 12, ShakeRotation = 13, ShakeScale = 14,
    CameraAspect = 15, CameraBackgroundColor = 16, CameraFieldOfView = 17, CameraOrthoSize = 18, CameraPixelRect = 19,
    CameraRect = 20, UIWidthHeight = 21,
};
// The type's name ("Color" for 6); the number itself for one outside the table.
std::string AnimationTypeName(AnimationType type);

// How a path entry's waypoints are used.
enum class WPSMode : int { Relative = 0, Recalculate = 1 };

class TAnimData : public engine::DataObject {
public:
    struct Data {
        AnimationType animationType = AnimationType::None;
        std::string childPath;
        float duration = 0.0f;
        float delay = 0.0f;
        int easeType = 0;
        engine::AnimationCurve easeCurve;
        engine::Vector3 endValue{};
        int rotateMode = 0;
        WPSMode wpsMode = WPSMode::Relative;
        bool isEndPath = false;
        bool isRelative = false;
        std::vector<engine::Vector3> wps;
    };

    std::string TypeName() const override { return "RadavTween.TAnimData"; }
    void Deserialize(const nlohmann::json& fields) override;

    std::string id;
    std::vector<Data> anims;
    std::vector<Data> childAnims;

    // Reads a record from its JSON fields (also used for records inside group configurations);
    // `source` and `pointer` name the place in errors.
    static void ReadRecord(const nlohmann::json& fields, TAnimData& out, const std::string& source,
                           const std::string& pointer);
};

// A group of configurations, each with a delay. Only loaded and cached here.
class TGroupAnimData : public engine::DataObject {
public:
    struct AnimNode {
        // Inline record (none when the node has no "animData").
        std::shared_ptr<TAnimData> animData;
        float delay = 0.0f;
    };
    struct DefaultAnimNode : AnimNode {
        float delayInterval = 0.0f;
    };

    std::string TypeName() const override { return "RadavTween.TGroupAnimData"; }
    void Deserialize(const nlohmann::json& fields) override;

    DefaultAnimNode defaultAnim;
    std::vector<AnimNode> animNodes;
};

}  // namespace RadavTween
