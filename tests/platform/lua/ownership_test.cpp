// Who keeps an engine object alive once a script has it: an asset made by C++ and handed over
// with no other owner lives while the script holds it, through every call that takes it, until
// Destroy ends it or the script drops it and the engine unloads what nothing uses; a scene
// object stays its scene's and reads as nil once destroyed. Real LuaJIT, the real engine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/AnimationClip.h"
#include "engine/Application.h"
#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Ownership.h"
#include "engine/RenderTexture.h"
#include "engine/Rendering.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "lua/Class.h"
#include "lua/State.h"

namespace {

// A component that refers to a texture, as a widget does.
class Holder : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Radav.Test.Holder"; }
    std::shared_ptr<engine::Texture> texture;
};

// Makers of new objects with no owner but the result, as the bound APIs return them.
struct Make {
    static std::shared_ptr<engine::Texture2D> Texture() { return std::make_shared<engine::Texture2D>(4, 4); }
    static std::shared_ptr<engine::RenderTexture> RenderTexture() { return std::make_shared<engine::RenderTexture>(4, 4); }
    static std::shared_ptr<engine::Material> Material() { return std::make_shared<engine::Material>(nullptr, "made"); }
    static std::shared_ptr<engine::AudioClip> Clip() { return engine::AudioClip::Create("made", 8, 1, 8000, false); }
    static std::shared_ptr<engine::AnimationClip> Animation() { return std::make_shared<engine::AnimationClip>("made"); }
    static std::shared_ptr<engine::TextAsset> Text() { return std::make_shared<engine::TextAsset>("made", "abc"); }
    // The one that takes any of them back: its name, read through a strong reference.
    static std::string NameOf(const std::shared_ptr<engine::Object>& o) { return o ? o->name() : "nil"; }
};

class OwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        state_ = std::make_unique<lua::State>();
        lua::State& s = *state_;
        lua::Class<engine::Texture, engine::Object>(s, "engine.Texture").Property("width", [](engine::Texture& t) { return t.width(); });
        lua::Class<engine::Texture2D, engine::Texture>(s, "engine.Texture2D");
        lua::Class<engine::GameObject, engine::Object>(s, "engine.GameObject");
        lua::Class<engine::Resources>(s, "engine.Resources").Static("UnloadUnusedAssets", [] { engine::Resources::UnloadUnusedAssets(); });
        lua::Class<Make>(s, "Make")
            .Static<&Make::Texture>("Texture")
            .Static<&Make::RenderTexture>("RenderTexture")
            .Static<&Make::Material>("Material")
            .Static<&Make::Clip>("Clip")
            .Static<&Make::Animation>("Animation")
            .Static<&Make::Text>("Text")
            .Static<&Make::NameOf>("NameOf");
        objects_ = engine::LiveObjectCount();
    }
    void TearDown() override {
        state_.reset();
        engine::Engine::Shutdown();
    }
    lua::State& S() { return *state_; }
    void Run(const std::string& chunk) { S().DoString(chunk, "=ownership"); }
    bool Nil(const char* global) {
        return S().GetFunction("IsNil").Invoke<bool>(S().Get(global));
    }
    // Engine objects made since the test's start that are still in memory.
    int Made() const { return engine::LiveObjectCount() - objects_; }

    int objects_ = 0;
    std::unique_ptr<lua::State> state_;
};

TEST_F(OwnershipTest, EveryKindOfNewAssetIsLiveInTheScriptUsableByTheNextCallAndGoneAfterDestroy) {
    for (const char* maker : {"Texture", "RenderTexture", "Material", "Clip", "Animation", "Text"}) {
        SCOPED_TRACE(maker);
        const std::string m = maker;
        // Garbage collected and unused assets unloaded between the making and the use: the
        // script's hold alone keeps the object.
        Run("o = Make." + m + "(); o.name = 'mine'; collectgarbage(); engine.Resources.UnloadUnusedAssets()");
        EXPECT_FALSE(Nil("o"));
        EXPECT_EQ(S().Get("o").As<engine::Object*>()->name(), "mine");
        Run("taken = Make.NameOf(o)");
        EXPECT_EQ(S().Get("taken").As<std::string>(), "mine");
        Run("engine.Object.DestroyImmediate(o); taken = Make.NameOf(o); text = tostring(o)");
        EXPECT_TRUE(Nil("o"));
        EXPECT_EQ(S().Get("taken").As<std::string>(), "nil") << "a destroyed object reads as nil";
        EXPECT_NE(S().Get("text").As<std::string>().find("(destroyed)"), std::string::npos);
        Run("o = nil; engine.Object.Destroy(nil); engine.Resources.UnloadUnusedAssets()");
    }
    EXPECT_EQ(Made(), 0) << "each freed once dropped";
}

