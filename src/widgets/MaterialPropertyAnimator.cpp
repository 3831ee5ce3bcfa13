/*
 * Samples timed tracks into a renderer's property block, leaving the shared material itself
 * unedited. A driver's Update checks the set-up again only if it differs from the last validated
 * one, advances _playTime, and lets ApplyCurrentState write the samples; a hash of them decides
 * whether the block is set again. _setupValid gates both playing and writing, while _forceApply
 * carries one write past the rate limit and the hash comparison. A group passes calls on to the
 * active drivers below it, which it collects afresh each time.
 */
#include "widgets/MaterialPropertyAnimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Template.h"
#include "engine/Time.h"

namespace UIMaterialPropertyAnimator {
namespace {

// Set-up values are compared by their bits, so a NaN equals itself and 0.0 differs from -0.0.
// memcpy reads the bits without breaking the aliasing rules.
std::int32_t FloatBits(float value) {
    std::int32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A stable text hash for the set-up fingerprint (FNV-1a, 32 bits).
std::uint32_t TextHash(const std::string& text) {
    std::uint32_t h = 2166136261u;
    // Reading the bytes as unsigned char keeps those above 127 from sign-extending into the upper
    // bits of the hash.
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

// Names of shader properties are a few bytes: a plain loop beats a call to memcmp.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Wrapping 32-bit fingerprint steps.
std::uint32_t Mix(std::uint32_t h, std::uint32_t v) { return h * 31u + v; }

// Only the first shared material counts. Validation, the material hash and the writing all get it
// here, so they agree on which material is meant and on when there is none.
const engine::Material* LiveMaterial(const engine::Renderer* renderer) {
    if (!engine::Object::IsAlive(renderer)) return nullptr;
    const auto& materials = renderer->sharedMaterials();
    const engine::Material* m = materials.empty() ? nullptr : materials.front().get();
    return engine::Object::IsAlive(m) ? m : nullptr;
}

engine::AnimationCurve ReadCurve(const nlohmann::json& v, const engine::TemplateContext& context) {
    if (!v.is_array()) context.FailAt(v, "expected a list of [time, value, inTangent, outTangent]");
    std::vector<engine::Keyframe> keys;
    for (const auto& k : v) {
        if (!k.is_array() || k.size() != 4 || !k[0].is_number() || !k[1].is_number() || !k[2].is_number() ||
            !k[3].is_number())
            context.FailAt(k, "expected [time, value, inTangent, outTangent]");
        keys.push_back({k[0].get<float>(), k[1].get<float>(), k[2].get<float>(), k[3].get<float>()});
    }
    // The curve's constructor rejects bad keys with invalid_argument; this turns that into a
    // template error tied to the curve's place in the data.
    try {
        return engine::AnimationCurve(std::move(keys));
    } catch (const std::invalid_argument& e) {
        context.FailAt(v, e.what());
    }
}

engine::Vector4 ReadVector4(const nlohmann::json& v, const engine::TemplateContext& context) {
    if (!v.is_array() || v.size() != 4) context.FailAt(v, "expected four numbers");
    for (const auto& c : v)
        if (!c.is_number()) context.FailAt(c, "expected a number");
    return {v[0].get<float>(), v[1].get<float>(), v[2].get<float>(), v[3].get<float>()};
}

}  // namespace

// ---- track ----

float MaterialPropertyAnimTrack::EffectiveDuration() const { return std::max(duration, 0.0001f); }

// A negative cached id means not looked up yet. The cache does not notice a changed propertyName,
// so InvalidatePropertyIdCache has to follow a rename; the driver does this in EnsureSetupValid
// and NotifyConfigurationChanged.
int MaterialPropertyAnimTrack::GetPropertyId() {
    if (_cachedPropertyId >= 0 || propertyName.empty()) return _cachedPropertyId;
    _cachedPropertyId = engine::PropertyToID(propertyName);
    return _cachedPropertyId;
}

float MaterialPropertyAnimTrack::MapSweepTime(float t) const {
    const float d = EffectiveDuration();
    const float s = std::max(startDelay, 0.0f);
    if (loop) {
        const float period = d + s + std::max(endDelay, 0.0f);
        // floor, unlike fmod, brings negative times into the period too: -1 in a period of 4
        // becomes 3. The division is sound because EffectiveDuration keeps the period at 0.0001 or
        // more.
        t = t - period * std::floor(t / period);
        // The float subtraction can land slightly outside the period when t is large.
        t = std::clamp(t, 0.0f, period);
        if (t < s) return 0.0f;
        return std::min(t - s, d);
    }
    if (t <= s) return 0.0f;
    return std::min(t - s, d);
}

float MaterialPropertyAnimTrack::SampleSimpleLerp01(float playTime) const { return MapSweepTime(playTime) / EffectiveDuration(); }

float MaterialPropertyAnimTrack::SampleCurve(const engine::AnimationCurve& curve, float time, float fallback) {
    return curve.keys().empty() ? fallback : curve.Evaluate(time);
}

float MaterialPropertyAnimTrack::SampleFloat(float playTime) const {
    const float t = MapSweepTime(playTime);
    // Curves are read at seconds since the start delay, not at a 0 to 1 progress, so keys later
    // than the duration are not reached. The linear branch below uses progress instead.
    if (valueMode == MaterialPropertyAnimValueMode::Curve) return SampleCurve(floatCurve, t, floatFrom);
    const float p = std::clamp(t / EffectiveDuration(), 0.0f, 1.0f);
    return floatFrom + (floatTo - floatFrom) * p;
}

engine::Vector4 MaterialPropertyAnimTrack::SampleVector4(float playTime) const {
    const float t = MapSweepTime(playTime);
    if (valueMode == MaterialPropertyAnimValueMode::Curve) {
        // Each component falls back on its own start value when its curve has no keys: with only
        // wCurve filled, x, y and z stay at vectorFrom.
        return {SampleCurve(xCurve, t, vectorFrom.x), SampleCurve(yCurve, t, vectorFrom.y),
                SampleCurve(zCurve, t, vectorFrom.z), SampleCurve(wCurve, t, vectorFrom.w)};
    }
    const float p = std::clamp(t / EffectiveDuration(), 0.0f, 1.0f);
    return {vectorFrom.x + (vectorTo.x - vectorFrom.x) * p, vectorFrom.y + (vectorTo.y - vectorFrom.y) * p,
            vectorFrom.z + (vectorTo.z - vectorFrom.z) * p, vectorFrom.w + (vectorTo.w - vectorFrom.w) * p};
}

// ---- writer ----

void MaterialPropertyMpbWriter::AccumulateHash(float value, std::uint64_t& hash) {
    // Widening through a signed type fills the upper half with ones for negative floats: -1.0 has
    // the bits 0xBF800000 and enters the hash as 0xFFFFFFFFBF800000.
    const auto extended = static_cast<std::uint64_t>(static_cast<std::int64_t>(FloatBits(value)));
    hash = (hash ^ extended) * FnvPrime;
}

void MaterialPropertyMpbWriter::AccumulateHash(engine::Vector4 value, std::uint64_t& hash) {
    AccumulateHash(value.x, hash);
    AccumulateHash(value.y, hash);
    AccumulateHash(value.z, hash);
    AccumulateHash(value.w, hash);
}

// The hash covers the sampled values in track order but not the property ids, so the same values
// sent to another property look unchanged. That is why the driver forces a write after a set-up
// change. On false nothing was written and the hash is just its starting value.
bool MaterialPropertyMpbWriter::TryApplyTracks(engine::MaterialPropertyBlock* block, const engine::Material* material,
                                               const TrackList* tracks, float playTime, std::uint64_t& sampleHash) {
    sampleHash = FnvOffsetBasis;
    if (block == nullptr || material == nullptr || tracks == nullptr) return false;
    bool wrote = false;
    for (const auto& track : *tracks) {
        if (!track || !track->enabled || track->propertyName.empty()) continue;
        const int id = track->GetPropertyId();
        if (id < 0 || !material->HasProperty(id)) continue;
        switch (track->valueType) {
            case MaterialPropertyAnimValueType::Float: {
                const float v = track->SampleFloat(playTime);
                block->SetFloat(id, v);
                AccumulateHash(v, sampleHash);
                wrote = true;
                break;
            }
            // Colours take the vector path: four plain components, interpolated one by one and
            // stored with SetVector.
            case MaterialPropertyAnimValueType::Vector4:
            case MaterialPropertyAnimValueType::Color: {
                const engine::Vector4 v = track->SampleVector4(playTime);
                block->SetVector(id, v);
                AccumulateHash(v, sampleHash);
                wrote = true;
                break;
            }
            // Deserialize casts the type from an unchecked number, so an unknown one can arrive
            // here; such a track writes nothing and leaves the hash alone.
            default: break;
        }
    }
    return wrote;
}

// ---- validator ----

bool MaterialPropertySetupValidator::TryCollectIssues(const engine::Renderer* renderer, const TrackList* tracks,
                                                      std::vector<std::string>& issues) {
    issues.clear();
    if (!engine::Object::IsAlive(renderer)) {
        issues.emplace_back("缺少 Renderer。");
        return false;
    }
    const engine::Material* material = LiveMaterial(renderer);
    if (material == nullptr) {
        issues.emplace_back("未指定材质。");
        return false;
    }
    if (!engine::Object::IsAlive(material->shader().get())) {
        issues.emplace_back("材质无 Shader。");
        return false;
    }
    if (tracks == nullptr || tracks->empty()) {
        issues.emplace_back("请至少添加一条属性轨道。");
        return false;
    }
    // Only enabled tracks enter the set, so a disabled track may repeat a name. As the duplicate
    // test comes before the material test, a second track naming an absent property is reported as
    // a duplicate.
    std::set<std::string> seen;
    for (size_t i = 0; i < tracks->size(); ++i) {
        const auto& track = (*tracks)[i];
        if (!track || !track->enabled) continue;
        const std::string& name = track->propertyName;
        if (name.empty()) {
            // Messages count tracks from 1, so index 0 appears as 1.
            issues.push_back("轨道[" + std::to_string(i + 1) + "] 未选择 K 帧属性。");
        } else if (!seen.insert(name).second) {
            issues.push_back("属性 " + name + " 重复，请只保留一条轨道。");
        } else if (!material->HasProperty(name)) {
            issues.push_back("Shader 无属性 " + name + "。");
        }
    }
    return issues.empty();
}

// ---- driver ----

UIMaterialPropertyAnimatorDriver::UIMaterialPropertyAnimatorDriver() { _setupIssueBuffer.reserve(4); }

UIMaterialPropertyAnimatorDriver::UIMaterialPropertyAnimatorDriver(const UIMaterialPropertyAnimatorDriver& other)
    : engine::GameBehaviour(other),
      playOnEnable(other.playOnEnable),
      limitUpdateRate(other.limitUpdateRate),
      updateRate(other.updateRate) {
    // Tracks are copied one by one, so a clone shares neither edits nor cached ids with its
    // source, and null slots keep their place. The renderer and the playing state are not copied;
    // the clone finds a renderer of its own through CacheRenderer.
    for (const auto& t : other.tracks) tracks.push_back(t ? std::make_shared<MaterialPropertyAnimTrack>(*t) : nullptr);
    _setupIssueBuffer.reserve(4);
}

void UIMaterialPropertyAnimatorDriver::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "playOnEnable", playOnEnable);
    context.Read(fields, "limitUpdateRate", limitUpdateRate);
    context.Read(fields, "updateRate", updateRate);
    auto list = fields.find("tracks");
    if (list == fields.end()) return;
    if (!list->is_array()) context.Fail("tracks", "expected a list of tracks");
    tracks.clear();
    for (const auto& t : *list) {
        if (t.is_null()) {
            // A null stays as an empty slot, so the later tracks keep their numbers in the
            // validator's messages.
            tracks.push_back(nullptr);
            continue;
        }
        if (!t.is_object()) context.FailAt(t, "expected a track object");
        auto track = std::make_shared<MaterialPropertyAnimTrack>();
        context.Read(t, "enabled", track->enabled);
        context.Read(t, "propertyName", track->propertyName);
        // These locals replace the track's own defaults: without the keys a track gets type 0 and
        // mode 1.
        int type = 0;
        int mode = 1;
        context.Read(t, "valueType", type);
        context.Read(t, "valueMode", mode);
        track->valueType = static_cast<MaterialPropertyAnimValueType>(type);
        track->valueMode = static_cast<MaterialPropertyAnimValueMode>(mode);
        context.Read(t, "duration", track->duration);
        context.Read(t, "loop", track->loop);
        context.Read(t, "floatFrom", track->floatFrom);
        context.Read(t, "floatTo", track->floatTo);
        context.Read(t, "startDelay", track->startDelay);
        context.Read(t, "endDelay", track->endDelay);
        if (auto v = t.find("vectorFrom"); v != t.end()) track->vectorFrom = ReadVector4(*v, context);
        if (auto v = t.find("vectorTo"); v != t.end()) track->vectorTo = ReadVector4(*v, context);
        const std::pair<const char*, engine::AnimationCurve*> curves[] = {{"floatCurve", &track->floatCurve},
                                                                          {"xCurve", &track->xCurve},
                                                                          {"yCurve", &track->yCurve},
                                                                          {"zCurve", &track->zCurve},
                                                                          {"wCurve", &track->wCurve}};
        for (const auto& [key, curve] : curves) {
            if (auto v = t.find(key); v != t.end()) *curve = ReadCurve(*v, context);
        }
        tracks.push_back(std::move(track));
    }
}

// The weak reference tells whether the memory is still there, IsDestroyed whether the engine has
// ended an object somebody still holds. expired() has to come first, because the raw pointer must
// not be followed once it is true.
engine::Renderer* UIMaterialPropertyAnimatorDriver::renderer() const {
    // Main thread only: nothing can let go of the renderer between the check and the use.
    return !_rendererRef.expired() && !_renderer->IsDestroyed() ? _renderer : nullptr;
}

void UIMaterialPropertyAnimatorDriver::set_renderer(engine::Renderer* r) {
    _renderer = r;
    // A renderer that no shared_ptr owns gives an empty weak reference, and renderer() then
    // reports none.
    _rendererRef = r != nullptr ? r->weak_from_this() : std::weak_ptr<engine::Object>{};
}

// A live renderer is kept, even one assigned from another object; otherwise the first renderer
// among the object's own components is taken. With a live one the call returns at once, so Update
// can make it every frame.
void UIMaterialPropertyAnimatorDriver::CacheRenderer() {
    if (renderer() != nullptr || gameObject() == nullptr) return;
    for (const auto& c : gameObject()->components()) {
        if (engine::Renderer* r = c->AsRenderer()) {
            set_renderer(r);
            return;
        }
    }
    set_renderer(nullptr);
}

void UIMaterialPropertyAnimatorDriver::InvalidateTrackPropertyIds() {
    for (const auto& t : tracks)
        if (t) t->InvalidatePropertyIdCache();
}

// Built from instance ids, so swapping in another material or shader counts as a change even if
// its content is equal, while edits to the material's values do not. 0 stands for no live
// material.
int UIMaterialPropertyAnimatorDriver::ComputeMaterialHash() const {
    const engine::Material* material = LiveMaterial(renderer());
    if (material == nullptr) return 0;
    auto h = static_cast<std::uint32_t>(material->GetInstanceID());
    if (const auto& shader = material->shader(); engine::Object::IsAlive(shader.get()))
        h = Mix(h, static_cast<std::uint32_t>(shader->GetInstanceID()));
    return static_cast<int>(h);
}

// Order matters, as each step multiplies by 31 before adding. Null tracks are skipped but still
// count in the seed. The from and to values, the vector curves and the contents of floatCurve
// beyond its key count are left out; changes to those show in the sample hash instead.
int UIMaterialPropertyAnimatorDriver::ComputeTracksHash() const {
    auto h = static_cast<std::uint32_t>(tracks.size());
    for (const auto& t : tracks) {
        if (!t) continue;
        h = Mix(h, t->enabled ? 1u : 0u);
        h = Mix(h, t->propertyName.empty() ? 0u : TextHash(t->propertyName));
        h = Mix(h, static_cast<std::uint32_t>(t->valueMode));
        h = Mix(h, static_cast<std::uint32_t>(t->valueType));
        h = Mix(h, static_cast<std::uint32_t>(FloatBits(t->duration)));
        h = Mix(h, t->loop ? 1u : 0u);
        h = Mix(h, static_cast<std::uint32_t>(FloatBits(t->startDelay)));
        h = Mix(h, static_cast<std::uint32_t>(FloatBits(t->endDelay)));
        h = Mix(h, static_cast<std::uint32_t>(t->floatCurve.keys().size()));
    }
    h = Mix(h, limitUpdateRate ? 1u : 0u);
    h = Mix(h, static_cast<std::uint32_t>(FloatBits(updateRate)));
    return static_cast<int>(h);
}

// Takes a snapshot of exactly the fields SetupUnchanged compares, so a field added to one has to
// be added to the other. Floats are kept as bits: a NaN compared as a float would differ from
// itself and cause a new validation every frame.
void UIMaterialPropertyAnimatorDriver::KeepValidatedSetup() {
    _validatedMaterialHash = ComputeMaterialHash();
    _validatedTracks.resize(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
        TrackSetup& kept = _validatedTracks[i];
        const auto& t = tracks[i];
        kept.present = t != nullptr;
        // For an empty slot only the present flag is meaningful; old values may remain in the
        // rest, and SetupUnchanged does not read them.
        if (!t) continue;
        kept.enabled = t->enabled;
        kept.valueMode = t->valueMode;
        kept.valueType = t->valueType;
        kept.loop = t->loop;
        kept.duration = static_cast<std::uint32_t>(FloatBits(t->duration));
        kept.startDelay = static_cast<std::uint32_t>(FloatBits(t->startDelay));
        kept.endDelay = static_cast<std::uint32_t>(FloatBits(t->endDelay));
        kept.curveKeys = t->floatCurve.keys().size();
        kept.propertyName = t->propertyName;
    }
    _validatedLimitUpdateRate = limitUpdateRate;
    _validatedUpdateRate = static_cast<std::uint32_t>(FloatBits(updateRate));
    _haveValidatedSetup = true;
}

bool UIMaterialPropertyAnimatorDriver::SetupUnchanged() const {
    if (!_haveValidatedSetup || tracks.size() != _validatedTracks.size() || limitUpdateRate != _validatedLimitUpdateRate ||
        static_cast<std::uint32_t>(FloatBits(updateRate)) != _validatedUpdateRate ||
        ComputeMaterialHash() != _validatedMaterialHash)
        return false;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackSetup& kept = _validatedTracks[i];
        const auto& t = tracks[i];
        // Comparing presence first means that past the next line both the snapshot and the track
        // exist.
        if (kept.present != (t != nullptr)) return false;
        if (!t) continue;
        if (kept.enabled != t->enabled || kept.valueMode != t->valueMode || kept.valueType != t->valueType ||
            kept.loop != t->loop || kept.duration != static_cast<std::uint32_t>(FloatBits(t->duration)) ||
            kept.startDelay != static_cast<std::uint32_t>(FloatBits(t->startDelay)) ||
            kept.endDelay != static_cast<std::uint32_t>(FloatBits(t->endDelay)) ||
            kept.curveKeys != t->floatCurve.keys().size() || !SameText(kept.propertyName, t->propertyName))
            return false;
    }
    return true;
}

