// Network diagnosis: name resolution, the ping check and the traceroute, through a scripted
// echo prober (hops, time-outs, failures) and once over real ICMP to 127.0.0.1 where the
// machine permits ICMP sockets.

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/CoroutineManager.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "net/NetWorkUtils.h"
#include "support/LogCapture.h"
#include "support/Wait.h"

namespace {

using namespace Corlanix::Net;

// Answers by time-to-live from a script; a TTL without an entry never answers (nullopt), one
// marked as failing throws. Can hold every answer until released.
class ScriptedProber : public IEchoProber {
public:
    // Two fields script three outcomes: a non-empty failure wins over whatever reply holds, a set
    // reply is returned, and an empty reply without a failure is silence, the same as having no
    // entry.
    struct Answer {
        std::optional<EchoReply> reply;
        std::string failure;  // non-empty: Send throws this
    };
    // Tests write this without taking the mutex, so fill it before an echo starts or after the
    // last one has finished.
    std::map<int, Answer> byTtl;

    // The call is recorded before the wait, so Calls() already shows an echo that is still held.
    // The timeout is only recorded: a held echo stays out past timeoutMs until Release().
    std::optional<EchoReply> Send(const std::string& host, int ttl, int timeoutMs) override {
        std::unique_lock lock(mutex_);
        calls.push_back({host, ttl, timeoutMs});
        // Waiting gives up the mutex, which lets the test thread call Calls() and Release()
        // meanwhile. The script is read after the wait, so an answer is chosen at release time.
        cv_.wait(lock, [this] { return !hold_; });
        auto it = byTtl.find(ttl);
        if (it == byTtl.end()) return std::nullopt;
        if (!it->second.failure.empty()) throw EchoError(it->second.failure);
        return it->second.reply;
    }
    // Must come before the echo is started: a Send that has already passed its wait is not called
    // back.
    void Hold() {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void Release() {
        {
            // The flag changes under the mutex so that a Send between testing it and going to
            // sleep cannot miss the wake-up. The inner scope ends before the notify, so woken
            // threads do not run straight into a held lock.
            std::lock_guard lock(mutex_);
            hold_ = false;
        }
        cv_.notify_all();
    }
    struct Call {
        std::string host;
        int ttl;
        int timeoutMs;
    };
    // Returns a copy taken under the lock, so a test can walk the list while another thread is
    // still adding to it.
    std::vector<Call> Calls() {
        std::lock_guard lock(mutex_);
        return calls;
    }

private:
    // Guards hold_ and calls; cv_ waits on it for hold_ to turn false.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool hold_ = false;
    std::vector<Call> calls;
};

// Runs each test with the engine started and the scripted prober installed. The NetWorkUtils
// settings are static and outlast a single test, so whatever a test replaces has to be put back in
// TearDown.
class NetDiagTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::Engine::Start();
        prober_ = std::make_shared<ScriptedProber>();
        NetWorkUtils::SetEchoProber(prober_);
    }
    void TearDown() override {
        // Comes first because a test may end with an echo still held, as the give-up test does;
        // its Send would otherwise wait forever.
        prober_->Release();
        NetWorkUtils::SetEchoProber(nullptr);
        NetWorkUtils::SetPingTimeoutMs(5000);
        NetWorkUtils::SetPingResolver({});
        NetWorkUtils::SetNameLookup({});
        NetWorkUtils::SetLookupBoundMs(5000);
        engine::Engine::Shutdown();
    }
    // The default is one frame at 30 per second. Ping-check tests pass 0.1 s so that game time
    // moves faster.
    void Step(float dt = 1.0f / 30.0f) { engine::Engine::Get().Step(dt); }

    // Drains a sequence the way a routine does, once per "frame"; the hops it handed out.
    static std::vector<Hop> Drain(HopSequence& hops, int* emptyAdvances = nullptr) {
        std::vector<Hop> out;
        // MoveNext() has three outcomes to tell apart: false ends the sequence, true with a
        // Current() is a new hop, and true without one means the echo is still out. The last is
        // counted only when the caller passes emptyAdvances.
        const bool finished = nettest::PollUntil([&] {
            if (!hops.MoveNext()) return true;
            if (hops.Current()) out.push_back(*hops.Current());
            else if (emptyAdvances) ++*emptyAdvances;
            return false;
        });
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. If the poll times out, the hops gathered so far are still returned.
        EXPECT_TRUE(finished);
        return out;
    }

