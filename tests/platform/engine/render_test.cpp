// The engine's drawing stand-in: shaders and materials with their properties and files,
// property blocks, per-renderer instances, destroying assets, hierarchy hooks, textures made
// in code, particle systems, and the render pass with its order and composite order.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Application.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

using namespace engine;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<ManualClock>();
        EngineConfig config;
        config.clock = clock_;
        Engine::Start(config);
        // The tests rely on these values: two passes, the default render queue 3000, and _MainTex
        // and _Tint as the only declared properties.
        shader_ = Shader::Create({"Test/FX", 2, true, 3000, {"_MainTex", "_Tint"}});
    }
    void TearDown() override { Engine::Shutdown(); }
    void Step() {
        clock_->Advance(0.1);
        Engine::Get().Step(0.1f);
    }
    std::shared_ptr<ManualClock> clock_;
    std::shared_ptr<Shader> shader_;
};

TEST_F(RenderTest, ShadersAreFoundByNameAndDeclareTheirProperties) {
    EXPECT_EQ(Shader::Find("Test/FX"), shader_);
    EXPECT_EQ(Shader::Find("Missing"), nullptr);
    EXPECT_EQ(shader_->passCount(), 2);
    EXPECT_TRUE(shader_->HasProperty(PropertyToID("_Tint")));
    EXPECT_FALSE(shader_->HasProperty(PropertyToID("_Other")));
    EXPECT_EQ(PropertyToID("_Tint"), PropertyToID("_Tint"));
    EXPECT_NE(PropertyToID("_Tint"), PropertyToID("_tint"));
    // Destroying the shader takes it out of the lookup by name even though shader_ still holds the
    // object.
    DestroyImmediate(shader_.get());
    EXPECT_EQ(Shader::Find("Test/FX"), nullptr);
}

TEST_F(RenderTest, MaterialsKeepTheirValuesAndACopyKeepsThemAll) {
    Material m(shader_, "Glow");
    EXPECT_EQ(m.renderQueue(), 3000);  // the shader's
    m.set_renderQueue(3100);
    m.SetFloat(PropertyToID("_Tint"), 0.5f);
    m.SetVector(PropertyToID("_Area"), {1, 2, 3, 4});
    Matrix4x4 mat;
    mat.m[3] = 7;
    m.SetMatrix(PropertyToID("_M"), mat);
    auto tex = std::make_shared<Texture2D>(2, 2);
    m.SetTexture(PropertyToID("_MainTex"), tex);
    m.EnableKeyword("_UI_CLIP_INPUT");
    // Enabled a second time on purpose: the copy below lists the keyword once, so keywords behave
    // as a set.
    m.EnableKeyword("_UI_CLIP_INPUT");
    // Reset after the setup, so the counters cover only what follows: one material copy and one
    // queue write, the -1 further down. The earlier write of 3100 is not in the count.
    Graphics::ResetStats();
    Material copy(m);
    EXPECT_EQ(Graphics::stats().materialCopies, 1);
    EXPECT_EQ(copy.name(), "Glow");
    EXPECT_EQ(copy.shader(), shader_);
    EXPECT_EQ(copy.renderQueue(), 3100);
    EXPECT_EQ(copy.GetFloat(PropertyToID("_Tint")), 0.5f);
    EXPECT_EQ(copy.GetVector(PropertyToID("_Area")), (Vector4{1, 2, 3, 4}));
    EXPECT_EQ(copy.GetMatrix(PropertyToID("_M")), mat);
    EXPECT_EQ(copy.GetTexture(PropertyToID("_MainTex")), tex);
    EXPECT_THAT(copy.shaderKeywords(), ElementsAre("_UI_CLIP_INPUT"));
    EXPECT_TRUE(copy.HasProperty("_Tint"));
    EXPECT_FALSE(copy.HasProperty("_Area"));  // set, but the shader does not declare it
    EXPECT_NE(copy.GetInstanceID(), m.GetInstanceID());
    copy.DisableKeyword("_UI_CLIP_INPUT");
    EXPECT_FALSE(copy.IsKeywordEnabled("_UI_CLIP_INPUT"));
    EXPECT_TRUE(m.IsKeywordEnabled("_UI_CLIP_INPUT"));
    // Writing -1 removes the material's own queue, and the shader's 3000 applies again. A material
    // without a shader falls back to 2000.
    copy.set_renderQueue(-1);
    EXPECT_EQ(copy.renderQueue(), 3000);
    EXPECT_EQ(Graphics::stats().renderQueueWrites, 1);
    EXPECT_EQ(Material(nullptr).renderQueue(), 2000);
}

