// The log uploads of GameLogUtil and ADLocalLog: refusals, the posted form as a local HTTP
// server on 127.0.0.1 receives it, the result under the id, the segment around a moment, and
// the whole-day upload's target path and result event.

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/CoroutineManager.h"
#include "core/GameLogUtil.h"
#include "core/LogUpload.h"
#include "core/Logger.h"
#include "engine/Application.h"
#include "locallog_test_support.h"
#include "net/YarrowhallHttpClient.h"
#include "sdk/NativeUtils.h"
#include "telemetry/ZtFileUpload.h"
#include "root/RadavClientBoot.h"

namespace {

// The Lua host, the log uploads and localisation reach the subsystems as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

using coretest::LocalLogEnv;
using Corlanix::Net::HttpData;
using Corlanix::Net::YarrowhallHttpClient;
namespace fs = std::filesystem;

// What the server saw of one request, copied out because the request does not outlive its handler.
struct Post {
    std::string path;
    std::string field;
    std::string fileName;
    std::string contentType;
    std::string content;
    std::string folder;  // the "path" field of the telemetry upload form
    // Counts all sections of the form, so a test can tell that nothing was sent beside the file.
    std::size_t sections = 0;
};

// Two threads meet here. The server's thread appends to posts_ under mutex_, and tests read it
// through Posts(). results_ has no lock, so it relies on the result handler being called on the
// test's own thread, during AwaitResult().
class UploadTest : public LocalLogEnv {
protected:
    void SetUp() override {
        LocalLogEnv::SetUp();
        // The pattern takes any path, so a post sent to a wrong address is recorded and shows up
        // in the checks instead of vanishing in a 404.
        server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            Post post;
            post.path = req.path;
            post.sections = req.files.size();
            if (!req.files.empty()) {
                // The telemetry form has further sections beside "file", so that one is looked for
                // first. The log forms name their single section after the caller's field, such as
                // "txt", and there the first section is the right one.
                const auto& [name, file] = req.has_file("file") ? *req.files.find("file") : *req.files.begin();
                post.field = name;
                post.fileName = file.filename;
                post.contentType = file.content_type;
                post.content = file.content;
            }
            if (req.has_file("path")) post.folder = req.get_file_value("path").content;
            {
                std::lock_guard lock(mutex_);
                posts_.push_back(post);
            }
            // The reply states how many bytes arrived, so the result text alone shows the size:
            // the range 2 to 10 comes back as "stored 8".
            res.set_content("stored " + std::to_string(post.content.size()), "text/plain");
        });
        // The system picks a free port, so runs side by side do not clash. Binding comes before
        // the thread starts, which makes the port known to Url() from the beginning.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The handler captures this and is registered with a client shared by all tests, so the
        // token is kept for removing it in TearDown(). std::get throws if the data is not text.
        token_ = YarrowhallHttpClient::getInstance()->ReceiveHttpHandler.Add(
            [this](const std::string& id, const HttpData& data) { results_.emplace_back(id, std::get<std::string>(data)); });
    }
    // Callbacks that refer to the fixture or to a test's local variables are taken out first, so
    // that nothing can call them later.
    void TearDown() override {
        YarrowhallHttpClient::getInstance()->ReceiveHttpHandler.Remove(token_);
        LogUpload::SetBeforeReadHook(nullptr);
        NativeUtils::SetSink(nullptr);
        Zt::ZtFileUpload::ResetForTests();
        LocalLogEnv::TearDown();
        // Stopping the server makes the listening call return, which lets join() finish. A thread
        // not joined before its destruction would end the whole program.
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Frames until a result arrives (the transfer runs on its own thread).
    std::pair<std::string, std::string> AwaitResult() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Each turn advances the engine and lets the client hand out finished transfers, then
        // sleeps to give the other threads time. After 20 seconds the wait ends with an empty
        // pair, so a lost result fails a comparison and does not hang the run.
        while (results_.empty() && std::chrono::steady_clock::now() < limit) {
            engine::Engine::Get().Step(0.01f);
            YarrowhallHttpClient::getInstance()->releaseMessage();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (results_.empty()) return {};
        auto first = results_.front();
        // Taken off the list so that the next call waits for the next result.
        results_.erase(results_.begin());
        return first;
    }
    // Returns a copy made under the lock, so the caller can go through it while the server may
    // still be adding posts.
    std::vector<Post> Posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    std::string File(const std::string& name, const std::string& bytes) {
        coretest::WriteFile(root_ / "up" / name, bytes);
        return (root_ / "up" / name).string();
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    // Guards posts_ only.
    std::mutex mutex_;
    std::vector<Post> posts_;
    std::vector<std::pair<std::string, std::string>> results_;
    engine::Multicast<const std::string&, const HttpData&>::Token token_{};
};

using SegmentCall = bool (*)(const std::string&, const std::string&, const std::string&, std::int32_t, std::int32_t,
                             const std::string&);

// The range counts from 0, with the start included and the end left out, and must satisfy 0 <=
// start < end <= length. For the ten-byte file, 2 to 10 is the longest range from 2 and 11 is one
// too far.
TEST_F(UploadTest, SegmentsOutsideTheFileOrWithABadRangeAreRefusedBeforeAnythingIsSent) {
    // Each digit equals its own offset, so the posted content shows directly which range was read.
    const std::string file = File("day.txt", "0123456789");
    struct Case {
        const char* name;
        std::string path;
        std::int32_t start, end;
        bool ok;
        const char* message;
    };
    const std::string missing = (root_ / "up" / "none").string();
    const Case cases[] = {
        {"start below 0", file, -1, 5, false, LogUpload::kRangeRefused},
        {"end at start", file, 3, 3, false, LogUpload::kRangeRefused},
        {"zero and zero", file, 0, 0, false, LogUpload::kRangeRefused},
        {"end before start", file, 5, 2, false, LogUpload::kRangeRefused},
        {"missing file", missing, 0, 5, false, LogUpload::kFileNotFound},
        {"end past the length", file, 2, 11, false, LogUpload::kEndPastFile},
        {"end at the length", file, 2, 10, true, nullptr},
    };
    // Both classes offer the same call and must agree on every row, messages included.
    const SegmentCall owners[] = {&ADLocalLog::SendFileSegmentToServer, &GameLogUtil::SendFileSegmentToServer};
    for (SegmentCall send : owners) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // Without this, the counts of exactly 1 below would include messages from earlier
            // rows.
            ClearMessages();
            EXPECT_EQ(send("r1", Url("/seg"), c.path, c.start, c.end, "f"), c.ok);
            if (c.message) {
                EXPECT_EQ(CountMessages(engine::LogType::Error, c.message), 1);
                EXPECT_FALSE(HasMessageContaining(engine::LogType::Log, "send log success"));
            } else {
                EXPECT_EQ(CountMessages(engine::LogType::Log, "send log success"), 1);
                // Waiting here keeps this result from being taken for that of a later row, as all
                // rows use the same id.
                EXPECT_EQ(AwaitResult(), std::make_pair(std::string("r1"), std::string("stored 8")));
            }
        }
    }
    const auto posts = Posts();
    // One accepted row for each of the two owners.
    ASSERT_EQ(posts.size(), 2u) << "only the two accepted ranges were posted";
    EXPECT_EQ(posts[0].content, "23456789");
}

