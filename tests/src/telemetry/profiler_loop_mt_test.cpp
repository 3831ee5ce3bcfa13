// The profiler capture loop (its refusals, its bookkeeping and the runner's loop against the raw
// capture as this build has it, and against recorders a test scripts), and the scripts' view of
// it and of the script debug bridge through real LuaJIT.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "lua/LuaException.h"
#include "lua/State.h"
#include "support/ProfilerFixture.h"
#include "telemetry/LuaDebugService.h"
#include "telemetry/LuaDebugService_lua.h"
#include "telemetry/ZtProfilerLifecycleCapture_lua.h"

namespace {

using profilertest::ProfilerTest;
using Capture = Zt::ZtProfilerLifecycleCapture;
using Raw = Zt::ZtProfilerRawCapture;

// Drives the capture loop frame by frame and counts how often the Stopped event is raised. Tests
// that need a running loop use Begin on the runner, since Capture::Start refuses in this build.
class ProfilerLoop : public ProfilerTest {
protected:
    void TearDown() override {
        // The handler captures this fixture, so it goes before the base tears down. In tests that
        // never call CountStops the token is still 0.
        Capture::Stopped().Remove(stoppedToken_);
        ProfilerTest::TearDown();
    }
    // Call it once per test: a second call would overwrite the token, and TearDown could then
    // remove just the later handler.
    void CountStops() {
        stoppedToken_ = Capture::Stopped().Add([this] { ++stops_; });
    }
    // A loop on a fresh runner.
    Zt::ZtProfilerLifecycleRunner& Begin(float segmentSec = 2.0f, const std::string& runTag = "tag") {
        // Going straight to the runner skips the checks of Capture::Start. It also leaves the
        // static run id empty, which is why the stop messages below read "runId=" with nothing
        // after it.
        auto* runner = Capture::EnsureRunner();
        runner->Begin(uploads_.Url(kUploadPath), 7, "u-1", segmentSec, runTag, "prof-run");
        return *runner;
    }
    int stops_ = 0;
    std::uint64_t stoppedToken_ = 0;
};

// Start checks the address and the app id first and the raw capture second, so the warning tells
// which check refused. Blank text counts as no address, and 0 as no app id; -3 passes that check.
TEST_F(ProfilerLoop, StartIsRefusedWithDeepCaptureOff) {
    CountStops();
    const struct {
        std::string url;
        int appId;
        const char* warning;
    } cases[] = {
        {"", 1, "[ZtProfilerLifecycle] 需要 uploadUrl 和 appId"},
        {" \t\n", 1, "[ZtProfilerLifecycle] 需要 uploadUrl 和 appId"},
        {"http://x/up", 0, "[ZtProfilerLifecycle] 需要 uploadUrl 和 appId"},
        {"http://x/up", 7, "[ZtProfilerLifecycle] Profiler Raw 不可用"},
        {"http://x/up", -3, "[ZtProfilerLifecycle] Profiler Raw 不可用"},
    };
    for (const auto& c : cases) {
        // The same warning occurs in several rows and the log is not cleared between them, so each
        // row is measured against the count before it.
        const int before = CountLogged(c.warning);
        Capture::Start(c.url, c.appId);
        EXPECT_EQ(CountLogged(c.warning), before + 1) << c.url << " " << c.appId;
    }
    Capture::Start("http://x/up", 7, "u", 0.5f, "");
    EXPECT_FALSE(Capture::IsRunning());
    EXPECT_EQ(Capture::RunId(), "");
    EXPECT_EQ(Capture::NextSegmentIndex(), 0);
    // The refused start does not leave the deep profiler mode taken.
    EXPECT_EQ(Zt::ZtPerformanceMode::CurrentMode(), Zt::ZtPerfCaptureMode::None);
    // Gives anything put off to a later frame the chance to show up before the runner object is
    // looked for.
    Frames(3);
    EXPECT_EQ(engine::GameObject::Find(Capture::kRunnerName), nullptr);

    // Stop without a run does nothing and raises nothing.
    Capture::Stop();
    Frames(2);
    EXPECT_EQ(stops_, 0);
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] stopped"), 0);
}

