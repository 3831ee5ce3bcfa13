// Clip inputs fed into effects: a widget's rectangle through property blocks or a sprite's clip
// window, a panel's rectangle into its effect renderers (also when the clip moves mid-frame),
// the particle clip-shader table, and the clip slots of skeletons inside clipping panels.

#include <cmath>

#include "engine/Input.h"

#include "support/ui_effect_support.h"

namespace {

using namespace fxtest;

// Absolute tolerance for each component in ExpectVec. Near 1000, where one clip sharpness is
// checked, neighbouring floats are about 6e-5 apart, so there this amounts to asking for the exact
// value.
constexpr float kEps = 1e-5f;

// Reads through a fresh block, so the result comes from the renderer's own property block and not
// from its material. The components are ordered min x, max x, min y, max y, unlike the _Area
// vector of the particle clippers.
engine::Vector4 BlockArea(const engine::Renderer& r) {
    engine::MaterialPropertyBlock block;
    r.GetPropertyBlock(block);
    return block.GetVector(engine::PropertyToID("_WorldPanelClipArea"));
}
// Uses non-fatal checks, so one call reports every component that is off, each tagged with the
// caller's text.
void ExpectVec(engine::Vector4 got, engine::Vector4 want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, kEps) << what;
    EXPECT_NEAR(got.y, want.y, kEps) << what;
    EXPECT_NEAR(got.z, want.z, kEps) << what;
    EXPECT_NEAR(got.w, want.w, kEps) << what;
}
json Mesh(std::vector<std::string> materials) { return C("MeshRenderer", {{"materials", MaterialRefs(materials)}}); }

// ---- ModifyRenderClip

TEST_F(UIEffectTest, RenderClipFeedsTheWidgetRectangleShiftedByItsCentre) {
    // 200 x 100 at scale 0.01: world corners (-1, -0.5) and (1, 0.5).
    Spawn(Obj("Fx", json::array({C("UIWidget", {{"width", 200}, {"height", 100}}), Mesh({"Materials/FxA"}), C("ModifyRenderClip")}), json::array(),
              {{"localScale", {0.01, 0.01, 1}}}));
    Step();
    ExpectVec(BlockArea(R("")), {-1.0f, 1.0f, -0.5f, 0.5f}, "zero shift");
    EXPECT_EQ(R("").sharedMaterials()[0], Mat("FxA")) << "no material copy";
    auto& clip = Comp<ModifyRenderClip>("");
    // The centre is in widget units and is scaled to world units: 10 * 0.01 = 0.1, so x goes from
    // -1..1 to -0.9..1.1 while y stays put.
    clip.centerX = 10;
    Step();
    ExpectVec(BlockArea(R("")), {-0.9f, 1.1f, -0.5f, 0.5f}, "centerX 10 at scale 0.01");
    // Another widget, set from outside (as the scripts do), takes over at the next update.
    auto other = engine::GameObject::Create("Other");
    auto w = other->AddComponent<uikit::UIWidget>();
    w->set_width(4);
    w->set_height(2);
    other->localPosition = {10, 0, 0};
    // The widget is 4 x 2 at x = 10 with no scaling, so its rectangle is 10 - 2 to 10 + 2 by -1 to
    // 1. centerX goes back to 0, or the earlier shift would be mixed into these numbers.
    clip.m_widget = w.get();
    clip.centerX = 0;
    Step();
    ExpectVec(BlockArea(R("")), {8.0f, 12.0f, -1.0f, 1.0f}, "the other widget");
    // The feeder still refers to this widget when it is destroyed. The next update has to notice
    // that and leave the block at its last values instead of clearing it.
    engine::DestroyImmediate(other.get());
    Step();
    ExpectVec(BlockArea(R("")), {8.0f, 12.0f, -1.0f, 1.0f}, "no widget: nothing written");
}

// Four objects cover clip types other than the default one. Type 3 writes to a UISprite, and
// without a sprite it logs an error. Type 1 logs an error naming ModifyRenderClipByPanel, and type
// 7 stands for an unknown value. The last two must leave the renderer without a property block.
TEST_F(UIEffectTest, RenderClipDrivesTheSpriteWindowAndLogsEachFaultOncePerComponent) {
    Spawn(Obj("UI", json::array(),
              json::array({Obj("Sprite", json::array({C("UISprite"), C("ModifyRenderClip", {{"m_clipType", 3}, {"centerX", 4}, {"centerY", -2}, {"reduceSize", {6, 8}}})})),
                           Obj("NoSprite", json::array({C("UIWidget"), C("ModifyRenderClip", {{"m_clipType", 3}})})),
                           Obj("Shader", json::array({C("UIWidget"), Mesh({"Materials/FxA"}), C("ModifyRenderClip", {{"m_clipType", 1}})})),
                           Obj("Other", json::array({C("UIWidget"), Mesh({"Materials/FxA"}), C("ModifyRenderClip", {{"m_clipType", 7}})}))})));
    // Several frames run before the errors are counted, so a count of 1 shows that a fault is not
    // logged again on each update.
    Step(4);
    auto& sprite = Comp<uikit::UISprite>("Sprite");
    EXPECT_EQ(sprite.type, uikit::UISprite::Type::ModifyClip);
    EXPECT_EQ(sprite.modifyClipReduceSize(), (engine::Vector2{6, 8}));
    EXPECT_EQ(sprite.modifyClipOffset(), (engine::Vector2{4, -2}));
    EXPECT_EQ(TakeErrors(ModifyRenderClip::kNoSpriteError), 1);
    EXPECT_EQ(TakeErrors("ModifyRenderClipByPanel"), 1);
    EXPECT_FALSE(R("Shader").HasPropertyBlock());
    EXPECT_FALSE(R("Other").HasPropertyBlock());
}

