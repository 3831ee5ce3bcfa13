// Routines: the first step inline, errors, every kind of wait, stopping, and ending with the host.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/AsyncOperation.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

class Host : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Host"; }
};

// An operation the test completes by hand.
class ManualOperation : public engine::AsyncOperation {
public:
    void Finish() { Complete(); }
};

class RoutineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string& stack) {
            if (type == engine::LogType::Exception) exceptions_.push_back(text + " | " + stack);
            if (type == engine::LogType::Error) errors_.push_back(text);
        });
        object_ = engine::GameObject::Create("host");
        host_ = object_->AddComponent<Host>();
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    // One frame of dt game seconds, with the clock moving by the same amount.
    void Step(float dt = 0.1f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }

    std::shared_ptr<engine::ManualClock> clock_;
    std::shared_ptr<engine::GameObject> object_;
    std::shared_ptr<Host> host_;
    std::vector<std::string> exceptions_;
    std::vector<std::string> errors_;
    std::vector<std::string> trace_;
};

engine::Routine Steps(std::vector<std::string>& trace, int count) {
    for (int i = 0; i < count; ++i) {
        trace.push_back("step " + std::to_string(i) + " @" + std::to_string(engine::Time::frameCount()));
        co_await engine::WaitForNextFrame{};
    }
    trace.push_back("done @" + std::to_string(engine::Time::frameCount()));
}

TEST_F(RoutineTest, FirstStepRunsInsideStartCoroutine) {
    auto routine = host_->StartCoroutine(Steps(trace_, 2));
    EXPECT_EQ(trace_, (std::vector<std::string>{"step 0 @0"}));
    EXPECT_FALSE(routine->isDone());
    EXPECT_EQ(routine->host(), host_.get());
    Step();
    Step();
    EXPECT_EQ(trace_, (std::vector<std::string>{"step 0 @0", "step 1 @1", "done @2"}));
    EXPECT_TRUE(routine->isDone());
    EXPECT_EQ(routine->host(), nullptr);
}

engine::Routine FailAfter(int frames, std::vector<std::string>& trace) {
    for (int i = 0; i < frames; ++i) co_await engine::WaitForNextFrame{};
    trace.push_back("failing");
    throw std::runtime_error("routine failed");
}

TEST_F(RoutineTest, ExceptionOfTheFirstStepReachesTheCaller) {
    EXPECT_THROW(
        {
            try {
                host_->StartCoroutine(FailAfter(0, trace_));
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "routine failed");
                throw;
            }
        },
        std::runtime_error);
    Step();
    EXPECT_TRUE(exceptions_.empty());
}

TEST_F(RoutineTest, ExceptionOfALaterStepIsLoggedAndEndsOnlyThatRoutine) {
    auto failing = host_->StartCoroutine(FailAfter(1, trace_));
    std::vector<std::string> other;
    auto healthy = host_->StartCoroutine(Steps(other, 3));
    Step();
    EXPECT_TRUE(failing->isDone());
    ASSERT_EQ(exceptions_.size(), 1u);
    EXPECT_EQ(exceptions_[0], "routine failed | at routine of Host on 'host'");
    Step();
    Step();
    Step();
    EXPECT_EQ(other.back(), "done @3");
    EXPECT_EQ(exceptions_.size(), 1u);
}

// When each wait resumes, with frames of 0.1 s of game and clock time (time scale 0.5 for
// the game-time case, so game and real time differ).
struct WaitCase {
    const char* name;
    std::function<engine::Routine(std::vector<long long>&)> routine;
    float timeScale;
    long long resumedAt;  // frame number of the resumption
};