// Completing segment n makes n + 1 the next index, and as indices start at 1 the completed count
// is one less than the next index. NotifySegmentCompleted(4), for example, gives next 5 and
// completed 4. Before any notification both are 0.
TEST_F(ProfilerLoop, SegmentBookkeeping) {
    const struct {
        int next;
        int completed;
    } counts[] = {{0, 0}, {1, 0}, {2, 1}, {5, 4}};
    for (const auto& c : counts) {
        Capture::ResetForTests();
        if (c.next > 0) Capture::NotifySegmentCompleted(c.next - 1);
        EXPECT_EQ(Capture::NextSegmentIndex(), c.next);
        EXPECT_EQ(Capture::CompletedSegmentCount(), c.completed) << c.next;
    }
    Capture::ResetForTests();
    Capture::NotifySegmentCompleted(5);
    // A completion that arrives out of order does not move the index back: after 5, the answer for
    // 3 leaves it at 6.
    Capture::NotifySegmentCompleted(3);
    EXPECT_EQ(Capture::NextSegmentIndex(), 6);
    Capture::NotifySegmentCompleted(6);
    EXPECT_EQ(Capture::NextSegmentIndex(), 7);
}

TEST_F(ProfilerLoop, BeginStoresTheRunSettings) {
    // A segment length of 0.2 s is raised to 1 s, and an empty tag becomes "warmup".
    auto& runner = Begin(0.2f, "");
    EXPECT_FLOAT_EQ(runner.segmentSec(), 1.0f);
    EXPECT_EQ(runner.runTag(), "warmup");
    EXPECT_EQ(runner.uid(), "u-1");
    EXPECT_EQ(runner.appId(), 7);
    EXPECT_EQ(runner.runId(), "prof-run");
    EXPECT_TRUE(runner.loopRunning());
    // Begins again while the first loop is still running. The new settings replace the old ones,
    // and an empty uid is kept as it is.
    runner.Begin("u", 1, "", 3.5f, "mine", "prof-2");
    EXPECT_FLOAT_EQ(runner.segmentSec(), 3.5f);
    EXPECT_EQ(runner.runTag(), "mine");
    EXPECT_EQ(runner.uid(), "");
    // The second Begin ended the first loop but kept its own source and loop.
    EXPECT_TRUE(runner.loopRunning());
    EXPECT_TRUE(runner.hasCaptureSource());
    EXPECT_EQ(engine::GameObject::Find(Capture::kRunnerName), runner.gameObject());
}

// Without a scripted recorder the loop calls the raw capture, which answers with a refusal before
// it returns. Segments therefore complete at the pace of one per frame, and the stop message
// counts them.
TEST_F(ProfilerLoop, TheLoopRunsAgainstTheRefusingRawCapture) {
    CountStops();
    // Begin does not claim the mode, so the test does. The end of the run must give it back, which
    // is checked further down.
    Zt::ZtPerformanceMode::TryEnterDeepProfiler();
    auto& runner = Begin();
    // Every segment is refused at once and counts as completed; one frame between requests.
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded seg=1 ok=False pendingUploads=0 msg=需要 Development Build 或 Editor"), 1);
    EXPECT_EQ(Capture::NextSegmentIndex(), 2);
    Frame();
    // The space after the 2 keeps seg=20 and the like from matching.
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded seg=2 "), 1);
    // Segment 1 came inside Begin, segment 2 with the first frame and 3 to 5 with these three, so
    // the next index is 6.
    Frames(3);
    EXPECT_EQ(Capture::NextSegmentIndex(), 6);
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded seg="), 5);

    runner.RequestStop();
    EXPECT_EQ(stops_, 0);  // the end comes at the loop's next check
    Frame();
    EXPECT_EQ(stops_, 1);
    EXPECT_FALSE(runner.loopRunning());
    EXPECT_FALSE(runner.hasCaptureSource());
    EXPECT_FALSE(Capture::IsRunning());
    EXPECT_EQ(Zt::ZtPerformanceMode::CurrentMode(), Zt::ZtPerfCaptureMode::None);
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] stopped runId= segments=5"), 1);
    // More frames after the end bring neither a second Stopped event nor another segment.
    Frames(3);
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded seg="), 5);
}

