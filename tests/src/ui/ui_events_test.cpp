// The widget event relay from C++: ids, reuse of free relays, unknown names, unbinding, objects
// destroyed with their bindings, missing sources, repeated ids and the optional skeletal source.

#include "ui_test_support.h"

#include "skeleton/Skeleton.h"

namespace {

using engine::GameObject;

// Binds widget events on a spawned test panel and checks what comes back through the relay's
// static delegates. The fixture turns each delivery on objectHandle and object2Handle into a Hit,
// so a test binds with AddEvtArg, drives the widget and counts hits by the id it was given. Tests
// also look at the binding map, the relay components and the handler counts of the event sources,
// because an unbinding that misses one of them leaves a live handler or a stale id.
// engine::Destroy takes effect with the next Step, so tests step before looking at its results.
struct Hit {
    std::int32_t id;
    engine::Object* object;
    std::string value;  // "true", "0.5", "" (an object)
};

class UIEventsTest : public uitest::UIEngineTest {
protected:
    // The base must start the engine before a template can be spawned, and one frame runs before
    // the test touches the panel. The handlers capture this although the delegates are static; the
    // base TearDown clears them, so they do not outlive the fixture.
    void SetUp() override {
        UIEngineTest::SetUp();
        panel = Spawn("UI/Test/EventPanel");
        Step();
        UIEventHandle::objectHandle.Add([this](std::int32_t id, const ScriptObject& o) { hits.push_back({id, o.object(), Text(o)}); });
        UIEventHandle::object2Handle.Add([this](std::int32_t id, GameObject* go, const ScriptObject& o) {
            hits.push_back({id, go, Text(o)});
        });
    }
    // Tries the flag, then the number; what is neither becomes the empty string, which is how an
    // object argument shows up in a Hit.
    static std::string Text(const ScriptObject& o) {
        if (const bool* b = UIEventHandle::AsFlag(o)) return *b ? "true" : "false";
        if (const double* d = UIEventHandle::AsNumber(o)) return std::to_string(*d);
        return "";
    }
    int HitsFor(std::int32_t id) const {
        return static_cast<int>(std::count_if(hits.begin(), hits.end(), [id](const Hit& h) { return h.id == id; }));
    }
    GameObject* At(const char* path) const { return panel->FindChild(path); }

