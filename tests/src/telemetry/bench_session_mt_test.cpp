// The overview benchmark: the overview file byte for byte (through the real file service on a
// temporary folder), the tag window's figures from scripted profiler markers and frame timings,
// and the upload to a local server on 127.0.0.1.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/ProfilerRecorder.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "platform/engine/support/local_server.h"
#include "platform/engine/support/multipart_capture.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraTesting.h"
#include "telemetry/ZtExtremeBenchSession.h"

namespace {

namespace fs = std::filesystem;
using Zt::ZtExtremeBenchSession;
using Session = Zt::ZtExtremeBenchSession;

// 2026-01-02 03:04:05.678 UTC.
constexpr std::int64_t kWallMs = 1767323045678;
// Address the capture listens on. The session is given a URL ending in "/collect" and swaps that
// part for this path, so a post lands in the capture only if the derivation worked.
constexpr const char* kUploadPath = "/api/ztextreme/session/upload";

// Binary mode keeps line ends and control bytes as they are on disk, which the byte-for-byte
// comparisons need. A file that can't be opened gives an empty string, so the result alone doesn't
// tell a missing file from an empty one.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What an upload callback reported. The count sits beside the flag so that a test can tell one
// report from two; ok and message hold the latest report only.
struct Outcome {
    bool called = false;
    int calls = 0;
    bool ok = false;
    std::string message;
};

// Runs a real engine on a manual clock against a real local server. Wall time moves only through
// Frame, while file jobs and requests complete on real threads, so a test must step the engine
// until their callbacks have arrived.
class BenchSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        Zt::VoDuvorAvodoraTesting::Reset();
        // Process id and counter keep parallel runs and successive tests apart. A process id can
        // come round again, hence the removal of leftovers before the folders are made.
        root_ = fs::temp_directory_path() / ("radav-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "persistent");
        fs::create_directories(root_ / "temporary");
        clock_ = std::make_shared<engine::ManualClock>(
            std::chrono::system_clock::time_point{std::chrono::milliseconds(kWallMs)});
        engine::EngineConfig config;
        config.persistentRoot = (root_ / "persistent").string();
        config.temporaryRoot = (root_ / "temporary").string();
        config.clock = clock_;
        config.productName = "Radav";
        config.version = "2.3.4";
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::SetFilterLogType(engine::LogType::Log);
        engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& message, const std::string&) {
            std::lock_guard lock(logMutex_);
            log_.push_back(message);
        });
        // Copies the current device info and changes the model alone; the upload's "device" field
        // is later compared with this text.
        engine::DeviceInfo phone = engine::SystemInfo::info();
        phone.deviceModel = "samsung SM-A515F";
        engine::SystemInfo::SetInfo(phone);
        Session::ResetForTests();
        // The route is attached before the server starts, so it is in place for the first request.
        capture_.Attach(server_.server(), kUploadPath);
        server_.Start();
    }

    void TearDown() override {
        // The session is reset while the engine still runs, then the engine goes down, and only
        // then the server it may have been talking to. The folder goes last, with the error_code
        // overload, so a failed delete doesn't throw out of the teardown.
        Session::ResetForTests();
        engine::Engine::Shutdown();
        Zt::VoDuvorAvodoraTesting::Reset();
        server_.Stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void Frame(float dt = 1.0f / 30.0f) {
        // The clock moves before the step, so code that reads the time during the frame sees the
        // frame's end. Swapped, timestamps taken inside a step would lag by one frame.
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    // Frames of no game time until pred holds (the file service and the server run on their
    // own threads); false after 10 s.
    bool RunUntil(const std::function<bool()>& pred) {
        // The limit uses the steady clock because the engine's manual clock stands still here and
        // would never reach it.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            // A step of zero length lets pending callbacks and coroutines go on without moving the
            // manual clock, so timestamps written meanwhile stay predictable.
            engine::Engine::Get().Step(0.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Lets every queued file job finish and its callback run.
    void Settle() {
        // Queues one more file job and waits for its callback, which relies on the file service
        // finishing jobs in the order they were queued. The folder already exists, so the extra
        // job changes nothing on disk.
        bool done = false;
        Zt::VoDuvorAvodora::EnsureDirectoryAbsolute((root_ / "temporary").string(),
                                                    [&done](const Zt::StorageIoResult&) { done = true; });
        ASSERT_TRUE(RunUntil([&] { return done; }));
    }
    // The callback keeps a reference to the outcome, so that object must live until the upload has
    // reported; tests wait for it before leaving the scope.
    Session::UploadCallback Into(Outcome& out) {
        return [&out](bool ok, const std::string& message) {
            out.called = true;
            ++out.calls;
            out.ok = ok;
            out.message = message;
        };
    }
    std::string CollectUrl() const { return server_.Url("/collect"); }
    fs::path SessionDir(const std::string& runId) const { return root_ / "temporary" / "ztextreme" / runId; }
    std::string OverviewText(const std::string& runId) const { return ReadFile(SessionDir(runId) / "overview.jsonl"); }
    bool Logged(const std::string& text) {
        std::lock_guard lock(logMutex_);
        for (const auto& line : log_) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // Expected first line of an overview file, with keys in the exact order they are written. The
    // last piece is an ordinary string, because inside a raw string the line feed would stay a
    // backslash and an n. The default time fits tests that never advance the clock.
    static std::string SessionLine(const std::string& runId, std::int64_t ts = kWallMs) {
        return R"({"type":"session","ts":)" + std::to_string(ts) +
               R"(,"mode":"overview","kelvo":")" + engine::Application::engineVersion() +
               R"(","platform":"Android","development":false,"product":"Radav","version":"2.3.4","profilerRunId":")" + runId +
               "\"}\n";
    }
    static std::string EndLine(std::int64_t ts = kWallMs) {
        return R"({"type":"session_end","ts":)" + std::to_string(ts) + R"(,"mode":"overview"})" + "\n";
    }
    // Every marker the engine times, fixed, so the figures do not depend on this machine.
    static void ScriptMarkers(std::int64_t behaviour, std::int64_t late, std::int64_t routines, std::int64_t loop,
                              std::int64_t wait, std::int64_t loading, std::int64_t instantiate) {
        using engine::ProfilerCategory;
        namespace M = engine::ProfilerMarkers;
        // Values are in nanoseconds: 1000000 reads back as 1 ms. They stay set until changed or
        // reset, so each frame of a window adds the same amount.
        engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Scripts, M::BehaviourUpdate, behaviour);
        engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Scripts, M::LateBehaviourUpdate, late);
        engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Scripts, M::Coroutines, routines);
        engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Internal, M::PlayerLoop, loop);
        engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Internal, M::WaitForTargetFPS, wait);
        engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Loading, M::LoadingReadObject, loading);
        engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Loading, M::Instantiate, instantiate);
    }

    // Shared by all tests of the process, since each test gets a fresh fixture object and a normal
    // member would restart at 0.
    static inline int counter_ = 0;
    fs::path root_;
    std::shared_ptr<engine::ManualClock> clock_;
    // Members are destroyed in reverse order, so the capture goes before the server it is attached
    // to. That works because TearDown has already stopped the server.
    testsupport::LocalServer<> server_;
    testsupport::MultipartCapture capture_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

