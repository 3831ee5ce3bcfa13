// Script functions added to the system's multicast delegates: called in order, removed by
// identity, inert once the Lua state is closed, and no book-keeping left once they are gone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "root/LuaModuleBindings.h"
#include "core/NativeModule.h"
#include "core/YarrowhallDelegates_lua.h"
#include "engine/Debug.h"
#include "lua/State.h"

using ::testing::ElementsAre;

namespace {

const std::string kScripts = std::string(RADAV_SOURCE_DIR) + "/tests/src/core/scripts";

// The script functions the binding keeps tokens for on that delegate.
template <class D>
std::size_t KeysOf(const D& delegate) {
    std::size_t n = 0;
    for (const auto& entry : lua::detail::DelegateTokens()) n += std::get<0>(entry.first) == &delegate ? 1 : 0;
    return n;
}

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

TEST(LuaDelegates, AddingAndRemovingFreshFunctionsAllDayLeavesNoBookKeepingBehind) {
    engine::Debug::SetConsoleOutput(false);
    NativeModule::StringCallBack.Clear();
    lua::State state;
    RegisterBindings(state);
    lua::detail::ForgetDelegate(&NativeModule::StringCallBack);  // what earlier tests left
    // A new closure per event, added and removed again (as a panel does each time it opens).
    state.DoString(R"(
        for i = 1, 2000 do
            local f = function() end
            NativeModule.StringCallBack:Add(f)
            NativeModule.StringCallBack:Remove(f)
            NativeModule.StringCallBack:Remove(f)  -- once too often: nothing happens
        end
        kept = function() end
        for i = 1, 3 do NativeModule.StringCallBack:Add(kept) end
    )", "churn");
    EXPECT_EQ(NativeModule::StringCallBack.Count(), 3);
    EXPECT_EQ(KeysOf(NativeModule::StringCallBack), 1u) << "one key, for the function still added";

    // Cleared by the system, then added again: only the live token is kept for it.
    NativeModule::StringCallBack.Clear();
    state.DoString("NativeModule.StringCallBack:Add(kept)", "again");
    const auto key = lua::detail::DelegateTokens().lower_bound(
        lua::detail::DelegateKey{&NativeModule::StringCallBack, nullptr, nullptr});
    ASSERT_NE(key, lua::detail::DelegateTokens().end());
    EXPECT_EQ(key->second.size(), 1u);
    state.DoString("NativeModule.StringCallBack:Remove(kept)", "remove");
    EXPECT_EQ(NativeModule::StringCallBack.Count(), 0);

    // A script's Clear takes every key of the delegate with it.
    state.DoString("NativeModule.StringCallBack:Add(kept); NativeModule.StringCallBack:Add(function() end)", "two");
    EXPECT_EQ(KeysOf(NativeModule::StringCallBack), 2u);
    state.DoString("NativeModule.StringCallBack:Clear()", "clear");
    EXPECT_EQ(NativeModule::StringCallBack.Count(), 0);
    EXPECT_EQ(KeysOf(NativeModule::StringCallBack), 0u);
}

}  // namespace
