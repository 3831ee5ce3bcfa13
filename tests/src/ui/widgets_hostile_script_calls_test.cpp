// Script mistakes that once took the app down, each made by a real LuaJIT script through the
// bindings of the real class: every case either works or ends in a clear Lua error, and in both
// ways the next frame runs and a following good call works. One table per family: the recycling
// list, the frame animation, the line drawers.

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "lua/State.h"
#include "skeleton/Skeleton.h"
#include "platform/lua/support/LuaTry.h"
#include "src/widgets/support/ui_test_support.h"
#include "ui/UITools_lua.h"
#include "uikit/Widgets.h"
#include "widgets/AnimationComponents.h"
#include "widgets/AnimationComponents_lua.h"
#include "widgets/FrameAnimPlayer.h"
#include "widgets/LineComponents.h"
#include "widgets/PachinkoCommonLineItem.h"
#include "widgets/UILoopScrollView.h"
#include "widgets/UILoopScrollView_lua.h"
#include "widgets/WidgetComponents_lua.h"

namespace {

using uitest::Comp;
using uitest::json;
using uitest::Object;

class HostileCallsTest : public uitest::UITest {
public:
    void SetUp() override {
        UITest::SetUp();
        skeleton::RegisterComponents();
        RegisterAnimationComponents();
        RegisterListComponents();
        lua_ = std::make_unique<lua::State>();
        BindUI(*lua_);
        BindToolkitAdditions(*lua_);
        BindLoopScrollViews(*lua_);
        BindAnimationComponents(*lua_);
        BindWidgetComponents(*lua_);
        luatry::Install(*lua_);
    }
    void TearDown() override {
        lua_.reset();
        UITest::TearDown();
    }
    std::string Try(const std::string& chunk) { return luatry::Try(*lua_, chunk); }

    struct Case {
        std::string what;
        std::string chunk;     // the script's call
        std::string error;     // a part of the Lua error, "" when the call works
        std::function<void()> check = [] {};  // what the class holds afterwards
    };
    // Each case, then a frame, then the good call (which must work) and another frame.
    void RunTable(const std::vector<Case>& cases, const std::string& goodCall, const std::function<void()>& afterGood) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string got = Try(c.chunk);
            if (c.error.empty()) {
                EXPECT_EQ(got, "ok");
            } else {
                EXPECT_NE(got.find(c.error), std::string::npos) << got;
            }
            c.check();
            Step();
            EXPECT_EQ(Try(goodCall), "ok") << "a following call works";
            afterGood();
            Step();
        }
    }

    std::unique_ptr<lua::State> lua_;
};

// ---- the recycling list ----

