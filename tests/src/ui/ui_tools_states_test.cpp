// UITools' second half: colour states, transforms, skeletal animation, animator parameters and
// the small tools, on scene objects the tests build.

#include "ui_test_support.h"

#include <cmath>
#include <limits>

#include "core/Fps.h"
#include "engine/Animator.h"
#include "engine/Input.h"
#include "engine/Permission.h"
#include "engine/Rendering.h"
#include "skeleton/Skeleton.h"
#include "ui/SmallViews.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"
#include "widgets/AtomicObjectDragger.h"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vector3;

// The sprite hangs below an inactive object, so a root-wide call that skips inactive children
// leaves it unchanged and the colour tests fail. The three members don't own anything: the shared
// pointers from Create are dropped in SetUp, and the scene keeps the objects.
class UIToolsStatesTest : public uitest::UIEngineTest {
protected:
    void SetUp() override {
        UIEngineTest::SetUp();
        root_ = GameObject::Create("Root").get();
        auto l = GameObject::Create("Label", root_);
        label_ = l->AddComponent<uikit::UILabel>().get();
        auto hidden = GameObject::Create("Hidden", root_);
        hidden->SetActive(false);
        sprite_ = GameObject::Create("Sprite", hidden.get())->AddComponent<uikit::UISprite>().get();
    }
    void TearDown() override {
        // The debug text is static and outlives a test, so it is emptied here, before the base
        // fixture tears down.
        UITools::debugString().clear();
        UIEngineTest::TearDown();
    }
    GameObject* root_ = nullptr;
    uikit::UILabel* label_ = nullptr;
    uikit::UISprite* sprite_ = nullptr;
};

// The expected colours come from float products and quotients, such as 0.25 times 0.6, so an exact
// comparison could fail on rounding. The label in what tells the calls apart, because a failure is
// reported from inside this helper.
void ExpectColour(Color got, Color want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 1e-5f) << what;
    EXPECT_NEAR(got.g, want.g, 1e-5f) << what;
    EXPECT_NEAR(got.b, want.b, 1e-5f) << what;
    EXPECT_NEAR(got.a, want.a, 1e-5f) << what;
}

// Grey is a one-way change. Labels take their own brightness, other widgets take one fixed colour,
// and neither keeps the old value, so the way back has nothing to restore it from. Alpha survives
// both calls.
TEST_F(UIToolsStatesTest, GreyAndBackLeavesLabelsGreyAndOtherWidgetsWhite) {
    label_->set_color({1.0f, 0.5f, 0.0f, 0.7f});
    label_->effectStyle = uikit::UILabel::Effect::Outline;
    label_->applyGradient = true;
    sprite_->set_color({0.2f, 0.4f, 0.6f, 0.5f});
    UITools::SetRootGrey(root_);
    // The weighted sum is 0.299 + 0.2935 = 0.5925. The blue term is left out because the label's
    // blue is 0.
    const float grey = 0.299f * 1.0f + 0.587f * 0.5f;
    ExpectColour(label_->color(), {grey, grey, grey, 0.7f}, "grey label");
    EXPECT_EQ(label_->effectStyle, uikit::UILabel::Effect::None);
    EXPECT_FALSE(label_->applyGradient);
    // The sprite's own 0.2, 0.4, 0.6 has no part in the result; only its alpha of 0.5 is carried
    // over.
    ExpectColour(sprite_->color(), {0.0f, 0.0f, 1.0f, 0.5f}, "grey sprite (inactive object included)");
    UITools::SetRootNorFromGrey(root_);
    ExpectColour(label_->color(), {grey, grey, grey, 0.7f}, "label stays grey");
    ExpectColour(sprite_->color(), {1.0f, 1.0f, 1.0f, 0.5f}, "sprite white");
}

