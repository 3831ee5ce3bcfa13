// Frame animations: the record reader (keys in any case, malformed downloaded records), loading
// with the atlas template, the per-frame step (several frames in one step, the start delay's
// double count, passes, pauses, the end), and the skeletal animation list.

#include "support/anim_test_support.h"

#include "uikit/Widgets.h"
#include "widgets/FrameAnimPlayer.h"

namespace {

using animtest::json;
using engine::GameObject;

// Records are built as JSON and reach the player as text, so player tests go through the same
// reader as the record tests. The player loads as soon as its object is activated: it reads the
// record, finds the atlas template by animation name, sizes the sprite and shows the first frame.
// After that the tests call Step with chosen times, which makes frame index, leftover time and
// state predictable. Two stages matter throughout: Ready, where the start delay runs, and Playing,
// where frame time is used up. The last test covers a list that queues skeletal animations on one
// track.
json Record(int frames, float delta, json extra = json::object()) {
    json r = {{"Name", "boom"}, {"width", 64}, {"height", 32}, {"Frames", json::array()}};
    // There are six names, so a record can have at most six frames.
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    for (int i = 0; i < frames; ++i) r["Frames"].push_back({{"Name", names[i]}, {"Delta", delta}});
    // Extra keys are written last and replace a default of the same name.
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

class FrameAnimTest : public animtest::AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        // The template must exist before a player is activated, since loading looks it up then. It
        // has sprites for a, b and c; longer records use further names just to count frames.
        WriteJson("FrameEffect/Boom.prefab.json",
                  {{"name", "Boom"},
                   {"components", json::array({{{"type", "UIAtlas"},
                                                {"fields", {{"sprites", json::array({{{"name", "a"}, {"width", 8}, {"height", 8}},
                                                                                     {{"name", "b"}, {"width", 8}, {"height", 8}},
                                                                                     {{"name", "c"}, {"width", 8}, {"height", 8}}})}}}}})}});
    }
    // An object with a sprite and a player set up before it wakes.
    FrameAnimPlayer& Player(const json& record, const std::string& animation = "Boom", bool autoPlay = true,
                            bool withSprite = true) {
        auto go = GameObject::Create("Fx");
        // The object stays inactive while its fields are set, because activation starts the
        // loading and would otherwise read the defaults.
        go->SetActive(false);
        if (withSprite) go->AddComponent<uikit::UISprite>();
        auto p = go->AddComponent<FrameAnimPlayer>();
        p->AnimationName = animation;
        p->IsAutoPlay = autoPlay;
        // A JSON string is passed on as raw text, which lets a test supply a record that does not
        // parse. A null record leaves the player without any text.
        if (!record.is_null()) p->ConfigText = std::make_shared<engine::TextAsset>("boom", record.is_string() ? record.get<std::string>() : record.dump());
        p->onFinish.Add([this](GameObject* g) { finished.push_back(g); });
        go->SetActive(true);
        // The list owns the object. The function returns a reference, which would dangle once the
        // local pointers were gone.
        objects.push_back(go);
        return *p;
    }
    // Steps the player directly from Playing with nothing gathered.
    static void StartPlaying(FrameAnimPlayer& p) {
        p.state = FrameAnimPlayState::Playing;
        p.passTime = 0.0f;
    }
    std::vector<GameObject*> finished;
    std::vector<std::shared_ptr<GameObject>> objects;
};

TEST(FrameAnimationRecord, KeysInAnyCaseAndDefaults) {
    auto r = FrameAnimation::Parse(R"({"NAME":"x","Width":3,"HEIGHT":4,"loopinterval":0.5,"isloop":true,"LOOPTIMES":2,
                                      "endremove":true,"frames":[{"name":"f1","DELTA":0.25},{"Name":"f2"}]})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Name, "x");
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(r->height, 4);
    EXPECT_FLOAT_EQ(r->LoopInterval, 0.5f);
    EXPECT_TRUE(r->IsLoop);
    EXPECT_EQ(r->LoopTimes, 2);
    EXPECT_TRUE(r->EndRemove);
    ASSERT_EQ(r->Frames.size(), 2u);
    EXPECT_EQ(r->Frames[0].Name, "f1");
    EXPECT_FLOAT_EQ(r->Frames[0].Delta, 0.25f);
    EXPECT_FLOAT_EQ(r->Frames[1].Delta, 0.0f) << "a missing key keeps the default";
    auto empty = FrameAnimation::Parse("{}");
    // An empty object is a valid record without frames; the missing frames are reported later, by
    // the player.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->Frames.empty());
}

