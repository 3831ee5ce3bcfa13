// The profiler raw capture: the refusals of a build without deep capture, and the machinery a
// recording hands its segments to (upload queue and worker against the local server, file wait
// and search on real files, clean-up and orphan purge through the file service, pooled reads,
// load-event stamping).

#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>
#include <vector>

#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/SystemInfo.h"
#include "support/ProfilerFixture.h"

namespace {

using profilertest::ProfilerTest;
using Raw = Zt::ZtProfilerRawCapture;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Refusals and names

TEST_F(ProfilerTest, SegmentRequestsAreRefusedWithDeepCaptureOff) {
    // The texts expected below belong to a build without deep capture. Any other configuration
    // stops here at compile time and not with confusing failures at run time.
    static_assert(!Raw::IsSupported);
    std::vector<std::pair<bool, std::string>> answers;
    Raw::RecordOneSegment(uploads_.Url(kUploadPath), 7, "u", "prof-a", 1, 0, {"warmup", 5.0f, "n"},
                          [&](bool ok, const std::string& msg) { answers.emplace_back(ok, msg); }, {});
    // Answered before returning, nothing recorded.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].first);
    EXPECT_EQ(answers[0].second, "需要 Development Build 或 Editor");
    EXPECT_FALSE(Raw::IsRecording());
    // The refusal comes before any session is noted, so both ids are still empty.
    EXPECT_EQ(Raw::LastSessionId(), "");
    EXPECT_EQ(Raw::LastRunId(), "");
    Raw::RecordOneSegment("", 0, "", "", 0, 0, {}, nullptr, {});  // no completion: nothing happens

    // The segment routine runs in one step and answers that the feature is not compiled in.
    bool recordingInside = false;
    // Calling the routine directly passes by the first refusal. It sets the ids and the recording
    // mark and then answers with a different text, as the checks below tell apart.
    ASSERT_TRUE(RunRoutine(Raw::RecordOneSegmentCo(uploads_.Url(kUploadPath), 7, "u", "prof-a", 5, 0, {"warmup", 5.0f, "n"},
                                                   [&](bool ok, const std::string& msg) {
                                                       // Read inside the completion on purpose: the mark is
                                                       // still set while the completion runs and is cleared
                                                       // after it.
                                                       recordingInside = Raw::IsRecording();
                                                       answers.emplace_back(ok, msg);
                                                   },
                                                   {})));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1].first);
    EXPECT_EQ(answers[1].second, "未定义 ZT_DEEP_PROFILE，深度分析未编入");
    EXPECT_TRUE(recordingInside);
    EXPECT_FALSE(Raw::IsRecording());
    EXPECT_EQ(Raw::LastRunId(), "prof-a");
    // The ids of the last segment remain readable after it has ended; the index 5 is padded to
    // 005.
    EXPECT_EQ(Raw::LastSessionId(), "prof-a-seg-005");

    // A completion that throws still leaves the recording mark cleared.
    EXPECT_THROW(Raw::EnsureRunner()->StartCoroutine(Raw::RecordOneSegmentCo(
                     "", 0, "", "prof-b", 1, 0, {}, [](bool, const std::string&) { throw std::runtime_error("handler failed"); },
                     {})),
                 std::runtime_error);
    EXPECT_FALSE(Raw::IsRecording());
    // The routine's first step runs inside StartCoroutine, so the exception came out of that call.
    // The ids had been set by then.
    EXPECT_EQ(Raw::LastSessionId(), "prof-b-seg-001");
}

