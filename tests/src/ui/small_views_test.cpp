// The small views: the avatar's account rule and picture, the curved list, the follower scale,
// the wheel pointer's clicks and the staggered list entrance.

#include "ui_test_support.h"

#include "engine/Assets.h"
#include "engine/Audio.h"
#include "engine/Physics.h"
#include "engine/RenderTexture.h"
#include "ui/SmallViews.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

namespace {

using engine::GameObject;
using engine::Vector3;

// Adds to the shared engine fixture the registration of these views and a count over its log, so a
// test can check how often an error was reported and not only that it was.
class SmallViewsTest : public uitest::UIEngineTest {
protected:
    void SetUp() override {
        UIEngineTest::SetUp();
        RegisterSmallViews();
    }
    // rfind with position 0 can match only at the very start, so a line counts when it begins with
    // "Error" and holds the given text further on; other log lines that quote the same text are
    // left out.
    int ErrorsContaining(const std::string& part) const {
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.rfind("Error", 0) == 0 && l.find(part) != std::string::npos;
        }));
    }
};

TEST_F(SmallViewsTest, AccountPicksOneOfTheFirstFivePictures) {
    struct Case {
        const char* account;
        int index;
    };
    // The index is not the account's number modulo five: 999 % 5 is 4 and 7 % 5 is 2, yet both
    // must give 3. An empty account and one without digits give 0, and "1200" and "12a" must
    // agree.
    const Case cases[] = {{"", 0}, {"player345", 1}, {"ab1x5", 3}, {"nodigits", 0}, {"999", 3}, {"7", 3}, {"1200", 1}, {"12a", 1}};
    for (const Case& c : cases) EXPECT_EQ(AvatarView::GetIndexFromAccount(c.account), c.index) << c.account;
}

TEST_F(SmallViewsTest, DefaultAvatarStaysUntilThePictureArrives) {
    auto atlasObject = GameObject::Create("Atlas");
    auto atlas = atlasObject->AddComponent<uikit::UIAtlas>();
    // The numbers stored with each sprite differ from the 120 by 110 of the picture, so the size
    // checks below can only pass if the view copied the picture's size.
    for (int i = 0; i < 5; ++i) atlas->sprites.push_back({"avatar" + std::to_string(i), 30 + i, 40 + i});

    // The picture and the "defaultAvatar" child with its sprite are built before the view is
    // added, because the view looks for them as it is added: hasInited is already true below
    // without a single frame having run.
    auto make = [&](const char* name) {
        auto go = GameObject::Create(name);
        auto picture = go->AddComponent<uikit::UITexture>();
        picture->set_width(120);
        picture->set_height(110);
        picture->set_depth(7);
        auto child = GameObject::Create("defaultAvatar", go.get());
        auto sprite = child->AddComponent<uikit::UISprite>();
        sprite->set_atlas(atlas.get());
        auto view = go->AddComponent<AvatarView>();
        return std::make_tuple(go, picture, sprite, view);
    };
    auto [go, picture, sprite, view] = make("Avatar");
    EXPECT_TRUE(view->hasInited);
    EXPECT_EQ(sprite->width(), 120);
    EXPECT_EQ(sprite->height(), 110);
    // One less than the picture's depth of 7, so the default is drawn behind the picture.
    EXPECT_EQ(sprite->depth(), 6);
    view->InitDefaultSprite("player345");
    EXPECT_EQ(sprite->spriteName(), "avatar1");
    view->InitDefaultSprite("");
    EXPECT_EQ(sprite->spriteName(), "avatar1") << "an empty account changes nothing";
    auto [waiting, picture2, sprite2, view2] = make("Waiting");
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_TRUE(sprite2->gameObject()->activeSelf()) << "no picture yet: the default stays";

    // No frame runs between the assignment and the check, so the view must react to the texture
    // being set and not to a later poll. Only the child is switched off; the avatar object itself
    // stays active.
    picture->set_mainTexture(std::make_shared<engine::RenderTexture>(4, 4));
    EXPECT_FALSE(sprite->gameObject()->activeSelf());
    EXPECT_TRUE(go->activeSelf());

    // With neither a picture nor a default child the view reports one error naming the object,
    // again without a frame.
    auto lone = GameObject::Create("Lone");
    lone->AddComponent<AvatarView>();
    EXPECT_EQ(ErrorsContaining("[AvatarView] \"Lone\""), 1);
}