// A scripted recorder keeps each request and its completion, so the test decides when, and
// whether, a segment is answered.
TEST_F(ProfilerLoop, ASegmentThatNeverCompletesIsRequestedAgainAfterItsDeadline) {
    struct Call {
        int index;
        double at;
        Zt::ZtProfilerSegmentRequest request;
        Zt::SegmentDone done;
        Zt::CancellationToken token;
    };
    std::vector<Call> calls;
    Capture::SetSegmentRecorderForTests([&](const std::string&, int appId, const std::string& uid, const std::string& runId,
                                            int index, int count, const Zt::ZtProfilerSegmentRequest& request,
                                            Zt::SegmentDone done, Zt::CancellationToken token) {
        EXPECT_EQ(appId, 7);
        EXPECT_EQ(uid, "u-1");
        EXPECT_EQ(runId, "prof-run");
        EXPECT_EQ(count, 0);
        // The completion and the token are moved into the list, so both outlive the recorder call
        // and can be used frames later.
        calls.push_back({index, engine::Time::realtimeSinceStartup(), request, std::move(done), std::move(token)});
    });
    CountStops();
    auto& runner = Begin(5.0f, "tag");
    // The first request is made inside Begin, before any frame. ASSERT is needed because the next
    // lines index the list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request.Tag, "tag");
    EXPECT_FLOAT_EQ(calls[0].request.DurationSec, 5.0f);
    EXPECT_EQ(calls[0].request.Note, "ZtProfiler capture seg-001");

    // Nothing answers: 35 s later the same index is asked for again, silently.
    while (calls.size() < 2 && engine::Time::realtimeSinceStartup() < 100.0) Frame(0.5f);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].index, 1);
    // The deadline is noticed on a frame, and frames are 0.5 s long here, hence the tolerance of
    // 0.51 s.
    EXPECT_NEAR(calls[1].at - calls[0].at, 35.0, 0.51);
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded"), 0);
    // Running into the deadline is no completion, so the index has not moved.
    EXPECT_EQ(Capture::NextSegmentIndex(), 0);

    // The abandoned request's late answer changes nothing; the current one's counts.
    calls[0].done(true, "late");
    Frame();
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded"), 0);
    calls[1].done(true, "");
    Frame();
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded seg=1 ok=True pendingUploads=0 msg="), 1);
    // The frame that takes the answer for segment 1 also requests segment 2: two requests for
    // index 1 and one for index 2 make three.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].index, 2);
    EXPECT_EQ(calls[2].request.Note, "ZtProfiler capture seg-002");

    // A failed segment counts as completed too.
    calls[2].done(false, "disk full");
    Frame();
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] recorded seg=2 ok=False pendingUploads=0 msg=disk full"), 1);
    EXPECT_EQ(Capture::NextSegmentIndex(), 3);

    // Stopping cancels the current segment's token; the run ends at the next check.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls[3].token.IsCancellationRequested());
    runner.RequestStop();
    // The token is cancelled within RequestStop itself, without waiting for a frame.
    EXPECT_TRUE(calls[3].token.IsCancellationRequested());
    calls[3].done(false, "录制已取消或中断");
    Frame();
    EXPECT_EQ(stops_, 1);
    EXPECT_EQ(calls.size(), 4u);
    // Three segments count: the good one, the failed one and the cancelled one, which was answered
    // as well.
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] stopped runId= segments=3"), 1);
}