engine::Routine AfterNextFrame(std::vector<long long>& at) {
    co_await engine::WaitForNextFrame{};
    at.push_back(engine::Time::frameCount());
}
engine::Routine AfterGameSeconds(std::vector<long long>& at) {
    co_await engine::WaitForSeconds{0.3f};
    at.push_back(engine::Time::frameCount());
}
engine::Routine AfterRealSeconds(std::vector<long long>& at) {
    co_await engine::WaitForSecondsRealtime{0.3f};
    at.push_back(engine::Time::frameCount());
}
engine::Routine AfterZeroSeconds(std::vector<long long>& at) {
    co_await engine::WaitForSeconds{0.0f};
    at.push_back(engine::Time::frameCount());
}
engine::Routine AfterPredicate(std::vector<long long>& at) {
    co_await engine::WaitUntil{[] { return engine::Time::frameCount() >= 4; }};
    at.push_back(engine::Time::frameCount());
}
engine::Routine AfterTruePredicate(std::vector<long long>& at) {
    co_await engine::WaitUntil{[] { return true; }};
    at.push_back(engine::Time::frameCount());
}

class WaitTest : public RoutineTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitTest, ResumesInTheExpectedFrame) {
    engine::Time::SetTimeScale(GetParam().timeScale);
    std::vector<long long> at;
    host_->StartCoroutine(GetParam().routine(at));
    for (int i = 0; i < 8; ++i) Step(0.1f);
    ASSERT_EQ(at.size(), 1u);
    EXPECT_EQ(at[0], GetParam().resumedAt);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, WaitTest,
    ::testing::Values(WaitCase{"NextFrame", AfterNextFrame, 1.0f, 1}, WaitCase{"GameSeconds", AfterGameSeconds, 1.0f, 3},
                      WaitCase{"GameSecondsAtHalfSpeed", AfterGameSeconds, 0.5f, 6},
                      WaitCase{"RealSecondsAtHalfSpeed", AfterRealSeconds, 0.5f, 3},
                      WaitCase{"ZeroSecondsStillWaitsAFrame", AfterZeroSeconds, 1.0f, 1},
                      WaitCase{"Predicate", AfterPredicate, 1.0f, 4},
                      WaitCase{"TruePredicateWaitsAFrame", AfterTruePredicate, 1.0f, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RoutineTest, EndOfFrameResumesAfterTheInterfacePassOfTheSameFrame) {
    class Gui : public engine::GameBehaviour {
    public:
        void OnGUI() override { trace->push_back("gui @" + std::to_string(engine::Time::frameCount())); }
        std::vector<std::string>* trace = nullptr;
    };
    auto gui = object_->AddComponent<Gui>();
    gui->trace = &trace_;
    auto routine = [](std::vector<std::string>& trace) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        co_await engine::WaitForEndOfFrame{};
        trace.push_back("end @" + std::to_string(engine::Time::frameCount()));
        co_await engine::WaitForEndOfFrame{};
        trace.push_back("end @" + std::to_string(engine::Time::frameCount()));
    };
    host_->StartCoroutine(routine(trace_));
    Step();
    Step();
    EXPECT_EQ(trace_, (std::vector<std::string>{"gui @1", "end @1", "gui @2", "end @2"}));
}

engine::Routine Inner(std::vector<std::string>& trace, bool fail) {
    trace.push_back("inner start @" + std::to_string(engine::Time::frameCount()));
    co_await engine::WaitForNextFrame{};
    if (fail) throw std::runtime_error("inner failed");
    trace.push_back("inner end @" + std::to_string(engine::Time::frameCount()));
}

engine::Routine Outer(std::vector<std::string>& trace, bool fail) {
    trace.push_back("outer start");
    try {
        co_await Inner(trace, fail);
    } catch (const std::runtime_error& e) {
        trace.push_back(std::string("caught ") + e.what());
    }
    trace.push_back("outer end @" + std::to_string(engine::Time::frameCount()));
}

TEST_F(RoutineTest, NestedRoutineRunsInPlaceAndTheOuterGoesOnInTheSameFrame) {
    host_->StartCoroutine(Outer(trace_, false));
    EXPECT_EQ(trace_, (std::vector<std::string>{"outer start", "inner start @0"}));
    Step();
    EXPECT_EQ(trace_, (std::vector<std::string>{"outer start", "inner start @0", "inner end @1", "outer end @1"}));
}

TEST_F(RoutineTest, NestedRoutineExceptionIsRaisedAtItsAwait) {
    auto routine = host_->StartCoroutine(Outer(trace_, true));
    Step();
    EXPECT_EQ(trace_, (std::vector<std::string>{"outer start", "inner start @0", "caught inner failed", "outer end @1"}));
    EXPECT_TRUE(routine->isDone());
    EXPECT_TRUE(exceptions_.empty());
}

TEST_F(RoutineTest, WaitingForAnotherRoutineHandle) {
    auto worker = host_->StartCoroutine(Steps(trace_, 2));
    auto waiter = [](std::shared_ptr<engine::Coroutine> other, std::vector<std::string>& trace) -> engine::Routine {
        co_await other;
        trace.push_back("waiter @" + std::to_string(engine::Time::frameCount()));
        co_await other;  // already done: goes straight on
        trace.push_back("again @" + std::to_string(engine::Time::frameCount()));
    };
    host_->StartCoroutine(waiter(worker, trace_));
    Step();
    Step();
    Step();
    EXPECT_EQ(trace_, (std::vector<std::string>{"step 0 @0", "step 1 @1", "done @2", "waiter @2", "again @2"}));
}

TEST_F(RoutineTest, WaitingForAStoppedRoutineEnds) {
    auto worker = host_->StartCoroutine(Steps(trace_, 100));
    auto waiter = [](std::shared_ptr<engine::Coroutine> other, std::vector<std::string>& trace) -> engine::Routine {
        co_await other;
        trace.push_back("released");
    };
    auto w = host_->StartCoroutine(waiter(worker, trace_));
    Step();
    host_->StopCoroutine(worker);
    Step();
    EXPECT_EQ(trace_.back(), "released");
    EXPECT_TRUE(w->isDone());
}

TEST_F(RoutineTest, WaitingForAnAsyncOperation) {
    auto operation = std::make_shared<ManualOperation>();
    auto waiter = [](std::shared_ptr<ManualOperation> op, std::vector<std::string>& trace) -> engine::Routine {
        co_await op;
        trace.push_back("completed @" + std::to_string(engine::Time::frameCount()));
        co_await op;
        trace.push_back("again @" + std::to_string(engine::Time::frameCount()));
    };
    host_->StartCoroutine(waiter(operation, trace_));
    Step();
    Step();
    EXPECT_TRUE(trace_.empty());
    operation->Finish();
    Step();
    EXPECT_EQ(trace_, (std::vector<std::string>{"completed @3", "again @3"}));
}

TEST_F(RoutineTest, BadWaitsEndTheRoutineWithAClearError) {
    auto self = [](std::shared_ptr<engine::Coroutine>& me) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        co_await me;
    };
    std::shared_ptr<engine::Coroutine> me;
    me = host_->StartCoroutine(self(me));
    Step();
    EXPECT_TRUE(me->isDone());
    auto empty = []() -> engine::Routine { co_await std::shared_ptr<engine::AsyncOperation>(); };
    EXPECT_THROW(host_->StartCoroutine(empty()), std::invalid_argument);
    auto noPredicate = []() -> engine::Routine { co_await engine::WaitUntil{}; };
    EXPECT_THROW(host_->StartCoroutine(noPredicate()), std::invalid_argument);
    ASSERT_EQ(exceptions_.size(), 1u);
    EXPECT_NE(exceptions_[0].find("cannot wait for itself"), std::string::npos);
}

