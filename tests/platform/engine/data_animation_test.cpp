// Animation clips (their JSON form, curves, wrap modes; from the built-in resources and from
// bundle files) and the legacy Animation component playing them frame by frame.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Animation.h"
#include "engine/AnimationClip.h"
#include "engine/AssetBundle.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace fs = std::filesystem;
using engine::AnimatedProperty;
using engine::AnimationClip;
using engine::WrapMode;
using ::testing::HasSubstr;

namespace {

// x of the animated object from 0 to 10 in one second, straight; the child "Glow" switched on
// at 0.5 s.
const char* kSlide = R"({
  "wrapMode": "Once",
  "curves": [
    { "property": "localPosition.x", "keys": [ { "time": 0, "value": 0 }, { "time": 1, "value": 10 } ] },
    { "path": "Glow", "property": "active", "keys": [ { "time": 0, "value": 0 }, { "time": 0.5, "value": 1 } ] }
  ]
})";

// Every call parses the text afresh, so a test may change its clip without touching another's. The
// mode given here replaces the "Once" read from the JSON; set_wrapMode does not alter the curves
// or the length.
std::shared_ptr<AnimationClip> Slide(WrapMode mode = WrapMode::Once) {
    auto clip = AnimationClip::Parse(kSlide, "Slide", "Slide.anim.json");
    clip->set_wrapMode(mode);
    return clip;
}

// Gives the message of a refused clip. A clip that parses yields "(accepted)", which matches no
// expected message, so the failing check shows plainly that nothing was thrown. Exceptions other
// than ResourceError pass through and fail the test by themselves.
std::string ParseError(const std::string& json) {
    try {
        AnimationClip::Parse(json, "Bad", "Bad.anim.json");
    } catch (const engine::ResourceError& e) {
        return e.what();
    }
    return "(accepted)";
}

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/radav_anim_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        config.resourcesRoot = (base_ / "Resources").string();
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            // Other log types are dropped, so warnings_.back() is the latest warning even if
            // something else was logged after it.
            if (type == engine::LogType::Warning) warnings_.push_back(text);
        });
    }
    void TearDown() override {
        // The engine stops first, because its resources root lies inside the directory removed
        // below.
        engine::Engine::Shutdown();
        std::error_code ec;
        // The error_code overload reports a failed removal in ec instead of throwing, so a
        // leftover directory does not fail the test.
        fs::remove_all(base_, ec);
    }
    void Write(const std::string& relative, const std::string& bytes) {
        fs::path file = base_ / relative;
        fs::create_directories(file.parent_path());
        // Binary mode keeps bundle bytes exactly as built. The temporary stream closes at the end
        // of this statement, so the file is complete on disk when Write returns.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // An object "Hero" with the child "Glow" (inactive) and an Animation holding `clip` as "slide".
    std::shared_ptr<engine::Animation> Animated(std::shared_ptr<AnimationClip> clip) {
        hero_ = engine::GameObject::Create("Hero");
        // The returned shared_ptr is dropped at once and the child lives on through its parent, so
        // glow_ may be used only while hero_ has not been destroyed.
        glow_ = engine::GameObject::Create("Glow", hero_.get()).get();
        // Starts switched off, so finding it active later proves that the clip's second curve was
        // applied.
        glow_->SetActive(false);
        auto anim = hero_->AddComponent<engine::Animation>();
        // The component knows the clip by the name given here, "slide", and not by the clip's own
        // name, "Slide". Play, GetState and GetClip all take the added name.
        anim->AddClip(std::move(clip), "slide");
        return anim;
    }
    // Runs one engine frame of dt seconds before time scaling. Tests state each frame's length, so
    // results do not depend on how fast the machine is.
    void Frame(float dt) { engine::Engine::Get().Step(dt); }

    fs::path base_;
    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::string> warnings_;
    std::shared_ptr<engine::GameObject> hero_;
    engine::GameObject* glow_ = nullptr;
};

