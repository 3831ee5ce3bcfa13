// The toolkit's drag object, the process-wide click notification, the widget pivot and the
// atlas texture.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Rendering.h"
#include "engine/Scene.h"
#include "engine/Time.h"
#include "uikit/UIKit.h"

namespace {

using engine::GameObject;

// Plays drags, clicks and presses through UIDriver and UICamera and compares the exact positions,
// notifications and rectangles that result. The fixture starts a new engine for each test on a
// manual clock, so a glide advances only when Step is called. The 1000 by 1000 screen fixes the
// scale of the drags, and expected positions are the pixels divided by 500. The click notification
// and the ignore switch are static, so a test that touches them has to put them back itself.
engine::Vector3 Vector3Of(float x, float y) { return {x, y, 0.0f}; }

class DragObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::RegisterComponents();
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Screen::SetResolution(1000, 1000);  // 500 px of drag: one world unit
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    // Moves the clock before the engine, both by the same 1/60 s, so that each frame runs at its
    // new time. Step(300) is thus five seconds of glide.
    void Step(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(1.0 / 60.0);
            engine::Engine::Get().Step(1.0f / 60.0f);
        }
    }
    std::shared_ptr<engine::ManualClock> clock_;
};

TEST_F(DragObjectTest, ADragMovesTheTargetInsideThePanelRegion) {
    auto ui = GameObject::Create("UI");
    auto panel = ui->AddComponent<uikit::UIPanel>();
    panel->set_clipping(uikit::Clipping::SoftClip);
    panel->set_baseClipRegion({0, 0, 10, 10});
    auto handle = GameObject::Create("Handle", ui.get());
    auto card = GameObject::Create("Card", ui.get());
    auto widget = card->AddComponent<uikit::UIWidget>();
    widget->set_width(2);
    widget->set_height(2);
    auto drag = handle->AddComponent<uikit::UIDragObject>();
    drag->set_target(card.get());
    drag->set_panelRegion(panel.get());
    // No effect means no glide or spring afterwards, so the positions below can be compared
    // exactly and without running a frame.
    drag->dragEffect = uikit::UIDragObject::DragEffect::None;
    EXPECT_EQ(drag->target(), card.get());

    uikit::UIDriver::Drag(*handle, "", {0, 0}, {500, 1000}, 2);
    EXPECT_EQ(card->position(), (Vector3Of(1, 2)));
    // Kept inside: the card's edge stops at the region's (5 - 1).
    uikit::UIDriver::Drag(*handle, "", {0, 0}, {5000, 0});
    // Unbounded, 5000 px would add 10 units to x = 1 and give 11. The region is centred on 0 and
    // 10 wide, so its right edge is 5, and half the card's width of 2 leaves 4. The y of 2 is
    // untouched.
    EXPECT_EQ(card->position(), (Vector3Of(4, 2)));
    // Without press no drag.
    uikit::UICamera::Drag(handle.get(), {100, 100});
    EXPECT_EQ(card->position(), (Vector3Of(4, 2)));
    // The target gone: the drag moves the own object.
    engine::DestroyImmediate(card.get());
    EXPECT_EQ(drag->target(), handle.get());
}

TEST_F(DragObjectTest, MomentumGlidesOnAfterTheRelease) {
    auto go = GameObject::Create("Free");
    auto drag = go->AddComponent<uikit::UIDragObject>();
    drag->dragEffect = uikit::UIDragObject::DragEffect::Momentum;
    uikit::UIDriver::Drag(*go, "", {0, 0}, {500, 0}, 4);
    // Taken before any frame runs, so all movement beyond it comes from the glide and not from the
    // drag.
    const float released = go->position().x;
    Step(10);
    EXPECT_GT(go->position().x, released);
    const float later = go->position().x;
    Step(300);
    EXPECT_GT(go->position().x, later);
    // Compared with an exact zero vector, so the momentum has to end at zero and not merely become
    // very small.
    EXPECT_EQ(drag->momentum(), (engine::Vector3{})) << "it comes to rest";
    // A press stops a glide.
    uikit::UIDriver::Drag(*go, "", {0, 0}, {500, 0}, 4);
    uikit::UICamera::Press(go.get(), true, {});
    const float held = go->position().x;
    Step(5);
    EXPECT_EQ(go->position().x, held);
}