TEST_F(RoutineTest, StopOneAndStopAll) {
    std::vector<std::string> a;
    std::vector<std::string> b;
    std::vector<std::string> c;
    auto ra = host_->StartCoroutine(Steps(a, 10));
    auto rb = host_->StartCoroutine(Steps(b, 10));
    auto other = engine::GameObject::Create("other")->AddComponent<Host>();
    auto rc = other->StartCoroutine(Steps(c, 10));
    host_->StopCoroutine(ra);
    other->StopCoroutine(rb);  // not its routine: ignored
    Step();
    EXPECT_TRUE(ra->isDone());
    EXPECT_EQ(a.size(), 1u);
    EXPECT_EQ(b.size(), 2u);
    host_->StopAllCoroutines();
    Step();
    EXPECT_TRUE(rb->isDone());
    EXPECT_EQ(b.size(), 2u);
    EXPECT_EQ(c.size(), 3u);
    // A routine started after StopAll runs normally.
    std::vector<std::string> d;
    host_->StartCoroutine(Steps(d, 1));
    Step();
    EXPECT_EQ(d.back(), "done @3");
}

TEST_F(RoutineTest, RoutineMayStopItselfAndItsSiblings) {
    std::vector<std::string> sibling;
    host_->StartCoroutine(Steps(sibling, 10));
    auto stopper = [](Host* host, std::vector<std::string>& trace) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        trace.push_back("stopping");
        host->StopAllCoroutines();
        trace.push_back("after stop");  // the step still finishes
        co_await engine::WaitForNextFrame{};
        trace.push_back("never");
    };
    auto r = host_->StartCoroutine(stopper(host_.get(), trace_));
    Step();
    Step();
    EXPECT_EQ(trace_, (std::vector<std::string>{"stopping", "after stop"}));
    EXPECT_TRUE(r->isDone());
    EXPECT_LE(sibling.size(), 2u);
}