TEST_F(SmallViewsTest, FollowerScaleOnEitherAxis) {
    auto followed = GameObject::Create("Followed");
    auto widget = followed->AddComponent<uikit::UIWidget>();
    widget->set_width(640);
    widget->set_height(360);
    struct Case {
        int aspect;
        Vector3 scale;
    };
    // Aspect 0 scales both axes, 1 only x and 2 only y; z keeps its value in each case. For the
    // 640 by 360 widget the factor is one half on either axis, so x goes from 2 to 1 and y from 3
    // to 1.5.
    for (Case c : {Case{0, {1, 1.5f, 2}}, Case{1, {1, 3, 2}}, Case{2, {2, 1.5f, 2}}}) {
        auto go = GameObject::Create("Scaled");
        go->localScale = {2, 3, 2};
        auto scale = go->AddComponent<UIAutoScale>();
        scale->aspect = c.aspect;
        scale->follow = widget.get();
        Step();
        EXPECT_EQ(go->localScale, c.scale) << c.aspect;
        // If the factor were applied to the current scale, a second frame would take x from 1 to
        // 0.5. The view has to multiply the scale it first saw.
        Step();
        EXPECT_EQ(go->localScale, c.scale) << "from the scale first seen, every frame";
        engine::DestroyImmediate(go.get());
    }
    auto lost = GameObject::Create("Lost");
    lost->AddComponent<UIAutoScale>();
    // Four frames without a widget to follow must leave one error in the log, not four, and the
    // scale untouched.
    for (int i = 0; i < 4; ++i) Step();
    EXPECT_EQ(ErrorsContaining("[UIAutoScale] \"Lost\" follows no widget"), 1);
    EXPECT_EQ(lost->localScale, Vector3::one());
}

TEST_F(SmallViewsTest, CurvedListPlacesItemsAcrossTheWindow) {
    GameObject* list = Spawn("UI/Test/CurvedList");
    auto curve = list->GetComponent<GridCurve>();
    auto panel = list->GetComponent<uikit::UIPanel>();
    GameObject* grid = list->FindChild("Grid");
    auto y = [&](int i) { return grid->FindChild("I" + std::to_string(i))->localPosition.y; };
    // Execute collects the active children and measures the window. The items are laid out when
    // the panel's clip offset changes, which is why each layout below is started by a new offset.
    curve->Execute();
    ASSERT_EQ(curve->childsList().size(), 6u) << "active items only";
    for (int i = 0; i < 6; ++i) EXPECT_EQ(curve->childsList()[static_cast<size_t>(i)]->name(), "I" + std::to_string(i));
    EXPECT_FLOAT_EQ(curve->allScreen, 500.0f);
    EXPECT_FLOAT_EQ(curve->halfScreen, 250.0f);
    EXPECT_FLOAT_EQ(curve->startPos, -250.0f);
    // The window is 500 wide and t grows by 0.2 from item to item, so the items are 100 apart. I2
    // has t = 0.4 and y = 1 + 10 * 0.4 = 5; I5 sits on the far edge with t = 1 and y = 11.
    panel->set_clipOffset({1.0f, 0.0f});  // the list moves
    // A linear curve: t is 0 at the window's near edge and 1 at its far edge.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(y(i), 1.0f + 10.0f * 0.2f * static_cast<float>(i), 1e-4f) << i;
    EXPECT_FLOAT_EQ(grid->FindChild("I2")->localScale.x, 2.0f);
    EXPECT_FLOAT_EQ(grid->FindChild("I2")->localScale.z, 1.0f);
    EXPECT_FLOAT_EQ(grid->FindChild("Off")->localPosition.y, 0.0f) << "inactive items are not laid out";

    // The content moved left by 300: only the items from index 3 on are in the window.
    for (int i = 0; i < 6; ++i) grid->FindChild("I" + std::to_string(i))->localPosition.y = -7.0f;
    // The -7 written above marks items the layout did not touch. After a move of 300 the item at
    // 300, I3, lies on the near edge with t = 0 and y = 1, while I0 to I2 are outside and keep the
    // mark.
    list->localPosition.x = -300.0f;
    panel->set_clipOffset({2.0f, 0.0f});
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(y(i), -7.0f) << i;
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(y(i), 1.0f + 10.0f * 0.2f * static_cast<float>(i - 3), 1e-4f) << i;

    // A cell size of 0 lays out nothing.
    list->localPosition.x = 0.0f;
    // Execute runs again so that the new cell size is read. I0 is back inside the window, so its
    // unchanged -7 shows that the layout was skipped, and the clip move after Execute must not add
    // a second error.
    grid->GetComponent<uikit::UIGrid>()->cellWidth = 0.0f;
    curve->Execute();
    panel->set_clipOffset({3.0f, 0.0f});
    EXPECT_FLOAT_EQ(y(0), -7.0f);
    EXPECT_EQ(ErrorsContaining("[GridCurve] the window span or the cell size is 0"), 1);

    auto bareObject = GameObject::Create("Bare");
    bareObject->AddComponent<GridCurve>()->Execute();
    EXPECT_TRUE(Logged("Error: [GridCurve] scrollView == null"));
}

