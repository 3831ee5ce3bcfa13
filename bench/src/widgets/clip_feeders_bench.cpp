// 100 effect renderers fed by ModifyRenderClipByPanel and 100 ModifyRenderClip components, one
// frame's clip work each (the panel push and the per-component refresh), beside a bare loop
// that writes the same vectors into as many materials and property blocks.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Time.h"
#include "uikit/Widgets.h"
#include "widgets/ClipFeeders.h"
#include "widgets/InvisibleWidgets.h"

namespace {

constexpr int kEffects = 100;

// Holds a running engine and raw pointers into its scene. The constructor's shared_ptrs are gone
// once it returns, so the pointers are usable only until the destructor shuts the engine down.
struct Scene {
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    uikit::UIPanel* panel = nullptr;
    ModifyRenderClipByPanel* feeder = nullptr;
    std::vector<ModifyRenderClip*> clips;
    std::vector<engine::Renderer*> fed;
    std::vector<engine::Renderer*> clipped;
    std::vector<uikit::UIWidget*> widgets;

    Scene() {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = clock;
        engine::Engine::Start(config);
        auto shader = engine::Shader::Create({"FX/Bench", 1, true, 3000, {"_WorldPanelClipArea", "_OpenUIClip"}});
        auto material = std::make_shared<engine::Material>(shader, "Fx");
        auto root = engine::GameObject::Create("UI");
        auto p = root->AddComponent<uikit::UIPanel>();
        p->set_clipping(uikit::Clipping::SoftClip);
        panel = p.get();
        auto fx = engine::GameObject::Create("Fx", root.get());
        // Each effect is a child of fx, the object that gets the feeder once they all exist.
        for (int i = 0; i < kEffects; ++i) {
            auto go = engine::GameObject::Create("P" + std::to_string(i), fx.get());
            go->AddComponent<UIInvisibleWidget>();
            auto r = go->AddComponent<engine::ParticleSystemRenderer>();
            r->set_sharedMaterial(material);
            fed.push_back(r.get());
        }
        feeder = fx->AddComponent<ModifyRenderClipByPanel>().get();
        for (int i = 0; i < kEffects; ++i) {
            auto go = engine::GameObject::Create("C" + std::to_string(i), root.get());
            auto w = go->AddComponent<uikit::UIWidget>();
            auto r = go->AddComponent<engine::MeshRenderer>();
            r->set_sharedMaterial(material);
            // clips, clipped and widgets grow together here, so one index names the same object in
            // all three.
            clips.push_back(go->AddComponent<ModifyRenderClip>().get());
            clipped.push_back(r.get());
            widgets.push_back(w.get());
        }
        // The manual clock moves only when told to, so it is advanced by the same 1/30 s as the
        // step. This frame runs before any timed loop, which keeps first-frame work out of the
        // measurements.
        clock->Advance(1.0 / 30.0);
        engine::Engine::Get().Step(1.0f / 30.0f);
    }
    // The library may call a benchmark function several times while it settles on an iteration
    // count. Each call builds its own Scene, so every Start needs this Shutdown before the next
    // one.
    ~Scene() { engine::Engine::Shutdown(); }
};

void BM_ClipFeeders(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        // One push covers all the fed effects, while the clip components are refreshed one by one.
        scene.feeder->PushClip(scene.panel);
        for (auto* c : scene.clips) c->RefreshClip();
    }
}
BENCHMARK(BM_ClipFeeders)->Unit(benchmark::kMicrosecond);

// The same corners read and the same vectors written, with no component in between.
void BM_BareLoop(benchmark::State& state) {
    Scene scene;
    // The property ids and materials are fetched before the loop, so that only corner reads and
    // writes are timed.
    const int area = engine::PropertyToID("_WorldPanelClipArea");
    const int open = engine::PropertyToID("_OpenUIClip");
    std::vector<std::shared_ptr<engine::Material>> materials;
    for (auto* r : scene.fed) materials.push_back(r->material());
    engine::MaterialPropertyBlock block;
    for (auto _ : state) {
        // The effects share one panel, so its corners are read once per iteration.
        const auto c = scene.panel->worldCorners();
        for (auto& m : materials) {
            // Packs two opposite corners as x, x, y, y: corners (0, 0) and (4, 3) give {0, 4, 0,
            // 3}.
            m->SetVector(area, {c[0].x, c[2].x, c[0].y, c[2].y});
            m->SetFloat(open, 1.0f);
        }
        for (size_t i = 0; i < scene.clipped.size(); ++i) {
            // Here each renderer has its own widget, so the corners are read inside the loop.
            const auto w = scene.widgets[i]->worldCorners();
            // The block is reused for every renderer, so it is emptied before the next rectangle
            // goes in.
            block.Clear();
            block.SetVector(area, {w[0].x, w[2].x, w[0].y, w[2].y});
            scene.clipped[i]->SetPropertyBlock(block);
        }
    }
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