void UIMaterialPropertyAnimatorDriver::RefreshSetupValidation(bool forceLog) {
    // The renderer is settled first so that the snapshot's material hash belongs to the renderer
    // being validated. The snapshot is taken whatever the verdict, so a bad set-up is not examined
    // again each frame but only once it changes.
    CacheRenderer();
    KeepValidatedSetup();
    _setupValid = MaterialPropertySetupValidator::TryCollectIssues(renderer(), &tracks, _setupIssueBuffer);
    if (_setupValid) {
        _loggedInvalidSetup = false;
        return;
    }
    // A failed check ends playback, and a later successful one does not resume it; that takes
    // TryPlay or a new OnEnable.
    _playing = false;
    // Warns once for each run of failures: the flag is cleared when the set-up becomes valid or
    // the driver is enabled again. Only the first issue is logged.
    if (forceLog && !_loggedInvalidSetup) {
        const std::string name = gameObject() != nullptr ? gameObject()->name() : std::string();
        engine::Debug::LogWarning(std::string(MaterialPropertySetupValidator::LogPrefix) + " " + name + "：" +
                                  (_setupIssueBuffer.empty() ? std::string() : _setupIssueBuffer.front()));
        _loggedInvalidSetup = true;
    }
}

// Returns the stored verdict while nothing has changed. After a change the cached ids may belong
// to old names and the last hash to other properties, so both are dropped and the next write is
// forced.
bool UIMaterialPropertyAnimatorDriver::EnsureSetupValid() {
    if (SetupUnchanged()) return _setupValid;
    InvalidateTrackPropertyIds();
    _lastAppliedSampleHash = 0;
    _forceApply = true;
    _applyAccumulator = 0.0f;
    RefreshSetupValidation(true);
    return _setupValid;
}

