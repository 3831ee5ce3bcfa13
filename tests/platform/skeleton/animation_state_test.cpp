// Skeleton data, the set-up pose and the animation state: set, add and empty animations,
// queued entries with delays, complete and event callbacks, and the scene component.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Scene.h"
#include "engine/Template.h"
#include "skeleton/Skeleton.h"

namespace {

using skeleton::AnimationState;
using skeleton::SkeletonData;
using skeleton::TrackEntry;

// The events of "attack" are listed out of order on purpose, hit at 0.5 before swing at 0.0, so
// that the tests can tell whether loading sorts them.
std::shared_ptr<SkeletonData> Data() {
    return SkeletonData::FromJson(nlohmann::json::parse(R"({
        "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10, "rotation": 45}],
        "slots": [{"name": "body", "bone": "root", "attachment": "body"}],
        "animations": {
          "attack": {"duration": 1.0, "events": [{"name": "hit", "time": 0.5, "int": 3}, {"name": "swing", "time": 0.0}]},
          "idle": {"duration": 0.5}
        }})"),
                                  "hero");
}

// Records every callback of the state as text.
struct Recorder {
    std::vector<std::string> lines;
    // The handlers keep this recorder's address. It must therefore stay where it is and live until
    // the last call on the state that can raise a callback.
    void Attach(AnimationState& s) {
        s.Start = [this](TrackEntry* e) { lines.push_back("start " + e->animation()->name); };
        s.End = [this](TrackEntry* e) { lines.push_back("end " + e->animation()->name); };
        s.Complete = [this](TrackEntry* e) { lines.push_back("complete " + e->animation()->name); };
        s.EventCallback = [this](TrackEntry*, const skeleton::Event& ev) { lines.push_back("event " + ev.data->name); };
    }
};

TEST(SkeletonData, ReadsBonesSlotsAnimationsAndEventsAndRefusesBadData) {
    auto data = Data();
    ASSERT_EQ(data->bones.size(), 2u);
    EXPECT_EQ(data->bones[1].parent, "root");
    ASSERT_NE(data->FindAnimation("attack"), nullptr);
    EXPECT_FLOAT_EQ(data->FindAnimation("attack")->duration, 1.0f);
    ASSERT_EQ(data->FindAnimation("attack")->events.size(), 2u);
    EXPECT_EQ(data->FindAnimation("attack")->events[0].data->name, "swing") << "ordered by time";
    EXPECT_EQ(data->FindEvent("hit")->intValue, 3);
    // In order: a root that is no object, a bone without a name, a negative duration, an event at
    // 2 in an animation of length 1, and text for a number. The JSON library's own type errors do
    // not derive from std::invalid_argument, so the loader has to turn the last kind into one.
    for (const char* bad : {R"([])", R"({"bones": [{"x": 1}]})", R"({"animations": {"a": {"duration": -1}}})",
                            R"({"animations": {"a": {"duration": 1, "events": [{"name": "e", "time": 2}]}}})",
                            R"({"animations": {"a": {"duration": "long"}}})"}) {
        EXPECT_THROW(SkeletonData::FromJson(nlohmann::json::parse(bad), "bad"), std::invalid_argument) << bad;
    }
}

TEST(SkeletonPose, GoesBackToTheSetUpPose) {
    skeleton::Skeleton sk(Data());
    // The pose is the skeleton's own and may be changed freely. Going back takes the values from
    // the data again: rotation 45 instead of 90, and the slot's "body".
    sk.FindBone("arm")->rotation = 90;
    sk.FindSlot("body")->attachment = "other";
    sk.SetToSetupPose();
    EXPECT_FLOAT_EQ(sk.FindBone("arm")->rotation, 45);
    EXPECT_FLOAT_EQ(sk.FindBone("arm")->x, 10);
    EXPECT_EQ(sk.FindSlot("body")->attachment, "body");
}

TEST(AnimationStateTest, PlaysCompletesLoopsAndRaisesEventsOnce) {
    AnimationState state(Data());
    Recorder r;
    r.Attach(state);
    auto entry = state.SetAnimation(0, "attack", false);
    int own = 0;
    // The entry's own handler works beside the one on the state, and both hear the single
    // completion.
    entry->Complete = [&](TrackEntry*) { ++own; };
    // The steps reach 0.4, 0.8, 1.2 and 1.6 s. The first raises swing at 0, the second passes hit
    // at 0.5, and the third passes the end at 1.0 and completes. The fourth must add nothing,
    // since an entry that does not loop completes once.
    state.Update(0.4f);
    state.Update(0.4f);
    state.Update(0.4f);
    state.Update(0.4f);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"start attack", "event swing", "event hit", "complete attack"}));
    EXPECT_EQ(own, 1);

    r.lines.clear();
    // The completed attack stayed on the track, which is why its end is reported now, when idle
    // replaces it, and before idle's start.
    state.SetAnimation(0, "idle", true);
    state.Update(1.2f);  // two loops and a bit, in one step
    EXPECT_EQ(r.lines, (std::vector<std::string>{"end attack", "start idle", "complete idle", "complete idle"}));
    EXPECT_THROW(state.SetAnimation(0, "fly", false), std::invalid_argument);
    EXPECT_THROW(state.SetAnimation(-1, "idle", false), std::invalid_argument);
}