    std::shared_ptr<ScriptedProber> prober_;
};

// ---------------------------------------------------------------------------------------------
// Resolution

TEST_F(NetDiagTest, ResolvesToTheFirstAddressWrittenInFull) {
    // Starts with old text so that the empty string checked below proves a successful lookup
    // clears it.
    std::string error = "stale";
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("127.0.0.1", error), "127.0.0.1");
    EXPECT_EQ(error, "");
    // IPv6 addresses come back as eight groups of four hex digits, with the :: run filled by zero
    // groups. IPv4 addresses keep their usual form.
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("2001:db8::1", error), "2001:0db8:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("::1", error), "0000:0000:0000:0000:0000:0000:0000:0001");
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("10.20.30.40", error), "10.20.30.40");
}

TEST_F(NetDiagTest, AnUnresolvableNameGivesAnEmptyAddressAndCodeAndMessage) {
    std::string error;
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("", error), "");
    // The error format is a number, ">>" and a non-empty message. The minus sign is optional
    // because resolver codes are negative on some platforms, as in "-2>>Name or service not
    // known".
    EXPECT_TRUE(std::regex_match(error, std::regex(R"(-?\d+>>.+)"))) << error;
}

// A name server that does not answer holds the caller (a script on the main thread) no longer
// than the bound; the late answer is dropped, and a quick lookup's answer and error come through.
TEST_F(NetDiagTest, ALookupThatDoesNotAnswerGivesUpAtTheBoundAndItsLateAnswerIsDropped) {
    // Far below the three seconds allowed by the timing check, which leaves room for a slow
    // machine while still catching a caller that waits for the answer.
    NetWorkUtils::SetLookupBoundMs(200);
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> lookups{0};
    std::atomic<bool> stalledDone{false};
    // Captures the test's locals by reference and can still be running after ResolveHostNameToIP
    // has returned. That is why the test waits for stalledDone at its end, and why its checks are
    // EXPECTs: an early return would destroy the mutex under a waiting worker.
    NetWorkUtils::SetNameLookup([&](const std::string& host, std::string& error) -> std::string {
        ++lookups;
        if (host == "stalled.example") {
            {
                std::unique_lock lock(mutex);
                // Has no time limit, so the stalled lookup cannot finish until the test sets
                // release.
                cv.wait(lock, [&] { return release; });
            }
            error.clear();
            stalledDone = true;  // nothing of the test's is touched after this
            return "10.9.9.9";
        }
        if (host == "broken.example") {
            error = "-2>>Name or service not known";
            return {};
        }
        return "10.1.2.3";
    });
    std::string error = "stale";
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("stalled.example", error), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << "held past its bound";
    // Giving up is reported like a temporary resolver failure, with the code and text of
    // EAI_AGAIN, so callers meet the same error format as for a real lookup.
    EXPECT_EQ(error, std::to_string(EAI_AGAIN) + ">>" + gai_strerror(EAI_AGAIN));
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("quick.example", error), "10.1.2.3");
    // The replacement lookup writes no error for this host, and the variable still held the
    // EAI_AGAIN text, so the clearing has to come from ResolveHostNameToIP.
    EXPECT_EQ(error, "");
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("broken.example", error), "");
    EXPECT_EQ(error, "-2>>Name or service not known");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    // The stalled lookup's answer arrives now and goes nowhere; the next call is its own.
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("quick.example", error), "10.1.2.3");
    EXPECT_EQ(error, "");
    // A numeric address asks no lookup when none is replaced.
    NetWorkUtils::SetNameLookup({});
    // Taken after the replacement is removed; an unchanged count shows that the old lookup is no
    // longer called.
    const int before = lookups.load();
    EXPECT_EQ(NetWorkUtils::ResolveHostNameToIP("10.20.30.40", error), "10.20.30.40");
    EXPECT_EQ(lookups.load(), before);
    // The worker that held the stalled lookup is done with the test's locals before they go.
    EXPECT_TRUE(nettest::PollUntil([&] { return stalledDone.load(); }));
}

// ---------------------------------------------------------------------------------------------
// Ping check