TEST_F(RenderTest, MaterialAndShaderFiles) {
    // The shader is registered under the name inside the JSON, not under the "S" passed along. It
    // has to exist before the material is parsed, because the material's file refers to it by that
    // name.
    auto shader = Shader::Parse(R"({"name": "Files/S", "passCount": 3, "renderQueue": 2500, "properties": ["_A"]})", "S", "s.shader.json");
    EXPECT_EQ(Shader::Find("Files/S"), shader);
    auto m = Material::Parse(R"({"shader": "Files/S", "renderQueue": 3001, "floats": {"_A": 2}, "vectors": {"_V": [1, 2, 3, 4]},
                                "matrices": {"_M": [1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1]}, "keywords": ["K"]})",
                             "Mat", "m.mat.json", nullptr);
    EXPECT_EQ(m->name(), "Mat");
    EXPECT_EQ(m->shader(), shader);
    EXPECT_EQ(m->renderQueue(), 3001);
    EXPECT_EQ(m->GetFloat(PropertyToID("_A")), 2.0f);
    EXPECT_EQ(m->GetVector(PropertyToID("_V")), (Vector4{1, 2, 3, 4}));
    // The sixteen numbers are kept in the order in which the file lists them, so index 12 is the 5
    // that opens the last group.
    EXPECT_EQ(m->GetMatrix(PropertyToID("_M")).m[12], 5.0f);
    EXPECT_TRUE(m->IsKeywordEnabled("K"));
    struct Bad {
        const char* text;
        const char* fault;
    };
    // Each broken text is paired with a piece of the message it must cause, either the place in
    // the JSON or the rule that was broken. The last text is not complete JSON, so only the file
    // name is expected.
    for (const Bad& b : {Bad{"[1]", "expected a material"}, Bad{"{\"shader\": \"Nope\"}", "no shader named \"Nope\""},
                         Bad{"{\"renderQueue\": 9000}", "at /renderQueue"}, Bad{"{\"floats\": {\"_A\": \"x\"}}", "at /floats/_A"},
                         Bad{"{\"vectors\": {\"_V\": [1, 2]}}", "a vector needs 4 numbers"}, Bad{"{\"floats\": 3}", "at /floats"},
                         Bad{"{\"matrices\": {\"_M\": [1]}}", "a matrix needs 16 numbers"}, Bad{"{\"keywords\": [\"\"]}", "a keyword needs a name"},
                         Bad{"{", "m.mat.json"}}) {
        try {
            Material::Parse(b.text, "Mat", "m.mat.json", nullptr);
            // Reached only if Parse accepted a broken text. The exception is caught by hand
            // because its message has to be checked as well as its type.
            ADD_FAILURE() << b.text;
        } catch (const ResourceError& e) {
            EXPECT_THAT(e.what(), HasSubstr(b.fault)) << b.text;
            EXPECT_THAT(e.what(), HasSubstr("m.mat.json"));
        }
    }
    for (const char* bad : {"{\"name\": \"\"}", "{\"passCount\": -1}", "{\"properties\": [\"\"]}", "{\"properties\": 3}", "7"}) {
        EXPECT_THROW(Shader::Parse(bad, "", "s.shader.json"), ResourceError) << bad;
    }
}

