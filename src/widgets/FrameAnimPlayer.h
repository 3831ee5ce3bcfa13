#pragma once
// Frame animations on a UI sprite: a JSON record (FrameAnimation) lists sprite names and how long
// each stays; the player flips its sprite through them after a start delay, pauses between
// passes, counts passes and may remove the atlas at the end so nothing stays visible.
//
// Creation (Awake) starts the loading routine on the global routine host (CoroutineManager), so
// the settings must be in place by then (templates). Loading parses ConfigText, takes the sprite
// of the same object, gives it the atlas of the built-in template "FrameEffect/" + AnimationName
// when it has none, sizes it from the record and shows the first frame; IsAutoPlay then plays.
// Each failure is logged and leaves the player without animation: empty name, a missing or
// malformed record (downloaded content: never an exception), no sprite, no atlas template, no
// frames ("FrameAnimPlayer.Init Frame is less then 1.", also on every Play).
//
// The per-frame step: in Ready the start delay is waited out (passTime keeps the rest) and, in
// the frame it ends, the frame time is counted once more towards the first frame; each frame's
// "Delta" is then consumed in turn, several in one step when the time holds them. After the last
// frame the pass count "LoopTimes" is counted down in the loaded record (so a later Play runs one
// pass unless "IsLoop"); a pass ending with "LoopInterval" > 0 starts a pause in which no frame is
// shown. The last pass ends in End: frame 0 selected, the atlas removed with "EndRemove" (else
// the last frame stays), onFinish raised with the player's object. A pass of frames whose deltas
// add up to nothing (or to too little to change passTime, such as "Delta" 1e-10) ends the step
// instead of cycling for ever, and when the time left holds several whole passes they are
// counted at once, so a step's work never grows with the time over the pass length. "LoopTimes"
// counts down to 0 at the lowest (any count of 0 or less means one pass; INT_MIN never wraps).
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/Multicast.h"

namespace engine {
class GameObject;
}
namespace uikit {
class UISprite;
}

struct AnimPerFrameData {
    AnimPerFrameData() = default;
    AnimPerFrameData(std::string name, float delta) : Name(std::move(name)), Delta(delta) {}
    std::string Name;
    float Delta = 0.0f;
};

struct FrameAnimation {
    std::string Name;
    int width = 0;
    int height = 0;
    float LoopInterval = 0.0f;
    bool IsLoop = false;
    int LoopTimes = 0;
    bool EndRemove = false;
    std::vector<AnimPerFrameData> Frames;

    // Reads a record from JSON text: an object whose keys are the field names in any case; a
    // missing key keeps the default. Nothing for text that is not such an object, a value of the
    // wrong kind, an integer out of 32-bit range or a negative "Delta"; `error` (when given) then
    // says why.
    static std::optional<FrameAnimation> Parse(std::string_view text, std::string* error = nullptr);
};

// Folder conventions of the frame-animation assets (the player reads none of them).
struct FrameAnimData {
    static constexpr const char* ConfigDirections = "Assets/Arts/Effect/Config/FrameAnim/";
    static constexpr const char* FilePathExtention = ".txt";
    static constexpr const char* ResourcePackPath = "Assets/Arts/Effect/MagicEmoji/";
    static constexpr const char* TestResourcesPath = "Assets/Corlanix/TempFrameEffect/";
};

enum class FrameAnimPlayState : int { NoReady = 0, Ready = 1, Playing = 2, End = 3 };

class FrameAnimPlayer : public engine::GameBehaviour {
public:
    FrameAnimPlayer() = default;
    FrameAnimPlayer(const FrameAnimPlayer& other);
    std::string TypeName() const override { return "FrameAnimPlayer"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"AnimationName": "boom", "StartDelay": 0, "IsAutoPlay": true,
    //  "ConfigText": {"$asset": "FrameAnim/boom", "type": "TextAsset"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::string AnimationName;
    float StartDelay = 0.0f;
    std::shared_ptr<engine::TextAsset> ConfigText;
    engine::Multicast<engine::GameObject*> onFinish;
    bool IsAutoPlay = true;

    FrameAnimPlayState state = FrameAnimPlayState::NoReady;
    bool IsLoopInterval = false;
    std::optional<FrameAnimation> anim;
    float passTime = 0.0f;
    int frameIndex = 0;
    bool isInited = false;

    uikit::UISprite* sprite() const;
    // Start (or restart); before loading has finished only sets IsAutoPlay.
    void Play();
    // The loading routine (started on creation).
    engine::Routine LoadConfig();
    // One step of dt seconds (what Update does with the frame time).
    void Step(float dt);

protected:
    void Awake() override;

private:
    void Update() override;
    void ShowFrame(int index);

    uikit::UISprite* sprite_ = nullptr;
    std::weak_ptr<engine::Object> spriteRef_;
};

// Plays its list of skeletal animations on its object's skeleton before its first frame: the
// first on track 0 at once (SkeletonPlayback::Play), the others queued behind it in order with
// their own delays and loop flags (SkeletonPlayback::Queue). Nothing without a skeleton.
class SkeletonAnimList : public engine::GameBehaviour {
public:
    struct SkeletonAnimData {
        std::string name;
        float delay = 0.0f;
        bool loop = false;
    };
    SkeletonAnimList() = default;
    SkeletonAnimList(const SkeletonAnimList&) = default;
    std::string TypeName() const override { return "SkeletonAnimList"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"list": [{"name": "in", "delay": 0, "loop": false}, ...]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::vector<SkeletonAnimData> list;

protected:
    void Start() override;
};
