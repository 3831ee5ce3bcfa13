/*
 * Lets a test drive telemetry code frame by frame and then inspect what reached the server. SetUp
 * starts the engine before it swaps in the scripted class, hooks the log and opens the endpoints;
 * TearDown takes these down again while the fixture's members still exist. The test moves game
 * time by hand, but the HTTP handlers run on the server's own threads, so the reports and the log
 * each have a mutex and the simple switches are atomics. A post goes through ParseForm into a
 * Report, which tests read as a copy, and RunUntil bridges the two sides by stepping frames while
 * real time passes.
 */
#pragma once
// A running engine on a manual clock with the performance collector reset, a scripted Java
// collector class in place of this machine's, and a local collect endpoint on 127.0.0.1 that
// records each report (body parsed into its pairs, headers) and answers with a scripted status.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/SystemInfo.h"
#include "engine/Time.h"
#include "java/Java.h"
#include "java/RuRidevadizCollect.h"
#include "platform/engine/support/local_server.h"
#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/ZtFormText.h"

namespace collecttest {

// The app's collector class with answers a test scripts per method; an unscripted method
// throws NoSuchMethodError. Calls are counted.
class FakeCollect : public java::JavaClass {
public:
    using Answer = std::function<java::JavaValue(std::span<const java::JavaValue>)>;
    java::JavaValue CallStatic(std::string_view method, std::span<const java::JavaValue> args) override {
        Answer answer;
        {
            std::lock_guard lock(mutex_);
            // Counted before the lookup, so a call to an unscripted method counts too, although it
            // ends in an exception.
            ++calls_[std::string(method)];
            auto it = answers_.find(std::string(method));
            if (it == answers_.end()) throw java::JavaException("java.lang.NoSuchMethodError", std::string(method));
            // The answer is copied out and run after the lock is released. It may then call Set or
            // Calls on this same fake without deadlocking on the non-recursive mutex, and a Set
            // from another thread can't destroy it while it runs.
            answer = it->second;
        }
        return answer(args);
    }
    void Set(const std::string& method, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[method] = std::move(answer);
    }
    void Return(const std::string& method, java::JavaValue value) {
        Set(method, [value](std::span<const java::JavaValue>) { return value; });
    }
    void Throw(const std::string& method) {
        Set(method, [method](std::span<const java::JavaValue>) -> java::JavaValue {
            throw java::JavaException("java.lang.RuntimeException", "scripted failure of " + method);
        });
    }
    // A double[] result (kept here so the span stays valid).
    void ReturnDoubles(const std::string& method, std::vector<double> values) {
        // CallStatic runs a copy of the answer and drops it on return, so a vector captured by
        // value would leave the span dangling. Through the shared pointer all copies use one
        // vector, which lives as long as the script entry; scripting the method again ends it.
        auto kept = std::make_shared<std::vector<double>>(std::move(values));
        Set(method, [kept](std::span<const java::JavaValue>) { return java::JavaValue(std::span<double>(*kept)); });
    }
    int Calls(const std::string& method) {
        std::lock_guard lock(mutex_);
        // A name that was never called gets a zero entry here, which is why the method is not
        // const.
        return calls_[method];
    }

private:
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> calls_;
};

// The pairs keep the order and duplicates of the body, while the header map holds one value per
// name.
struct Report {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::map<std::string, std::string> headers;
    // Returns the first match. The marker text keeps a missing key distinct from a key sent with
    // an empty value.
    std::string Value(const std::string& key) const {
        for (const auto& [k, v] : pairs) {
            if (k == key) return v;
        }
        return "<absent>";
    }
    bool Has(const std::string& key) const { return Value(key) != "<absent>"; }
};

// "a=1&b&c=" gives (a, 1), (b, empty) and (c, empty); an empty body gives no pairs.
inline std::vector<std::pair<std::string, std::string>> ParseForm(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t at = 0;
    // With <=, a trailing '&' still yields a last, empty pair: for "a=1&" the position becomes 4,
    // equal to the size, where substr is still valid.
    while (at <= body.size() && !body.empty()) {
        const auto amp = body.find('&', at);
        const std::string pair = body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        const auto eq = pair.find('=');
        // Splitting comes before unescaping, so an escaped '&' or '=' inside a value can't break
        // the pair apart. Only the first '=' divides: "a=b=c" gives key a and value "b=c".
        out.emplace_back(Zt::FormText::Unescape(pair.substr(0, eq)),
                         eq == std::string::npos ? "" : Zt::FormText::Unescape(pair.substr(eq + 1)));
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return out;
}

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Application::SetTargetFrameRate(30);
        // A phone, so that no engine-side emulator evidence comes from this machine.
        engine::DeviceInfo phone = engine::SystemInfo::info();
        phone.deviceModel = "samsung SM-A515F";
        phone.deviceName = "Galaxy A51";
        phone.processorType = "ARMv8 Kryo";
        phone.graphicsDeviceName = "Mali-G72";
        phone.operatingSystem = "Android OS 13 / API-33";
        engine::SystemInfo::SetInfo(phone);
        Zt::RuRidevadizMgr::ResetForTests();
        Zt::RuRidevadizMgr::SetDefaultPingUrls({});
        fake_ = std::make_shared<FakeCollect>();
        ScriptDevice(*fake_);
        // Registered only once fully scripted. The fixture keeps its own pointer, so a test can
        // change answers while the class is in use.
        java::JavaRuntime::RegisterClass(java::RuRidevadizCollect::kClassName, fake_);
        // The handler captures the fixture, so TearDown has to remove it before the fixture goes.
        handler_ = engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& message, const std::string&) {
            std::lock_guard lock(logMutex_);
            log_.push_back(message);
        });
        server_.server().Post("/collect", [this](const httplib::Request& req, httplib::Response& res) {
            Report r;
            r.pairs = ParseForm(req.body);
            for (const auto& [k, v] : req.headers) r.headers[k] = v;
            {
                std::lock_guard lock(reportMutex_);
                // Stored before the hold below, so ReportCount already rises while the post is
                // still waiting for its answer.
                reports_.push_back(std::move(r));
            }
            // A held answer waits until the test lets go (within the post's 10 s time-out).
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            while (hold_.load() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Read after the hold, so a test can still choose the status while the answer is held
            // back.
            res.status = status_.load();
            res.set_content("ok", "text/plain");
        });
        server_.server().Get("/ping", [this](const httplib::Request&, httplib::Response& res) {
            ++pings_;
            res.status = 204;
        });
        server_.Start();
    }
    void TearDown() override {
        // Released first, so a handler still waiting leaves its loop at once instead of sitting
        // out the rest of its 8 s.
        hold_ = false;
        engine::Debug::RemoveMessageHandler(handler_);
        Zt::RuRidevadizMgr::ResetForTests();
        engine::Engine::Shutdown();
        java::RuRidevadizCollect::Restore();
        // Needed before destruction: members go in reverse order, so the report list and its mutex
        // would disappear before the server whose handlers use them.
        server_.Stop();
    }

    // The answers of a plain real device.
    static void ScriptDevice(FakeCollect& f) {
        f.Return("getModelName", std::string("SM-A515F"));
        f.Return("getBrand", std::string("samsung"));
        f.Return("getManufacturer", std::string("Samsung"));
        f.Return("getDevice", std::string("a51"));
        f.Return("getHardwareCpuCoreCount", std::int32_t{8});
        // The figures agree with each other: 1500 of 4000 is 37.5 %, and 62.5 % is the rest. Keep
        // them consistent when changing one.
        f.ReturnDoubles("getMemoryStats", {1500.0, 4000.0, 62.5, 37.5});
        f.ReturnDoubles("getProcessPssMB", {120.0, 300.0});
        f.Return("getRSSMemoryMBProc", std::int32_t{200});
        f.Return("getAvailableMemoryPercent", 50.0);
        f.Return("getUsedMemoryPercent", 50.0);
        f.Return("getAvailableStorageMB", std::int64_t{2048});
        // The same amount as the MB answer above, 2048 * 1024 = 2097152 KB, so the two must change
        // together.
        f.Return("getAvailableStorageKB", std::int64_t{2048 * 1024});
        f.Return("getTotalStorageMB", std::int64_t{65536});
        f.Return("getBatteryTemperatureString", std::string("31.5°C"));
        f.Return("getThermalStatusString", std::string("None"));
        f.Return("isRooted", false);
        f.Return("warmUpRiskSnapshot", java::JavaValue{});
        f.Return("getRiskSnapshotJson", std::string("{\"risk\":0}"));
        f.Return("enrichEmulatorGlRenderer", java::JavaValue{});
        f.Return("isEmulator", false);
        f.Return("getEmulatorScore", std::int32_t{0});
        f.Return("getEmulatorEvidence", std::string("none"));
        f.Return("getEmulatorTier", std::int32_t{0});
        f.Return("isSensorProbeRunning", false);
        f.Return("startSensorProbe", false);
        f.Return("hasEnoughSensorBehaviorSessions", false);
        // The zero answers are grouped by the type they carry: 32-bit integers here, then 64-bit
        // integers, then doubles.
        for (const char* m : {"getSensorProbeSessionCount", "getSensorFrozenCount", "getSensorLowVarianceCount",
                              "getSensorComputerGeneratedCount", "getSensorLowEntropyCount", "getSensorDynamicRiskScore",
                              "getSensorProbeDurationMs", "getSensorAccelSampleCount", "getSensorMagSampleCount",
                              "getSensorGyroSampleCount"}) {
            f.Return(m, std::int32_t{0});
        }
        for (const char* m : {"getSensorProbeElapsedMs", "getSensorAccelElapsedMs", "getSensorMagElapsedMs",
                              "getSensorGyroElapsedMs"}) {
            f.Return(m, std::int64_t{0});
        }
        for (const char* m : {"getSensorAccelVariance", "getSensorMagVariance", "getSensorGyroVariance", "getSensorAccelEntropy",
                              "getSensorMagEntropy", "getSensorGyroEntropy", "getSensorAccelMean", "getSensorMagMean",
                              "getSensorGyroMean"}) {
            f.Return(m, 0.0);
        }
    }

    // One frame of dt seconds; the clock moves with it.
    void Frame(float dt = 1.0f / 30.0f) {
        // The clock moves before the step, so code run within the frame already sees the new time.
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    void Frames(int n, float dt = 1.0f / 30.0f) {
        for (int i = 0; i < n; ++i) Frame(dt);
    }
    // Frames of 1 ms game time until pred holds (the posts run on real threads); false after 10 s.
    bool RunUntil(const std::function<bool()>& pred, float dt = 0.001f) {
        // The limit is real time, as the manual clock moves only with the frames. Each round
        // sleeps at least 1 ms, so the default step covers at most about 10 s of game time; a
        // longer game-time wait needs a larger dt.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Checked before the first frame, so a condition that already holds runs no frame at all.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            Frame(dt);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::size_t ReportCount() {
        std::lock_guard lock(reportMutex_);
        return reports_.size();
    }
    Report LastReport() {
        std::lock_guard lock(reportMutex_);
        // With no report yet, the empty Report answers "<absent>" for every key instead of
        // failing.
        return reports_.empty() ? Report{} : reports_.back();
    }
    bool Logged(const std::string& text) {
        std::lock_guard lock(logMutex_);
        for (const auto& line : log_) {
            // Matches any part of a line, among all messages logged since SetUp added the handler.
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string Url(const std::string& path) const { return server_.Url(path); }

    std::shared_ptr<engine::ManualClock> clock_;
    std::shared_ptr<FakeCollect> fake_;
    testsupport::LocalServer<> server_;
    std::atomic<int> status_{200};
    std::atomic<bool> hold_{false};  // the endpoint holds its answers
    std::atomic<int> pings_{0};
    std::mutex reportMutex_;
    std::vector<Report> reports_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    int handler_ = 0;
};

}  // namespace collecttest