TEST_F(BenchSessionTest, ASessionOpenedAndEndedAtOnceUploadsItsTwoLinesAsTenSectionsAndLosesItsFolder) {
    // The blanks around the address check that it is trimmed before the upload URL is made from
    // it.
    Session::StartSession("run-1", 42, "", "  " + CollectUrl() + "  ");
    EXPECT_TRUE(Session::IsActive());
    EXPECT_NE(engine::GameObject::Find("ZtExtremeBenchSession"), nullptr);
    Outcome out;
    capture_.SetReply("");
    Session::EndSessionAndUpload(Into(out));
    EXPECT_FALSE(Session::IsActive()) << "idle at once, while the close is still under way";
    ASSERT_TRUE(RunUntil([&] { return out.called; }));

    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.message, "") << "an empty reply body is the message";
    ASSERT_EQ(capture_.Count(), 1u);
    const testsupport::CapturedPost post = capture_.Posts()[0];
    // Comparing the whole list fixes the order of the sections as well as their names, so an added
    // or moved field fails here.
    EXPECT_EQ(post.Names(), (std::vector<std::string>{"appId", "sessionId", "profilerRunId", "mode", "uid", "device", "ver",
                                                      "scene", "kelvo", "files"}));
    EXPECT_EQ(post.Section("appId").data, "42");
    EXPECT_EQ(post.Section("sessionId").data, "run-1");
    EXPECT_EQ(post.Section("profilerRunId").data, "run-1");
    EXPECT_EQ(post.Section("mode").data, "overview");
    EXPECT_EQ(post.Section("uid").data, "") << "an empty user id is an empty field";
    EXPECT_EQ(post.Section("device").data, "samsung SM-A515F");
    EXPECT_EQ(post.Section("ver").data, "2.3.4");
    EXPECT_EQ(post.Section("scene").data, "ZtProfilerBench");
    EXPECT_EQ(post.Section("kelvo").data, engine::Application::engineVersion());
    const testsupport::CapturedSection& file = post.Section("files");
    EXPECT_EQ(file.fileName, "overview.jsonl");
    EXPECT_EQ(file.contentType, "application/jsonl");
    // Both lines carry the same time, because waiting for the upload uses steps of zero length.
    EXPECT_EQ(file.data, SessionLine("run-1") + EndLine());
    EXPECT_FALSE(post.HasHeader("User-Agent")) << "this sender sets no user agent";
    // No Settle comes in between, so the folder must be gone by the time the callback has run.
    EXPECT_FALSE(fs::exists(SessionDir("run-1"))) << "deleted after the accepted upload";
}

