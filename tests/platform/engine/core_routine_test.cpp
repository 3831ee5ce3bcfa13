// Routines: the first step inline, errors, every kind of wait, stopping, and ending with the host.

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <ostream>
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

// Counts the routine frames alive (a local of each frame).
struct Alive {
    int* count;
    explicit Alive(int* c) : count(c) { ++*count; }
    ~Alive() { --*count; }
    Alive(const Alive&) = delete;
    Alive& operator=(const Alive&) = delete;
};

engine::Routine Inner(int* alive, int frames) {
    Alive a(alive);
    for (int i = 0; i < frames; ++i) co_await engine::WaitForNextFrame{};
}

// Ends in its first step (frames 0), after some frames, or runs a nested routine first.
engine::Routine Lives(int* alive, int frames, bool nested) {
    Alive a(alive);
    if (nested) co_await Inner(alive, frames);
    for (int i = 0; i < frames; ++i) co_await engine::WaitForNextFrame{};
}

TEST_F(RoutineTest, HandlesOutliveTheirFramesAndTheHostKeepsTrackOfEveryEnd) {
    // Waves of routines of every length, some nested, some stopped by hand from the front, the
    // middle and the back of the host's list, their frames given back and taken again by the
    // next wave; every handle still answers once its frames are gone.
    int alive = 0;
    std::vector<std::shared_ptr<engine::Coroutine>> handles;
    for (int wave = 0; wave < 4; ++wave) {
        std::vector<std::shared_ptr<engine::Coroutine>> running;
        for (int i = 0; i < 300; ++i) {
            auto h = host_->StartCoroutine(Lives(&alive, i % 5, i % 3 == 0));
            if (!h->isDone()) running.push_back(h);
            handles.push_back(std::move(h));
        }
        // Unstarted routines give their frames back too.
        for (int i = 0; i < 10; ++i) {
            engine::Routine unstarted = Lives(&alive, 1, false);
        }
        host_->StopCoroutine(running.front());
        host_->StopCoroutine(running[running.size() / 2]);
        host_->StopCoroutine(running.back());
        Step();
        Step();
    }
    // What still runs is exactly what StopAll ends, and nothing else is left on the host.
    EXPECT_GT(alive, 0);
    host_->StopAllCoroutines();
    EXPECT_EQ(alive, 0) << "every frame of the stopped routines is gone";
    for (const auto& h : handles) {
        EXPECT_TRUE(h->isDone());
        EXPECT_EQ(h->host(), nullptr);
    }
    // The host runs new routines normally and ends them with itself; a handle kept beyond the
    // host and beyond the engine still answers.
    auto last = host_->StartCoroutine(Lives(&alive, 100, true));
    auto other = engine::GameObject::Create("other")->AddComponent<Host>();
    auto elsewhere = other->StartCoroutine(Lives(&alive, 100, false));
    EXPECT_EQ(alive, 3);
    engine::DestroyImmediate(host_.get());
    EXPECT_TRUE(last->isDone());
    EXPECT_FALSE(elsewhere->isDone()) << "another host's routine goes on";
    EXPECT_EQ(alive, 1);
    Step();
    engine::Engine::Shutdown();
    EXPECT_TRUE(elsewhere->isDone());
    EXPECT_EQ(alive, 0);
    engine::Engine::Start();  // for TearDown
}

// What a routine does to its own host in the middle of a step, beside two siblings on the same
// host and one routine on another host.
struct OwnHostCase {
    const char* name;
    std::function<void(engine::GameObject&, Host&)> act;
    bool nested;               // done by a routine awaited in place
    bool stepGoesOn;           // the actor's step goes on after the act (to its next wait)
    std::size_t siblingTicks;  // how often a sibling ran after the act
};

class OwnHostTest : public RoutineTest, public ::testing::WithParamInterface<OwnHostCase> {};

