// 1,000 toolkit tweens over 600 frames, and a 100-item curved list scrolled over 600 frames,
// each beside a bare loop doing the same interpolation or curve evaluations into the same
// objects. The toolkit side should stay within 2x of its loop. The tweens also stand beside the
// same interpolation done by 1,000 plain behaviours of the engine's frame (what any per-object
// tween pays for being called by the engine each frame).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Time.h"
#include "ui/SmallViews.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;
using engine::Vector3;

// Runs the toolkit's tweens and its curved list beside loops that write the same kind of values
// straight into game objects. EngineScope starts an engine on a hand-driven clock and must outlive
// the objects made under it. The tween benchmarks rewind their objects or recompute them from zero
// on each pass, so passes do equal work. The list benchmarks never step the engine: scrolling
// alone drives the toolkit side, and the loop computes the visible cells itself.
constexpr int kTweens = 1000;
constexpr int kFrames = 600;
constexpr int kItems = 100;
constexpr float kFrame = 1.0f / 60.0f;

struct EngineScope {
    EngineScope() {
        engine::Debug::SetConsoleOutput(false);
        uikit::RegisterComponents();
        clock = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock;
        engine::Engine::Start(config);
    }
    ~EngineScope() { engine::Engine::Shutdown(); }
    // The clock and the engine advance by the same fixed amount, so animation time doesn't depend
    // on how fast the machine runs.
    void Step() {
        clock->Advance(kFrame);
        engine::Engine::Get().Step(kFrame);
    }
    std::shared_ptr<engine::ManualClock> clock;
};

// The shared pointers from Create are dropped here, so the raw ones count on the engine to keep
// the objects alive and must not be used after it shuts down.
std::vector<GameObject*> MakeObjects(int n) {
    std::vector<GameObject*> out;
    for (int i = 0; i < n; ++i) out.push_back(GameObject::Create("T" + std::to_string(i)).get());
    return out;
}

void BM_ToolkitTweens(benchmark::State& state) {
    EngineScope scope;
    const std::vector<GameObject*> objects = MakeObjects(kTweens);
    for (auto _ : state) {
        for (GameObject* go : objects) {
            go->localPosition = {};
            // The duration is 600 / 60 * 2 = 20 s but a pass covers only 10 s, so no tween
            // finishes early and all 1,000 stay active to the last frame.
            uikit::TweenPosition::Begin(*go, kFrames * kFrame * 2.0f, {100, 50, 0});
        }
        for (int f = 0; f < kFrames; ++f) scope.Step();
        benchmark::DoNotOptimize(objects.back()->localPosition);
    }
}
BENCHMARK(BM_ToolkitTweens)->Unit(benchmark::kMillisecond);

void BM_TweenLoop_Baseline(benchmark::State& state) {
    EngineScope scope;
    const std::vector<GameObject*> objects = MakeObjects(kTweens);
    const Vector3 to{100, 50, 0};
    for (auto _ : state) {
        for (int f = 1; f <= kFrames; ++f) {
            // Runs from 1/1200 to 600/1200 = 0.5, the same half of the way that the tweens cover,
            // ending at (50, 25, 0).
            const float t = static_cast<float>(f) / (kFrames * 2.0f);
            for (GameObject* go : objects) go->localPosition = Vector3::Lerp({}, to, t);
        }
        benchmark::DoNotOptimize(objects.back()->localPosition);
    }
}
BENCHMARK(BM_TweenLoop_Baseline)->Unit(benchmark::kMillisecond);

// The same interpolation as a behaviour of each object: the engine calls its Update each frame,
// which advances its own clock and writes the object's local position, as a tweener does.
class LerpBehaviour : public engine::GameBehaviour {
public:
    Vector3 from{};
    Vector3 to{};
    float duration = 1.0f;
    float elapsed = 0.0f;

protected:
    void Update() override {
        elapsed += engine::Time::unscaledDeltaTime();
        // The cap holds the object at its target once the time is up. The duration must not be
        // zero.
        const float t = std::min(elapsed / duration, 1.0f);
        gameObject()->localPosition = Vector3::Lerp(from, to, t);
    }
};