TEST_F(BenchSessionTest, TextsAreWrittenAsJsonStrings) {
    engine::Application::SetProductName("Ra\"d\\av");
    Session::StartSession("run-2", 1, "u", CollectUrl());
    // The literal is split after \x01 because a hex escape takes every hex digit that follows, and
    // the f would become part of the number. The name mixes characters with short escapes, other
    // control characters and a multi-byte UTF-8 character.
    Session::BeginTag(std::string("a\"b\\c\nd\te\x01" "f\x1f" "g\r\xE4\xB8\xAD"));
    Session::EndTag();
    // The tag line is written by a queued job, so the file can be read only after this. The
    // session is still open: the file holds the session line and one tag line, with no closing
    // line.
    Settle();
    const std::string text = OverviewText("run-2");
    EXPECT_NE(text.find(R"("product":"Ra\"d\\av")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("name":"a\"b\\c\nd\te\u0001f\u001Fg\u000D)" "\xE4\xB8\xAD\""), std::string::npos) << text;
    EXPECT_EQ(text.find('\t'), std::string::npos);
    // Every line a JSON object ending in one line feed: three lines, no blank line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(text.back(), '\n');
}

TEST_F(BenchSessionTest, ATagWindowSumsTheModulesAndFrameTimingsOfItsFrames) {
    // 1 + 0.5 + 0.25 ms scripts, 20 ms player loop, 2 ms wait, 0.75 + 0.125 ms loading.
    ScriptMarkers(1000000, 500000, 250000, 20000000, 2000000, 750000, 125000);
    // The first figure is the CPU frame time, the second the GPU time. Over the four frames of the
    // window they add up to 50 and 12 ms.
    engine::FrameTimingManager::SetScriptedTiming(engine::FrameTiming{12.5, 3.0});
    // A frame before the session starts: it moves the clock by 33 ms and must not show up in the
    // window's sums.
    Frame();
    Session::StartSession("run-3", 7, "uid-7", CollectUrl());
    Session::BeginTag(std::string("battle"));
    const std::int64_t opened = kWallMs + 33;  // one frame of 1/30 s since the start
    // The frames add up to 227 ms, an average of 56.75 ms and 4 / 0.227 = 17.621 fps. The expected
    // jank of 3 and big jank of 1 fit the 34, 83 and 90 ms frames counting as jank and the 90 ms
    // one alone as big.
    for (const float dt : {0.034f, 0.090f, 0.083f, 0.020f}) Frame(dt);

    Zt::OverviewSnapshot snap;
    ASSERT_TRUE(Session::TryGetActiveOverviewSnapshot(snap));
    EXPECT_EQ(snap.TagName, "battle");
    // Each figure is a sum over the window, not an average: 1.75 ms of scripts times four frames
    // is 7, and 2 ms of waiting times four is 8.
    EXPECT_FLOAT_EQ(snap.ScriptMs, 7.0f);
    EXPECT_FLOAT_EQ(snap.WaitMs, 8.0f);
    EXPECT_FLOAT_EQ(snap.LoadingMs, 3.5f);
    // Native time is what remains of the player loop: 80 - 7 - 3.5 - 8 = 61.5 ms. The other
    // modules read 0 here, so this case says nothing about how they enter the result.
    EXPECT_FLOAT_EQ(snap.NativeMs, 80.0f - 7.0f - 3.5f - 8.0f);
    EXPECT_FLOAT_EQ(snap.FtMainMs, 50.0f);
    EXPECT_FLOAT_EQ(snap.FtGpuMs, 12.0f);

    // Read before EndTag with no frame in between, so it equals the time stamped on the tag line.
    const std::int64_t ended = Session::NowMs();
    Session::EndTag();
    EXPECT_FALSE(Session::TryGetActiveOverviewSnapshot(snap)) << "no window after EndTag, the session still open";
    EXPECT_TRUE(Session::IsActive());
    Settle();
    // The session line and the tag's startTs share one time because no frame ran between
    // StartSession and BeginTag.
    const std::string expected =
        SessionLine("run-3", opened) + R"({"type":"tag","name":"battle","trigger":"end","ts":)" + std::to_string(ended) +
        R"(,"startTs":)" + std::to_string(opened) +
        R"(,"frames":4,"durationMs":227,"avgFrameMs":56.75,"fps":17.621,"jank":3,"bigJank":1,"maxFrameMs":90,)"
        R"("ftCpuMs":50,"ftMainMs":50,"ftRenderMs":0,"ftGpuMs":12,"ftPresentMs":0,)"
        R"("scriptMs":7,"renderMs":0,"physicsMs":0,"waitMs":8,"playerLoopMs":80,"nativeMs":61.5,)"
        R"("animMs":0,"uiMs":0,"loadingMs":3.5,"particleMs":0})" "\n";
    EXPECT_EQ(OverviewText("run-3"), expected);
}