TEST_F(AnimationTest, ClipFileGivesLengthWrapModeAndCurves) {
    auto clip = AnimationClip::Parse(R"({
      "length": 2,
      "wrapMode": "PingPong",
      "curves": [
        { "property": "localScale.y", "keys": [ { "time": 0, "value": 1 }, { "time": 0.5, "value": 2 }, { "time": 1, "value": 0 } ] },
        { "path": "A/B", "property": "localEulerAngles.z",
          "keys": [ { "time": 0, "value": 0, "out": 0 }, { "time": 1, "value": 1, "in": 0 } ] }
      ]
    })", "Pulse", "Pulse.anim.json");
    EXPECT_EQ(clip->name(), "Pulse");
    EXPECT_EQ(clip->TypeName(), "AnimationClip");
    // The last key is at 1 s, so a declared length may be longer than the curves and wins over
    // them.
    EXPECT_FLOAT_EQ(clip->length(), 2.0f);
    EXPECT_EQ(clip->wrapMode(), WrapMode::PingPong);
    ASSERT_EQ(clip->curves().size(), 2u);
    EXPECT_EQ(clip->curves()[1].path, "A/B");
    EXPECT_EQ(clip->curves()[1].property, AnimatedProperty::LocalEulerAnglesZ);

    // Without slopes the curve runs straight from key to key and holds its ends.
    const auto& straight = clip->curves()[0].curve;
    struct Case {
        // Between keys the value is interpolated: 0.25 lies halfway from 1 to 2 and gives 1.5, and
        // 0.75 lies halfway from 2 down to 0 and gives 1. The times -1 and 5 lie outside the keys
        // and give the first and last value.
        float time, value;
    } straightCases[] = {{-1.0f, 1.0f}, {0.0f, 1.0f}, {0.25f, 1.5f}, {0.5f, 2.0f}, {0.75f, 1.0f}, {1.0f, 0.0f}, {5.0f, 0.0f}};
    for (const auto& c : straightCases) EXPECT_NEAR(straight.Evaluate(c.time), c.value, 1e-5f) << "t=" << c.time;

    // Flat slopes at both ends: the smooth step 3s^2 - 2s^3.
    const auto& eased = clip->curves()[1].curve;
    // With s = 0.25 this is 3 * 0.0625 - 2 * 0.015625 = 0.15625, where a straight line would give
    // 0.25. The middle point is 0.5 on both, so the two outer points are what tell the curves
    // apart.
    EXPECT_NEAR(eased.Evaluate(0.25f), 0.15625f, 1e-5f);
    EXPECT_NEAR(eased.Evaluate(0.5f), 0.5f, 1e-5f);
    EXPECT_NEAR(eased.Evaluate(0.75f), 0.84375f, 1e-5f);

    // Without "length" the last key sets it; an empty object is an empty clip.
    EXPECT_FLOAT_EQ(Slide()->length(), 1.0f);
    auto empty = AnimationClip::Parse("{}", "Empty", "Empty.anim.json");
    EXPECT_FLOAT_EQ(empty->length(), 0.0f);
    // An unstated mode stays Default and is not turned into Once here; the component settles it
    // when it plays the clip.
    EXPECT_EQ(empty->wrapMode(), WrapMode::Default);
    EXPECT_TRUE(empty->curves().empty());
}

