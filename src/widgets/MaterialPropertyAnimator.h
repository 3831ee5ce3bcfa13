#pragma once
// The material-property animator: animates shader properties of a renderer over time through
// the renderer's material property block, never touching the shared material. Every frame a
// driver samples its tracks, writes the values into its one reused block, and hands the block to
// the renderer only when the values changed (a 64-bit FNV-1a fingerprint over the written floats)
// or a write is forced. A driver validates its set-up (renderer, material, shader, tracks) and
// refuses to play an invalid one: the issue texts are meant for the authoring tools, and the first
// one is logged once per invalid spell as a warning "[材质K帧] <object>：<issue>". The set-up is
// re-validated only when it differs from the one last validated (material and shader ids; track
// names, types, modes, timings and the throttle settings), which each frame compares field by
// field against a copy kept at validation. A group component plays, stops, resets and previews
// every active driver on its object and below. Main thread only.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Rendering.h"

namespace UIMaterialPropertyAnimator {

enum class MaterialPropertyAnimValueType : int { Float = 0, Vector4 = 1, Color = 2 };
enum class MaterialPropertyAnimValueMode : int { Simple = 0, Curve = 1 };

// One animated property.
struct MaterialPropertyAnimTrack {
    bool enabled = true;
    std::string propertyName;
    MaterialPropertyAnimValueType valueType = MaterialPropertyAnimValueType::Float;
    MaterialPropertyAnimValueMode valueMode = MaterialPropertyAnimValueMode::Curve;
    float duration = 1.0f;  // below 0.0001 counts as 0.0001
    bool loop = true;
    float floatFrom = 0.0f;
    float floatTo = 0.0f;
    engine::Vector4 vectorFrom{};
    engine::Vector4 vectorTo{};
    float startDelay = 0.0f;  // negative counts as 0
    float endDelay = 0.0f;    // negative counts as 0
    engine::AnimationCurve floatCurve;
    engine::AnimationCurve xCurve, yCurve, zCurve, wCurve;
    int _cachedPropertyId = -1;

    // The engine's id of propertyName, looked up once; -1 for an empty name.
    int GetPropertyId();
    void InvalidatePropertyIdCache() { _cachedPropertyId = -1; }
    // Play time -> time within the sweep (0..duration): 0 during the start delay, the end held
    // through the end delay (looping) or for ever (not looping).
    float MapSweepTime(float playTime) const;
    float SampleFloat(float playTime) const;
    engine::Vector4 SampleVector4(float playTime) const;
    // The mapped time over the effective duration (not clamped).
    float SampleSimpleLerp01(float playTime) const;
    // The curve at the time; `fallback` for a curve without keys.
    static float SampleCurve(const engine::AnimationCurve& curve, float time, float fallback);

    float EffectiveDuration() const;
};

using TrackList = std::vector<std::shared_ptr<MaterialPropertyAnimTrack>>;

class MaterialPropertyMpbWriter {
public:
    static constexpr std::uint64_t FnvOffsetBasis = 14695981039346656037ull;
    static constexpr std::uint64_t FnvPrime = 1099511628211ull;

