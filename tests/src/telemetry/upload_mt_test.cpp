// The file uploader against the local upload endpoint: the checks in order, the form, the tries
// 1 s of real time apart, the failure rule on a manual clock, the 100 MiB limit with a sparse
// file, and a callback that runs exactly once on every path.

#include "support/ZtFixture.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/Util.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/WebRequest.h"

namespace zttest {
namespace {

using Zt::ZtFileUpload;

// Drives the static interface of ZtFileUpload and compares what its callbacks report with what the
// fixture's server recorded. The usual path is Init, which points the uploader at that server,
// then UploadFile with the callback of an Outcome, then Finish, which runs frames until the
// callback has fired; after that the requests, log lines and fail count are checked. Refused
// uploads skip Finish, because their callback has already run when UploadFile returns. App id,
// address, fail count and the sending switch belong to the uploader and not to one upload, so
// uploads in one test affect each other, and the first test relies on starting before any Init.
std::string Md5(std::string_view bytes) { return ScriptFramework::Util::md5(bytes); }

// The calls are counted rather than flagged, so that a second callback for the same upload shows
// up as 2 instead of passing unseen.
struct Outcome {
    int calls = 0;
    bool success = false;
    std::string msg;
    // The lambda holds the address of this Outcome. The object must therefore stay where it is and
    // outlive the upload; a copy or a moved Outcome would not receive the result.
    ZtFileUpload::UploadCallback Callback() {
        return [this](bool ok, const std::string& m) {
            ++calls;
            success = ok;
            msg = m;
        };
    }
};

class UploadTest : public ZtTest {
protected:
    void Init() { ZtFileUpload::Init(2011, server_.Url("/upload")); }
    // Runs frames until the outcome has its call, then a few more to see that no second comes.
    void Finish(Outcome& outcome) {
        // A failing ASSERT leaves only this helper, not the test that called it. After a time-out
        // the caller goes on with success false and an empty message, so further failures in the
        // same test may just follow from this one.
        ASSERT_TRUE(RunUntil([&] { return outcome.calls > 0; }));
        RunFor(0.5f);
        EXPECT_EQ(outcome.calls, 1);
    }
    // ftruncate sets the length without writing data, so the file reads as zeros and takes up
    // hardly any disk space. The checks are EXPECT and not ASSERT because the ASSERT macros return
    // without a value and do not compile in a function that returns a string.
    std::string SparseFile(const std::string& name, off_t size) {
        const std::string path = folder_ + name;
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        return path;
    }
};

TEST_F(UploadTest, RefusalsCallBackAtOnceInCheckOrderAndSendNothing) {
    const std::string file = WriteFile("a.txt", "abc");
    {
        // This block has to stay ahead of Init() below, since only an uninitialised uploader gives
        // this answer. Both overloads, file and buffer, are tried with otherwise valid arguments.
        Outcome o;
        ZtFileUpload::UploadFile("p/a.txt", file, o.Callback());
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.msg, ZtFileUpload::kNotInitialized);
        Outcome b;
        ZtFileUpload::UploadFile("p/a.txt", std::vector<std::uint8_t>{1, 2}, b.Callback());
        EXPECT_EQ(b.msg, ZtFileUpload::kNotInitialized);
    }
    Init();
    struct Case {
        const char* name;
        std::string target;
        std::string local;
        std::string expected;
    };
    // Rows with two faults pin the order of the checks: "../x" together with a missing file must
    // report the unsafe path, not the missing file. The NUL row passes its length of 8 explicitly;
    // without it the string would end at "p/a", which is an acceptable path, and the row would
    // test nothing.
    const Case cases[] = {
        {"no target", "", file, ZtFileUpload::kInvalidFileParameters},
        {"no local path", "p/a.txt", "", ZtFileUpload::kInvalidFileParameters},
        {"an invalid target is refused before an unsafe one", "", "", ZtFileUpload::kInvalidFileParameters},
        {"leading slash", "/p/a.txt", file, ZtFileUpload::kUnsafeTargetPath},
        {"empty part", "p//a.txt", file, ZtFileUpload::kUnsafeTargetPath},
        {"trailing slash", "p/a/", file, ZtFileUpload::kUnsafeTargetPath},
        {"dot part", "p/./a.txt", file, ZtFileUpload::kUnsafeTargetPath},
        {"dot-dot part", "p/../a.txt", file, ZtFileUpload::kUnsafeTargetPath},
        {"only dot-dot", "..", file, ZtFileUpload::kUnsafeTargetPath},
        {"backslash", "p\\..\\a.txt", file, ZtFileUpload::kUnsafeTargetPath},
        {"NUL", std::string("p/a\0.txt", 8), file, ZtFileUpload::kUnsafeTargetPath},
        {"an unsafe target is refused before a missing file", "../x", file + ".missing", ZtFileUpload::kUnsafeTargetPath},
        {"missing file", "p/a.txt", file + ".missing", ZtFileUpload::kFileMissing},
        {"a folder is no file", "p/a.txt", folder_, ZtFileUpload::kFileMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o;
        ZtFileUpload::UploadFile(c.target, c.local, o.Callback());
        EXPECT_EQ(o.calls, 1);
        EXPECT_FALSE(o.success);
        EXPECT_EQ(o.msg, c.expected);
    }
    // An empty buffer is refused as invalid data, unlike an empty file, which a later test
    // uploads. The third row has valid data, so only its target can be the reason for the refusal.
    const std::pair<std::string, std::vector<std::uint8_t>> buffers[] = {
        {"", {1}}, {"p/a.txt", {}}, {"p/../a.txt", {1}}};
    const std::string bufferExpected[] = {ZtFileUpload::kInvalidDataParameters, ZtFileUpload::kInvalidDataParameters,
                                          ZtFileUpload::kUnsafeTargetPath};
    for (std::size_t i = 0; i < std::size(buffers); ++i) {
        Outcome o;
        ZtFileUpload::UploadFile(buffers[i].first, buffers[i].second, o.Callback());
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.msg, bufferExpected[i]) << i;
    }
    ZtFileUpload::UploadFile("p/a.txt", std::vector<std::uint8_t>{});  // no callback: nothing to call
    // The refusals have already called back; these frames give a request that was started by
    // mistake time to reach the server before the count is read.
    RunFor(0.5f);
    EXPECT_EQ(server_.Count("/upload"), 0u);
    EXPECT_EQ(ZtFileUpload::FailCount(), 0) << "refusals are not counted";
}

TEST_F(UploadTest, SafeTargetPathsAreRelativePathsOfNamedParts) {
    // Only a part that is exactly "." or ".." is refused. Names that merely begin or end with
    // dots, such as "..a" and "a...", are ordinary names, so a plain search for ".." would be too
    // strict.
    for (const char* safe : {"a.txt", "p/acc/a_1.txt", "..a/b", "p/.hidden", "a.../b"}) {
        EXPECT_TRUE(ZtFileUpload::IsSafeTargetPath(safe)) << safe;
    }
    for (const char* unsafe : {"", "/", "/a", "a/", "a//b", ".", "./a", "a/.", "a/..", "a\\b"}) {
        EXPECT_FALSE(ZtFileUpload::IsSafeTargetPath(unsafe)) << unsafe;
    }
}

TEST_F(UploadTest, TheFormCarriesAppIdPathMd5AndTheFileInOrder) {
    Init();
    struct Case {
        std::string target;
        std::string path;
        std::string fileName;
    };
    // The target is split at its last slash: the left side becomes the path field and the right
    // side the file name of the part. A target without a slash, such as "day.txt", is sent with
    // the path "/".
    const Case cases[] = {{"Radav/acc/acc_20260314_1767000000.txt", "Radav/acc", "acc_20260314_1767000000.txt"},
                          {"day.txt", "/", "day.txt"}};
    // Control bytes and a line break show that the content is carried as raw bytes. The space
    // after \x02 ends the escape; a "b" directly behind it would be read as another hex digit.
    const std::string content = "12:00:00@@line\n\x01\x02 bytes";
    const std::string file = WriteFile("day.txt", content);
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Outcome o;
        ZtFileUpload::UploadFile(c.target, file, o.Callback());
        EXPECT_EQ(o.calls, 0) << "an accepted upload calls back later";
        Finish(o);
        EXPECT_TRUE(o.success);
        EXPECT_EQ(o.msg, "stored /upload") << "the reply body as text";
        const auto requests = server_.Requests("/upload");
        // The server keeps the requests of earlier rows, so the expected size grows from 1 to 2
        // and the last entry is the one that belongs to this row.
        ASSERT_EQ(requests.size(), ++seen);
        const Request& r = requests.back();
        EXPECT_EQ(r.Names(), (std::vector<std::string>{"appId", "path", "fileMD5", "file"}));
        EXPECT_EQ(r.Field("appId"), "2011");
        EXPECT_EQ(r.Field("path"), c.path);
        EXPECT_EQ(r.Field("fileMD5"), Md5(content));
        ASSERT_NE(r.Find("file"), nullptr);
        EXPECT_EQ(r.Find("file")->fileName, c.fileName);
        EXPECT_EQ(r.Find("file")->contentType, "application/octet-stream");
        EXPECT_EQ(r.Find("file")->content, content);
        EXPECT_EQ(r.Header("User-Agent"), "ztfileupload");
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the boundary itself free.
        EXPECT_EQ(r.Header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
        EXPECT_TRUE(Logged(engine::LogType::Log, "ZtFileUpload: Calculated MD5=" + Md5(content)));
        EXPECT_TRUE(Logged(engine::LogType::Log, "ZtFileUpload: Sending appId=2011, path=" + c.path + ", fileName=" +
                                                     c.fileName + ", MD5=" + Md5(content)));
    }
}

// Other tests compare the uploader's digest with this helper. Fixed, well-known digests tie the
// helper down, so that a fault shared by both sides could not cancel out.
TEST_F(UploadTest, Md5IsLowerCaseHexOfTheBytes) {
    EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST_F(UploadTest, AnEmptyFileIsUploadedAndABufferGoesOutAsGiven) {
    Init();
    Outcome empty;
    ZtFileUpload::UploadFile("p/empty.txt", WriteFile("empty.txt", ""), empty.Callback());
    Finish(empty);
    EXPECT_TRUE(empty.success);
    Outcome buffer;
    // NUL, 255, line feed and carriage return are bytes that text handling would cut off or
    // convert. The expected strings below give the length 4, since without it they would end at
    // the leading NUL and be empty.
    ZtFileUpload::UploadFile("p/b.bin", std::vector<std::uint8_t>{0, 255, 10, 13}, buffer.Callback());
    Finish(buffer);
    EXPECT_TRUE(buffer.success);
    const auto requests = server_.Requests("/upload");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Field("fileMD5"), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(requests[0].Find("file")->content, "");
    EXPECT_EQ(requests[1].Find("file")->content, std::string("\0\xff\n\r", 4));
    EXPECT_EQ(requests[1].Field("fileMD5"), Md5(std::string("\0\xff\n\r", 4)));
}

TEST_F(UploadTest, FailFailOkMakesThreeRequestsOneSecondOfRealTimeApartEvenWhenTheGameIsPaused) {
    Init();
    // With a time scale of 0, a wait measured in scaled time would never end, and the loop below
    // would run into its 30 s limit.
    engine::Time::SetTimeScale(0.0f);  // game time stands still; the tries go on
    server_.Script("/upload", {500, 503, 200});
    Outcome o;
    ZtFileUpload::UploadFile("p/a.txt", WriteFile("a.txt", "abc"), o.Callback());
    // The clock stands still while a request is out, so the gaps below are the waits alone.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (o.calls == 0 && std::chrono::steady_clock::now() < limit) {
        // A frame of 0 s while a request is pending keeps the server's speed out of the
        // measurement; otherwise each frame adds 0.05 s. The 1 s wait is thus rounded up to whole
        // frames, and the upper bound of 1.1 s leaves two of them as slack.
        Frame(engine::WebRequest::PendingCount() > 0 ? 0.0f : 0.05f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Finish(o);
    EXPECT_TRUE(o.success);
    EXPECT_EQ(server_.Count("/upload"), 3u);
    EXPECT_EQ(ZtFileUpload::FailCount(), 0);
    EXPECT_TRUE(ZtFileUpload::SendingEnabled());
    const auto sends = LinesStartingWith("ZtFileUpload: Sending");
    ASSERT_EQ(sends.size(), 3u) << "a form built for each try";
    for (std::size_t i = 1; i < sends.size(); ++i) {
        const double gap = sends[i].clock - sends[i - 1].clock;
        EXPECT_GE(gap, 1.0) << "try " << i;
        EXPECT_LT(gap, 1.0 + 0.1) << "try " << i;
    }
    for (const auto& r : server_.Requests("/upload")) EXPECT_EQ(r.Find("file")->content, "abc");
    // The two tries that failed leave no error line, because the upload as a whole succeeded.
    EXPECT_TRUE(LinesStartingWith("ZtFileUpload: Upload failed").empty());
}

TEST_F(UploadTest, ThreeFailedTriesCallBackWithTheErrorCountOnceAndLogAnError) {
    Init();
    server_.Script("/upload", {500, 500, 500});
    Outcome o;
    ZtFileUpload::UploadFile("p/a.txt", WriteFile("a.txt", "abc"), o.Callback());
    Finish(o);
    EXPECT_FALSE(o.success);
    EXPECT_FALSE(o.msg.empty());
    // Two seconds is longer than the 1 s wait between tries, so a fourth try would have reached
    // the server by the time the requests are counted.
    RunFor(2.0f);
    EXPECT_EQ(server_.Count("/upload"), 3u) << "and no fourth";
    // The count goes up once for each failed upload, not for each failed try: three refused
    // requests give 1.
    EXPECT_EQ(ZtFileUpload::FailCount(), 1);
    EXPECT_TRUE(ZtFileUpload::SendingEnabled());
    const auto failed = LinesStartingWith("ZtFileUpload: Upload failed - Error: ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].type, engine::LogType::Error);
    EXPECT_EQ(failed[0].message,
              "ZtFileUpload: Upload failed - Error: " + o.msg + ", Response Code: 500, Response: refused");
}

TEST_F(UploadTest, NoServerFailsLikeAnErrorStatus) {
    // The address is on the local machine at a port where no server is expected, so the connection
    // itself fails. No HTTP reply arrives, which is why the logged response code is 0. The
    // fixture's Init() is bypassed because it would set the working address.
    ZtFileUpload::Init(1, "http://127.0.0.1:1/upload");
    Outcome o;
    ZtFileUpload::UploadFile("p/a.txt", WriteFile("a.txt", "abc"), o.Callback());
    Finish(o);
    EXPECT_FALSE(o.success);
    EXPECT_FALSE(o.msg.empty());
    EXPECT_EQ(ZtFileUpload::FailCount(), 1);
    ASSERT_EQ(LinesStartingWith("ZtFileUpload: Upload failed").size(), 1u);
    EXPECT_NE(LinesStartingWith("ZtFileUpload: Upload failed")[0].message.find("Response Code: 0, Response: "),
              std::string::npos);
}

TEST_F(UploadTest, ATryThatRunsPastTheTimeOutFails) {
    Init();
    ZtFileUpload::SetTimeout(1);
    EXPECT_EQ(ZtFileUpload::Timeout(), 1);
    // The reply is held back for 1.6 s against a limit of 1 s, a margin wide enough that
    // scheduling delays do not decide the result.
    server_.Delay("/upload", std::chrono::milliseconds(1600));
    Outcome o;
    ZtFileUpload::UploadFile("p/a.txt", WriteFile("a.txt", "abc"), o.Callback());
    Finish(o);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(ZtFileUpload::FailCount(), 1);
}

TEST_F(UploadTest, FiveFailedUploadsSwitchSendingOffUntilSixtySecondsAfterTheLastFailure) {
    Init();
    const std::string file = WriteFile("a.txt", "abc");
    // Five uploads of three tries each use up exactly 15 scripted replies.
    server_.Script("/upload", std::vector<int>(15, 500));
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ZtFileUpload::SendingEnabled());
        Outcome o;
        ZtFileUpload::UploadFile("p/a.txt", file, o.Callback());
        Finish(o);
        EXPECT_FALSE(o.success);
        EXPECT_EQ(ZtFileUpload::FailCount(), i + 1);
    }
    EXPECT_EQ(server_.Count("/upload"), 15u);
    EXPECT_FALSE(ZtFileUpload::SendingEnabled());
    const int lastFail = ZtFileUpload::LastFailTime();
    EXPECT_LE(lastFail, engine::Time::unscaledTime());
    // Truncation takes off less than a second, and Finish runs another half second of frames after
    // the callback, hence the margin of 1.5. A failure at 42.7 is stored as 42 and is read here at
    // about 43.2.
    EXPECT_GT(lastFail, engine::Time::unscaledTime() - 1.5) << "the truncated unscaled seconds of the last failure";

    // Refused until 60 s of unscaled time after the last failure.
    while (engine::Time::unscaledTime() + 0.5 < lastFail + 60.0) Frame(0.5f);
    // The loop above stops within the last half second of the pause. With a last failure at 42 the
    // clock is now at 101.5 or later but still short of 102, so the refusal is tested close to its
    // limit.
    Outcome refused;
    ZtFileUpload::UploadFile("p/a.txt", file, refused.Callback());
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.msg, ZtFileUpload::kDisabled);
    Outcome refusedBuffer;
    ZtFileUpload::UploadFile("p/a.txt", std::vector<std::uint8_t>{1}, refusedBuffer.Callback());
    EXPECT_EQ(refusedBuffer.msg, ZtFileUpload::kDisabled);

    // One upload is let through; it fails and the pause starts again.
    while (engine::Time::unscaledTime() < lastFail + 60.0) Frame(0.5f);
    server_.Script("/upload", {500, 500, 500});
    Outcome again;
    ZtFileUpload::UploadFile("p/a.txt", file, again.Callback());
    EXPECT_EQ(again.calls, 0) << "let through";
    // The end of the pause admits an upload but leaves the switch off; only a success turns it on.
    // The failure of this upload takes the count from 5 to 6, so the count does not start over
    // either, and the next call is refused at once.
    EXPECT_FALSE(ZtFileUpload::SendingEnabled()) << "passing the pause does not switch sending on";
    Finish(again);
    EXPECT_FALSE(again.success);
    EXPECT_EQ(ZtFileUpload::FailCount(), 6);
    Outcome refusedAgain;
    ZtFileUpload::UploadFile("p/a.txt", file, refusedAgain.Callback());
    EXPECT_EQ(refusedAgain.msg, ZtFileUpload::kDisabled);

    // After the next pause, a success switches sending on again and clears the count.
    const int secondFail = ZtFileUpload::LastFailTime();
    while (engine::Time::unscaledTime() < secondFail + 60.0) Frame(0.5f);
    Outcome ok;
    ZtFileUpload::UploadFile("p/a.txt", file, ok.Callback());
    Finish(ok);
    EXPECT_TRUE(ok.success);
    EXPECT_TRUE(ZtFileUpload::SendingEnabled());
    EXPECT_EQ(ZtFileUpload::FailCount(), 0);
    // A second upload right after the success shows that sending is really on again, and that the
    // first was not just one more upload let through after a pause.
    Outcome next;
    ZtFileUpload::UploadFile("p/a.txt", file, next.Callback());
    EXPECT_EQ(next.calls, 0) << "accepted at once";
    Finish(next);
}

TEST_F(UploadTest, AFileOfExactlyOneHundredMebibytesIsSentAndOneByteMoreIsRefused) {
    Init();
    // One byte over the limit is refused inside UploadFile, before any frame runs, so the single
    // request expected at the end can only come from the exact file.
    const std::string larger = SparseFile("larger.bin", ZtFileUpload::MaxFileSize + 1);
    Outcome refused;
    ZtFileUpload::UploadFile("p/larger.bin", larger, refused.Callback());
    EXPECT_EQ(refused.calls, 1);
    EXPECT_EQ(refused.msg, ZtFileUpload::kTooLarge);
    std::filesystem::remove(larger);

    const std::string exact = SparseFile("exact.bin", ZtFileUpload::MaxFileSize);
    Outcome o;
    ZtFileUpload::UploadFile("p/exact.bin", exact, o.Callback());
    Finish(o);
    EXPECT_TRUE(o.success) << o.msg;
    const auto requests = server_.Requests("/upload");
    ASSERT_EQ(requests.size(), 1u);
    const Part* part = requests[0].Find("file");
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->content.size(), static_cast<std::size_t>(ZtFileUpload::MaxFileSize));
    // No byte other than NUL is found, which together with the size shows that the whole file
    // arrived unchanged.
    EXPECT_EQ(part->content.find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(requests[0].Field("fileMD5"), "2f282b84e7e608d5852449ed940bfc51") << "MD5 of 100 MiB of zeros";
}

TEST_F(UploadTest, AFileThatCannotBeReadCallsBackOnceWithTheReason) {
    Init();
    // A regular file that exists and whose read fails at once (offset 0 of the process's own
    // memory is never mapped).
    Outcome o;
    // On Linux this path passes the checks made inside UploadFile, so the failure comes up only
    // when the content is read. That is why the callback has not run yet on the next line, unlike
    // with a refusal.
    ZtFileUpload::UploadFile("p/mem.bin", "/proc/self/mem", o.Callback());
    EXPECT_EQ(o.calls, 0);
    Finish(o);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.msg.rfind("Failed to read file: ", 0), 0u) << o.msg;
    EXPECT_GT(o.msg.size(), std::string("Failed to read file: ").size()) << "with the reason";
    EXPECT_EQ(server_.Count("/upload"), 0u);
    EXPECT_EQ(ZtFileUpload::FailCount(), 0) << "nothing is counted";
}