TEST_F(RenderTest, PropertyBlocksPerRendererAndPerSlot) {
    auto go = GameObject::Create("R");
    auto r = go->AddComponent<MeshRenderer>();
    r->set_sharedMaterials({std::make_shared<Material>(shader_), std::make_shared<Material>(shader_)});
    MaterialPropertyBlock block;
    EXPECT_TRUE(block.isEmpty());
    r->GetPropertyBlock(block);
    EXPECT_TRUE(block.isEmpty());
    block.SetFloat(PropertyToID("_UIAlpha"), 0.5f);
    Graphics::ResetStats();
    r->SetPropertyBlock(block);
    block.SetFloat(PropertyToID("_UIAlpha"), 0.25f);  // the renderer keeps its own copy
    MaterialPropertyBlock read;
    r->GetPropertyBlock(read);
    EXPECT_EQ(read.GetFloat(PropertyToID("_UIAlpha")), 0.5f);
    // The read replaces what the passed block held. Slot 1 has no block of its own yet, so the
    // result is empty and not the renderer-wide block.
    r->GetPropertyBlock(read, 1);
    EXPECT_TRUE(read.isEmpty());
    read.SetVector(PropertyToID("_Area"), {1, 1, 1, 1});
    r->SetPropertyBlock(read, 1);
    r->GetPropertyBlock(block, 1);
    EXPECT_EQ(block.GetVector(PropertyToID("_Area")), (Vector4{1, 1, 1, 1}));
    // Slot 0 is also separate from the renderer-wide block: that one still holds _UIAlpha, yet
    // reading the slot gives an empty block.
    r->GetPropertyBlock(block, 0);
    EXPECT_TRUE(block.isEmpty());
    // The two SetPropertyBlock calls count as writes; reading blocks and changing local ones do
    // not.
    EXPECT_EQ(Graphics::stats().blockWrites, 2);
    block.SetFloat(1, 1.0f);
    block.Clear();
    EXPECT_TRUE(block.isEmpty());
}

TEST_F(RenderTest, MaterialsReadGivesInstancesOnce) {
    auto shared = std::make_shared<Material>(shader_, "Glow");
    auto go = GameObject::Create("R");
    auto r = go->AddComponent<ParticleSystemRenderer>();
    r->set_sharedMaterials({shared, nullptr});
    // Taken before the first read of materials(), since that read creates the instances. The null
    // slot gets none, so the count rises by one only.
    const int live = Material::liveCount();
    // This read changes the renderer: the shared material in the slot is replaced by a copy of its
    // own, and from then on even sharedMaterial() returns that copy.
    const auto& first = r->materials();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]->name(), "Glow (Instance)");
    EXPECT_EQ(first[1], nullptr);
    EXPECT_EQ(r->sharedMaterial(), first[0]);
    EXPECT_TRUE(r->OwnsInstance(first[0].get()));
    auto instance = first[0];
    EXPECT_EQ(r->materials()[0], instance);
    EXPECT_EQ(Material::liveCount(), live + 1);
    // The write reaches the instance alone; the shared material keeps the shader's 3000.
    instance->set_renderQueue(3333);
    EXPECT_EQ(shared->renderQueue(), 3000);
    // A new shared material gets an instance of its own at the next read.
    r->set_sharedMaterial(shared);
    EXPECT_NE(r->material(), instance);
}

TEST_F(RenderTest, DestroyingAssetsAndEditing) {
    auto m = std::make_shared<Material>(shader_);
    const int live = Material::liveCount();
    Destroy(m.get());
    EXPECT_TRUE(Object::IsAlive(m.get()));  // at the end of the frame
    Step();
    EXPECT_FALSE(Object::IsAlive(m.get()));
    // The count drops although m still owns the object, so it follows destruction and not the
    // lifetime of the shared pointer. Destroying the same material again must not lower it a
    // second time.
    EXPECT_EQ(Material::liveCount(), live - 1);
    Destroy(m.get());
    EXPECT_EQ(Material::liveCount(), live - 1);
    // Outside play mode there is no end of frame to wait for: Destroy takes effect at once, for
    // the texture as well as for the game object.
    Application::SetPlaying(false);
    auto t = std::make_shared<Texture2D>(1, 1);
    Destroy(t.get());
    EXPECT_TRUE(t->IsDestroyed());
    auto go = GameObject::Create("G");
    Destroy(go.get());
    EXPECT_TRUE(go->IsDestroyed());
}

