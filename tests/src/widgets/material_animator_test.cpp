// The material-property animator: sweep times, sampling, the block writer and its fingerprint,
// set-up validation with one warning per invalid spell, the write throttle and held ends that
// cost the renderer nothing, and the group over its drivers.

#include "support/anim_test_support.h"

#include "widgets/MaterialPropertyAnimator.h"

namespace {

using namespace UIMaterialPropertyAnimator;
using engine::GameObject;

// In Simple mode the value is a straight blend between the two ends and curves play no part.
// Delays and value type keep their defaults.
std::shared_ptr<MaterialPropertyAnimTrack> FloatTrack(const std::string& name, float from, float to, float duration = 1.0f,
                                                      bool loop = true) {
    auto t = std::make_shared<MaterialPropertyAnimTrack>();
    t->propertyName = name;
    t->valueMode = MaterialPropertyAnimValueMode::Simple;
    t->floatFrom = from;
    t->floatTo = to;
    t->duration = duration;
    t->loop = loop;
    return t;
}

class MaterialAnimatorTest : public animtest::AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        shader = engine::Shader::Create({"FX/Glow", 1, true, 3000, {"_Glow", "_Tint", "_Other"}});
        material = std::make_shared<engine::Material>(shader, "Glow");
    }
    // An inactive object with a mesh renderer and a driver with the tracks, then activated.
    UIMaterialPropertyAnimatorDriver& Driver(const std::string& name, TrackList tracks, GameObject* parent = nullptr,
                                             bool withMaterial = true) {
        auto go = GameObject::Create(name, parent);
        // The driver validates and plays when it is enabled, so the object stays inactive until
        // material and tracks are set. On an active object it would start with an empty set-up and
        // log a warning.
        go->SetActive(false);
        auto renderer = go->AddComponent<engine::MeshRenderer>();
        if (withMaterial) renderer->set_sharedMaterial(material);
        auto driver = go->AddComponent<UIMaterialPropertyAnimatorDriver>();
        driver->tracks = std::move(tracks);
        go->SetActive(true);
        // The function returns a bare reference, so the fixture holds root objects alive. Children
        // are left to the tree of the parent that was passed in.
        if (parent == nullptr) keep.push_back(go);
        return *driver;
    }
    // Reads back through a fresh block, so tests see what reached the renderer, not what the
    // driver computed.
    float Written(const UIMaterialPropertyAnimatorDriver& d, const char* property) {
        engine::MaterialPropertyBlock block;
        d.renderer()->GetPropertyBlock(block);
        return block.GetFloat(engine::PropertyToID(property));
    }
    std::shared_ptr<engine::Shader> shader;
    std::shared_ptr<engine::Material> material;
    std::vector<std::shared_ptr<GameObject>> keep;
};

TEST(MaterialTrack, SweepTimeTable) {
    // One cycle is 0.5 s of start delay, 1 s of sweep and 0.5 s of end delay, 2 s in all. So 1.0
    // maps to 1.0 - 0.5 = 0.5, 1.9 rests at the end, and 2.25 is 0.25 into the second cycle, back
    // in the start delay.
    MaterialPropertyAnimTrack looping;
    looping.duration = 1.0f;
    looping.startDelay = 0.5f;
    looping.endDelay = 0.5f;
    const std::vector<std::pair<float, float>> cases = {{0.25f, 0.0f}, {1.0f, 0.5f}, {1.5f, 1.0f}, {1.9f, 1.0f}, {2.25f, 0.0f}};
    for (auto [t, expected] : cases) EXPECT_NEAR(looping.MapSweepTime(t), expected, 1e-5f) << t;
    MaterialPropertyAnimTrack once = looping;
    once.loop = false;
    EXPECT_FLOAT_EQ(once.MapSweepTime(0.5f), 0.0f);
    EXPECT_FLOAT_EQ(once.MapSweepTime(9.0f), 1.0f) << "held end";
    MaterialPropertyAnimTrack tiny;
    tiny.duration = 0.0f;
    tiny.loop = false;
    // The result is in seconds, not a fraction from 0 to 1: a held end returns the duration
    // itself.
    EXPECT_FLOAT_EQ(tiny.MapSweepTime(5.0f), 0.0001f) << "duration below 0.0001 counts as 0.0001";
    // This takes raw play time and maps it first: 1.0 less the 0.5 delay, over a duration of 1,
    // gives 0.5.
    EXPECT_NEAR(looping.SampleSimpleLerp01(1.0f), 0.5f, 1e-5f);
}

