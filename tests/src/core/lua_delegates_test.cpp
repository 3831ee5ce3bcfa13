// Script functions added to the system's multicast delegates: called in order, removed by
// identity, inert once the Lua state is closed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LuaModuleBindings.h"
#include "core/NativeModule.h"
#include "engine/Debug.h"
#include "lua/State.h"

using ::testing::ElementsAre;

namespace {

const std::string kScripts = std::string(RADAV_SOURCE_DIR) + "/tests/src/core/scripts";

TEST(LuaDelegates, ScriptFunctionsAreAddedRemovedAndInertAfterClose) {
    engine::Debug::SetConsoleOutput(false);
    NativeModule::StringCallBack.Clear();
    lua::State state;
    RegisterBindings(state);
    state.AddSearchPath(kScripts);
    state.DoFile("delegates.lua");

    NativeModule native;  // raises through its registry: one call per registered id
    native.RegisterOperationType("OnText", "a");
    EXPECT_EQ(state.GetFunction("AddHandler").Invoke<int>(), 1);
    EXPECT_EQ(state.GetFunction("AddHandler").Invoke<int>(), 2);  // the same function twice
    native.NotifyHandle(std::string("OnText"), std::string("1"));
    EXPECT_THAT(state.Get("Seen").As<std::vector<std::string>>(), ElementsAre("a=1", "a=1"));
    EXPECT_EQ(state.GetFunction("RemoveHandler").Invoke<int>(), 1);
    NativeModule::StringCallBack("b", "2");
    EXPECT_THAT(state.Get("Seen").As<std::vector<std::string>>(), ElementsAre("a=1", "a=1", "b=2"));

    state.Close();
    ASSERT_EQ(NativeModule::StringCallBack.Count(), 1);
    EXPECT_NO_THROW(NativeModule::StringCallBack("c", "3"));  // the script function is inert
    NativeModule::StringCallBack.Clear();
}

}  // namespace