class Watcher : public GameBehaviour {
public:
    // Owned by the test and used by the hooks without a null check, so it has to be set right
    // after AddComponent, before anything can fire one.
    std::vector<std::string>* log = nullptr;
    std::string TypeName() const override { return "Watcher"; }

protected:
    void OnTransformChildrenChanged() override { log->push_back(gameObject()->name() + " children"); }
    void OnTransformParentChanged() override { log->push_back(gameObject()->name() + " parent"); }
    void OnWillRenderObject() override { log->push_back(gameObject()->name() + " will render"); }
};

TEST_F(RenderTest, HierarchyHooks) {
    std::vector<std::string> log;
    auto a = GameObject::Create("A");
    auto b = GameObject::Create("B");
    a->AddComponent<Watcher>()->log = &log;
    b->AddComponent<Watcher>()->log = &log;
    auto c = GameObject::Create("C", a.get());
    c->AddComponent<Watcher>()->log = &log;
    auto d = GameObject::Create("D", c.get());
    d->AddComponent<Watcher>()->log = &log;
    // Creating C under A notifies A, and creating D under C notifies C. C and D log nothing about
    // their own parent, because their watchers were added after they had been placed under it.
    EXPECT_THAT(log, ElementsAre("A children", "C children"));
    log.clear();
    c->SetParent(b.get());
    // The old parent hears of the move first, then the new one, then the moved object and its
    // child D, since a change of parent is passed down the subtree.
    EXPECT_THAT(log, ElementsAre("A children", "B children", "C parent", "D parent"));
    log.clear();
    DestroyImmediate(c.get());
    // Only the parent left behind is told; the destroyed C and D log nothing.
    EXPECT_THAT(log, ElementsAre("B children"));
}

class Effect : public GameBehaviour, public IImageEffect {
public:
    std::vector<std::string>* log = nullptr;
    std::string TypeName() const override { return "Effect"; }
    // Logs the camera it is handed, so the test can tell for which camera and at which point of
    // the frame the effect ran.
    void OnRenderImage(Camera& camera) override { log->push_back("image " + camera.gameObject()->name()); }
};

TEST_F(RenderTest, RenderPassOrder) {
    std::vector<std::string> log;
    const int prepare = Graphics::AddRenderHook(RenderStage::Prepare, [&] { log.push_back("prepare"); });
    const int draw = Graphics::AddRenderHook(RenderStage::Draw, [&] { log.push_back("draw"); });
    auto cam2 = GameObject::Create("Cam2");
    cam2->AddComponent<Camera>()->depth = 2;
    cam2->AddComponent<Effect>()->log = &log;
    auto cam1 = GameObject::Create("Cam1");
    auto c1 = cam1->AddComponent<Camera>();
    c1->depth = 1;
    // Clears bit 8 of the mask, so this camera skips layer 8, where Hidden is placed. Cam2 keeps
    // its default mask and sees both objects.
    c1->cullingMask = ~(1 << 8);
    auto seen = GameObject::Create("Seen");
    seen->AddComponent<MeshRenderer>()->set_sharedMaterial(std::make_shared<Material>(shader_));
    seen->AddComponent<Watcher>()->log = &log;
    auto hidden = GameObject::Create("Hidden");
    hidden->layer = 8;
    hidden->AddComponent<MeshRenderer>()->set_sharedMaterial(std::make_shared<Material>(shader_));
    hidden->AddComponent<Watcher>()->log = &log;
    auto empty = GameObject::Create("NoMaterial");
    empty->AddComponent<MeshRenderer>();
    empty->AddComponent<Watcher>()->log = &log;
    Step();
    // After the prepare hook the cameras go by rising depth, not by creation: Cam1 reports Seen
    // alone, then Cam2 reports Seen and Hidden. The draw hook and Cam2's image effect follow.
    // NoMaterial stays silent because its renderer has no material to draw.
    EXPECT_THAT(log, ElementsAre("prepare", "Seen will render", "Seen will render", "Hidden will render", "draw", "image Cam2"));
    // The hooks hold a reference to the local log, so they are removed before it goes out of
    // scope.
    Graphics::RemoveRenderHook(prepare);
    Graphics::RemoveRenderHook(draw);
}