TEST(MaterialTrack, SamplingCurvesAndSimpleValues) {
    MaterialPropertyAnimTrack t;
    t.floatFrom = 3.0f;
    t.vectorFrom = {1, 2, 3, 4};
    EXPECT_FLOAT_EQ(t.SampleFloat(0.5f), 3.0f) << "a curve without keys gives floatFrom";
    t.floatCurve = engine::AnimationCurve::Linear({{0, 0, 0, 0}, {1, 10, 0, 0}});
    t.yCurve = engine::AnimationCurve::Linear({{0, 0, 0, 0}, {1, 8, 0, 0}});
    EXPECT_NEAR(t.SampleFloat(0.5f), 5.0f, 1e-4f);
    // Components are resolved one at a time: x and w have no keys and keep vectorFrom (1 and 4),
    // while y follows its own curve, half way from 0 to 8.
    const auto v = t.SampleVector4(0.5f);
    EXPECT_FLOAT_EQ(v.x, 1.0f);
    EXPECT_NEAR(v.y, 4.0f, 1e-4f);
    EXPECT_FLOAT_EQ(v.w, 4.0f);
    // Simple mode ignores the curves set above. At a quarter of the sweep x is 1 + (3 - 1) * 0.25
    // = 1.5 and w is 4 + (0 - 4) * 0.25 = 3.
    t.valueMode = MaterialPropertyAnimValueMode::Simple;
    t.vectorTo = {3, 2, 1, 0};
    const auto s = t.SampleVector4(0.25f);
    EXPECT_FLOAT_EQ(s.x, 1.5f);
    EXPECT_FLOAT_EQ(s.w, 3.0f);
}

// One round takes a whole float, where textbook FNV-1a goes byte by byte: the 32 bits are widened
// to 64 with their sign, XORed in, then multiplied by the prime. The sample has to be negative,
// because with a clear top bit sign extension and zero extension give the same hash.
TEST(MaterialWriter, FingerprintIsFnv1aOverSignExtendedFloatBits) {
    std::uint64_t h = MaterialPropertyMpbWriter::FnvOffsetBasis;
    MaterialPropertyMpbWriter::AccumulateHash(-1.0f, h);  // bits 0xBF800000, negative as a 32-bit integer
    const std::uint64_t expected = (14695981039346656037ull ^ 0xFFFFFFFFBF800000ull) * 1099511628211ull;
    EXPECT_EQ(h, expected);
    EXPECT_EQ(MaterialPropertyMpbWriter::FnvOffsetBasis, 0xCBF29CE484222325ull);
}

TEST_F(MaterialAnimatorTest, WritesTracksAndColoursAsVectors) {
    auto glow = FloatTrack("_Glow", 0.0f, 1.0f);
    auto tint = std::make_shared<MaterialPropertyAnimTrack>();
    tint->propertyName = "_Tint";
    tint->valueType = MaterialPropertyAnimValueType::Color;
    tint->valueMode = MaterialPropertyAnimValueMode::Simple;
    tint->vectorFrom = {0, 0, 0, 1};
    tint->vectorTo = {1, 1, 1, 1};
    auto& d = Driver("Fx", {glow, tint});
    ASSERT_TRUE(d.IsSetupValid());
    EXPECT_TRUE(d.IsPlaying()) << "plays on enable";
    // Two frames of 0.25 s reach half of the one-second sweep, so both properties stand at 0.5.
    Step(0.25f, 2);
    EXPECT_NEAR(Written(d, "_Glow"), 0.5f, 1e-4f);
    engine::MaterialPropertyBlock block;
    d.renderer()->GetPropertyBlock(block);
    EXPECT_TRUE(block.HasVector(engine::PropertyToID("_Tint")));
    EXPECT_NEAR(block.GetVector(engine::PropertyToID("_Tint")).x, 0.5f, 1e-4f);
    EXPECT_FALSE(material->HasFloat(engine::PropertyToID("_Glow"))) << "the shared material is untouched";
}

