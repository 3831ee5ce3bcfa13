// The small effect components: the polyline, the number roll, the homing flight, the bomb
// starter, the line widget and the path-tween relay bound through the UI event relay.

#include "src/widgets/support/anim_test_support.h"

#include <typeinfo>

#include "engine/Animation.h"
#include "tween/PathTween.h"
#include "ui/UIEventHandle.h"
#include "ui/UITools.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"
#include "widgets/CrashLiner.h"
#include "widgets/FrameAnimPlayer.h"
#include "widgets/NumberLabelChange.h"
#include "widgets/LineComponents.h"
#include "widgets/PachinkoCommonLineItem.h"
#include "widgets/TargetTrace.h"
#include "widgets/TweenEventRelay.h"
#include "widgets/ZhaDanCtr.h"

namespace {

using animtest::json;
using animtest::Near;
using engine::GameObject;
using engine::Vector3;

// Steps small effect components by hand and checks the numbers they produce: points, label texts,
// speeds, angles and tween factors. Most are driven directly; the bomb starter is built from a
// prefab written by its test, and the last tests bind finishes through UITools and catch them on
// UIEventHandle::objectHandle. That handler list and the binding map are static, so they are
// emptied after each test. Component fields that matter at activation are set while the object is
// inactive or come from the prefab.
class EffectComponentsTest : public animtest::AnimTest {
protected:
    // The handlers hold references to local variables of a test that has already returned, so they
    // are removed before the base teardown can raise anything.
    void TearDown() override {
        UIEventHandle::objectHandle.Clear();
        UITools::UIEventHandleMap().clear();
        AnimTest::TearDown();
    }
    // The raw pointer stays usable because objects keeps a shared owner for as long as the fixture
    // lives.
    GameObject* Make(const std::string& name) {
        objects.push_back(GameObject::Create(name));
        return objects.back().get();
    }
    std::vector<std::shared_ptr<GameObject>> objects;
};

TEST_F(EffectComponentsTest, CrashLinerPointsAndTheLineRenderer) {
    GameObject* go = Make("Liner");
    auto line = go->AddComponent<engine::LineRenderer>();
    auto liner = go->AddComponent<CrashLiner>();
    Step();  // the renderer is found before the first frame
    liner->AddListPoint(3, 4);
    // The same point again is not added, so the list still holds one.
    liner->AddListPoint(3, 4);
    EXPECT_EQ(liner->resultList.size(), 1u);
    EXPECT_EQ(line->positionCount(), 1);
    EXPECT_FLOAT_EQ(line->startWidth, 0.2f);
    EXPECT_FLOAT_EQ(line->endWidth, 0.2f);
    EXPECT_TRUE(Near(line->GetPosition(0), {0, 0, 0})) << "one point is not handed over";
    liner->AddListPoint(3, 5);
    EXPECT_TRUE(Near(line->GetPosition(1), {3, 5, -1}));

    // Twenty points replace the two from before. The end's x of -10 comes out as +10 and z is set
    // to -1, so a step is 10/20 = 0.5 in x and 5/20 = 0.25 in y: the first point is (0.5, 0.25,
    // -1), the last (10, 5, -1).
    liner->GenerateListPoint({0, 0, 0}, {-10, 5, 0});
    ASSERT_EQ(liner->resultList.size(), 20u);
    for (int k = 1; k <= 20; ++k) {
        EXPECT_TRUE(Near(liner->resultList[static_cast<size_t>(k - 1)], {0.5f * k, 0.25f * k, -1.0f})) << k;
    }
    EXPECT_EQ(line->positionCount(), 20);
    EXPECT_TRUE(Near(line->GetPosition(19), {10, 5, -1}));
    liner->GenerateListPoint({2, 0, 0}, {2, 9, 0});
    // The points of the previous line stay in the list; a refused line does not clear them.
    EXPECT_EQ(liner->resultList.size(), 20u) << "equal x: nothing happens";
    liner->ClearLinerData();
    EXPECT_EQ(line->positionCount(), 0);

    GameObject* bare = Make("Bare");
    auto lonely = bare->AddComponent<CrashLiner>();
    Step();
    lonely->AddListPoint(1, 1);
    EXPECT_EQ(lonely->resultList.size(), 1u) << "no renderer: only the list";
}

TEST_F(EffectComponentsTest, NumberRollsUpDownAndRemovesItself) {
    GameObject* go = Make("Coins");
    auto label = go->AddComponent<uikit::UILabel>();
    label->set_text("100");
    UITools::NumLabelChange(go, 200, 1.0f);
    ASSERT_TRUE(go->GetComponent<NumberLabelChange>());
    // Two steps of 0.25 are half of the one-second roll: 100 + (200 - 100) * 0.5 = 150.
    Step(0.25f, 2);
    EXPECT_EQ(label->text(), "150");
    Step(0.25f, 2);
    EXPECT_EQ(label->text(), "200");
    // The target is reached in the step before; the component is looked for one frame later, when
    // it has removed itself.
    Step(0.25f);
    EXPECT_EQ(label->text(), "200");
    EXPECT_FALSE(go->GetComponent<NumberLabelChange>()) << "gone after its roll";

    UITools::NumLabelChange(go, 100, 1.0f);  // a new component, from what the label shows
    // A quarter of the way from 200 down to 100: 200 - 100 * 0.25 = 175.
    Step(0.25f);
    EXPECT_EQ(label->text(), "175") << "counting down";
    go->GetComponent<NumberLabelChange>()->StopChange();
    Step(0.25f, 8);
    EXPECT_EQ(label->text(), "175");
    EXPECT_TRUE(go->GetComponent<NumberLabelChange>()) << "a stopped roll stays";
    // A stopped roll does not remove itself, so it is taken off by hand. The immediate form makes
    // it gone before the next roll is asked for in the same frame.
    engine::DestroyImmediate(go->GetComponent<NumberLabelChange>().get());

    label->set_text("12k");
    UITools::NumLabelChange(go, 50, 1.0f);
    EXPECT_EQ(label->text(), "50") << "a text that is not an integer: the target at once";
    EXPECT_FALSE(go->GetComponent<NumberLabelChange>()) << "removed at once";
    UITools::NumLabelChange(go, 60, 1.0f);  // in the same frame: a roll of its own
    Step(0.5f);
    // Halfway from 50 to 60. The roll that ended at once in the same frame must not get in the way
    // of this one.
    EXPECT_EQ(label->text(), "55");
    engine::DestroyImmediate(go->GetComponent<NumberLabelChange>().get());

    label->set_text("7");
    UITools::NumLabelChange(go, 9, 0.0f);
    Step();
    // Unlike a text that cannot be parsed, a duration of zero does not jump to the target: the
    // label keeps 7 and never shows 9.
    EXPECT_EQ(label->text(), "7") << "no time: nothing";
    EXPECT_THROW(UITools::NumLabelChange(nullptr, 1, 1.0f), std::invalid_argument);
    // Spaces around the number are accepted. 2147483648 is one above the largest 32-bit integer
    // and gives no value instead of wrapping to a negative one.
    EXPECT_EQ(NumberLabelChange::ParseInt32(" -42 "), -42);
    EXPECT_FALSE(NumberLabelChange::ParseInt32("2147483648"));
}

TEST_F(EffectComponentsTest, TargetTraceSpeedsUpAndNotifiesOnce) {
    GameObject* start = Make("Start");
    GameObject* target = Make("Target");
    start->localPosition = {0, -1, 0};
    target->localPosition = {2, -1, 0};
    GameObject* flyer = Make("Flyer");
    auto trace = flyer->AddComponent<TargetTrace>();
    ASSERT_NE(trace->marker(), nullptr);
    EXPECT_EQ(trace->marker()->name(), "targetGO");
    std::vector<int> calls;
    trace->onFinish.Add([&](int v) { calls.push_back(v); });
    trace->Trace(start, target, false);
    EXPECT_FLOAT_EQ(trace->currentSpeed(), 0.5f);
    // Thirty-five steps at 2 % each: 0.5 * 1.02^35 is about 1.0.
    Step(0.02f, 35);
    EXPECT_NEAR(trace->currentSpeed(), 1.0f, 0.01f) << "2 % a step doubles in about 35 steps";
    EXPECT_GT(trace->aimPoint().y, -1.0f) << "a target below y = 0 bulges the arc upwards";
    // The flyer faces the way it moves, with no roll: its right side stays level.
    for (int i = 0; i < 10 && trace->isTracing(); ++i) {
        const Vector3 before = flyer->position();
        Step(0.02f);
        const Vector3 moved = (flyer->position() - before).normalized();
        EXPECT_TRUE(Near(flyer->rotation() * Vector3{0, 0, 1}, moved)) << "step " << i;
        EXPECT_NEAR((flyer->rotation() * Vector3{1, 0, 0}).y, 0.0f, 1e-4f) << "step " << i;
    }
    // The cap lets a flight that never arrives fail the checks below instead of looping forever.
    for (int i = 0; i < 2000 && trace->isTracing(); ++i) Step(0.02f);
    // A flight that arrives reports 1 and then 0; one whose target vanishes, as in the next test,
    // reports just the 0.
    EXPECT_EQ(calls, (std::vector<int>{1, 0}));
    // The last argument of Trace was false, so the flyer is switched off at the end. With true it
    // is destroyed.
    EXPECT_FALSE(flyer->activeSelf());
    EXPECT_LE(Vector3::Distance(flyer->position(), target->position()), 0.1f);
}

TEST_F(EffectComponentsTest, TargetTraceFinishesWhenItsTargetVanishes) {
    GameObject* start = Make("Start");
    // Target and flyer are held here and not through Make: the test must be able to drop its own
    // reference to the target, and it keeps the flyer's so that IsDestroyed can still be asked
    // afterwards.
    auto target = GameObject::Create("Target");
    target->localPosition = {50, 3, 0};
    auto flyer = GameObject::Create("Flyer");
    auto trace = flyer->AddComponent<TargetTrace>();
    // A weak reference, since the marker may be freed together with its component and a plain
    // pointer could not be checked then.
    std::weak_ptr<engine::Object> marker = trace->marker()->weak_from_this();
    std::vector<int> calls;
    trace->onFinish.Add([&](int v) { calls.push_back(v); });
    trace->Trace(start, target.get(), true);
    Step(0.02f, 3);
    // The target is 50 units away and three short steps have passed, so the flight is still under
    // way when it disappears.
    engine::Destroy(target.get());
    target.reset();
    Step(0.02f, 3);
    EXPECT_EQ(calls, (std::vector<int>{0}));
    EXPECT_TRUE(flyer->IsDestroyed()) << "asked to destroy itself";
    EXPECT_TRUE(marker.expired() || marker.lock()->IsDestroyed()) << "the marker goes with the component";
    EXPECT_THROW(Make("Other")->AddComponent<TargetTrace>()->Trace(nullptr, start, false), std::invalid_argument);
}

TEST_F(EffectComponentsTest, ZhaDanCtrStartsItsPartsFromItsAnimationEvent) {
    WriteJson("FrameEffect/Boom.prefab.json",
              {{"name", "Boom"}, {"components", json::array({{{"type", "UIAtlas"}, {"fields", {{"sprites", json::array({{{"name", "a"}}})}}}}})}});
    // Glow carries two tweens but tweenAnim names just the TweenAlpha. The component is expected
    // to collect the TweenPosition beside it too, which makes the two in allTweens.
    WriteJson("UI/Bomb.prefab.json",
              {{"name", "Bomb"},
               {"components", json::array({{{"type", "Animation"}},
                                           {{"type", "ZhaDanCtr"},
                                            {"fields", {{"eap", {{"$ref", "Fx"}, {"component", "FrameAnimPlayer"}}},
                                                        {"anim", {{"$ref", ""}, {"component", "Animation"}}},
                                                        {"tweenAnim", json::array({{{"$ref", "Glow"}, {"component", "TweenAlpha"}}})}}}}})},
               {"children", json::array({{{"name", "Fx"},
                                          {"components", json::array({{{"type", "UISprite"}},
                                                                      {{"type", "FrameAnimPlayer"},
                                                                       {"fields", {{"AnimationName", "Boom"}, {"IsAutoPlay", false}}}}})}},
                                         {{"name", "Glow"},
                                          {"components", json::array({{{"type", "UIWidget"}},
                                                                      {{"type", "TweenAlpha"}, {"fields", {{"from", 0}, {"to", 1}, {"duration", 1}}}},
                                                                      {{"type", "TweenPosition"}, {"fields", {{"duration", 1}}}}})}}})}});
    auto templ = engine::Resources::Load<GameObject>("UI/Bomb");
    ASSERT_TRUE(templ);
    auto bomb = engine::Instantiate(*templ);
    auto ctr = bomb->GetComponent<ZhaDanCtr>();
    ASSERT_TRUE(ctr);
    // Both parts are hidden as soon as the copy exists, before any frame, so they cannot be seen
    // or play ahead of the event.
    EXPECT_FALSE(bomb->FindChild("Fx")->activeSelf());
    EXPECT_FALSE(bomb->FindChild("Glow")->activeSelf());
    EXPECT_EQ(ctr->allTweens.size(), 2u) << "every toolkit tween of the tween's object";
    EXPECT_EQ(ctr->eap->gameObject(), bomb->FindChild("Fx")) << "references point into the copy";
    Step(0.5f);
    // The message calls the method by name, in place of the animation event. Half a second has
    // passed by now, and the factors of 0 below show that the tweens start from the beginning all
    // the same.
    bomb->SendMessage("TriggerCallBack");
    EXPECT_TRUE(bomb->FindChild("Fx")->activeSelf());
    EXPECT_TRUE(bomb->FindChild("Glow")->activeSelf());
    for (auto* t : ctr->allTweens) EXPECT_FLOAT_EQ(t->tweenFactor(), 0.0f) << "reset to the beginning";
    Step(0.5f);
    EXPECT_GT(ctr->allTweens[0]->tweenFactor(), 0.0f) << "and playing forward";
}

// The two line components share one drawing: each is driven the same way here.
template <class Item>
void CheckLineAngleWidthAndFade(GameObject* go) {
    // The same checks run for two types, so a failure has to say which one it belongs to.
    SCOPED_TRACE(typeid(Item).name());
    GameObject* lineObject = GameObject::Create("Tex", go).get();
    auto item = go->AddComponent<Item>();
    auto texture = lineObject->AddComponent<uikit::UITexture>();
    item->line = texture.get();
    struct Case {
        Vector3 end;
        float angle;
        int width;
    };
    // The angle is atan2(y, x) in degrees and the width is the length divided by the 0.5 passed to
    // DrawLine. For (3, 4) that is 53.13 degrees and 5 / 0.5 = 10. Straight left gives -180, not
    // 180, and equal points give angle 0 and width 0.
    for (const Case& c : std::vector<Case>{{{0, -5, 0}, -90.0f, 10}, {{-5, 0, 0}, -180.0f, 10}, {{3, 4, 0}, 53.1301f, 10},
                                           {{0, 0, 0}, 0.0f, 0}}) {
        item->DrawLine({0, 0, 0}, c.end, {1, 0, 0, 1}, 0.5f, 7);
        EXPECT_NEAR(go->localEulerAngles.z, c.angle, 1e-3f) << c.end.x << "," << c.end.y;
        EXPECT_EQ(texture->width(), c.width);
        EXPECT_EQ(item->endPosition, c.end);
    }
    EXPECT_EQ(texture->depth(), 7);
    EXPECT_FLOAT_EQ(texture->color().r, 1.0f);
    // The width divides by this argument, so zero is refused, and before anything is written: the
    // end point and angle checked next are still those of the last case, the line of no length.
    EXPECT_THROW(item->DrawLine({0, 0, 0}, {1, 1, 0}, {}, 0.0f, 1), std::invalid_argument);
    EXPECT_EQ(item->endPosition, (Vector3{0, 0, 0})) << "a refused line changes nothing";
    EXPECT_NEAR(go->localEulerAngles.z, 0.0f, 1e-3f);
    item->BeginTweenAlpha();  // no tween: nothing
    auto fade = lineObject->AddComponent<uikit::TweenAlpha>();
    // Switched off first, so that the check after BeginTweenAlpha shows that the call enabled it.
    fade->set_enabled(false);
    item->lineTweenAlpha = fade.get();
    item->BeginTweenAlpha();
    EXPECT_TRUE(fade->enabled());
    // With its widget destroyed the item still turns and keeps the points.
    engine::DestroyImmediate(texture.get());
    item->DrawLine({0, 0, 0}, {0, 2, 0}, {0, 1, 0, 1}, 1.0f, 3);
    // Straight up is atan2(2, 0), which is 90 degrees; the angle belongs to the item's own object
    // and needs no widget.
    EXPECT_NEAR(go->localEulerAngles.z, 90.0f, 1e-3f);
    EXPECT_EQ(item->endPosition, (Vector3{0, 2, 0}));
}

TEST_F(EffectComponentsTest, LineItemAngleWidthAndFade) {
    CheckLineAngleWidthAndFade<PachinkoCommonLineItem>(Make("Pachinko"));
    CheckLineAngleWidthAndFade<LineItem>(Make("Line"));
}

TEST_F(EffectComponentsTest, PathTweenEventsReachTheRelayBinding) {
    GameObject* go = Make("Mover");
    std::vector<std::pair<std::int32_t, engine::Object*>> events;
    UIEventHandle::objectHandle.Add([&](std::int32_t id, const ScriptObject& o) { events.emplace_back(id, o.object()); });
    // The returned id comes back with each event and is also what DelEvtArg takes. This first
    // binding adds the relay to the object, and the second one finds it there.
    const auto complete = UITools::AddEvtArg(go, "done", "PathTweenOnComplete");
    const auto start = UITools::AddEvtArg(go, "start", "PathTweenOnStart");
    auto relay = go->GetComponent<TweenEventRelay>();
    ASSERT_TRUE(relay) << "added on binding";
    EXPECT_EQ(relay->PathTweenOnComplete.Count(), 1);
    // The tween calls OnStart and OnComplete on the object by name, which the relay turns into its
    // two events. The object given as the parameter is what the handler receives.
    tween::PathTween::MoveTo(*go, {{"path", std::vector<Vector3>{{1, 0, 0}}},
                                   {"time", 0.5f},
                                   {"onstart", std::string("OnStart")},
                                   {"onstartparams", static_cast<engine::Object*>(go)},
                                   {"oncomplete", std::string("OnComplete")},
                                   {"oncompleteparams", static_cast<engine::Object*>(go)}});
    // Three steps of 0.25 make 0.75 seconds, more than the tween's 0.5, so it has completed.
    Step(0.25f, 3);
    ASSERT_EQ(events.size(), 2u);
    // Start comes first although it was bound second: the order follows the tween, not the
    // bindings.
    EXPECT_EQ(events[0], std::make_pair(start, static_cast<engine::Object*>(go)));
    EXPECT_EQ(events[1], std::make_pair(complete, static_cast<engine::Object*>(go)));
    UITools::DelEvtArg(complete);
    EXPECT_EQ(relay->PathTweenOnComplete.Count(), 0);
    engine::DestroyImmediate(relay.get());
    UITools::DelEvtArg(start);  // the relay is gone: unbinding does not add one
    EXPECT_FALSE(go->GetComponent<TweenEventRelay>());
}

TEST_F(EffectComponentsTest, FrameAndTraceFinishesReachTheirBindings) {
    GameObject* go = Make("Fx");
    // These two names need their component to be on the object already, whereas binding a
    // path-tween name adds the relay by itself. A refused binding leaves the object as it was.
    EXPECT_THROW(UITools::AddEvtArg(go, "x", "OnFrameAnimFinish"), std::runtime_error) << "no player: nothing is added";
    EXPECT_THROW(UITools::AddEvtArg(go, "x", "OnTraceAnimFinish"), std::runtime_error);
    EXPECT_FALSE(go->GetComponent<FrameAnimPlayer>());
    std::vector<std::string> seen;
    UIEventHandle::objectHandle.Add([&](std::int32_t, const ScriptObject& o) {
        // The frame player hands over an object and the flight a number. Telling them apart here
        // shows that each argument keeps its kind on the way through the relay.
        if (const double* n = UIEventHandle::AsNumber(o)) seen.push_back("int:" + std::to_string(static_cast<int>(*n)));
        else if (o.object() != nullptr) seen.push_back("obj:" + o.object()->name());
    });
    go->SetActive(false);
    auto player = go->AddComponent<FrameAnimPlayer>();
    auto trace = go->AddComponent<TargetTrace>();
    // This test writes no animation of that name, so the finishes are not waited for but raised by
    // hand below, after the bindings are in place.
    player->AnimationName = "Missing";
    go->SetActive(true);
    UITools::AddEvtArg(go, "frames", "OnFrameAnimFinish");
    UITools::AddEvtArg(go, "trace", "OnTraceAnimFinish");
    player->onFinish(go);
    trace->onFinish(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"obj:Fx", "int:1"}));
}

}  // namespace