TEST_F(BenchSessionTest, WindowEdgeCases) {
    ScriptMarkers(30000000, 0, 0, 10000000, 0, 0, 0);  // modules above the player loop
    engine::FrameTimingManager::SetEnabled(false);
    Session::StartSession("run-4", 1, "", CollectUrl());
    // A tag without a name is accepted and written with an empty one.
    Session::BeginTag(std::nullopt);
    Frame(0.02f);
    Session::BeginTag(std::string("second"));  // ends the first window
    Session::BeginTag(std::string("third"));   // a window without frames
    Session::EndTag();
    Session::EndTag();  // nothing left to end
    Settle();
    std::istringstream lines(OverviewText("run-4"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) got.push_back(line);
    // One session line and three tag lines; the second EndTag adds none. This is an ASSERT because
    // the checks below index into the list.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NE(got[1].find(R"("name":"","trigger":"end")"), std::string::npos) << got[1];
    EXPECT_NE(got[1].find(R"("ftCpuMs":0,"ftMainMs":0,"ftRenderMs":0,"ftGpuMs":0,"ftPresentMs":0,)"), std::string::npos)
        << "no frame timing: the five figures stay 0";
    EXPECT_NE(got[1].find(R"("scriptMs":30,)"), std::string::npos);
    // The window has one frame with 30 ms of scripts in a 10 ms loop; the remainder of -20 is
    // raised to 0.
    EXPECT_NE(got[1].find(R"("nativeMs":0,)"), std::string::npos) << "never negative";
    EXPECT_NE(got[2].find(R"("name":"second","trigger":"end")"), std::string::npos);
    EXPECT_NE(got[3].find(R"("name":"third")"), std::string::npos);
    // With no frames and no duration, the average and the rate are written as 0 instead of being
    // divided by zero.
    EXPECT_NE(got[3].find(R"("frames":0,"durationMs":0,"avgFrameMs":0,"fps":0,)"), std::string::npos) << got[3];
}

TEST_F(BenchSessionTest, AnEmptyRunIdIsRefusedAndARestartEndsTheOldSessionWithoutUpload) {
    Session::StartSession("run-5", 1, "", CollectUrl());
    // EXPECT_THROW checks the type only, so the inner handler compares the text and then rethrows
    // for the outer check.
    EXPECT_THROW(
        {
            try {
                Session::StartSession("", 2, "", CollectUrl());
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "runId 不能为空");
                throw;
            }
        },
        std::invalid_argument);
    // The refusal must come before the running session is touched: run-5 is still active under its
    // own id.
    EXPECT_TRUE(Session::IsActive());
    EXPECT_EQ(Session::RunId(), "run-5");

    Session::StartSession("run-6", 1, "", CollectUrl());
    Settle();
    EXPECT_EQ(OverviewText("run-5"), SessionLine("run-5")) << "kept, without a closing line";
    EXPECT_EQ(OverviewText("run-6"), SessionLine("run-6"));
    EXPECT_EQ(capture_.Count(), 0u);

    Outcome idle;
    // With the session reset there is nothing to close or send, so the callback comes inside the
    // call itself and no engine step is needed.
    Session::ResetForTests();
    Session::EndSessionAndUpload(Into(idle));
    EXPECT_TRUE(idle.called) << "at once";
    EXPECT_FALSE(idle.ok);
    EXPECT_EQ(idle.message, "session 未启动");
}