// Dark multiplies red, green and blue by 0.6 and normal divides by 0.6, so 0.5 goes to 0.3 and
// back. Nothing is remembered between the calls, which makes the pair exact only when they are
// used in turn.
TEST_F(UIToolsStatesTest, DarkAndNormalRestoreColoursAndSetLabelEffects) {
    label_->set_color({0.5f, 0.25f, 1.0f, 1.0f});
    // An alpha of 0.3 is neither of the later results. Dark sets it to 0 and normal sets it to 1,
    // so the effect's alpha is assigned and not restored.
    label_->effectColor = {0, 0, 0, 0.3f};
    sprite_->set_color({0.9f, 0.3f, 0.6f, 0.8f});
    UITools::SetRootDark(root_);
    ExpectColour(label_->color(), {0.3f, 0.15f, 0.6f, 1.0f}, "dark label");
    EXPECT_EQ(label_->effectColor.a, 0.0f);
    EXPECT_FALSE(label_->applyGradient);
    ExpectColour(sprite_->color(), {0.54f, 0.18f, 0.36f, 0.8f}, "dark sprite");
    UITools::SetRootNormal(root_);
    ExpectColour(label_->color(), {0.5f, 0.25f, 1.0f, 1.0f}, "label restored");
    ExpectColour(sprite_->color(), {0.9f, 0.3f, 0.6f, 0.8f}, "sprite restored");
    EXPECT_EQ(label_->effectColor.a, 1.0f);
    EXPECT_TRUE(label_->applyGradient);
    // Dividing a colour that was never darkened caps at 1.
    UITools::SetRootNormal(root_);
    // Dividing by 0.6 once more gives 0.9 / 0.6 = 1.5, cut to 1, then 0.3 / 0.6 = 0.5 and 0.6 /
    // 0.6 = 1.
    ExpectColour(sprite_->color(), {1.0f, 0.5f, 1.0f, 0.8f}, "capped");
}

TEST_F(UIToolsStatesTest, FixedStatesTweenTheObjectsOwnColourOverOneSecond) {
    auto own = root_->AddComponent<uikit::UISprite>();
    own->set_color({0.0f, 0.0f, 0.0f, 1.0f});
    UITools::SetRootDarkFixed(root_);
    // 25 steps of 0.02 make 0.5 s, half of the tween. A straight run from 0 to 0.6 would stand at
    // 0.3, and the bounds of 0.2 and 0.4 leave room for a frame's delay.
    for (int i = 0; i < 25; ++i) Step(0.02f);
    EXPECT_GT(own->color().r, 0.2f);
    EXPECT_LT(own->color().r, 0.4f);
    // This brings the total to 55 steps, or 1.1 s, so the one-second tween has ended and must rest
    // exactly on its target.
    for (int i = 0; i < 30; ++i) Step(0.02f);
    ExpectColour(own->color(), {0.6f, 0.6f, 0.6f, 1.0f}, "dark fixed");
    UITools::SetRootNorFixed(root_);
    for (int i = 0; i < 55; ++i) Step(0.02f);
    ExpectColour(own->color(), {1, 1, 1, 1}, "normal fixed");
    // The fixed variants touch only the widget on the object itself, unlike SetRootDark and
    // SetRootGrey, which walk the children.
    ExpectColour(label_->color(), engine::Color::white(), "a child is not tweened");
}