TEST(AnimationStateTest, QueuedEntriesFollowAfterTheirDelay) {
    AnimationState state(Data());
    Recorder r;
    r.Attach(state);
    state.SetAnimation(0, "idle", false);
    // A delay of 0 on a queued entry counts from the end of the entry before it, so with idle
    // lasting 0.5 s the stored delay becomes 0.5 + 0.
    auto next = state.AddAnimation(0, "attack", false, 0.0f);
    EXPECT_FLOAT_EQ(next->delay, 0.5f) << "after the last entry completes";
    state.Update(0.3f);
    EXPECT_EQ(state.GetCurrent(0)->animation()->name, "idle");
    // At 0.6 s the queue has passed 0.5, and the new entry takes over the remaining 0.1 s as its
    // track time, so no time is lost between the two. This update raises no swing event, although
    // its time 0 already lies behind the entry.
    state.Update(0.3f);
    EXPECT_EQ(state.GetCurrent(0), next.get());
    EXPECT_NEAR(next->trackTime(), 0.1f, 1e-5f);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"start idle", "complete idle", "end idle", "start attack"}));

    // A delayed first entry on an empty track waits before it starts.
    auto late = state.AddAnimation(1, "idle", false, 0.2f);
    // Only 0.1 s of the 0.2 s delay has passed. The entry is already the current one of its track,
    // but its time stands at 0 until the delay is over.
    state.Update(0.1f);
    EXPECT_FALSE(state.GetCurrent(1) == nullptr);
    EXPECT_FLOAT_EQ(late->trackTime(), 0.0f);
}

TEST(AnimationStateTest, EmptyAnimationsAndClearingEndTheTracks) {
    AnimationState state(Data());
    Recorder r;
    r.Attach(state);
    state.SetAnimation(0, "attack", true);
    state.SetAnimation(2, "idle", true);
    state.Update(0.1f);
    r.lines.clear();
    auto empty = state.SetEmptyAnimation(0, 0.2f);
    EXPECT_TRUE(empty->isEmptyAnimation());
    // Three steps carry the empty animation past its 0.2 s. It completes once and stays on the
    // track, so its end comes only with the clearing below. Idle has reached 0.4 s of its 0.5 s
    // loop and adds no line.
    state.Update(0.1f);
    state.Update(0.1f);
    state.Update(0.1f);
    EXPECT_EQ(r.lines, (std::vector<std::string>{"end attack", "start <empty>", "complete <empty>"}));
    r.lines.clear();
    // The ends come in track order, 0 and then 2; the unused track 1 between them has nothing to
    // end. Afterwards the count is 0, so the track list itself is empty too.
    state.ClearTracks();
    EXPECT_EQ(r.lines, (std::vector<std::string>{"end <empty>", "end idle"}));
    EXPECT_EQ(state.GetCurrent(0), nullptr);
    EXPECT_EQ(state.trackCount(), 0);

    // Handlers added by others come off by their token.
    state.SetAnimation(0, "idle", false);
    int extra = 0;
    // The added handler does not replace the one the recorder assigned. Its token works once: a
    // second removal finds nothing and returns false.
    auto token = state.AddCompleteHandler([&](TrackEntry*) { ++extra; });
    state.Update(0.6f);
    EXPECT_EQ(extra, 1);
    EXPECT_TRUE(state.RemoveCompleteHandler(token));
    EXPECT_FALSE(state.RemoveCompleteHandler(token));
}