// Ends a run by an exception, by destroying the runner and by quitting. Whichever way the loop
// ends, Stopped is raised once, so stops_ climbs from 1 to 3.
TEST_F(ProfilerLoop, TheRunEndsOnceHoweverTheLoopEnds) {
    CountStops();
    // An exception from the recorder ends the run.
    Capture::SetSegmentRecorderForTests([&](const std::string&, int, const std::string&, const std::string&, int index, int,
                                            const Zt::ZtProfilerSegmentRequest&, Zt::SegmentDone done, Zt::CancellationToken) {
        // Segments 1 and 2 are answered at once, so this throws during a frame and not inside
        // Begin. Segment 3 never completes, and the next index stays at 3.
        if (index == 3) throw std::runtime_error("recorder broke");
        done(true, "ok");
    });
    auto& runner = Begin();
    Frames(5);
    EXPECT_EQ(stops_, 1);
    EXPECT_FALSE(runner.loopRunning());
    EXPECT_EQ(Capture::NextSegmentIndex(), 3);

    // The runner going away ends the run too.
    Capture::SetSegmentRecorderForTests(nullptr);
    Begin();
    Frames(2);
    EXPECT_EQ(stops_, 1);
    engine::DestroyImmediate(Capture::EnsureRunner()->gameObject());
    // No frame runs in between: destroying the object raises the event at once.
    EXPECT_EQ(stops_, 2);
    Frames(2);
    EXPECT_EQ(stops_, 2);

    // So does quitting the app: the quit hook asks the loop to stop, the objects then go.
    Begin();
    engine::Engine::Get().RequestQuit();
    engine::Engine::Get().Run(5);
    EXPECT_EQ(stops_, 3);
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] stopped runId="), 3);
}

TEST_F(ProfilerLoop, StoppedHandlersComeAndGoFromOtherThreads) {
    // Other threads add and remove handlers while runs end on the main thread; every raise sees
    // a whole list, and the handler added before the first run hears every end.
    CountStops();
    std::atomic<bool> done{false};
    std::atomic<int> heard{0};
    std::vector<std::thread> threads;
    // Each thread removes precisely the handler it added, by its token, so none is left when the
    // thread ends.
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                const auto token = Capture::Stopped().Add([&heard] { heard.fetch_add(1); });
                // Yields while the handler is registered, to make it likelier that a raise on the
                // main thread meets it. How often that happens depends on timing, so heard is not
                // checked.
                std::this_thread::yield();
                Capture::Stopped().Remove(token);
            }
        });
    }
    // Each pass begins a run, asks it to stop and lets one frame notice, which gives 20 ends.
    for (int run = 0; run < 20; ++run) {
        Begin().RequestStop();
        Frame();
    }
    done = true;
    // The threads use locals of this test by reference and must be joined before it returns.
    // Joining first also makes the handler count final.
    for (auto& t : threads) t.join();
    EXPECT_EQ(stops_, 20);
    // What remains is the handler of CountStops.
    EXPECT_EQ(Capture::Stopped().Count(), 1);
}

// ---------------------------------------------------------------------------------------------
// The scripts' view

class ProfilerLua : public ProfilerLoop {
protected:
    void SetUp() override {
        ProfilerLoop::SetUp();
        BindZtProfilerLifecycleCapture(lua_);
        BindLuaDebugService(lua_);
    }
    // A failed Lua assert leaves DoString as a LuaException, so a script check that does not hold
    // fails the C++ test.
    void Run(const std::string& chunk) { lua_.DoString(chunk, "profiler_test"); }
    lua::State lua_;
};