void UIMaterialPropertyAnimatorDriver::ApplyCurrentState() {
    // The force is used up before the early returns, so a driver that is not playing goes idle
    // after one attempt, even if nothing could be written.
    const bool force = _forceApply;
    _forceApply = false;
    engine::Renderer* r = renderer();
    if (r == nullptr || !_setupValid) return;
    const engine::Material* material = LiveMaterial(r);
    if (material == nullptr) return;
    if (!_mpb) _mpb = std::make_unique<engine::MaterialPropertyBlock>();
    // The renderer's present block is read first because SetPropertyBlock hands back the whole
    // block; properties set by others would be lost otherwise.
    r->GetPropertyBlock(*_mpb);
    std::uint64_t hash = 0;
    const bool wrote = MaterialPropertyMpbWriter::TryApplyTracks(_mpb.get(), material, &tracks, _playTime, hash);
    // Equal samples are not sent again: once a track without loop has reached its end, every frame
    // gives the same hash and the renderer is left alone.
    if (wrote && (force || hash != _lastAppliedSampleHash)) {
        r->SetPropertyBlock(*_mpb);
        _lastAppliedSampleHash = hash;
    }
}

// Keeps _playTime, so playback goes on from where it stood; call ResetAnimation first to start
// from 0. The current sample is written at once rather than at the next Update.
bool UIMaterialPropertyAnimatorDriver::TryPlay() {
    if (!EnsureSetupValid() || !_setupValid) return false;
    _playing = true;
    _forceApply = true;
    _applyAccumulator = 0.0f;
    ApplyCurrentState();
    return true;
}

