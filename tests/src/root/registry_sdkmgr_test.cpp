// Handler ids that the scripts register and remove through SDKMgr, with real scripts: an event
// sent with NativeUtils.CallBackToLua reaches "LuaAPI.Native.OnNotify" once for every id
// registered under its name, and not for a removed one.

#include "root_test_support.h"

#include <fstream>
#include <optional>

#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/RadavClientBoot.h"
#include "lua/State.h"
#include "script_folder.h"
#include "sdk/NativeUtils.h"

namespace {

using namespace roottest;

constexpr const char* kMain = R"(
heard = {}
LuaAPI = { Native = {} }
function LuaAPI.GameUpdate() end
function LuaAPI.Native.OnNotify(id, json) heard[#heard + 1] = id .. "=" .. json end
function Heard() local s = table.concat(heard, "|"); heard = {}; return s end
function Main() end
)";

class SdkMgrTest : public RootEngineTest {
protected:
    void SetUp() override {
        RootEngineTest::SetUp();
        folder_.emplace("registry_sdkmgr");
        std::ofstream(folder_->Scripts() / "Main.lua") << kMain;
        GameLogUtil::SetRootPath(folder_->Log().string());
        CreateRootObject();
        for (int i = 0; i < 4; ++i) Step(1.0f / 16.0f);
        root_ = RadavClient::Instance();
        ASSERT_NE(root_, nullptr);
        // Only the modules of the test: the scripts' host, and the native module when asked.
        root_->RemoveAllModules();
        lua_ = std::make_shared<LuaModule>();
        root_->AddModule(lua_);
        ASSERT_TRUE(lua_->Initialize(*root_));
    }
    void TearDown() override {
        if (root_ != nullptr && RadavClient::Instance() == root_) root_->RemoveAllModules();
        lua_.reset();
        GameLogUtil::CloseLogFile();
        RootEngineTest::TearDown();
        folder_.reset();
    }
    static void Run(const std::string& chunk) {
        std::string error;
        EXPECT_TRUE(LuaModule::EditorTryDoString(chunk, error)) << error;
    }
    std::string Heard() { return lua_->lua()->GetFunction("Heard").Invoke<std::string>(); }

    std::optional<ScriptFolder> folder_;
    RadavClient* root_ = nullptr;
    std::shared_ptr<LuaModule> lua_;
};

TEST_F(SdkMgrTest, ScriptsRegisterAndRemoveHandlerIdsForPlatformEvents) {
    // Without a native module both calls do nothing.
    Run("SDKMgr.RegisterOperateType('OnPay', 'early'); SDKMgr.RemoveOperateType('OnPay', 'early')");
    auto native = std::make_shared<NativeModule>();
    ASSERT_TRUE(root_->AddModule(native));
    NativeUtils::CallBackToLua({{"Method", "OnPay"}, {"ok", true}});
    EXPECT_EQ(Heard(), "") << "the id registered before the module existed was not kept";

    Run("SDKMgr.RegisterOperateType('OnPay', 'shop'); SDKMgr.RegisterOperateType('OnPay', 'bag');"
        "SDKMgr.RegisterOperateType('OnLogin', 'hall'); SDKMgr.RemoveOperateType('OnPay', 'bag')");
    NativeUtils::CallBackToLua({{"Method", "OnPay"}, {"ok", true}});
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPay","ok":true})");
    NativeUtils::CallBackToLua({{"Method", "OnLogin"}});
    EXPECT_EQ(Heard(), R"(hall={"Method":"OnLogin"})");

    // Removing an id that is not registered changes nothing and warns with the type and id.
    engine::Debug::SetFilterLogType(engine::LogType::Log);  // warnings pass the start step's filter
    Run("SDKMgr.RemoveOperateType('OnPay', 'bag')");
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.find("can not found the type(OnPay) or the id(bag)") != std::string::npos;
    })) << ::testing::PrintToString(log);
    NativeUtils::CallBackToLua({{"Method", "OnPay"}});
    EXPECT_EQ(Heard(), R"(shop={"Method":"OnPay"})");
}

}  // namespace