class SkeletonComponentTest : public ::testing::Test {
protected:
    // The component types are registered before any template is parsed, so that the type name
    // "SkeletonAnimation" in the JSON can be resolved.
    void SetUp() override {
        skeleton::RegisterComponents();
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override { engine::Engine::Shutdown(); }
};

TEST_F(SkeletonComponentTest, TemplatesCarryItAndItPlaysFromItsData) {
    auto tmpl = engine::Template::Parse(R"({"components": [{"type": "SkeletonAnimation", "fields": {
            "skeletonDataAsset": {"$asset": "Skeletons/Hero", "type": "DataObject"}, "animationName": "attack", "loop": false}}]})",
        "Hero", "test", [](std::string_view path, engine::ResourceType) -> std::shared_ptr<engine::Object> {
            if (path != "Skeletons/Hero") return nullptr;
            return std::make_shared<engine::DataObject>("Hero", nlohmann::json::parse(
                R"({"animations": {"attack": {"duration": 0.25}}})"));
        });
    // Below an inactive parent the copy is not woken, so the test sees the state between having
    // its data and being initialised, and then calls Initialize by hand. That call also starts
    // "attack" from the animationName field on track 0.
    auto inactive = engine::GameObject::Create("Hidden");
    inactive->SetActive(false);
    auto copy = engine::Instantiate(*tmpl, inactive.get());
    auto sa = copy->GetComponent<skeleton::SkeletonAnimation>();
    ASSERT_NE(sa->skeletonData, nullptr);
    EXPECT_FALSE(sa->valid()) << "not woken yet";
    sa->Initialize(false);
    ASSERT_TRUE(sa->valid());
    EXPECT_EQ(sa->state()->GetCurrent(0)->animation()->name, "attack");
    EXPECT_EQ(sa->skeleton()->appliedAnimation, "attack");

    auto empty = engine::GameObject::Create("NoData")->AddComponent<skeleton::SkeletonAnimation>();
    EXPECT_FALSE(empty->valid()) << "without data there is no state";
    // Here "animations" is an array where an object is needed. The error already comes from
    // parsing the template, and as a ResourceError, although the skeleton data itself reports bad
    // input as std::invalid_argument.
    EXPECT_THROW(engine::Template::Parse(R"({"components": [{"type": "SkeletonAnimation", "fields": {
            "skeletonDataAsset": {"$asset": "Bad", "type": "DataObject"}}}]})", "Bad", "test",
        [](std::string_view, engine::ResourceType) -> std::shared_ptr<engine::Object> {
            return std::make_shared<engine::DataObject>("Bad", nlohmann::json::parse(R"({"animations": []})"));
        }), engine::ResourceError);
}

}  // namespace

namespace {

// Downloaded data and script calls the state must survive: a loop too short to count, a step of
// many loops, and track indices that would size the track list.
TEST(AnimationState, ShortLoopsLongStepsAndTrackIndicesStayBounded) {
    auto data = SkeletonData::FromJson(nlohmann::json::parse(R"({
        "bones": [{"name": "root"}],
        "animations": {"blink": {"duration": 1e-7, "events": [{"name": "tick", "time": 0.0}]}, "idle": {"duration": 0.5}}})"),
                                       "tiny");
    AnimationState state(data);
    Recorder r;
    r.Attach(state);
    state.SetAnimation(0, "blink", true);
    state.Update(0.0f);
    state.Update(1000.0f);  // ten billion loops in one step
    // The count covers both updates so far. However many loops a step spans, the completions
    // reported stay within the limit, so a long step cannot flood the handlers.
    const auto completes = std::count(r.lines.begin(), r.lines.end(), "complete blink");
    EXPECT_GE(completes, 1);
    EXPECT_LE(completes, AnimationState::kMaxLoopsPerUpdate + 1);
    // Near 1000 neighbouring floats lie about 0.00006 apart, far more than this loop of 0.0000001
    // s. Adding one duration would leave the time unchanged, and a walk that waited for it to pass
    // the end would never finish.
    state.Update(1.0f);  // the track time no longer moves by a loop: the walk still ends
    state.SetAnimation(0, "idle", true);
    // 0.75 s holds one full loop of 0.5 s and half of another, so there is one completion.
    state.Update(0.75f);
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), "complete idle"), 1) << "a following animation plays";

    // Valid indices run from 0 to kMaxTracks - 1. The check has to come before the list grows:
    // index 2147483647 would otherwise ask for a list of over two billion tracks. CheckAnimation
    // applies the same limits to index and name without starting anything.
    EXPECT_THROW(state.SetAnimation(AnimationState::kMaxTracks, "idle", true), std::invalid_argument);
    EXPECT_THROW(state.AddAnimation(2147483647, "idle", true, 0.0f), std::invalid_argument);
    EXPECT_THROW(state.SetEmptyAnimation(-1, 0.1f), std::invalid_argument);
    EXPECT_THROW(state.CheckAnimation(0, "nosuch"), std::invalid_argument);
    EXPECT_NO_THROW(state.CheckAnimation(AnimationState::kMaxTracks - 1, "idle"));
    EXPECT_EQ(state.trackCount(), 1) << "a refused index sizes nothing";
    ASSERT_NE(state.GetCurrent(0), nullptr);
    EXPECT_EQ(state.GetCurrent(0)->animation()->name, "idle");
}

}  // namespace