TEST_F(NetDiagTest, PingCheckReportsTheRoundTripOnce) {
    // The ping check sends with a time-to-live of 128, so its answer is scripted under that key.
    // Under another key the prober would stay silent.
    prober_->byTtl[128] = {EchoReply{"127.0.0.1", 7, IPStatus::Success}, ""};
    std::vector<std::pair<int, std::string>> calls;
    auto routine = Corlanix::CoroutineManager::AddCoroutine(
        NetWorkUtils::PingCheck("127.0.0.1", [&](int time, const std::string& error) { calls.emplace_back(time, error); }));
    // Steps a frame between polls, because the routine moves on only as the engine does. Waiting
    // for isDone() also ensures that the callback, which refers to the local calls, has run before
    // the test leaves.
    ASSERT_TRUE(nettest::PollUntil([&] { return routine->isDone(); }, [&] { Step(0.1f); }));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(7, std::string()));
    ASSERT_EQ(prober_->Calls().size(), 1u);
    EXPECT_EQ(prober_->Calls()[0].host, "127.0.0.1");
}

TEST_F(NetDiagTest, PingCheckOfAnUnresolvableNameReportsMinusOneWithTheResolutionError) {
    std::vector<std::pair<int, std::string>> calls;
    auto routine = Corlanix::CoroutineManager::AddCoroutine(
        NetWorkUtils::PingCheck("", [&](int time, const std::string& error) { calls.emplace_back(time, error); }));
    ASSERT_TRUE(nettest::PollUntil([&] { return routine->isDone(); }, [&] { Step(0.1f); }));
    // A failed lookup still calls back exactly once, so a caller waiting on the callback is not
    // left hanging.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, -1);
    EXPECT_TRUE(std::regex_match(calls[0].second, std::regex(R"(-?\d+>>.+)"))) << calls[0].second;
    EXPECT_TRUE(prober_->Calls().empty());  // nothing to ping
}

// A name server that does not answer never holds the frames: the lookup runs beside them and
// the check reports once it is over.
TEST_F(NetDiagTest, PingCheckLooksTheNameUpWithoutHoldingTheFrames) {
    std::mutex mutex;
    std::condition_variable cv;
    bool answer = false;
    std::atomic<int> lookups{0};
    // Stands in for the lookup and blocks until answer is set, with ten seconds as its upper
    // limit. An unexpected host would get an empty address, so the final result also shows that
    // the name was passed through.
    NetWorkUtils::SetPingResolver([&](const std::string& host, std::string& error) {
        ++lookups;
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return answer; });
        error.clear();
        return host == "slow.example" ? std::string("127.0.0.1") : std::string();
    });
    prober_->byTtl[128] = {EchoReply{"127.0.0.1", 9, IPStatus::Success}, ""};
    std::vector<std::pair<int, std::string>> calls;
    auto routine = Corlanix::CoroutineManager::AddCoroutine(
        NetWorkUtils::PingCheck("slow.example", [&](int time, const std::string& error) { calls.emplace_back(time, error); }));
    // No frame is stepped during this poll, so the lookup has to start without waiting for one.
    // Once the count is 1 the resolver has been entered and the frames below run beside it.
    ASSERT_TRUE(nettest::PollUntil([&] { return lookups.load() == 1; }));
    for (int i = 0; i < 5; ++i) Step(0.1f);  // each returns while the lookup waits
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(routine->isDone());
    {
        std::lock_guard lock(mutex);
        answer = true;
    }
    cv.notify_all();
    ASSERT_TRUE(nettest::PollUntil([&] { return routine->isDone(); }, [&] { Step(0.1f); }));
    // Removed here rather than left to TearDown, which runs after the mutex and the other locals
    // the resolver refers to are gone.
    NetWorkUtils::SetPingResolver({});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(9, std::string()));
}

TEST_F(NetDiagTest, PingCheckGivesUpAfterItsWaitsWhenNoAnswerComes) {
    prober_->Hold();  // the echo never comes back while the check waits
    // Zero is neither the failure value nor a leftover of it, so the -1 checked at the end must
    // have come from the callback.
    int calledWith = 0;
    int calls = 0;
    auto routine = Corlanix::CoroutineManager::AddCoroutine(NetWorkUtils::PingCheck("127.0.0.1", [&](int time, const std::string&) {
        calledWith = time;
        ++calls;
    }));
    // 0.1 s frames: the check waits 52 times 0.1 s of game time before it reports.
    int frames = 0;
    // Nothing sleeps here: 52 waits of 0.1 s are 5.2 s of game time but pass as fast as frames can
    // be stepped. The cap of 200 keeps a check that never finishes from looping forever.
    while (!routine->isDone() && frames < 200) {
        Step(0.1f);
        ++frames;
    }
    EXPECT_TRUE(routine->isDone());
    // A lower bound, not an exact count, since further frames may go by around the 52 waits.
    EXPECT_GE(frames, 52);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(calledWith, -1);
}