TEST_F(UploadTest, AFailingHashTaskCallsBackOnceWithTheException) {
    Init();
    // The failure is armed for the next hash only, so this must come before UploadFile, which may
    // start hashing straight away.
    ZtFileUpload::FailNextHashForTests("out of memory");
    Outcome o;
    ZtFileUpload::UploadFile("p/a.bin", std::vector<std::uint8_t>{1, 2, 3}, o.Callback());
    EXPECT_EQ(o.calls, 0) << "the outcome comes in a later frame, however quick the pool";
    Finish(o);
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.msg, "Upload exception: out of memory");
    EXPECT_EQ(server_.Count("/upload"), 0u);
}

TEST_F(UploadTest, ASuccessCallbackThatThrowsIsNotCalledASecondTime) {
    Init();
    int calls = 0;
    ZtFileUpload::UploadFile("p/a.bin", std::vector<std::uint8_t>{1}, [&calls](bool, const std::string&) {
        // The count is raised before the throw so that it survives the exception. If the exception
        // were treated as a failed upload, the callback would run again with false and the count
        // would reach 2.
        ++calls;
        throw std::runtime_error("handler broke");
    });
    ASSERT_TRUE(RunUntil([&] { return calls > 0; }));
    RunFor(0.5f);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(Logged(engine::LogType::Error, "ZtFileUpload: the upload callback failed: handler broke"));
}

