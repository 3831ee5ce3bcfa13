// The tween player on the tweening engine's creation log: path re-targeting, chained relative
// paths and end-targeted paths, object tweens of the player and its descendants, totals, the
// error messages, and the configuration cache without a scene instance.

#include "support/anim_test_support.h"

#include "uikit/Widgets.h"
#include "widgets/AnimPlayer.h"
#include "widgets/CurveUtility.h"
#include "widgets/GameConfig.h"
#include "widgets/TAnimData.h"

namespace {

using animtest::Near;
using engine::GameObject;
using engine::Vector3;
using RadavTween::AnimationType;
using RadavTween::AnimPlayer;
using RadavTween::CurveUtility;
using RadavTween::TAnimData;

// Plays hand-built animation records on a player object and checks the tweens that come out,
// reading their kind, target, delay, ease, end value and waypoints from the log that Created()
// returns. The two builder functions make single entries, Record() wraps them into the shared
// record that Play() takes, and the return value of Play() is compared with the longest delay plus
// duration. Some tests also step the engine to see values land, while the path arithmetic is
// tested without the fixture. Several expected points depend on the stage's offset and the
// player's start position.
TAnimData::Data Path(std::vector<Vector3> wps, float duration, float delay = 0.0f, bool endPath = false,
                     RadavTween::WPSMode mode = RadavTween::WPSMode::Relative) {
    TAnimData::Data d;
    // In `anims` this type marks a waypoint path; the same value in `childAnims` is reported as
    // unsupported.
    d.animationType = AnimationType::None;
    d.wps = std::move(wps);
    d.duration = duration;
    d.delay = delay;
    d.isEndPath = endPath;
    d.wpsMode = mode;
    // Ease number 1 comes out as Ease::Linear, which the chaining test relies on.
    d.easeType = 1;
    return d;
}

// Builds an entry that animates towards one end value. What `end` means depends on the type: a
// position, angles, a scale, or for Fade the alpha in z. Ease, rotate mode and the relative and
// end-path flags keep their defaults, so a test that needs them sets them on the result.
TAnimData::Data Object(AnimationType type, Vector3 end, float duration, float delay = 0.0f, std::string child = {}) {
    TAnimData::Data d;
    d.animationType = type;
    d.endValue = end;
    d.duration = duration;
    d.delay = delay;
    d.childPath = std::move(child);
    return d;
}

class TweenPlayerTest : public animtest::AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        stage = GameObject::Create("Stage").get();
        // The offset makes world and stage space differ by 50 in y, so a forgotten conversion
        // shows up in the expected points.
        stage->localPosition = {0.0f, 50.0f, 0.0f};
        playerObject = GameObject::Create("Player", stage).get();
        playerObject->localPosition = {10.0f, 0.0f, 0.0f};
        player = playerObject->AddComponent<AnimPlayer>().get();
    }
    // Entries in `children` are looked up below the player by their childPath; those in `anims`
    // act on the player itself.
    std::shared_ptr<const TAnimData> Record(std::vector<TAnimData::Data> anims, std::vector<TAnimData::Data> children = {}) {
        auto r = std::make_shared<TAnimData>();
        r->anims = std::move(anims);
        r->childAnims = std::move(children);
        return r;
    }
    // Non-owning pointers, set again by SetUp for each test.
    GameObject* stage = nullptr;
    GameObject* playerObject = nullptr;
    AnimPlayer* player = nullptr;
};

