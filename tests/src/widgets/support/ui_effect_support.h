#pragma once
// Scaffolding of the placeholder, follower, clip and hosting-widget tests: the effect test
// engine (fx_test_support.h) with this area's components registered, a camera (the render
// pass tells renderers' objects about each camera), the clip shaders of the particle table and
// the skeleton clip shaders registered by name (one may be left out), and small template
// builders.

#include <string>
#include <string_view>
#include <vector>

#include "support/fx_test_support.h"
#include "widgets/ClipFeeders.h"
#include "widgets/InvisibleWidgets.h"
#include "widgets/ParticleClippers.h"
#include "widgets/RenderQueueFollowers.h"
#include "widgets/SkeletonRendererUIClip.h"
#include "widgets/SkeletonWidget.h"
#include "widgets/UIEffectComponents.h"

namespace fxtest {

// Every shader name of the particle table (sources, targets and fallbacks) and the skeleton clip
// shaders.
inline std::vector<std::string> ClipShaderNames() {
    std::vector<std::string> names = {"VesperilShader/Particles/Additive",
                                      "VesperilShader/Particles/AdditiveClip",
                                      "VesperilShader/Particles/Alpha Blended",
                                      "VesperilShader/Particles/Alpha Blended Clip",
                                      "VesperilShader/Particles/DisturbanceAddMask",
                                      "VesperilShader/Particles/DisturbanceAddMaskClip",
                                      "VesperilShader/Particles/ParticleIntensity",
                                      "VesperilShader/Particles/AdditiveAdvanced",
                                      "VesperilShader/Particles/AlphaBlendedAdvanced",
                                      "MG/Almighty_Additive",
                                      "MG/Almighty_AdditiveClip",
                                      "MG/Almighty_Blend",
                                      "VesperilShader/Particles Additive Area Clip",
                                      "VesperilShader/Particles DisturbanceAddMask Area Clip",
                                      "VesperilShader/ParticleIntensity Area Clip",
                                      "Ormstead/Particles Additive Area Clip",
                                      "ClipperShader/Particles Additive Area Clip",
                                      "Hidden/Unlit/Skeleton 0",
                                      "Hidden/Unlit/Skeleton 1",
                                      "Hidden/Unlit/Skeleton 2"};
    return names;
}

// An object of a template with components given as (type, fields) pairs.
inline json Obj(const std::string& name, json components = json::array(), json children = json::array(), json extra = json::object()) {
    json o = {{"name", name}, {"components", components}, {"children", children}};
    for (auto& [k, v] : extra.items()) o[k] = v;
    return o;
}
inline json C(const std::string& type, json fields = json::object()) { return {{"type", type}, {"fields", fields}}; }
inline json MaterialRefs(const std::vector<std::string>& paths) {
    json mats = json::array();
    for (const auto& m : paths) mats.push_back(json{{"$asset", m}, {"type", "Material"}});
    return mats;
}
inline json Skeleton() {
    return C("SkeletonAnimation", {{"skeletonDataAsset", {{"$asset", "Skeletons/Hero"}, {"type", "DataObject"}}},
                                   {"animationName", "idle"},
                                   {"loop", true}});
}

class UIEffectTest : public FxTest {
public:
    void SetUp() override {
        FxTest::SetUp();
        RegisterUIEffectComponents();
        camera_ = engine::GameObject::Create("Camera");
        camera_->AddComponent<engine::Camera>();
    }

    // Registers the clip shaders, leaving out the one named `leaveOut`.
    static void RegisterClipShaders(std::string_view leaveOut = {}) {
        for (const auto& name : ClipShaderNames()) {
            if (name == leaveOut) continue;
            engine::Shader::Create({name, 1, true, 3000, {"_MainTex", "_Area", "_ClipRange0", "_ClipArgs0", "_ClipOffset0"}});
        }
    }
    // Materials of the effect folder by name ("Hero" is "Materials/Hero").
    static std::shared_ptr<engine::Material> Mat(const std::string& name) {
        return engine::Resources::Load<engine::Material>("Materials/" + name);
    }
    // Takes the errors the test expected out of the list the tear-down checks.
    int TakeErrors(const std::string& part) {
        const auto n = std::erase_if(errors, [&](const std::string& e) { return e.find(part) != std::string::npos; });
        return static_cast<int>(n);
    }

    std::shared_ptr<engine::GameObject> camera_;
};

}  // namespace fxtest
