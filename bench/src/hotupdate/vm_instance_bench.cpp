// The version manager's instantiation of a template (LoadAndInstance: load through the asset
// manager, copy, name, release component, language, announcement) beside the engine's bare
// Instantiate of the same loaded template, in the same run: 1,000 instances of a 200-object
// template per iteration, each destroyed at once in both. The first should stay within 1.3
// times the second.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchTemp.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Operation.h"
#include "hotupdate/morvane/Versions.h"
#include "pack/Packer.h"
#include "uikit/UIKit.h"

namespace {

constexpr const char* kTemplate = "Assets/Bench/big.prefab.json";
constexpr int kInstances = 1000;

// A template of 200 objects: a root, 19 rows of 10 cells each below it (and a label on each cell).
std::string BigTemplate() {
    nlohmann::json rows = nlohmann::json::array();
    for (int r = 0; r < 19; ++r) {
        nlohmann::json cells = nlohmann::json::array();
        for (int c = 0; c < 9; ++c) {
            cells.push_back({{"name", "Cell" + std::to_string(c)},
                             {"localPosition", {c * 10, 0, 0}},
                             {"components", {{{"type", "UILabel"}, {"fields", {{"text", "cell"}}}}}}});
        }
        rows.push_back({{"name", "Row" + std::to_string(r)}, {"children", cells}});
    }
    return nlohmann::json{{"name", "Big"}, {"children", rows}}.dump();
}

struct App {
    std::shared_ptr<engine::GameObject> object;
    VersionManager* vm = nullptr;
    std::shared_ptr<engine::GameObject> templ;

    App() {
        uikit::RegisterComponents();
        const std::string root = radav::bench::TempFolder("vm_instance").string();
        radav::pack::PackOptions o;
        o.sourceDir = root + "/source";
        o.builtInDir = root + "/streaming";
        o.platform = "Android";
        morvane::WriteFileAtomic(o.sourceDir + "/" + kTemplate, BigTemplate());
        o.main.bundles.push_back({"bench/big.ab", "Bench", {kTemplate}, {}, false, true});
        radav::pack::PackGroupConfig config;
        config.groups = {{"Bench", false, true}};
        o.main.groupConfig = config;
        o.slots = radav::pack::PackStream{"SlotsBuild", {}, radav::pack::PackGroupConfig{}};
        radav::pack::Pack(o);
        engine::EngineConfig engineConfig;
        engineConfig.platform = engine::RuntimePlatform::Android;
        engineConfig.persistentRoot = root + "/persistent";
        engineConfig.temporaryRoot = root + "/temporary";
        engineConfig.streamingRoot = root + "/streaming";
        engine::Engine::Start(engineConfig);
        engine::Debug::SetConsoleOutput(false);
        object = engine::GameObject::Create("VersionManager");
        vm = object->AddComponent<VersionManager>().get();
        auto init = vm->StartCoroutine(vm->Init());
        for (int i = 0; i < 10000 && !init->isDone(); ++i) engine::Engine::Get().Step(0.02f);
        templ = std::dynamic_pointer_cast<engine::GameObject>(VersionManager::LoadObject(kTemplate, engine::AssetType::Template));
    }
    ~App() {
        templ.reset();
        object.reset();
        morvane::Download::ClearAll();
        morvane::Loadable::ClearAll();
        morvane::Operation::ClearAll();
        morvane::Versions::Reset();
        morvane::Scripts::AssetManager::Instance().Reset();
        VersionManager::ResetClassState();
        engine::Engine::Shutdown();
    }
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    static App& Get() {
        static App app;
        return app;
    }
};

// kInstances instances per iteration, made by `make` from the loaded template and destroyed at
// once; the frame after each iteration frees them.
template <class Make>
void RunInstances(benchmark::State& state, Make make) {
    auto& app = App::Get();
    if (!app.templ) {
        state.SkipWithError("the template did not load");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kInstances; ++i) {
            engine::GameObject* go = make(*app.templ);
            benchmark::DoNotOptimize(go);
            engine::DestroyImmediate(go);
        }
        engine::Engine::Get().Step(0.0f);
    }
    state.SetItemsProcessed(state.iterations() * kInstances);
}

void BM_LoadAndInstance_VersionManager(benchmark::State& state) {
    RunInstances(state, [](const engine::GameObject&) { return VersionManager::LoadAndInstance(kTemplate); });
}
BENCHMARK(BM_LoadAndInstance_VersionManager)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadAndInstance_EngineInstantiate(benchmark::State& state) {
    RunInstances(state, [](const engine::GameObject& templ) { return engine::Instantiate(templ).get(); });
}
BENCHMARK(BM_LoadAndInstance_EngineInstantiate)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
