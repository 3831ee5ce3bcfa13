// 200 effect binders of 8 renderers each (50 of them with a skeleton) in steady state: one
// engine frame, beside a bare loop that reads the same per-binder inputs (anchor alpha,
// draw-call queue, panel corners) and compares them with stored values. The counters report
// the property-block and render-queue writes per frame (0 in steady state).

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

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

// The same inputs read and compared per binder, twice a frame (update and late update), with
// nothing else of the engine.
void BM_BareLoop(benchmark::State& state) {
    Scene scene;
    struct Stored {
        float alpha;
        int queue;
        std::array<engine::Vector3, 4> corners;
    };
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
                const float a = anchors[i]->finalAlpha();
                const int q = anchors[i]->drawCall()->renderQueue();
                const auto c = scene.panel->worldCorners();
                if (a != stored[i].alpha || q != stored[i].queue || c[0].x != stored[i].corners[0].x || c[2].y != stored[i].corners[2].y) ++changes;
            }
        }
        benchmark::DoNotOptimize(changes);
    }
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