TEST_F(ProfilerTest, NamesArtifactsAndBufferSizes) {
    // The index is padded to three digits and never cut: 1234 keeps its four. The sign is not
    // counted in the width, so -5 becomes -005 after the dash.
    const struct {
        int index;
        const char* id;
    } ids[] = {{5, "prof-r-seg-005"}, {7, "prof-r-seg-007"}, {0, "prof-r-seg-000"}, {1234, "prof-r-seg-1234"},
               {-5, "prof-r-seg--005"}};
    for (const auto& c : ids) EXPECT_EQ(Raw::SegmentId("prof-r", c.index), c.id) << c.index;
    EXPECT_EQ(Raw::LogBasePathFor("prof-r-seg-001"), InTemp("prof-r-seg-001_profiler"));

    // Letter case does not matter. "_profiler" may stand before another extension, but its
    // underscore is required; .raw and .data count just at the end, so "x.raw.bak" is no artifact.
    const struct {
        const char* name;
        bool artifact;
    } names[] = {{"prof-r-seg-001_profiler", true}, {"prof-r-seg-001_profiler.raw", true}, {"x.RAW", true},
                 {"x.data", true},                   {"A_PROFILER.txt", true},             {"prof-notes.txt", false},
                 {"profiler.txt", false},            {"x.raw.bak", false},                 {"", false}};
    for (const auto& c : names) EXPECT_EQ(Raw::IsProfilerArtifact(c.name), c.artifact) << c.name;

    // The input is the memory size in megabytes. From 6144 up the buffer is 1 GiB and below that
    // 512 MiB. Zero and negative sizes get the large buffer, not the small one.
    const struct {
        int mb;
        std::int64_t bytes;
    } buffers[] = {{6144, 1073741824}, {6143, 536870912}, {1, 536870912}, {0, 1073741824}, {-1, 1073741824}, {16384, 1073741824}};
    for (const auto& c : buffers) EXPECT_EQ(Raw::ResolveRingBufferBytes(c.mb), c.bytes) << c.mb;
}

// ---------------------------------------------------------------------------------------------
// Load-event stamping

TEST_F(ProfilerTest, StampsLoadEventsWithTheirFrame) {
    // The input is the text of a JSON array and the output its objects without the outer brackets.
    // Elements that are not objects are dropped, and so is an object that never closes. Braces
    // inside strings must not count, and an escaped quote must not end a string: in "a\"}b" the
    // brace is still text.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"([{"a":1},{"b":{"c":2}}])", R"({"localFrame":7,"a":1},{"localFrame":7,"b":{"c":2}})"},
        {"[{}]", R"({"localFrame":7})"},
        {"[{ \n }]", R"({"localFrame":7})"},
        {R"([{"s":"}{"}])", R"({"localFrame":7,"s":"}{"})"},
        {R"([{"s":"a\"}b"},{"t":1}])", R"({"localFrame":7,"s":"a\"}b"},{"localFrame":7,"t":1})"},
        {R"(["{", {"x":1}])", R"({"localFrame":7,"x":1})"},
        {R"([{"a":1},{"b":2)", R"({"localFrame":7,"a":1})"},  // the open object is dropped
        {R"([{"a":{"b":1})", ""},
        {"[]", ""},
        {"", ""},
        {"no objects", ""},
    };
    for (const auto& c : cases) {
        std::string out;
        // True means that nothing has been written yet, so no comma is due. It turns false with
        // the first object, which is why it must equal out.empty() afterwards.
        bool first = true;
        Raw::AppendStampedLoadEvents(c.in, 7, &out, first);
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_EQ(first, out.empty()) << c.in;
        if (!out.empty()) {
            // Valid JSON, "localFrame" first in every object.
            const auto parsed = nlohmann::ordered_json::parse("[" + out + "]");
            // ordered_json keeps the keys in the order they were written. The default json type
            // sorts them, and begin() would then say nothing about the output.
            for (const auto& e : parsed) EXPECT_EQ(e.begin().key(), "localFrame") << c.in;
        }
    }

    // The split agrees with a JSON reader: an escaped quote in a string, and bytes after the
    // array (the reader ends at a NUL byte), as the fuzz target found them.
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes in the strings; a plain literal would end at the first one.
    // In the last input the two backslashes are one escaped backslash, so the quote after them
    // does close the string.
    for (const std::string& in : {R"([{"s":"a\"}b"},{"t":2}])"s + "\0\0\0\0"s, R"([{"a":1}])"s + "\0"s + R"({"b":2})"s,
                                  R"([[{"a":1}],{"b":"\\"},"{",{"c":{"d":"}"}}])"s}) {
        // The last argument turns parse exceptions off; bad input gives a discarded value, which
        // the next line tests.
        const auto reader = nlohmann::ordered_json::parse(in, nullptr, false);
        ASSERT_FALSE(reader.is_discarded());
        std::string out;
        bool first = true;
        Raw::AppendStampedLoadEvents(in, 7, &out, first);
        const auto parsed = nlohmann::ordered_json::parse("[" + out + "]");
        std::size_t objects = 0;
        // An object counts as one and a nested array by its elements, since the splitter also
        // finds objects one array deeper. The last input gives 1 + 1 + 0 + 1 = 3, the string "{"
        // adding nothing.
        for (const auto& e : reader) objects += e.is_object() ? 1 : e.is_array() ? e.size() : 0;
        EXPECT_EQ(parsed.size(), objects) << out;
        for (const auto& e : parsed) EXPECT_EQ(e.begin().value(), 7) << out;
    }
    {
        std::string out;
        bool first = true;
        Raw::AppendStampedLoadEvents(R"([{"a":1}])"s + "\0"s + R"({"b":2})"s, 7, &out, first);
        EXPECT_EQ(out, R"({"localFrame":7,"a":1})") << "what follows the end of the text is not an event";
    }

    // A second call with first false starts with a comma; an absent destination is ignored.
    std::string out = "[";
    bool first = true;
    // out already holds "[", yet no comma is written: the flag decides, not the length of the
    // text.
    Raw::AppendStampedLoadEvents(R"([{"a":1}])", 3, &out, first);
    Raw::AppendStampedLoadEvents(R"([{"b":2}])", 4, &out, first);
    out += "]";
    EXPECT_EQ(out, R"([{"localFrame":3,"a":1},{"localFrame":4,"b":2}])");
    EXPECT_FALSE(first);
    Raw::AppendStampedLoadEvents(R"([{"a":1}])", 3, nullptr, first);
}

