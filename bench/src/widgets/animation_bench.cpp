// The tweening engine under the load scene's work: 5,000 objects with four tweens each (a local
// move, two scales and a two-point local path, two of them on a curve ease) advanced through
// 300 frames, beside a bare loop that evaluates the same eases into the same transforms (once a
// frame for all objects) and a fair one that keeps each tween's own state and time, as an engine must.
// And 200 material-property drivers of 4 tracks through one engine frame, beside a bare loop
// that samples the same curves into one property block each and hands it to the renderer. That
// loop shares one curve and one wrapped time among all 800 properties; the fair one beside it
// gives each property its own curve and wraps the time for each, as each track has its own
// curve and timing.
// Aim: the tween engine at most 3x its bare loop, the drivers at most 2x theirs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Time.h"
#include "tween/Ease.h"
#include "tween/Tween.h"
#include "widgets/MaterialPropertyAnimator.h"

namespace {

constexpr int kObjects = 5000;
constexpr int kFrames = 300;
constexpr float kDt = 1.0f / 60.0f;

struct EngineScope {
    std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
    EngineScope() {
        engine::Debug::SetConsoleOutput(false);
        engine::EngineConfig config;
        config.clock = clock;
        engine::Engine::Start(config);
    }
    ~EngineScope() { engine::Engine::Shutdown(); }
};

engine::AnimationCurve Curve() { return engine::AnimationCurve({{0, 0, 1.5f, 1.5f}, {1, 1, 0.5f, 0.5f}}); }

std::vector<std::shared_ptr<engine::GameObject>> Objects() {
    std::vector<std::shared_ptr<engine::GameObject>> objects;
    objects.reserve(kObjects);
    for (int i = 0; i < kObjects; ++i) {
        auto go = engine::GameObject::Create("o");
        go->localPosition = {static_cast<float>(i % 1600 - 800), static_cast<float>(i % 1000 - 500), 0.0f};
        objects.push_back(std::move(go));
    }
    return objects;
}

void BM_TweenEngineLoad(benchmark::State& state) {
    EngineScope scope;
    auto objects = Objects();
    const auto curve = Curve();
    tween::Tweens::SetCapacity(50000, 5000);
    for (auto _ : state) {
        for (auto& go : objects) {
            const engine::Vector3 pos = go->localPosition;
            const engine::Vector3 scale = go->localScale;
            tween::Tweens::LocalMove(*go, pos, 5.0f);
            tween::Tweens::LocalScale(*go, scale, 4.0f);
            tween::Tweens::LocalPath(*go, {{pos.x * 0.5f, pos.y * 0.3f, 0.0f}, {0.0f, 0.0f, 0.0f}}, 5.0f)->SetEase(curve);
            tween::Tweens::LocalScale(*go, scale * 1.3f, 5.0f)->SetEase(curve);
        }
        for (int f = 0; f < kFrames; ++f) tween::Tweens::Update(kDt);
        benchmark::DoNotOptimize(objects.front()->localPosition);
        tween::Tweens::KillAll(false);
    }
    state.counters["tweens"] = kObjects * 4.0;
}
BENCHMARK(BM_TweenEngineLoad)->Unit(benchmark::kMillisecond);

// The same values written by hand: per object the four start and end values, per frame the
// eases evaluated and the results written into the transform.
void BM_TweenBareLoop(benchmark::State& state) {
    EngineScope scope;
    auto objects = Objects();
    const auto curve = Curve();
    struct Motion {
        engine::Vector3 pos, scale, mid;
    };
    std::vector<Motion> motions(objects.size());
    for (auto _ : state) {
        for (size_t i = 0; i < objects.size(); ++i) {
            const auto p = objects[i]->localPosition;
            motions[i] = {p, objects[i]->localScale, {p.x * 0.5f, p.y * 0.3f, 0.0f}};
        }
        for (int f = 1; f <= kFrames; ++f) {
            const float t = static_cast<float>(f) * kDt;
            const float move = tween::Evaluate(tween::Ease::OutQuad, t / 5.0f);
            const float scale = tween::Evaluate(tween::Ease::OutQuad, t / 4.0f);
            const float path = tween::Evaluate(tween::Ease::Custom, t / 5.0f, &curve);
            const float grow = tween::Evaluate(tween::Ease::Custom, t / 5.0f, &curve);
            for (size_t i = 0; i < objects.size(); ++i) {
                engine::GameObject& go = *objects[i];
                const Motion& m = motions[i];
                go.localPosition = m.pos + (m.pos - m.pos) * move;
                go.localScale = m.scale + (m.scale - m.scale) * scale;
                const float a = engine::Vector3::Distance(m.pos, m.mid);
                const float b = m.mid.magnitude();
                const float at = (a + b) * path;
                go.localPosition = at <= a ? engine::Vector3::Lerp(m.pos, m.mid, a > 0 ? at / a : 1.0f)
                                           : engine::Vector3::Lerp(m.mid, {}, b > 0 ? (at - a) / b : 1.0f);
                go.localScale = m.scale + (m.scale * 1.3f - m.scale) * grow;
            }
        }
        benchmark::DoNotOptimize(objects.front()->localPosition);
    }
    state.counters["tweens"] = kObjects * 4.0;
}
BENCHMARK(BM_TweenBareLoop)->Unit(benchmark::kMillisecond);

// The fair loop: what any tweening engine must do at least. Each tween keeps its own state (the
// target, the start and end values, its duration and time, its ease) and each frame advances its
// own time, evaluates its own ease and writes its own field, in the order the tweens were made.
// A curve ease's value is kept for the next tween on the same curve at the same time, as the
// engine keeps it.
void BM_TweenBarePerTween(benchmark::State& state) {
    EngineScope scope;
    auto objects = Objects();
    const auto curve = Curve();
    enum class Field : std::uint8_t { Position, Scale, Path };
    struct Running {
        engine::GameObject* target;
        Field field;
        tween::Ease ease;
        const engine::AnimationCurve* curve;
        float duration;
        float elapsed;
        engine::Vector3 from, to, mid;
    };
    std::vector<Running> running;
    running.reserve(objects.size() * 4);
    for (auto _ : state) {
        running.clear();
        for (auto& go : objects) {
            const engine::Vector3 pos = go->localPosition;
            const engine::Vector3 scale = go->localScale;
            running.push_back({go.get(), Field::Position, tween::Ease::OutQuad, nullptr, 5.0f, 0.0f, pos, pos, {}});
            running.push_back({go.get(), Field::Scale, tween::Ease::OutQuad, nullptr, 4.0f, 0.0f, scale, scale, {}});
            running.push_back({go.get(), Field::Path, tween::Ease::Custom, &curve, 5.0f, 0.0f, pos, {},
                               {pos.x * 0.5f, pos.y * 0.3f, 0.0f}});
            running.push_back({go.get(), Field::Scale, tween::Ease::Custom, &curve, 5.0f, 0.0f, scale, scale * 1.3f, {}});
        }
        const engine::AnimationCurve* lastCurve = nullptr;
        float lastT = -1.0f;
        float lastP = 0.0f;
        for (int f = 0; f < kFrames; ++f) {
            for (Running& r : running) {
                r.elapsed += kDt;
                const float t = r.elapsed >= r.duration ? 1.0f : r.elapsed / r.duration;
                float p;
                if (r.curve == nullptr) {
                    p = tween::Evaluate(r.ease, t);
                } else if (r.curve == lastCurve && t == lastT) {
                    p = lastP;
                } else {
                    p = tween::Evaluate(r.ease, t, r.curve);
                    lastCurve = r.curve;
                    lastT = t;
                    lastP = p;
                }
                switch (r.field) {
                    case Field::Position:
                        r.target->localPosition = r.from + (r.to - r.from) * p;
                        break;
                    case Field::Scale:
                        r.target->localScale = r.from + (r.to - r.from) * p;
                        break;
                    case Field::Path: {
                        const float a = engine::Vector3::Distance(r.from, r.mid);
                        const float b = (r.to - r.mid).magnitude();
                        const float at = (a + b) * p;
                        r.target->localPosition = at <= a ? engine::Vector3::Lerp(r.from, r.mid, a > 0 ? at / a : 1.0f)
                                                          : engine::Vector3::Lerp(r.mid, r.to, b > 0 ? (at - a) / b : 1.0f);
                        break;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(objects.front()->localPosition);
    }
    state.counters["tweens"] = kObjects * 4.0;
}
BENCHMARK(BM_TweenBarePerTween)->Unit(benchmark::kMillisecond);

constexpr int kDrivers = 200;
constexpr int kTracks = 4;
const char* kProperties[kTracks] = {"_A", "_B", "_C", "_D"};

struct DriverScene {
    EngineScope scope;
    std::shared_ptr<engine::Material> material;
    std::vector<std::shared_ptr<engine::GameObject>> objects;
    DriverScene(bool withDrivers) {
        auto shader = engine::Shader::Create({"FX/Bench", 1, true, 3000, {"_A", "_B", "_C", "_D"}});
        material = std::make_shared<engine::Material>(shader, "Fx");
        for (int d = 0; d < kDrivers; ++d) {
            auto go = engine::GameObject::Create("fx");
            go->SetActive(false);
            go->AddComponent<engine::MeshRenderer>()->set_sharedMaterial(material);
            if (withDrivers) {
                auto driver = go->AddComponent<UIMaterialPropertyAnimator::UIMaterialPropertyAnimatorDriver>();
                for (const char* name : kProperties) {
                    auto t = std::make_shared<UIMaterialPropertyAnimator::MaterialPropertyAnimTrack>();
                    t->propertyName = name;
                    t->duration = 2.0f;
                    t->floatCurve = Curve();
                    driver->tracks.push_back(t);
                }
            }
            go->SetActive(true);
            objects.push_back(std::move(go));
        }
    }
};

void BM_MaterialDrivers(benchmark::State& state) {
    DriverScene scene(true);
    for (auto _ : state) {
        scene.scope.clock->Advance(kDt);
        engine::Engine::Get().Step(kDt);
    }
    state.counters["drivers"] = kDrivers;
}
BENCHMARK(BM_MaterialDrivers)->Unit(benchmark::kMicrosecond);

// What the bare loops write to: each renderer's property block, one float per track.
struct BareTargets {
    int ids[kTracks];
    std::vector<engine::MaterialPropertyBlock> blocks{static_cast<size_t>(kDrivers)};
    std::vector<engine::Renderer*> renderers;
    explicit BareTargets(DriverScene& scene) {
        for (int i = 0; i < kTracks; ++i) ids[i] = engine::PropertyToID(kProperties[i]);
        for (auto& go : scene.objects) renderers.push_back(go->GetComponent<engine::MeshRenderer>().get());
    }
    // valueOf(driver, track) gives each property's value of this frame.
    template <class ValueOf>
    void Write(const ValueOf& valueOf) {
        for (size_t d = 0; d < static_cast<size_t>(kDrivers); ++d) {
            renderers[d]->GetPropertyBlock(blocks[d]);
            for (size_t i = 0; i < static_cast<size_t>(kTracks); ++i) blocks[d].SetFloat(ids[i], valueOf(d, i));
            renderers[d]->SetPropertyBlock(blocks[d]);
        }
    }
};

void BM_MaterialBareLoop(benchmark::State& state) {
    DriverScene scene(false);
    const auto curve = Curve();
    BareTargets targets(scene);
    float time = 0.0f;
    for (auto _ : state) {
        scene.scope.clock->Advance(kDt);
        engine::Engine::Get().Step(kDt);
        time += kDt;
        const float t = time - 2.0f * std::floor(time / 2.0f);
        targets.Write([&](size_t, size_t) { return curve.Evaluate(t); });
    }
    state.counters["drivers"] = kDrivers;
}
BENCHMARK(BM_MaterialBareLoop)->Unit(benchmark::kMicrosecond);

void BM_MaterialBareLoopPerTrack(benchmark::State& state) {
    DriverScene scene(false);
    struct Property {
        engine::AnimationCurve curve = Curve();
        float duration = 2.0f;
    };
    std::vector<std::vector<Property>> properties(kDrivers, std::vector<Property>(kTracks));
    BareTargets targets(scene);
    float time = 0.0f;
    for (auto _ : state) {
        scene.scope.clock->Advance(kDt);
        engine::Engine::Get().Step(kDt);
        time += kDt;
        targets.Write([&](size_t d, size_t i) {
            const Property& p = properties[d][i];
            const float t = time - p.duration * std::floor(time / p.duration);
            return p.curve.Evaluate(t);
        });
    }
    state.counters["drivers"] = kDrivers;
}
BENCHMARK(BM_MaterialBareLoopPerTrack)->Unit(benchmark::kMicrosecond);

}  // namespace
