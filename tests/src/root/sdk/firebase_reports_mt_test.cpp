// The two push reports against a local HTTP server on 127.0.0.1 that records what arrives.

#include <httplib.h>

#include <mutex>
#include <thread>

#include "outside_services_fixture.h"
#include "sdk/FirebaseMessageUtil.h"

namespace {

using namespace sdktest;

// One request as the handler saw it; a request that never reached the server leaves no entry.
struct Received {
    std::string path;
    std::string body;
    std::string contentType;
};

// The server runs on thread_ while the test body runs on the main thread, so received_ and answer_
// are shared between threads and mutex_ guards both.
class ReportsTest : public OutsideServicesTest {
protected:
    void SetUp() override {
        OutsideServicesTest::SetUp();
        // The pattern takes a single path segment, so /device and /click share this handler and
        // the stored path tells them apart.
        server_.Post(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            received_.push_back({req.path, req.body, req.get_header_value("Content-Type")});
            res.set_content(answer_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // The port is bound before the thread starts, so Url() is usable at once; the wait below
        // keeps a test from stopping the server before it listens.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    void TearDown() override {
        server_.stop();
        // stop() makes listen_after_bind return, which lets the join finish. A test may have
        // joined already, and joining again would throw.
        if (thread_.joinable()) thread_.join();
        OutsideServicesTest::TearDown();
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Returns a copy made under the lock, so callers can index it while the handler goes on
    // appending.
    std::vector<Received> Got() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void Answer(std::string json) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(json);
    }
    FirebaseMessageUtil& Messages() { return *FirebaseMessageUtil::Instance(); }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<Received> received_;
    std::string answer_ = R"({"code":0,"message":"ok","data":""})";
};

TEST_F(ReportsTest, TheDeviceReportPostsTheJsonUnchangedAndLogsANonZeroCode) {
    const std::string body = R"({"token":"t","device":"Pixel 8","lang":"pt"})";
    Messages().EquipmentPost(Url("/device"), body);
    // The handler records the request and fills its reply under one lock, so once this sees the
    // entry, the new answer below can't alter the first reply.
    ASSERT_TRUE(StepUntil([&] { return Got().size() == 1; }));
    EXPECT_EQ(Got()[0].body, body);
    EXPECT_EQ(Got()[0].contentType, "application/json");
    Answer(R"({"code":17,"message":"bad","data":""})");
    Messages().EquipmentPost(Url("/device"), body);
    ASSERT_TRUE(StepUntil([&] { return LoggedWith("The device failed to report, the error code17"); }));
    // The reply arrived over HTTP and carried code 17, so the transport warning must stay absent.
    EXPECT_FALSE(LoggedWith("Equipment reporting failed."));
}

TEST_F(ReportsTest, TheClickReportSendsTheTraceIdOnceAndEmptiesIt) {
    firebase_->DeliverMessage({{{"traceId", "trace-42"}}});
    Step();
    Messages().NotificationClickPost(Url("/click"));
    EXPECT_EQ(Messages().traceId(), "") << "emptied before the request is sent";
    ASSERT_TRUE(StepUntil([&] { return Got().size() == 1; }));
    EXPECT_EQ(Got()[0].path, "/click");
    EXPECT_EQ(Got()[0].body, "trace-42");
    EXPECT_EQ(Got()[0].contentType, "text/plain");
    Messages().NotificationClickPost(Url("/click"));
    EXPECT_TRUE(LoggedWith("Notification reporting failed: traceId is empty"));
    Answer(R"({"code":3})");
    firebase_->DeliverMessage({{{"traceId", "trace-43"}}});
    Step();
    Messages().NotificationClickPost(Url("/click"));
    ASSERT_TRUE(StepUntil([&] { return LoggedWith("The device failed to Notification report, the error code3"); }));
    // Two requests from three clicks: trace-42 and trace-43 were sent, and the click with an empty
    // id added none.
    EXPECT_EQ(Got().size(), 2u);
}

TEST_F(ReportsTest, ATransportFailureIsOnlyLogged) {
    // With the server stopped, Url() still names the old port, so the reports below get no answer.
    // Joining here leaves thread_ unjoinable, which TearDown checks for.
    server_.stop();
    thread_.join();
    Messages().EquipmentPost(Url("/device"), R"({"a":"b"})");
    ASSERT_TRUE(StepUntil([&] { return LoggedWith("Warning: Equipment reporting failed."); }));
    firebase_->DeliverMessage({{{"traceId", "t"}}});
    Step();
    Messages().NotificationClickPost(Url("/click"));
    ASSERT_TRUE(StepUntil([&] { return LoggedWith("Warning: Notification reporting failed."); }));
}

}  // namespace