TEST_F(BenchSessionTest, AServerErrorIsAFailureAndTheFolderStays) {
    capture_.status = 500;
    Session::StartSession("run-7", 3, "u", CollectUrl());
    Outcome out;
    Session::EndSessionAndUpload(Into(out));
    ASSERT_TRUE(RunUntil([&] { return out.called; }));
    // Runs the remaining file jobs after the failure was reported, so a late deletion or a second
    // callback would be caught by the checks below.
    Settle();
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.message.empty());
    EXPECT_NE(out.message, "upload failed") << "the request's own error text";
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(capture_.Count(), 1u) << "one try";
    EXPECT_EQ(OverviewText("run-7"), SessionLine("run-7") + EndLine()) << "the file stays for later";
}

TEST_F(BenchSessionTest, TheUploadCarriesTheIdentityOfTheSessionThatEnded) {
    Session::StartSession("run-old", 11, "old-user", CollectUrl());
    Outcome out;
    // The file is closed asynchronously, so its completion arrives when run-new is already the
    // current session. The upload must therefore use the id, user and address taken when run-old
    // ended. The new session's address leads to another upload path, so a post sent there would
    // not be captured.
    Session::EndSessionAndUpload(Into(out));
    // A new session before the old file's close has completed.
    Session::StartSession("run-new", 22, "new-user", server_.Url("/elsewhere/collect"));
    ASSERT_TRUE(RunUntil([&] { return out.called; }));
    EXPECT_TRUE(out.ok) << out.message;
    ASSERT_EQ(capture_.Count(), 1u);
    const testsupport::CapturedPost post = capture_.Posts()[0];
    EXPECT_EQ(post.Section("appId").data, "11");
    EXPECT_EQ(post.Section("sessionId").data, "run-old");
    EXPECT_EQ(post.Section("uid").data, "old-user");
    EXPECT_EQ(post.Section("files").data, SessionLine("run-old") + EndLine());
    EXPECT_TRUE(Session::IsActive());
    EXPECT_EQ(Session::RunId(), "run-new");
}