TEST_F(NetDiagTest, PingWithoutAReplyOrWithAFailureIsDoneWithMinusOne) {
    nettest::LogCapture log;
    prober_->byTtl[128] = {std::nullopt, "ICMP sockets are not permitted here"};
    // The ping starts on construction and needs no frames, so polling isDone() alone is enough.
    // The log capture is created earlier so that it is in place when the failure is written.
    EchoPing failing("127.0.0.1", 100, prober_);
    ASSERT_TRUE(nettest::PollUntil([&] { return failing.isDone(); }));
    EXPECT_EQ(failing.time(), -1);
    EXPECT_TRUE(log.Contains("ICMP sockets are not permitted here"));

    // Changing the script is allowed here because the first ping is done. time() gives -1 for
    // silence and for a failure alike; the logged text is what tells them apart.
    prober_->byTtl.clear();  // no reply object
    EchoPing silent("127.0.0.1", 100, prober_);
    ASSERT_TRUE(nettest::PollUntil([&] { return silent.isDone(); }));
    EXPECT_EQ(silent.time(), -1);
}

// ---------------------------------------------------------------------------------------------
// Traceroute

TEST_F(NetDiagTest, TraceToAHostTwoHopsAwayHandsOutTwoHopsAndEnds) {
    prober_->byTtl[1] = {EchoReply{"10.0.0.1", 3, IPStatus::TtlExpired}, ""};
    prober_->byTtl[2] = {EchoReply{"10.0.0.2", 9, IPStatus::Success}, ""};
    // Held before the sequence is created, so the first echo cannot be answered before the
    // MoveNext() below looks at it.
    prober_->Hold();
    Traceroute route;
    HopSequence hops = route.RunTraceroute("target.example", 30, 3000);
    // While the echo is out the sequence hands out nothing.
    ASSERT_TRUE(hops.MoveNext());
    EXPECT_FALSE(hops.Current().has_value());
    prober_->Release();
    // Carries on with the sequence that was already advanced once. That advance handed out no hop,
    // so nothing is missing from the list.
    const auto got = Drain(hops);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Number, 1);
    EXPECT_EQ(got[0].IP, "10.0.0.1");
    EXPECT_EQ(got[0].Status, IPStatus::TtlExpired);
    EXPECT_EQ(got[1].Number, 2);
    EXPECT_EQ(got[1].RttMs, 9);
    EXPECT_EQ(got[1].Status, IPStatus::Success);
    // Asking again after the end keeps giving false and starts no new echo, as the call count
    // below confirms.
    EXPECT_FALSE(hops.MoveNext());
    const auto calls = prober_->Calls();
    ASSERT_EQ(calls.size(), 2u);  // one echo at a time, and none after the host answered
    EXPECT_EQ(calls[0].host, "target.example");
    EXPECT_EQ(calls[0].ttl, 1);
    EXPECT_EQ(calls[1].ttl, 2);
    EXPECT_EQ(calls[1].timeoutMs, 3000);
}