void BM_TweenBehaviours_Baseline(benchmark::State& state) {
    EngineScope scope;
    const std::vector<GameObject*> objects = MakeObjects(kTweens);
    std::vector<LerpBehaviour*> lerps;
    for (GameObject* go : objects) {
        auto b = go->AddComponent<LerpBehaviour>();
        b->to = {100, 50, 0};
        b->duration = kFrames * kFrame * 2.0f;
        lerps.push_back(b.get());
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            objects[i]->localPosition = {};
            // Starts the motion again; otherwise time would add up over the passes and later ones
            // would sit at the capped end.
            lerps[i]->elapsed = 0.0f;
        }
        for (int f = 0; f < kFrames; ++f) scope.Step();
        benchmark::DoNotOptimize(objects.back()->localPosition);
    }
}
BENCHMARK(BM_TweenBehaviours_Baseline)->Unit(benchmark::kMillisecond);

// A horizontal list of 100 cells of 100 behind a 400-wide window, bent by a position curve.
struct CurvedList {
    CurvedList() {
        root = GameObject::Create("List").get();
        auto clip = root->AddComponent<uikit::UIPanel>();
        clip->set_clipping(uikit::Clipping::SoftClip);
        clip->set_baseClipRegion({0, 0, 400, 200});
        auto scroll = root->AddComponent<uikit::UIScrollView>();
        auto gridObject = GameObject::Create("Grid", root);
        auto grid = gridObject->AddComponent<uikit::UIGrid>();
        grid->cellWidth = 100;
        grid->set_enabled(false);
        for (int i = 0; i < kItems; ++i) {
            auto item = GameObject::Create("I" + std::to_string(i), gridObject.get());
            // Placed by hand at the grid's cell width: item 7 stands at 700 and the last at 9900.
            item->localPosition = {100.0f * static_cast<float>(i), 0, 0};
            items.push_back(item.get());
        }
        curve = root->AddComponent<GridCurve>().get();
        curve->scrollView = scroll.get();
        curve->panel = clip.get();
        curve->uigrid = grid.get();
        curve->enablePosCurve = true;
        curve->posValue = 30.0f;
        // A hump that is 0 at both ends and 1 in the middle; the baseline multiplies it by 30, the
        // same number as posValue.
        curve->posCurve = engine::AnimationCurve({{0, 0, 0, 4}, {0.5f, 1, 0, 0}, {1, 0, -4, 0}});
        curve->Execute();
        panel = clip.get();
    }
    GameObject* root = nullptr;
    uikit::UIPanel* panel = nullptr;
    GridCurve* curve = nullptr;
    std::vector<GameObject*> items;
};

void BM_CurvedListScroll(benchmark::State& state) {
    EngineScope scope;
    CurvedList list;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            // Moves 10 units a frame down to -4990, then jumps back to 0 at frame 500, so the last
            // 100 frames repeat the first.
            const float x = -static_cast<float>(f % 500) * 10.0f;
            list.root->localPosition.x = x;
            // The clip offset moves against the root by the same amount, which keeps the window in
            // place while the cells slide through it.
            list.panel->set_clipOffset({-x, 0});
        }
        benchmark::DoNotOptimize(list.items.back()->localPosition);
    }
}
BENCHMARK(BM_CurvedListScroll)->Unit(benchmark::kMicrosecond);

void BM_CurveLoop_Baseline(benchmark::State& state) {
    EngineScope scope;
    CurvedList list;
    const engine::AnimationCurve& c = list.curve->posCurve;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            const float centre = static_cast<float>(f % 500) * 10.0f;
            // The span is 250 to either side of the centre, the 400 window plus one cell. At
            // centre 1000 it takes items 7 to 12; at centre 0 the quotient is -2 and the clamp to
            // 0 is needed.
            const int first = std::max(0, static_cast<int>((centre - 250.0f) / 100.0f));
            const int last = std::min(kItems - 1, static_cast<int>((centre + 250.0f) / 100.0f));
            for (int i = first; i <= last; ++i) {
                GameObject* item = list.items[static_cast<std::size_t>(i)];
                // Maps the span to 0..1: with the centre at 1000, the item at 1000 gets 0.5 and so
                // the full height of 30. Item 7 lies just outside and gets -0.1.
                const float t = (item->localPosition.x - (centre - 250.0f)) / 500.0f;
                item->localPosition.y = c.Evaluate(t) * 30.0f;
            }
        }
        benchmark::DoNotOptimize(list.items.back()->localPosition);
    }
}
BENCHMARK(BM_CurveLoop_Baseline)->Unit(benchmark::kMicrosecond);

}  // namespace