TEST_F(AnimationTest, MalformedClipsNameTheFault) {
    // Messages give the place as a path into the JSON with indexes from 0, so
    // /curves/0/keys/1/time is the time of the second key of the first curve. Text that is not
    // valid JSON has no such path, and its message gives a line instead.
    struct Case {
        // Some rows sit on an edge: two keys at the same time are refused, so times must strictly
        // increase; 1e300 fits a double but not a float; and a missing "path" equals an empty one,
        // which makes the second "active" curve a duplicate.
        std::string json, message;
    } cases[] = {
        {"[1]", "an animation clip must be a JSON object"},
        {"{\"curves\": [", "Bad.anim.json: line 1"},
        {R"({"speed": 1})", "at /speed: unknown member"},
        {R"({"length": -1})", "at /length: the length must be 0 or more"},
        {R"({"length": "1"})", "at /length: expected a number"},
        {R"({"wrapMode": "Forever"})", "at /wrapMode: unknown wrap mode \"Forever\""},
        {R"({"curves": {}})", "at /curves: expected an array"},
        {R"({"curves": [{"keys": [{"time": 0, "value": 1}]}]})", "at /curves/0: a curve needs a \"property\""},
        {R"({"curves": [{"property": "colour.r", "keys": [{"time": 0, "value": 1}]}]})", "at /curves/0/property: unknown property"},
        {R"({"curves": [{"property": "active"}]})", "at /curves/0: a curve needs \"keys\""},
        {R"({"curves": [{"property": "active", "keys": []}]})", "at /curves/0/keys: a curve needs at least one key"},
        {R"({"curves": [{"property": "active", "keys": [{"time": 0}]}]})", "at /curves/0/keys/0: a key needs a \"value\""},
        {R"({"curves": [{"property": "active", "keys": [{"time": 1, "value": 0}, {"time": 1, "value": 1}]}]})",
         "at /curves/0/keys/1/time: keys must come in increasing time order"},
        {R"({"curves": [{"property": "active", "keys": [{"time": -0.5, "value": 0}]}]})", "at /curves/0/keys/0/time: a key's time must be 0 or more"},
        {R"({"curves": [{"property": "active", "keys": [{"time": 0, "value": 1e300}]}]})", "at /curves/0/keys/0/value: the number is out of range"},
        {R"({"curves": [{"property": "active", "keys": [{"time": 0, "value": 0, "ease": 1}]}]})", "at /curves/0/keys/0/ease: unknown member"},
        {R"({"curves": [{"property": "active", "keys": [{"time": 0, "value": 0}]}, {"path": "", "property": "active", "keys": [{"time": 0, "value": 1}]}]})",
         "at /curves/1: a second curve for \"active\""},
        {R"({"curves": [{"path": 3, "property": "active", "keys": [{"time": 0, "value": 0}]}]})", "at /curves/0/path: expected a string"},
    };
    for (const auto& c : cases) {
        std::string error = ParseError(c.json);
        EXPECT_THAT(error, HasSubstr(c.message)) << c.json;
        // Most rows expect just the place and the fault, so the file name is checked here for all
        // of them.
        EXPECT_THAT(error, HasSubstr("Bad.anim.json")) << c.json;
    }
}

