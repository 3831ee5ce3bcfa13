// The application state machine: start-up entry, ticks, changes and their refusals, release.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/YarrowhallFSMStateMachine.h"
#include "engine/Debug.h"

namespace {

using Corlanix::YarrowhallFSMState;
using Corlanix::YarrowhallFSMStateMachine;

// Everything the states and the log see, in order.
struct Journal {
    std::vector<std::string> lines;
    void Add(std::string line) { lines.push_back(std::move(line)); }
};

// Writes one journal line per callback, including the machine's current state at that moment, so
// one list comparison checks both the order of calls and what a callback sees through CurState().
// The journal is held by reference and the machine by plain pointer, so both must outlive the
// state's last callback.
class RecordingState : public YarrowhallFSMState {
public:
    RecordingState(std::uint32_t id, std::string name, Journal& journal, YarrowhallFSMStateMachine* fsm = nullptr)
        : YarrowhallFSMState(id, std::move(name)), journal_(journal), fsm_(fsm) {}

    void Update(float deltaTime, float unscaleTime) override {
        // Seconds become whole milliseconds: 0.033f and 0.05f give "33 50". The cast cuts the
        // fraction off, so test values should be ones whose product does not fall just below a
        // whole number.
        journal_.Add("update " + Name() + " " + std::to_string(static_cast<int>(deltaTime * 1000)) + " " +
                     std::to_string(static_cast<int>(unscaleTime * 1000)));
    }
    void OnEnter(YarrowhallFSMState* pre) override {
        journal_.Add("enter " + Name() + " pre=" + (pre ? pre->Name() : "none") + " cur=" + CurName());
        // The hook runs after the line is written. A hook that changes the state therefore
        // journals its lines after this one, and a hook that throws still leaves this line behind.
        if (onEnter) onEnter();
    }
    void OnLeave(YarrowhallFSMState* next) override {
        journal_.Add("leave " + Name() + " next=" + (next ? next->Name() : "none") + " cur=" + CurName());
        if (onLeave) onLeave();
    }

    std::function<void()> onEnter;
    std::function<void()> onLeave;

private:
    std::string CurName() const {
        // A state built without a machine shows "?", which keeps it apart from "none", a machine
        // with no current state.
        if (fsm_ == nullptr) return "?";
        return fsm_->CurState() ? fsm_->CurState()->Name() : "none";
    }
    Journal& journal_;
    YarrowhallFSMStateMachine* fsm_;
};

class FsmTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        // The filter is opened down to Log because the tests expect the machine's warnings in the
        // journal; a filter set to Error would drop them.
        engine::Debug::SetFilterLogType(engine::LogType::Log);
        // Log messages go into the same journal as the state callbacks. That is what lets a test
        // check that the change warning comes before the leave and the enter.
        handler_ = engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message,
                                                           const std::string&) {
            const char* kind = type == engine::LogType::Error     ? "error"
                               : type == engine::LogType::Warning ? "warning"
                                                                  : "log";
            journal.Add(std::string(kind) + ": " + message);
        });
    }
    // The handler captures this, and the fixture is destroyed after its test, so it must not stay
    // registered.
    void TearDown() override { engine::Debug::RemoveMessageHandler(handler_); }

    // The state is tied to the fixture's own machine. A test that builds another machine has to
    // construct its states directly, or their cur= part would describe the wrong one.
    std::shared_ptr<RecordingState> Make(std::uint32_t id, std::string name) {
        return std::make_shared<RecordingState>(id, std::move(name), journal, &fsm);
    }

    // Declared before fsm so that it is destroyed after it: the machine may hold the last
    // references to states that refer to this journal.
    Journal journal;
    YarrowhallFSMStateMachine fsm;
    int handler_ = 0;
};

using Lines = std::vector<std::string>;

