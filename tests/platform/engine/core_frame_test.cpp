// The engine frame: the order of its phases, Step and Run, pause, focus, quit and posted work.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Application.h"
#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Time.h"

namespace {

// Shared by the recorder and the frame callbacks, so their entries land in one sequence. SetUp
// empties it for each test.
std::vector<std::string> g_events;

// Runs the engine on a manual clock that the tests can read, and gathers the text of logged
// exceptions. That lets a test check that the engine reported a throw instead of letting it out of
// Step.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& text, const std::string&) {
            if (type == engine::LogType::Exception) exceptions_.push_back(text);
        });
    }
    void TearDown() override { engine::Engine::Shutdown(); }

    std::shared_ptr<engine::ManualClock> clock_;
    std::vector<std::string> exceptions_;
};

// Records every phase it takes part in, once per frame, tagged with the frame number.
class Recorder : public engine::GameBehaviour {
public:
    // The routine is started from here, in the first frame, so its first wait ends in the second.
    void Start() override {
        Note("Start");
        StartCoroutine(Loop());
    }
    void Update() override { Note("Update"); }
    void LateUpdate() override { Note("LateUpdate"); }
    void OnGUI() override { Note("OnGUI"); }
    void OnDestroy() override { Note("OnDestroy"); }

    // Static, so that frame callbacks without a recorder can write entries in the same form.
    static void Note(const std::string& what) { g_events.push_back(std::to_string(engine::Time::frameCount()) + ":" + what); }

private:
    // Never returns by itself. Each round waits for a frame, logs, then waits for that same
    // frame's end and logs again, which gives two entries per frame from the second one on.
    engine::Routine Loop() {
        for (;;) {
            co_await engine::WaitForNextFrame{};
            Note("routine");
            co_await engine::WaitForEndOfFrame{};
            Note("end of frame");
        }
    }
};

TEST_F(FrameTest, PhasesRunInTheirFixedOrder) {
    auto object = engine::GameObject::Create("recorder");
    object->AddComponent<Recorder>();
    auto& e = engine::Engine::Get();
    e.AddFrameCallback(engine::FramePhase::FrameStart, [] { Recorder::Note("frame start"); });
    e.AddFrameCallback(engine::FramePhase::BeforeRoutines, [] { Recorder::Note("before routines"); });
    e.AddFrameCallback(engine::FramePhase::FrameEnd, [] { Recorder::Note("frame end"); });
    e.Step(0.1f);
    e.Step(0.1f);
    // Frame 2 destroys the object: its OnDestroy comes after the end-of-frame routines.
    e.AddFrameCallback(engine::FramePhase::FrameStart, [&] { engine::Destroy(object.get()); });
    e.Step(0.1f);
    // Frame 1 has no routine entries because the routine is still in its first wait. Destroy is
    // called at the start of frame 3 but takes effect late: the object still goes through all its
    // phases, and OnDestroy comes just before the frame-end callback.
    const std::vector<std::string> expected = {
        "1:frame start", "1:Start", "1:Update", "1:before routines", "1:LateUpdate", "1:OnGUI", "1:frame end",
        "2:frame start", "2:Update", "2:before routines", "2:routine", "2:LateUpdate", "2:OnGUI", "2:end of frame", "2:frame end",
        "3:frame start", "3:Update", "3:before routines", "3:routine", "3:LateUpdate", "3:OnGUI", "3:end of frame",
        "3:OnDestroy", "3:frame end",
    };
    EXPECT_EQ(g_events, expected);
    EXPECT_TRUE(object->IsDestroyed());
}

// Counts its Update calls; the first one disables its partner, the second destroys the victim
// (at the end of that frame).
class Counted : public engine::GameBehaviour {
public:
    int updates = 0;
    int* tally = nullptr;  // counts too, outliving the behaviour
    Counted* partner = nullptr;
    engine::GameObject* victim = nullptr;

protected:
    void Update() override {
        // Counted before the comparisons, so the partner is disabled in the very first call and
        // the victim destroyed in the second. A null pointer turns the matching action off.
        ++updates;
        if (tally != nullptr) ++*tally;
        if (updates == 1 && partner != nullptr) partner->set_enabled(false);
        if (updates == 2 && victim != nullptr) engine::Destroy(victim);
    }
};

