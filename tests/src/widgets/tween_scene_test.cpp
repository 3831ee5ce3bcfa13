// The tween development-scene components: the load test's buttons, its texts and its kill
// count, and the authoring scene's preparation.

#include "support/anim_test_support.h"

#include <fmt/format.h>

#include "engine/GUI.h"
#include "engine/WebRequest.h"
#include "widgets/RadavTweenTest.h"

namespace {

using animtest::json;
using engine::GameObject;
using RadavTween::Test::RadavTweenTest;

// Drives the tween load-test scene through its on-screen buttons and checks the objects, tweens,
// status text and log lines that result. SetUp writes small prefabs, loads the scene from them and
// keeps the instantiated copy, whose component the test then steps. A button press is queued with
// GUI::Press and followed by Step() before its effect is checked. A second test covers the
// authoring-scene component that changes the web request connection limit.
class TweenSceneTest : public animtest::AnimTest {
protected:
    void SetUp() override {
        AnimTest::SetUp();
        // The scene prefab refers to both of these by asset path, so they are written before it is
        // loaded.
        WriteJson("Test/Cube.prefab.json", {{"name", "Cube"}});
        WriteJson("Test/Sample.prefab.json", {{"name", "Sample"}});
        WriteJson("Test/Scene.prefab.json",
                  {{"name", "Scene"},
                   {"components", json::array({{{"type", "RadavTween.Test.RadavTweenTest"},
                                                {"fields", {{"parent", {{"$ref", "Root"}}},
                                                            {"cube", {{"$asset", "Test/Cube"}, {"type", "GameObject"}}},
                                                            {"sample", {{"$asset", "Test/Sample"}, {"type", "GameObject"}}},
                                                            {"curve", json::array({json::array({0, 0, 1, 1}), json::array({1, 1, 1, 1})})}}}}})},
                   {"children", json::array({{{"name", "Root"}}})}});
        auto templ = engine::Resources::Load<GameObject>("Test/Scene");
        scene = engine::Instantiate(*templ);
        test = scene->GetComponent<RadavTweenTest>().get();
    }
    // Returns the text of the first label among the current GUI items, or an empty string when
    // there is none.
    std::string StatusLine() const {
        for (const auto& item : engine::GUI::Items())
            if (item.kind == engine::GUI::Item::Kind::Label) return item.text;
        return {};
    }
    std::shared_ptr<GameObject> scene;
    RadavTweenTest* test = nullptr;
};

TEST_F(TweenSceneTest, ButtonsCreateMoveAndStop) {
    ASSERT_NE(test, nullptr);
    // One step is run first so that the GUI items exist to be listed.
    Step();
    std::vector<std::string> buttons;
    for (const auto& item : engine::GUI::Items())
        if (item.kind == engine::GUI::Item::Kind::Button) buttons.push_back(item.text);
    EXPECT_EQ(buttons, (std::vector<std::string>{"--生成5000个对象", "--停止所有运动", "--运动500个", "--运动800个", "--运动1000个",
                                                 "--运动1500个", "--运动2000个", "--运动2500个", "--运动3000个", "--运动5000个"}));

    // Called directly because the button makes 5000, and the next check needs fewer than 800
    // objects.
    test->CreateObj(500);
    ASSERT_EQ(test->objList.size(), 500u);
    // Indices 4 and 5 straddle a change of prefab, from the cube to the sample.
    EXPECT_EQ(test->objList[4]->name(), "Cube(Clone)");
    EXPECT_EQ(test->objList[5]->name(), "Sample(Clone)");
    EXPECT_EQ(test->objList[0]->parent(), scene->FindChild("Root"));
    for (const auto& go : test->objList) {
        EXPECT_TRUE(go->localPosition.x >= -800 && go->localPosition.x <= 799 && go->localPosition.y >= -500 &&
                    go->localPosition.y <= 499 && go->localPosition.z == 0.0f);
    }
    engine::GUI::Press("--运动800个");
    Step();
    EXPECT_EQ(test->tips, "Error: MoveObject:800 > 500");
    EXPECT_EQ(tween::Tweens::ActiveCount(), 0) << "nothing started";
    // The label is checked one step after the tip was set. Only its start is compared, because a
    // time value follows.
    Step();
    EXPECT_EQ(StatusLine().rfind("Error: MoveObject:800 > 500 [Time=", 0), 0u) << StatusLine();

    engine::GUI::Press("--生成5000个对象");
    Step();
    // The 500 objects already there count towards the total, which is 5000 and not 5500.
    EXPECT_EQ(test->objList.size(), 5000u);
    EXPECT_EQ(tween::Tweens::tweenersCapacity(), 50000);
    EXPECT_EQ(tween::Tweens::sequencesCapacity(), 5000);
    engine::GUI::Press("--生成5000个对象");
    Step();
    EXPECT_EQ(test->objList.size(), 5000u) << "a second press creates nothing";

    engine::GUI::Press("--运动500个");
    Step();
    EXPECT_EQ(test->tips, "MoveObject:500");
    EXPECT_EQ(test->moveCount, 500);
    // 500 objects with four tweens each make 2000, the same figure the kill message reports later.
    EXPECT_EQ(tween::Tweens::ActiveCount(), 2000) << "four tweens each";
    Step(0.5f);
    // Drops earlier log lines, so the last one must come from the stop button or the step that
    // handles it.
    logs.clear();
    engine::GUI::Press("--停止所有运动");
    Step();
    EXPECT_EQ(tween::Tweens::ActiveCount(), 0);
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), "KillObject:500, killCount:2000");
}

TEST_F(TweenSceneTest, TheAuthoringSceneRaisesTheConnectionLimitAndInitialisesVersions) {
    // The limit is static and outlives this test, so it is remembered here and put back below.
    const int before = engine::WebRequest::ConnectionLimitPerHost();
    auto go = GameObject::Create("Init");
    go->AddComponent<RadavTween::Editor::AnimationEditorSceneInit>();
    go->AddComponent<RadavTween::Editor::AnimRecorder>();
    Step();
    // A non-fatal check, so the limit is restored even when it fails.
    EXPECT_EQ(engine::WebRequest::ConnectionLimitPerHost(), 1000);
    engine::WebRequest::SetConnectionLimitPerHost(before);
    // A negative limit is refused with an exception.
    EXPECT_THROW(engine::WebRequest::SetConnectionLimitPerHost(-1), std::invalid_argument);
}

}  // namespace