// ---- ModifyRenderClipByPanel

json ClipPanel(json children, int clipping = 1) {
    return PanelRoot(children, {{"clipping", clipping}, {"clipRegion", {0, 0, 400, 200}}});
}
// Builds a child that the panel feeder accepts: an invisible widget together with a mesh renderer.
// The extra components are appended after those two, and the last argument carries object fields
// such as active.
json Fed(const std::string& name, json extra = json::array(), json more = json::object()) {
    json comps = json::array({C("UIInvisibleWidget"), Mesh({"Materials/FxA"})});
    for (auto& c : extra) comps.push_back(c);
    return Obj(name, comps, json::array(), more);
}

TEST_F(UIEffectTest, PanelClipFeedsItsEffectRenderersAndFollowsAMovingClipAtOnce) {
    // The children differ from A in one respect each: Own carries its own ModifyRenderClip, Plain
    // has no UIInvisibleWidget, and Off is inactive. Own and Plain must be left alone, while Off
    // must be fed although it is asleep.
    Spawn(ClipPanel(json::array({Obj("Fx", json::array({C("ModifyRenderClipByPanel")}),
                                     json::array({Fed("A"), Fed("Own", json::array({C("ModifyRenderClip")})),
                                                  Obj("Plain", json::array({Mesh({"Materials/FxB"})})), Fed("Off", json::array(), {{"active", false}})}))})));
    const int area = engine::PropertyToID("_WorldPanelClipArea");
    const int open = engine::PropertyToID("_OpenUIClip");
    Step();
    auto& feeder = Comp<ModifyRenderClipByPanel>("Fx");
    EXPECT_EQ(feeder.panelCount(), 1);
    EXPECT_EQ(feeder.RenderersOf(&Panel()).size(), 2u) << "A and the inactive Off";
    auto corners = Panel().worldCorners();
    // The reference is kept for the rest of the test. It sees later writes because the feeder goes
    // on writing to this same material instance and does not make a new one for each change.
    auto& a = *R("Fx/A").sharedMaterials()[0];
    EXPECT_TRUE(R("Fx/A").OwnsInstance(&a)) << "the renderer's own copy while playing";
    ExpectVec(a.GetVector(area), {corners[0].x, corners[2].x, corners[0].y, corners[2].y}, "A");
    EXPECT_EQ(a.GetFloat(open), 1.0f);
    EXPECT_TRUE(R("Fx/Off").sharedMaterials()[0]->HasVector(area));
    EXPECT_FALSE(R("Fx/Own").sharedMaterials()[0]->HasVector(area)) << "left to its ModifyRenderClip";
    EXPECT_FALSE(R("Fx/Plain").sharedMaterials()[0]->HasVector(area));
    // The shared asset must stay untouched, or other users of FxA would be clipped by this panel
    // as well.
    EXPECT_FALSE(Mat("FxA")->HasVector(area));

    // A scroll moves the clip between frames: written at once, not at the end of the frame.
    Panel().set_clipOffset({50, 0});
    // The corners are read again because the offset moved them. No Step comes between the move and
    // the check, so the write has to happen inside set_clipOffset.
    corners = Panel().worldCorners();
    ExpectVec(a.GetVector(area), {corners[0].x, corners[2].x, corners[0].y, corners[2].y}, "moved");

    // A destroyed renderer is skipped; a destroyed feeder hears no more moves.
    engine::DestroyImmediate(&At("Fx/Off"));
    Panel().set_clipOffset({60, 0});
    engine::DestroyImmediate(&feeder);
    // Marker values that no panel corner here would give. If the destroyed feeder still listened
    // to the panel, the next move or the Step would overwrite them.
    a.SetVector(area, {7, 7, 7, 7});
    Panel().set_clipOffset({70, 0});
    Step();
    ExpectVec(a.GetVector(area), {7, 7, 7, 7}, "after destruction");
}