// Rewinds and writes the first sample without touching _playing, so a running driver carries on
// from 0. It trusts the last verdict and does not validate again.
void UIMaterialPropertyAnimatorDriver::ResetAnimation() {
    if (!_setupValid) return;
    _playTime = 0.0f;
    _forceApply = true;
    _applyAccumulator = 0.0f;
    ApplyCurrentState();
}

bool UIMaterialPropertyAnimatorDriver::TryGetSetupIssues(std::vector<std::string>* issues) {
    if (issues == nullptr) return false;
    CacheRenderer();
    // Passing false keeps the log quiet, but the check still has its side effect: a set-up found
    // invalid stops playback.
    RefreshSetupValidation(false);
    issues->clear();
    if (_setupValid) return true;
    issues->insert(issues->end(), _setupIssueBuffer.begin(), _setupIssueBuffer.end());
    return false;
}

// For changes that SetupUnchanged cannot see, such as new keys in yCurve. It validates again and
// writes at once, also when the driver is stopped.
void UIMaterialPropertyAnimatorDriver::NotifyConfigurationChanged() {
    InvalidateTrackPropertyIds();
    _lastAppliedSampleHash = 0;
    _haveValidatedSetup = false;
    _forceApply = true;
    _applyAccumulator = 0.0f;
    RefreshSetupValidation(false);
    ApplyCurrentState();
}