// An interior point is kept as fractions of the authored chord and rebuilt on the new one. The
// arc's middle point lies 5 along and 2 aside on a chord of 10, giving factors 0.5 and 0.2; on a
// chord of 20 that becomes 10 along and 4 aside.
TEST(CurveUtility, RetargetsInteriorPoints) {
    const std::vector<Vector3> arc = {{0, 0, 0}, {5, 2, 0}, {10, 0, 0}};
    struct Case {
        const char* what;
        std::vector<Vector3> old;
        Vector3 begin, end;
        std::vector<Vector3> expected;
    };
    // The degenerate rows fix the edge behaviour: coincident new ends collapse all points onto
    // them, a chord along z loses the sideways offset, and equal authored ends put the interior
    // point on the new begin.
    const std::vector<Case> cases = {
        {"same direction, twice as long", arc, {0, 0, 0}, {20, 0, 0}, {{0, 0, 0}, {10, 4, 0}, {20, 0, 0}}},
        {"chord flipped in x: the sideways offset is mirrored", arc, {0, 0, 0}, {-10, 0, 0}, {{0, 0, 0}, {-5, 2, 0}, {-10, 0, 0}}},
        {"coincident new ends", arc, {3, 3, 0}, {3, 3, 0}, {{3, 3, 0}, {3, 3, 0}, {3, 3, 0}}},
        {"chord along z only", arc, {0, 0, 0}, {0, 0, 10}, {{0, 0, 0}, {0, 0, 5}, {0, 0, 10}}},
        {"two points have no interior", {{0, 0, 0}, {1, 1, 0}}, {2, 2, 0}, {4, 4, 0}, {{2, 2, 0}, {4, 4, 0}}},
        {"equal authored ends give no factors", {{0, 0, 0}, {5, 2, 0}, {0, 0, 0}}, {1, 1, 0}, {9, 1, 0},
         {{1, 1, 0}, {1, 1, 0}, {9, 1, 0}}},
    };
    for (const Case& c : cases) {
        const auto got = CurveUtility::CalculatePath(c.old, c.begin, c.end);
        // Stops the test on a size mismatch, since the loop below indexes both lists.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Near(got[i], c.expected[i])) << c.what << " point " << i;
    }
    EXPECT_TRUE(CurveUtility::CalculatePath({}, {1, 1, 1}, {2, 2, 2}).empty());
    // The x factor holds the signed sideways share and y the share along the chord.
    EXPECT_TRUE(Near(CurveUtility::GetPointAxisFactor(arc, 1), {-0.2f, 0.5f, 0.0f}));
    EXPECT_TRUE(CurveUtility::GetNeedRevertAxisX({0, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {1, 0, 0}));
    // Neither chord has an x extent, so a reversal in y alone does not count as a flip.
    EXPECT_FALSE(CurveUtility::GetNeedRevertAxisX({0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, -1, 0})) << "strict tests";
}

// Each path is shifted so that its first waypoint falls on B, and that waypoint is left out of the
// tween. The second path runs from (5, 5) to (5, 6), a step of (0, 1), so from B = (12, 0, 0) it
// ends at (12, 1, 0).
TEST_F(TweenPlayerTest, RelativePathsChainAndAnEndPathDoesNotAdvance) {
    player->targetWorldPos = {100.0f, 150.0f, 0.0f};  // (100, 100, 0) in the stage's space
    auto record = Record({Path({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 1.0f, 0.5f),
                          Path({{5, 5, 0}, {5, 6, 0}}, 2.0f),
                          Path({{0, 0, 0}, {0, 3, 0}, {0, 9, 0}}, 0.5f, 0.0f, true),
                          Path({{0, 0, 0}, {-1, 0, 0}}, 0.25f)});
    const float total = player->Play(record, 0.25f);
    // Paths chain in space but not in time: 0.25 plus the longest entry, max(0.5 + 1, 2, 0.5,
    // 0.25) = 2, gives 2.25.
    EXPECT_FLOAT_EQ(total, 2.25f);
    const auto log = Created();
    ASSERT_EQ(log.size(), 4u);
    for (const auto& t : log) {
        EXPECT_EQ(t->kind(), tween::TweenKind::LocalPath);
        EXPECT_EQ(t->target(), playerObject);
        EXPECT_EQ(t->pathType(), tween::PathType::Linear);
        EXPECT_EQ(t->pathMode(), tween::PathMode::Full3D);
        EXPECT_EQ(t->pathResolution(), 10);
        EXPECT_EQ(t->ease(), tween::Ease::Linear);
    }
    // Begin point B starts at the local position (10, 0, 0).
    EXPECT_EQ(log[0]->pathPoints(), (std::vector<Vector3>{{11, 0, 0}, {12, 0, 0}}));
    // The delay passed to Play adds to the entry's own: 0.25 + 0.5.
    EXPECT_FLOAT_EQ(log[0]->delay(), 0.75f);
    EXPECT_EQ(log[1]->pathPoints(), (std::vector<Vector3>{{12, 1, 0}})) << "starts where the first ended";
    EXPECT_EQ(log[2]->pathPoints(), (std::vector<Vector3>{{12, 4, 0}, {100, 100, 0}})) << "ends at the target";
    EXPECT_EQ(log[3]->pathPoints(), (std::vector<Vector3>{{11, 1, 0}})) << "the end path did not move B";
}

TEST_F(TweenPlayerTest, RecalculatedPathBendsOntoTheTarget) {
    auto target = GameObject::Create("Target");
    // With no parent, this is also the world position; in the stage's space it becomes (-10, 0,
    // 0), the same end as the flipped-chord case above.
    target->localPosition = {-10.0f, 50.0f, 0.0f};  // left of the player: the chord flips
    player->set_target(target.get());
    player->targetWorldPos = {999, 999, 999};  // not used while the target exists
    playerObject->localPosition = {0, 0, 0};
    auto record = Record({Path({{0, 0, 0}, {5, 2, 0}, {10, 0, 0}}, 1.0f, 0.0f, true, RadavTween::WPSMode::Recalculate),
                          Path({{0, 0, 0}, {1, 1, 0}}, 1.0f, 0.0f, false, RadavTween::WPSMode::Recalculate)});
    player->Play(record, 0.0f);
    const auto log = Created();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]->pathPoints(), (std::vector<Vector3>{{0, 0, 0}, {-5, 2, 0}, {-10, 0, 0}}));
    EXPECT_EQ(log[1]->pathPoints(), (std::vector<Vector3>{{1, 1, 0}})) << "without an end path it is a relative path";
}