TEST_F(UIEffectTest, ANonClippingPanelStillGetsItsCornersWithOpenClipZero) {
    Spawn(ClipPanel(json::array({Obj("Fx", json::array({C("ModifyRenderClipByPanel")}), json::array({Fed("A")}))}), 0));
    Step();
    auto& a = *R("Fx/A").sharedMaterials()[0];
    const auto corners = Panel().worldCorners();
    ExpectVec(a.GetVector(engine::PropertyToID("_WorldPanelClipArea")), {corners[0].x, corners[2].x, corners[0].y, corners[2].y}, "corners");
    EXPECT_EQ(a.GetFloat(engine::PropertyToID("_OpenUIClip")), 0.0f);
    // The zero alone could be what an unset property reads as, so this checks that the flag was
    // really written.
    EXPECT_TRUE(a.HasFloat(engine::PropertyToID("_OpenUIClip")));
}

// ---- particle clip shaders

struct SwapCase {
    const char* shader;
    const char* clipper;   // ParticleClipper
    const char* system;    // ParticleSystemClipper
    const char* system1;   // ParticleSystemClipper1
};
constexpr const char* kSame = nullptr;  // the shader stays
// The expected swaps, written out as the designers' table has them.
const std::vector<SwapCase>& SwapTable() {
    // Each clipper has its own column because the same source can end differently:
    // DisturbanceAddMaskClip stays under ParticleClipper but becomes an area clip shader under the
    // other two. The last row stands for any name without a rule of its own and gives the fallback
    // of each component.
    static const std::vector<SwapCase> t = {
        {"VesperilShader/Particles/Additive", "VesperilShader/Particles/AdditiveClip", "VesperilShader/Particles/AdditiveClip", "VesperilShader/Particles/AdditiveClip"},
        {"VesperilShader/Particles/AdditiveClip", kSame, kSame, kSame},
        {"VesperilShader/Particles/Alpha Blended", "VesperilShader/Particles/Alpha Blended Clip", "VesperilShader/Particles/Alpha Blended Clip",
         "VesperilShader/Particles/Alpha Blended Clip"},
        {"VesperilShader/Particles/Alpha Blended Clip", kSame, kSame, kSame},
        {"VesperilShader/Particles/DisturbanceAddMask", "VesperilShader/Particles/DisturbanceAddMaskClip", "Ormstead/Particles Additive Area Clip",
         "VesperilShader/Particles DisturbanceAddMask Area Clip"},
        {"VesperilShader/Particles/DisturbanceAddMaskClip", kSame, "Ormstead/Particles Additive Area Clip", "VesperilShader/Particles Additive Area Clip"},
        {"VesperilShader/Particles/ParticleIntensity", "ClipperShader/Particles Additive Area Clip", "Ormstead/Particles Additive Area Clip",
         "VesperilShader/ParticleIntensity Area Clip"},
        {"VesperilShader/Particles/AdditiveAdvanced", kSame, kSame, kSame},
        {"VesperilShader/Particles/AlphaBlendedAdvanced", kSame, kSame, kSame},
        {"MG/Almighty_Additive", "MG/Almighty_AdditiveClip", "MG/Almighty_AdditiveClip", "MG/Almighty_AdditiveClip"},
        {"MG/Almighty_AdditiveClip", kSame, kSame, kSame},
        {"MG/Almighty_Blend", kSame, kSame, kSame},
        {"VesperilShader/Particles Additive Area Clip", "ClipperShader/Particles Additive Area Clip", "Ormstead/Particles Additive Area Clip", kSame},
        {"VesperilShader/Particles DisturbanceAddMask Area Clip", "ClipperShader/Particles Additive Area Clip", "Ormstead/Particles Additive Area Clip", kSame},
        {"VesperilShader/ParticleIntensity Area Clip", "ClipperShader/Particles Additive Area Clip", "Ormstead/Particles Additive Area Clip", kSame},
        {"Ormstead/Particles Additive Area Clip", "ClipperShader/Particles Additive Area Clip", kSame, "VesperilShader/Particles Additive Area Clip"},
        {"Skeleton/Default", kSame, "Ormstead/Particles Additive Area Clip", "VesperilShader/Particles Additive Area Clip"},
        {"Custom/Anything", "ClipperShader/Particles Additive Area Clip", "Ormstead/Particles Additive Area Clip", "VesperilShader/Particles Additive Area Clip"},
    };
    return t;
}