// ---------------------------------------------------------------------------------------------
// Upload queue and worker

TEST_F(ProfilerTest, TwoQueuedJobsAreUploadedOneAfterTheOtherAndTheirFilesDeleted) {
    engine::DeviceInfo device = engine::SystemInfo::info();
    // One megabyte under the limit for the large buffer, so the form field ringBufferMb must read
    // 512.
    device.systemMemorySize = 6143;
    engine::SystemInfo::SetInfo(device);
    engine::Application::SetVersion("3.2.1");
    Zt::RuRidevadizMgr::SetSceneID("Hall");
    // The delay keeps each request open for a while. Two uploads at once would show in
    // maxInFlight, and the frames in between get to see the counts.
    capture_.delayMs = 200;
    capture_.SetStatuses({200, 500});
    capture_.SetReply("server says no");
    // The length is given because the bytes contain a NUL: four letters and three more bytes make
    // 7, the number the success message reports.
    auto first = Job(1, std::string("RAW1\0\x01\xff", 7));
    first.LoadEventsJson = R"([{"localFrame":3,"scene":"Hall"}])";
    auto second = Job(2, "RAW-TWO");
    second.LoadEventsJson = "[]";
    // From here on, files for the clean-up: three that belong to the second job's session and must
    // go, then two that must stay.
    WriteFile(second.LogBasePath, "bare log");
    WriteFile(second.LogBasePath + ".data", "data log");
    WriteFile(InTemp("prof-t-seg-002_extra.raw"), "same session");
    WriteFile(InTemp("prof-t-seg-002.txt"), "no artifact");
    WriteFile(InTemp("prof-t-seg-003_profiler.raw"), "another session");

    Raw::EnqueueUpload(first);
    Raw::EnqueueUpload(second);
    // An empty job is ignored: the pending count below is 2 and not 3.
    Raw::EnqueueUpload(std::nullopt);
    // The worker took the first job at once.
    EXPECT_EQ(Raw::PendingUploadCount(), 2);
    // The queue depth leaves out the job being sent, while the pending count includes it.
    EXPECT_EQ(Raw::UploadQueueDepth(), 1);
    std::vector<int> pending{Raw::PendingUploadCount()};
    ASSERT_TRUE(RunUntil([&] {
        // This holds on every poll, as a queued job is a pending one too.
        EXPECT_GE(Raw::PendingUploadCount(), Raw::UploadQueueDepth());
        EXPECT_GE(Raw::UploadQueueDepth(), 0);
        if (pending.back() != Raw::PendingUploadCount()) pending.push_back(Raw::PendingUploadCount());
        return Raw::PendingUploadCount() == 0;
    }));
    // Each change was recorded once, so the count fell one job at a time and never rose.
    EXPECT_EQ(pending, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(capture_.maxInFlight.load(), 1);

    const auto reports = capture_.Posts();
    ASSERT_EQ(reports.size(), 2u);
    // The order of the form sections is part of the check, with the file last.
    const std::vector<std::string> names{"sessionId", "runId",        "segmentIndex", "segmentCount", "segmentTag",  "appId",
                                         "uid",       "kelvoVersion", "device",       "ver",          "scene",       "durationSec",
                                         "captureFps", "profilerAreas", "ringBufferMb", "note",        "loadEvents",  "file"};
    EXPECT_EQ(reports[0].Names(), names);
    const auto& r = reports[0];
    EXPECT_EQ(r.path, "/form/profiler");
    // Numbers travel as plain text. The device, version, scene and ring buffer values follow from
    // the settings made at the top of the test.
    const std::pair<const char*, std::string> fields[] = {
        {"sessionId", "prof-t-seg-001"},
        {"runId", "prof-t"},
        {"segmentIndex", "1"},
        {"segmentCount", "0"},
        {"segmentTag", "warmup"},
        {"appId", "7"},
        {"uid", "u-1"},
        {"kelvoVersion", engine::Application::engineVersion()},
        {"device", "samsung SM-A515F"},
        {"ver", "3.2.1"},
        {"scene", "Hall"},
        {"durationSec", "2.5"},
        {"captureFps", "30"},
        {"profilerAreas", "CPU,Rendering"},
        {"ringBufferMb", "512"},
        {"note", "ZtProfiler capture seg-001"},
        {"loadEvents", R"([{"localFrame":3,"scene":"Hall"}])"},
    };
    for (const auto& [name, value] : fields) EXPECT_EQ(r.Section(name).data, value) << name;
    EXPECT_EQ(r.sections.back().fileName, "prof-t-seg-001_profiler.raw");
    EXPECT_EQ(r.sections.back().contentType, "application/octet-stream");
    EXPECT_EQ(r.sections.back().data, std::string("RAW1\0\x01\xff", 7));
    // Writing i + 1 < size avoids subtracting from an unsigned size. Just the last section may
    // carry a file name.
    for (std::size_t i = 0; i + 1 < r.sections.size(); ++i) EXPECT_EQ(r.sections[i].fileName, "") << r.sections[i].name;
    // "[]" load events: the section is left out.
    EXPECT_EQ(reports[1].sections.size(), 17u);
    // Looking up a section that is not there gives one with an empty name. 18 sections less this
    // one make the 17 above.
    EXPECT_EQ(reports[1].Section("loadEvents").name, "");
    EXPECT_EQ(reports[1].sections.back().data, "RAW-TWO");

    // pending=1 shows that the first job had left the count before the message was written.
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] 上传成功 runId=prof-t seg=1 tag=warmup bytes=7 pending=1"), 1);
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] 上传失败 seg=2: "), 1);
    // The server's reply is logged when an upload fails.
    EXPECT_EQ(CountLogged(" server says no"), 1);

    // After success and after failure alike: the log base files go, then the session's artifacts.
    ASSERT_TRUE(RunUntil([&] {
        // The files can outlast the moment the pending count reaches 0, so the test keeps running
        // frames until they are gone.
        return !Exists(first.RawPath) && !Exists(second.RawPath) && !Exists(second.LogBasePath) &&
               !Exists(second.LogBasePath + ".data") && !Exists(InTemp("prof-t-seg-002_extra.raw"));
    }));
    EXPECT_TRUE(Exists(InTemp("prof-t-seg-002.txt")));
    // This is an artifact by name, but of segment 3, and the clean-up keeps to the sessions that
    // were uploaded.
    EXPECT_TRUE(Exists(InTemp("prof-t-seg-003_profiler.raw")));

    // The worker stopped with the queue; a new job starts a new one.
    Raw::EnqueueUpload(Job(4, "RAW4"));
    ASSERT_TRUE(RunUntil([&] { return Raw::PendingUploadCount() == 0; }));
    EXPECT_EQ(capture_.Count(), 3u);
}