// A path needs at least two waypoints to make a tween. Shorter ones still take part in the total,
// here max(3, 4) = 4.
TEST_F(TweenPlayerTest, ShortPathsMakeNothingButCount) {
    auto record = Record({Path({}, 3.0f), Path({{1, 1, 1}}, 4.0f)});
    Vector3 b{};
    EXPECT_FALSE(player->PlayRelativePath(record->anims[0], b));
    EXPECT_FLOAT_EQ(player->Play(record, 0.0f), 4.0f);
    EXPECT_TRUE(Created().empty());
}

TEST_F(TweenPlayerTest, TotalsAndMessages) {
    auto empty = Record({});
    EXPECT_FLOAT_EQ(AnimPlayer::GetTime(empty, 0.7f), 0.7f);
    // Play returns 0 for an empty record, while GetTime returns the delay it was given.
    EXPECT_FLOAT_EQ(player->Play(empty, 0.7f), 0.0f);

    GameObject::Create("Child", playerObject);
    auto record = Record({Object(AnimationType::Scale, {2, 2, 2}, 1.0f)},
                         {Object(AnimationType::Move, {0, 0, 0}, 1.0f, 0.5f, "Child"),
                          Object(AnimationType::Move, {0, 0, 0}, 9.0f, 0.0f, "Missing/Deep")});
    // 1 + max(1, 0.5 + 1) = 2.5. Counting the missing entry would give 1 + 9 = 10, which is what
    // GetTime reports below.
    EXPECT_FLOAT_EQ(player->Play(record, 1.0f), 2.5f) << "the missing descendant's entry is not counted";
    EXPECT_TRUE(Errored("找不到子节点=Missing/Deep"));
    EXPECT_FLOAT_EQ(AnimPlayer::GetTime(record, 1.0f), 10.0f) << "GetTime looks nothing up";
    // Cleared so that the next message can only come from the second Play.
    errors.clear();
    player->Play(record, 1.0f);
    EXPECT_TRUE(Errored("找不到子节点=Missing/Deep")) << "not cached: looked up and reported again";
    // Only "Child" was found, and playing twice did not add it twice.
    EXPECT_EQ(player->cachedChildCount(), 1u);

    // The null pointer is typed because Play also accepts a key.
    EXPECT_FLOAT_EQ(player->Play(std::shared_ptr<const TAnimData>(), 0.0f), 0.0f);
    // The placeholder stays in the message literally.
    EXPECT_TRUE(Errored("找不到动画数据={0}"));
}

TEST_F(TweenPlayerTest, UnsupportedTypesAreReportedByNameAndStillCount) {
    GameObject::Create("Child", playerObject);
    auto record = Record({Object(AnimationType::Color, {1, 1, 1}, 2.0f), Object(AnimationType::UIWidthHeight, {}, 1.0f)},
                         {Object(AnimationType::None, {}, 3.0f, 0.0f, "Child")});
    EXPECT_FLOAT_EQ(player->Play(record, 0.0f), 3.0f);
    EXPECT_TRUE(Created().empty());
    EXPECT_TRUE(Errored("Unsupported AnimationType=Color"));
    EXPECT_TRUE(Errored("Unsupported AnimationType=UIWidthHeight"));
    EXPECT_TRUE(Errored("Unsupported AnimationType=None")) << "type 0 in childAnims is not a path";
}