bool UIMaterialPropertyAnimatorDriver::ShouldTick() const {
    // A pending forced write is reason enough to tick, so a stopped driver still gets it out.
    return isActiveAndEnabled() && (_playing || _forceApply) && renderer() != nullptr;
}

float UIMaterialPropertyAnimatorDriver::GetDeltaTime() const {
    // Outside play mode time stands still, so Update then writes only what is forced.
    return engine::Application::isPlaying() ? engine::Time::deltaTime() : 0.0f;
}

float UIMaterialPropertyAnimatorDriver::GetUpdateInterval() const {
    // 0 means no limit and is also the answer for a rate of 0 or less; a rate of 10 gives 0.1
    // seconds.
    return limitUpdateRate && updateRate > 0.0f ? 1.0f / updateRate : 0.0f;
}

// The limit thins out the writes, not the play time, which Update advances every frame. Forced
// writes pass without using up the accumulator.
bool UIMaterialPropertyAnimatorDriver::ShouldEvaluateNow(bool timeAdvanced) {
    if (_forceApply) return true;
    if (!timeAdvanced) return false;
    const float interval = GetUpdateInterval();
    if (interval > 0.0f) {
        if (_applyAccumulator < interval) return false;
        // Keeping the remainder holds the average rate: at an interval of 0.1, a total of 0.13
        // leaves 0.03 for the next round. A long frame with 0.35 gives one evaluation, not three,
        // and leaves 0.05.
        _applyAccumulator = std::fmod(_applyAccumulator, interval);
    }
    return true;
}

