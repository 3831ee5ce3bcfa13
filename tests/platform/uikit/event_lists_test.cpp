// Event lists and the click dispatch while what they walk changes under them: an event list
// runs the entries it held when it began (changes apply from the next run), also when an entry
// destroys the list's owner or throws; a dispatch reaches the receivers the object had when it
// began, skips one destroyed meanwhile, and a dispatch started inside another leaves the outer
// one's walk as it was.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;
using uikit::EventList;
using uikit::UICamera;

class EventListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(seen_);
        return out;
    }
    uikit::EventDelegate::Callback Note(std::string what) {
        return [this, what] { seen_.push_back(what); };
    }

    std::vector<std::string> seen_;
};

using Strings = std::vector<std::string>;

TEST_F(EventListsTest, AListChangedWhileItRunsRunsWhatItHeldAndTheChangeNextTime) {
    EventList list;
    EventList::Entry a, c;
    a = list.Add([&] {
        seen_.push_back("a");
        list.Remove(a);
        list.Remove(c);
        list.Add(Note("d"));
    });
    list.Add(Note("b"));
    c = list.Add(Note("c"));
    list.Execute();
    EXPECT_EQ(Take(), (Strings{"a", "b", "c"}));
    EXPECT_EQ(list.Count(), 2);
    list.Execute();
    EXPECT_EQ(Take(), (Strings{"b", "d"}));

    // An entry that empties the list: the run goes on with what it held; the next runs nothing.
    list.Add([&] {
        seen_.push_back("clear");
        list.Clear();
    });
    list.Add(Note("after"));
    list.Execute();
    EXPECT_EQ(Take(), (Strings{"b", "d", "clear", "after"}));
    list.Execute();
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(list.entries().empty());
}

TEST_F(EventListsTest, AThrowingEntryEndsTheRunAndTheListStaysForTheNext) {
    EventList list;
    bool fail = true;
    list.Add(Note("first"));
    list.Add([&] {
        if (fail) throw std::runtime_error("entry failed");
        seen_.push_back("second");
    });
    list.Add(Note("third"));
    EXPECT_THROW(list.Execute(), std::runtime_error);
    EXPECT_EQ(Take(), (Strings{"first"}));
    fail = false;
    list.Execute();
    EXPECT_EQ(Take(), (Strings{"first", "second", "third"}));
}

TEST_F(EventListsTest, AButtonDestroyedByItsOwnClickStillRunsTheRestOfThatClick) {
    auto object = GameObject::Create("Button");
    auto button = object->AddComponent<uikit::UIButton>();
    button->onClick.Add([&] {
        seen_.push_back("destroys");
        engine::DestroyImmediate(object.get());
        object.reset();
        button.reset();
    });
    button->onClick.Add(Note("still runs"));
    GameObject* raw = object.get();
    UICamera::Click(raw);
    EXPECT_EQ(Take(), (Strings{"destroys", "still runs"}));
    EXPECT_FALSE(engine::Object::IsAlive(raw));
}

TEST_F(EventListsTest, AClickReachesTheReceiversTheObjectHadWhenItBegan) {
    // The button's click adds a toggle to its object (not clicked by this dispatch) and destroys
    // the object's listener (not reached any more); inside it, a click on another object runs a
    // dispatch of its own, after which the outer one goes on with the receivers it had.
    auto object = GameObject::Create("Panel");
    auto other = GameObject::Create("Other");
    uikit::UIEventListener::Get(*other)->onClick.Add([this](GameObject*) { seen_.push_back("other heard"); });
    auto otherButton = other->AddComponent<uikit::UIButton>();
    otherButton->onClick.Add(Note("other button"));

    auto button = object->AddComponent<uikit::UIButton>();
    auto second = object->AddComponent<uikit::UIButton>();
    auto listener = uikit::UIEventListener::Get(*object);
    listener->onClick.Add([this](GameObject*) { seen_.push_back("listener"); });
    std::shared_ptr<uikit::UIToggle> added;
    int clicks = 0;
    button->onClick.Add([&] {
        seen_.push_back("button");
        if (++clicks > 1) return;
        added = object->AddComponent<uikit::UIToggle>();
        added->onChange.Add(Note("toggle"));
        UICamera::Click(other.get());
        engine::DestroyImmediate(listener.get());
    });
    second->onClick.Add(Note("second"));

    UICamera::Click(object.get());
    EXPECT_EQ(Take(), (Strings{"button", "other heard", "other button", "second"}));
    UICamera::Click(object.get());
    EXPECT_EQ(Take(), (Strings{"button", "second", "toggle"})) << "the toggle added meanwhile is clicked from the next click on";
}

}  // namespace