TEST_F(BenchSessionTest, TheUploadRoutineRefusesMissingAndEmptyFiles) {
    // Creates the host object without a session, so the upload coroutine can be run on its own
    // with hand-made arguments.
    Zt::ZtExtremeBenchHost* host = Session::EnsureHost();
    ASSERT_EQ(host, Session::EnsureHost()) << "one host";
    const fs::path empty = root_ / "temporary" / "empty.jsonl";
    std::ofstream(empty).close();
    struct Case {
        std::string path;
        std::string message;
    };
    // An empty path and a path to no file give the same message; an existing file of zero bytes
    // has its own.
    for (const Case& c : {Case{"", "overview.jsonl 不存在"}, Case{(root_ / "none.jsonl").string(), "overview.jsonl 不存在"},
                          Case{empty.string(), "overview.jsonl 为空"}}) {
        Outcome out;
        // The test's root is passed as the session folder, the one removed after an accepted
        // upload, so its survival below shows that a refused upload deletes nothing.
        host->StartCoroutine(Session::CoUploadSession(c.path, root_.string(), {"r", 1, "", CollectUrl()}, Into(out)));
        ASSERT_TRUE(RunUntil([&] { return out.called; }));
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.message, c.message) << c.path;
    }
    EXPECT_EQ(capture_.Count(), 0u);
    EXPECT_TRUE(fs::exists(root_)) << "nothing deleted";
}

