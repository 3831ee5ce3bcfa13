// The camera's process-wide press and drag notifications: raised for every press, release,
// drag start and drag end the dispatch delivers, before the object's own receivers, and not
// for what the dispatch drops.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Scene.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;
using uikit::UICamera;
using uikit::UIDriver;

// Records in one list both the camera's static notifications and the calls to Target's own
// listener, so a single comparison proves their order. Shutting the engine down after each test
// resets the notifications for the next.
class NotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
        root_ = GameObject::Create("Root");
        target_ = GameObject::Create("Target", root_.get());
        auto listener = uikit::UIEventListener::Get(*target_);
        listener->onPress.Add([this](GameObject*, bool p) { seen_.push_back(p ? "object press" : "object release"); });
        listener->onDragStart.Add([this](GameObject*, engine::Vector2) { seen_.push_back("object drag start"); });
        listener->onDragEnd.Add([this](GameObject*) { seen_.push_back("object drag end"); });
        // The index of a token is fixed by this order: 0 is press, 1 drag start, 2 drag end. Tests
        // remove listeners by these indices.
        tokens_ = {UICamera::onPress().Add([this](GameObject* go, bool p) { seen_.push_back(Name(go) + (p ? " pressed" : " released")); }),
                   UICamera::onDragStart().Add([this](GameObject* go) { seen_.push_back(Name(go) + " drag start"); }),
                   UICamera::onDragEnd().Add([this](GameObject* go) { seen_.push_back(Name(go) + " drag end"); })};
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    // Only the text is recorded, not the pointer, so an event can still be compared after its
    // object has been destroyed.
    static std::string Name(GameObject* go) { return go == nullptr ? "nothing" : go->name(); }
    // The swap leaves seen_ empty, so each expectation covers only what happened since the
    // previous call.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(seen_);
        return out;
    }

    std::shared_ptr<GameObject> root_;
    std::shared_ptr<GameObject> target_;
    std::vector<std::string> seen_;
    std::vector<std::uint64_t> tokens_;
};

TEST_F(NotificationsTest, EveryPressAndDragIsNotifiedBeforeTheObjectHearsIt) {
    UIDriver::Click(*root_, "Target");
    EXPECT_EQ(Take(), (std::vector<std::string>{"Target pressed", "object press", "Target released", "object release"}));

    // The drag brings its own press and release, so eight entries are expected: four events, each
    // heard first by the camera's listener and then by the object's.
    UIDriver::Drag(*root_, "Target", {960, 540}, {960, 700}, 3);
    EXPECT_EQ(Take(), (std::vector<std::string>{"Target pressed", "object press", "Target drag start", "object drag start",
                                                "Target drag end", "object drag end", "Target released", "object release"}))
        << "drag moves raise no notification of their own";

    // A touch on nothing is notified with no object.
    UICamera::Press(nullptr, true, UIDriver::ScreenCentre());
    UICamera::DragStart(nullptr, UIDriver::ScreenCentre());
    UICamera::DragEnd(nullptr);
    UICamera::Press(nullptr, false, UIDriver::ScreenCentre());
    EXPECT_EQ(Take(), (std::vector<std::string>{"nothing pressed", "nothing drag start", "nothing drag end",
                                                "nothing released"}));
}

TEST_F(NotificationsTest, WhatTheDispatchDropsRaisesNothing) {
    // The flag is static and has to be cleared again below; left set, the later checks for silence
    // would pass for the wrong reason.
    UICamera::set_ignoreAllEvents(true);
    UIDriver::Click(*root_, "Target");
    UIDriver::Drag(*root_, "Target", {960, 540}, {960, 700});
    EXPECT_TRUE(Take().empty());
    UICamera::set_ignoreAllEvents(false);

    root_->SetActive(false);
    UIDriver::Click(*root_, "Target");
    UIDriver::Drag(*root_, "Target", {960, 540}, {960, 700});
    EXPECT_TRUE(Take().empty()) << "an inactive object is never touched";
    root_->SetActive(true);

    // target_ still shares ownership, so raw points to memory that exists while the object counts
    // as destroyed. Without that, the three calls below would get a dangling pointer.
    GameObject* raw = target_.get();
    engine::DestroyImmediate(raw);
    UICamera::Press(raw, true, UIDriver::ScreenCentre());
    UICamera::DragStart(raw, UIDriver::ScreenCentre());
    UICamera::DragEnd(raw);
    EXPECT_TRUE(Take().empty()) << "a destroyed object is never handed out";
}

TEST_F(NotificationsTest, ListenersLeaveByTokenAndMayDestroyTheObjectTheyHear) {
    // A listener that destroys the pressed object: the object's own receivers hear nothing more.
    const auto killer = UICamera::onPress().Add([this](GameObject* go, bool) {
        // The recording listener from SetUp was added earlier and so notes the press before the
        // object goes.
        if (go == target_.get()) engine::DestroyImmediate(go);
    });
    UIDriver::Press(*root_, "Target");
    EXPECT_EQ(Take(), (std::vector<std::string>{"Target pressed"}));
    EXPECT_TRUE(UICamera::onPress().Remove(killer));

    EXPECT_TRUE(UICamera::onPress().Remove(tokens_[0]));
    EXPECT_TRUE(UICamera::onDragStart().Remove(tokens_[1]));
    auto other = GameObject::Create("Other", root_.get());
    // Only the drag end token is still registered, and Other was given no listener of its own, so
    // one entry remains out of the whole press, drag and release.
    UIDriver::Drag(*root_, "Other", {960, 540}, {960, 600});
    EXPECT_EQ(Take(), (std::vector<std::string>{"Other drag end"}));

    // Shutting down here lets the counts be read afterwards; the restart below gives TearDown a
    // running engine to shut down.
    engine::Engine::Shutdown();
    EXPECT_EQ(UICamera::onPress().Count(), 0) << "the engine's shutdown resets the notifications";
    EXPECT_EQ(UICamera::onDragStart().Count(), 0);
    EXPECT_EQ(UICamera::onDragEnd().Count(), 0);
    engine::Engine::Start();
}

}  // namespace