// Destroys the runner while one job is on its way and another is queued. The counts must neither
// keep the lost job nor lose the waiting one.
TEST_F(ProfilerTest, ARunnerDestroyedMidUploadLeavesTheCountsRight) {
    capture_.delayMs = 300;
    Raw::EnqueueUpload(Job(1, "RAW1"));
    Raw::EnqueueUpload(Job(2, "RAW2"));
    // Waits until the server holds the first request, so the runner really dies in the middle of
    // an upload.
    ASSERT_TRUE(RunUntil([&] { return capture_.inFlight.load() == 1; }));
    engine::DestroyImmediate(Raw::EnsureRunner()->gameObject());
    // The job being sent is over; the one still queued waits for the next worker.
    EXPECT_EQ(Raw::PendingUploadCount(), 1);
    EXPECT_EQ(Raw::UploadQueueDepth(), 1);
    // With no worker left, frames alone do not move the queued job.
    Frames(3);
    EXPECT_EQ(Raw::PendingUploadCount(), 1);
    // Queueing a job starts a worker on a new runner, which takes the older job 2 before job 3.
    Raw::EnqueueUpload(Job(3, "RAW3"));
    ASSERT_TRUE(RunUntil([&] { return Raw::PendingUploadCount() == 0 && Raw::UploadQueueDepth() == 0; }));
    // Job 1 is among the three, as its request had reached the server before the runner went away.
    ASSERT_TRUE(RunUntil([&] { return capture_.Count() == 3; }));
    std::vector<std::string> sent;
    for (const auto& r : capture_.Posts()) sent.push_back(r.Section("segmentIndex").data);
    EXPECT_EQ(sent, (std::vector<std::string>{"1", "2", "3"}));
}