// The file shrinks between its length and its bytes (a log cut meanwhile): the read fails, the
// call answers false with the reason logged, and nothing is posted, neither zeros nor a part.
TEST_F(UploadTest, AReadErrorGivesFalseWithNothingPosted) {
    // Wrapping the calls in a function lets three different signatures go through the same steps.
    struct Case {
        const char* name;
        std::function<bool(const std::string& file)> send;
        const char* message;
    };
    const Case cases[] = {
        {"ADLocalLog segment", [&](const std::string& f) { return ADLocalLog::SendFileSegmentToServer("r1", Url("/s"), f, 2, 8, "f"); },
         "SendFileSegmentToServer error: cannot read the file: it ended early"},
        {"GameLogUtil segment", [&](const std::string& f) { return GameLogUtil::SendFileSegmentToServer("r2", Url("/s"), f, 2, 8, "f"); },
         "SendFileSegmentToServer error: cannot read the file: it ended early"},
        {"whole file", [&](const std::string& f) { return ADLocalLog::SendFileToServer("r3", Url("/w"), f, "f"); },
         "SendFileToServer error: cannot read the file: it ended early"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each row, because the hook of the row before has cut it to 4 bytes.
        const std::string file = File("cut.txt", "0123456789");
        // The hook runs after the length is known and before the bytes are read. The length check
        // passes with 10, but of the range 2 to 8 only bytes 2 and 3 are left. The path is
        // captured by copy since the hook stays installed after this turn's variable is gone.
        LogUpload::SetBeforeReadHook([file] { fs::resize_file(file, 4); });
        ClearMessages();
        EXPECT_FALSE(c.send(file));
        EXPECT_EQ(CountMessages(engine::LogType::Error, c.message), 1);
        EXPECT_FALSE(HasMessageContaining(engine::LogType::Log, "send log success"));
    }
    LogUpload::SetBeforeReadHook(nullptr);
    // Nothing went out: a later post is the first the server sees.
    const std::string file = File("whole.txt", "abc");
    ASSERT_TRUE(ADLocalLog::SendFileSegmentToServer("r4", Url("/after"), file, 0, 3, "f"));
    EXPECT_EQ(AwaitResult().first, "r4");
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/after");
}

TEST_F(UploadTest, TheFormHoldsOneFileSectionWithTheRangesBytes) {
    // The content holds every byte value, zero included, followed by a line that looks like a form
    // boundary. Anything that treats the file as text, or ends it at a zero, would change it.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "\r\n--not a boundary\r\n";
    const std::string file = File("  20260314 ", bytes);
    // Starting at 1 leaves out just the zero byte, which is why the posted content is compared
    // with substr(1).
    ASSERT_TRUE(ADLocalLog::SendFileSegmentToServer("r2", Url("/upload/a"), file, 1, static_cast<std::int32_t>(bytes.size()), "txt"));
    EXPECT_EQ(AwaitResult().first, "r2");
    ASSERT_TRUE(ADLocalLog::SendFileToServer("r3", Url("/upload/b"), file, "whole"));
    EXPECT_EQ(AwaitResult().first, "r3");
    // The added "x" names a file that does not exist; the call is refused and the server still
    // sees two posts.
    EXPECT_FALSE(ADLocalLog::SendFileToServer("r4", Url("/upload/c"), file + "x", "whole"));

    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].path, "/upload/a");
    EXPECT_EQ(posts[0].sections, 1u);
    EXPECT_EQ(posts[0].field, "txt");
    EXPECT_EQ(posts[0].fileName, "20260314") << "surrounding blanks trimmed";
    // This is the type given for the file section itself, not the header of the whole request.
    EXPECT_EQ(posts[0].contentType, "multipart/form-data");
    EXPECT_EQ(posts[0].content, bytes.substr(1));
    EXPECT_EQ(posts[1].field, "whole");
    EXPECT_EQ(posts[1].content, bytes);
}

