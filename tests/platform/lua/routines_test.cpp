// Script routines hosted on an engine behaviour: frames, seconds, async work, another routine,
// errors in the first and in later steps, stopping, and closing the state under a routine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "lua/Routines.h"
#include "lua/State.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

const std::string kScripts = std::string(RADAV_SOURCE_DIR) + "/tests/platform/lua/scripts";

// An empty behaviour that only lends its StartCoroutine to the script routines.
class Host : public engine::GameBehaviour {};

// An operation that ends when the test says so: Finish calls the inherited Complete, so the test
// picks the frame between which waiting and resuming change over.
class ManualOperation : public engine::AsyncOperation {
public:
    void Finish() { Complete(); }
};

class RoutinesTest : public ::testing::Test {
protected:
    // The order matters: the handler is in place before the engine starts, and the host exists
    // before the script can start a routine, since the starter passed to InstallRoutines reads
    // host_ on each start.
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        // Errors and exceptions are both kept, because the tests ask only for the text of a
        // failure and not for its log type.
        handler_ = engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& m, const std::string&) {
            if (type == engine::LogType::Exception || type == engine::LogType::Error) errors_.push_back(m);
        });
        engine::Engine::Start();
        object_ = engine::GameObject::Create("host");
        host_ = object_->AddComponent<Host>();
        state_ = std::make_unique<lua::State>();
        lua::InstallRoutines(*state_, [this](engine::Routine r) { return host_->StartCoroutine(std::move(r)); });
        state_->AddSearchPath(kScripts);
        state_->DoFile("routines.lua");
    }
    // The state goes first, while the engine that hosts its routines still runs. The handler goes
    // last, so errors logged during shutdown still reach errors_.
    void TearDown() override {
        state_.reset();
        engine::Engine::Shutdown();
        engine::Debug::RemoveMessageHandler(handler_);
    }
    // Reads the script's global Log anew on each call, so every check sees the entries made up to
    // that moment.
    std::vector<std::string> Log() { return state_->Get("Log").As<std::vector<std::string>>(); }
    void Frames(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) engine::Engine::Get().Step(dt);
    }

    int handler_ = 0;
    std::vector<std::string> errors_;
    std::shared_ptr<engine::GameObject> object_;
    std::shared_ptr<Host> host_;
    std::unique_ptr<lua::State> state_;
};

TEST_F(RoutinesTest, WaitsFrames) {
    state_->GetFunction("StartFrames").Call();
    EXPECT_THAT(Log(), ElementsAre("f:0"));  // the first step runs at once
    Frames(1);
    EXPECT_THAT(Log(), ElementsAre("f:0", "f:1"));
    Frames(1);
    // The second frame adds nothing. The next entry comes with the third frame, so this wait spans
    // two frames while the ones around it span one.
    EXPECT_EQ(Log().size(), 2u);
    Frames(1);
    EXPECT_THAT(Log(), ElementsAre("f:0", "f:1", "f:3"));
    Frames(1);
    EXPECT_THAT(Log(), ElementsAre("f:0", "f:1", "f:3", "f:4"));
}

// With frames of 0.1 s the checks fall at 0.4, 0.6, 1.4 and 1.8 s. They keep clear of the due
// times 0.5 and 1.5, where float rounding could move the resume by a frame.
TEST_F(RoutinesTest, WaitsSecondsOfGameTime) {
    state_->GetFunction("StartSeconds").Call();
    Frames(4);  // 0.4 s
    EXPECT_TRUE(Log().empty());
    Frames(2);  // 0.6 s
    EXPECT_THAT(Log(), ElementsAre("half"));
    Frames(8);
    EXPECT_THAT(Log(), ElementsAre("half"));
    Frames(4);
    EXPECT_THAT(Log(), ElementsAre("half", "oneandhalf"));
}

TEST_F(RoutinesTest, WaitsForAsyncWorkAndAnotherRoutine) {
    auto op = std::make_shared<ManualOperation>();
    // The script gets the operation as its base type, since ManualOperation is known to this test
    // alone.
    std::shared_ptr<engine::AsyncOperation> asOp = op;
    auto handle = state_->GetFunction("StartWaitFor").Invoke<std::shared_ptr<engine::Coroutine>>(asOp);
    ASSERT_TRUE(handle);
    auto second = state_->GetFunction("StartWaitRoutine").Invoke<std::shared_ptr<engine::Coroutine>>(handle);
    Frames(3);
    EXPECT_TRUE(Log().empty());
    op->Finish();
    // Two frames leave room for the chain: the first routine resumes on the finished operation,
    // and the second can go on only once the first is done.
    Frames(2);
    EXPECT_THAT(Log(), ElementsAre("op done true", "after other"));
    EXPECT_TRUE(handle->isDone());
    EXPECT_TRUE(second->isDone());
}

TEST_F(RoutinesTest, ErrorsInTheFirstStepReachTheStarterLaterOnesAreLogged) {
    try {
        state_->GetFunction("StartFailingAtOnce").Call();
        // FAIL returns from the test and throws nothing, so the catch below can't swallow it.
        FAIL() << "no error";
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), HasSubstr("early failure"));
    }
    // This start succeeds and returns a handle, because the error comes only after a wait. By then
    // no caller is left to catch it, so it ends the routine and goes to the log.
    auto handle = state_->GetFunction("StartFailingLater").Invoke<std::shared_ptr<engine::Coroutine>>();
    Frames(2);
    EXPECT_TRUE(handle->isDone());
    ASSERT_FALSE(errors_.empty());
    EXPECT_THAT(errors_.back(), HasSubstr("late failure"));
    // Other routines go on.
    state_->GetFunction("StartFrames").Call();
    Frames(1);
    // Exactly these two entries: neither failed routine wrote to Log, and the new one keeps its
    // usual pace.
    EXPECT_THAT(Log(), ElementsAre("f:0", "f:1"));
}

TEST_F(RoutinesTest, WaitsOutsideARoutineAreErrors) {
    auto [ok, message] = state_->GetFunction("WaitOutsideRoutine").Invoke<std::tuple<bool, std::string>>();
    EXPECT_FALSE(ok);
    EXPECT_THAT(message, HasSubstr("inside a routine started with coroutine.start"));
}

TEST_F(RoutinesTest, StoppedRoutinesAndClosedStatesResumeNoMore) {
    auto handle = state_->GetFunction("StartFrames").Invoke<std::shared_ptr<engine::Coroutine>>();
    state_->GetFunction("StopIt").Call(handle);
    Frames(3);
    // Only the entry of the first step, which ran before the stop. Without the stop, three frames
    // would have added f:1 and f:3.
    EXPECT_THAT(Log(), ElementsAre("f:0"));
    EXPECT_TRUE(handle->isDone());

    auto second = state_->GetFunction("StartSeconds").Invoke<std::shared_ptr<engine::Coroutine>>();
    // The routine is still in its first wait when the state closes. The 20 frames that follow make
    // 2 s, past both of its due times, so a resume into the closed state would have happened by
    // then.
    state_->Close();
    Frames(20);  // no crash, nothing runs
    EXPECT_TRUE(second->isDone());
}

}  // namespace