struct HostEndCase {
    const char* name;
    std::function<void(engine::GameObject&, Host&)> end;
    bool routineEnds;
    std::size_t ticks;  // a deferred destroy still lets the routine run in that frame
};

class HostEndTest : public RoutineTest, public ::testing::WithParamInterface<HostEndCase> {
protected:
    bool released_ = false;  // outlives the routine, which may end only at TearDown
};

TEST_P(HostEndTest, RoutineEndsWithItsHost) {
    struct Guard {
        bool* released;
        ~Guard() { *released = true; }
    };
    auto routine = [](bool* flag, std::vector<std::string>& trace) -> engine::Routine {
        Guard guard{flag};
        for (;;) {
            co_await engine::WaitForNextFrame{};
            trace.push_back("tick");
        }
    };
    auto r = host_->StartCoroutine(routine(&released_, trace_));
    Step();
    GetParam().end(*object_, *host_);
    Step();
    Step();
    EXPECT_EQ(r->isDone(), GetParam().routineEnds);
    EXPECT_EQ(released_, GetParam().routineEnds);  // the routine's locals are gone with it
    EXPECT_EQ(trace_.size(), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostEndTest,
    ::testing::Values(HostEndCase{"ObjectDestroyed", [](engine::GameObject& o, Host&) { engine::Destroy(&o); }, true, 2},
                      HostEndCase{"HostDestroyed", [](engine::GameObject&, Host& h) { engine::DestroyImmediate(&h); }, true, 1},
                      HostEndCase{"ObjectDeactivated", [](engine::GameObject& o, Host&) { o.SetActive(false); }, true, 1},
                      HostEndCase{"SceneReplaced", [](engine::GameObject&, Host&) { engine::SceneManager::LoadScene("Next"); }, true, 2},
                      HostEndCase{"HostDisabledOnly", [](engine::GameObject&, Host& h) { h.set_enabled(false); }, false, 3}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RoutineTest, StartOnAnInactiveObjectLogsAndGivesADoneHandle) {
    object_->SetActive(false);
    auto r = host_->StartCoroutine(Steps(trace_, 1));
    EXPECT_TRUE(r->isDone());
    EXPECT_TRUE(trace_.empty());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("'host' is inactive"), std::string::npos);
}

TEST_F(RoutineTest, ManyRoutinesEachWaitingOneFrame) {
    int resumed = 0;
    auto tick = [](int& count) -> engine::Routine {
        co_await engine::WaitForNextFrame{};
        ++count;
    };
    for (int i = 0; i < 1000; ++i) host_->StartCoroutine(tick(resumed));
    Step();
    EXPECT_EQ(resumed, 1000);
}

}  // namespace