TEST_F(HostileCallsTest, RecyclingLists) {
    expectNoErrors = false;
    // A list with a panel and one without; an item template with a widget and one without.
    engine::GameObject& root = Spawn(Object(
        "UI", json::array({Comp("UIRoot")}),
        json::array({Object("List",
                            json::array({Comp("UIPanel", {{"clipping", 1}, {"clipRegion", {200, -300, 400, 600}}}),
                                         Comp("UILoopVerticalScrollRectMulti", {{"content", {{"$ref", "List/Content"}}}})}),
                            json::array({Object("Content", json::array({Comp("UITable", {{"columns", 1}})}))})),
                     Object("Bare", json::array({Comp("UILoopVerticalScrollRectMulti", {{"content", {{"$ref", "Bare/Content"}}}})}),
                            json::array({Object("Content", json::array({Comp("UITable", {{"columns", 1}})}))})),
                     Object("Templates", json::array(),
                            json::array({Object("Row", json::array({Comp("UIWidget", {{"width", 400}, {"height", 100}})})),
                                         Object("Empty")}))})));
    root.FindChild("Templates")->SetActive(false);
    Step();
    auto* list = root.FindChild("List")->GetComponent<UILoopVerticalScrollRectMulti>().get();
    auto* bare = root.FindChild("Bare")->GetComponent<UILoopVerticalScrollRectMulti>().get();
    lua_->Set("list", static_cast<UILoopScrollViewBase*>(list));
    lua_->Set("bare", static_cast<UILoopScrollViewBase*>(bare));
    lua_->Set("row", root.FindChild("Templates/Row"));
    lua_->Set("empty", root.FindChild("Templates/Empty"));
    ASSERT_EQ(Try(R"(
        local function use(l, t) l.GetTemplateItem = function(i, atStart) return t end end
        function Rows(l, n) use(l, row); l.totalCount = n end
        function Empties(l, n) use(l, empty); l.totalCount = n end
    )"), "ok");
    const auto children = [](UILoopScrollView* l) { return l->content()->childCount(); };
    const std::vector<Case> cases = {
        // Without a panel there is no view: the jump is made and the passes that follow keep
        // the children matched to the live range.
        {"a jump on a list whose object has no panel", "Rows(bare, 50); bare:ScrollToCell(10)", "",
         [&] { EXPECT_EQ(children(bare), bare->itemTypeEnd - bare->itemTypeStart); }},
        {"a jump with pivots on it", "bare:ScrollToCell(20, 0.5, 0.5)", "",
         [&] { EXPECT_EQ(children(bare), bare->itemTypeEnd - bare->itemTypeStart); }},
        {"an unbounded fill of items that measure nothing", "Empties(list, -1); list:RefillCells()", "",
         [&] {
             EXPECT_GT(children(list), 0);
             EXPECT_LE(children(list), 2 * 64) << "the fill stops";
             EXPECT_TRUE(Warned("measure 0 along the axis"));
         }},
        {"a fill of two billion items that measure nothing", "Empties(list, 2147483647); list:RefillCells(0, 0)", "",
         [&] { EXPECT_LE(children(list), 2 * 64); }},
        {"a fill with a huge offset", "Empties(list, 2147483647); list:RefillCells(1e30)", "",
         [&] { EXPECT_LE(children(list), 4 * 64); }},
        {"an unbounded fill of rows with a huge offset", "Rows(list, -1); list:RefillCells(1e30)", "",
         [&] {
             EXPECT_LE(children(list), UILoopScrollViewBase::kFillLineLimit + 64) << "the fill, and a few lines of the passes after it";
             EXPECT_TRUE(Warned("lines (item"));
         }},
        {"an insert past the largest count", "Rows(list, 10); list:Insert(0, 2147483647)", "UILoopScrollView.Insert: ",
         [&] { EXPECT_EQ(list->totalCount, 10); }},
        {"an insert of a negative count", "Rows(list, 10); list:Insert(0, -5)", "UILoopScrollView.Insert: ",
         [&] { EXPECT_EQ(list->totalCount, 10); }},
        {"a reversed fill from the lowest start", "Rows(list, 100); list.reverseDirection = true; list:RefillCells(-2147483648, 0)", "",
         [&] {
             list->reverseDirection = false;
             EXPECT_EQ(children(list), list->itemTypeEnd - list->itemTypeStart);
         }},
        {"a jump into two billion items that measure nothing", "Empties(list, 2147483647); list:ScrollToCell(1000000)", "",
         [&] { EXPECT_LE(children(list), 4 * 64) << "three runs, the first line and a few of the passes after"; }},
        {"a jump without a panel into items that measure nothing", "Empties(bare, -1); bare:ScrollToCell(0)", "",
         [&] { EXPECT_LE(children(bare), 4 * 64); }},
    };
    RunTable(cases, "Rows(list, 100); list:RefillCells()", [&] {
        EXPECT_EQ(list->itemTypeStart, 0);
        EXPECT_GE(children(list), 6) << "the rows fill the view";
        EXPECT_EQ(children(list), list->itemTypeEnd - list->itemTypeStart);
    });
}

// ---- the frame animation ----

TEST_F(HostileCallsTest, FrameAnimations) {
    expectNoErrors = false;
    WriteJson("FrameEffect/Boom.prefab.json",
              {{"name", "Boom"},
               {"components", json::array({{{"type", "UIAtlas"},
                                            {"fields", {{"sprites", json::array({{{"name", "a"}}, {{"name", "b"}}})}}}}})}});
    std::vector<std::shared_ptr<engine::GameObject>> objects;
    std::vector<std::shared_ptr<engine::TextAsset>> texts;
    FrameAnimPlayer* player = nullptr;
    int finished = 0;
    // A fresh player for each record, woken once the script has set it up.
    const auto fresh = [&](const std::string& record) {
        auto go = engine::GameObject::Create("Fx");
        go->SetActive(false);
        go->AddComponent<uikit::UISprite>();
        auto p = go->AddComponent<FrameAnimPlayer>();
        p->AnimationName = "Boom";
        p->IsAutoPlay = false;
        p->onFinish.Add([&](engine::GameObject*) { ++finished; });
        texts.push_back(std::make_shared<engine::TextAsset>("fx", record));
        lua_->Set("player", p.get());
        lua_->Set("record", texts.back().get());
        EXPECT_EQ(Try("player.ConfigText = record"), "ok");
        go->SetActive(true);
        objects.push_back(go);
        player = p.get();
    };
    struct Record {
        std::string json;
        std::string chunk;
        std::function<void()> check;
    };
    const std::vector<Record> records = {
        // A frame too short to change the gathered time: the step returns, the animation loops.
        {R"({"IsLoop":true,"Frames":[{"Name":"a","Delta":1e-10},{"Name":"b","Delta":1e-10}]})", "player:Play()",
         [&] {
             for (int i = 0; i < 5; ++i) player->Step(1.0f / 60.0f);
             EXPECT_EQ(player->state, FrameAnimPlayState::Playing);
         }},
        // Frames of no time at all, counted.
        {R"({"LoopTimes":3,"Frames":[{"Name":"a","Delta":0}]})", "player:Play()",
         [&] {
             for (int i = 0; i < 5; ++i) player->Step(1.0f / 60.0f);
             EXPECT_EQ(player->state, FrameAnimPlayState::End);
         }},
        // The lowest count is accepted and means one pass.
        {R"({"LoopTimes":-2147483648,"Frames":[{"Name":"a","Delta":0.01},{"Name":"b","Delta":0.01}]})", "player:Play()",
         [&] {
             player->Step(0.004f);  // counted twice in the frame the start delay ends: 0.008
             EXPECT_EQ(player->state, FrameAnimPlayState::Playing);
             player->Step(0.015f);
             EXPECT_EQ(player->state, FrameAnimPlayState::End);
             EXPECT_EQ(finished, 1);
         }},
        // The highest count, looping, with a long step over tiny frames: the passes are counted,
        // not walked one by one, and the count never wraps.
        {R"({"IsLoop":true,"LoopTimes":2147483647,"Frames":[{"Name":"a","Delta":1e-6},{"Name":"b","Delta":2e-6}]})",
         "player.StartDelay = 0; player:Play()",
         [&] {
             for (int i = 0; i < 3; ++i) player->Step(1000.0f);
             EXPECT_EQ(player->state, FrameAnimPlayState::Playing);
             EXPECT_GE(player->anim->LoopTimes, 0);
         }},
        // A counted animation with a long step ends in that step, after exactly its passes.
        {R"({"LoopTimes":1000000,"Frames":[{"Name":"a","Delta":1e-5},{"Name":"b","Delta":1e-5}]})", "player:Play()",
         [&] {
             player->Step(100.0f);
             EXPECT_EQ(player->state, FrameAnimPlayState::End);
             EXPECT_EQ(player->anim->LoopTimes, 0);
         }},
        // A negative start delay and an endless one.
        {R"({"Frames":[{"Name":"a","Delta":0.01}]})", "player.StartDelay = -1e30; player:Play()",
         [&] {
             player->Step(0.02f);
             EXPECT_NE(player->state, FrameAnimPlayState::Ready);
         }},
        {R"({"Frames":[{"Name":"a","Delta":0.01}]})", "player.StartDelay = 1/0; player:Play()",
         [&] {
             player->Step(0.02f);
             EXPECT_EQ(player->state, FrameAnimPlayState::Ready);
         }},
    };
    for (const Record& r : records) {
        SCOPED_TRACE(r.json);
        finished = 0;
        fresh(r.json);
        ASSERT_TRUE(player->isInited);
        EXPECT_EQ(Try(r.chunk), "ok");
        r.check();
        Step();
        EXPECT_EQ(Try("player.StartDelay = 0; player:Play()"), "ok") << "a following call works";
        EXPECT_EQ(player->state, FrameAnimPlayState::Ready);
        Step();
    }
}

// ---- the line drawers ----

TEST_F(HostileCallsTest, LineDrawers) {
    engine::GameObject& root = Spawn(Object(
        "UI", json::array({Comp("UIRoot"), Comp("UIPanel")}),
        json::array({Object("Line", json::array({Comp("UITexture"),
                                                 Comp("LineItem", {{"line", {{"$ref", "Line"}, {"component", "UITexture"}}}})})),
                     Object("Pachinko", json::array({Comp("UITexture"), Comp("PachinkoCommonLineItem",
                                                                             {{"line", {{"$ref", "Pachinko"}, {"component", "UITexture"}}}})}))})));
    auto* line = root.FindChild("Line")->GetComponent<LineItem>().get();
    auto* pachinko = root.FindChild("Pachinko")->GetComponent<PachinkoCommonLineItem>().get();
    lua_->Set("line", line);
    lua_->Set("pachinko", pachinko);
    ASSERT_EQ(Try(R"(
        function Line(ex, ey, scale)
          line:DrawLine({x = 0, y = 0, z = 0}, {x = ex, y = ey, z = 0}, {r = 1, g = 0, b = 0, a = 1}, scale, 3)
        end
        function Pachinko(ex, ey, scale) pachinko:DrawLine(0, 0, 0, ex, ey, 0, 1, 0, 0, 1, scale, 3) end
    )"), "ok");
    ASSERT_EQ(Try("Line(100, 0, 1); Pachinko(100, 0, 1)"), "ok");
    // A refused call leaves the line as the last good one drew it.
    const auto unchanged = [&] {
        EXPECT_EQ(line->line->width(), 100);
        EXPECT_EQ(line->endPosition, (engine::Vector3{100, 0, 0}));
        EXPECT_EQ(pachinko->line->width(), 100);
        EXPECT_EQ(pachinko->endPosition, (engine::Vector3{100, 0, 0}));
    };
    std::vector<Case> cases;
    for (const std::string who : {"Line", "Pachinko"}) {
        const std::string name = who == "Line" ? "LineItem.DrawLine" : "PachinkoCommonLineItem.DrawLine";
        for (const std::string scale : {"0", "-1", "-0.0", "0/0", "1/0", "-1/0", "-2147483648"}) {
            cases.push_back({who + " with worldScale " + scale, who + "(50, 50, " + scale + ")",
                             name + ": worldScale must be a positive number", unchanged});
        }
        for (const std::string end : {"0/0, 0", "1/0, 0", "0, -1/0"}) {
            cases.push_back({who + " to " + end, who + "(" + end + ", 1)", name + ": the points must be finite numbers", unchanged});
        }
        cases.push_back({who + " as long as a float goes", who + "(3e38, 3e38, 1e-30)", "", [&, who] {
                             const int width = who == "Line" ? line->line->width() : pachinko->line->width();
                             EXPECT_EQ(width, INT_MAX);
                         }});
    }
    RunTable(cases, "Line(100, 0, 1); Pachinko(100, 0, 1)", unchanged);
}

}  // namespace