TEST_F(AnimationTest, WrapModesPlaceTimesBeyondTheClip) {
    // All rows use a clip one second long. Loop keeps the remainder, with the end counted as the
    // start, so 2.0 gives 0 and -0.25 gives 0.75. PingPong runs back on every second pass: 1.25
    // gives 2 - 1.25 = 0.75, and 2.25 is forward again at 0.25. The other modes clamp to 0..1.
    struct Case {
        WrapMode mode;
        float time, expected;
    } cases[] = {
        {WrapMode::Loop, 1.25f, 0.25f},         {WrapMode::Loop, 2.0f, 0.0f},         {WrapMode::Loop, -0.25f, 0.75f},
        {WrapMode::PingPong, 1.25f, 0.75f},     {WrapMode::PingPong, 2.25f, 0.25f},   {WrapMode::PingPong, 0.5f, 0.5f},
        {WrapMode::ClampForever, 3.0f, 1.0f},   {WrapMode::Once, 3.0f, 1.0f},         {WrapMode::Default, -1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(engine::WrapTime(c.time, 1.0f, c.mode), c.expected, 1e-5f) << engine::ToString(c.mode) << " " << c.time;
    }
    // A clip of no length has one moment only.
    EXPECT_EQ(engine::WrapTime(5.0f, 0.0f, WrapMode::Loop), 0.0f);
    // A remainder by a zero length would be NaN, which equals nothing and would fail here, so the
    // repeating modes need this case handled apart.
    EXPECT_EQ(engine::WrapTime(5.0f, 0.0f, WrapMode::PingPong), 0.0f);
}

TEST_F(AnimationTest, ResourcesAndBundlesCarryClips) {
    // The file carries the ending ".anim.json" while Load below is given the path without it.
    Write("Resources/Anim/Slide.anim.json", kSlide);
    // The fault stays unnoticed until this very clip is loaded; the good clip beside it loads
    // normally.
    Write("Resources/Anim/Broken.anim.json", R"({"curves": [{"property": "nothing"}]})");
    auto clip = engine::Resources::Load<AnimationClip>("Anim/Slide");
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->name(), "Slide");
    EXPECT_EQ(clip->wrapMode(), WrapMode::Once);
    EXPECT_EQ(engine::Resources::Load("Anim/Slide"), clip);  // any type finds it, the same object
    EXPECT_EQ(engine::Resources::Load<engine::Texture2D>("Anim/Slide"), nullptr);
    // A missing file and a wrong type both give null, while a file that exists but is malformed
    // throws. Callers have to handle the two outcomes differently.
    EXPECT_EQ(engine::Resources::Load<AnimationClip>("Anim/None"), nullptr);
    EXPECT_THROW(engine::Resources::Load<AnimationClip>("Anim/Broken"), engine::ResourceError);

    engine::AssetBundleWriter writer;
    writer.Add("Assets/Anim/Slide.anim", engine::AssetType::AnimationClip, kSlide);
    // The writer does not parse what it is given, so the bad length goes into the bundle and comes
    // to light when the asset is loaded.
    writer.Add("Assets/Anim/Broken.anim", engine::AssetType::AnimationClip, "{\"length\": true}");
    writer.Add("Assets/Words.txt", engine::AssetType::Text, "words");
    Write("anim.bundle", writer.Build());
    std::string error;
    auto bundle = engine::AssetBundle::LoadFromFile((base_ / "anim.bundle").string(), 0, &error);
    ASSERT_NE(bundle, nullptr) << error;
    // Entries keep the order in which they were added.
    EXPECT_EQ(bundle->entries()[0].type, engine::AssetType::AnimationClip);
    auto fromBundle = bundle->LoadAsset<AnimationClip>("Assets/Anim/Slide.anim");
    ASSERT_NE(fromBundle, nullptr);
    EXPECT_EQ(fromBundle->name(), "Slide");
    EXPECT_EQ(fromBundle->curves().size(), 2u);
    // The short name finds the same object as the full path did, so the clip is not decoded a
    // second time. Asking for it as a texture, below, gives null.
    EXPECT_EQ(bundle->LoadAsset("Slide", engine::AssetType::AnimationClip), fromBundle);
    EXPECT_EQ(bundle->LoadAsset("Slide", engine::AssetType::Texture), nullptr);
    EXPECT_EQ(bundle->LoadAsset<AnimationClip>("Words"), nullptr);
    // Written out by hand because two parts of the message are checked. Without the ADD_FAILURE, a
    // load that threw nothing would pass unnoticed.
    try {
        bundle->LoadAsset("Assets/Anim/Broken.anim");
        ADD_FAILURE() << "a broken clip loaded";
    } catch (const engine::AssetBundleError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Assets/Anim/Broken.anim"));
        // The bundle's error keeps the clip parser's own position next to the asset's path.
        EXPECT_THAT(e.what(), HasSubstr("at /length"));
    }
    bundle->Unload(false);

    // Type 9 (video clips) is the last known one: a table naming 10 is refused.
    std::string bytes = writer.Build();
    // The type byte directly follows the path text in the table, so its index is where the path
    // starts plus the path's length.
    auto typeAt = bytes.find("Assets/Anim/Slide.anim") + std::string("Assets/Anim/Slide.anim").size();
    bytes[typeAt] = 10;
    EXPECT_THROW(engine::ParseAssetBundleTable(bytes), engine::AssetBundleError);
}

