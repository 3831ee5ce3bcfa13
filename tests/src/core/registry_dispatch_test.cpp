// The script event registry: registration and removal rules, dispatch with held-back changes
// (as a table of cases), nested dispatches, errors, the native module's event sources and the
// input module's polling.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/InputManager.h"
#include "core/InputModule.h"
#include "core/NativeModule.h"
#include "core/ToolBaseModule.h"
#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Scene.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Ids = std::vector<std::string>;

namespace {

// Drives the event registry and the native, SDK and input modules, then checks which ids the
// handlers receive, in what order, and what the id lists hold afterwards. A type maps to an
// ordered list of ids, and a dispatch passes the ids of one type to a delegate one by one. Changes
// a handler makes meanwhile are held back and applied when a dispatch ends, removals before
// registrations. LogCapture gathers log messages so that warnings can be counted. The module
// fixtures subscribe to static delegates that outlive a test, so they remove their tokens in
// TearDown.
class LogCapture {
public:
    LogCapture() {
        engine::Debug::SetConsoleOutput(false);
        // The handler captures this, so a LogCapture has to stay at one address while it is
        // registered. Messages of every log type are kept, without their stack text.
        id_ = engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& m, const std::string&) { lines.push_back(m); });
    }
    // Must run before lines is gone, or the next log message would be written into a dead vector.
    // Console output stays switched off.
    ~LogCapture() { engine::Debug::RemoveMessageHandler(id_); }
    // Counts messages that contain the text, not occurrences: a message holding it twice adds one.
    int Count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) ++n;
        }
        return n;
    }
    std::vector<std::string> lines;

private:
    int id_;
};

// One dispatch scenario: ids registered under "t", what the handler does when it is called with
// an id (the first time only), and what must follow.
struct Case {
    const char* name;
    Ids initial;
    // Keyed by the id that triggers the action; ids without an entry are just recorded.
    std::map<std::string, std::function<void(ToolBaseModule&)>> actions;
    Ids calls;              // ids the handler received, in order, over one outer dispatch
    Ids finalList;          // the list of "t" afterwards
    int notFoundWarnings;   // "can not found" warnings
    int repeatWarnings;     // "repreat" warnings
    // When set, the dispatch must let the handler's std::runtime_error through to the caller; the
    // list and warning checks still apply afterwards.
    bool throws = false;
};

// The argument is a fixed text, so a handler can check that it arrives unchanged beside each id.
void Dispatch(ToolBaseModule& m, const YarrowhallDelegates::StringDelegate& d, const std::string& type) {
    m.Execute(d, type, std::string("arg"));
}

class DispatchRulesTest : public ::testing::TestWithParam<int> {};

std::vector<Case> Cases() {
    YarrowhallDelegates::StringDelegate* none = nullptr;
    static_cast<void>(none);
    return {
        {"plain dispatch calls every id in order", {"a", "b"}, {}, {"a", "b"}, {"a", "b"}, 0, 0},
        {"a handler removing its own id is still called, gone afterwards",
         {"a", "b"},
         {{"a", [](ToolBaseModule& m) { m.RemoveOperationType("t", "a"); }}},
         {"a", "b"},
         {"b"},
         0,
         0},
        {"a new id gets no call in this dispatch",
         {"a"},
         {{"a", [](ToolBaseModule& m) { m.RegisterOperationType("t", "c"); }}},
         {"a"},
         {"a", "c"},
         0,
         0},
        {"removed and registered again ends up last",
         {"a", "b"},
         {{"a", [](ToolBaseModule& m) {
               // Both changes wait for the end of the walk, then removals go first: [a, b] becomes
               // [b], and the registration makes it [b, a].
               m.RemoveOperationType("t", "a");
               m.RegisterOperationType("t", "a");
           }}},
         {"a", "b"},
         {"b", "a"},
         0,
         0},
        {"registered and removed during one dispatch ends up registered, removal warns",
         {"a"},
         {{"a", [](ToolBaseModule& m) {
               // The order of the two calls does not count. When they are applied, c is not yet in
               // [a], so the removal warns once, and the registration then gives [a, c].
               m.RegisterOperationType("t", "c");
               m.RemoveOperationType("t", "c");
           }}},
         {"a"},
         {"a", "c"},
         1,
         0},
        {"held-back registration of an id already there warns when applied",
         {"a", "b"},
         {{"a", [](ToolBaseModule& m) { m.RegisterOperationType("t", "b"); }}},
         {"a", "b"},
         {"a", "b"},
         0,
         1},
        {"more ids than a walk keeps in its own frame: each called once, in order, changes held back",
         {"a", "b", "c", "d", "e", "f"},
         {{"b", [](ToolBaseModule& m) {
               // f is removed while b is handled but still gets its call, since the walk covers
               // the ids it counted at the start. Afterwards f is out and g stands at the end.
               m.RemoveOperationType("t", "f");
               m.RegisterOperationType("t", "g");
           }}},
         {"a", "b", "c", "d", "e", "f"},
         {"a", "b", "c", "d", "e", "g"},
         0,
         0},
        {"an error stops the dispatch and still applies the held-back changes",
         {"a", "b", "c"},
         {{"a", [](ToolBaseModule& m) { m.RegisterOperationType("t", "d"); }},
          {"b", [](ToolBaseModule&) { throw std::runtime_error("handler failed"); }}},
         {"a", "b"},
         {"a", "b", "c", "d"},
         0,
         0,
         true},
    };
}

