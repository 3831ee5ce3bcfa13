// The binding layer: calls both ways with every kind of value, script errors with their stack
// trace, bound classes (statics, methods, properties, overloads, out-parameters), engine objects
// (identity, destroyed objects), handles after the state is closed, tables, files and require.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "lua/Class.h"
#include "lua/State.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Sends values, calls and errors between C++ and scripts and checks what arrives on the other
// side. The fixture starts the engine, opens a state, declares the test and engine classes through
// Bind, and loads binding.lua, whose Echo functions are the script side of most tests. Arguments
// go in through Invoke or Set, typed results come back through Invoke, Get and As, and a failing
// script surfaces as LuaException. Statics of Account outlive each test's state, so tests in one
// process share them.
const std::string kScripts = std::string(RADAV_SOURCE_DIR) + "/tests/platform/lua/scripts";

// balance_ is private and is bound through its getter and setter, while owner_ and limit are
// public so that Bind can take their addresses directly as fields.
class Account {
public:
    Account(std::string owner, int balance) : owner_(std::move(owner)), balance_(balance) { ++count_; }
    static std::shared_ptr<Account> New(std::string owner, int balance) { return std::make_shared<Account>(std::move(owner), balance); }
    void Deposit(int amount) { balance_ += amount; }
    int balance() const { return balance_; }
    void set_balance(int v) { balance_ = v; }
    std::string Describe() const { return owner_ + ":" + std::to_string(balance_); }
    static std::string FormatNumber(int n) { return "n" + std::to_string(n); }
    static std::string FormatText(const std::string& s) { return "s" + s; }
    static std::string FormatPair(int a, int b) { return "p" + std::to_string(a) + std::to_string(b); }
    // The bool result and the reference parameter reach the script as two results.
    static bool TryParse(const std::string& text, int& value) {
        try {
            size_t used = 0;
            value = std::stoi(text, &used);
            // True only if stoi used up the whole text: "42" gives true and 42, while "42x" gives
            // false but leaves 42 in value. Text without a leading number, or out of int range,
            // throws and ends with 0 and false.
            return used == text.size();
        } catch (const std::exception&) {
            value = 0;
            return false;
        }
    }
    static int Count() { return count_; }
    static void Throw(const std::string& why) { throw std::runtime_error(why); }

    std::string owner_;
    static inline int limit = 3;

private:
    int balance_;
    // Only the two-argument constructor raises this and nothing lowers it, so it counts accounts
    // ever made that way, not those still alive.
    static inline int count_ = 0;
};

class Probe : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Radav.Test.Probe"; }
    int hits = 0;
};

void Bind(lua::State& state) {
    // Three functions share the script name Format, and the arguments of a call select one: the
    // number 7 gives "n7", the text "seven" gives "sseven", and the pair 1 and 2 gives "p12".
    lua::Class<Account>(state, "Radav.Test.Account")
        .Static<&Account::New>("New")
        .Static<&Account::FormatNumber>("Format")
        .Static<&Account::FormatText>("Format")
        .Static<&Account::FormatPair>("Format")
        .Static<&Account::TryParse>("TryParse")
        .Static<&Account::Throw>("Throw")
        .Static("Split", [](int n) { return std::make_tuple(n / 10, n % 10, std::to_string(n)); })
        .StaticProperty<&Account::Count>("count")
        .StaticField<&Account::limit>("limit")
        .Method<&Account::Deposit>("Deposit")
        .Method<&Account::Describe>("Describe")
        .Property<&Account::balance, &Account::set_balance>("balance")
        .Property<&Account::owner_>("owner");
    // Each class names its bound base, which is how a Probe in a script also reaches gameObject,
    // declared on Component only.
    lua::Class<engine::GameObject, engine::Object>(state, "engine.GameObject");
    lua::Class<engine::Component, engine::Object>(state, "engine.Component")
        .Property("gameObject", [](engine::Component& c) { return c.gameObject(); });
    lua::Class<Probe, engine::Component>(state, "Radav.Test.Probe")
        .Property<&Probe::hits>("hits");
}

class BindingTest : public ::testing::Test {
protected:
    // Bind runs before DoFile so that the classes already exist while binding.lua loads, and the
    // search path is added first because DoFile gets a bare file name.
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        state_ = std::make_unique<lua::State>();
        Bind(*state_);
        state_->AddSearchPath(kScripts);
        state_->DoFile("binding.lua");
    }
    // The state goes first, while the engine is still running, because script globals may still
    // hold engine objects.
    void TearDown() override {
        state_.reset();
        engine::Engine::Shutdown();
    }
    lua::State& S() { return *state_; }
    std::unique_ptr<lua::State> state_;
};