TEST(FrameAnimationRecord, MalformedRecordsGiveNothing) {
    // One wrong value rejects the whole record. There is no conversion between types: 1 is not a
    // bool and 1.5 is not a count. 3000000000 does not fit a 32-bit int, 1e300 does not fit a
    // float, and a negative Delta is refused.
    for (const char* text : {"", "not json", "[1,2]", "null", "\"text\"", R"({"Frames":3})", R"({"Frames":[1]})",
                             R"({"width":"wide"})", R"({"IsLoop":1})", R"({"LoopTimes":1.5})", R"({"LoopTimes":3000000000})",
                             R"({"Frames":[{"Delta":-0.1}]})", R"({"Frames":[{"Name":7}]})", R"({"LoopInterval":1e300})"}) {
        std::string why;
        EXPECT_FALSE(FrameAnimation::Parse(text, &why)) << text;
        // The reason is filled in for each failure, so a caller has something to log.
        EXPECT_FALSE(why.empty()) << text;
    }
}

TEST_F(FrameAnimTest, LoadsTheAtlasSizesTheSpriteAndPlays) {
    auto& p = Player(Record(3, 0.1f));
    EXPECT_TRUE(p.isInited);
    ASSERT_NE(p.sprite(), nullptr);
    ASSERT_NE(p.sprite()->atlas(), nullptr) << "the atlas of FrameEffect/Boom";
    // The size comes from the record, not from the 8 x 8 sprite in the atlas.
    EXPECT_EQ(p.sprite()->width(), 64);
    EXPECT_EQ(p.sprite()->height(), 32);
    EXPECT_EQ(p.sprite()->spriteName(), "a");
    EXPECT_EQ(p.state, FrameAnimPlayState::Ready) << "auto play";
    // The message is evaluated only when the check fails, and then the list has a first entry.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(FrameAnimTest, OneStepCanAdvanceSeveralFramesAndKeepsTheRest) {
    auto& p = Player(Record(5, 0.1f, {{"IsLoop", true}}));
    StartPlaying(p);
    // 0.25 pays for two frames of 0.1 and leaves 0.05, so the index goes from 0 to 2 in one call.
    p.Step(0.25f);
    EXPECT_EQ(p.frameIndex, 2);
    EXPECT_NEAR(p.passTime, 0.05f, 1e-5f);
    EXPECT_EQ(p.sprite()->spriteName(), "c");
}

TEST_F(FrameAnimTest, TheFrameThatEndsTheStartDelayCountsTwice) {
    auto& p = Player(Record(5, 0.25f, {{"IsLoop", true}}));
    // After the first step 0.375 of the 0.5 delay has passed. The second makes 0.75, which is 0.25
    // over, and adds its 0.375 again for 0.625. Two frames of 0.25 come off, leaving index 2 and
    // 0.125. These fractions are exact in binary, so no rounding blurs the result.
    p.StartDelay = 0.5f;
    p.Step(0.375f);
    EXPECT_EQ(p.state, FrameAnimPlayState::Ready);
    p.Step(0.375f);  // 0.25 over the delay, then the same 0.375 once more
    EXPECT_EQ(p.state, FrameAnimPlayState::Playing);
    EXPECT_EQ(p.frameIndex, 2);
    EXPECT_FLOAT_EQ(p.passTime, 0.125f);
}

