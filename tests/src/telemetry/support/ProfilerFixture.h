#pragma once
// The collector's engine (CollectorFixture.h) with the file service warmed up on the engine's
// fresh folders, the two profiler classes back at their process start, and an upload endpoint
// "/form/profiler" on a local server of its own that keeps every multipart post. Helpers write
// profiler files into the temporary-cache root and run routines on the raw capture's runner.

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine/support/multipart_capture.h"
#include "support/CollectorFixture.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraTesting.h"
#include "telemetry/ZtPerformanceMode.h"
#include "telemetry/ZtProfilerLifecycleCapture.h"
#include "telemetry/ZtProfilerRawCapture.h"

namespace profilertest {

namespace fs = std::filesystem;

class ProfilerTest : public collecttest::CollectorTest {
protected:
    void SetUp() override {
        Zt::VoDuvorAvodoraTesting::Reset();
        capture_.Attach(uploads_.server(), kUploadPath);
        uploads_.Start();
        CollectorTest::SetUp();
        engine::Debug::SetFilterLogType(engine::LogType::Log);
        Zt::ZtPerformanceMode::ResetForTests();
        Zt::ZtProfilerRawCapture::ResetForTests();
        Zt::ZtProfilerLifecycleCapture::ResetForTests();
        Zt::VoDuvorAvodora::WarmupPaths();
        temp_ = Zt::VoDuvorAvodora::GetRoot(Zt::StorageRoot::TemporaryCache);
        ASSERT_FALSE(temp_.empty());
    }
    void TearDown() override {
        Zt::ZtProfilerLifecycleCapture::ResetForTests();
        Zt::ZtProfilerRawCapture::ResetForTests();
        Zt::ZtPerformanceMode::ResetForTests();
        CollectorTest::TearDown();
        Zt::VoDuvorAvodoraTesting::Reset();
        uploads_.Stop();
    }

    std::string InTemp(const std::string& name) const { return (fs::path(temp_) / name).string(); }
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    static bool Exists(const std::string& path) {
        std::error_code ec;
        return fs::exists(path, ec);
    }

    // Starts the routine on the raw capture's runner and runs frames of dt until it has ended.
    bool RunRoutine(engine::Routine routine, float dt = 0.01f) {
        auto handle = Zt::ZtProfilerRawCapture::EnsureRunner()->StartCoroutine(std::move(routine));
        return RunUntil([&] { return handle->isDone(); }, dt);
    }

    int CountLogged(const std::string& text) {
        std::lock_guard lock(logMutex_);
        int n = 0;
        for (const auto& line : log_) {
            if (line.find(text) != std::string::npos) ++n;
        }
        return n;
    }

    // A queued segment of run "prof-t": its raw log written with `bytes`, uploaded to path.
    Zt::PendingUpload Job(int index, const std::string& bytes, bool withAddress = true) {
        Zt::PendingUpload job;
        job.UploadUrl = withAddress ? uploads_.Url(kUploadPath) : "";
        job.AppId = 7;
        job.Uid = "u-1";
        job.RunId = "prof-t";
        job.SessionId = Zt::ZtProfilerRawCapture::SegmentId(job.RunId, index);
        job.SegmentIndex = index;
        job.SegmentCount = 0;
        job.SegmentTag = "warmup";
        job.DurationSec = 2.5f;
        job.Note = "ZtProfiler capture seg-00" + std::to_string(index);
        job.ProfilerDir = temp_;
        job.LogBasePath = Zt::ZtProfilerRawCapture::LogBasePathFor(job.SessionId);
        job.RawPath = job.LogBasePath + ".raw";
        if (!bytes.empty()) WriteFile(job.RawPath, bytes);
        return job;
    }

    static constexpr const char* kUploadPath = "/form/profiler";
    std::string temp_;
    testsupport::LocalServer<> uploads_;
    testsupport::MultipartCapture capture_;
};

}  // namespace profilertest