TEST_F(OwnershipTest, ADeferredDestroyEndsTheAssetAtTheEndOfTheFrameForTheScriptToo) {
    Run("t = Make.Texture(); engine.Object.Destroy(t)");
    EXPECT_FALSE(Nil("t")) << "deferred to the end of the frame";
    engine::Engine::Get().Step(0.02f);
    EXPECT_TRUE(Nil("t"));
    EXPECT_EQ(Made(), 1) << "the script's userdata still holds the memory: no dangling pointer";
    Run("t = nil");
    engine::Resources::UnloadUnusedAssets();
    EXPECT_EQ(Made(), 0);
}

TEST_F(OwnershipTest, UnloadingFreesWhatOnlyDroppedScriptsHeldAndKeepsWhatAComponentOrTheScriptStillUses) {
    auto object = engine::GameObject::Create("holder");
    auto holder = object->AddComponent<Holder>();
    const int base = engine::LiveObjectCount();
    const auto made = [base] { return engine::LiveObjectCount() - base; };
    Run("kept = Make.Texture(); shown = Make.Texture(); dropped = {}; for i = 1, 50 do dropped[i] = Make.Texture() end");
    holder->texture = S().Get("shown").As<std::shared_ptr<engine::Texture2D>>();
    EXPECT_EQ(made(), 52);
    Run("dropped = nil; shown = nil; engine.Resources.UnloadUnusedAssets()");
    EXPECT_EQ(made(), 2) << "the dropped ones are freed at once";
    EXPECT_FALSE(Nil("kept")) << "held by the script";
    ASSERT_TRUE(holder->texture);
    EXPECT_TRUE(engine::Object::IsAlive(holder->texture.get())) << "referred to by a component";
    EXPECT_EQ(holder->texture->width(), 4);

    holder->texture.reset();
    Run("kept = nil");
    engine::Resources::UnloadUnusedAssets();
    EXPECT_EQ(made(), 0);
}

TEST_F(OwnershipTest, AResourceTheScriptHoldsOutlivesTheUnloadingOfTheResourceCache) {
    // A built-in texture file (docs/formats.md, "Textures"), loaded, handed to the script and
    // let go by C++.
    const std::string root = engine::Application::resourcesPath();
    std::filesystem::create_directories(root + "/Icons");
    std::ofstream(root + "/Icons/star.tex", std::ios::binary)
        << "RTEX 1\n{\"width\":2,\"height\":3,\"format\":\"RGBA32\"}\n" << std::string(2 * 3 * 4, '\x7f');
    auto loaded = engine::Resources::Load<engine::Texture2D>("Icons/star");
    ASSERT_TRUE(loaded);
    S().Set("icon", loaded.get());
    loaded.reset();
    Run("collectgarbage(); engine.Resources.UnloadUnusedAssets()");
    EXPECT_FALSE(Nil("icon")) << "kept while the script holds it";
    Run("w = icon.width");
    EXPECT_EQ(S().Get("w").As<int>(), 2);
    Run("icon = nil; engine.Resources.UnloadUnusedAssets()");
    EXPECT_EQ(Made(), 0);
}

TEST_F(OwnershipTest, ASceneObjectStaysItsScenesAndReadsAsNilOnceDestroyed) {
    auto go = engine::GameObject::Create("hero");
    S().Set("hero", go.get());
    std::weak_ptr<engine::GameObject> watch = go;
    go.reset();
    Run("collectgarbage(); engine.Resources.UnloadUnusedAssets()");
    EXPECT_FALSE(Nil("hero")) << "its scene owns it";
    Run("engine.Object.Destroy(hero)");
    engine::Engine::Get().Step(0.02f);
    EXPECT_TRUE(Nil("hero"));
    EXPECT_TRUE(watch.expired()) << "the script's hold does not keep a destroyed scene object";
    Run("name = tostring(hero)");
    EXPECT_NE(S().Get("name").As<std::string>().find("(destroyed)"), std::string::npos);
}

TEST_F(OwnershipTest, AClosedStateNoLongerTakesPartInUnloadingAndItsAssetsAreFreed) {
    Run("t = Make.Texture()");
    EXPECT_EQ(Made(), 1);
    S().Close();
    EXPECT_EQ(Made(), 0) << "closing the state lets go of what its scripts held";
    EXPECT_NO_THROW(engine::Resources::UnloadUnusedAssets());
}

}  // namespace