TEST_F(NetDiagTest, HopsWithoutAnswersFailuresAndTheHopLimit) {
    // Each expected hop is compared as its printed line, which covers number, address, round trip
    // and status in one string.
    struct Case {
        const char* name;
        int maxHops;
        std::map<int, ScriptedProber::Answer> script;
        std::vector<std::string> printed;
    };
    // Only a Success or the hop limit ends a walk. The third row allows five hops but stops at
    // three, where the host answers; its failure at hop 2 becomes a hop with the error in place of
    // the address. In the last row the unreachable answer at hop 1 is followed by a silent hop 2,
    // the limit.
    const std::vector<Case> cases = {
        {"maxHops 0 hands out nothing", 0, {}, {}},
        {"silent hops up to the limit",
         3,
         {},
         {"Hop  1: *                        *        [-1]", "Hop  2: *                        *        [-1]",
          "Hop  3: *                        *        [-1]"}},
        {"a reply without an address, then a failure, then the host",
         5,
         {{1, {EchoReply{"", 4, IPStatus::TtlExpired}, ""}},
          {2, {std::nullopt, "cannot send the echo: Network is unreachable"}},
          {3, {EchoReply{"192.0.2.7", 12, IPStatus::Success}, ""}}},
         {"Hop  1: *                     4 ms        [TtlExpired]",
          "Hop  2: [error: cannot send the echo: Network is unreachable]     *        [-1]",
          "Hop  3: 192.0.2.7             12 ms       [Success]"}},
        {"an unreachable answer does not end the walk",
         2,
         {{1, {EchoReply{"10.9.9.9", 1, IPStatus::DestinationHostUnreachable}, ""}}},
         {"Hop  1: 10.9.9.9              1 ms        [DestinationHostUnreachable]",
          "Hop  2: *                        *        [-1]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row's sequence was drained to its end, so no echo of it is still reading
        // the script.
        prober_->byTtl = c.script;
        // The prober is passed in directly, without going through Traceroute, and 50 is the
        // timeout handed to each Send.
        HopSequence hops(std::string("h"), c.maxHops, 50, prober_);
        std::vector<std::string> printed;
        for (const auto& hop : Drain(hops)) printed.push_back(hop.ToString());
        EXPECT_EQ(printed, c.printed);
    }
}

TEST_F(NetDiagTest, RoutinesPrintAndCollectTheHopsFrameByFrame) {
    nettest::LogCapture log;
    prober_->byTtl[1] = {EchoReply{"10.0.0.1", 3, IPStatus::TtlExpired}, ""};
    prober_->byTtl[2] = {EchoReply{"10.0.0.2", 5, IPStatus::Success}, ""};
    auto object = engine::GameObject::Create("Detection");
    auto route = object->AddComponent<Traceroute>();
    std::vector<Hop> collected;
    int completions = 0;
    // The callback gets the whole list at the end, not one call per hop; completions would show
    // repeated calls. The list arrives by reference and is copied to outlive the call.
    auto collect = route->StartCoroutine(route->RunAndCollect("h", [&](const std::vector<Hop>& list) {
        collected = list;
        ++completions;
    }));
    // Both routines walk the same route through one prober, and their echoes may interleave. The
    // loop at the end therefore checks only the timeout, which is 3000 ms for each call when none
    // is given.
    auto print = route->StartCoroutine(route->RunAndPrint("h"));
    ASSERT_TRUE(nettest::PollUntil([&] { return collect->isDone() && print->isDone(); }, [&] { Step(); }));
    EXPECT_EQ(completions, 1);
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[1].IP, "10.0.0.2");
    EXPECT_TRUE(log.Contains("Hop  1: 10.0.0.1              3 ms        [TtlExpired]"));
    EXPECT_TRUE(log.Contains("Hop  2: 10.0.0.2              5 ms        [Success]"));
    for (const auto& call : prober_->Calls()) EXPECT_EQ(call.timeoutMs, 3000);
}

// ---------------------------------------------------------------------------------------------
// Other members

TEST_F(NetDiagTest, ReachabilityAndPermission) {
    nettest::LogCapture log;
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
    // Local network and carrier data both count as connected. Only NotReachable gives false, and
    // that case also writes to the log.
    EXPECT_TRUE(NetWorkUtils::IsConnectedNetwork());
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaCarrierDataNetwork);
    EXPECT_TRUE(NetWorkUtils::IsConnectedNetwork());
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    EXPECT_FALSE(NetWorkUtils::IsConnectedNetwork());
    EXPECT_TRUE(log.Contains("not reachable"));
    EXPECT_EQ(NetWorkUtils::NET_WORK_PERMISSION, "android.permission.INTERNET");
    engine::Application::SetPlatform(engine::RuntimePlatform::WindowsPlayer);
    // The Windows player needs no such permission, so the answer is true there.
    EXPECT_TRUE(NetWorkUtils::HasNetWorkPermission());
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    EXPECT_FALSE(NetWorkUtils::HasNetWorkPermission());  // no way to ask: a failure gives false
}