    // Writes every usable track (present, enabled, named, a property the material has) into the
    // block and fingerprints the written values; false when nothing was written or the block,
    // material or list is missing.
    static bool TryApplyTracks(engine::MaterialPropertyBlock* block, const engine::Material* material,
                               const TrackList* tracks, float playTime, std::uint64_t& sampleHash);
    // hash = (hash XOR the float's bits, sign-extended) * prime.
    static void AccumulateHash(float value, std::uint64_t& hash);
    static void AccumulateHash(engine::Vector4 value, std::uint64_t& hash);
};

class MaterialPropertySetupValidator {
public:
    static constexpr const char* LogPrefix = "[材质K帧]";
    // Clears `issues` and adds the problems of the set-up; true when there are none.
    static bool TryCollectIssues(const engine::Renderer* renderer, const TrackList* tracks,
                                 std::vector<std::string>& issues);
};

class UIMaterialPropertyAnimatorDriver : public engine::GameBehaviour {
public:
    UIMaterialPropertyAnimatorDriver();
    // A copy has tracks of its own.
    UIMaterialPropertyAnimatorDriver(const UIMaterialPropertyAnimatorDriver& other);
    std::string TypeName() const override { return "UIMaterialPropertyAnimator.UIMaterialPropertyAnimatorDriver"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"tracks": [{"propertyName": "_Glow", "valueType": 0, "valueMode": 0, "floatFrom": 0,
    //  "floatTo": 1, "floatCurve": [[t, v, in, out], ...], ...}], "playOnEnable": true,
    //  "limitUpdateRate": false, "updateRate": 30}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    TrackList tracks;
    bool playOnEnable = true;
    bool limitUpdateRate = false;
    float updateRate = 30.0f;

    bool IsPlaying() const { return _playing; }
    bool IsSetupValid() const { return _setupValid; }
    float playTime() const { return _playTime; }
    engine::Renderer* renderer() const;
    void set_renderer(engine::Renderer* renderer);
    const std::vector<std::string>& setupIssues() const { return _setupIssueBuffer; }

    void Play() { TryPlay(); }
    bool TryPlay();
    void Stop() { _playing = false; }
    void ResetAnimation();
    bool TryGetSetupIssues(std::vector<std::string>* issues);
    void NotifyConfigurationChanged();
    bool EnsureSetupValid();
    void ApplyCurrentState();
    void RefreshSetupValidation(bool forceLog);
    void CacheRenderer();
    void InvalidateTrackPropertyIds();
    void InvalidateApplyThrottle() { _applyAccumulator = 0.0f; }
    bool ShouldTick() const;
    float GetDeltaTime() const;
    float GetUpdateInterval() const;
    bool ShouldEvaluateNow(bool timeAdvanced);
    int ComputeMaterialHash() const;
    int ComputeTracksHash() const;

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    void Update() override;

    engine::Renderer* _renderer = nullptr;
    std::weak_ptr<engine::Object> _rendererRef;
    std::unique_ptr<engine::MaterialPropertyBlock> _mpb;
    float _playTime = 0.0f;
    bool _playing = false;
    float _lastEditorTime = std::numeric_limits<float>::quiet_NaN();
    bool _setupValid = true;
    bool _loggedInvalidSetup = false;
    // What the last validation saw of each track (by position) and of the throttle.
    struct TrackSetup {
        bool present = false;
        bool enabled = false;
        MaterialPropertyAnimValueMode valueMode{};
        MaterialPropertyAnimValueType valueType{};
        bool loop = false;
        std::uint32_t duration = 0, startDelay = 0, endDelay = 0;  // float bits
        std::size_t curveKeys = 0;
        std::string propertyName;
    };
    void KeepValidatedSetup();
    bool SetupUnchanged() const;

    int _validatedMaterialHash = 0;
    bool _haveValidatedSetup = false;
    std::vector<TrackSetup> _validatedTracks;
    bool _validatedLimitUpdateRate = false;
    std::uint32_t _validatedUpdateRate = 0;
    std::uint64_t _lastAppliedSampleHash = 0;
    bool _forceApply = false;
    float _applyAccumulator = 0.0f;
    std::vector<std::string> _setupIssueBuffer;
};

class UIMaterialPropertyAnimatorGroup : public engine::GameBehaviour {
public:
    UIMaterialPropertyAnimatorGroup();
    UIMaterialPropertyAnimatorGroup(const UIMaterialPropertyAnimatorGroup& other) : engine::GameBehaviour(other) {}
    std::string TypeName() const override { return "UIMaterialPropertyAnimator.UIMaterialPropertyAnimatorGroup"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    static constexpr const char* kNoDrivers = "子节点中没有启用的材质 K 帧组件。";

    bool IsPlaying();
    void Play() { TryPlay(); }
    bool TryPlay();
    void Stop();
    void ResetAnimation();
    bool TryPreview(std::vector<std::string>* failures);
    bool TryGetSetupIssues(std::vector<std::string>* issues);
    void CollectActiveDrivers();
    static void AppendIssues(std::vector<std::string>& target, const std::string& nodeName,
                             const std::vector<std::string>& issues);

private:
    std::vector<UIMaterialPropertyAnimatorDriver*> _drivers;
    std::vector<std::string> _issueScratch;
};

}  // namespace UIMaterialPropertyAnimator