// A stage runs the hooks it had when it began: one removed meanwhile still runs that frame, one
// added meanwhile first runs the next.
TEST_F(RenderTest, HooksChangedDuringAStageTakeEffectTheNextFrame) {
    std::vector<std::string> log;
    // Declared first and captured by reference, because the first hook is registered before the
    // second one has an id.
    int second = 0;
    int added = 0;
    const int first = Graphics::AddRenderHook(RenderStage::Prepare, [&] {
        log.push_back("first");
        // Makes the change only once: on the second frame added already holds an id, and without
        // this check each frame would register one more hook.
        if (added != 0) return;
        Graphics::RemoveRenderHook(second);
        added = Graphics::AddRenderHook(RenderStage::Prepare, [&] { log.push_back("added"); });
    });
    second = Graphics::AddRenderHook(RenderStage::Prepare, [&] { log.push_back("second"); });
    Step();
    EXPECT_THAT(log, ElementsAre("first", "second"));
    log.clear();
    Step();
    EXPECT_THAT(log, ElementsAre("first", "added"));
    Graphics::RemoveRenderHook(first);
    Graphics::RemoveRenderHook(added);
}

TEST_F(RenderTest, CompositeOrderByLayerOrderQueueAndCreation) {
    SortingLayer::Add("Back");
    SortingLayer::Add("Front");
    auto make = [&](const char* name, int queue, const char* layer, int order) {
        auto go = GameObject::Create(name);
        auto r = go->AddComponent<MeshRenderer>();
        auto m = std::make_shared<Material>(shader_);
        m->set_renderQueue(queue);
        r->set_sharedMaterial(m);
        r->set_sortingLayerName(layer);
        r->set_sortingOrder(order);
        return r;
    };
    auto a = make("A", 3005, "Front", 0);
    auto b = make("B", 3001, "Default", 5);
    auto c = make("C", 3009, "Default", 0);
    auto d = make("D", 3002, "Default", 0);
    auto e = make("E", 3002, "Default", 0);
    // The layer "Unknown" was never added, so the renderer ends up on Default instead of failing.
    auto f = make("F", 3000, "Unknown", 0);
    EXPECT_EQ(f->sortingLayerName(), "Default");
    std::vector<std::string> names;
    for (const auto& item : Graphics::CompositeOrder()) names.push_back(item.name);
    // The sort goes by layer, then order, then queue, then creation. A is last because Front comes
    // after Default, and B's order 5 puts it behind the other Default renderers. Those sort by
    // queue as F 3000, D and E 3002, C 3009, and the tie between D and E is settled by creation.
    EXPECT_THAT(names, ElementsAre("F", "D", "E", "C", "B", "A"));
    // A disabled renderer drops out of the list, and the rest keep their places.
    c->set_enabled(false);
    names.clear();
    for (const auto& item : Graphics::CompositeOrder()) names.push_back(item.name);
    EXPECT_THAT(names, ElementsAre("F", "D", "E", "B", "A"));
}