TEST_F(UIToolsStatesTest, Transforms) {
    auto parent = GameObject::Create("Parent");
    parent->localPosition = {10, 20, 0};
    auto go = GameObject::Create("Go", parent.get());
    auto other = GameObject::Create("Other");
    other->localPosition = {1, 2, 3};
    other->localScale = {4, 5, 6};
    UITools::SetPosition2(go.get(), 3, 4);
    // The parent stands at (10, 20, 0), so the world place (3, 4) becomes the local place (3 - 10,
    // 4 - 20) = (-7, -16). The two-number form sets z to 0.
    EXPECT_EQ(go->position(), (Vector3{3, 4, 0}));
    EXPECT_EQ(go->localPosition, (Vector3{-7, -16, 0}));
    UITools::SetPosition(go.get(), 3, 4, 5);
    EXPECT_EQ(go->position(), (Vector3{3, 4, 5}));
    UITools::SetPositionByObject(go.get(), other.get());
    EXPECT_EQ(go->position(), (Vector3{1, 2, 3}));
    UITools::SetLocalPosition2(go.get(), 3, 4);
    EXPECT_EQ(go->localPosition, (Vector3{3, 4, 0}));
    UITools::SetLocalPosition(go.get(), 3, 4, 5);
    EXPECT_EQ(go->localPosition, (Vector3{3, 4, 5}));
    UITools::SetLocalPositionByObject(go.get(), other.get());
    EXPECT_EQ(go->localPosition, (Vector3{1, 2, 3}));
    UITools::SetScale2(go.get(), 2, 3);
    // With two numbers the z scale becomes 1, where the position calls use 0; a z scale of 0 would
    // flatten the object.
    EXPECT_EQ(go->localScale, (Vector3{2, 3, 1}));
    UITools::SetScale(go.get(), 2, 3, 4);
    EXPECT_EQ(go->localScale, (Vector3{2, 3, 4}));
    UITools::SetScaleByObject(go.get(), other.get());
    EXPECT_EQ(go->localScale, (Vector3{4, 5, 6}));
    UITools::SetRotation3(go.get(), 0, 0, 90);
    // The angle between the rotations is compared, not the four components, because q and -q are
    // the same rotation and the conversion from degrees rounds.
    EXPECT_LT(engine::Quaternion::Angle(go->localRotation(), engine::Quaternion::Euler({0, 0, 90})), 0.01f);
    const engine::Quaternion q = engine::Quaternion::Euler({30, 40, 50});
    UITools::SetRotation(go.get(), q.x, q.y, q.z, q.w);
    EXPECT_LT(engine::Quaternion::Angle(go->localRotation(), q), 0.01f);
    EXPECT_THROW(UITools::SetScale2(nullptr, 1, 1), std::invalid_argument);
    EXPECT_THROW(UITools::SetPositionByObject(go.get(), nullptr), std::invalid_argument);
}

