#pragma once
// Scaffolding of the effect tests: an engine on a manual clock whose built-in resources are
// written by each test into a fresh folder (shaders, materials, skeleton data, templates), the
// composite order as names, and a clip probe that reads a renderer's clip inputs the way the
// effect shaders do.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "skeleton/Skeleton.h"
#include "uikit/UIKit.h"
#include "widgets/UIEffectPreviewBinder.h"
#include "widgets/UIFxDepthAnchorWidget.h"

namespace fxtest {

using nlohmann::json;

// A widget object of the template: a label (it fills geometry, so it gets a draw call).
inline json Label(const std::string& name, int depth, json extra = json::object()) {
    json o = {{"name", name}, {"components", json::array({{{"type", "UILabel"}, {"fields", {{"text", name}, {"depth", depth}}}}})}};
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
}

// A renderer object: `type` is a renderer type name, `materials` resource paths ("" for an
// empty slot).
inline json RendererObject(const std::string& name, const std::string& type, std::vector<std::string> materials,
                           json children = json::array(), json extraComponents = json::array()) {
    json mats = json::array();
    for (const auto& m : materials) mats.push_back(m.empty() ? json(nullptr) : json{{"$asset", m}, {"type", "Material"}});
    json comps = json::array({{{"type", type}, {"fields", {{"materials", mats}}}}});
    for (auto& c : extraComponents) comps.push_back(c);
    return {{"name", name}, {"components", comps}, {"children", children}};
}

inline json BinderObject(const std::string& name, int depth, json children, json fields = json::object()) {
    fields["uiDepth"] = depth;
    return {{"name", name}, {"components", json::array({{{"type", "UIEffectPreviewBinder"}, {"fields", fields}}})}, {"children", children}};
}

// A root with a UIRoot and a panel, the given children below it.
inline json PanelRoot(json children, json panelFields = json::object()) {
    return {{"name", "UI"},
            {"components", json::array({{{"type", "UIRoot"}, {"fields", {{"manualWidth", 1280}, {"manualHeight", 720}}}},
                                        {{"type", "UIPanel"}, {"fields", panelFields}}})},
            {"children", children}};
}

class FxTest : public ::testing::Test {
public:
    void SetUp() override {
        uikit::RegisterComponents();
        skeleton::RegisterComponents();
        RegisterEffectBinderComponents();
        engine::RegisterRenderingComponents();
        root_ = std::filesystem::temp_directory_path() /
                ("radav-fx-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        WriteJson("Shaders/FX.shader.json", {{"name", "FX/Additive"},
                                             {"renderQueue", 3000},
                                             {"properties", {"_MainTex", "_UIAlpha", "_WorldPanelClipArea", "_Area", "_OpenUIClip"}}});
        WriteJson("Shaders/Plain.shader.json", {{"name", "FX/Plain"}, {"renderQueue", 3000}, {"properties", {"_MainTex"}}});
        WriteJson("Shaders/Skeleton.shader.json", {{"name", skeleton::SkeletonAnimation::kDefaultShaderName},
                                                   {"renderQueue", 3000},
                                                   {"properties", {"_MainTex", "_UIAlpha", "_WorldPanelClipArea", "_Area"}}});
        WriteJson("Materials/FxA.mat.json", {{"shader", "FX"}, {"renderQueue", 3000}, {"name", "FxA"}});
        WriteJson("Materials/FxB.mat.json", {{"shader", "FX"}, {"renderQueue", 3100}, {"name", "FxB"}});
        WriteJson("Materials/FxC.mat.json", {{"shader", "FX"}, {"renderQueue", 3200}, {"name", "FxC"}});
        WriteJson("Materials/Plain.mat.json", {{"shader", "Plain"}, {"name", "Plain"}});
        WriteJson("Materials/Hero.mat.json", {{"shader", "Skeleton"}, {"renderQueue", 3000}, {"name", "Hero"}});
        WriteJson("Materials/HeroFx.mat.json", {{"shader", "Skeleton"}, {"renderQueue", 3050}, {"name", "HeroFx"}});
        WriteJson("Skeletons/Hero.asset.json", {{"bones", json::array({{{"name", "root"}}})},
                                                {"animations", {{"idle", {{"duration", 1.0}}}}},
                                                {"atlases", json::array({{{"name", "hero"}, {"materials", {"Materials/Hero", "Materials/HeroFx"}}}})}});
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.resourcesRoot = root_.string();
        config.platform = engine::RuntimePlatform::Other;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            if (type == engine::LogType::Error || type == engine::LogType::Exception) errors.push_back(message);
        });
        // The shader files register themselves by name when loaded; materials find them there.
        engine::Resources::Load<engine::Shader>("Shaders/FX");
        engine::Resources::Load<engine::Shader>("Shaders/Plain");
        engine::Resources::Load<engine::Shader>("Shaders/Skeleton");
    }

    void TearDown() override {
        engine::Engine::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
        EXPECT_TRUE(errors.empty()) << errors.front();
    }

    void WriteJson(const std::string& path, const json& value) {
        const auto file = root_ / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << value.dump(2);
    }

    // Writes the template and puts a copy of it into the scene.
    engine::GameObject& Spawn(const json& tree, const std::string& path = "UI/Test") {
        WriteJson(path + ".prefab.json", tree);
        auto original = engine::Resources::Load<engine::GameObject>(path);
        EXPECT_TRUE(original);
        spawned_ = engine::Instantiate(*original);
        return *spawned_;
    }

    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(1.0 / 30.0);
            engine::Engine::Get().Step(1.0f / 30.0f);
        }
    }

    // The object at a child path of the spawned copy ("" is the copy itself).
    engine::GameObject& At(const std::string& path) {
        engine::GameObject* go = path.empty() ? spawned_.get() : spawned_->FindChild(path);
        EXPECT_NE(go, nullptr) << path;
        return *go;
    }
    template <class T>
    T& Comp(const std::string& path) {
        auto c = At(path).GetComponent<T>();
        EXPECT_TRUE(c) << path;
        return *c;
    }
    engine::Renderer& R(const std::string& path) { return Comp<engine::Renderer>(path); }
    UIEffectPreviewBinder& Binder(const std::string& path) { return Comp<UIEffectPreviewBinder>(path); }
    uikit::UIPanel& Panel() { return *spawned_->GetComponent<uikit::UIPanel>(); }

    // Queues of the renderer's current materials.
    static std::vector<int> Queues(const engine::Renderer& r) {
        std::vector<int> q;
        for (const auto& m : r.sharedMaterials()) q.push_back(m ? m->renderQueue() : -1);
        return q;
    }

    // The composite order as names: "UI [Below]" for a draw call, the object's name for a renderer.
    static std::vector<std::string> Order() {
        std::vector<std::string> names;
        for (const auto& item : engine::Graphics::CompositeOrder()) names.push_back(item.name);
        return names;
    }
    static int IndexOf(const std::vector<std::string>& order, const std::string& name) {
        auto it = std::find(order.begin(), order.end(), name);
        return it == order.end() ? -1 : static_cast<int>(it - order.begin());
    }
    // The draw call that draws the widget object named `widget`.
    static int DrawCallIndex(const std::vector<std::string>& order, const std::string& widget) {
        for (size_t i = 0; i < order.size(); ++i) {
            const auto open = order[i].find(" [");
            if (open == std::string::npos || order[i].back() != ']') continue;
            const std::string list = ", " + order[i].substr(open + 2, order[i].size() - open - 3) + ",";
            if (list.find(", " + widget + ",") != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }
    // The renderer draws after the draw call of widget `below` and before that of `above`.
    static ::testing::AssertionResult DrawsBetween(const std::string& renderer, const std::string& below, const std::string& above) {
        const auto order = Order();
        const int r = IndexOf(order, renderer);
        const int lo = DrawCallIndex(order, below);
        const int hi = DrawCallIndex(order, above);
        std::string all;
        for (const auto& n : order) all += n + "; ";
        if (r < 0 || lo < 0 || hi < 0 || !(lo < r && r < hi))
            return ::testing::AssertionFailure() << renderer << " not between " << below << " and " << above << ": " << all;
        return ::testing::AssertionSuccess();
    }

    // Do the renderer's clip inputs (as the effect shaders read them) let world point p through?
    static bool ClipAdmits(const engine::Renderer& r, engine::Vector3 p) {
        engine::MaterialPropertyBlock block;
        r.GetPropertyBlock(block);
        if (block.GetFloat(engine::PropertyToID("_OpenUIClip")) != 1.0f) return true;
        const engine::Vector4 c = block.GetVector(engine::PropertyToID("_WorldPanelClipArea"));
        return p.x >= c.x && p.x <= c.y && p.y >= c.z && p.y <= c.w;
    }
    static float AlphaOf(const engine::Renderer& r) {
        engine::MaterialPropertyBlock block;
        r.GetPropertyBlock(block);
        return block.HasFloat(engine::PropertyToID("_UIAlpha")) ? block.GetFloat(engine::PropertyToID("_UIAlpha")) : -1.0f;
    }

    std::shared_ptr<engine::ManualClock> clock_;
    std::filesystem::path root_;
    std::shared_ptr<engine::GameObject> spawned_;
    std::vector<std::string> errors;
};

}  // namespace fxtest
