// A 1,000-item vertical recycling list (one item a line, and four) under a 300-frame scripted
// fling, beside the same fling on a plain toolkit scroll view holding 1,000 children and no
// recycling (which does no work per frame at any size: the old figure, kept), and beside the fair
// baseline: a bare loop that places the same visible items (a pool of as many rows as the window
// shows, plus one above and one below) at the fling's offset in the same engine frame. One
// benchmark iteration is one frame (the move and the engine frame); the aim is at most twice the
// baseline's time per frame.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "uikit/UIKit.h"
#include "widgets/UILoopScrollView.h"

namespace {

constexpr int kItems = 1000;
constexpr int kFrames = 300;

// The fling's move in frame f of the 300: 150 frames on, 150 back, easing out.
float FlingStep(int f) {
    const int k = f % kFrames;
    const float along = k < kFrames / 2 ? 1.0f : -1.0f;
    const int local = k % (kFrames / 2);
    return along * 60.0f * (1.0f - static_cast<float>(local) / static_cast<float>(kFrames / 2));
}

struct Engine {
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    Engine() {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = clock;
        engine::Engine::Start(config);
        uikit::RegisterComponents();
        RegisterListComponents();
    }
    ~Engine() { engine::Engine::Shutdown(); }
    void Step() {
        clock->Advance(1.0f / 60.0f);
        engine::Engine::Get().Step(1.0f / 60.0f);
    }
};

std::shared_ptr<engine::GameObject> Panel(engine::GameObject*& content) {
    auto root = engine::GameObject::Create("UI");
    auto view = engine::GameObject::Create("List", root.get());
    auto panel = view->AddComponent<uikit::UIPanel>();
    panel->set_clipping(uikit::Clipping::SoftClip);
    panel->set_baseClipRegion({200, -400, 400, 800});
    content = engine::GameObject::Create("Content", view.get()).get();
    return root;
}

void BM_RecyclingList(benchmark::State& state) {
    Engine e;
    const int columns = static_cast<int>(state.range(0));
    engine::GameObject* content = nullptr;
    auto root = Panel(content);
    auto table = content->AddComponent<uikit::UITable>();
    table->columns = columns;
    auto templates = engine::GameObject::Create("Templates", root.get());
    templates->SetActive(false);
    auto row = engine::GameObject::Create("Row", templates.get());
    row->AddComponent<uikit::UIWidget>()->set_width(400 / columns);
    engine::GameObject* view = root->FindChild("List");
    auto list = view->AddComponent<UILoopVerticalScrollRectMulti>();
    list->set_content(content);
    list->totalCount = kItems;
    list->GetTemplateItem = [r = row.get()](int, bool) { return r; };
    list->RefillCells(kItems / 2, 0.0f);
    e.Step();
    int frame = 0;
    for (auto _ : state) {
        list->MoveRelative({0.0f, FlingStep(frame++), 0.0f});
        e.Step();
    }
    state.counters["live"] = list->itemTypeEnd - list->itemTypeStart;
}

void BM_PlainScrollView(benchmark::State& state) {
    Engine e;
    engine::GameObject* content = nullptr;
    auto root = Panel(content);
    engine::GameObject* view = root->FindChild("List");
    auto sv = view->AddComponent<uikit::UIScrollView>();
    for (int i = 0; i < kItems; ++i) {
        auto item = engine::GameObject::Create("Row_" + std::to_string(i), content);
        item->AddComponent<uikit::UIWidget>()->set_width(400);
        item->localPosition = {200.0f, -50.0f - 100.0f * static_cast<float>(i), 0.0f};
    }
    sv->MoveRelative({0.0f, 100.0f * kItems / 2, 0.0f});
    e.Step();
    int frame = 0;
    for (auto _ : state) {
        sv->MoveRelative({0.0f, FlingStep(frame++), 0.0f});
        e.Step();
    }
    state.counters["children"] = content->childCount();
}

// The same fling as a bare loop over the visible rows: each frame the rows under the window take
// the items at the offset and their places, the rest of the 1,000 items exist nowhere.
void BM_BarePlacementLoop(benchmark::State& state) {
    Engine e;
    const int columns = static_cast<int>(state.range(0));
    engine::GameObject* content = nullptr;
    auto root = Panel(content);
    constexpr float kRow = 100.0f;
    constexpr float kWindow = 800.0f;
    const int rows = (kItems + columns - 1) / columns;
    const int shown = static_cast<int>(kWindow / kRow) + 2;
    const float width = 400.0f / static_cast<float>(columns);
    std::vector<engine::GameObject*> pool;
    for (int i = 0; i < shown * columns; ++i) {
        auto item = engine::GameObject::Create("Row_" + std::to_string(i), content);
        item->AddComponent<uikit::UIWidget>()->set_width(static_cast<int>(width));
        pool.push_back(item.get());
    }
    float offset = kRow * static_cast<float>(rows) / 2.0f;
    const float most = kRow * static_cast<float>(rows) - kWindow;
    e.Step();
    int frame = 0;
    int placed = 0;
    for (auto _ : state) {
        offset = std::clamp(offset + FlingStep(frame++), 0.0f, most);
        const int first = static_cast<int>(offset / kRow);
        for (int k = 0; k < static_cast<int>(pool.size()); ++k) {
            const int index = first * columns + k;
            engine::GameObject* item = pool[static_cast<std::size_t>(k)];
            const bool used = index < kItems;
            if (item->activeSelf() != used) item->SetActive(used);
            if (!used) continue;
            const int row = index / columns;
            const int column = index % columns;
            item->localPosition = {width * (static_cast<float>(column) + 0.5f), offset - kRow * (static_cast<float>(row) + 0.5f), 0.0f};
            ++placed;
        }
        e.Step();
    }
    benchmark::DoNotOptimize(placed);
    state.counters["live"] = static_cast<double>(pool.size());
}

}  // namespace

BENCHMARK(BM_PlainScrollView)->Iterations(kFrames * 10);
BENCHMARK(BM_BarePlacementLoop)->Arg(1)->Arg(4)->Iterations(kFrames * 10);
BENCHMARK(BM_RecyclingList)->Arg(1)->Arg(4)->Iterations(kFrames * 10);