// A plain TEST without the fixture: opening the view touches neither the engine nor the prober.
TEST(NetDetectionOpenTest, TheInstalledOpenerGetsTheSkipChoiceAndItsErrorsPassOn) {
    std::vector<bool> opened;
    NetWorkUtils::SetNetworkDetectionOpener([&](bool canSkip) { opened.push_back(canSkip); });
    NetWorkUtils::OpenNetworkDetection(true);
    NetWorkUtils::OpenNetworkDetection(false);
    EXPECT_EQ(opened, (std::vector<bool>{true, false}));

    // The exception has to reach the caller of OpenNetworkDetection rather than be swallowed or
    // turned into a log line.
    NetWorkUtils::SetNetworkDetectionOpener([](bool) { throw std::runtime_error("no template"); });
    EXPECT_THROW(NetWorkUtils::OpenNetworkDetection(true), std::runtime_error);

    // An opener that installs another while it runs finishes its own call.
    int first = 0;
    int second = 0;
    // Replacing the stored function from inside it would destroy the lambda while it is still
    // running unless the call works on its own copy. The first open runs the outer lambda, giving
    // first = 1, and the second open runs its replacement, giving second = 1.
    NetWorkUtils::SetNetworkDetectionOpener([&](bool) {
        ++first;
        NetWorkUtils::SetNetworkDetectionOpener([&](bool) { ++second; });
    });
    NetWorkUtils::OpenNetworkDetection(true);
    NetWorkUtils::OpenNetworkDetection(true);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);

    // Nothing installed (no root object): a clear error, not a crash.
    NetWorkUtils::SetNetworkDetectionOpener(nullptr);
    try {
        NetWorkUtils::OpenNetworkDetection(false);
        // Records the failure and carries on instead of throwing a runtime_error, so it does not
        // end up in the catch below.
        ADD_FAILURE() << "opened with no opener";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no network-detection view is installed"), std::string::npos) << e.what();
    }
}

// ---------------------------------------------------------------------------------------------
// Real ICMP on loopback

TEST_F(NetDiagTest, RealEchoesToLoopbackWhenTheMachinePermitsIcmp) {
    // The fixture's prober has an empty script here and would leave the walk and the ping check
    // below without an answer.
    NetWorkUtils::SetEchoProber(nullptr);
    IcmpEchoProber real;
    std::optional<EchoReply> reply;
    try {
        // A direct echo goes first because it throws when ICMP is refused, which allows a skip.
        // The sequence and the ping check would show the same trouble only as an error hop or as
        // -1.
        reply = real.Send("127.0.0.1", 64, 2000);
    } catch (const EchoError& e) {
        GTEST_SKIP() << "ICMP is not permitted on this machine: " << e.what();
    }
    ASSERT_TRUE(reply.has_value()) << "loopback did not answer";
    EXPECT_EQ(reply->address, "127.0.0.1");
    EXPECT_EQ(reply->status, IPStatus::Success);
    EXPECT_GE(reply->roundTripMs, 0);

    // The traceroute reaches loopback in one hop; the ping check measures it.
    HopSequence hops("127.0.0.1", 30, 2000, NetWorkUtils::EchoProber());
    const auto got = Drain(hops);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].IP, "127.0.0.1");
    EXPECT_EQ(got[0].Status, IPStatus::Success);

    // Neither a valid time nor the failure value -1, so a callback that never ran fails the check
    // and can be told from a failed ping.
    int time = -2;
    auto routine = Corlanix::CoroutineManager::AddCoroutine(
        NetWorkUtils::PingCheck("127.0.0.1", [&](int t, const std::string&) { time = t; }));
    ASSERT_TRUE(nettest::PollUntil([&] { return routine->isDone(); }, [&] { Step(0.1f); }));
    EXPECT_GE(time, 0);
}

TEST_F(NetDiagTest, RealEchoToAnUnresolvableHostFailsWithTheResolutionError) {
    IcmpEchoProber real;
    try {
        // There is no skip in this test: the resolution error is expected even where ICMP sockets
        // are refused, so the name has to be looked up before a refused socket can be reported.
        real.Send("", 1, 100);
        ADD_FAILURE() << "an empty host was sent";
    } catch (const EchoError& e) {
        EXPECT_TRUE(std::regex_match(std::string(e.what()), std::regex(R"(-?\d+>>.+)"))) << e.what();
    }
}

}  // namespace