// Fixture for the swap table. PlaceAll builds the scene and records what each renderer should end
// up with, and Check compares after a Step. The roots are kept so that one pass can be torn down
// before the next begins.
class ParticleSwaps : public UIEffectTest {
public:
    struct Placed {
        std::string expected;
        // A plain pointer, valid until the root of its pass is destroyed, so Check must run before
        // that.
        engine::ParticleSystemRenderer* renderer;
        // The material as it was assigned, kept to prove that the swap happens on the renderer's
        // own instance and not on the asset.
        std::shared_ptr<engine::Material> asset;
        // Check reads the source shader name back out of this text by cutting it at " under ", so
        // that separator must stay in step with PlaceAll.
        std::string label;
    };
    // One effect object per table row and component: a 200 x 100 widget at (x, 0), a particle
    // system with a material of the row's shader, and the component.
    std::vector<Placed> PlaceAll(const std::string& missing) {
        std::vector<Placed> placed;
        auto root = engine::GameObject::Create("Effects");
        roots_.push_back(root);
        float x = 0;
        for (const auto& row : SwapTable()) {
            // A source shader that is not registered still has its name.
            auto shader = engine::Shader::Find(row.shader);
            if (!shader) shader = std::make_shared<engine::Shader>(engine::Shader::Desc{row.shader, 1, true, 3000, {"_Area"}});
            // The order must match k below: 0 is ParticleClipper, 1 is ParticleSystemClipper, 2 is
            // ParticleSystemClipper1.
            const char* targets[3] = {row.clipper, row.system, row.system1};
            for (int k = 0; k < 3; ++k) {
                auto go = engine::GameObject::Create(std::string(row.shader) + "#" + std::to_string(k), root.get());
                go->localPosition = {x, 0, 0};
                // Spacing of 1000 gives each 200-wide widget its own rectangle, so a clipper that
                // used a neighbour's widget would be caught. The third object sits at x = 2000 and
                // expects x from 1900 to 2100.
                x += 1000;
                auto w = go->AddComponent<uikit::UIWidget>();
                w->set_width(200);
                w->set_height(100);
                go->AddComponent<engine::ParticleSystem>();
                auto r = go->AddComponent<engine::ParticleSystemRenderer>();
                // One material per object, so a wrong write to a shared asset shows up under the
                // label of the object that caused it.
                auto asset = std::make_shared<engine::Material>(shader, "M");
                r->set_sharedMaterial(asset);
                if (k == 0) {
                    // ParticleClipper is told its root here, before the first Step. The other two
                    // are added without any set-up.
                    go->AddComponent<ParticleClipper>()->rootGo = go.get();
                } else if (k == 1) {
                    go->AddComponent<ParticleSystemClipper>();
                } else {
                    go->AddComponent<ParticleSystemClipper1>();
                }
                // A null target means the shader stays, so the expected name is then the source
                // name.
                std::string expected = targets[k] != nullptr ? targets[k] : row.shader;
                // With an empty name no row matches and the table holds as written. In the second
                // pass MG/Almighty_Additive is expected to stay as it is under all three
                // components.
                if (expected == missing) expected = row.shader;  // a missing target keeps the shader
                placed.push_back({expected, r.get(), asset, std::string(row.shader) + " under component " + std::to_string(k)});
            }
        }
        return placed;
    }
    void Check(const std::vector<Placed>& placed, const char* when) {
        for (const auto& p : placed) {
            auto& m = *p.renderer->sharedMaterials()[0];
            EXPECT_TRUE(p.renderer->OwnsInstance(&m)) << p.label;
            EXPECT_EQ(m.shader()->name(), p.expected) << p.label << " " << when;
            // The label starts with the shader name the asset was created with.
            EXPECT_EQ(p.asset->shader()->name(), p.label.substr(0, p.label.find(" under "))) << "the asset keeps its shader";
            const auto c = p.renderer->gameObject()->GetComponent<uikit::UIWidget>()->worldCorners();
            // _Area is ordered x and y of corner 0, then x and y of corner 2. It is not the min x,
            // max x, min y, max y order that the mesh feeders write.
            ExpectVec(m.GetVector(engine::PropertyToID("_Area")), {c[0].x, c[0].y, c[2].x, c[2].y}, p.label + " _Area");
        }
    }
    std::vector<std::shared_ptr<engine::GameObject>> roots_;
};

TEST_F(ParticleSwaps, EveryTableRowUnderEachComponentAndAgainWithoutTheAlmightyClipShader) {
    // The first pass has every clip shader registered. The second leaves one out to show that a
    // failed lookup keeps the old shader.
    for (const char* missing : {"", "MG/Almighty_AdditiveClip"}) {
        SCOPED_TRACE(std::string("missing: ") + missing);
        // Left out of the registry (the earlier run registered it).
        engine::Shader::ResetRegistry();
        RegisterClipShaders(missing);
        // Registered again after the reset and before PlaceAll, which looks the source shaders up
        // by name.
        engine::Shader::Create({skeleton::SkeletonAnimation::kDefaultShaderName, 1, true, 3000, {"_MainTex"}});
        auto placed = PlaceAll(missing);
        // Fatal on purpose: with an empty list the loop in Check would pass without testing
        // anything.
        ASSERT_EQ(placed.size(), SwapTable().size() * 3);
        Step();
        Check(placed, "after the first frame");
        // On the next updates the swapped shader is itself the source, so the mapping must settle
        // after one step. For example, DisturbanceAddMask under ParticleSystemClipper becomes
        // Ormstead/Particles Additive Area Clip, whose own row says it stays.
        Step(2);
        Check(placed, "a second update changes nothing");
        // The objects of this pass must be gone before the registry is reset, or their clippers
        // would still run in the next pass against a different set of shaders.
        for (auto& r : roots_) engine::DestroyImmediate(r.get());
        roots_.clear();
    }
}