// None of these jobs can be sent: one has no address, one no raw file and one a raw file of zero
// length. Each must still leave the pending count and have its files deleted, or the count would
// never return to 0.
TEST_F(ProfilerTest, JobsWithoutAddressOrFileAreDroppedAndCleanedUp) {
    auto noAddress = Job(1, "RAW", false);
    auto noFile = Job(2, "");
    WriteFile(noFile.LogBasePath, "bare");
    auto emptyFile = Job(3, "");
    // An empty file is treated like one that cannot be read and gets the same message.
    WriteFile(emptyFile.RawPath, "");
    Raw::EnqueueUpload(noAddress);
    Raw::EnqueueUpload(noFile);
    Raw::EnqueueUpload(emptyFile);
    ASSERT_TRUE(RunUntil([&] {
        return Raw::PendingUploadCount() == 0 && !Exists(noAddress.RawPath) && !Exists(noFile.LogBasePath) &&
               !Exists(emptyFile.RawPath);
    }));
    EXPECT_EQ(capture_.Count(), 0u);
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] uploadUrl 为空 seg=1"), 1);
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] 读 profiler 失败: " + noFile.RawPath), 1);
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] 读 profiler 失败: " + emptyFile.RawPath), 1);
    EXPECT_EQ(Raw::UploadQueueDepth(), 0);
}

TEST_F(ProfilerTest, AnUnreachableServerCountsAsAFailedUpload) {
    // Stopped before the job is queued, so the connection fails and there is no server reply.
    uploads_.Stop();
    auto job = Job(1, "RAW");
    Raw::EnqueueUpload(job);
    ASSERT_TRUE(RunUntil([&] { return Raw::PendingUploadCount() == 0 && !Exists(job.RawPath); }));
    // The text after the colon is left open, since here it is not a reply the test has set.
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] 上传失败 seg=1: "), 1);
}

// ---------------------------------------------------------------------------------------------
// Clean-up