TEST(DispatchRules, TableOfCases) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // A new module and log for each case, so no id, held-back change or warning carries over
        // to the next row.
        ToolBaseModule m;
        for (const auto& id : c.initial) m.RegisterOperationType("t", id);
        Ids calls;
        std::map<std::string, bool> done;
        YarrowhallDelegates::StringDelegate d;
        // Captures the locals of this loop pass by reference, which is fine because the delegate
        // ends with the same pass.
        d.Add([&](const std::string& id, const std::string& arg) {
            EXPECT_EQ(arg, "arg");
            calls.push_back(id);
            auto it = c.actions.find(id);
            if (it != c.actions.end() && !done[id]) {
                // Set before the action runs, so that the action happens once even if it throws or
                // leads to the same id being handled again.
                done[id] = true;
                it->second(m);
            }
        });
        if (c.throws) {
            EXPECT_THROW(Dispatch(m, d, "t"), std::runtime_error);
        } else {
            Dispatch(m, d, "t");
        }
        EXPECT_EQ(calls, c.calls);
        // at throws if the type is missing, so this also needs t to be known to the module.
        EXPECT_EQ(m.registerTypeMap().at("t"), c.finalList);
        // These three must hold after a throwing handler too: a flag or a held-back change left
        // over would affect the next registration or dispatch.
        EXPECT_FALSE(m.isExecute());
        EXPECT_TRUE(m.tempRegisterMap().empty());
        EXPECT_TRUE(m.tempDelMap().empty());
        EXPECT_EQ(log.Count("can not found the type(t)"), c.notFoundWarnings);
        EXPECT_EQ(log.Count("repreat the id"), c.repeatWarnings);
    }
}

TEST(DispatchRules, RegistrationWarningsCarryTypeAndId) {
    LogCapture log;
    ToolBaseModule m;
    m.RegisterOperationType("OnPay", "h1");
    m.RegisterOperationType("OnPay", "h1");
    // The repeated registration leaves a single entry, so h1 would still be called once per
    // dispatch.
    EXPECT_THAT(m.registerTypeMap().at("OnPay"), ElementsAre("h1"));
    EXPECT_EQ(log.Count("[NativeToolKitMoudle.RegisterOperationType]  the type(OnPay) repreat the id(h1)!"), 1);
    m.RemoveOperationType("OnPay", "zz");
    m.RemoveOperationType("Nope", "h1");
    // A known type without the id and an unknown type give the same message; the names in brackets
    // tell them apart.
    EXPECT_EQ(log.Count("[NativeToolKitMoudle.RemoveOperationType] can not found the type(OnPay) or the id(zz)!"), 1);
    EXPECT_EQ(log.Count("[NativeToolKitMoudle.RemoveOperationType] can not found the type(Nope) or the id(h1)!"), 1);
    // A type stays known once seen, also with an empty list.
    m.RemoveOperationType("OnPay", "h1");
    EXPECT_TRUE(m.registerTypeMap().count("OnPay"));
    EXPECT_TRUE(m.registerTypeMap().at("OnPay").empty());
}

TEST(DispatchRules, NoHandlerOrUnknownTypeDoesNothing) {
    ToolBaseModule m;
    m.RegisterOperationType("t", "a");
    YarrowhallDelegates::StringDelegate empty;
    // The type has an id here, so it is the delegate without handlers that makes this dispatch do
    // nothing.
    EXPECT_NO_THROW(Dispatch(m, empty, "t"));
    int calls = 0;
    YarrowhallDelegates::StringDelegate d;
    d.Add([&](const std::string&, const std::string&) { ++calls; });
    Dispatch(m, d, "never-seen");
    EXPECT_EQ(calls, 0);
    // Looking up an unknown type must not add an empty entry for it to the map.
    EXPECT_EQ(m.registerTypeMap().count("never-seen"), 0u);
}