// Overrides no hook, so it only takes up places between the behaviours that do.
class Plain : public engine::GameBehaviour {};

TEST_F(FrameTest, UpdateRunsEveryFrameForExactlyTheBehavioursThatOverrideIt) {
    auto object = engine::GameObject::Create("object");
    std::vector<Counted*> counted;
    for (int i = 0; i < 40; ++i) {
        object->AddComponent<Plain>();  // interleaved: their places are emptied after the first frame
        counted.push_back(object->AddComponent<Counted>().get());
    }
    Counted* first = counted.front();
    // It was added after the first one, so the first's Update disables it before its own turn
    // comes. Its count must stay at 0 for as long as it is off.
    Counted* disabled = counted[20];
    first->partner = disabled;
    auto doomedObject = engine::GameObject::Create("doomed");
    doomedObject->AddComponent<Plain>();
    int doomedUpdates = 0;
    // The tally is a local of the test, so it can be read after the behaviour that counts into it
    // has been destroyed.
    doomedObject->AddComponent<Counted>()->tally = &doomedUpdates;
    first->victim = doomedObject.get();
    // With the test's own handle gone, the scene is what keeps the object until its destruction in
    // the second frame.
    doomedObject.reset();

    for (int frame = 0; frame < 3; ++frame) engine::Engine::Get().Step(0.016f);
    for (Counted* c : counted) {
        if (c != disabled) {
            EXPECT_EQ(c->updates, 3);
        }
    }
    EXPECT_EQ(disabled->updates, 0) << "disabled before its turn in the first frame";
    EXPECT_EQ(doomedUpdates, 2) << "destroyed at the end of the second frame";
    // Switching it on again must put it back in the loop without replaying lost frames: one call
    // for the next frame, while its neighbours reach four.
    disabled->set_enabled(true);
    engine::Engine::Get().Step(0.016f);
    EXPECT_EQ(doomedUpdates, 2);
    EXPECT_EQ(disabled->updates, 1);
    EXPECT_EQ(counted.back()->updates, 4);
}

// Counts each per-frame hook it overrides; Counting<H> overrides the hooks whose bits are in H
// (1 FixedUpdate, 2 Update, 4 LateUpdate, 8 OnGUI) and leaves the others to the base versions.
struct Counts : engine::GameBehaviour {
    // The counters sit in a base that is not a template, so the different Counting types fit in
    // one vector of Counts pointers.
    int fixed = 0, updates = 0, lates = 0, guis = 0;
};
// The general form adds nothing and the specialisation for true adds the override. One class
// testing a flag inside each hook would not do, since it would override every hook.
template <class B, bool On> struct CountsFixed : B {};
template <class B> struct CountsFixed<B, true> : B {
    // The base depends on a template parameter, so the counter is not found without this->.
    void FixedUpdate() override { ++this->fixed; }
};
template <class B, bool On> struct CountsUpdate : B {};
template <class B> struct CountsUpdate<B, true> : B {
    void Update() override { ++this->updates; }
};
template <class B, bool On> struct CountsLate : B {};
template <class B> struct CountsLate<B, true> : B {
    void LateUpdate() override { ++this->lates; }
};
template <class B, bool On> struct CountsGUI : B {};
template <class B> struct CountsGUI<B, true> : B {
    void OnGUI() override { ++this->guis; }
};
// Each layer tests one bit and wraps the one inside it. For H = 5, bits 1 and 4 are set, so the
// result overrides FixedUpdate and LateUpdate and leaves Update and OnGUI alone.
template <unsigned H>
using Counting = CountsGUI<CountsLate<CountsUpdate<CountsFixed<Counts, (H & 1) != 0>, (H & 2) != 0>, (H & 4) != 0>, (H & 8) != 0>;

// Enables its target from its next Update.
class Waker : public engine::GameBehaviour {
public:
    engine::Behaviour* target = nullptr;

protected:
    // Clearing the target makes it a single wake-up, done in the middle of the running Update
    // loop.
    void Update() override {
        if (target != nullptr) target->set_enabled(true);
        target = nullptr;
    }
};