TEST_F(ProfilerTest, OrphanPurgeDeletesOnlyDeepCaptureArtifacts) {
    // To be purged a name needs both the prof- prefix, in either case, and the form of an
    // artifact. Each name in the kept list fails one of the two: prof-notes.txt is no artifact,
    // and the other two lack the prefix.
    const std::vector<std::string> gone{"prof-x-seg-001_profiler.raw", "prof-x-seg-001_profiler", "PROF-Y-seg-002.data"};
    const std::vector<std::string> kept{"prof-notes.txt", "other.raw", "quick-1_profiler.raw"};
    for (const auto& n : gone) WriteFile(InTemp(n), "x");
    for (const auto& n : kept) WriteFile(InTemp(n), "x");

    // Not while uploads are pending.
    capture_.delayMs = 300;
    Raw::EnqueueUpload(Job(8, "RAW8"));
    Raw::EnqueueUpload(Job(9, "RAW9"));
    Raw::PurgeOrphanProfilerArtifactsFireAndForget();
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] skip orphan purge: pendingUploads=2"), 1);
    // A purge that started in spite of the message would delete in the background, so a few frames
    // pass before the files are checked.
    Frames(5);
    for (const auto& n : gone) EXPECT_TRUE(Exists(InTemp(n))) << n;
    ASSERT_TRUE(RunUntil([&] { return Raw::PendingUploadCount() == 0; }));

    Raw::PurgeOrphanProfilerArtifactsFireAndForget();
    // The purge reports nothing back, so its end is seen by the files disappearing.
    ASSERT_TRUE(RunUntil([&] {
        return std::none_of(gone.begin(), gone.end(), [&](const std::string& n) { return Exists(InTemp(n)); });
    }));
    for (const auto& n : kept) EXPECT_TRUE(Exists(InTemp(n))) << n;
}

TEST_F(ProfilerTest, StaleProfilerFilesOfALogBaseAreDeletedInTurn) {
    const std::string base = InTemp("prof-z-seg-001_profiler");
    for (const char* suffix : {"", ".raw", ".data"}) WriteFile(base + suffix, "x");
    // Begins with the name of a file to be deleted but must stay: the routine goes by the exact
    // names, not by a shared beginning.
    WriteFile(InTemp("prof-z-seg-001_profiler.raw.keep"), "x");
    ASSERT_TRUE(RunRoutine(Raw::DeleteStaleProfilerFilesCo(base)));
    for (const char* suffix : {"", ".raw", ".data"}) EXPECT_FALSE(Exists(base + suffix)) << suffix;
    EXPECT_TRUE(Exists(InTemp("prof-z-seg-001_profiler.raw.keep")));
    // Missing files and an empty base are no failure of the chain.
    ASSERT_TRUE(RunRoutine(Raw::DeleteStaleProfilerFilesCo(base)));
    ASSERT_TRUE(RunRoutine(Raw::DeleteStaleProfilerFilesCo("")));
}

// ---------------------------------------------------------------------------------------------
// Finding and waiting for the profiler file

TEST_F(ProfilerTest, FindsTheNewestCandidateOfASession) {
    const std::string dir = InTemp("scan");
    fs::create_directories(dir);
    WriteFile(dir + "/prof-a-seg-001.raw", "1");
    // Differs in letter case and ends in .log, yet it is a candidate because of "_profiler" in its
    // name.
    WriteFile(dir + "/PROF-A-SEG-001_profiler.log", "2");
    WriteFile(dir + "/prof-a-seg-001.txt", "not a candidate");
    WriteFile(dir + "/prof-b-seg-001.raw", "other session");
    const auto now = fs::file_time_type::clock::now();
    // The times are set by hand, since files written this close together could carry the same
    // time.
    fs::last_write_time(dir + "/prof-a-seg-001.raw", now - std::chrono::hours(1));
    fs::last_write_time(dir + "/PROF-A-SEG-001_profiler.log", now);
    // The newest file of the folder belongs to another session, so it would win if the session
    // were not checked.
    fs::last_write_time(dir + "/prof-b-seg-001.raw", now + std::chrono::hours(1));
    EXPECT_EQ(Raw::FindProfilerFile(dir, "prof-a-seg-001", ""), dir + "/PROF-A-SEG-001_profiler.log");

    // Nothing matches in the folder: the log base path and its two suffixes, newest first.
    const std::string base = InTemp("prof-c-seg-001_profiler");
    WriteFile(base + ".data", "d");
    // base lies in the temporary folder and not in the scanned one, so this answer can come from
    // the fallback alone.
    EXPECT_EQ(Raw::FindProfilerFile(dir, "prof-c-seg-001", base), base + ".data");
    EXPECT_EQ(Raw::FindProfilerFile(dir, "prof-d", InTemp("prof-d-seg-001_profiler")), std::nullopt);

    // A missing folder is a scan failure, logged; the fallback still applies.
    EXPECT_EQ(Raw::FindProfilerFile(InTemp("missing"), "prof-c-seg-001", base), base + ".data");
    // One message: the searches in the existing folder logged none, even when they found nothing.
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] scan: "), 1);
}