TEST_F(FrameAnimTest, PassCountsAndTheEnd) {
    struct Case {
        int loopTimes;
        int passes;
    };
    // A count of 0 runs one pass, just like 1.
    for (const Case& c : std::vector<Case>{{3, 3}, {1, 1}, {0, 1}}) {
        finished.clear();
        auto& p = Player(Record(2, 0.25f, {{"LoopTimes", c.loopTimes}}));
        StartPlaying(p);
        int steps = 0;
        // The limit turns an animation that never ends into a failed check instead of a hanging
        // test.
        while (p.state != FrameAnimPlayState::End && steps < 100) {
            p.Step(0.125f);
            ++steps;
        }
        EXPECT_EQ(finished.size(), 1u) << c.loopTimes;
        // Each pass takes a little over 0.5 s: the step must pass each frame's Delta.
        EXPECT_NEAR(steps * 0.125f, c.passes * 0.5f, 0.25f) << c.loopTimes;
        // The index is reset at the end without the sprite being redrawn, so index 0 goes together
        // with the picture of the last frame.
        EXPECT_EQ(p.frameIndex, 0);
        EXPECT_EQ(p.sprite()->spriteName(), "b") << "without EndRemove the last frame stays";
        EXPECT_NE(p.sprite()->atlas(), nullptr);
        // A second play runs one pass: the count went down in the loaded record.
        p.Play();
        StartPlaying(p);
        steps = 0;
        while (p.state != FrameAnimPlayState::End && steps < 100) {
            p.Step(0.125f);
            ++steps;
        }
        EXPECT_EQ(finished.size(), 2u);
        // One pass needs 0.625. Repeating the three passes of the first case would take more than
        // 1.5 and break this limit.
        EXPECT_LE(steps * 0.125f, 0.75f) << c.loopTimes;
    }
}

TEST_F(FrameAnimTest, EndRemoveTakesTheAtlasAway) {
    auto& p = Player(Record(2, 0.25f, {{"EndRemove", true}}));
    StartPlaying(p);
    // Ten steps make 1.25 s, well past the single pass of 0.5 s.
    for (int i = 0; i < 10; ++i) p.Step(0.125f);
    EXPECT_EQ(p.state, FrameAnimPlayState::End);
    EXPECT_EQ(p.sprite()->atlas(), nullptr);
    EXPECT_EQ(p.sprite()->FillGeometry(), 0) << "nothing stays visible";
}

TEST_F(FrameAnimTest, APauseBetweenPassesNeverShowsFrameZeroAgain) {
    auto& p = Player(Record(3, 0.25f, {{"IsLoop", true}, {"LoopInterval", 0.5f}}));
    StartPlaying(p);
    // The list starts with the frame shown by loading and grows only when the picture changes, so
    // a held frame appears once.
    std::vector<std::string> shown = {p.sprite()->spriteName()};
    // The loop covers 4 s. A pass of 0.75 with its pause of 0.5 takes 1.25, so about three passes
    // are seen.
    for (int i = 0; i < 80; ++i) {
        p.Step(0.05f);
        if (p.sprite()->spriteName() != shown.back()) shown.push_back(p.sprite()->spriteName());
    }
    ASSERT_GE(shown.size(), 6u);
    // The last frame stays up through the pause and through frame 0's time in the next pass, so
    // "c" is followed directly by "b".
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 6),
              (std::vector<std::string>{"a", "b", "c", "b", "c", "b"}));
}

TEST_F(FrameAnimTest, FramesWithoutTimeDoNotSpinForever) {
    // With a Delta of 0 and endless looping, advancing frames never uses up the time, so a loop
    // that waits for the time to run out would not return.
    auto& p = Player(Record(3, 0.0f, {{"IsLoop", true}}));
    StartPlaying(p);
    p.Step(0.1f);  // returns: a pass of zero-length frames takes no time
    EXPECT_EQ(p.state, FrameAnimPlayState::Playing);
}