TEST_F(BindingTest, CallsIntoTheScriptsWithEveryKindOfArgument) {
    lua::Table table = lua::Table::New(S().L());
    table.Set("answer", 42);
    std::function<int(int)> twice = [](int x) { return 2 * x; };
    lua::Bytes bytes{1, 0, 2};
    auto [kind, b, n, s, len, nothing, answer, fnResult] =
        S().GetFunction("Echo.Kinds").Invoke<std::tuple<std::string, bool, double, std::string, int, std::string, int, int>>(
            true, 2.5, std::string("text"), bytes, nullptr, table, twice);
    EXPECT_EQ(kind, "boolean");
    EXPECT_TRUE(b);
    EXPECT_DOUBLE_EQ(n, 2.5);
    EXPECT_EQ(s, "text");
    // Three and not one: the zero in the middle of the buffer does not end it, as it would end a C
    // string.
    EXPECT_EQ(len, 3);
    EXPECT_EQ(nothing, "nil");
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(fnResult, 40);
}

TEST_F(BindingTest, ByteBuffersKeepEveryByteBothWays) {
    // Zeros at the start, in the middle and at the end, next to the largest byte value, catch any
    // step that treats the buffer as text.
    lua::Bytes bytes{0, 255, 0, 10, 0};
    auto [list, back] = S().GetFunction("Echo.Bytes").Invoke<std::tuple<std::string, lua::Bytes>>(bytes);
    EXPECT_EQ(list, "0,255,0,10,0");
    // The script hands the buffer back with one zero byte appended, so six bytes are expected, the
    // last two of them zero.
    lua::Bytes expected = bytes;
    expected.push_back(0);
    EXPECT_EQ(back, expected);
}

TEST_F(BindingTest, ScriptErrorBecomesLuaExceptionWithMessageAndTraceback) {
    try {
        S().GetFunction("Echo.Fail").Call();
        FAIL() << "no exception";
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), HasSubstr("binding.lua:"));
        EXPECT_THAT(e.message(), HasSubstr("boom"));
        EXPECT_THAT(e.traceback(), StartsWith("stack traceback:"));
        EXPECT_THAT(e.traceback(), HasSubstr("inner"));
        EXPECT_THAT(e.traceback(), HasSubstr("binding.lua:20"));  // the caller, Echo.Fail
    }
    // The state is usable afterwards and its stack is clean.
    EXPECT_EQ(lua_gettop(S().L()), 0);
    EXPECT_TRUE(S().GetFunction("Echo.Same").valid());
}

TEST_F(BindingTest, ScriptsUseStaticsMethodsPropertiesOverloadsAndOutParameters) {
    // Taken before the call because accounts made by earlier tests are still counted; the script's
    // own account then adds exactly one.
    int before = Account::Count();
    auto r = S().GetFunction("Echo.UseAccounts")
                 .Invoke<std::tuple<int, int, std::string, int, std::string, std::string, std::string, bool, int, bool, int,
                                    std::string>>();
    EXPECT_EQ(std::get<0>(r), 15);
    EXPECT_EQ(std::get<1>(r), 100);
    EXPECT_EQ(std::get<2>(r), "bob");
    EXPECT_EQ(std::get<3>(r), before + 1);
    EXPECT_EQ(std::get<4>(r), "n7");
    EXPECT_EQ(std::get<5>(r), "sseven");
    EXPECT_EQ(std::get<6>(r), "p12");
    // Two TryParse calls, each giving a flag and then the value: true with 42, and false with the
    // 0 set after a failed parse.
    EXPECT_TRUE(std::get<7>(r));
    EXPECT_EQ(std::get<8>(r), 42);
    EXPECT_FALSE(std::get<9>(r));
    EXPECT_EQ(std::get<10>(r), 0);
    EXPECT_EQ(std::get<11>(r), "bob:100");
    EXPECT_EQ(S().GetFunction("Echo.SetLimit").Invoke<int>(9), 9);
    // A tuple result is several script results.
    S().DoString("tens, ones, text = Radav.Test.Account.Split(42)", "=test");
    // Split(42) returns 42 / 10 = 4, 42 % 10 = 2 and the text "42", assigned to three globals in
    // that order.
    EXPECT_EQ(S().Get("tens").As<int>(), 4);
    EXPECT_EQ(S().Get("ones").As<int>(), 2);
    EXPECT_EQ(S().Get("text").As<std::string>(), "42");
    // Reads the C++ static itself, which shows that the script's write reached it. It stays 9 for
    // later tests in the same process.
    EXPECT_EQ(Account::limit, 9);
}

