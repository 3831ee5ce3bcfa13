#pragma once
// Scaffolding for the platform-bridge tests: the root object on an Android engine driven frame by
// frame, real LuaJIT running a handler of "LuaAPI.Native.OnNotify" that records what it hears,
// the native module, the Java side reset with its call log on, and the engine log captured.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/RadavClientBoot.h"
#include "java/AndroidApp.h"
#include "java/Java.h"
#include "java/JavaCalls.h"
#include "lua/State.h"
#include "sdk/NativeUtils.h"
#include "sdk/SDKMgr.h"
#include "src/root/root_test_support.h"
#include "src/core/script_folder.h"

namespace sdktest {

using namespace roottest;

inline constexpr const char* kMain = R"(
heard = {}
LuaAPI = { Native = {} }
function LuaAPI.GameUpdate() end
function LuaAPI.Native.OnNotify(id, json)
  if id == "boom" then error("handler failed") end
  if type(json) ~= "string" then json = "texture " .. json.width .. "x" .. json.height end
  heard[#heard + 1] = id .. "=" .. json
end
function Heard() local s = table.concat(heard, "|"); heard = {}; return s end
function Main() end
)";

class SdkTest : public RootEngineTest {
protected:
    void SetUp() override {
        RootEngineTest::SetUp();
        java::AndroidApp::Reset();
        java::JavaScripts::Clear();
        java::JavaCallLog::Clear();
        java::JavaCallLog::SetEnabled(true);
        folder_.emplace(std::string("sdk_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ofstream(folder_->Scripts() / "Main.lua") << kMain;
        GameLogUtil::SetRootPath(folder_->Log().string());
        Boot();
    }
    // The root object, stepped until its modules exist, then the test's own Lua and native
    // modules in their place (after SetUp, again after a StartEngine).
    void Boot() {
        CreateRootObject();
        for (int i = 0; i < 4; ++i) Step(1.0f / 16.0f);
        root_ = RadavClient::Instance();
        ASSERT_NE(root_, nullptr);
        root_->RemoveAllModules();
        lua_ = std::make_shared<LuaModule>();
        root_->AddModule(lua_);
        ASSERT_TRUE(lua_->Initialize(*root_));
        native_ = std::make_shared<NativeModule>();
        ASSERT_TRUE(root_->AddModule(native_));
        engine::Debug::SetFilterLogType(engine::LogType::Log);
        baseHandles_ = java::JavaRuntime::LiveHandleCount();
    }
    // The app ends and starts again (a fresh engine on persistentRoot_, a fresh root object).
    void Reboot() {
        java::JavaUiThread::WaitIdle();
        if (root_ != nullptr && RadavClient::Instance() == root_) root_->RemoveAllModules();
        native_.reset();
        lua_.reset();
        root_ = nullptr;
        GameLogUtil::CloseLogFile();
        StartEngine(engine::RuntimePlatform::Android);
        GameLogUtil::SetRootPath(folder_->Log().string());
        Boot();
    }
    void TearDown() override {
        java::JavaUiThread::WaitIdle();
        java::AndroidApp::WaitForShareThreads();
        if (root_ != nullptr && RadavClient::Instance() == root_) root_->RemoveAllModules();
        native_.reset();
        lua_.reset();
        GameLogUtil::CloseLogFile();
        RootEngineTest::TearDown();
        java::JavaScripts::Clear();
        java::JavaCallLog::SetEnabled(false);
        java::JavaCallLog::Clear();
        folder_.reset();
    }
    static void Run(const std::string& chunk) {
        std::string error;
        EXPECT_TRUE(LuaModule::EditorTryDoString(chunk, error)) << error;
    }
    void Listen(const std::string& event, const std::string& id) { SDKMgr::RegisterOperateType(event, id); }
    std::string Heard() { return lua_->lua()->GetFunction("Heard").Invoke<std::string>(); }
    int Count(const std::string& needle) {
        std::lock_guard lock(logMutex_);
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
    }
    // The Java side's later answers: the UI thread's messages, then the frame that takes them.
    void TakeJavaAnswers() {
        ASSERT_TRUE(java::JavaUiThread::WaitIdle());
        Step();
    }
    int HandlesNow() const { return java::JavaRuntime::LiveHandleCount() - baseHandles_; }

    std::optional<ScriptFolder> folder_;
    RadavClient* root_ = nullptr;
    std::shared_ptr<LuaModule> lua_;
    std::shared_ptr<NativeModule> native_;
    int baseHandles_ = 0;
};

}  // namespace sdktest