TEST_F(BenchSessionTest, EachOfTheSeventeenCountersFeedsItsModule) {
    using engine::ProfilerCategory;
    namespace M = engine::ProfilerMarkers;
    // One expected counter: its lookup key and the marker it reads. The rows must stand in the
    // same order as the recorders' slots, because they are compared by index.
    struct Counter {
        const char* key;
        ProfilerCategory cat;
        const char* marker;
    };
    // Marker i reads 2^i ms, so every sum shows which counters went into it.
    const Counter counters[] = {
        {"behaviourUpdateMs", ProfilerCategory::Scripts, M::BehaviourUpdate},
        {"fixedUpdateMs", ProfilerCategory::Scripts, M::FixedBehaviourUpdate},
        {"lateUpdateMs", ProfilerCategory::Scripts, M::LateBehaviourUpdate},
        {"coroutineMs", ProfilerCategory::Scripts, M::Coroutines},
        {"playerLoopMs", ProfilerCategory::Internal, M::PlayerLoop},
        {"waitVsyncMs", ProfilerCategory::Internal, M::WaitForTargetFPS},
        {"waitPresentMs", ProfilerCategory::Internal, M::WaitForPresent},
        {"animatorMs", ProfilerCategory::Animation, M::AnimatorUpdate},
        {"skinningMs", ProfilerCategory::Animation, M::MeshSkinning},
        {"physicsMs", ProfilerCategory::Physics, M::PhysicsProcessing},
        {"particleMs", ProfilerCategory::Particles, M::ParticleUpdate},
        {"uiLayoutMs", ProfilerCategory::Gui, M::UiLayout},
        {"uiBatchMs", ProfilerCategory::Gui, M::UiBatch},
        {"cameraRenderMs", ProfilerCategory::Render, M::CameraRender},
        {"loadingReadMs", ProfilerCategory::Loading, M::LoadingReadObject},
        {"loadingAwakeMs", ProfilerCategory::Loading, M::LoadingAwakeObject},
        {"instantiateMs", ProfilerCategory::Loading, M::Instantiate},
    };
    // The shift is done in 64 bits because the last marker's 65536 ms are 65,536,000,000 ns, more
    // than 32 bits hold.
    for (int i = 0; i < 17; ++i) {
        engine::ProfilerRecorder::SetScriptedValue(counters[i].cat, counters[i].marker, (std::int64_t{1} << i) * 1000000);
    }
    Zt::ZtModuleRecorders recorders;
    recorders.Start();
    ASSERT_EQ(recorders.slots().size(), 17u);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(recorders.slots()[static_cast<std::size_t>(i)].Key, counters[i].key);
        EXPECT_FLOAT_EQ(recorders.ReadMs(counters[i].key), static_cast<float>(1 << i)) << counters[i].key;
    }
    // An unknown key reads as 0 and is not an error.
    EXPECT_EQ(recorders.ReadMs("unknownMs"), 0.0f);
    engine::FrameTimingManager::SetScriptedTiming(engine::FrameTiming{9.0, 4.0});
    Frame();
    Zt::ModuleSample m;
    Zt::FrameTimingSample t;
    recorders.SampleFrame(m, t);
    // Powers of two make each sum unique: 15 can only be the first four markers. The nine module
    // sums together give 131071, which is 2^17 - 1, so no counter is left out or used twice.
    EXPECT_EQ(m.ScriptMs, 1 + 2 + 4 + 8);
    EXPECT_EQ(m.PlayerLoopMs, 16);
    EXPECT_EQ(m.WaitMs, 32 + 64);
    EXPECT_EQ(m.AnimMs, 128 + 256);
    EXPECT_EQ(m.PhysicsMs, 512);
    EXPECT_EQ(m.ParticleMs, 1024);
    EXPECT_EQ(m.UiMs, 2048 + 4096);
    EXPECT_EQ(m.RenderMs, 8192);
    EXPECT_EQ(m.LoadingMs, 16384 + 32768 + 65536);
    EXPECT_EQ(t.CpuMs, 9.0f);
    EXPECT_EQ(t.MainMs, 9.0f) << "the main thread's time is the CPU frame time";
    EXPECT_EQ(t.RenderMs, 0.0f);
    EXPECT_EQ(t.GpuMs, 4.0f);
    EXPECT_EQ(t.PresentMs, 0.0f);
    recorders.Dispose();
    EXPECT_EQ(recorders.ReadMs("physicsMs"), 0.0f);
    // Values the compatibility layer gives in this test engine, where the test has set neither of
    // them.
    EXPECT_FLOAT_EQ(Zt::ZtEngineCompat::GetScreenRefreshRateHz(), 60.0f);
    EXPECT_EQ(Zt::ZtEngineCompat::GetGlobalTextureMipmapLimit(), 0);
}