TEST_F(FrameAnimTest, FailuresAreLoggedAndLeaveNoAnimation) {
    struct Case {
        const char* what;
        json record;
        std::string animation;
        bool sprite;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"empty name", Record(1, 0.1f), "", true, "FrameAnimPlayer.AnimationName must not be empty."},
        {"no record", json(nullptr), "Boom", true, "FrameAnimPlayer.Init. Creating Animation Error."},
        {"malformed record", json("{\"Frames\": [{\"Delta\": \"x\"}]"), "Boom", true, "FrameAnimPlayer.Init. Creating Animation Error."},
        {"no sprite", Record(1, 0.1f), "Boom", false, "FrameAnimPlayer.Init Sprite is not found."},
        {"no atlas template", Record(1, 0.1f), "Nope", true, "FrameAnimPlayer.Init 没有打资源。FrameEffect/Nope"},
    };
    for (const Case& c : cases) {
        errors.clear();
        auto& p = Player(c.record, c.animation, true, c.sprite);
        // The step gives auto play its chance, which must not start a player that failed to load.
        Step();
        EXPECT_TRUE(Errored(c.message)) << c.what;
        EXPECT_FALSE(p.isInited) << c.what;
        p.Play();
        // An explicit Play does not get past a failed load either.
        EXPECT_EQ(p.state, FrameAnimPlayState::NoReady) << c.what;
    }
    errors.clear();
    auto& empty = Player(Record(0, 0.1f));
    // The first message comes from loading, before any step has run.
    EXPECT_EQ(CountErrors("FrameAnimPlayer.Init Frame is less then 1."), 1);
    Step();
    // A record without frames counts as loaded, unlike the failures above, so Play is accepted and
    // reports the problem again.
    EXPECT_TRUE(empty.isInited);
    EXPECT_EQ(CountErrors("FrameAnimPlayer.Init Frame is less then 1."), 2) << "and again on the play after loading";
    empty.Step(1.0f);
    empty.Step(1.0f);
    // Stepping with no frames must not advance the index, since there is no frame it could point
    // to.
    EXPECT_EQ(empty.frameIndex, 0);
}

TEST_F(FrameAnimTest, PlayBeforeLoadingEndsAsAPlay) {
    auto& p = Player(json(nullptr), "Boom", false);
    EXPECT_FALSE(p.isInited);
    p.IsAutoPlay = false;
    p.Play();
    // A play asked for too early is remembered by switching auto play on, so it is not lost while
    // the record is still to be loaded.
    EXPECT_TRUE(p.IsAutoPlay);
}

TEST_F(FrameAnimTest, SkeletonListPlaysTheFirstAndQueuesTheRest) {
    // The skeleton's data must define each name used by the list, because the entries are looked
    // up there when they are queued.
    WriteJson("Skeletons/Bomb.asset.json",
              {{"bones", json::array({{{"name", "root"}}})},
               {"animations", {{"in", {{"duration", 1.0}}}, {"idle", {{"duration", 0.5}}}, {"out", {{"duration", 0.5}}}}},
               {"atlases", json::array()}});
    WriteJson("UI/Bomb.prefab.json",
              {{"name", "Bomb"},
               {"components", json::array({{{"type", "SkeletonAnimation"},
                                            {"fields", {{"skeletonDataAsset", {{"$asset", "Skeletons/Bomb"}, {"type", "DataObject"}}}}}},
                                           {{"type", "SkeletonAnimList"},
                                            {"fields", {{"list", json::array({{{"name", "in"}, {"delay", 0}, {"loop", false}},
                                                                              {{"name", "idle"}, {"delay", 0.25}, {"loop", true}},
                                                                              {{"name", "out"}, {"delay", 2}, {"loop", false}}})}}}}})}});
    auto templ = engine::Resources::Load<GameObject>("UI/Bomb");
    ASSERT_TRUE(templ);
    auto bomb = engine::Instantiate(*templ);
    // The list starts its animations during the step; before it there is no track to inspect.
    Step();
    auto sa = bomb->GetComponent<skeleton::SkeletonAnimation>();
    ASSERT_TRUE(sa && sa->state());
    skeleton::TrackEntry* first = sa->state()->GetCurrent(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->animation()->name, "in");
    // Entries after the first hang from it as a chain, so walking next() gives the order of the
    // list.
    ASSERT_NE(first->next(), nullptr);
    EXPECT_EQ(first->next()->animation()->name, "idle");
    EXPECT_TRUE(first->next()->loop);
    ASSERT_NE(first->next()->next(), nullptr);
    // A looping entry does not close the chain: "out" is queued behind "idle" all the same.
    EXPECT_EQ(first->next()->next()->animation()->name, "out");
    EXPECT_FALSE(first->next()->next()->loop);

    auto plain = GameObject::Create("Plain");
    plain->SetActive(false);
    // Filled while the object is inactive, so the list has an entry when it wakes and the missing
    // skeleton is really what stops it.
    plain->AddComponent<SkeletonAnimList>()->list = {{"in", 0.0f, false}};
    plain->SetActive(true);
    Step();  // no skeleton: nothing happens
    EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