TEST_F(AnimationTest, PlayingAdvancesByScaledTimeUnderEachWrapMode) {
    // The last two columns hold after all frames of the row. Frames of 0.5 and 0.75 add up to 1.25
    // s, a quarter second past the end: Loop stands at 0.25 (x 2.5), PingPong at 0.75 on its way
    // back (x 7.5), and Once and ClampForever show the end (x 10), with ClampForever still
    // playing.
    struct Case {
        WrapMode mode;
        std::vector<float> frames;
        float x;
        bool playing;
    } cases[] = {
        {WrapMode::Once, {0.25f}, 2.5f, true},
        {WrapMode::Once, {0.5f, 0.75f}, 10.0f, false},  // ends showing its last frame
        {WrapMode::Loop, {0.5f, 0.75f}, 2.5f, true},
        {WrapMode::PingPong, {0.5f, 0.75f}, 7.5f, true},
        {WrapMode::ClampForever, {0.5f, 0.75f}, 10.0f, true},
    };
    for (const auto& c : cases) {
        auto anim = Animated(Slide(c.mode));
        ASSERT_TRUE(anim->Play("slide"));
        for (float dt : c.frames) Frame(dt);
        EXPECT_NEAR(hero_->localPosition.x, c.x, 1e-4f) << engine::ToString(c.mode);
        EXPECT_EQ(anim->IsPlaying("slide"), c.playing) << engine::ToString(c.mode);
        // The "active" curve is interpolated like any other and then read as on or off. At 0.25 s
        // it gives 0.5, which already counts as on; the 0.2 s reached further down gives 0.4,
        // which is off.
        EXPECT_TRUE(glow_->activeSelf()) << engine::ToString(c.mode);
        if (!c.playing) {
            // Rewinding does not sample again: the time is back at 0 while the object still stands
            // at x = 10.
            EXPECT_EQ(anim->GetState("slide")->time, 0.0f);  // stopped and rewound
        }
        // Ends this row's object before the next one is made, so no earlier Animation plays on in
        // the following frames.
        engine::DestroyImmediate(hero_.get());
    }

    // The time scale slows the state down; at 0 it stands still.
    auto anim = Animated(Slide(WrapMode::Loop));
    anim->Play("slide");
    engine::Time::SetTimeScale(0.5f);
    Frame(0.4f);
    // A frame of 0.4 s at scale 0.5 moves the state by 0.2 s, which puts x at 2.
    EXPECT_NEAR(anim->GetState("slide")->time, 0.2f, 1e-6f);
    EXPECT_NEAR(hero_->localPosition.x, 2.0f, 1e-4f);
    EXPECT_FALSE(glow_->activeSelf());
    engine::Time::SetTimeScale(0.0f);
    Frame(0.5f);
    EXPECT_NEAR(anim->GetState("slide")->time, 0.2f, 1e-6f);
    // Its state can still be moved and sampled by hand.
    anim->GetState("slide")->set_normalizedTime(0.75f);
    // Sample writes the curves to the object at once, without a frame, so it works while the time
    // scale is 0. Normalized time is a share of the length: 0.75 of one second gives x = 7.5.
    anim->Sample();
    EXPECT_NEAR(hero_->localPosition.x, 7.5f, 1e-4f);
    EXPECT_TRUE(glow_->activeSelf());
}