TEST_F(DragObjectTest, ClicksAreNotifiedProcessWide) {
    auto button = GameObject::Create("Btn");
    std::vector<GameObject*> clicked;
    // The handler holds a reference to the local vector while the notification outlives the test,
    // so the token must be used to remove it before the test ends.
    auto token = uikit::UICamera::onClick().Add([&](GameObject* go) { clicked.push_back(go); });
    uikit::UIDriver::Click(*button, "");
    uikit::UICamera::Click(nullptr);
    button->SetActive(false);
    uikit::UICamera::Click(button.get());
    uikit::UICamera::set_ignoreAllEvents(true);
    uikit::UICamera::Click(nullptr);
    // Switched back before the last click below; otherwise that click would be silent because of
    // the switch and would prove nothing about Remove.
    uikit::UICamera::set_ignoreAllEvents(false);
    // Of the four clicks so far, the active button and the null object are heard; the inactive
    // button and the click under ignoreAllEvents are not.
    EXPECT_EQ(clicked, (std::vector<GameObject*>{button.get(), nullptr}));
    EXPECT_TRUE(uikit::UICamera::onClick().Remove(token));
    uikit::UICamera::Click(nullptr);
    EXPECT_EQ(clicked.size(), 2u);
}

TEST_F(DragObjectTest, ThePivotPlacesTheRectangleOnItsObject) {
    auto go = GameObject::Create("W");
    go->localPosition = {10, 10, 0};
    auto w = go->AddComponent<uikit::UIWidget>();
    w->set_width(100);
    w->set_height(50);
    EXPECT_EQ(w->pivotOffset(), (engine::Vector2{0.5f, 0.5f}));
    // Corner 0 is the bottom left: 10 - 0.5 * 100 = -40 and 10 - 0.5 * 50 = -15.
    EXPECT_EQ(w->worldCorners()[0], (engine::Vector3{-40, -15, 0}));
    const int changes = w->changeCount();
    w->set_pivotOffset({0, 1});
    EXPECT_EQ(w->changeCount(), changes + 1);
    // Pivot (0, 1) puts the object at the rectangle's top left, so it spans x from 10 to 110 and y
    // from 10 - 50 = -40 to 10.
    EXPECT_EQ(w->worldCorners()[0], (engine::Vector3{10, -40, 0}));
    EXPECT_EQ(w->worldCorners()[2], (engine::Vector3{110, 10, 0}));
    EXPECT_EQ(w->localRect(), (engine::Rect{10, -40, 100, 50}));
    auto copy = engine::Instantiate(*go);
    EXPECT_EQ(copy->GetComponent<uikit::UIWidget>()->pivotOffset(), (engine::Vector2{0, 1}));
}

TEST_F(DragObjectTest, AnAtlasShowsItsTextureThroughItsSpriteMaterial) {
    auto go = GameObject::Create("Atlas");
    auto atlas = go->AddComponent<uikit::UIAtlas>();
    EXPECT_EQ(atlas->spriteMaterial()->GetTexture(engine::PropertyToID("_MainTex")), nullptr);
    atlas->texture = std::make_shared<engine::Texture2D>(64, 32);
    EXPECT_EQ(atlas->spriteMaterial()->GetTexture(engine::PropertyToID("_MainTex")), atlas->texture);
    // The last two numbers are the sprite's x and y, as the checks below show; the size stands
    // before them.
    atlas->sprites.push_back({"btn", 10, 8, 4, 6});
    EXPECT_EQ(atlas->GetSprite("btn")->x, 4);
    EXPECT_EQ(atlas->GetSprite("btn")->y, 6);
}

}  // namespace