// The second frame reaches the end (0.25 + 0.25 = 0.5 s) and still writes, because the value moves
// from 0.5 to 1. From then on it repeats. The counter is a running total, so the test compares
// differences.
TEST_F(MaterialAnimatorTest, AHeldEndWritesNothingMore) {
    auto& d = Driver("Fx", {FloatTrack("_Glow", 0.0f, 1.0f, 0.5f, false)});
    Step(0.25f);
    const auto before = engine::Graphics::stats().blockWrites;
    Step(0.25f);
    const auto atEnd = engine::Graphics::stats().blockWrites;
    EXPECT_EQ(atEnd, before + 1);
    Step(0.25f, 10);
    EXPECT_EQ(engine::Graphics::stats().blockWrites, atEnd) << "the held end value causes no renderer update";
    EXPECT_FLOAT_EQ(Written(d, "_Glow"), 1.0f);
}

TEST_F(MaterialAnimatorTest, ThrottleAndRates) {
    struct Case {
        bool limit;
        float rate;
        int expectedWrites;  // over 60 frames at 60 per second
    };
    for (const Case& c : std::vector<Case>{{true, 30.0f, 30}, {true, 0.0f, 60}, {true, -5.0f, 60}, {false, 30.0f, 60}}) {
        // The value moves by 100 / 600, about 0.17, on every frame. If it stood still, writes
        // would be skipped as unchanged and the count would no longer measure the throttle.
        auto& d = Driver("Fx", {FloatTrack("_Glow", 0.0f, 100.0f, 10.0f)});
        d.limitUpdateRate = c.limit;
        d.updateRate = c.rate;
        Step(1.0f / 60.0f);  // the changed settings are validated again and written once
        const auto before = engine::Graphics::stats().blockWrites;
        Step(1.0f / 60.0f, 60);
        EXPECT_EQ(engine::Graphics::stats().blockWrites - before, c.expectedWrites) << c.limit << " " << c.rate;
        // The 61 frames are the settling one plus the 60 counted. The throttle holds back writes,
        // not time.
        EXPECT_NEAR(d.playTime(), 61.0f / 60.0f, 1e-3f) << "the clock keeps full precision";
        // The write counter is global, so this driver must be gone before the next case starts
        // counting.
        engine::DestroyImmediate(d.gameObject());
        keep.clear();
    }
}

// A driver holding its end writes nothing per frame; a change to its set-up that leaves the
// values as they are is still validated again the next frame, which writes the block once.
TEST_F(MaterialAnimatorTest, EachSetupChangeIsValidatedTheNextFrame) {
    using Change = std::function<void(UIMaterialPropertyAnimatorDriver&)>;
    struct Case {
        const char* what;
        Change change;
        int writes;
    };
    // What counts is the content of the tracks and their places in the list, not which object
    // holds them. An equal copy costs nothing, while a curve that Simple mode does not read, or a
    // null entry changing place, is a change.
    const std::vector<Case> cases = {
        {"nothing", [](auto&) {}, 0},
        {"an equal copy of the track", [](auto& d) { d.tracks[0] = std::make_shared<MaterialPropertyAnimTrack>(*d.tracks[0]); }, 0},
        {"end delay", [](auto& d) { d.tracks[0]->endDelay = 0.5f; }, 1},
        {"start delay", [](auto& d) { d.tracks[0]->startDelay = 0.25f; }, 1},
        {"duration", [](auto& d) { d.tracks[0]->duration = 0.25f; }, 1},
        {"keys of an unused curve", [](auto& d) { d.tracks[0]->floatCurve = engine::AnimationCurve({{0, 0, 0, 0}}); }, 1},
        {"update rate", [](auto& d) { d.updateRate = 10.0f; }, 1},
        {"the empty place moved", [](auto& d) { std::swap(d.tracks[0], d.tracks[1]); }, 1},
    };
    for (const Case& c : cases) {
        auto& d = Driver("Fx", {FloatTrack("_Glow", 0.0f, 1.0f, 0.5f, false), nullptr});
        // One second is well past the 0.5 s end, so the value stays 1 under each edit: with a
        // start delay of 0.25, the next frame at 1.25 s is still 1.0 s into a 0.5 s sweep. A write
        // counted below therefore comes from validating again.
        Step(0.25f, 4);
        ASSERT_TRUE(d.IsSetupValid()) << c.what;
        const auto before = engine::Graphics::stats().blockWrites;
        c.change(d);
        Step(0.25f);
        EXPECT_EQ(engine::Graphics::stats().blockWrites - before, c.writes) << c.what;
        EXPECT_FLOAT_EQ(Written(d, "_Glow"), 1.0f) << c.what;
        engine::DestroyImmediate(d.gameObject());
        keep.clear();
    }
}

