// 200 effect binders of 8 renderers each (50 of them with a skeleton) in steady state: one
// engine frame, beside a bare loop that reads the same per-binder inputs (anchor alpha,
// draw-call queue, panel corners) and compares them with stored values, and beside the same
// scene's engine frame with a plain behaviour in place of each binder doing that reading in its
// Update and LateUpdate (what any per-object check pays for being called by the engine each
// frame, the rest of the scene's frame included). The counters report the property-block and
// render-queue writes per frame (0 in steady state).

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Time.h"
#include "skeleton/Skeleton.h"
#include "uikit/Widgets.h"
#include "widgets/UIEffectPreviewBinder.h"

namespace {

constexpr int kBinders = 200;
constexpr int kRenderersPerBinder = 8;
constexpr int kSkeletons = 50;

struct Scene {
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    std::vector<UIEffectPreviewBinder*> binders;
    uikit::UIPanel* panel = nullptr;

    Scene() {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = clock;
        engine::Engine::Start(config);
        auto shader = engine::Shader::Create({"FX/Bench", 1, true, 3000, {"_UIAlpha", "_WorldPanelClipArea", "_Area", "_OpenUIClip"}});
        auto material = std::make_shared<engine::Material>(shader, "Fx");
        auto atlas = std::make_shared<engine::Material>(shader, "Atlas");
        auto data = std::make_shared<skeleton::SkeletonData>();
        auto page = std::make_shared<skeleton::AtlasAsset>();
        page->name = "atlas";
        page->materials.push_back(atlas);
        data->atlases.push_back(page);
        auto root = engine::GameObject::Create("UI");
        auto p = root->AddComponent<uikit::UIPanel>();
        p->set_clipping(uikit::Clipping::SoftClip);
        panel = p.get();
        for (int b = 0; b < kBinders; ++b) {
            auto fx = engine::GameObject::Create("Fx" + std::to_string(b), root.get());
            for (int r = 0; r < kRenderersPerBinder; ++r) {
                auto go = engine::GameObject::Create("R" + std::to_string(r), fx.get());
                if (r == 0 && b < kSkeletons) {
                    go->AddComponent<engine::MeshRenderer>();
                    auto s = go->AddComponent<skeleton::SkeletonAnimation>();
                    s->skeletonData = data;
                    s->Initialize(true);
                } else if (r % 2 == 0) {
                    go->AddComponent<engine::MeshRenderer>()->set_sharedMaterial(material);
                } else {
                    go->AddComponent<engine::ParticleSystemRenderer>()->set_sharedMaterial(material);
                }
            }
            auto binder = fx->AddComponent<UIEffectPreviewBinder>();
            binder->uiDepth = b * 10;
            binder->enableClippingPreview = true;
            binders.push_back(binder.get());
        }
        Step(30);  // past the first polls: steady state
    }
    ~Scene() { engine::Engine::Shutdown(); }
    void Step(int frames) {
        for (int i = 0; i < frames; ++i) {
            clock->Advance(1.0 / 30.0);
            engine::Engine::Get().Step(1.0f / 30.0f);
        }
    }
};

void BM_BinderFrame(benchmark::State& state) {
    Scene scene;
    engine::Graphics::ResetStats();
    const int panelRebuilds = scene.panel->rebuildCount();
    int binderRebuilds = 0;
    for (auto* b : scene.binders) binderRebuilds += b->rebuildCount();
    std::int64_t frames = 0;
    for (auto _ : state) {
        scene.Step(1);
        ++frames;
    }
    const auto& s = engine::Graphics::stats();
    state.counters["writes_per_frame"] = static_cast<double>(s.blockWrites + s.renderQueueWrites) / static_cast<double>(frames);
    state.counters["copies"] = static_cast<double>(s.materialCopies);
    int binderRebuildsAfter = 0;
    for (auto* b : scene.binders) binderRebuildsAfter += b->rebuildCount();
    state.counters["panel_rebuilds"] = scene.panel->rebuildCount() - panelRebuilds;
    state.counters["binder_rebuilds"] = binderRebuildsAfter - binderRebuilds;
}
BENCHMARK(BM_BinderFrame)->Unit(benchmark::kMicrosecond);

// What the bare loop and the plain behaviours read and compare for one binder.
struct Stored {
    float alpha;
    int queue;
    std::array<engine::Vector3, 4> corners;
};

bool Changed(uikit::UIWidget& anchor, const uikit::UIPanel& panel, const Stored& stored) {
    const float a = anchor.finalAlpha();
    const int q = anchor.drawCall()->renderQueue();
    const auto c = panel.worldCorners();
    return a != stored.alpha || q != stored.queue || c[0].x != stored.corners[0].x || c[2].y != stored.corners[2].y;
}

// The same inputs read and compared per binder, twice a frame (update and late update), with
// nothing else of the engine.
void BM_BareLoop(benchmark::State& state) {
    Scene scene;
    std::vector<Stored> stored;
    std::vector<uikit::UIWidget*> anchors;
    for (auto* b : scene.binders) {
        anchors.push_back(b->depthAnchorWidget());
        stored.push_back({anchors.back()->finalAlpha(), anchors.back()->drawCall()->renderQueue(), scene.panel->worldCorners()});
    }
    int changes = 0;
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < anchors.size(); ++i) {
                if (Changed(*anchors[i], *scene.panel, stored[i])) ++changes;
            }
        }
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMicrosecond);

// The bare loop's reading as a plain behaviour on each binder's object, in its Update and
// LateUpdate, the binders switched off: one engine frame of the same scene.
class PlainCheck : public engine::GameBehaviour {
public:
    uikit::UIWidget* anchor = nullptr;
    const uikit::UIPanel* panel = nullptr;
    Stored stored{};
    int* changes = nullptr;

private:
    void Check() {
        if (Changed(*anchor, *panel, stored)) ++*changes;
    }
    void Update() override { Check(); }
    void LateUpdate() override { Check(); }
};

void BM_PlainBehavioursFrame(benchmark::State& state) {
    Scene scene;
    int changes = 0;
    for (auto* b : scene.binders) {
        uikit::UIWidget* anchor = b->depthAnchorWidget();
        auto check = b->gameObject()->AddComponent<PlainCheck>();
        check->anchor = anchor;
        check->panel = scene.panel;
        check->stored = {anchor->finalAlpha(), anchor->drawCall()->renderQueue(), scene.panel->worldCorners()};
        check->changes = &changes;
        b->set_enabled(false);
    }
    scene.Step(2);
    for (auto _ : state) {
        scene.Step(1);
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(BM_PlainBehavioursFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
