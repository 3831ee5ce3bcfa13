// A recycling list driven by a real script through its bindings: the item callbacks as script
// functions, touches through UIDriver, and the scroll view's and wrap content's notifications
// reaching the script through the UI relay.

#include "src/widgets/support/list_test_support.h"

#include <memory>

#include "lua/State.h"
#include "ui/UIEventHandle.h"
#include "ui/UITools.h"
#include "ui/UITools_lua.h"
#include "ui_lua_args.h"
#include "widgets/UILoopScrollView_lua.h"

namespace {

using engine::GameObject;

using uitest::ArgValue;

}  // namespace

namespace {

class LoopListLuaTest : public listtest::ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        UITools::UIEventHandleMap().clear();
        lua_ = std::make_unique<lua::State>();
        BindUI(*lua_);
        BindToolkitAdditions(*lua_);
        BindLoopScrollViews(*lua_);
        lua_->AddSearchPath(std::string(RADAV_SOURCE_DIR) + "/tests/src/widgets/data/scripts");
        lua_->DoFile("list.lua");
        UIEventHandle::objectHandle.Add([this](std::int32_t id, const ScriptObject& o) {
            lua_->GetFunction("LuaAPI.UI.OnEvent").Call(static_cast<double>(id), ArgValue{o});
        });
        UIEventHandle::object2Handle.Add([this](std::int32_t id, GameObject* go, const ScriptObject& o) {
            lua_->GetFunction("LuaAPI.UI.OnEvent").Call(static_cast<double>(id), ScriptObject(go), ArgValue{o});
        });
    }
    void TearDown() override {
        UIEventHandle::objectHandle.Clear();
        UIEventHandle::object2Handle.Clear();
        UITools::UIEventHandleMap().clear();
        ListTest::TearDown();
        lua_.reset();
    }
    std::vector<std::string> Log() {
        std::vector<std::string> out;
        const int n = lua_->GetFunction("LogCount").Invoke<int>();
        for (int i = 1; i <= n; ++i) out.push_back(lua_->GetFunction("LogAt").Invoke<std::string>(i));
        return out;
    }
    std::unique_ptr<lua::State> lua_;
};

TEST_F(LoopListLuaTest, AScriptDrivesAListAndHearsItsNotifications) {
    GameObject* root = Spawn(nlohmann::json::parse(R"({"name": "UI", "children": [
        {"name": "List", "components": [{"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [200, -300, 400, 600]}},
                                        {"type": "UILoopVerticalScrollRectMulti", "fields": {"content": {"$ref": "List/Content"}}}],
         "children": [{"name": "Content", "components": [{"type": "UITable", "fields": {"columns": 1}}]}]},
        {"name": "Wrap", "components": [{"type": "UIPanel", "fields": {"clipping": 1, "clipRegion": [0, -100, 100, 200]}},
                                        {"type": "UIScrollView", "fields": {"movement": 1}}],
         "children": [{"name": "Items", "components": [{"type": "UIWrapContent", "fields": {"itemSize": 100}}],
                       "children": [{"name": "W0"}, {"name": "W1"}, {"name": "W2"}]}]},
        {"name": "Templates", "active": false, "children": [
          {"name": "Row", "components": [{"type": "UIWidget", "fields": {"width": 400, "height": 100}}, {"type": "UIDragScrollView"}]}]}]})"));
    Step();
    auto* list = root->FindChild("List")->GetComponent<UILoopVerticalScrollRectMulti>().get();
    GameObject* row = root->FindChild("Templates/Row");
    EXPECT_EQ(lua_->GetFunction("Setup").Invoke<std::string>(root, list, row), "0..6");
    EXPECT_EQ(lua_->GetFunction("Filled").Invoke<std::string>(1), "0=Row_0");
    EXPECT_EQ(lua_->GetFunction("FilledCount").Invoke<int>(), 6);

    // The wrap content reports each item's place.
    root->FindChild("Wrap/Items")->GetComponent<uikit::UIWrapContent>()->WrapContent();
    EXPECT_EQ(Log(), (std::vector<std::string>{"item 0", "item -1", "item -2"}));

    // A pull at the head past 0.12 of the 1080 screen (129.6), by touch on an item.
    const engine::Vector2 c = uikit::UIDriver::ScreenCentre();
    uikit::UIDriver::Drag(*root, "List/Content/Row_0", c, {c.x, c.y - 300.0f}, 20);
    auto log = Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3], "spring 1");
    for (int i = 0; i < 120; ++i) Step();

    // A long fling on the list itself (an item touched would be recycled under the finger):
    // items recycle and the script fills them.
    uikit::UIDriver::Drag(*root, "List", c, {c.x, c.y + 2000.0f}, 40);
    for (int i = 0; i < 240; ++i) Step();
    EXPECT_GT(lua_->GetFunction("Returned").Invoke<int>(), 10);
    EXPECT_GT(list->itemTypeStart, 10);
    listtest::ExpectLiveRange(*list, [](int) { return std::string("Row"); }, "after the fling");

    // Near the end, a short slow drag away from it: movement stops without a spring, 10 from
    // the tail: the script hears the tail.
    EXPECT_EQ(lua_->GetFunction("JumpNearTheEnd").Invoke<int>(list), 99);
    const size_t before = Log().size();
    uikit::UIDriver::Drag(*root, "List/Content/Row_96", c, {c.x, c.y - 10.0f}, 2);
    for (int i = 0; i < 30; ++i) Step();
    log = Log();
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log.back(), "end 2");
    EXPECT_EQ(lua_->GetFunction("Shown").Invoke<std::string>(list), "94..99");
}

}  // namespace