TEST(DispatchRules, NestedDispatchStaysWithinWhatEachCounted) {
    // The inner dispatch applies the outer one's held-back removals while the outer walk goes on;
    // the outer walk must not run past its list.
    ToolBaseModule m;
    m.RegisterOperationType("t", "a");
    m.RegisterOperationType("t", "b");
    Ids calls;
    bool nested = false;
    YarrowhallDelegates::StringDelegate d;
    d.Add([&](const std::string& id, const std::string&) {
        calls.push_back(id);
        // The flag limits the nesting to one level; without it each inner call for a would
        // dispatch again without end.
        if (id == "a" && !nested) {
            nested = true;
            m.RemoveOperationType("t", "a");
            m.RemoveOperationType("t", "b");
            Dispatch(m, d, "t");
        }
    });
    Dispatch(m, d, "t");
    // Outer a, then inner a and b. The end of the inner dispatch empties the list, yet the outer
    // walk goes on to b, which it had counted before the removals.
    EXPECT_THAT(calls, ElementsAre("a", "a", "b", "b"));
    EXPECT_TRUE(m.registerTypeMap().at("t").empty());
}

TEST(DispatchRules, NestedDispatchesWalkWhatTheyCountedForEveryListLength) {
    // The walk's copy of the ids lives in its own frame up to a few ids and on the heap beyond:
    // around that edge, an inner dispatch that empties the list while the outer walk goes on
    // leaves the outer walk with every id it counted, and each walk its own.
    for (int count : {1, 3, 4, 5, 9}) {
        SCOPED_TRACE(count);
        ToolBaseModule m;
        Ids ids;
        // These ids have 24 characters, more than common std::string implementations store in
        // place, so their text lies on the heap and a walk that kept references into the emptied
        // list would read freed memory.
        for (int i = 0; i < count; ++i) ids.push_back("handler-with-a-long-id-" + std::to_string(i));
        for (const auto& id : ids) m.RegisterOperationType("t", id);
        Ids calls;
        bool nested = false;
        YarrowhallDelegates::StringDelegate d;
        d.Add([&](const std::string& id, const std::string&) {
            calls.push_back(id);
            if (!nested) {
                nested = true;
                for (const auto& each : ids) m.RemoveOperationType("t", each);
                Dispatch(m, d, "t");  // applies the removals while the outer walk goes on
                // The inner dispatch has ended but the outer walk has not, so this id must reach
                // the final list without getting a call.
                m.RegisterOperationType("t", "late");  // outside any walk's count
            }
        });
        Dispatch(m, d, "t");
        // For three ids the order is 0, then 0 1 2 from the inner walk, then 1 2 from the outer
        // one: six calls, twice the count. For a single id the last part is empty.
        Ids expected{ids.front()};
        expected.insert(expected.end(), ids.begin(), ids.end());        // the inner walk
        expected.insert(expected.end(), ids.begin() + 1, ids.end());    // the rest of the outer one
        EXPECT_EQ(calls, expected);
        EXPECT_THAT(m.registerTypeMap().at("t"), ElementsAre("late"));
    }
}

TEST(DispatchRules, DispatchOfAnEmptyListAppliesHeldBackChanges) {
    ToolBaseModule m;
    m.RegisterOperationType("t", "a");
    m.RegisterOperationType("u", "x");
    m.RemoveOperationType("u", "x");  // "u" is known with an empty list
    int uCalls = 0;
    YarrowhallDelegates::StringDelegate d;
    d.Add([&](const std::string& id, const std::string&) {
        if (id == "a") {
            // Held back because the dispatch of t is still running, even though it concerns
            // another type.
            m.RegisterOperationType("u", "y");
            Dispatch(m, d, "u");  // runs no handler, applies the held-back registration
            // Checked inside the handler, so the registration must be in place as soon as the
            // inner dispatch returns and not just when the outer one ends.
            EXPECT_THAT(m.registerTypeMap().at("u"), ElementsAre("y"));
        } else {
            ++uCalls;
        }
    });
    Dispatch(m, d, "t");
    // y joined u after its walk was over, so no call for it is due, neither in the inner dispatch
    // nor in the outer one.
    EXPECT_EQ(uCalls, 0);
}

// ---- native module ----