TEST_F(TweenPlayerTest, ObjectTweensTakeDelayRelativeAndEase) {
    engine::AnimationCurve curve({{0, 0, 0, 0}, {1, 1, 0, 0}});
    auto rotate = Object(AnimationType::LocalRotate, {0, 90, 0}, 1.0f, 0.5f);
    rotate.rotateMode = 3;
    rotate.isRelative = true;
    // Ease number 37 selects the entry's own curve and shows up as Ease::Custom; 26 below is
    // InBack.
    rotate.easeType = 37;
    rotate.easeCurve = curve;
    auto move = Object(AnimationType::Move, {1, 2, 3}, 1.0f);
    move.easeType = 26;
    auto endMove = Object(AnimationType::Move, {}, 1.0f);
    // The end-path flag also works on a Move: the entry's end value is replaced by the player's
    // target point.
    endMove.isEndPath = true;
    player->targetWorldPos = {7, 8, 9};
    player->Play(Record({rotate, move, endMove, Object(AnimationType::Rotate, {0, 0, 45}, 1.0f)}), 0.25f);
    const auto log = Created();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0]->kind(), tween::TweenKind::LocalRotate);
    EXPECT_EQ(log[0]->rotateMode(), tween::RotateMode::LocalAxisAdd);
    EXPECT_TRUE(log[0]->isRelative());
    EXPECT_FLOAT_EQ(log[0]->delay(), 0.75f);
    EXPECT_EQ(log[0]->ease(), tween::Ease::Custom);
    EXPECT_EQ(log[1]->kind(), tween::TweenKind::Move);
    EXPECT_TRUE(Near(log[1]->endValue(), {1, 2, 3}));
    EXPECT_EQ(log[1]->ease(), tween::Ease::InBack);
    EXPECT_FALSE(log[1]->snapping());
    EXPECT_TRUE(Near(log[2]->endValue(), {7, 8, 9})) << "to the target point";
    EXPECT_EQ(log[3]->kind(), tween::TweenKind::Rotate);
}

// B's parent is A, yet the end value is computed from the player's position and expressed in the
// space of the player's parent. It is then written to B's localPosition unchanged, as the last
// check shows.
TEST_F(TweenPlayerTest, ADescendantsLocalMoveIsInThePlayersParentSpace) {
    GameObject* a = GameObject::Create("A", playerObject).get();
    a->localPosition = {1, 1, 0};
    GameObject* b = GameObject::Create("B", a).get();
    player->Play(Record({}, {Object(AnimationType::LocalMove, {5, 0, 0}, 1.0f, 0.0f, "A/B")}), 0.0f);
    ASSERT_EQ(Created().size(), 1u);
    const auto& t = *Created()[0];
    EXPECT_EQ(t.target(), b);
    // The player's world position (10, 50, 0) plus (5, 0, 0), in the stage's space.
    EXPECT_TRUE(Near(t.endValue(), {15, 0, 0}));
    Step(1.0f, 2);
    EXPECT_TRUE(Near(b->localPosition, {15, 0, 0}));
}

TEST_F(TweenPlayerTest, AFadeAddsAWidgetAndKeepsTheOtherChannels) {
    GameObject* child = GameObject::Create("Glow", playerObject).get();
    // Makes sure the widget found later was added by Play.
    ASSERT_FALSE(child->GetComponent<uikit::UIWidget>());
    auto fade = Object(AnimationType::Fade, {0, 0, 0.25f}, 0.5f, 0.0f, "Glow");
    fade.easeType = 1;
    player->Play(Record({}, {fade}), 0.0f);
    auto widget = child->GetComponent<uikit::UIWidget>();
    ASSERT_TRUE(widget);
    // Set after the tween exists, so a tween that wrote back a whole colour remembered from its
    // creation would fail the red and green checks.
    widget->set_color({0.5f, 0.25f, 1.0f, 1.0f});
    // Three steps of 0.25 pass the fade's 0.5 seconds, so alpha rests at its end value.
    Step(0.25f, 3);
    EXPECT_FLOAT_EQ(widget->alpha(), 0.25f);
    EXPECT_FLOAT_EQ(widget->color().r, 0.5f);
    EXPECT_FLOAT_EQ(widget->color().g, 0.25f);
    ASSERT_EQ(Created().size(), 1u);
    EXPECT_EQ(Created()[0]->target(), widget.get());
}

TEST_F(TweenPlayerTest, PlayingByKeyWithoutACacheInstance) {
    // The expectations below hold only while no configuration instance exists.
    ASSERT_EQ(GameConfig::Instance(), nullptr);
    EXPECT_FLOAT_EQ(player->Play("Fly", 0.0f), 0.0f);
    // The state becomes Playing even though the key could not be resolved and the total is 0.
    EXPECT_EQ(player->state, RadavTween::AnimState::Playing);
    EXPECT_TRUE(Errored("no GameConfig"));
    EXPECT_FLOAT_EQ(AnimPlayer::GetTime("Fly", 1.0f), 0.0f);
    AnimPlayer::TweenPlay(stage, "Fly");
    EXPECT_TRUE(stage->GetComponent<AnimPlayer>()) << "TweenPlay adds the player";
}

}  // namespace