TEST_F(BindingTest, BadArgumentsAndCppExceptionsBecomeScriptErrors) {
    // The script catches the error itself and returns a flag with the message, so no LuaException
    // reaches C++ here.
    auto [ok, message] = S().GetFunction("Echo.CallWithBadArgument").Invoke<std::tuple<bool, std::string>>();
    EXPECT_FALSE(ok);
    EXPECT_THAT(message, HasSubstr("no overload of 'Format' takes (table)"));

    auto [ok2, message2] = S().GetFunction("Echo.CallThrowing").Invoke<std::tuple<bool, std::string>>();
    EXPECT_FALSE(ok2);
    // Compared as a whole, not as a substring: the exception's text arrives with no file position
    // in front of it.
    EXPECT_EQ(message2, "disk full");

    S().DoString("acct = Radav.Test.Account.New('x', 1)", "=test");
    auto [ok3, message3] = S().GetFunction("Echo.ReadOnly").Invoke<std::tuple<bool, std::string>>(S().Get("acct"));
    EXPECT_FALSE(ok3);
    EXPECT_THAT(message3, HasSubstr("Radav.Test.Account has no writable member 'missing'"));

    // A single-overload function names the argument and the expected kind.
    EXPECT_THROW(S().DoString("Radav.Test.Account.New({}, 2)", "=test"), LuaException);
    try {
        S().DoString("Radav.Test.Account.New('a', 'b')", "=test");
    } catch (const LuaException& e) {
        // Arguments are counted from 1, as in Lua, so the text given for balance is #2.
        EXPECT_THAT(e.message(), HasSubstr("bad argument #2 (number expected, got string)"));
    }
}

TEST_F(BindingTest, EngineObjectsKeepIdentityAndReadAsAbsentOnceDestroyed) {
    auto go = engine::GameObject::Create("hero");
    auto probe = go->AddComponent<Probe>();
    lua::Function same = S().GetFunction("Echo.Same");
    // The same object goes in once as a raw pointer and once as a shared_ptr, and the script has
    // to see one object.
    auto [eq, raw] = same.Invoke<std::tuple<bool, bool>>(go.get(), go);
    EXPECT_TRUE(eq);
    EXPECT_TRUE(raw);
    // Run-time class: a Probe pushed as a Component is still a Probe to the script.
    engine::Component* asComponent = probe.get();
    S().Set("probe", asComponent);
    // hits is bound on Probe alone, so this write works through a Component pointer only if the
    // object's real class is looked up.
    S().DoString("probe.hits = 5; probeObject = probe.gameObject", "=test");
    EXPECT_EQ(probe->hits, 5);
    EXPECT_EQ(S().Get("probeObject").As<engine::GameObject*>(), go.get());
    EXPECT_EQ(S().GetFunction("Echo.DescribeObject").Invoke<std::string>(go.get()), "hero");

    S().Set("hero", go.get());
    // go still owns a reference, so the memory remains and go.get() stays a valid pointer; the
    // object merely counts as destroyed.
    engine::DestroyImmediate(go.get());
    EXPECT_EQ(S().GetFunction("Echo.DescribeObject").Invoke<std::string>(S().Get("hero")), "absent");
    EXPECT_EQ(S().GetFunction("Echo.DescribeObject").Invoke<std::string>(go.get()), "absent");  // pushed as nil
    EXPECT_EQ(S().Get("hero").As<engine::GameObject*>(), nullptr);                            // read as nullptr
    try {
        // The component ends together with its game object. Reading a member of a destroyed object
        // is an error, unlike passing the object on, which gives nil.
        S().DoString("return probe.hits", "=test");
        FAIL() << "no error";
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), HasSubstr("has been destroyed"));
    }
}

TEST_F(BindingTest, HandlesAreInertOnceTheStateIsClosed) {
    lua::Function fail = S().GetFunction("Echo.Fail");
    auto callback = S().GetFunction("Echo.MakeCallback").Invoke<std::function<std::string(std::string)>>("x:");
    EXPECT_EQ(callback("1"), "x:1");
    lua::Table table = lua::Table::New(S().L());
    // Copied while the state is open, to check that a copy becomes invalid along with the handle
    // it came from.
    lua::Ref copy = fail;
    // Close ends the Lua side but leaves the State object in place, so S() can still be used below
    // and TearDown still has something to reset.
    S().Close();
    EXPECT_FALSE(fail.valid());
    EXPECT_FALSE(copy.valid());
    EXPECT_NO_THROW(fail.Call());
    // With no script left to run, the callback returns an empty string, the default of its result
    // type.
    EXPECT_EQ(callback("1"), "");
    EXPECT_NO_THROW(table.Set("a", 1));
    EXPECT_FALSE(table.Has("a"));
    EXPECT_FALSE(S().GetFunction("Echo.Fail").valid());
    // Running a chunk is different from using a handle: on a closed state it throws instead of
    // doing nothing.
    EXPECT_THROW(S().DoString("x = 1", "=test"), LuaException);
}