TEST_F(AnimationTest, PlayStopsTheOthersAndKeepsItsOwnTime) {
    auto anim = Animated(Slide(WrapMode::Loop));
    auto rise = std::make_shared<AnimationClip>("Rise");
    // The empty path aims the curve at the object that holds the Animation. It moves y, which
    // "slide" leaves alone, so the two clips' effects can be told apart.
    rise->SetCurve("", AnimatedProperty::LocalPositionY, engine::AnimationCurve::Linear({{0, 0}, {1, 4}}));
    rise->set_wrapMode(WrapMode::Loop);
    anim->AddClip(rise, "rise");
    EXPECT_EQ(anim->GetClipCount(), 2);
    EXPECT_EQ(anim->GetClip("rise"), rise);
    EXPECT_EQ(anim->GetClip("fall"), nullptr);

    anim->Play("slide");
    Frame(0.25f);
    anim->Play("slide");  // already playing: not rewound
    Frame(0.25f);
    // Two frames of 0.25 s add up to 0.5; had the second Play rewound the state, this would be
    // 0.25.
    EXPECT_NEAR(anim->GetState("slide")->time, 0.5f, 1e-6f);

    anim->Play("rise");
    EXPECT_FALSE(anim->IsPlaying("slide"));
    EXPECT_EQ(anim->GetState("slide")->time, 0.0f);
    Frame(0.5f);
    // Half a second into a rise from 0 to 4 gives y = 2. The x checked next is where "slide" stood
    // at 0.5 s, since stopping a clip does not put its values back.
    EXPECT_NEAR(hero_->localPosition.y, 2.0f, 1e-4f);
    EXPECT_NEAR(hero_->localPosition.x, 5.0f, 1e-4f);  // the stopped clip no longer moves it

    EXPECT_FALSE(anim->Play("fall"));
    // Must be fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(warnings_.empty());
    EXPECT_THAT(warnings_.back(), HasSubstr("no clip named \"fall\" on \"Hero\""));
    EXPECT_TRUE(anim->IsPlaying("rise"));  // a failed Play changes nothing

    anim->Stop();
    EXPECT_FALSE(anim->isPlaying());
    // Stop without a name ends what is playing and rewinds it, just as Play does to the clips it
    // stops.
    EXPECT_EQ(anim->GetState("rise")->time, 0.0f);

    // A clip added again under a name replaces the old one and its state.
    anim->Play("rise");
    anim->AddClip(Slide(), "rise");
    // The new state starts out stopped even though the old one under this name was playing. The
    // count stays at 2 because the name was already there.
    EXPECT_FALSE(anim->IsPlaying("rise"));
    EXPECT_EQ(anim->GetClipCount(), 2);
    EXPECT_EQ(anim->GetClip("rise")->name(), "Slide");

    // A null clip and an empty name are caller errors and throw, unlike playing an unknown name,
    // which warns and returns false.
    EXPECT_THROW(anim->AddClip(nullptr, "none"), std::invalid_argument);
    EXPECT_THROW(anim->AddClip(rise, ""), std::invalid_argument);
}

TEST_F(AnimationTest, ComponentDefaultsCopiesAndTheFactory) {
    // A clip that says Default takes the component's mode; Default there too means Once.
    auto anim = Animated(Slide(WrapMode::Default));
    EXPECT_EQ(anim->EffectiveWrapMode(*anim->GetState("slide")), WrapMode::Once);
    // The mode is set after the clip was added and still takes effect, so it is looked up when
    // needed and not stored in the state by AddClip.
    anim->wrapMode = WrapMode::Loop;
    EXPECT_EQ(anim->EffectiveWrapMode(*anim->GetState("slide")), WrapMode::Loop);
    anim->Play("slide");
    Frame(1.25f);
    // Looping turns 1.25 s into 0.25 s, so x is 2.5; under Once it would be 10.
    EXPECT_NEAR(hero_->localPosition.x, 2.5f, 1e-4f);

    // A copy keeps the clips and its own states; curves with a missing child are skipped.
    auto copy = engine::Instantiate(*hero_);
    auto copied = copy->GetComponent<engine::Animation>();
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied.get(), anim.get());
    // Both components point to one clip object, so changing the clip itself would show in both.
    // Times and playing flags are separate.
    EXPECT_EQ(copied->GetClip("slide"), anim->GetClip("slide"));
    EXPECT_TRUE(copied->IsPlaying("slide"));
    // Leaves the copy's "Glow" curve without a target. The frame below must still apply the x
    // curve.
    engine::DestroyImmediate(copy->FindChild("Glow"));
    // Stops the original alone; the copy plays on, which shows that the states are not shared.
    anim->Stop();
    Frame(0.25f);
    EXPECT_NEAR(hero_->localPosition.x, 2.5f, 1e-4f);
    // The copy took over the original's place in the clip: 0.25 s plus this frame's 0.25 s gives
    // 0.5 s and x = 5. Starting from 0 it would be 2.5.
    EXPECT_NEAR(copy->localPosition.x, 5.0f, 1e-4f);

    ASSERT_TRUE(engine::ComponentFactory::IsRegistered("Animation"));
    auto other = engine::GameObject::Create("Other");
    auto byName = other->AddComponent("Animation");
    // Adding by name returns a pointer to the base type, so the cast is what proves the factory
    // made an Animation.
    EXPECT_NE(std::dynamic_pointer_cast<engine::Animation>(byName), nullptr);
    EXPECT_EQ(other->GetComponent("Animation"), byName);
}

}  // namespace