// Each enabling starts again from 0 and may warn again. Validation has to come before _playing is
// set, since it decides _setupValid. The first sample is written even when playOnEnable is off.
void UIMaterialPropertyAnimatorDriver::OnEnable() {
    CacheRenderer();
    _playTime = 0.0f;
    _loggedInvalidSetup = false;
    _lastAppliedSampleHash = 0;
    _lastEditorTime = std::numeric_limits<float>::quiet_NaN();
    _applyAccumulator = 0.0f;
    RefreshSetupValidation(true);
    _playing = _setupValid && playOnEnable;
    _forceApply = true;
    ApplyCurrentState();
}

// Only playback ends here; the block last written stays on the renderer.
void UIMaterialPropertyAnimatorDriver::OnDisable() {
    _playing = false;
    _lastEditorTime = std::numeric_limits<float>::quiet_NaN();
}

void UIMaterialPropertyAnimatorDriver::Update() {
    if (!(_playing || _forceApply)) return;
    CacheRenderer();
    if (renderer() == nullptr) return;
    // A driver with an invalid set-up leaves before the clock advances, so _playTime does not run
    // on unseen.
    if (!EnsureSetupValid()) return;
    bool timeAdvanced = false;
    const float dt = GetDeltaTime();
    // A delta of 0, as when time is paused, does not count as progress, so the tracks are not
    // sampled again.
    if (_playing && dt > 0.0f) {
        _playTime += dt;
        if (GetUpdateInterval() > 0.0f) _applyAccumulator += dt;
        timeAdvanced = true;
    }
    if (!ShouldEvaluateNow(timeAdvanced)) return;
    ApplyCurrentState();
}