TEST_F(BindingTest, CppCallablesReachTheScripts) {
    int calls = 0;
    std::function<std::string(std::string)> fn = [&](std::string x) {
        ++calls;
        return "<" + x + ">";
    };
    EXPECT_EQ(S().GetFunction("Echo.CallCpp").Invoke<std::string>(fn, "a"), "<a>");
    EXPECT_EQ(calls, 1);
}

TEST_F(BindingTest, TablesAreReadAndWrittenFromCpp) {
    S().DoString("config = { name = 'n', list = {1, 2, 3}, nested = { flag = true } }", "=test");
    lua::Table config = S().GetTable("config");
    ASSERT_TRUE(config.valid());
    EXPECT_EQ(config.Get<std::string>("name"), "n");
    EXPECT_EQ(config.Get<std::vector<int>>("list"), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(config.Get<lua::Table>("nested").Get<bool>("flag"));
    EXPECT_EQ(config.Get<lua::Table>("list").Length(), 3);
    config.Set("added", std::string("yes"));
    // A numbered entry next to the named ones brings the table to five: name, list, nested, added
    // and 1.
    config.Set(1, 10);
    EXPECT_EQ(S().Get("config.added").As<std::string>(), "yes");
    int entries = 0;
    config.ForEach([&](const lua::Ref&, const lua::Ref&) { ++entries; });
    EXPECT_EQ(entries, 5);
    // Neither deep nor er exists yet, so Set has to create the tables along the dotted path.
    S().Set("deep.er.value", 3);
    EXPECT_EQ(S().Get("deep.er.value").As<int>(), 3);
    // The field holds text that is no number. A failed conversion on the C++ side is an ArgError,
    // not the LuaException of a failed script.
    EXPECT_THROW(config.Get<int>("name"), lua::ArgError);
}

TEST_F(BindingTest, ValueTypesTravelAsTables) {
    S().Set("v", engine::Vector3{1, 2, 3});
    // The script edits a plain table, making y 2 * 10 = 20, and As then builds a new Vector3 from
    // its fields.
    S().DoString("v.y = v.y * 10; c = { r = 0.5 }", "=test");
    auto v = S().Get("v").As<engine::Vector3>();
    EXPECT_FLOAT_EQ(v.y, 20.0f);
    auto c = S().Get("c").As<engine::Color>();
    EXPECT_FLOAT_EQ(c.r, 0.5f);
    EXPECT_FLOAT_EQ(c.a, 1.0f);  // missing fields keep the type's default
}

TEST_F(BindingTest, MissingFunctionsFilesAndModules) {
    // Here the first part of the path is already missing; in the next line Echo exists and only
    // the last part is missing. Both give an invalid handle without throwing.
    EXPECT_FALSE(S().GetFunction("LuaAPI.Nothing.Here").valid());
    EXPECT_FALSE(S().GetFunction("Echo.Nothing").valid());
    try {
        S().DoFile("Absent.lua");
        FAIL();
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), StartsWith("cannot open Absent.lua"));
    }
    try {
        S().DoString("require 'not.there'", "=test");
        FAIL();
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), HasSubstr("not.there"));
    }
}

TEST_F(BindingTest, SearchPathsAreNormalisedAndTriedInOrder) {
    // A separate state, because the fixture's own already has a search path that would count here.
    lua::State state;
    state.AddSearchPath(kScripts);
    state.AddSearchPath(kScripts + "\\second");
    state.AddSearchPath(kScripts + "/");
    // The third path differs from the first only by its closing slash, so it is the same once
    // normalised and is not added again. The backslash in the second becomes a slash. ASSERT stops
    // the test before the indexing below if an entry is missing.
    ASSERT_EQ(state.SearchPaths().size(), 2u);
    EXPECT_EQ(state.SearchPaths()[0], kScripts + "/?.lua");
    EXPECT_EQ(state.SearchPaths()[1], kScripts + "/second/?.lua");
    // The dot in sub.module_b stands for a folder, so each search path is tried with sub/module_b.
    state.DoString("a = require('module_a').name; b = require('sub.module_b').name", "=test");
    EXPECT_EQ(state.Get("a").As<std::string>(), "a from first folder");
    EXPECT_EQ(state.Get("b").As<std::string>(), "b from second folder");
    // Chunk names carry the file name.
    try {
        state.DoFile("main_error.lua");
        FAIL();
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), StartsWith("main_error.lua:2:"));
    }
}

}  // namespace