TEST_F(MaterialAnimatorTest, ValidatorTable) {
    auto noShaderMaterial = std::make_shared<engine::Material>(nullptr, "Bare");
    struct Case {
        const char* what;
        std::function<void(engine::MeshRenderer&)> prepare;
        TrackList tracks;
        bool nullTracks;
        std::vector<std::string> issues;
    };
    // An empty property name is a fault in an enabled track. Being disabled, this one must be
    // passed over, both among faulty tracks and beside a valid one.
    auto disabled = FloatTrack("", 0, 1);
    disabled->enabled = false;
    // Without a material or shader there is one message and none about the property name, which
    // cannot be checked then. Track numbers in the messages count from 1, and null or disabled
    // entries give no message.
    const std::vector<Case> cases = {
        {"no material", [](engine::MeshRenderer&) {}, {FloatTrack("_Glow", 0, 1)}, false, {"未指定材质。"}},
        {"no shader", [&](engine::MeshRenderer& r) { r.set_sharedMaterial(noShaderMaterial); }, {FloatTrack("_Glow", 0, 1)},
         false, {"材质无 Shader。"}},
        {"no tracks", [&](engine::MeshRenderer& r) { r.set_sharedMaterial(material); }, {}, false, {"请至少添加一条属性轨道。"}},
        {"absent list", [&](engine::MeshRenderer& r) { r.set_sharedMaterial(material); }, {}, true, {"请至少添加一条属性轨道。"}},
        {"track faults", [&](engine::MeshRenderer& r) { r.set_sharedMaterial(material); },
         {FloatTrack("", 0, 1), nullptr, disabled, FloatTrack("_Glow", 0, 1), FloatTrack("_Glow", 0, 1), FloatTrack("_Nope", 0, 1)},
         false,
         {"轨道[1] 未选择 K 帧属性。", "属性 _Glow 重复，请只保留一条轨道。", "Shader 无属性 _Nope。"}},
        {"valid", [&](engine::MeshRenderer& r) { r.set_sharedMaterial(material); }, {FloatTrack("_Glow", 0, 1), disabled}, false, {}},
    };
    std::vector<std::string> issues;
    // With no renderer, the null track list is not reported as well. The same vector serves the
    // calls below, so the validator has to replace its content, not append to it.
    EXPECT_FALSE(MaterialPropertySetupValidator::TryCollectIssues(nullptr, nullptr, issues));
    EXPECT_EQ(issues, (std::vector<std::string>{"缺少 Renderer。"}));
    for (const Case& c : cases) {
        auto go = GameObject::Create("V");
        auto r = go->AddComponent<engine::MeshRenderer>();
        c.prepare(*r);
        const bool valid = MaterialPropertySetupValidator::TryCollectIssues(r.get(), c.nullTracks ? nullptr : &c.tracks, issues);
        EXPECT_EQ(valid, c.issues.empty()) << c.what;
        EXPECT_EQ(issues, c.issues) << c.what;
    }
}

