// A 200-character label filled per effect style, beside the same label filled without an
// effect. The counter "per_quad" is the time per quad drawn; the aim is at most 1.5 times
// the plain label's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/GameObject.h"
#include "uikit/Widgets.h"

namespace {

std::shared_ptr<uikit::UILabel> MakeLabel(std::shared_ptr<engine::GameObject>& holder, int style) {
    holder = engine::GameObject::CreateDetached("Label");
    auto label = holder->AddComponent<uikit::UILabel>();
    std::string text;
    while (text.size() < 200) text += "Win [ffcc00]big[-] prizes ";
    text.resize(200);
    label->set_text(text);
    label->effectStyle = static_cast<uikit::UILabel::Effect>(style);
    label->effectDistance = {1.0f, 1.0f};
    label->mCustomEffectDistance = {1, 2, 2, 1};
    return label;
}

void BM_LabelFill(benchmark::State& state) {
    std::shared_ptr<engine::GameObject> holder;
    auto label = MakeLabel(holder, static_cast<int>(state.range(0)));
    uikit::UIGeometry g;
    size_t quads = 0;
    for (auto _ : state) {
        g.Clear();
        label->OnFill(g);
        quads += static_cast<size_t>(g.quadCount());
        benchmark::DoNotOptimize(g.verts.data());
    }
    state.counters["quads"] = static_cast<double>(g.quadCount());
    // Seconds per quad drawn (shown with its unit prefix, e.g. 12n).
    state.counters["per_quad"] =
        benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// 0 is the plain label (the baseline); 1 to 10 the effect styles.
BENCHMARK(BM_LabelFill)->DenseRange(0, 10);