class NativeModuleTest : public ::testing::Test {
protected:
    // Each handler joins id and payload into one text, so a single list comparison covers the
    // recipient, the content and the order.
    void SetUp() override {
        token_ = NativeModule::StringCallBack.Add([this](const std::string& id, const std::string& text) {
            received.push_back(id + "|" + text);
        });
        objectToken_ = NativeModule::ObjectNotify.Add([this](const std::string& id, const ScriptObject& o) {
            objects.push_back(id + (o.empty() ? "|empty" : "|object"));
        });
    }
    // The handlers capture this fixture, while the delegates are static: a subscription left
    // behind would call into a destroyed object in a later test.
    void TearDown() override {
        NativeModule::StringCallBack.Remove(token_);
        NativeModule::ObjectNotify.Remove(objectToken_);
    }
    NativeModule module;
    std::vector<std::string> received;
    std::vector<std::string> objects;
    Corlanix::Delegate<>::Token token_ = 0, objectToken_ = 0;
};

TEST_F(NativeModuleTest, JsonResultsGoToTheIdsOfTheirMethod) {
    module.RegisterOperationType("OnLogin", "h1");
    module.RegisterOperationType("OnLogin", "h2");
    module.RegisterOperationType("5", "n");
    const std::string json = R"({"Method":"OnLogin","code":0})";
    module.NotifyHandle(json);
    // The ids get the whole JSON text as it came in, not a part of it; Method just selects the
    // type.
    EXPECT_THAT(received, ElementsAre("h1|" + json, "h2|" + json));
    received.clear();
    module.NotifyHandle(R"({"code":0})");        // no "Method"
    module.NotifyHandle(R"({"Method":"Other"})");  // nobody registered
    EXPECT_TRUE(received.empty());
    // The number 5 selects the type registered as the text 5.
    module.NotifyHandle(R"({"Method":5})");  // the entry's value as text
    EXPECT_THAT(received, ElementsAre(R"(n|{"Method":5})"));
}

TEST_F(NativeModuleTest, TextThatIsNotAJsonObjectIsLoggedAndDropped) {
    LogCapture log;
    module.RegisterOperationType("OnLogin", "h1");
    // Covers plain words, empty text, an array, an object without its closing brace and a bare
    // string. The last two contain OnLogin, so a plain text search for the method would wrongly
    // reach h1.
    for (const char* text : {"not json", "", "[1,2]", "{\"Method\":\"OnLogin\"", "\"OnLogin\""}) {
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(module.NotifyHandle(std::string(text)));
    }
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(log.Count("[NativeModule.NotifyHandle] dropped a result that is not a JSON object"), 5);
    EXPECT_EQ(log.Count("not json"), 0);  // the content is not logged
}

TEST_F(NativeModuleTest, TypedSourcesSkipEmptyTypesAndDeadTextures) {
    engine::Debug::SetConsoleOutput(false);
    engine::Engine::Start();
    module.RegisterOperationType("OnPay", "p");
    module.RegisterOperationType("OnRecordingFinish", "v");
    module.RegisterOperationType("pick", "img");
    module.NotifyHandle(std::string("OnPay"), std::string(R"({"ok":1})"));
    // An empty type is skipped although its payload is valid, so the list below has one entry.
    module.NotifyHandle(std::string(""), std::string(R"({"ok":1})"));
    EXPECT_THAT(received, ElementsAre(R"(p|{"ok":1})"));

    // A type the module knows nothing about: the object only has to arrive as a ScriptObject that
    // is not empty.
    struct Voice {
        int length = 3;
    };
    module.NotifyHandle("OnRecordingFinish", ScriptObject(std::make_shared<Voice>()));
    module.NotifyHandle("", ScriptObject(std::make_shared<Voice>()));
    auto tex = std::make_shared<engine::Texture2D>(2, 2);
    module.NotifyHandle("pick", tex.get());
    // The cast gives the null the same pointer type as the call above, so both go through the same
    // overload.
    module.NotifyHandle("pick", static_cast<engine::Texture2D*>(nullptr));  // missing: nothing
    EXPECT_THAT(objects, ElementsAre("v|object", "img|object"));
    engine::Engine::Shutdown();
}

TEST_F(NativeModuleTest, SdkModuleTakesMapsOfTextsOnly) {
    LogCapture log;
    SDKModule sdk;
    std::vector<std::string> got;
    // The delegate is static and the handler refers to the local list got, so the token has to be
    // removed before this test returns.
    auto token = SDKModule::CallBackNotify.Add([&](const std::string& id, const std::string& text) { got.push_back(id + "|" + text); });
    sdk.RegisterOperationType("OnShare", "s");
    sdk.NotifyHandle(R"({"Method":"OnShare","code":"0"})");
    // One entry that is not text drops the whole result, Method included. NativeModule accepts the
    // same content.
    sdk.NotifyHandle(R"({"Method":"OnShare","code":0})");  // a number entry: dropped
    sdk.NotifyHandle("broken");
    SDKModule::CallBackNotify.Remove(token);
    EXPECT_THAT(got, ElementsAre(R"(s|{"Method":"OnShare","code":"0"})"));
    EXPECT_EQ(log.Count("[SDKModule.NotifyHandle] dropped"), 2);
    EXPECT_EQ(sdk.Name(), "SDKModule");
    EXPECT_EQ(module.Name(), "NativeModule");
}