// Checks how the binding matches arguments. A wrong number of arguments or a wrong type raises one
// fixed text, with no script position in front of it, while nil passes for the address, the uid
// and the tag.
TEST_F(ProfilerLua, StartTakesTwoToFiveArguments) {
    Run(R"(
        local P = Zt.ZtProfilerLifecycleCapture
        local expected = "invalid arguments to method: Zt.ZtProfilerLifecycleCapture.Start"
        for _, call in ipairs({
            function() P.Start("http://x/up") end,
            function() P.Start("http://x/up", 7, "u", 5, "tag", "extra") end,
            function() P.Start() end,
            function() P.Start("http://x/up", "seven") end,
            function() P.Start("http://x/up", 7, 8) end,
            function() P.Start("http://x/up", 7, "u", "long") end,
            function() P.Start("http://x/up", 7, "u", 5, {}) end,
        }) do
            local ok, err = pcall(call)
            assert(not ok)
            assert(err == expected, tostring(err))
        end
        P.Start("http://x/up", 7)
        P.Start("http://x/up", 7, "u")
        P.Start("http://x/up", 7, nil, 2.5)
        P.Start("http://x/up", 7, "u", 2.5, "tag")
        P.Start(nil, 7)
        P.Start("", 0, "u", 1, nil)
        assert(P.IsRunning == false)
        assert(P.RunId == "")
        assert(P.NextSegmentIndex == 0)
        assert(P.CompletedSegmentCount == 0)
        assert(P.DefaultSegmentSec == 5)
        assert(P.FirstSegmentIndex == 1)
        P.Stop()
    )");
    // The four calls with an address and app id 7 get past the argument check; the two with a nil
    // or empty address do not.
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] Profiler Raw 不可用"), 4);
    EXPECT_EQ(CountLogged("[ZtProfilerLifecycle] 需要 uploadUrl 和 appId"), 2);
    EXPECT_THROW(Run("Zt.ZtProfilerLifecycleCapture.Start(1)"), LuaException);
}

TEST_F(ProfilerLua, ScriptsHearTheStoppedEvent) {
    // Remove finds the handler by the same function value that was added, so onStop has to be kept
    // in a local.
    Run(R"(
        stops = 0
        local function onStop() stops = stops + 1 end
        local P = Zt.ZtProfilerLifecycleCapture
        P.Stopped:Add(onStop)
        assert(P.Stopped.count == 1)
        P.Stopped:Add(function() stops = stops + 10 end)
        P.Stopped:Remove(onStop)
        assert(P.Stopped.count == 1)
    )");
    Begin();
    Capture::EnsureRunner()->RequestStop();
    Frame();
    // 10 means that the remaining handler ran once and the removed one not at all. Clear then
    // drops the script function while the Lua state is still open.
    Run(R"(
        assert(stops == 10, stops)
        Zt.ZtProfilerLifecycleCapture.Stopped:Clear()
        assert(Zt.ZtProfilerLifecycleCapture.Stopped.count == 0)
    )");
}

// Install rejects null through both overloads and from scripts, and names the parameter in the
// error. From a script a table or a string is accepted as the argument.
TEST_F(ProfilerLua, TheDebugBridgeAcceptsAnInstallation) {
    EXPECT_THROW(Zt::LuaDebugService::Instance().Install(static_cast<const void*>(nullptr)), Zt::ArgumentNullError);
    try {
        Zt::LuaDebugService::Instance().Install(static_cast<lua_State*>(nullptr));
        // Reached when Install does not throw; without it the test would pass silently.
        ADD_FAILURE() << "no error";
    } catch (const Zt::ArgumentNullError& e) {
        EXPECT_EQ(e.paramName(), "luaEnvOrState");
    }
    Zt::LuaDebugService::Instance().Install(lua_.L());
    // Even after an installation a manual pause reports false.
    EXPECT_FALSE(Zt::LuaDebugService::TriggerManualPause());
    Run(R"(
        local S = Zt.LuaDebugService
        assert(S.Instance ~= nil)
        assert(rawequal(S.Instance, S.Instance) or tostring(S.Instance) == tostring(S.Instance))
        for _, call in ipairs({function() S.Instance:Install(nil) end, function() S.Instance:Install() end}) do
            local ok, err = pcall(call)
            assert(not ok)
            assert(string.find(tostring(err), "luaEnvOrState", 1, true), tostring(err))
        end
        S.Instance:Install({})
        S.Instance:Install("state")
        assert(S.TriggerManualPause() == false)
    )");
}

}  // namespace