TEST_F(RenderTest, TexturesMadeInCode) {
    Texture2D t(2, 2, TextureFormat::RGBA32, true, "T");
    // The two levels are 2 x 2 and 1 x 1.
    EXPECT_EQ(t.mipmapCount(), 2);
    EXPECT_EQ(t.GetPixel(0, 0), Color::clear());
    t.SetPixel(1, 0, {1, 0.5f, 0, 0.25f});
    t.SetPixel(5, 5, Color::white());  // outside: nothing
    // SetPixel changes only the texture's own pixels; nothing counts as uploaded until Apply.
    EXPECT_EQ(t.uploadCount(), 0);
    t.Apply(false, false);
    EXPECT_EQ(t.uploadCount(), 1);
    EXPECT_FALSE(t.lastUploadUpdatedMipmaps());
    // Pixel (1, 0) is therefore found at row 1, column 1 of the stored data. Its green byte has
    // the index (1 * 2 + 1) * 4 + 1 = 7 + 6 = 13, and 0.5 * 255 = 127.5 is stored as 128.
    const auto& px = t.uploadedPixels();
    // Row 0 from the bottom is the last stored row.
    EXPECT_EQ(px[(1 * 2 + 1) * 4 + 1], 128);
    EXPECT_NEAR(t.GetPixel(1, 0).a, 0.25f, 0.01f);
    // The second argument gives up the readable pixels, so a later SetPixel throws instead of
    // being ignored like a write outside the texture.
    t.Apply(true, true);
    EXPECT_FALSE(t.isReadable());
    EXPECT_THROW(t.SetPixel(0, 0, Color::white()), std::logic_error);
    // A texture without pixels is allowed: the write falls outside and does nothing, Apply still
    // counts as an upload, and there is one mipmap level. Only a negative size is refused.
    Texture2D none(0, 0, TextureFormat::RGBA32, false);
    none.SetPixel(0, 0, Color::white());
    none.Apply();
    EXPECT_EQ(none.uploadCount(), 1);
    EXPECT_EQ(none.mipmapCount(), 1);
    EXPECT_THROW(Texture2D(-1, 1, TextureFormat::RGBA32, false), std::invalid_argument);
}

TEST_F(RenderTest, ParticleSystemsAreAliveUntilTheirTimeRunsOut) {
    auto go = GameObject::Create("P");
    auto ps = go->AddComponent<ParticleSystem>();
    ps->loop = false;
    ps->duration = 1.0f;
    ps->startLifetime = 0.5f;
    EXPECT_FALSE(ps->IsAlive());
    ps->Play();
    EXPECT_TRUE(ps->isPlaying());
    // The system lives for its duration plus one particle lifetime, 1.0 + 0.5 = 1.5 seconds. After
    // 14 steps, at 1.4, it is alive; two more reach 1.6, which avoids a check exactly on the
    // limit.
    for (int i = 0; i < 14; ++i) Step();
    EXPECT_TRUE(ps->IsAlive());
    Step();
    Step();
    EXPECT_FALSE(ps->IsAlive());
    ps->Stop();
    ps->Play();
    // Moves the system's own time to 1.2 without any frames, still short of the 1.5 at which it
    // would end.
    ps->Simulate(1.2f);
    EXPECT_NEAR(ps->time(), 1.2f, 1e-4);
    EXPECT_TRUE(ps->IsAlive());
    ps->loop = true;
    // Stopping ends the emission, not the particles already there: they live on for up to the 0.5
    // seconds of their lifetime, and six steps of 0.1 go past that.
    ps->Stop();
    EXPECT_TRUE(ps->IsAlive());
    for (int i = 0; i < 6; ++i) Step();
    EXPECT_FALSE(ps->IsAlive());
    ps->Play();
    // A looping system that plays has no end, so its time is infinite rather than duration plus
    // lifetime.
    EXPECT_EQ(ps->playingUntil(), std::numeric_limits<double>::infinity());
    // Clearing does not stop the playback, so the looping system still counts as alive.
    ps->Clear();
    EXPECT_TRUE(ps->IsAlive());
}

}  // namespace