// The fold over the comma operator adds one behaviour for each H in order, and the loop repeats
// the whole row three times. For 0 to 15 that makes 48 behaviours, with different kinds side by
// side and H = 15 last.
template <unsigned... H>
void AddEveryKind(engine::GameObject& object, std::vector<std::pair<unsigned, std::shared_ptr<Counts>>>& out,
                  std::integer_sequence<unsigned, H...>) {
    for (int copy = 0; copy < 3; ++copy) (out.emplace_back(H, object.AddComponent<Counting<H>>()), ...);
}

// A behaviour leaves the list of a hook it does not use the first time that hook runs, and
// only that list; the places it empties never make a loop skip or repeat a neighbour, also
// when a behaviour joins the list from inside the running loop.
TEST_F(FrameTest, EachHookKeepsCallingExactlyTheBehavioursThatUseIt) {
    auto object = engine::GameObject::Create("object");
    auto waker = object->AddComponent<Waker>();  // first in the Update list
    std::vector<std::pair<unsigned, std::shared_ptr<Counts>>> all;
    AddEveryKind(*object, all, std::make_integer_sequence<unsigned, 16>{});
    // Started in the first frame, then disabled; enabled again by the first behaviour of the
    // second frame's Update loop, it joins that list at its end and runs in the same loop.
    auto rejoining = object->AddComponent<Counting<2 | 4>>();

    // The first frame gives every behaviour its start and lets the engine drop unused hooks. The
    // rejoining one gets one Update and one LateUpdate here and is switched off between frames.
    engine::Engine::Get().Step(0.05f);
    rejoining->set_enabled(false);
    waker->target = rejoining.get();
    for (int frame = 0; frame < 3; ++frame) engine::Engine::Get().Step(0.05f);

    // The step count is taken from a behaviour, not computed: 0.2 s at 0.02 is about ten, but
    // rounding may move the last one. What matters is that everyone with the hook saw the same
    // number.
    const int steps = all.back().second->fixed;  // the last kind overrides every hook
    EXPECT_GE(steps, 6);
    // A skipped neighbour would show up as a count too low, a repeated one as a count too high,
    // and a call to an unused hook as a count above zero.
    for (const auto& [hooks, c] : all) {
        EXPECT_EQ(c->fixed, (hooks & 1) != 0 ? steps : 0) << hooks;
        EXPECT_EQ(c->updates, (hooks & 2) != 0 ? 4 : 0) << hooks;
        EXPECT_EQ(c->lates, (hooks & 4) != 0 ? 4 : 0) << hooks;
        EXPECT_EQ(c->guis, (hooks & 8) != 0 ? 4 : 0) << hooks;
    }
    EXPECT_EQ(waker->target, nullptr);
    EXPECT_EQ(rejoining->updates, 4) << "its first frame, then every frame from the one that enabled it";
    // It is enabled during Update, so it is back in time for the same frame's LateUpdate.
    EXPECT_EQ(rejoining->lates, 4);
}

TEST_F(FrameTest, StepInsideAFrameIsRefused) {
    std::string error;
    engine::Engine::Get().AddFrameCallback(engine::FramePhase::FrameStart, [&] {
        // Caught inside the callback, because the engine logs what escapes from one and the test
        // would not get the text. The frame count of 1 shows that the refused call started no
        // frame.
        try {
            engine::Engine::Get().Step(0.1f);
        } catch (const std::logic_error& e) {
            error = e.what();
        }
    });
    engine::Engine::Get().Step(0.1f);
    EXPECT_NE(error.find("inside a frame"), std::string::npos);
    EXPECT_EQ(engine::Time::frameCount(), 1);
}