TEST_F(UIToolsStatesTest, SkeletonFunctionsWithAndWithoutAComponent) {
    auto plain = GameObject::Create("Plain");
    // An object without the skeleton component is a quiet case for the whole group: the calls give
    // null, an empty name or 0 and do not throw.
    EXPECT_EQ(UITools::PlaySkeletonAnim(plain.get(), 0, "idle", true), nullptr);
    EXPECT_EQ(UITools::PlaySkeletonAnimWithSkeletonData(plain.get(), "Skeletons/Hero", 0, "idle", true), nullptr);
    EXPECT_EQ(UITools::AddSkeletonAnim(plain.get(), 0, "idle", true, 0.0f), nullptr);
    EXPECT_NO_THROW(UITools::StopSkeletonAnim(plain.get(), 0, 0.2f));
    EXPECT_EQ(UITools::GetSkeletonAnimName(plain.get()), "");
    EXPECT_EQ(UITools::SkeletonAnimTime(nullptr), 0.0f);

    auto hero = GameObject::Create("Hero");
    auto sa = hero->AddComponent<skeleton::SkeletonAnimation>();
    EXPECT_EQ(UITools::PlaySkeletonAnim(hero.get(), 0, "idle", true), nullptr) << "no data, no state";
    auto asset = engine::Resources::Load<engine::DataObject>("Skeletons/Hero");
    sa->skeletonData = engine::DataObject::As<skeleton::SkeletonDataAsset>(asset)->GetSkeletonData();
    auto entry = UITools::PlaySkeletonAnim(hero.get(), 0, "attack", false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(UITools::GetSkeletonAnimName(hero.get()), "attack");
    // No frame has been stepped since the animation began, so 0.5 cannot be elapsed time; it is
    // the length of the attack animation.
    EXPECT_EQ(UITools::SkeletonAnimTime(entry.get()), 0.5f);
    // A path that loads nothing keeps the data and still plays.
    auto again = UITools::PlaySkeletonAnimWithSkeletonData(hero.get(), "Skeletons/Missing", 0, "idle", true);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(UITools::GetSkeletonAnimName(hero.get()), "idle");
    auto queued = UITools::AddSkeletonAnim(hero.get(), 0, "attack", false, 0.0f);
    ASSERT_NE(queued, nullptr);
    // Stopping puts an empty animation on the track, mixed in over 0.1 s, in place of clearing it.
    // The current entry is therefore still non-null, and the queued attack does not take over.
    UITools::StopSkeletonAnim(hero.get(), 0, 0.1f);
    ASSERT_NE(sa->state()->GetCurrent(0), nullptr);
    EXPECT_TRUE(sa->state()->GetCurrent(0)->isEmptyAnimation());
}

TEST_F(UIToolsStatesTest, AnimatorParametersParticleColourFlipAndMicrophone) {
    auto go = GameObject::Create("Anim");
    EXPECT_THROW(UITools::AnimatorTrigger(go.get(), "go"), std::invalid_argument);
    auto animator = go->AddComponent<engine::Animator>();
    // The type of the argument picks the parameter's kind: true makes a bool and 1.5f a float.
    // Integers go through a function with a name of its own.
    UITools::ModifyAnimatorParam(go.get(), "open", true);
    UITools::ModifyAnimatorParam(go.get(), "speed", 1.5f);
    UITools::ModifyAnimatorParamInt(go.get(), "stage", 3);
    UITools::AnimatorTrigger(go.get(), "jump");
    EXPECT_TRUE(animator->GetBool("open"));
    EXPECT_EQ(animator->GetFloat("speed"), 1.5f);
    EXPECT_EQ(animator->GetInteger("stage"), 3);
    // Consuming a trigger reports it once and clears it, which the next check confirms.
    EXPECT_TRUE(animator->ConsumeTrigger("jump"));
    EXPECT_FALSE(animator->IsTriggerSet("jump"));
    UITools::ModifyAnimatorParam(go.get(), "open", 2.0f);  // another kind: refused
    EXPECT_TRUE(animator->GetBool("open"));
    EXPECT_EQ(animator->GetParameterType("open"), engine::Animator::ParameterType::Bool);

    auto fx = GameObject::Create("Fx");
    auto ps = fx->AddComponent<engine::ParticleSystem>();
    UITools::SetParticleStartColor(ps.get(), 0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(ps->startColor, (Color{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_NO_THROW(UITools::SetParticleStartColor(nullptr, 1, 1, 1, 1));

    auto s = GameObject::Create("S");
    auto sprite = s->AddComponent<uikit::UISprite>();
    UITools::UISetFlip(s.get(), 3);
    EXPECT_EQ(sprite->flip, uikit::UISprite::Flip::Both);
    // The flip is given as a number, and one outside the known modes throws. That differs from an
    // object without a sprite, where the call does nothing.
    EXPECT_THROW(UITools::UISetFlip(s.get(), 7), std::invalid_argument);
    EXPECT_NO_THROW(UITools::UISetFlip(go.get(), 1)) << "no sprite: nothing";

    EXPECT_FALSE(UITools::IsHasUserMicrophoneAuthorization());
    engine::Permission::Grant(engine::Permission::Microphone);
    EXPECT_TRUE(UITools::IsHasUserMicrophoneAuthorization());
    // Permission grants are static, so this one would otherwise stay in force for later tests.
    engine::Permission::Reset();

    EXPECT_TRUE(UITools::IsNullOrWhiteSpace(std::nullopt));
    EXPECT_TRUE(UITools::IsNullOrWhiteSpace(std::string("")));
    EXPECT_TRUE(UITools::IsNullOrWhiteSpace(std::string(" \t\n")));
    EXPECT_FALSE(UITools::IsNullOrWhiteSpace(std::string(" a ")));
}

TEST_F(UIToolsStatesTest, FloorAndCeilThroughFifteenSignificantDigits) {
    struct Case {
        double in;
        double floor;
        double ceil;
    };
    // Inputs are rounded to 15 significant digits first, so 2.9999999999999996 becomes 3 and its
    // floor is 3, not 2. 12.00000000001 needs only 13 digits, keeps its fraction and has a ceiling
    // of 13. 1e-30 counts as 0, while -1e-20 is still below zero and has a floor of -1.
    const Case cases[] = {
        {2.9999999999999996, 3.0, 3.0},
        {1.0000000000000002, 1.0, 1.0},
        {-0.5, -1.0, -0.0},
        {0.5, 0.0, 1.0},
        {123456789012345.67, 123456789012346.0, 123456789012346.0},
        {-2.5, -3.0, -2.0},
        {7.0, 7.0, 7.0},
        {0.0, 0.0, 0.0},
        {1e-30, 0.0, 0.0},
        {-1e-20, -1.0, -0.0},
        {1e20, 1e20, 1e20},
        {12.000000000000001, 12.0, 12.0},
        {12.00000000001, 12.0, 13.0},
    };
    for (const Case& c : cases) {
        // Equality treats 0.0 and -0.0 as the same value, so the sign of a zero result is not
        // checked.
        EXPECT_EQ(UITools::EngineMathFloor(c.in), c.floor) << c.in;
        EXPECT_EQ(UITools::EngineMathCeil(c.in), c.ceil) << c.in;
    }
    // Besides NaN and the infinities, finite numbers of too great a size are refused: 1e20 passes
    // in the table above, but -8e28 and 1e29 throw.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity(), 1e29, -8e28}) {
        EXPECT_THROW(UITools::EngineMathFloor(bad), std::domain_error) << bad;
        EXPECT_THROW(UITools::EngineMathCeil(bad), std::domain_error) << bad;
    }
}

TEST_F(UIToolsStatesTest, DebugDataFindsQuotedValuesAndSurvivesBadKeys) {
    UITools::UIDebugStringUpdate(R"({"user": "u1", "IP": "10.0.0.7", "region":"sa-east", "(x": "paren"})");
    // Updating the debug text also copies the value under the IP key into Fps, so this static
    // changes without a direct call.
    EXPECT_EQ(Fps::IPRegion, "10.0.0.7");
    struct Case {
        const char* key;
        const char* value;
    };
    // The key stands for itself: pattern characters match only themselves.
    const Case cases[] = {
        {"IP", "10.0.0.7"}, {"region", "sa-east"}, {"missing", ""}, {"I.", ""}, {"(x", "paren"}, {"(", ""}, {"[", ""},
    };
    // Read as a pattern, "I." would match IP, and "(" or "[" would not even be a valid expression.
    // Unknown keys give an empty string, and the next check shows that no warning is logged for
    // them.
    for (const Case& c : cases) EXPECT_EQ(UITools::GetDebugData(c.key), c.value) << c.key;
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.find("Warning") != std::string::npos; }));
    UITools::UIDebugStringUpdate("no keys here");
    // A text without the key empties the region; the earlier value is not kept.
    EXPECT_EQ(Fps::IPRegion, "");
    Fps::UpdateIPRegion("");
}

TEST_F(UIToolsStatesTest, JumpLinksPassOnlyAllowedHttpsAddresses) {
    engine::Screen::SetResolution(1280, 720);
    UITools::SetIncludeUrlSet({"https://chat.radav.example/group/", "https://chat.radav.example/direct/"});
    auto go = GameObject::Create("Chat");
    // Half of the 720-pixel screen height is 360, so a scale of 1/360 makes one label pixel cover
    // one screen pixel around the centre at (640, 360).
    go->localScale = {1.0f / 360.0f, 1.0f / 360.0f, 1.0f};  // label pixels as the camera's world units
    auto label = go->AddComponent<uikit::UILabel>();
    label->set_width(400);
    label->set_height(40);
    // Touch the third glyph of the text (the label's top-left corner is at (-200, 20)).
    uikit::UICamera::set_lastTouchPosition({640.0f - 175.0f, 360.0f + 10.0f});
    struct Case {
        const char* text;
        const char* result;
    };
    // The first row shows that prefixes match without regard to case while the result keeps the
    // spelling of the text. The last two rows move the link around the touched glyph: in "ab" plus
    // a link it is the linked c, in "abc" plus a link it is the plain c, which gives nothing.
    const Case cases[] = {
        {"[url=HTTPS://CHAT.RADAV.EXAMPLE/GROUP/AbC]join[/url]", "HTTPS://CHAT.RADAV.EXAMPLE/GROUP/AbC"},
        {"[url=https://chat.radav.example/direct/7]chat[/url]", "https://chat.radav.example/direct/7"},
        {"[url=https://chat.radav.example/group/a b]join[/url]", ""},
        {"[url=http://chat.radav.example/group/x]join[/url]", ""},
        {"[url=https://chat.radav.example/other/x]join[/url]", ""},
        {"[url=https://evil.example/group/x]join[/url]", ""},
        {"plain text", ""},
        {"ab[url=https://chat.radav.example/group/x]c[/url]", "https://chat.radav.example/group/x"},
        {"abc[url=https://chat.radav.example/group/x]def[/url]", ""},
    };
    for (const Case& c : cases) {
        label->set_text(c.text);
        EXPECT_EQ(UITools::IsAllowedJumpUrl(label.get()), c.result) << c.text;
    }
    EXPECT_EQ(UITools::IsAllowedJumpUrl(nullptr), "");

    // Only the third prefix is kept. The first is not https, and the second lacks the closing
    // slash, without which it would also be the beginning of a longer host name.
    UITools::SetIncludeUrlSet({"http://chat.radav.example/", "https://chat.radav.example", "https://ok.example/"});
    ASSERT_EQ(UITools::includeUrlSet().size(), 1u);
    EXPECT_EQ(UITools::includeUrlSet()[0], "https://ok.example/");
    EXPECT_EQ(CountLogged("Error: UITools.includeUrlSet: the link prefix \"http://chat.radav.example/\" is refused: it "
                          "must start with \"https://\" and end with \"/\""),
              1);
    // The allowed prefixes are static, so they are emptied for the tests that follow.
    UITools::SetIncludeUrlSet({});
}

TEST_F(UIToolsStatesTest, ListLayoutsAndTheDragger) {
    EXPECT_NO_THROW(UITools::ExecuteGridCurve(nullptr));
    EXPECT_NO_THROW(UITools::ResetWrapContent(nullptr));
    EXPECT_NO_THROW(UITools::SnapAtomicDragger(nullptr));
    auto go = GameObject::Create("List");
    // The three calls agree on null but not on a missing component: the curve call lets it pass,
    // the other two throw.
    EXPECT_NO_THROW(UITools::ExecuteGridCurve(go.get())) << "no curved list: nothing";
    EXPECT_THROW(UITools::ResetWrapContent(go.get()), std::invalid_argument);
    EXPECT_THROW(UITools::SnapAtomicDragger(go.get()), std::invalid_argument);
    auto wrap = go->AddComponent<uikit::UIWrapContent>();
    wrap->itemSize = 50;
    wrap->vertical = false;
    GameObject::Create("A", go.get())->localPosition = {300, 0, 0};
    GameObject::Create("B", go.get())->localPosition = {-80, 0, 0};
    UITools::ResetWrapContent(go.get());
    // Children are laid out by child order, at index times itemSize along x: A goes from 300 to 0
    // and B from -80 to 50. Sorting by their old places would have put B first.
    EXPECT_EQ(go->GetChild(0)->localPosition.x, 0.0f);
    EXPECT_EQ(go->GetChild(1)->localPosition.x, 50.0f);
}

}  // namespace