TEST_F(MaterialAnimatorTest, OneWarningPerInvalidSpell) {
    auto& d = Driver("Broken", {FloatTrack("_Glow", 0, 1), FloatTrack("_Glow", 0, 1)});
    EXPECT_FALSE(d.IsSetupValid());
    EXPECT_FALSE(d.IsPlaying());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "[材质K帧] Broken：属性 _Glow 重复，请只保留一条轨道。");
    Step(0.1f, 5);
    EXPECT_EQ(warnings.size(), 1u) << "the same invalid set-up is not logged again";
    // This failed play and the enabling below may add one warning between them.
    EXPECT_FALSE(d.TryPlay());
    d.set_enabled(false);
    d.set_enabled(true);
    EXPECT_EQ(warnings.size(), 2u) << "a new enable logs again";
    // Mended, it needs a new play, which validates again.
    d.tracks.pop_back();
    // Frames alone do not restart a stopped driver, even once its set-up is valid again.
    Step(0.1f);
    EXPECT_FALSE(d.IsPlaying());
    EXPECT_TRUE(d.TryPlay());
    EXPECT_TRUE(d.IsSetupValid());
    // Broken while playing: the next frame sees the changed fingerprint.
    d.tracks.push_back(FloatTrack("", 0, 1));
    Step(0.1f);
    EXPECT_FALSE(d.IsPlaying());
    EXPECT_EQ(warnings.size(), 3u) << "a new invalid spell";
    std::vector<std::string> issues;
    EXPECT_FALSE(d.TryGetSetupIssues(&issues));
    EXPECT_EQ(issues, (std::vector<std::string>{"轨道[2] 未选择 K 帧属性。"}));
    EXPECT_FALSE(d.TryGetSetupIssues(nullptr));
}

TEST_F(MaterialAnimatorTest, GroupOverItsDrivers) {
    auto root = GameObject::Create("Group");
    auto group = root->AddComponent<UIMaterialPropertyAnimatorGroup>();
    std::vector<std::string> issues;
    EXPECT_FALSE(group->TryGetSetupIssues(&issues));
    EXPECT_EQ(issues, (std::vector<std::string>{UIMaterialPropertyAnimatorGroup::kNoDrivers}));
    EXPECT_FALSE(group->TryPlay()) << "the empty group";
    EXPECT_FALSE(group->TryPreview(&issues));
    EXPECT_EQ(issues, (std::vector<std::string>{"子节点中没有启用的材质 K 帧组件。"}));

    auto& good = Driver("Good", {FloatTrack("_Glow", 0, 1)}, root.get());
    Driver("Bad", {FloatTrack("_Missing", 0, 1)}, root.get());
    auto& hidden = Driver("Hidden", {FloatTrack("_Glow", 0, 1)}, root.get());
    // Hidden began to play when it was activated. Now inactive, it must not make the group count
    // as playing.
    hidden.gameObject()->SetActive(false);
    // Good has been playing since it was enabled; it is stopped so that the group's TryPlay is
    // what starts it again.
    good.Stop();
    EXPECT_FALSE(group->IsPlaying());
    EXPECT_FALSE(group->TryPlay()) << "one driver failed";
    EXPECT_TRUE(good.IsPlaying()) << "every driver was tried";
    EXPECT_FALSE(group->TryGetSetupIssues(&issues));
    EXPECT_EQ(issues, (std::vector<std::string>{"Bad：Shader 无属性 _Missing。"}));
    EXPECT_FALSE(group->TryPreview(&issues)) << "a failure is listed";
    EXPECT_EQ(issues, (std::vector<std::string>{"Bad：Shader 无属性 _Missing。"}));
    EXPECT_TRUE(group->TryPreview(nullptr)) << "without a list one playing driver suffices";
    group->Stop();
    EXPECT_FALSE(group->IsPlaying());
}

}  // namespace
