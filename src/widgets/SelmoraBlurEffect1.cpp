/*
 * Blurs the camera image with state shared by the whole process: the switch, spread, cached
 * texture, material and current instance live in BlurState, while the component holds the
 * settings. set_SwitchBlur turns the effect on or off, Update grows the spread, and OnRenderImage
 * shrinks the source, blurs it in passes and stretches the result over the destination. The last
 * small texture stays cached until the next blurred render or a switch gives it back, or shutdown
 * drops it.
 */
#include "widgets/SelmoraBlurEffect1.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

struct BlurState {
    bool on = false;
    float spread = 0.0f;
    // Grown share of the animation, where 1 is complete; the last step may overshoot, and Update
    // clamps it on use.
    float time = 0.0f;
    std::shared_ptr<engine::RenderTexture> cache;
    // Not owned; OnDestroy and the destructor clear it so that it does not dangle.
    SelmoraBlurEffect1* instance = nullptr;
    std::shared_ptr<engine::Material> material;
    bool shutdownHooked = false;
};

void ReleaseCache(BlurState& s) {
    if (!s.cache) return;
    engine::RenderTexture::ReleaseTemporary(s.cache);
    // Dropping the pointer keeps the same texture from being released to the pool twice.
    s.cache.reset();
}

BlurState& State() {
    static BlurState s;
    if (!s.shutdownHooked) {
        // Set before registering, because the listener calls State() itself. It stays true after a
        // shutdown, so the listener is added once per process.
        s.shutdownHooked = true;
        // The pool empties at shutdown; the switch and spread start over with the next engine.
        engine::Engine::AddShutdownListener([] {
            BlurState& b = State();
            b.cache.reset();
            b.material.reset();
            b.on = false;
            b.spread = 0.0f;
            b.time = 0.0f;
            b.instance = nullptr;
            SelmoraBlurEffect1::blurIndex = 0;
        });
    }
    return s;
}

constexpr int kDontSave = engine::HideFlags::DontSaveInEditor | engine::HideFlags::DontSaveInBuild |
                          engine::HideFlags::DontUnloadUnusedAsset;

}  // namespace

int SelmoraBlurEffect1::blurIndex = 0;

SelmoraBlurEffect1::SelmoraBlurEffect1(const SelmoraBlurEffect1& other)
    : engine::GameBehaviour(other),
      aniDuration(other.aniDuration),
      iterations(other.iterations),
      blurSpread(other.blurSpread),
      blurShader(other.blurShader) {}

SelmoraBlurEffect1::~SelmoraBlurEffect1() {
    BlurState& s = State();
    // Covers a component freed without OnDestroy. The comparison protects a newer instance that
    // has taken over in the meantime.
    if (s.instance == this) s.instance = nullptr;
}

void SelmoraBlurEffect1::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "aniDuration", aniDuration);
    context.Read(fields, "iterations", iterations);
    context.Read(fields, "blurSpread", blurSpread);
    if (auto it = fields.find("blurShader"); it != fields.end()) blurShader = context.ResolveAsset<engine::Shader>(*it);
}

bool SelmoraBlurEffect1::SwitchBlur() { return State().on; }

// Switching off resets the growth, so the next switch on starts again from a sharp image. Without
// an instance the flag is merely stored.
void SelmoraBlurEffect1::set_SwitchBlur(bool on) {
    BlurState& s = State();
    if (!on) {
        s.time = 0.0f;
        s.spread = 0.0f;
    }
    s.on = on;
    blurIndex = 0;
    ReleaseCache(s);
    if (s.instance != nullptr) s.instance->set_enabled(on);
}

const std::shared_ptr<engine::RenderTexture>& SelmoraBlurEffect1::cacheBuffer() { return State().cache; }
SelmoraBlurEffect1* SelmoraBlurEffect1::instance() { return State().instance; }
float SelmoraBlurEffect1::currentSpread() { return State().spread; }
float SelmoraBlurEffect1::growth() { return State().time; }

// The component that woke last becomes the one that set_SwitchBlur enables and disables.
void SelmoraBlurEffect1::Awake() { State().instance = this; }

void SelmoraBlurEffect1::Start() {
    if (!blurShader || blurShader->IsDestroyed() || !blurShader->isSupported()) set_enabled(false);
}