// ---- input module ----

TEST(InputManagerTest, WithoutARootObjectTheCallIsLoggedAndChangesNothing) {
    LogCapture log;
    InputManager::Instance()->RegisterKey("escape", "menu");
    InputManager::Instance()->RemoveInputAxis("Horizontal", "h");
    // The failed calls must name the operation that was tried, so each message is counted
    // separately.
    EXPECT_EQ(log.Count("InputManager.RegisterKey: no InputModule is registered"), 1);
    EXPECT_EQ(log.Count("InputManager.RemoveInputAxis: no InputModule is registered"), 1);
    EXPECT_EQ(InputManager::Instance(), InputManager::Instance());
}

class InputModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        nullToken_ = NativeModule::NullCallBack.Add([this](const std::string& id) { keys.push_back(id); });
        floatToken_ = NativeModule::FloatCallBack.Add([this](const std::string& id, float v) { axes.push_back(id + "=" + std::to_string(v)); });
    }
    void TearDown() override {
        NativeModule::NullCallBack.Remove(nullToken_);
        NativeModule::FloatCallBack.Remove(floatToken_);
        engine::Engine::Shutdown();
    }
    // Runs one frame by hand: the engine steps first, then the module polls the input. Input meant
    // for a frame has to be injected before this call.
    void Frame() {
        engine::Engine::Get().Step(0.02f);
        module.OnUpdate(0.02f, 0.02f);
    }
    InputModule module;
    std::vector<std::string> keys, axes;
    Corlanix::Delegate<>::Token nullToken_ = 0, floatToken_ = 0;
};

TEST_F(InputModuleTest, RemovingOneIdKeepsTheKeyPolledForTheOthers) {
    module.RegisterKey("space", "a");
    module.RegisterKey("space", "b");
    EXPECT_THAT(module.keyListenerList(), ElementsAre("space"));
    module.RemoveKey("space", "a");
    // The key name stays in the polled list as long as one id is left for it, here b.
    EXPECT_THAT(module.keyListenerList(), ElementsAre("space"));
    engine::Input::InjectKeyUp("space");
    Frame();
    EXPECT_THAT(keys, ElementsAre("b"));
    module.RemoveKey("space", "b");
    EXPECT_TRUE(module.keyListenerList().empty());
    engine::Input::InjectKeyUp("space");
    Frame();
    // keys is not cleared between the frames, so an unchanged list means the second key release
    // reached nobody.
    EXPECT_THAT(keys, ElementsAre("b"));
}

TEST_F(InputModuleTest, AxesDispatchEveryFrameWhileNotZero) {
    module.ListenInputAxis("Horizontal", "h");
    Frame();
    EXPECT_TRUE(axes.empty());  // resting at 0
    engine::Input::SetAxis("Horizontal", 0.5f);
    Frame();
    Frame();
    // One call per frame while the axis stands at 0.5, even though the value did not change
    // between the two frames.
    EXPECT_EQ(axes.size(), 2u);
    engine::Input::SetAxis("Horizontal", 0.0f);
    Frame();
    EXPECT_EQ(axes.size(), 2u);
    module.OnRelease();
    // OnRelease clears the polled axis names without a separate removal of h.
    EXPECT_TRUE(module.inputAxisKeyList().empty());
}

TEST_F(InputModuleTest, NamesAddedByAHandlerCountFromTheNextFrame) {
    module.RegisterKey("a", "first");
    int seen = 0;
    auto token = NativeModule::NullCallBack.Add([&](const std::string& id) {
        // Runs while the module is handling key a, so b is added to the polled names in the middle
        // of a poll.
        if (id == "first") module.RegisterKey("b", "second");
        ++seen;
    });
    engine::Input::InjectKeyUp("a");
    // Both releases fall in the same frame. b must still bring no call, as it was not registered
    // when the poll began.
    engine::Input::InjectKeyUp("b");
    Frame();
    EXPECT_THAT(keys, ElementsAre("first"));
    // The handler refers to locals of this test, so it must leave the static delegate before they
    // go out of scope.
    NativeModule::NullCallBack.Remove(token);
    EXPECT_THAT(module.keyListenerList(), ElementsAre("a", "b"));
}

}  // namespace