// The routine hands its result over through a slot shared with the test. It accepts a file once
// the length is non-zero and has stopped changing, and it gives up after a fixed number of polls.
TEST_F(ProfilerTest, WaitsForAStableProfilerFile) {
    using Slot = Zt::OffThread<std::optional<std::string>>;
    const std::string base = InTemp("prof-w-seg-001_profiler");

    // A file of stable, non-zero length: found on the first poll.
    WriteFile(base + ".raw", "stable");
    auto slot = std::make_shared<Slot>();
    const double start = engine::Time::realtimeSinceStartup();
    ASSERT_TRUE(RunRoutine(Raw::WaitForProfilerFileReadyCo(temp_, "prof-w-seg-001", base, {}, slot), 0.02f));
    EXPECT_EQ(slot->Value, base + ".raw");
    // Engine time, which advances by 0.02 s per frame here. Staying below 0.5 s rules out a long
    // series of polls.
    EXPECT_LT(engine::Time::realtimeSinceStartup() - start, 0.5);

    // A growing file is polled again until its length holds still.
    const std::string growing = InTemp("prof-g-seg-001_profiler.raw");
    WriteFile(growing, "g");
    slot = std::make_shared<Slot>();
    // Started by hand and not through RunRoutine, because the file has to grow between the frames.
    auto handle = Raw::EnsureRunner()->StartCoroutine(
        Raw::WaitForProfilerFileReadyCo(temp_, "prof-g-seg-001", "", {}, slot));
    int grownFrames = 0;
    // A limit in real time, so that a wait that never ends fails the test and does not hang it.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!handle->isDone() && std::chrono::steady_clock::now() < limit) {
        // 40 frames of 0.02 s keep the file growing for 0.8 s of engine time.
        if (grownFrames < 40) {
            // The temporary stream closes at the end of the statement, so the new byte is in the
            // file before the frame runs.
            std::ofstream(growing, std::ios::app) << "+";
            ++grownFrames;
            EXPECT_FALSE(slot->Value.has_value());
        }
        Frame(0.02f);
        // Leaves the other threads some real time; engine time alone does not let them finish
        // their reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(handle->isDone());
    // All 40 additions were made, so the wait did not end while the file was still growing.
    EXPECT_EQ(grownFrames, 40);
    EXPECT_EQ(slot->Value, growing);

    // A file that never appears: 80 polls, then the last search's answer (none).
    slot = std::make_shared<Slot>();
    // A value left in the slot must be overwritten even when the search finds nothing.
    slot->Value = "stale";
    const double before = engine::Time::realtimeSinceStartup();
    ASSERT_TRUE(RunRoutine(Raw::WaitForProfilerFileReadyCo(temp_, "prof-never", "", {}, slot), 0.05f));
    EXPECT_EQ(slot->Value, std::nullopt);
    // 80 polls in 8 s are 0.1 s apart; the small allowance is for rounding in the summed frame
    // times.
    EXPECT_GE(engine::Time::realtimeSinceStartup() - before, 8.0 - 1e-3);

    // A cancelled token ends the wait with the slot empty.
    Zt::CancellationTokenSource cts;
    // Cancelled before the start, and with the session of the first case, whose file is there: the
    // empty slot is due to the token.
    cts.Cancel();
    slot = std::make_shared<Slot>();
    ASSERT_TRUE(RunRoutine(Raw::WaitForProfilerFileReadyCo(temp_, "prof-w-seg-001", base, cts.Token(), slot)));
    EXPECT_EQ(slot->Value, std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Pooled reads and the guarded file utilities

TEST_F(ProfilerTest, PooledReadsPublishTheirValue) {
    // Many reads at once: each routine sees the whole value its work produced.
    std::vector<std::shared_ptr<Zt::OffThread<std::vector<int>>>> slots;
    std::vector<std::shared_ptr<engine::Coroutine>> routines;
    for (int i = 0; i < 16; ++i) {
        auto slot = std::make_shared<Zt::OffThread<std::vector<int>>>();
        slots.push_back(slot);
        routines.push_back(Raw::EnsureRunner()->StartCoroutine(Raw::RunOffThread<std::vector<int>>(
            [i] {
                // Delays of 0 to 3 ms make the work finish in another order than it was started.
                std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
                // A thousand equal numbers make a half-written value, or one from another routine,
                // show in the comparison.
                return std::vector<int>(1000, i);
            },
            slot)));
    }
    ASSERT_TRUE(RunUntil([&] { return std::all_of(routines.begin(), routines.end(), [](auto& r) { return r->isDone(); }); }));
    for (int i = 0; i < 16; ++i) {
        // Done is checked before Value is read, because the value was written on another thread.
        ASSERT_TRUE(slots[i]->Done.load());
        EXPECT_EQ(slots[i]->Value, std::vector<int>(1000, i));
    }

    // Work that throws: a warning, the value unchanged, the slot done.
    auto failing = std::make_shared<Zt::OffThread<std::int64_t>>();
    failing->Value = 42;
    // The return type is spelled out because the body just throws, and the lambda would otherwise
    // return void.
    ASSERT_TRUE(RunRoutine(Raw::RunOffThread<std::int64_t>([]() -> std::int64_t { throw std::runtime_error("disk gone"); }, failing)));
    // Done is set after a failure too; a routine waiting for it would otherwise never finish.
    EXPECT_TRUE(failing->Done.load());
    EXPECT_EQ(failing->Value, 42);
    EXPECT_EQ(CountLogged("[ZtProfilerRaw] off-thread: disk gone"), 1);
}

// The file helpers answer bad paths with a value and no exception: no content, length 0 or an
// empty list.
TEST_F(ProfilerTest, GuardedFileUtilities) {
    const std::string dir = InTemp("io");
    fs::create_directories(dir + "/sub");
    WriteFile(dir + "/a.raw", "12345");
    WriteFile(dir + "/b.txt", "");
    WriteFile(dir + "/sub/c.raw", "x");

    EXPECT_EQ(Raw::IoReadAllBytes(dir + "/a.raw"), "12345");
    // An empty file gives an empty string, which is different from the nullopt of a path that
    // cannot be read.
    EXPECT_EQ(Raw::IoReadAllBytes(dir + "/b.txt"), "");
    EXPECT_EQ(Raw::IoReadAllBytes(dir + "/missing"), std::nullopt);
    EXPECT_EQ(Raw::IoReadAllBytes(""), std::nullopt);
    // A folder exists but cannot be read as a file, so it counts as unreadable.
    EXPECT_EQ(Raw::IoReadAllBytes(dir), std::nullopt);

    EXPECT_EQ(Raw::IoGetFileLength(dir + "/a.raw"), 5);
    // Length 0 stands for a missing file as well as an empty one, so the length does not tell them
    // apart.
    EXPECT_EQ(Raw::IoGetFileLength(dir + "/missing"), 0);
    EXPECT_EQ(Raw::IoGetFileLength(""), 0);

    // Reduces the paths to sorted file names, as the order in which a folder is listed is not
    // fixed. The list is taken by value and changed in place.
    auto names = [](std::vector<std::string> paths) {
        for (auto& p : paths) p = fs::path(p).filename().string();
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    // An empty pattern matches everything in the folder itself. c.raw in the subfolder does not
    // appear, so the search does not go deeper.
    EXPECT_EQ(names(Raw::IoGetFiles(dir, "")), (std::vector<std::string>{"a.raw", "b.txt"}));
    EXPECT_EQ(names(Raw::IoGetFiles(dir, "*.raw")), (std::vector<std::string>{"a.raw"}));
    // The question mark stands for a single character.
    EXPECT_EQ(names(Raw::IoGetFiles(dir, "?.txt")), (std::vector<std::string>{"b.txt"}));
    EXPECT_TRUE(Raw::IoGetFiles(dir + "/missing", "*").empty());
    EXPECT_TRUE(Raw::IoGetFiles("", "*").empty());
}

}  // namespace