    GameObject* panel = nullptr;
    std::vector<Hit> hits;
};

// The two calls use both overloads, root plus path and the object itself, yet land on the same
// button. It then carries two relays, and one click yields one hit per id.
TEST_F(UIEventsTest, EachBindingHasItsOwnIdAndAFreedRelayIsTakenAgain) {
    const auto first = UITools::AddEvtArg(panel, "Button", "a", "onClick");
    const auto second = UITools::AddEvtArg(At("Button"), "b", "onClick");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(At("Button")->GetComponents<UIEventHandle>().size(), 2u);
    uikit::UIDriver::Click(*panel, "Button");
    EXPECT_EQ(HitsFor(first), 1);
    EXPECT_EQ(HitsFor(second), 1);
    EXPECT_EQ(hits[0].object, At("Button"));

    UITools::DelEvtArg(first);
    EXPECT_EQ(UITools::UIEventHandleMap().count(first), 0u);
    // Hits pile up over the whole test, so they are cleared before each new action whose count
    // must start from zero.
    hits.clear();
    uikit::UIDriver::Click(*panel, "Button");
    EXPECT_EQ(HitsFor(first), 0) << "unbound";
    EXPECT_EQ(HitsFor(second), 1);

    // Only the first relay is free here, as the second still holds its click binding. The new
    // binding therefore gets the first id back, although its event name differs.
    const auto again = UITools::AddEvtArg(At("Button"), "c", "onPress");
    EXPECT_EQ(again, first) << "the free relay is taken again, with its id";
    hits.clear();
    uikit::UIDriver::Press(*panel, "Button");
    ASSERT_EQ(HitsFor(again), 1);
    EXPECT_EQ(hits[0].value, "true");
    EXPECT_EQ(At("Button")->GetComponents<UIEventHandle>().size(), 2u) << "no relay added";
    UITools::DelEvtArg(12345678);  // unknown: nothing
}

// An unrecognised event name is no error: the caller gets a usable id and a record holding the
// name, but no listener component is added to the object. DelEvtArg must still accept that id,
// drop the record and switch the relay off.
TEST_F(UIEventsTest, UnknownNamesBindNothingButKeepTheirRecordUntilUnbound) {
    const auto id = UITools::AddEvtArg(At("Plain"), "x", "onNothing");
    EXPECT_NE(id, 0);
    ASSERT_EQ(UITools::UIEventHandleMap().count(id), 1u);
    EXPECT_EQ(UITools::UIEventHandleMap().at(id)->evtStr, "onNothing");
    EXPECT_EQ(At("Plain")->GetComponent<uikit::UIEventListener>(), nullptr);
    UITools::DelEvtArg(id);
    EXPECT_TRUE(UITools::UIEventHandleMap().empty());
    EXPECT_FALSE(At("Plain")->GetComponent<UIEventHandle>()->enabled());
}

TEST_F(UIEventsTest, UnboundListEventsNoLongerReachTheScripts) {
    auto bar = At("Bar")->GetComponent<uikit::UIProgressBar>();
    const auto id = UITools::AddEvtArg(At("Bar"), "bar", "onProgressBarChange");
    EXPECT_EQ(bar->onChange.Count(), 1);
    // The record keeps the delegate it added, which is what allows the unbinding to take that one
    // handler off the bar's list again.
    ASSERT_NE(UITools::UIEventHandleMap().at(id)->evtDel, nullptr);
    bar->set_value(0.5f);
    EXPECT_EQ(HitsFor(id), 1);
    UITools::DelEvtArg(id);
    EXPECT_EQ(bar->onChange.Count(), 0);
    bar->set_value(0.75f);
    // Still 1 because hits was not cleared: the change to 0.5 was delivered, the one to 0.75 was
    // not.
    EXPECT_EQ(HitsFor(id), 1);
}

// Each name here needs a component that the plain object lacks, so AddEvtArg throws. By then a
// relay has been taken, and the failure has to give it back and drop the record; otherwise the 14
// names would leave 14 relays instead of one.
TEST_F(UIEventsTest, AMissingSourceLeavesNothingBound) {
    GameObject* plain = At("Plain");
    for (const char* name : {"onSubmit", "onInputChange", "toggleOnChange", "onFinished", "OnClipMove",
                             "ScrollViewOnDragStarted", "OnInitializeItem", "OnTableReposition", "onCenter",
                             "SpringPanelOnFinish", "onProgressBarDragFinish", "OnFrameAnimFinish", "OnTraceAnimFinish",
                             "SlotSpinEnd"}) {
        EXPECT_THROW(UITools::AddEvtArg(plain, "x", name), std::runtime_error) << name;
        EXPECT_TRUE(UITools::UIEventHandleMap().empty()) << name << ": no dangling id";
    }
    auto relays = plain->GetComponents<UIEventHandle>();
    ASSERT_EQ(relays.size(), 1u) << "one relay, freed after each failure and taken again";
    EXPECT_FALSE(relays[0]->enabled());
}

TEST_F(UIEventsTest, ARepeatedIdUndoesTheOldBindingBeforeTheNewOne) {
    GameObject* button = At("Button");
    const auto id = UITools::AddEvtArg(button, "old", "onClick");
    // The relay is switched off behind the relay's back while its binding is still recorded.
    UITools::SetComponentEnable(button->GetComponent<UIEventHandle>().get(), false);
    const auto reused = UITools::AddEvtArg(button, "new", "onPress");
    ASSERT_EQ(reused, id);
    // The number printed after "id =" is in fact the new binding's argument, here "new", not the
    // relay's id.
    EXPECT_TRUE(Logged("Warning: (UIToools.AddEvtArg)repeat id =new!"));
    EXPECT_EQ(UITools::UIEventHandleMap().at(id)->evtStr, "onPress");
    EXPECT_EQ(button->GetComponent<uikit::UIEventListener>()->onClick.Count(), 0);
    uikit::UICamera::Click(button);
    EXPECT_EQ(HitsFor(id), 0) << "the click handler of the old binding is gone";
    uikit::UIDriver::Press(*panel, "Button");
    EXPECT_EQ(HitsFor(id), 1);
}

// Covers three bindings on one object, one of them on an event that does not belong to the object:
// the screen resize list is static in UICamera and would keep its handler after the button is
// gone.
TEST_F(UIEventsTest, DestroyingAnObjectUndoesEveryBindingOnIt) {
    GameObject* button = At("Button");
    const std::vector<std::int32_t> ids = {UITools::AddEvtArg(button, "a", "onClick"),
                                           UITools::AddEvtArg(button, "b", "OnScreenResize"),
                                           UITools::AddEvtArg(button, "c", "onPress")};
    ASSERT_EQ(uikit::UICamera::onScreenResize().Count(), 1);
    engine::Destroy(button);
    Step();
    for (auto id : ids) EXPECT_EQ(UITools::UIEventHandleMap().count(id), 0u);
    EXPECT_EQ(uikit::UICamera::onScreenResize().Count(), 0) << "undone while the relay and its object still stood";
    for (const auto& line : log) EXPECT_EQ(line.find("uieventhandler is nulll"), std::string::npos) << line;
    // Fires the static event once more; a handler left behind would add a hit here or reach a
    // destroyed relay.
    uikit::UICamera::NotifyScreenResize();
    EXPECT_TRUE(hits.empty());

    // A binding whose relay went away without being told reads as gone: information, record removed.
    const auto id = UITools::AddEvtArg(At("Plain"), "p", "onNothing");
    engine::DestroyImmediate(At("Plain")->GetComponent<UIEventHandle>().get());
    UITools::DelEvtArg(id);
    EXPECT_TRUE(UITools::UIEventHandleMap().empty());
}

// Unlike the sources in AMissingSourceLeavesNothingBound, a missing skeletal animation does not
// throw. Where there is one without a state, binding has to create the state first, since the
// completion handler is attached to it.
TEST_F(UIEventsTest, SkeletalCompletionIsOptionalAndInitialisesAStatelessAnimation) {
    const auto none = UITools::AddEvtArg(At("Plain"), "s", "SkeletonAnimationComplete");
    EXPECT_NE(none, 0) << "without a skeletal animation: an id that never fires";

    // An animation on an inactive object has its data but no state yet.
    GameObject* hidden = At("Hidden");
    auto sa = hidden->AddComponent<skeleton::SkeletonAnimation>();
    sa->skeletonData = At("Hero")->GetComponent<skeleton::SkeletonAnimation>()->skeletonData;
    ASSERT_FALSE(sa->valid());
    const auto id = UITools::AddEvtArg(hidden, "h", "SkeletonAnimationComplete");
    ASSERT_TRUE(sa->valid());
    EXPECT_EQ(sa->state()->completeHandlerCount(), 1);
    sa->state()->SetAnimation(0, "attack", false);
    // The state is advanced by hand because the object is inactive. The attack does not loop and
    // ends within these 0.6 seconds, so exactly one completion arrives.
    sa->state()->Update(0.6f);
    ASSERT_EQ(HitsFor(id), 1);
    EXPECT_EQ(hits.back().object, hidden);
    UITools::DelEvtArg(id);
    EXPECT_EQ(sa->state()->completeHandlerCount(), 0);
}

// All three failures return 0, which no successful binding in these tests returns. With a null
// root the path is added to the message only if it is not empty, straight after the id: "7" and
// "a/b" give "7Path = a/b".
TEST_F(UIEventsTest, BadRootsAndPathsAreLoggedAndBindNothing) {
    EXPECT_EQ(UITools::AddEvtArg(nullptr, "", "7", "onClick"), 0);
    EXPECT_EQ(log.back(), "Error: [UITools.AddEvtArg]，GameObject is null, Event ID = 7");
    EXPECT_EQ(UITools::AddEvtArg(nullptr, "a/b", "7", "onClick"), 0);
    EXPECT_EQ(log.back(), "Error: [UITools.AddEvtArg]，GameObject is null, Event ID = 7Path = a/b");
    log.clear();
    EXPECT_EQ(UITools::AddEvtArg(panel, "No/Where", "8", "onClick"), 0);
    // A wrong path logs twice, first from the path lookup and then from AddEvtArg with the event's
    // id. The log was cleared above so that the indexes 0 and 1 are these two lines.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Error: Cascade Name  \"No/Where\"  is  an  invalid node path.");
    EXPECT_EQ(log[1], "Error: [UITools.AddEvtArg] the Path is not found! Event ID = 8 Path = No/Where");
    EXPECT_TRUE(UITools::UIEventHandleMap().empty());
}

// With the fixture's own handlers removed, hits stays empty in any case. What counts is that the
// click and the direct collision call run through with no subscriber.
TEST_F(UIEventsTest, EventsReachNobodyWhileTheDelegatesAreEmpty) {
    UIEventHandle::objectHandle.Clear();
    UIEventHandle::object2Handle.Clear();
    const auto id = UITools::AddEvtArg(At("Button"), "a", "onClick");
    uikit::UIDriver::Click(*panel, "Button");
    At("Button")->GetComponent<UIEventHandle>()->HandleCollisionEnter();
    EXPECT_TRUE(hits.empty());
    EXPECT_NE(id, 0);
}

}  // namespace