void SelmoraBlurEffect1::OnDisable() {
    BlurState& s = State();
    if (s.material) {
        engine::DestroyImmediate(s.material.get());
        s.material.reset();
    }
}

void SelmoraBlurEffect1::OnDestroy() {
    BlurState& s = State();
    if (s.instance == this) s.instance = nullptr;
}

// Builds the material on demand, also after OnDisable has destroyed it. Without a usable shader it
// gives nullptr, and OnRenderImage then copies the image unblurred.
engine::Material* SelmoraBlurEffect1::material() {
    BlurState& s = State();
    if (s.material && !s.material->IsDestroyed()) return s.material.get();
    s.material.reset();
    if (!blurShader || blurShader->IsDestroyed()) return nullptr;
    s.material = std::make_shared<engine::Material>(blurShader, "SelmoraBlurEffect1");
    s.material->set_hideFlags(kDontSave);
    return s.material.get();
}

void SelmoraBlurEffect1::Update() {
    BlurState& s = State();
    // The exact comparison works because the clamp ends at exactly 1, which makes spread equal to
    // blurSpread.
    if (!s.on || s.spread == blurSpread) return;
    if (aniDuration == 0.0f) {
        s.spread = blurSpread;
        return;
    }
    // With aniDuration 0.5 a frame of 0.1 s adds 0.2; after three such frames a blurSpread of 2
    // has grown to 1.2. Unscaled time lets it grow during a pause too.
    s.time += engine::Time::unscaledDeltaTime() / aniDuration;
    s.spread = blurSpread * std::clamp(s.time, 0.0f, 1.0f);
}

// Samples the source at four diagonal offsets, given in source texels and turned into texture
// coordinates: 2 texels on a texture 200 wide are 0.01. Without a material or source, dest is left
// as it was.
void SelmoraBlurEffect1::Tap(const std::shared_ptr<engine::Texture>& source, const std::shared_ptr<engine::RenderTexture>& dest,
                             float texels) {
    engine::Material* m = material();
    if (m == nullptr || !source) return;
    const engine::Vector2 texel = source->texelSize();
    const float u = texels * texel.x;
    const float v = texels * texel.y;
    engine::Graphics::BlitMultiTap(source, dest, *m, {{-u, -v}, {-u, v}, {u, v}, {u, -v}});
}

void SelmoraBlurEffect1::DownSample4x(const std::shared_ptr<engine::Texture>& source,
                                      const std::shared_ptr<engine::RenderTexture>& dest) {
    Tap(source, dest, 1.0f);
}

void SelmoraBlurEffect1::FourTapCone(const std::shared_ptr<engine::Texture>& source,
                                     const std::shared_ptr<engine::RenderTexture>& dest, int iteration) {
    // The offset widens with each pass: a spread of 0.6 gives 0, 0.6 and 1.2 texels, so pass 0
    // takes its four samples at one point.
    Tap(source, dest, State().spread * static_cast<float>(iteration));
}

void SelmoraBlurEffect1::OnRenderImage(const std::shared_ptr<engine::RenderTexture>& source,
                                       const std::shared_ptr<engine::RenderTexture>& destination) {
    BlurState& s = State();
    if (!s.on || material() == nullptr) {
        // The destination still has to be filled when there is no blur.
        engine::Graphics::Blit(source, destination);
        return;
    }
    // Given back before new textures are requested, so the pool can hand the same one out again.
    ReleaseCache(s);
    // A 1920x1080 source gives 480x270; a side under 4 pixels would come out as 0, so it is held
    // at 1.
    const int w = std::max(1, source->width() / 4);
    const int h = std::max(1, source->height() / 4);
    std::shared_ptr<engine::RenderTexture> buffer = engine::RenderTexture::GetTemporary(w, h, 0);
    DownSample4x(source, buffer);
    for (int i = 0; i < iterations; ++i) {
        // A second texture is needed because a pass cannot read and write the same one. The old
        // one is released right after, so the loop holds two at most.
        std::shared_ptr<engine::RenderTexture> next = engine::RenderTexture::GetTemporary(w, h, 0);
        FourTapCone(buffer, next, i);
        engine::RenderTexture::ReleaseTemporary(buffer);
        buffer = std::move(next);
    }
    engine::Graphics::Blit(buffer, destination);
    // Not released here: the cache takes it over, and ReleaseCache returns it later. With
    // iterations at 0 it is the plain downsampled image.
    s.cache = std::move(buffer);
}