TEST_F(FsmTest, AddStateRefusesADuplicateIdAndKeepsTheFirst) {
    auto first = Make(3, "First");
    auto second = Make(3, "Second");
    EXPECT_TRUE(fsm.AddState(first, false));
    // The duplicate also asks to be the start state, so the checks below cover both the map and
    // the current state.
    EXPECT_FALSE(fsm.AddState(second, true));
    EXPECT_EQ(fsm.GetStateByID(3), first.get());
    EXPECT_EQ(fsm.CurState(), nullptr) << "a refused start state does not become current";
    EXPECT_EQ(fsm.StateMap().size(), 1u);
    EXPECT_EQ(journal.lines, (Lines{"error: FSMStateMachine:AddState Already have state id=3"}));
    EXPECT_EQ(fsm.GetStateByID(4), nullptr);
}

TEST_F(FsmTest, TheLaterOfTwoStartStatesIsEnteredOnTheFirstTickWhichAlsoTicksIt) {
    fsm.AddState(Make(0, "A"), true);
    fsm.AddState(Make(1, "B"), true);
    EXPECT_EQ(fsm.CurState()->Name(), "B");
    EXPECT_FALSE(fsm.IsInit());
    EXPECT_TRUE(journal.lines.empty()) << "adding a start state does not enter it";

    // The first tick enters B and updates it in the same call; the second only updates. A was
    // replaced as start state before any tick, so it gets neither an enter nor a leave.
    fsm.Update(0.033f, 0.05f);
    fsm.Update(0.016f, 0.02f);
    EXPECT_TRUE(fsm.IsInit());
    EXPECT_EQ(journal.lines, (Lines{"enter B pre=none cur=B", "update B 33 50", "update B 16 20"}));
}

TEST_F(FsmTest, AChangeMadeInTheFirstEntryIsInForceForTheFirstTick) {
    auto a = Make(0, "A");
    auto b = Make(1, "B");
    // The change runs nested inside A's entry. Its leave and enter are complete before Update()
    // goes on, and the tick then goes to the state that is current by that time, so A gets no
    // update at all.
    a->onEnter = [this] { EXPECT_TRUE(fsm.ChangeState(1)); };
    fsm.AddState(a, true);
    fsm.AddState(b, false);

    fsm.Update(0.1f, 0.1f);
    EXPECT_EQ(journal.lines, (Lines{"enter A pre=none cur=A", "warning: FSMState change A --> B",
                                    "leave A next=B cur=A", "enter B pre=A cur=B", "update B 100 100"}));
    EXPECT_EQ(fsm.PreState(), a.get());
}

TEST_F(FsmTest, ChangeFromStartupToRunLeavesThenEntersWithTheWarning) {
    auto startup = Make(0, "AppStartup");
    auto update = Make(1, "AppUpdate");
    auto run = Make(2, "AppRun");
    fsm.AddState(startup, true);
    fsm.AddState(update, false);
    fsm.AddState(run, false);
    // A tick of zero length is enough to enter the start state. The journal is cleared afterwards
    // so that only the lines of the change are compared.
    fsm.Update(0, 0);
    journal.lines.clear();

    EXPECT_TRUE(fsm.ChangeState(2));
    // The cur= parts pin the moment of the switch: the old state is still current during its
    // leave, and the new one is already current during its entry.
    EXPECT_EQ(journal.lines, (Lines{"warning: FSMState change AppStartup --> AppRun",
                                    "leave AppStartup next=AppRun cur=AppStartup",
                                    "enter AppRun pre=AppStartup cur=AppRun"}));
    EXPECT_EQ(fsm.CurState(), run.get());
    EXPECT_EQ(fsm.PreState(), startup.get());
}