TEST_F(UploadTest, InitOnceOnAKeptObjectThatIsRecreatedWhenLost) {
    Init();
    // The second Init is ignored as a whole: neither the app id nor the address may change, and
    // only a log line tells of it.
    ZtFileUpload::Init(7, "http://elsewhere/upload");
    EXPECT_TRUE(Logged(engine::LogType::Log, "ZtFileUpload already initialized"));
    EXPECT_EQ(ZtFileUpload::AppId(), 2011);
    EXPECT_EQ(ZtFileUpload::UploadPath(), server_.Url("/upload"));
    EXPECT_EQ(ZtFileUpload::Timeout(), ZtFileUpload::DefaultTimeout);
    ASSERT_NE(ZtFileUpload::component(), nullptr);
    engine::GameObject* host = ZtFileUpload::component()->gameObject();
    EXPECT_EQ(host->name(), "ZtFileUpload");
    engine::SceneManager::LoadScene("Other");
    Frame();
    ASSERT_NE(ZtFileUpload::component(), nullptr) << "kept across scene loads";

    // Destroying the host object takes the component with it. The next UploadFile builds a new
    // one, and its success without another Init shows that the app id and address are not lost
    // with the component.
    engine::DestroyImmediate(ZtFileUpload::component()->gameObject());
    EXPECT_EQ(ZtFileUpload::component(), nullptr);
    Outcome o;
    ZtFileUpload::UploadFile("p/a.bin", std::vector<std::uint8_t>{1}, o.Callback());
    EXPECT_TRUE(Logged(engine::LogType::Log, "ZtFileUpload component was null, recreating..."));
    EXPECT_TRUE(Logged(engine::LogType::Log, "ZtFileUpload component recreated: True"));
    ASSERT_NE(ZtFileUpload::component(), nullptr);
    Finish(o);
    EXPECT_TRUE(o.success);
}

TEST_F(UploadTest, UploadsRunSideBySideAndShareTheCount) {
    Init();
    server_.Script("/upload", std::vector<int>(9, 500));
    // The vector gets its full size before any callback is taken. Growing it later could move the
    // elements and leave the callbacks with stale addresses.
    std::vector<Outcome> outcomes(3);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        ZtFileUpload::UploadFile("p/" + std::to_string(i) + ".bin", std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)},
                                 outcomes[i].Callback());
    }
    ASSERT_TRUE(RunUntil([&] {
        for (const auto& o : outcomes) {
            if (o.calls == 0) return false;
        }
        return true;
    }));
    RunFor(0.5f);
    for (const auto& o : outcomes) {
        EXPECT_EQ(o.calls, 1);
        EXPECT_FALSE(o.success);
    }
    EXPECT_EQ(server_.Count("/upload"), 9u);
    // Three uploads of three tries make nine requests but only three counted failures, which stays
    // below the five that switch sending off.
    EXPECT_EQ(ZtFileUpload::FailCount(), 3);
}

}  // namespace
}  // namespace zttest