TEST_F(UIEffectTest, AddedAndRemovedParticleSystemsOfTheListClipper) {
    RegisterClipShaders();
    auto root = engine::GameObject::Create("Fx");
    auto w = root->AddComponent<uikit::UIWidget>();
    auto clipper = root->AddComponent<ParticleSystemClipper1>();
    auto inactive = engine::GameObject::Create("Sleeping", root.get());
    inactive->AddComponent<engine::ParticleSystem>();
    inactive->AddComponent<engine::ParticleSystemRenderer>()->set_sharedMaterials(
        {std::make_shared<engine::Material>(engine::Shader::Find("VesperilShader/Particles/Additive")),
         std::make_shared<engine::Material>(engine::Shader::Find("VesperilShader/Particles/Alpha Blended"))});
    // Put to sleep before the first Step, so the clipper has to find this system while it is
    // inactive.
    inactive->SetActive(false);
    Step();
    ASSERT_EQ(clipper->handledRenderers().size(), 1u) << "inactive systems are found too";
    auto* sleeping = clipper->handledRenderers()[0];
    EXPECT_EQ(sleeping->sharedMaterials()[1]->shader()->name(), "VesperilShader/Particles/Alpha Blended Clip") << "every material";

    // Created outside the clipper's hierarchy, so it can enter the list only through
    // AddParticleSystem.
    auto stranger = engine::GameObject::Create("Stranger");
    stranger->AddComponent<engine::ParticleSystem>();
    stranger->AddComponent<engine::ParticleSystemRenderer>()->set_sharedMaterial(
        std::make_shared<engine::Material>(engine::Shader::Find("MG/Almighty_Additive")));
    clipper->RemoveParticleSystem(stranger.get());
    EXPECT_EQ(clipper->handledRenderers().size(), 1u) << "removing what was never added changes nothing";
    // No Step follows before the checks, so the list entry and the shader swap must both come from
    // this call.
    clipper->AddParticleSystem(stranger.get());
    ASSERT_EQ(clipper->handledRenderers().size(), 2u);
    auto* r = stranger->GetComponent<engine::Renderer>().get();
    EXPECT_EQ(r->sharedMaterials()[0]->shader()->name(), "MG/Almighty_AdditiveClip") << "clipped at once";
    // Removal drops the renderer from the list but does not put the earlier shader back.
    clipper->RemoveParticleSystem(stranger.get());
    EXPECT_EQ(clipper->handledRenderers().size(), 1u);
    EXPECT_EQ(r->sharedMaterials()[0]->shader()->name(), "MG/Almighty_AdditiveClip") << "the clip shader stays";
    // Sleeping is the one entry left at this point, so once it is destroyed the next update must
    // leave the list empty.
    engine::DestroyImmediate(inactive.get());
    Step();
    EXPECT_TRUE(clipper->handledRenderers().empty()) << "destroyed renderers are skipped";
    static_cast<void>(w);
    // These objects were made directly and not through Spawn, so the test destroys them itself.
    engine::DestroyImmediate(root.get());
    engine::DestroyImmediate(stranger.get());
}

TEST_F(UIEffectTest, ClipperWithoutWidgetSwapsOnlyWhenRefreshingAndWritesNoArea) {
    RegisterClipShaders();
    // Makes an object with a particle renderer and a ParticleClipper but no widget, so there is no
    // rectangle to take an area from. The caller must hold the returned object and destroy it at
    // the end.
    auto make = [](const std::string& name, bool refresh) {
        auto go = engine::GameObject::Create(name);
        auto r = go->AddComponent<engine::ParticleSystemRenderer>();
        r->set_sharedMaterial(std::make_shared<engine::Material>(engine::Shader::Find("VesperilShader/Particles/Additive")));
        auto c = go->AddComponent<ParticleClipper>();
        c->rootGo = go.get();
        // Set before the first Step, because the two objects are compared from their first update
        // on.
        c->isReFresh = refresh;
        return go;
    };
    auto still = make("Still", false);
    auto refresh = make("Refresh", true);
    Step();
    const auto& a = *still->GetComponent<engine::Renderer>()->sharedMaterials()[0];
    const auto& b = *refresh->GetComponent<engine::Renderer>()->sharedMaterials()[0];
    EXPECT_EQ(a.shader()->name(), "VesperilShader/Particles/Additive");
    EXPECT_EQ(b.shader()->name(), "VesperilShader/Particles/AdditiveClip");
    EXPECT_FALSE(b.HasVector(engine::PropertyToID("_Area")));
    // The renderer is found even when its shader is left alone: collecting and swapping are
    // separate steps.
    EXPECT_EQ(still->GetComponent<ParticleClipper>()->clippedRenderers.size(), 1u);
    // Two more updates search again each time. If results were appended, the list would hold 3
    // entries instead of 1.
    Step(2);
    EXPECT_EQ(refresh->GetComponent<ParticleClipper>()->clippedRenderers.size(), 1u) << "re-found, not appended";
    engine::DestroyImmediate(still.get());
    engine::DestroyImmediate(refresh.get());
}