// ---- group ----

UIMaterialPropertyAnimatorGroup::UIMaterialPropertyAnimatorGroup() {
    _drivers.reserve(8);
    _issueScratch.reserve(4);
}

// The list holds raw pointers and is good only for the call that filled it, since drivers can be
// destroyed or disabled in between; every public method collects again. Disabled drivers on active
// objects are filtered out here.
void UIMaterialPropertyAnimatorGroup::CollectActiveDrivers() {
    _drivers.clear();
    if (gameObject() == nullptr) return;
    for (const auto& d : gameObject()->GetComponentsInChildren<UIMaterialPropertyAnimatorDriver>(false)) {
        if (d->isActiveAndEnabled()) _drivers.push_back(d.get());
    }
}

void UIMaterialPropertyAnimatorGroup::AppendIssues(std::vector<std::string>& target, const std::string& nodeName,
                                                   const std::vector<std::string>& issues) {
    for (const auto& issue : issues) target.push_back(nodeName + "：" + issue);
}

bool UIMaterialPropertyAnimatorGroup::IsPlaying() {
    CollectActiveDrivers();
    return std::any_of(_drivers.begin(), _drivers.end(), [](auto* d) { return d->IsPlaying(); });
}

bool UIMaterialPropertyAnimatorGroup::TryPlay() {
    CollectActiveDrivers();
    if (_drivers.empty()) return false;
    bool all = true;
    // The call stands to the left of && so that every driver is started; the other way round, the
    // first failure would keep the rest from playing.
    for (auto* d : _drivers) all = d->TryPlay() && all;
    return all;
}