TEST_F(SmallViewsTest, WheelPointerClicksOncePerTouch) {
    auto pointer = GameObject::Create("Pointer");
    auto sound = pointer->AddComponent<engine::AudioSource>();
    sound->set_clip(engine::AudioClip::Create("click", 100, 1, 8000, false));
    auto ptr = pointer->AddComponent<UIPointer>();
    ptr->wheelPointClickSound = sound.get();
    // The two colliders have the same size and differ in name and place, so whether a touch clicks
    // has to depend on what is touched. Both start 5 units away, out of the pointer's reach.
    auto plug = GameObject::Create("Plug");
    plug->localPosition = {5, 0, 0};
    plug->AddComponent<engine::SphereCollider>()->radius = 0.01f;
    auto other = GameObject::Create("Rim");
    other->localPosition = {-5, 0, 0};
    other->AddComponent<engine::SphereCollider>()->radius = 0.01f;

    Step(0.02f);  // start
    for (int touch = 1; touch <= 2; ++touch) {
        plug->localPosition = {0.03f, 0.01f, 0};
        // Six frames are 0.12 s of unbroken contact, long enough for several polls, yet the count
        // may rise by one only.
        for (int i = 0; i < 6; ++i) Step(0.02f);
        EXPECT_EQ(sound->oneShotCount(), touch) << "one click per touch, not per poll";
        EXPECT_TRUE(ptr->enterCollision);
        plug->localPosition = {5, 0, 0};
        // The pointer has to notice that the peg has left before it can click again; without these
        // frames the second touch would count as part of the first.
        for (int i = 0; i < 3; ++i) Step(0.02f);
        EXPECT_FALSE(ptr->enterCollision);
    }
    EXPECT_GE(ptr->pollCount(), 10);
    // Touching something that is not a peg does not click.
    other->localPosition = {0.02f, 0, 0};
    // The rim is now 0.02 from the pointer, nearer than the peg was at about 0.032, so the missing
    // click cannot be a matter of distance.
    for (int i = 0; i < 4; ++i) Step(0.02f);
    EXPECT_EQ(sound->oneShotCount(), 2);
}