// ---- skeleton clipping by panels

class SkeletonClip : public UIEffectTest {
public:
    // The base set-up runs first, then the clip shaders are registered, so they are in place
    // before a test spawns its skeletons.
    void SetUp() override {
        UIEffectTest::SetUp();
        RegisterClipShaders();
    }
    // The clip component is listed after the skeleton whose materials it replaces.
    static json Skel(const std::string& name) {
        return Obj(name, json::array({C("MeshRenderer"), Skeleton(), C("SkeletonRendererUIClip")}));
    }
    // A UI root of the given size with a panel below it.
    static json Root(int w, int h, json panel) {
        // The manual size matters because the clip scale is worked out from it and the screen's
        // aspect ratio.
        return Obj("UI", json::array({C("UIRoot", {{"manualWidth", w}, {"manualHeight", h}})}), json::array({panel}));
    }
    SkeletonRendererUIClip& Clip(const std::string& path) { return Comp<SkeletonRendererUIClip>(path); }
    static engine::Vector4 V(const engine::Material& m, const std::string& name) { return m.GetVector(engine::PropertyToID(name)); }
};

// Needs no scene, since ClipScale is computed from its arguments alone. The two candidates are 2 *
// aspect / width and 2 / height. At 16:9 on 1280 x 720 both are about 0.00278, so the choice makes
// no difference.
TEST(SkeletonClipScale, ScreenAgainstRootSize) {
    EXPECT_NEAR(SkeletonRendererUIClip::ClipScale(1920.0f / 1080.0f, 1280, 720), 2.0f / 720.0f, 1e-7f);
    // Narrower than the root: the smaller of the two.
    const float a = 4.0f / 3.0f;
    // Here the width term is about 0.00208 against 0.00278, so the smaller one is the width term.
    EXPECT_FLOAT_EQ(SkeletonRendererUIClip::ClipScale(a, 1280, 720), std::min(2.0f * a / 1280.0f, 2.0f / 720.0f));
    // Wider: the larger.
    const float wide = 21.0f / 9.0f;
    // Here the width term is about 0.00365 against 0.00278. The larger one is again the width
    // term, so the scale follows the screen's aspect on both sides.
    EXPECT_FLOAT_EQ(SkeletonRendererUIClip::ClipScale(wide, 1280, 720), std::max(2.0f * wide / 1280.0f, 2.0f / 720.0f));
}