void UIMaterialPropertyAnimatorGroup::Stop() {
    CollectActiveDrivers();
    for (auto* d : _drivers) d->Stop();
}

void UIMaterialPropertyAnimatorGroup::ResetAnimation() {
    CollectActiveDrivers();
    for (auto* d : _drivers) d->ResetAnimation();
}

bool UIMaterialPropertyAnimatorGroup::TryGetSetupIssues(std::vector<std::string>* issues) {
    if (issues == nullptr) return false;
    issues->clear();
    CollectActiveDrivers();
    if (_drivers.empty()) {
        issues->emplace_back(kNoDrivers);
        return false;
    }
    for (auto* d : _drivers) {
        // The scratch list is cleared by each driver before it reports, so its content is copied
        // out, with the object's name in front, before the next one runs.
        if (!d->TryGetSetupIssues(&_issueScratch)) AppendIssues(*issues, d->gameObject()->name(), _issueScratch);
    }
    return issues->empty();
}

// Succeeds when at least one driver plays and no failure was recorded. Without a list, failures
// are not recorded: if one driver of three plays, the result is true with a null list but false
// with a real one.
bool UIMaterialPropertyAnimatorGroup::TryPreview(std::vector<std::string>* failures) {
    if (failures != nullptr) failures->clear();
    CollectActiveDrivers();
    if (_drivers.empty()) {
        if (failures != nullptr) failures->emplace_back(kNoDrivers);
        return false;
    }
    int playing = 0;
    for (auto* d : _drivers) {
        const std::string& name = d->gameObject()->name();
        if (d->TryGetSetupIssues(&_issueScratch)) {
            // The order matters: renew the ids and the validation, rewind to 0, then play. TryPlay
            // alone would continue from the old play time.
            d->NotifyConfigurationChanged();
            d->ResetAnimation();
            if (d->TryPlay()) {
                ++playing;
            } else if (failures != nullptr) {
                failures->push_back(name + "：播放失败，配置未通过校验。");
            }
        } else if (failures != nullptr) {
            AppendIssues(*failures, name, _issueScratch);
        }
    }
    return playing > 0 && (failures == nullptr || failures->empty());
}

}  // namespace UIMaterialPropertyAnimator
