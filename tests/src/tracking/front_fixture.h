/*
 * Runs the tracking code against an HTTP server inside the test process, with answers a test can
 * script and requests it can read back. A test reports events and then steps frames until a
 * condition holds; the frames move the manual clock and drive the uploads, while the handlers
 * record each body on a server thread. Tracking state sits in statics, so it is cleared around
 * each test and on a simulated restart, whereas the server and what it recorded carry on.
 */
#pragma once
// The tracking front against a local endpoint started by the fixture: batch, user-property and
// health routes with scripted statuses and "Date", real SQLite files and the manual clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/engine/support/local_server.h"
#include "tracking/OvraDeviceFingerprint.h"
#include "tracking/OvraTracking.h"
#include "tracking/OvraTrackingCache.h"
#include "tracking_env.h"

using Wexo_SDK::OvraTracking;
using Wexo_SDK::OvraTrackingCache;
using Wexo_SDK::Singleton;
using Wexo_SDK::UpdateState;
using json = nlohmann::ordered_json;

namespace trackingtest {

// 1'700'000'000 gives "Tue, 14 Nov 2023 22:13:20 GMT", the form an HTTP Date header takes.
inline std::string HttpDate(std::int64_t unix) {
    std::time_t t = static_cast<std::time_t>(unix);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}

inline void ResetTracking() {
    OvraTracking::userId = 0;
    OvraTracking::ReportPostUrl.clear();
    OvraTracking::ReportHealthyUrl.clear();
    OvraTracking::s_reportBatchCount = 30;
    OvraTracking::s_reportBatchIntervalSeconds = 15;
    OvraTrackingCache::_publicString.clear();
    Singleton<OvraTrackingCache>::ResetStatic();
    Wexo_SDK::OvraDeviceFingerprint::ClearCache();
}

class Front : public TrackingEnv {
protected:
    void SetUp() override {
        ResetTracking();
        TrackingEnv::SetUp();
        auto& s = server_.server();
        s.Post(R"(/report.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            if (req.has_param("user")) {
                userPosts_.push_back({req.get_param_value("uid"), req.body});
                res.status = userStatus_;
                return;
            }
            batches_.push_back(req.body);
            contentTypes_.push_back(req.get_header_value("Content-Type"));
            // The first status answers this batch and is then removed, except that the last one
            // stays: {500, 200} refuses one batch and accepts the rest, {500} refuses all of them,
            // and an empty list means 200.
            res.status = statuses_.empty() ? 200 : statuses_.front();
            if (!statuses_.empty() && statuses_.size() > 1) statuses_.erase(statuses_.begin());
        });
        s.Get("/healthy", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++healthChecks_;
            // An empty date_ sends no header, "shift" sends the device time plus shift_, and other
            // text goes out unchanged, so a malformed date can be tried.
            if (!date_.empty()) res.set_header("Date", date_ == "shift" ? HttpDate(deviceNow_ + shift_) : date_);
            res.status = 200;
        });
        server_.Start();
    }
    void TearDown() override {
        if (HasFailure() && getenv("TRK_DEBUG")) {
            std::lock_guard lock(lock_);
            for (const auto& [t, m] : messages_) fprintf(stderr, "LOG %s\n", m.c_str());
        }
        // The engine stops before the statics are cleared, and the server stops last, so it still
        // answers while the engine shuts down.
        StopEngine();
        ResetTracking();
        TrackingEnv::TearDown();
        server_.Stop();
    }
    // Frames with the clock moving `seconds` each, waiting briefly for the transfer thread.
    void Run(double seconds, int frames) {
        for (int i = 0; i < frames; ++i) {
            clock_->Advance(seconds);
            // Kept in an atomic because the health handler reads it on a server thread.
            deviceNow_ = std::chrono::duration_cast<std::chrono::seconds>(engine::Time::Now().time_since_epoch()).count();
            Frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The condition is checked before each step, so one that already holds moves no clock. The
    // defaults allow 600 frames of 0.05 s, which is 30 s of manual time.
    bool RunUntil(const std::function<bool()>& done, double step = 0.05, int limit = 600) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Run(step, 1);
        }
        return done();
    }
    void StartReady() {
        OvraTracking::SetDebugMode(true);  // the SDK's debug lines reach the log
        bool ready = false;
        OvraTracking::Init(server_.Url("/report/v1?k=1"), [&ready] { ready = true; });
        ASSERT_TRUE(RunUntil([&] { return ready; }));
        ASSERT_TRUE(RunUntil([&] { return OvraTracking::Instance()->CurrentState() == UpdateState::Idle; }));
    }
    // A cold start at that device time: everything in memory is gone, the folders stay.
    void Restart(std::int64_t unixSeconds) {
        StopEngine();
        ResetTracking();
        // Only the engine comes back here, on a new clock and the same folders; the caller still
        // has to call StartReady.
        clock_ = std::make_shared<engine::ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)));
        engine::EngineConfig config;
        config.persistentRoot = (root_ / "persistent").string();
        config.temporaryRoot = (root_ / "temporary").string();
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
    }
    std::vector<json> Events(std::size_t batch) {
        std::lock_guard lock(mutex_);
        return json::parse(batches_.at(batch)).get<std::vector<json>>();
    }
    std::size_t BatchCount() {
        std::lock_guard lock(mutex_);
        return batches_.size();
    }
    OvraTrackingCache& Cache() { return *OvraTrackingCache::Instance(); }

    testsupport::LocalServer<> server_;
    // The handlers hold this while they touch the lists, userStatus_ and date_, so a test that
    // changes the script during a run takes it too.
    std::mutex mutex_;
    std::vector<std::string> batches_, contentTypes_;
    std::vector<std::pair<std::string, std::string>> userPosts_;
    std::vector<int> statuses_;
    int userStatus_ = 200;
    std::atomic<int> healthChecks_{0};
    std::string date_;
    std::atomic<std::int64_t> deviceNow_{1'700'000'000};
    std::atomic<std::int64_t> shift_{0};
};

}  // namespace trackingtest