TEST_F(SkeletonClip, OnePanelFillsSlotZeroAsTheWidgetsAreClipped) {
    // A 2:1 screen on a 400 x 200 root makes both scale candidates 0.01, which keeps the expected
    // numbers round.
    engine::Screen::SetResolution(1280, 640);
    Spawn(Root(400, 200, Obj("Panel", json::array({C("UIPanel", {{"clipping", 1}, {"clipRegion", {0, 0, 400, 200}}})}), json::array({Skel("Hero")}),
                             {{"localPosition", {0.5, 0.25, 0}}})));
    Comp<uikit::UIPanel>("Panel").clipSoftness = {10, 10};
    Step();
    auto& clip = Clip("Panel/Hero");
    // The skeleton uses two atlas materials and each gets its own copy. The check is fatal because
    // entry 0 is read further down.
    ASSERT_EQ(clip.customMaterials().size(), 2u);
    auto& skel = Comp<skeleton::SkeletonAnimation>("Panel/Hero");
    for (const auto& [atlas, copy] : clip.customMaterials()) {
        EXPECT_EQ(copy->name(), "[temp]" + atlas->name());
        EXPECT_EQ(copy->hideFlags(), 60);
        EXPECT_EQ(skel.customMaterialOverride().at(atlas), copy);
        EXPECT_EQ(copy->shader()->name(), "Hidden/Unlit/Skeleton 1");
        // The offset is the panel's position negated, which moves a world point into the panel's
        // space.
        ExpectVec(V(*copy, "_ClipOffset0"), {-0.5f, -0.25f, 0, 0}, "offset");
        // Range z and w are the inverse of the scaled half size: 1 / (200 * 0.01) = 0.5 and 1 /
        // (100 * 0.01) = 1. The x and y parts hold the region's centre, which is 0 here.
        ExpectVec(V(*copy, "_ClipRange0"), {0, 0, 0.5f, 1}, "range");
        // Args x and y are half size over softness, 200 / 10 = 20 and 100 / 10 = 10. Then come the
        // sine and cosine of the angle, 0 and 1 without rotation.
        ExpectVec(V(*copy, "_ClipArgs0"), {20, 10, 0, 1}, "args");
        // One clipping panel fills one slot, matching the number at the end of the shader name.
        EXPECT_FALSE(copy->HasVector(engine::PropertyToID("_ClipRange1")));
    }
    EXPECT_EQ(Mat("Hero")->shader()->name(), skeleton::SkeletonAnimation::kDefaultShaderName) << "the atlas keeps its shader";
    // Softness 0: sharpness 1000; a rotated panel: sin and cos of the reversed angle.
    Comp<uikit::UIPanel>("Panel").clipSoftness = {0, 10};
    At("Panel").localEulerAngles = {0, 0, 90};
    Step();
    const auto& copy = *clip.customMaterials()[0].second;
    EXPECT_NEAR(V(copy, "_ClipArgs0").x, 1000.0f, kEps);
    // The panel is turned by 90 degrees, so the angle used is -90: sine -1, cosine 0. A wrong sign
    // here would turn the clip window the other way.
    EXPECT_NEAR(V(copy, "_ClipArgs0").z, -1.0f, kEps);
    EXPECT_NEAR(V(copy, "_ClipArgs0").w, 0.0f, kEps);
}

// A panel of no width or height clips everything, and the shader inputs stay finite (they were
// infinities and NaN); the next good size gives the usual inputs.
TEST_F(SkeletonClip, APanelOfNoSizeClipsEverythingWithFiniteInputs) {
    engine::Screen::SetResolution(1280, 720);
    Spawn(Root(1280, 720, Obj("Panel", json::array({C("UIPanel", {{"clipping", 1}, {"clipRegion", {10, 20, 400, 200}}})}),
                             json::array({Skel("Hero")}))));
    Step();
    auto& panel = Comp<uikit::UIPanel>("Panel");
    // Taken once and read after each later Step, so this also relies on the component updating its
    // copies in place when the panel's size changes.
    const auto& copy = *Clip("Panel/Hero").customMaterials()[0].second;
    const auto finite = [](engine::Vector4 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w); };
    // The third and fourth components are width and height. The cases are no width, no height,
    // neither, and negative sizes, which must behave like zero.
    for (const engine::Vector4 region : {engine::Vector4{10, 20, 0, 200}, engine::Vector4{10, 20, 400, 0}, engine::Vector4{10, 20, 0, 0},
                                         engine::Vector4{10, 20, -5, -5}}) {
        SCOPED_TRACE(::testing::Message() << region.z << " x " << region.w);
        // Sharpness is a second division by a value that can be zero, so each region is tried with
        // and without softness.
        for (const engine::Vector2 softness : {engine::Vector2{0, 0}, engine::Vector2{4, 4}}) {
            panel.clipSoftness = softness;
            panel.set_baseClipRegion(region);
            Step();
            for (const char* name : {"_ClipOffset0", "_ClipRange0", "_ClipArgs0"}) EXPECT_TRUE(finite(V(copy, name))) << name;
            const engine::Vector4 range = V(copy, "_ClipRange0");
            // The range is the inverse of the half size, so a huge value means a vanishing window.
            // The half size is held at or below kMinClipHalfSize, which gives the lower bound
            // checked here, and just for the axis that has no extent.
            if (region.z <= 0) {
                EXPECT_GE(range.z, 1.0f / SkeletonRendererUIClip::kMinClipHalfSize) << "no width: a zero area";
            }
            if (region.w <= 0) {
                EXPECT_GE(range.w, 1.0f / SkeletonRendererUIClip::kMinClipHalfSize) << "no height: a zero area";
            }
        }
    }
    panel.clipSoftness = {0, 0};
    panel.set_baseClipRegion({0, 0, 400, 200});
    Step();
    // Root and screen have the same shape, so the scale is 2 / 720. The range then comes to 1 /
    // (200 * s) = 1.8 and 1 / (100 * s) = 3.6.
    const float s = 2.0f / 720.0f;
    ExpectVec(V(copy, "_ClipRange0"), {0, 0, 1.0f / (200 * s), 1.0f / (100 * s)}, "a following size works");
}