TEST_F(SmallViewsTest, EntranceStaggersTheItemsByGroup) {
    struct Case {
        int groupSize;
        std::vector<float> delays;
    };
    // The delay is 0.05 s times the item's index divided by the group size, rounded down. With
    // groups of two, items 0 and 1 start together and item 2 has 2 / 2 = 1, so 0.05. A group size
    // of 0 means no stagger and must not divide by zero.
    for (const Case& c : {Case{1, {0.0f, 0.05f, 0.1f}}, Case{2, {0.0f, 0.0f, 0.05f}}, Case{0, {0.0f, 0.0f, 0.0f}}}) {
        SCOPED_TRACE(c.groupSize);
        auto list = GameObject::Create("List");
        std::vector<GameObject*> items;
        for (int i = 0; i < 3; ++i) {
            auto item = GameObject::Create("Item" + std::to_string(i), list.get());
            item->AddComponent<uikit::UISprite>();
            items.push_back(item.get());
        }
        auto grid = list->AddComponent<uikit::UIGrid>();
        grid->animateSmoothly = true;
        // The controller is added after the grid because it turns the grid's smooth animation off
        // as it is added. The grid then puts the items straight on their places, which the slides
        // use as their targets.
        auto controller = list->AddComponent<ScrollViewAnimController>();
        controller->groupSize = c.groupSize;
        EXPECT_FALSE(grid->animateSmoothly);
        Step(0.01f);  // the grid lays out and disables itself; the controller plays
        ASSERT_TRUE(controller->started());
        for (size_t i = 0; i < items.size(); ++i) {
            auto alpha = items[i]->GetComponent<uikit::TweenAlpha>();
            auto slide = items[i]->GetComponent<uikit::TweenPosition>();
            ASSERT_TRUE(alpha && slide);
            EXPECT_FLOAT_EQ(alpha->delay, c.delays[i]);
            EXPECT_FLOAT_EQ(slide->delay, c.delays[i]);
            // Each slide starts 500 to the right of the item's own place: item 2 goes from 900 to
            // 400.
            EXPECT_EQ(slide->from, (Vector3{500.0f + 200.0f * static_cast<float>(i), 0, 0}));
            EXPECT_EQ(slide->to, (Vector3{200.0f * static_cast<float>(i), 0, 0}));
        }
        // The starting alpha is applied in the frame that creates the tween, even when the item
        // still waits for its delay; otherwise it would show at full strength until its turn.
        EXPECT_FLOAT_EQ(items[2]->GetComponent<uikit::UISprite>()->alpha(), 0.01f);
        Step(0.01f);
        EXPECT_FALSE(controller->enabled()) << "once started, the next frame disables it";
        // These frames add up to 0.6 s, enough for the longest delay of 0.1 s and the tween after
        // it.
        for (int i = 0; i < 30; ++i) Step(0.02f);
        EXPECT_EQ(items[2]->localPosition, (Vector3{400, 0, 0}));
        EXPECT_FLOAT_EQ(items[2]->GetComponent<uikit::UISprite>()->alpha(), 1.0f);
        engine::DestroyImmediate(list.get());
    }
}

TEST_F(SmallViewsTest, EntranceResetFinishesAndPlaysAgain) {
    auto list = GameObject::Create("List");
    auto item = GameObject::Create("Item", list.get());
    item->AddComponent<uikit::UISprite>();
    auto controller = list->AddComponent<ScrollViewAnimController>();
    controller->isTweenPos = false;  // no container: plays at once without position tweens
    Step(0.01f);
    auto anim = item->GetComponent<ScrollViewItemAnim>();
    ASSERT_TRUE(anim);
    EXPECT_TRUE(anim->lastVisible);
    Step(0.01f);
    // No frame runs between Reset and the checks, so Reset itself must finish the old run and
    // start the new one. The replay takes the tween already on the item instead of adding another.
    controller->Reset();
    EXPECT_TRUE(anim->mIsWidgetInvalidate);
    EXPECT_TRUE(controller->started()) << "the reset's own step played the item again";
    EXPECT_EQ(anim->tweeners().size(), 1u) << "the item keeps its one alpha tween";
    EXPECT_GT(item->GetComponent<uikit::UIWidget>()->invalidateCount(), 0);
}

}  // namespace