TEST_F(FsmTest, RefusedChangesTouchNoState) {
    struct Case {
        const char* what;
        std::uint32_t id;
        const char* error;
    };
    const Case cases[] = {
        {"to the current state", 0, "error: FSMStateMachine:ChangeState error. the state is same CurState=0"},
        {"to an unknown id", 7, "error: FSMStateMachine:ChangeState error. next state is null =7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own machine, so one refusal cannot influence the next. It is never
        // ticked: A is current from AddState alone and has not been entered.
        YarrowhallFSMStateMachine machine;
        Journal local;
        machine.AddState(std::make_shared<RecordingState>(0, "A", local), true);
        machine.AddState(std::make_shared<RecordingState>(1, "B", local), false);
        // The fixture's journal still holds the error of the previous case. It receives only the
        // log here, while the callbacks go to local, so each can be checked separately.
        journal.lines.clear();
        EXPECT_FALSE(machine.ChangeState(c.id));
        EXPECT_EQ(journal.lines, (Lines{c.error}));
        EXPECT_TRUE(local.lines.empty());
        EXPECT_EQ(machine.CurState()->ID(), 0u);
        EXPECT_EQ(machine.PreState(), nullptr);
    }
}

TEST_F(FsmTest, ReleaseLeavesTheCurrentStateWithNoneAndOnlyOnce) {
    fsm.Release();  // nothing current: nothing happens
    EXPECT_TRUE(journal.lines.empty());

    fsm.AddState(Make(0, "A"), true);
    fsm.Update(0, 0);
    journal.lines.clear();
    // The leave gets a null next state and runs while A is still current; only then is the current
    // state cleared. The second call finds nothing to leave.
    fsm.Release();
    fsm.Release();
    EXPECT_EQ(journal.lines, (Lines{"leave A next=none cur=A"}));
    EXPECT_EQ(fsm.CurState(), nullptr);
    fsm.Update(0, 0);  // a released machine ticks nothing
    EXPECT_EQ(journal.lines.size(), 1u);
}

TEST_F(FsmTest, WithoutACurrentStateTheEarlierPreviousStateIsHandedToTheEntry) {
    auto a = Make(0, "A");
    auto b = Make(1, "B");
    fsm.AddState(a, true);
    fsm.AddState(b, false);
    fsm.Update(0, 0);
    fsm.ChangeState(1);  // PreState = A
    fsm.Release();       // nothing current now
    journal.lines.clear();

    // Release() cleared the current state but not PreState, which is A since the change to B. A is
    // thus entered with itself as the previous state.
    EXPECT_TRUE(fsm.ChangeState(0));
    EXPECT_EQ(journal.lines, (Lines{"enter A pre=A cur=A"})) << "no leave, no warning; PreState kept";
    EXPECT_EQ(fsm.PreState(), a.get());
}

TEST_F(FsmTest, ErrorsInsideStatesPassThroughWithTheMachineAsAtTheError) {
    auto a = Make(0, "A");
    auto b = Make(1, "B");
    b->onEnter = [] { throw std::runtime_error("enter failed"); };
    fsm.AddState(a, true);
    fsm.AddState(b, false);
    fsm.Update(0, 0);

    // The entry is the last step of a change, so when it throws, the current and previous states
    // are already the new pair, B and A.
    EXPECT_THROW(fsm.ChangeState(1), std::runtime_error);
    EXPECT_EQ(fsm.CurState(), b.get()) << "the new state is current when its entry fails";
    EXPECT_EQ(fsm.PreState(), a.get());

    // The leave comes before the switch, so when it throws, B stays current and A is never
    // entered.
    b->onLeave = [] { throw std::logic_error("leave failed"); };
    EXPECT_THROW(fsm.ChangeState(0), std::logic_error);
    EXPECT_EQ(fsm.CurState(), b.get()) << "a failed leave changes nothing more";
    // Release() follows the same order: the leave throws before the current state is cleared, so B
    // is still there.
    EXPECT_THROW(fsm.Release(), std::logic_error);
    EXPECT_EQ(fsm.CurState(), b.get());
}

TEST_F(FsmTest, AMachineWithoutStartStateTicksNothing) {
    fsm.AddState(Make(5, "Idle"), false);
    fsm.Update(0.1f, 0.1f);
    // The first tick marks the machine as initialised even when there is no state to enter.
    EXPECT_TRUE(fsm.IsInit());
    EXPECT_TRUE(journal.lines.empty());
    // Null is refused through the return value, even when it is offered as the start state.
    EXPECT_FALSE(fsm.AddState(nullptr, true));
}

}  // namespace