TEST_F(BenchSessionTest, TheCountersFollowAnEngineResetAndARestart) {
    using engine::ProfilerCategory;
    namespace M = engine::ProfilerMarkers;
    engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Physics, M::PhysicsProcessing, 2000000);
    Zt::ZtModuleRecorders recorders;
    Zt::ModuleSample m;
    Zt::FrameTimingSample t;
    recorders.SampleFrame(m, t);
    EXPECT_EQ(m.PhysicsMs, 0.0f) << "not started";
    recorders.Start();
    recorders.SampleFrame(m, t);
    EXPECT_EQ(m.PhysicsMs, 2.0f);
    engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Physics, M::PhysicsProcessing, 3000000);
    // The same sample object is used again, so getting 3 and not 5 shows that sampling overwrites
    // the fields and leaves adding up to the window.
    recorders.SampleFrame(m, t);
    EXPECT_EQ(m.PhysicsMs, 3.0f) << "read where the marker keeps it, every frame";

    // Drops the markers while the recorders stay started. They must neither keep the old 3 ms nor
    // read through a marker that no longer exists.
    engine::ProfilerRecorder::Reset();
    recorders.SampleFrame(m, t);
    EXPECT_EQ(m.PhysicsMs, 0.0f) << "the markers are gone";
    engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Physics, M::PhysicsProcessing, 5000000);
    engine::ProfilerRecorder::SetScriptedValue(ProfilerCategory::Gui, M::UiBatch, 1000000);
    // There was no new Start: the recorders find the markers again by themselves, including the UI
    // one, which this test sets for the first time only after the reset.
    recorders.SampleFrame(m, t);
    EXPECT_EQ(m.PhysicsMs, 5.0f) << "a marker known again is read again";
    EXPECT_EQ(m.UiMs, 1.0f);
    EXPECT_EQ(recorders.ReadMs("physicsMs"), 5.0f);

    recorders.Dispose();
    // The marker still holds 5 ms, so the 0 comes from the disposed recorders. A later Start makes
    // the same object usable again.
    recorders.SampleFrame(m, t);
    EXPECT_EQ(m.PhysicsMs, 0.0f) << "disposed";
    recorders.Start();
    recorders.SampleFrame(m, t);
    EXPECT_EQ(m.PhysicsMs, 5.0f) << "started again";
    Zt::TagWindow window;
    window.Open("t");
    // The window is driven directly, without a session. Two frames of 5 ms physics and 1 ms UI add
    // up to 10 and 2.
    window.OnFrame(0.02f, &recorders);
    window.OnFrame(0.02f, &recorders);
    EXPECT_EQ(window.PhysicsMs, 10.0f);
    EXPECT_EQ(window.UiMs, 2.0f);
    recorders.Dispose();
}

TEST(BenchUploadUrl, IsDerivedFromTheCollectAddress) {
    struct Case {
        const char* collect;
        const char* upload;
    };
    const Case cases[] = {
        {"http://h:8/collect", "http://h:8/api/ztextreme/session/upload"},
        {"http://h:8/COLLECT", "http://h:8/api/ztextreme/session/upload"},
        {"http://h/a/collect/b/collect?x=1", "http://h/a/api/ztextreme/session/upload"},
        {"http://h/base//", "http://h/base/api/ztextreme/session/upload"},
        {"http://h/api/quick-collect", "http://h/api/quick-collect/api/ztextreme/session/upload"},
        {"   ", "http://127.0.0.1:83/api/ztextreme/session/upload"},
        {"", "http://127.0.0.1:83/api/ztextreme/session/upload"},
        {" http://h/collect\t", "http://h/api/ztextreme/session/upload"},
    };
    // The address is normalized first, as trimming and the default belong to that step; the upload
    // path is then derived from its result.
    for (const Case& c : cases) {
        EXPECT_EQ(Session::UploadUrlFor(Session::NormalizeCollectUrl(c.collect)), c.upload) << '"' << c.collect << '"';
    }
    EXPECT_EQ(Session::NormalizeCollectUrl("   "), "http://127.0.0.1:83/collect");
}

TEST(BenchJson, FloatsHaveAtMostThreeDecimals) {
    struct Case {
        float value;
        const char* text;
    };
    // Values are rounded to three decimals and zeros at the end are dropped, so 2.0 becomes "2". A
    // tiny negative number rounds to "0" without a minus sign, and 1234567 stays in plain digits
    // with no exponent.
    for (const Case& c : {Case{12.3456f, "12.346"}, Case{2.0f, "2"}, Case{0.0f, "0"}, Case{-0.0001f, "0"}, Case{0.5f, "0.5"},
                          Case{1234567.0f, "1234567"}, Case{16.6666f, "16.667"}}) {
        EXPECT_EQ(Zt::BenchJson::Float(c.value), c.text) << c.value;
    }
}

}  // namespace
