// Script loading and localisation: 500 small modules through require at start-up (through the
// manifests and bundles, beside the same modules read from plain files), a template of 500
// labels translated (beside setting the 500 texts directly), and a 1 MB label file parsed
// (beside only cutting it into lines).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "BenchTemp.h"
#include "hotupdate/LuaFileUtils.h"
#include "core/MultiLanguageUtil.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/AssetBundle.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Versions.h"
#include "lua/State.h"
#include "uikit/UIKit.h"
#include "uikit/Widgets.h"
#include "root/RadavClientBoot.h"

namespace {

// Localisation reads its label assets through the version manager, as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

namespace fs = std::filesystem;
// Module numbers run from 0 to kModules - 1, in World's files and in RequireAll's Lua loop alike,
// so changing this constant resizes both together.
constexpr int kModules = 500;
constexpr int kLabels = 500;

// Missing parent folders are created first, because opening a stream doesn't create them. Binary
// mode keeps a bundle's bytes exactly as built, and an existing file is replaced.
void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// Doubled braces come out of fmt as single ones, so ModuleText(7) begins "local M = { n = 7 }" and
// its get() returns 7. RequireAll adds these numbers up.
std::string ModuleText(int i) { return fmt::format("local M = {{ n = {} }}\nfunction M.get() return M.n end\nreturn M\n", i); }

// One engine for the whole run, on a temporary folder, with the modules in a bundle listed by a
// loaded manifest and the same modules as plain files, and a label file of the template.
struct World {
    fs::path root;
    std::string labelFile;

    World() {
        root = radav::bench::TempFolder("lang");
        uikit::RegisterComponents();
        engine::EngineConfig config;
        config.persistentRoot = (root / "persistent").string();
        config.temporaryRoot = (root / "temporary").string();
        config.streamingRoot = (root / "streaming").string();
        config.dataRoot = (root / "data").string();
        config.resourcesRoot = (root / "resources").string();
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        morvane::Versions::Reset();

        engine::AssetBundleWriter writer;
        nlohmann::json m = {{"groupName", "Bench"}, {"bundleExtension", ""}, {"version", 1},
                            {"dirs", {"Assets/Scripts_lua/mods"}}, {"groups", nlohmann::json::array()}};
        m["assets"] = nlohmann::json::array();
        // Each module's text goes both into the bundle and into a plain file, so the two require
        // benchmarks load identical scripts. Module 7 is m007.lua in both places; the three-digit
        // padding has to match the %03d in RequireAll.
        for (int i = 0; i < kModules; ++i) {
            const std::string file = fmt::format("m{:03}.lua", i);
            writer.Add("Assets/Scripts_lua/mods/" + file, engine::AssetType::Text, ModuleText(i));
            m["assets"].push_back({{"id", i}, {"dir", 0}, {"name", file}, {"deps", nlohmann::json::array()}, {"bundle", 0}});
            WriteFile(root / "plain/mods" / file, ModuleText(i));
        }
        // The container must be complete before this point: its size and MD5 go into the manifest,
        // and the hash also goes into the bundle's file name.
        const std::string container = writer.Build();
        const std::string hash = ScriptFramework::Util::md5(container);
        m["bundles"] = nlohmann::json::array({{{"id", 0}, {"name", "scripts"}, {"size", container.size()}, {"hash", hash},
                                               {"deps", nlohmann::json::array()}, {"isRaw", false}, {"groupName", "g"}}});
        // This folder lies under the persistentRoot given to the engine above. Name, hash and the
        // empty extension are the same values the manifest lists.
        WriteFile(root / "persistent/Bundles" / morvane::BundleFileName("scripts", hash, ""), container);
        morvane::Versions::LoadVersion(morvane::Manifest::FromJson(m.dump(), "Bench"));
        auto& utils = LuaFileUtils::Instance();
        // The modules sit in the mods folder below this first path, which is why scripts ask for
        // them as mods.m000 and so on.
        utils.AddSearchPath("Assets/Scripts_lua");
        utils.AddSearchPath("Assets/ScriptFramework/Lua");
        utils.AddSearchPath("Assets/Slots");

        // The path in this heading is the one BM_TranslateTemplate passes, and each key below
        // names an object of BigTemplate, such as Big/Panel/L7. The doubled backslash writes a
        // backslash and an n into the file, not a line break; parsing turns them into one.
        labelFile = "-------- Prefab:Assets/UI/Big.prefab\r\n";
        for (int i = 0; i < kLabels; ++i) labelFile += fmt::format("Big/Panel/L{} = \"Text number {}\\nsecond line\"\r\n", i, i);
    }
};

// Made once and kept to the end of the process (the engine's own state goes with it); the
// temporary folder is removed with the run's folders.
World& TheWorld() {
    static World* world = new World();
    return *world;
}

void RequireAll(lua::State& state) {
    // The Lua loop includes its upper bound, hence kModules - 1. Module i returns i, so the sum
    // must be 499 * 500 / 2 = 124750; the assertion fails if a module is wrong or loaded under
    // another's name.
    state.DoString(fmt::format("local s = 0 for i = 0, {} do s = s + require(string.format('mods.m%03d', i)).get() end "
                               "assert(s == {})",
                               kModules - 1, kModules * (kModules - 1) / 2),
                   "=bench");
}

void BM_RequireThroughManifests(benchmark::State& st) {
    TheWorld();
    for (auto _ : st) {
        // A new Lua state per iteration is essential: require keeps loaded modules in its state,
        // so a reused one would read no files after the first pass. Creating and destroying the
        // state is therefore part of the measured time.
        lua::State state;
        state.SetFileReader([](const std::string& name) { return LuaFileUtils::Instance().ReadFile(name); });
        RequireAll(state);
        morvane::Loadable::UpdateAll();  // lets the released handles go, as the next frame would
    }
    st.SetItemsProcessed(st.iterations() * kModules);
}
BENCHMARK(BM_RequireThroughManifests)->Unit(benchmark::kMillisecond);

void BM_RequireFromPlainFiles_Baseline(benchmark::State& st) {
    World& w = TheWorld();
    for (auto _ : st) {
        lua::State state;
        // Searching the plain folder directly leaves out LuaFileUtils, the manifest and the
        // bundle, so the difference from the benchmark above is their cost.
        state.AddSearchPath((w.root / "plain").string());
        RequireAll(state);
    }
    st.SetItemsProcessed(st.iterations() * kModules);
}
BENCHMARK(BM_RequireFromPlainFiles_Baseline)->Unit(benchmark::kMillisecond);

// A template of 500 labels under the UI root, its label data cached.
struct BigTemplate {
    std::shared_ptr<engine::GameObject> uiRoot;
    std::shared_ptr<engine::GameObject> camera;
    std::shared_ptr<engine::GameObject> go;
    // Plain pointers that own nothing: they rely on the object tree under go staying alive, since
    // the constructor's own handles to the children end with each loop pass.
    std::vector<uikit::UILabel*> labels;