TEST_F(SkeletonClip, NestedPanelsUseTwoSlotsInnerFirstAndNoClippingUsesNone) {
    engine::Screen::SetResolution(1280, 720);
    // Three skeletons are compared: one under two clipping panels, one under a panel that does not
    // clip, and one with no panel above it.
    Spawn(Obj("All", json::array(),
              json::array({Root(1280, 720, Obj("Outer", json::array({C("UIPanel", {{"clipping", 1}, {"clipRegion", {0, 0, 800, 600}}})}),
                                               json::array({Obj("Inner", json::array({C("UIPanel", {{"clipping", 1}, {"clipRegion", {0, 0, 200, 100}}})}),
                                                                json::array({Skel("Hero")}), {{"localPosition", {0.1, 0.2, 0}}})}),
                                               {{"localPosition", {0.3, 0, 0}}})),
                           Obj("Loose", json::array({C("UIRoot")}),
                               json::array({Obj("Flat", json::array({C("UIPanel")}), json::array({Skel("Hero")}))})),
                           Skel("Outside")})));
    Step();
    const auto& nested = *Clip("UI/Outer/Inner/Hero").customMaterials()[0].second;
    EXPECT_EQ(nested.shader()->name(), "Hidden/Unlit/Skeleton 2");
    // The inner panel's world position is the sum of both local ones, 0.3 + 0.1 = 0.4 and 0.2,
    // then negated.
    ExpectVec(V(nested, "_ClipOffset0"), {-0.4f, -0.2f, 0, 0}, "slot 0: the inner panel");
    ExpectVec(V(nested, "_ClipOffset1"), {-0.3f, 0, 0, 0}, "slot 1: the outer panel");
    const float s = 2.0f / 720.0f;
    ExpectVec(V(nested, "_ClipRange0"), {0, 0, 1.0f / (100 * s), 1.0f / (50 * s)}, "inner range");
    ExpectVec(V(nested, "_ClipRange1"), {0, 0, 1.0f / (400 * s), 1.0f / (300 * s)}, "outer range");

    const auto& flat = *Clip("Loose/Flat/Hero").customMaterials()[0].second;
    // A panel without clipping still brings the swap to a skeleton clip shader, the variant with
    // zero slots, and no slot inputs are written.
    EXPECT_EQ(flat.shader()->name(), "Hidden/Unlit/Skeleton 0");
    for (const char* p : {"_ClipRange0", "_ClipArgs0", "_ClipOffset0"}) EXPECT_FALSE(flat.HasVector(engine::PropertyToID(p))) << p;

    // A copy exists here too, but it keeps the default skeleton shader because no panel was found.
    const auto& outside = *Clip("Outside").customMaterials()[0].second;
    EXPECT_EQ(outside.shader()->name(), skeleton::SkeletonAnimation::kDefaultShaderName) << "outside every panel: nothing";
}

TEST_F(SkeletonClip, DisablingAndIsClipRemoveTheCopiesAndReEnablingReplacesThemWithoutGrowth) {
    Spawn(Root(1280, 720, Obj("Panel", json::array({C("UIPanel", {{"clipping", 1}})}), json::array({Skel("Hero")}))));
    Step();
    auto& clip = Clip("Panel/Hero");
    auto& skel = Comp<skeleton::SkeletonAnimation>("Panel/Hero");
    EXPECT_EQ(skel.customMaterialOverride().size(), 2u);
    // Both switches of IsClip act inside the setter, as no Step runs before the override map is
    // checked.
    clip.set_IsClip(false);
    EXPECT_TRUE(skel.customMaterialOverride().empty());
    clip.set_IsClip(true);
    EXPECT_EQ(skel.customMaterialOverride().size(), 2u);
    // The baseline is taken while the two copies are alive, so it can be compared with the same
    // state after the loop.
    const int live = engine::Material::liveCount();
    for (int i = 0; i < 10; ++i) {
        // Taken by value, because the entry it comes from is replaced during the round and the old
        // material is examined afterwards.
        const auto before = clip.customMaterials()[0].second;
        clip.set_enabled(false);
        // Disabling must clear the overrides at once, or the skeleton would go on drawing with
        // clipped copies.
        EXPECT_TRUE(skel.customMaterialOverride().empty());
        clip.set_enabled(true);
        Step();
        EXPECT_TRUE(before->IsDestroyed()) << "the previous copies are destroyed";
        EXPECT_NE(clip.customMaterials()[0].second, before);
        EXPECT_EQ(skel.customMaterialOverride().at(Mat("Hero")), clip.customMaterials()[0].second);
    }
    // Two copies are made per round, so leaking them would leave the count 20 higher after ten
    // rounds.
    EXPECT_EQ(engine::Material::liveCount(), live);
    const auto last = clip.customMaterials()[0].second;
    // Destroying the component while it is enabled must clean up like disabling does: the copies
    // go and the skeleton falls back to its atlas materials.
    engine::DestroyImmediate(&clip);
    EXPECT_TRUE(last->IsDestroyed());
    EXPECT_TRUE(skel.customMaterialOverride().empty());
}

}  // namespace