// The call answers true because file and range are fine and the transfer has only been started.
// That the connection failed is known later, and the result then carries the id with "error:" in
// front.
TEST_F(UploadTest, AFailedPostComesBackAsAnErrorResult) {
    const std::string file = File("f", "abc");
    ASSERT_TRUE(ADLocalLog::SendFileSegmentToServer("r5", "http://127.0.0.1:1/closed", file, 0, 3, "txt"));
    EXPECT_EQ(AwaitResult().first, "error:r5");
}

TEST_F(UploadTest, PostingTheOpenDayFileClosesItFirstAndTheNextRecordReopensIt) {
    Logger::Error("today");
    ASSERT_TRUE(GameLogUtil::IsLogFileOpen());
    const std::string day = (LogicLogDir() / GameLogUtil::LastFileName()).string();
    // The path is the very file the logger is writing to, which makes the call close it before
    // reading.
    ASSERT_TRUE(GameLogUtil::SendFileSegmentToServer("r6", Url("/d"), day, 0, 4, "txt"));
    EXPECT_FALSE(GameLogUtil::IsLogFileOpen());
    EXPECT_EQ(AwaitResult().first, "r6");
    Logger::Error("later");
    EXPECT_TRUE(GameLogUtil::IsLogFileOpen());
    // The later record is in the same file, so reopening continues that day's log and does not
    // start another.
    EXPECT_NE(coretest::ReadFile(day).find("@@later"), std::string::npos);
}