    BigTemplate() {
        // Called before any object is created, because the first call starts the engine.
        World& w = TheWorld();
        uiRoot = engine::GameObject::Create("UIRoot");
        camera = engine::GameObject::Create("UICamera", uiRoot.get());
        go = engine::GameObject::Create("Big", uiRoot.get());
        auto panel = engine::GameObject::Create("Panel", go.get());
        for (int i = 0; i < kLabels; ++i) {
            // The names L0 to L499 under Big and Panel must spell the keys of World's label file,
            // or the translation finds no matching label.
            auto child = engine::GameObject::Create("L" + std::to_string(i), panel.get());
            labels.push_back(child->AddComponent<uikit::UILabel>().get());
        }
        // Cache the language's label data once, as the first translation of a run does.
        auto data = MultiLanguageUtil::ReadLanguageLabelInfo("en", true);
        // The text comes straight from memory, so no label asset for "en" has to exist in the
        // temporary folders.
        data->InterpretText(YarrowhallLabelLanguageData::SplitLines(w.labelFile));
    }
};

BigTemplate& TheTemplate() {
    // Never deleted, so no object or label is destroyed during static teardown at exit.
    static BigTemplate* t = new BigTemplate();
    return *t;
}

void BM_TranslateTemplate(benchmark::State& st) {
    BigTemplate& t = TheTemplate();
    for (auto _ : st) {
        MultiLanguageUtil::ChangeGameObjectLanuage("Assets/UI/Big.prefab", t.go.get(), "en");
    }
    // Checked after the timed loop, so it costs nothing there. It keeps a translation that changed
    // nothing from being reported as a fast one, and the real line break shows that the escape in
    // the file was interpreted.
    if (t.labels.front()->text() != "Text number 0\nsecond line") st.SkipWithError("the labels were not translated");
    st.SetItemsProcessed(st.iterations() * kLabels);
}
BENCHMARK(BM_TranslateTemplate)->Unit(benchmark::kMicrosecond);

void BM_SetLabelTextsDirectly_Baseline(benchmark::State& st) {
    BigTemplate& t = TheTemplate();
    std::vector<std::string> texts;
    // Built ahead of the loop so that only set_text is timed. The texts equal the translated ones,
    // with a real line break where the label file has an escape.
    for (int i = 0; i < kLabels; ++i) texts.push_back(fmt::format("Text number {}\nsecond line", i));
    for (auto _ : st) {
        for (int i = 0; i < kLabels; ++i) t.labels[static_cast<std::size_t>(i)]->set_text(texts[static_cast<std::size_t>(i)]);
    }
    st.SetItemsProcessed(st.iterations() * kLabels);
}
BENCHMARK(BM_SetLabelTextsDirectly_Baseline)->Unit(benchmark::kMicrosecond);

std::string MegabyteLabelFile() {
    std::string text;
    int section = 0;
    // The size is tested only between sections, so the text ends with a whole section and may run
    // slightly past 1 MiB.
    while (text.size() < 1024 * 1024) {
        text += fmt::format("-------- Prefab:Assets/UI/Panel{}.prefab\r\n", section);
        for (int i = 0; i < 40; ++i) {
            // For section 2 and i = 7 the key is Panel2/Root/Group2/Label7, as 7 % 5 is 2. The
            // escaped quotes and line break in the value give the parser escapes to handle on
            // every label line.
            text += fmt::format("Panel{}/Root/Group{}/Label{} = \"Localised text {} of panel {} with \\\"quotes\\\"\\nand a second line\"\r\n",
                                section, i % 5, i, i, section);
        }
        text += "\r\n";
        ++section;
    }
    return text;
}

void BM_ParseLabelFile1MB(benchmark::State& st) {
    const std::string text = MegabyteLabelFile();
    for (auto _ : st) {
        // Splitting is deliberately inside the loop: the baseline below times the same split
        // alone, so subtracting it leaves the cost of interpreting the lines.
        YarrowhallLabelLanguageData data("en", YarrowhallLabelLanguageData::SplitLines(text));
        benchmark::DoNotOptimize(data.allLabelData.size());
    }
    // Uses the real length of the text, since the generator overshoots the nominal megabyte.
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseLabelFile1MB)->Unit(benchmark::kMillisecond);

void BM_CutLabelFile1MB_Baseline(benchmark::State& st) {
    const std::string text = MegabyteLabelFile();
    for (auto _ : st) {
        auto lines = YarrowhallLabelLanguageData::SplitLines(text);
        benchmark::DoNotOptimize(lines.size());
    }
    st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CutLabelFile1MB_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