TEST_P(OwnHostTest, TheStepFinishesAndEveryFrameIsAccountedFor) {
    const OwnHostCase& param = GetParam();
    int alive = 0;
    std::vector<std::string> sibling;
    auto ticking = [](int* count, std::vector<std::string>& trace) -> engine::Routine {
        Alive a(count);
        for (;;) {
            co_await engine::WaitForNextFrame{};
            trace.push_back("tick");
        }
    };
    auto inner = [](int* count, const OwnHostCase* c, engine::GameObject* o, Host* h, std::vector<std::string>& trace) -> engine::Routine {
        Alive a(count);
        c->act(*o, *h);
        trace.push_back("acted");
        co_return;
    };
    auto actor = [&inner](int* count, const OwnHostCase* c, engine::GameObject* o, Host* h, std::vector<std::string>& trace) -> engine::Routine {
        Alive a(count);
        co_await engine::WaitForNextFrame{};
        if (c->nested) {
            co_await inner(count, c, o, h, trace);
        } else {
            c->act(*o, *h);
            trace.push_back("acted");
        }
        trace.push_back("after");
        co_await engine::WaitForNextFrame{};
        trace.push_back("next frame");
    };
    auto s1 = host_->StartCoroutine(ticking(&alive, sibling));
    auto a = host_->StartCoroutine(actor(&alive, &param, object_.get(), host_.get(), trace_));
    auto s2 = host_->StartCoroutine(ticking(&alive, sibling));
    auto other = engine::GameObject::Create("other")->AddComponent<Host>();
    std::vector<std::string> elsewhere;
    auto o = other->StartCoroutine(ticking(&alive, elsewhere));
    EXPECT_EQ(alive, 4);

    Step();  // the act, between the two siblings
    const std::size_t siblingBefore = 1;  // s1 ticked before the act
    const auto expected = param.stepGoesOn ? std::vector<std::string>{"acted", "after"} : std::vector<std::string>{"acted"};
    EXPECT_EQ(trace_, expected);
    EXPECT_TRUE(a->isDone()) << "every act here ends the actor's host's routines";
    Step();
    Step();
    EXPECT_EQ(trace_, expected);
    EXPECT_TRUE(s1->isDone()) << "the host's other routines end with it";
    EXPECT_TRUE(s2->isDone());
    EXPECT_EQ(sibling.size(), siblingBefore + param.siblingTicks);
    EXPECT_FALSE(o->isDone());
    EXPECT_EQ(elsewhere.size(), 3u);
    EXPECT_EQ(alive, 1) << "only the other host's routine has its frame";
    EXPECT_TRUE(exceptions_.empty());
    // The other host's list was never touched: its routine stops normally.
    other->StopAllCoroutines();
    EXPECT_TRUE(o->isDone());
    EXPECT_EQ(alive, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Acts, OwnHostTest,
    ::testing::Values(
        // A routine stopped in its step finishes that step; one stopped in a routine it awaits
        // in place ends when that one returns.
        OwnHostCase{"DestroysItsHostNow", [](engine::GameObject&, Host& h) { engine::DestroyImmediate(&h); }, false, true, 0},
        OwnHostCase{"NestedDestroysItsHostNow", [](engine::GameObject&, Host& h) { engine::DestroyImmediate(&h); }, true, false, 0},
        OwnHostCase{"DestroysItsObjectNow", [](engine::GameObject& o, Host&) { engine::DestroyImmediate(&o); }, false, true, 0},
        // A deferred destroy lets the sibling after the actor run in that frame.
        OwnHostCase{"NestedDestroysItsObjectLater", [](engine::GameObject& o, Host&) { engine::Destroy(&o); }, true, true, 1},
        OwnHostCase{"DeactivatesItsObject", [](engine::GameObject& o, Host&) { o.SetActive(false); }, false, true, 0},
        OwnHostCase{"NestedStopsAllOfItsHost", [](engine::GameObject&, Host& h) { h.StopAllCoroutines(); }, true, false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// A routine whose frame, as it goes, starts or stops routines: the winding up of one routine
// runs code that changes the host's list while the host stops them all or is destroyed.
engine::Routine OnUnwind(int* alive, std::function<void()> atEnd) {
    struct Last {
        std::function<void()> f;
        ~Last() {
            if (f) f();
        }
    } last{std::move(atEnd)};
    Alive a(alive);
    for (;;) co_await engine::WaitForNextFrame{};
}

TEST_F(RoutineTest, FramesThatStartOrStopRoutinesAsTheyGo) {
    int alive = 0;
    auto other = engine::GameObject::Create("other")->AddComponent<Host>();
    std::shared_ptr<engine::Coroutine> victim;
    std::shared_ptr<engine::Coroutine> restarted;
    std::shared_ptr<engine::Coroutine> moved;
    // Stopping all: one frame stops a sibling that is still to be stopped, one starts a new
    // routine on the same host, which lives on, and one on another host.
    victim = host_->StartCoroutine(OnUnwind(&alive, {}));
    host_->StartCoroutine(OnUnwind(&alive, [&] { restarted = host_->StartCoroutine(Lives(&alive, 1, true)); }));
    host_->StartCoroutine(OnUnwind(&alive, [&] { moved = other->StartCoroutine(Lives(&alive, 2, false)); }));
    host_->StartCoroutine(OnUnwind(&alive, [&] { host_->StopCoroutine(victim); }));
    EXPECT_EQ(alive, 4);
    host_->StopAllCoroutines();
    EXPECT_TRUE(victim->isDone());
    ASSERT_TRUE(restarted && moved);
    EXPECT_FALSE(restarted->isDone()) << "started after the stop: it runs";
    EXPECT_EQ(restarted->host(), host_.get());
    EXPECT_EQ(alive, 3) << "the restarted routine and its nested one, and the moved one";
    Step();
    Step();
    EXPECT_TRUE(restarted->isDone());
    EXPECT_TRUE(moved->isDone());
    EXPECT_EQ(alive, 0);

    // Destroying the host: a routine started on it by a winding-up frame is refused (it would
    // outlive its host); one started on another host runs.
    std::shared_ptr<engine::Coroutine> refused;
    host_->StartCoroutine(OnUnwind(&alive, [&] { refused = host_->StartCoroutine(Lives(&alive, 2, false)); }));
    host_->StartCoroutine(OnUnwind(&alive, [&] { moved = other->StartCoroutine(Lives(&alive, 2, false)); }));
    engine::DestroyImmediate(host_.get());
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->isDone());
    EXPECT_EQ(refused->host(), nullptr);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("couldn't be started"), std::string::npos);
    EXPECT_FALSE(moved->isDone());
    EXPECT_EQ(alive, 1);
    Step();
    Step();
    EXPECT_TRUE(moved->isDone());
    EXPECT_EQ(alive, 0);

    // The same when the engine shuts down with every host: nothing started while it winds up
    // outlives it.
    auto third = engine::GameObject::Create("third")->AddComponent<Host>();
    refused.reset();
    moved.reset();
    third->StartCoroutine(OnUnwind(&alive, [&] { refused = third->StartCoroutine(Lives(&alive, 2, false)); }));
    third->StartCoroutine(OnUnwind(&alive, [&] { moved = other->StartCoroutine(Lives(&alive, 2, false)); }));
    third->StartCoroutine(Lives(&alive, 5, true));
    EXPECT_EQ(alive, 4);
    engine::Engine::Shutdown();
    ASSERT_TRUE(refused && moved);
    EXPECT_TRUE(refused->isDone());
    EXPECT_TRUE(moved->isDone());
    EXPECT_EQ(alive, 0);
    third.reset();
    other.reset();
    engine::Engine::Start();  // for TearDown
}

TEST_F(RoutineTest, RoutinesStartedFromRoutinesOnTheSameHost) {
    // A routine starts others on its own host during its step (each runs its first step inside
    // the start, while the starter is still running), stops one of them and waits for another.
    int alive = 0;
    std::vector<std::shared_ptr<engine::Coroutine>> started;
    auto starter = [&]() -> engine::Routine {
        Alive a(&alive);
        for (int round = 0; round < 3; ++round) {
            auto quick = host_->StartCoroutine(Lives(&alive, 0, round == 1));  // ends inside the start
            EXPECT_TRUE(quick->isDone());
            auto stopped = host_->StartCoroutine(Lives(&alive, 5, false));
            auto awaited = host_->StartCoroutine(Lives(&alive, 1, true));
            host_->StopCoroutine(stopped);
            EXPECT_TRUE(stopped->isDone());
            started.push_back(awaited);
            co_await awaited;
        }
    };
    auto s = host_->StartCoroutine(starter());
    for (int i = 0; i < 10 && !s->isDone(); ++i) Step();
    EXPECT_TRUE(s->isDone());
    ASSERT_EQ(started.size(), 3u);
    for (const auto& h : started) EXPECT_TRUE(h->isDone());
    EXPECT_EQ(alive, 0);
    // Nothing is left on the host: a new routine is the only one StopAll ends.
    auto fresh = host_->StartCoroutine(Lives(&alive, 3, false));
    host_->StopAllCoroutines();
    EXPECT_TRUE(fresh->isDone());
    EXPECT_EQ(alive, 0);
}

// What a wait holds on to (a predicate and what it captures, an awaited routine, an operation) is
// kept only by the wait: it goes when the wait is over, before the routine goes on, and when the
// routine ends while waiting, after the routine's frames, innermost first.
enum class Target { Predicate, Operation, Routine };
enum class WaitEnd { Over, Stopped, StopAll, HostDestroyed, PredicateThrows };

struct HeldCase {
    const char* name;
    Target target;
    WaitEnd end;
    bool nested;  // the wait is in a routine awaited in place
    std::vector<std::string> trace;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

// Made by the routine and handed to its wait; the test keeps only a weak reference.
struct Held {
    Target target = Target::Predicate;
    std::shared_ptr<Host> other;  // hosts an awaited routine
    bool over = false;
    bool throws = false;
    std::weak_ptr<void> kept;
    std::weak_ptr<ManualOperation> operation;
    std::weak_ptr<engine::Coroutine> awaited;  // also held by the scheduler while it runs
    std::vector<std::string>* trace = nullptr;

    std::string State() const {
        if (target != Target::Routine) return kept.expired() ? "gone" : "held";
        auto r = awaited.lock();
        const long others = r ? r.use_count() - 1 - (r->isDone() ? 0 : 1) : 0;
        return others > 0 ? "held" : "gone";
    }
    void Note(const std::string& where) { trace->push_back(where + ", target " + State()); }

    std::function<bool()> Predicate() {
        auto token = std::make_shared<int>(0);
        kept = token;
        return [token, this] {
            if (throws) throw std::runtime_error("predicate failed");
            return over;
        };
    }
    std::shared_ptr<ManualOperation> Operation() {
        auto op = std::make_shared<ManualOperation>();
        kept = op;
        operation = op;
        return op;
    }
    std::shared_ptr<engine::Coroutine> Awaited() {
        auto r = other->StartCoroutine([](Held& h) -> engine::Routine { co_await engine::WaitUntil{[&h] { return h.over; }}; }(*this));
        awaited = r;
        return r;
    }
};

struct NoteOnExit {
    Held* held;
    const char* where;
    ~NoteOnExit() { held->Note(where); }
};

engine::Routine WaitOnHeld(Held& h) {
    NoteOnExit exit{&h, "inner frame"};
    switch (h.target) {
        case Target::Predicate: co_await engine::WaitUntil{h.Predicate()}; break;
        case Target::Operation: co_await h.Operation(); break;
        case Target::Routine: co_await h.Awaited(); break;
    }
    h.Note("resumed");
}

engine::Routine WaitOnHeldInPlace(Held& h) {
    NoteOnExit exit{&h, "outer frame"};
    co_await WaitOnHeld(h);
    h.Note("outer resumed");
}

class WaitTargetTest : public RoutineTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(WaitTargetTest, WhatAWaitHoldsGoesWithTheWait) {
    const HeldCase& c = GetParam();
    Held held;
    held.target = c.target;
    held.other = engine::GameObject::Create("other")->AddComponent<Host>();
    held.trace = &trace_;
    auto r = host_->StartCoroutine(c.nested ? WaitOnHeldInPlace(held) : WaitOnHeld(held));
    Step();
    Step();
    ASSERT_FALSE(r->isDone());
    EXPECT_EQ(held.State(), "held") << "the wait keeps its target";
    switch (c.end) {
        case WaitEnd::Over:
            held.over = true;
            if (auto op = held.operation.lock()) op->Finish();
            break;
        case WaitEnd::Stopped: host_->StopCoroutine(r); break;
        case WaitEnd::StopAll: host_->StopAllCoroutines(); break;
        case WaitEnd::HostDestroyed: engine::DestroyImmediate(host_.get()); break;
        case WaitEnd::PredicateThrows: held.throws = true; break;
    }
    Step();
    Step();
    EXPECT_TRUE(r->isDone());
    EXPECT_EQ(held.State(), "gone");
    EXPECT_EQ(trace_, c.trace);
    EXPECT_EQ(exceptions_.size(), c.end == WaitEnd::PredicateThrows ? 1u : 0u);
}

const std::vector<std::string> kOverTrace{"resumed, target gone", "inner frame, target gone"};
const std::vector<std::string> kOverInPlaceTrace{"resumed, target gone", "inner frame, target gone", "outer resumed, target gone",
                                                 "outer frame, target gone"};
const std::vector<std::string> kEndedTrace{"inner frame, target held"};
const std::vector<std::string> kEndedInPlaceTrace{"inner frame, target held", "outer frame, target held"};

INSTANTIATE_TEST_SUITE_P(
    Targets, WaitTargetTest,
    ::testing::Values(HeldCase{"PredicateOver", Target::Predicate, WaitEnd::Over, false, kOverTrace},
                      HeldCase{"OperationOver", Target::Operation, WaitEnd::Over, false, kOverTrace},
                      HeldCase{"RoutineOver", Target::Routine, WaitEnd::Over, false, kOverTrace},
                      HeldCase{"PredicateOverInPlace", Target::Predicate, WaitEnd::Over, true, kOverInPlaceTrace},
                      HeldCase{"RoutineOverInPlace", Target::Routine, WaitEnd::Over, true, kOverInPlaceTrace},
                      HeldCase{"PredicateStopped", Target::Predicate, WaitEnd::Stopped, false, kEndedTrace},
                      HeldCase{"OperationStopped", Target::Operation, WaitEnd::Stopped, false, kEndedTrace},
                      HeldCase{"RoutineStopped", Target::Routine, WaitEnd::Stopped, false, kEndedTrace},
                      HeldCase{"OperationStoppedInPlace", Target::Operation, WaitEnd::Stopped, true, kEndedInPlaceTrace},
                      HeldCase{"RoutineStopAllInPlace", Target::Routine, WaitEnd::StopAll, true, kEndedInPlaceTrace},
                      HeldCase{"PredicateHostDestroyed", Target::Predicate, WaitEnd::HostDestroyed, false, kEndedTrace},
                      HeldCase{"OperationHostDestroyedInPlace", Target::Operation, WaitEnd::HostDestroyed, true, kEndedInPlaceTrace},
                      HeldCase{"PredicateThrows", Target::Predicate, WaitEnd::PredicateThrows, false, kEndedTrace},
                      HeldCase{"PredicateThrowsInPlace", Target::Predicate, WaitEnd::PredicateThrows, true, kEndedInPlaceTrace}),
    [](const auto& p) { return std::string(p.param.name); });

// A routine whose frame holds n bytes of its own, filled before its waits and read after them.
// (The fill pattern is checked against itself; it needs no meaning.)
template <std::size_t N>
engine::Routine Fills(int frames, int& intact) {
    std::array<unsigned char, N> buffer;
    for (std::size_t i = 0; i < N; ++i) buffer[i] = static_cast<unsigned char>(i * 7 + N);
    for (int f = 0; f < frames; ++f) co_await engine::WaitForNextFrame{};
    bool same = true;
    for (std::size_t i = 0; i < N; ++i) same = same && buffer[i] == static_cast<unsigned char>(i * 7 + N);
    if (same) ++intact;
}

// Makes a routine frame of its own when copied into a routine's frame, between that frame's
// allocation and its promise: the outer routine's record is then kept apart from its frame.
struct MakesARoutineWhenCopied {
    int* intact;
    explicit MakesARoutineWhenCopied(int* i) : intact(i) {}
    MakesARoutineWhenCopied(const MakesARoutineWhenCopied& other) : intact(other.intact) {
        engine::Routine unstarted = Fills<300>(1, *intact);
    }
    MakesARoutineWhenCopied& operator=(const MakesARoutineWhenCopied&) = delete;
};

engine::Routine TakesACopy(MakesARoutineWhenCopied maker, int frames) {
    std::array<int, 16> values{};
    for (int i = 0; i < 16; ++i) values[static_cast<std::size_t>(i)] = i;
    for (int f = 0; f < frames; ++f) co_await engine::WaitForNextFrame{};
    if (values[15] == 15) ++*maker.intact;
}

TEST_F(RoutineTest, FramesOfEverySizeKeepTheirLocalsBesideTheirRecords) {
    // Small and pooled, at the edge of the pooled sizes, and beyond them (from the heap), mixed:
    // no frame's locals and no record overlap another's, while they run and once blocks are reused.
    int intact = 0;
    int expected = 0;
    std::vector<std::shared_ptr<engine::Coroutine>> kept;
    for (int round = 0; round < 3; ++round) {
        for (int frames = 0; frames < 3; ++frames) {
            kept.push_back(host_->StartCoroutine(Fills<1>(frames, intact)));
            kept.push_back(host_->StartCoroutine(Fills<200>(frames, intact)));
            kept.push_back(host_->StartCoroutine(Fills<1900>(frames, intact)));
            kept.push_back(host_->StartCoroutine(Fills<2100>(frames, intact)));
            kept.push_back(host_->StartCoroutine(Fills<6000>(frames, intact)));
            kept.push_back(host_->StartCoroutine(TakesACopy(MakesARoutineWhenCopied(&intact), frames)));
            expected += 6;
            engine::Routine unstarted = Fills<2100>(1, intact);
        }
        if (round == 1) kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2));
        for (int i = 0; i < 3; ++i) Step();
        EXPECT_EQ(intact, expected);
    }
    for (const auto& h : kept) {
        EXPECT_TRUE(h->isDone());
        EXPECT_EQ(h->host(), nullptr);
    }
}

}  // namespace