TEST_F(UploadTest, TheSegmentAroundAMomentGoesToTheScriptsAddress) {
    // Three blocks an hour apart, so that the moment asked for has a neighbour on either side that
    // must not be sent.
    At(10, 0);
    ADLocalLog* log = Create();
    Block({"ten o'clock"});
    At(11, 0);
    Block({"eleven"});
    At(12, 0);
    Block({"noon"});
    // {0} is filled with the user passed to the call and {1} with the day in the form 20260314.
    ADLocalLog::SetLogUrl(Url("/log/{0}/{1}"));
    log->SendSegmentLogFile("u7", Seconds(11, 30));
    // The caller passes no id; these uploads come back under a fixed one.
    EXPECT_EQ(AwaitResult().first, "SendLog");
    const auto posts = Posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/log/u7/20260314");
    EXPECT_EQ(posts[0].field, "txt");
    // 11:30 lies between the blocks of 11:00 and 12:00, and the segment is the earlier one, with
    // its time line and without the blocks around it.
    EXPECT_EQ(posts[0].content, "11:00:00\neleven\n");
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Warning, "/log/u7/20260314"));

    ClearMessages();
    // 86400 seconds is one day, which moves the moment to the same time on 13 March.
    log->SendSegmentLogFile("u", Seconds(11, 30) - 86400);  // a day without entries
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Error, "SendSegmentLog Error, not found time=03/13/2026 11:30:00"));
    ADLocalLog::SetLogUrl("");
    EXPECT_THROW(log->SendSegmentLogFile("u", Seconds(11, 30)), std::logic_error);
    // Still the one post from the start: neither the day without entries nor the call that threw
    // has sent anything.
    EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(UploadTest, TheWholeDayGoesToTheUploaderUnderAPathWhoseAccountNamesOneFolder) {
    std::vector<std::string> events;
    // The sink writes to a local variable of this test, so it must not stay installed after it;
    // TearDown() removes it.
    NativeUtils::SetSink([&](const std::string& json) { events.push_back(json); });
    // The product name becomes the first folder of the target path, with its blank turned into an
    // underscore.
    engine::Application::SetProductName("Radav Game");
    Zt::ZtFileUpload::Init(1, Url("/upload"));
    const std::string file = File("20260314", "log text");
    EXPECT_FALSE(GameLogUtil::SendFileToServer("i", "u", "acc", file, "f", 0, 0)) << "(0, 0) is refused";
    EXPECT_EQ(CountMessages(engine::LogType::Error, LogUpload::kRangeRefused), 1);
    EXPECT_FALSE(GameLogUtil::SendFileToServer("i", "u", "acc", file + "x", "f", 0, 1));
    EXPECT_TRUE(Posts().empty());
    EXPECT_TRUE(events.empty());

    // The upload puts the time in seconds into the file name. It is taken from the test's clock
    // here, so the full name can be predicted.
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(clock_->WallNow().time_since_epoch()).count();
    struct Case {
        std::string account, folder;
    };
    // An account must not add or leave a folder level. Blanks and both kinds of slash become
    // underscores, so "../up" turns into the single name ".._up". A bare ".." has no slash to
    // replace and would still mean the parent folder, so it becomes "_" as a whole.
    const Case cases[] = {{"my acc", "my_acc"}, {"../up", ".._up"}, {"..", "_"}, {"a\\b", "a_b"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.account);
        const std::size_t before = events.size();
        // The range 0 to 1 does not cut the file here as it would in a segment call: all 8 bytes
        // of "log text" arrive.
        ASSERT_TRUE(GameLogUtil::SendFileToServer("i", "u", c.account, file, "f", 0, 1));
        // The uploader reads, hashes and posts over several frames.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The outcome comes through the event sink and not through the HTTP result handler, so
        // AwaitResult() cannot be used for it.
        while (events.size() == before && std::chrono::steady_clock::now() < limit) {
            engine::Engine::Get().Step(0.01f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(events.size(), before + 1);
        const auto posts = Posts();
        // Each upload makes exactly one post and one event, so both lists grow in step and back()
        // belongs to this row.
        ASSERT_EQ(posts.size(), before + 1);
        EXPECT_EQ(posts.back().path, "/upload");
        EXPECT_EQ(posts.back().folder, "Radav_Game/" + c.folder);
        EXPECT_EQ(posts.back().field, "file");
        EXPECT_EQ(posts.back().fileName, c.folder + "_20260314_" + std::to_string(now) + ".txt");
        EXPECT_EQ(posts.back().content, "log text");
    }
    // One event for each of the four accounts; the two refused calls at the top raised none.
    ASSERT_EQ(events.size(), 4u);
    const auto event = nlohmann::json::parse(events[0]);
    EXPECT_EQ(event["Method"], "ZtLogUploadResult");
    EXPECT_EQ(event["success"], true);
    EXPECT_EQ(event["msg"], "stored 8") << "the reply body";
}

}  // namespace