TEST_F(FrameTest, StepRefusesABadFrameTime) {
    EXPECT_THROW(engine::Engine::Get().Step(-0.1f), std::invalid_argument);
    EXPECT_THROW(engine::Engine::Get().Step(std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
    // Both bad values are refused before the frame counter moves.
    EXPECT_EQ(engine::Time::frameCount(), 0);
}

// SetUp has already started an engine, so this is the second start.
TEST_F(FrameTest, SecondStartIsRefused) { EXPECT_THROW(engine::Engine::Start({}), std::logic_error); }

class Counter : public engine::GameBehaviour {
public:
    int updates = 0;
    int quits = 0;
    std::vector<bool> pauses;
    std::vector<bool> focuses;
    // The count is at least 1 when compared, so -1 means the behaviour never asks to quit.
    int quitAfter = -1;
    void Update() override {
        ++updates;
        if (updates == quitAfter) engine::Application::Quit();
    }
    void OnApplicationPause(bool paused) override { pauses.push_back(paused); }
    void OnApplicationFocus(bool focused) override { focuses.push_back(focused); }
    void OnApplicationQuit() override { ++quits; }
};

TEST_F(FrameTest, RunStopsAfterMaxFramesAtTheTargetRate) {
    auto object = engine::GameObject::Create("counter");
    auto counter = object->AddComponent<Counter>();
    // The test keeps only a weak pointer after the reset below, so it does not hold the behaviour
    // alive itself. The object may still hold it, which is why the last check accepts either a
    // freed or a destroyed one.
    std::weak_ptr<Counter> weak = counter;
    std::vector<float> deltas;
    engine::Engine::Get().AddFrameCallback(engine::FramePhase::FrameStart, [&] { deltas.push_back(engine::Time::deltaTime()); });
    engine::Application::SetTargetFrameRate(30);
    counter.reset();
    EXPECT_EQ(engine::Engine::Get().Run(4), 0);
    ASSERT_EQ(deltas.size(), 4u);
    for (float d : deltas) EXPECT_NEAR(d, 1.0f / 30.0f, 1e-6);
    // Four frames at 30 per second: three waits between them.
    EXPECT_NEAR(clock_->Seconds(), 3.0 / 30.0, 1e-9);
    // The run ended the app: quit hook, then every object destroyed.
    EXPECT_TRUE(object->IsDestroyed());
    EXPECT_TRUE(weak.expired() || weak.lock()->IsDestroyed());
}

TEST_F(FrameTest, RunEndsAfterTheFrameThatAskedToQuit) {
    auto counter = engine::GameObject::Create("counter")->AddComponent<Counter>();
    counter->quitAfter = 3;
    // No frame limit is given, so the test relies on the quit request to end the loop. The third
    // frame is the last, and the quit hook runs once.
    EXPECT_EQ(engine::Engine::Get().Run(), 0);
    EXPECT_EQ(counter->updates, 3);
    EXPECT_EQ(counter->quits, 1);
    EXPECT_TRUE(engine::Application::quitRequested());
}

TEST_F(FrameTest, RunSkipsFramesWhilePausedAndMeasuresTheTimeAway) {
    auto counter = engine::GameObject::Create("counter")->AddComponent<Counter>();
    auto& e = engine::Engine::Get();
    engine::Application::SetTargetFrameRate(10);
    std::vector<float> deltas;
    // Frame 2 pauses the app and posts the first round. Rounds one and two count down to 2 and 1
    // and post again; round three reaches 0 and resumes.
    int countdown = 3;
    // A named std::function, because the body has to post itself. It captures itself by reference
    // and so must stay in scope until Run returns.
    std::function<void()> whileAway = [&] {
        // Posted work still runs in the background; the third round brings the app back.
        if (--countdown == 0) {
            e.InjectPause(false);
        } else {
            e.Post(whileAway);
        }
    };
    e.AddFrameCallback(engine::FramePhase::FrameStart, [&] {
        deltas.push_back(engine::Time::unscaledDeltaTime());
        // The pause falls at the start of frame 2, yet that frame still finishes, so four frames
        // give four updates. The rounds spent in the background do not count towards the limit.
        if (engine::Time::frameCount() == 2) {
            e.InjectPause(true);
            e.Post(whileAway);
        }
    });
    e.Run(4);
    EXPECT_EQ(counter->updates, 4);
    EXPECT_EQ(counter->pauses, (std::vector<bool>{true, false}));
    ASSERT_EQ(deltas.size(), 4u);
    EXPECT_NEAR(deltas[1], 0.1f, 1e-5);
    EXPECT_NEAR(deltas[2], 0.4f, 1e-5);  // one frame interval and three spent in the background
    EXPECT_NEAR(deltas[3], 0.1f, 1e-5);
}

TEST_F(FrameTest, PauseAndFocusReachEnabledBehavioursOnceEachChange) {
    auto a = engine::GameObject::Create("a")->AddComponent<Counter>();
    auto b = engine::GameObject::Create("b")->AddComponent<Counter>();
    auto off = engine::GameObject::Create("off");
    auto c = off->AddComponent<Counter>();
    // Its behaviour is enabled, but its object is inactive, and that alone keeps the pause call
    // from reaching it.
    off->SetActive(false);
    auto& e = engine::Engine::Get();
    e.InjectPause(true);
    e.InjectPause(true);  // no change, no call
    e.InjectPause(false);
    // The app starts out focused, so losing focus is the first change and gets reported.
    e.InjectFocus(false);
    e.InjectFocus(true);
    const std::vector<bool> pauses = {true, false};
    const std::vector<bool> focuses = {false, true};
    EXPECT_EQ(a->pauses, pauses);
    EXPECT_EQ(b->pauses, pauses);
    EXPECT_EQ(a->focuses, focuses);
    EXPECT_TRUE(c->pauses.empty());
}

TEST_F(FrameTest, ShutdownDeliversQuitAndDestroysEverything) {
    auto object = engine::GameObject::Create("counter");
    // Holding the behaviour keeps its counters readable after the engine has shut down.
    auto counter = object->AddComponent<Counter>();
    auto kept = engine::GameObject::Create("kept");
    // This protects an object when scenes change, not at shutdown, where it must be destroyed like
    // the rest.
    engine::DontDestroyOnLoad(kept.get());
    engine::Engine::Shutdown();
    EXPECT_EQ(counter->quits, 1);
    EXPECT_TRUE(object->IsDestroyed());
    EXPECT_TRUE(kept->IsDestroyed());
    EXPECT_FALSE(engine::Engine::IsStarted());
    engine::EngineConfig config;
    config.clock = clock_;
    engine::Engine::Start(config);  // TearDown shuts this one down
    // The frame counter starts over and the active scene is empty, so nothing is carried into the
    // new engine.
    EXPECT_EQ(engine::Time::frameCount(), 0);
    EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 0);
}

TEST_F(FrameTest, ExceptionInAFrameCallbackIsLoggedAndTheFrameGoesOn) {
    auto counter = engine::GameObject::Create("counter")->AddComponent<Counter>();
    engine::Engine::Get().AddFrameCallback(engine::FramePhase::FrameStart, [] { throw std::runtime_error("callback failed"); });
    engine::Engine::Get().Step(0.1f);
    // The callback threw before Update in the same frame, and the behaviour still got its call.
    EXPECT_EQ(counter->updates, 1);
    ASSERT_EQ(exceptions_.size(), 1u);
    EXPECT_EQ(exceptions_[0], "callback failed");
}

TEST_F(FrameTest, RemovedFrameCallbackNoLongerRuns) {
    int calls = 0;
    auto& e = engine::Engine::Get();
    // The returned id is the handle for removal. The first step calls back once, the second, after
    // the removal, not at all.
    int id = e.AddFrameCallback(engine::FramePhase::FrameEnd, [&] { ++calls; });
    e.Step(0.1f);
    e.RemoveFrameCallback(id);
    e.Step(0.1f);
    EXPECT_EQ(calls, 1);
}

TEST_F(FrameTest, ShutdownListenerRunsAtEveryShutdownUntilRemoved) {
    int calls = 0;
    // Registered on the engine type rather than on a running engine, so it lasts through the
    // restart and counts both shutdowns.
    int id = engine::Engine::AddShutdownListener([&] { ++calls; });
    engine::Engine::Shutdown();
    engine::Engine::Start({});
    engine::Engine::Shutdown();
    // The listener refers to a local variable, so it has to go before the test returns: TearDown
    // shuts the engine down once more.
    engine::Engine::RemoveShutdownListener(id);
    engine::Engine::Start({});
    EXPECT_EQ(calls, 2);
}

}  // namespace
