#pragma once
// A running engine on a manual clock with the file uploader and the error reporter reset, the
// local upload and report endpoints (ZtServer), a built-in channel record (so the version label
// exists) and a capture of the engine log that stamps each line with the clock.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "src/telemetry/support/ZtServer.h"
#include "telemetry/ZtFileUpload.h"
#include "telemetry/ZtReporter.h"

namespace zttest {

struct LogLine {
    engine::LogType type;
    std::string message;
    double clock;  // the engine clock when it was logged (main thread); -1 on other threads
};

class ZtTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        ResetServices();
        auto channel = std::make_shared<Halcyra::ChannelData>();
        channel->ChannelID = "2011";
        channel->Version = "1.2.3";
        channel->Branch = "main";
        channel->Svn = 7;
        AppData::SetChannelData(channel);
        handler_ = engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            const double at = engine::Engine::IsMainThread() ? engine::Time::realtimeSinceStartup() : -1.0;
            std::lock_guard lock(logMutex_);
            log_.push_back({type, message, at});
        });
        folder_ = engine::Application::temporaryCachePath() + "/zt_upload/";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        engine::Debug::RemoveMessageHandler(handler_);
        ResetServices();
        engine::Engine::Shutdown();
        RadavConst::Reset();
        AppData::Reset();
    }
    static void ResetServices() {
        Zt::ZtFileUpload::ResetForTests();
        Zt::ZtReporter::ResetForTests();
    }

    void Frame(float dt = 0.05f) {
        clock_->Advance(dt);
        engine::Engine::Get().Step(dt);
    }
    // Frames of dt until pred holds, with a moment of real time each (the transfers and the
    // pooled tasks run on other threads); false after 30 s of real time.
    bool RunUntil(const std::function<bool()>& pred, float dt = 0.05f) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            Frame(dt);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Frames for `seconds` of clock time, each given a moment of real time.
    void RunFor(float seconds, float dt = 0.05f) {
        const int frames = static_cast<int>(seconds / dt + 0.5f);
        for (int i = 0; i < frames; ++i) {
            Frame(dt);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = folder_ + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::vector<LogLine> Log() {
        std::lock_guard lock(logMutex_);
        return log_;
    }
    std::vector<LogLine> LinesStartingWith(const std::string& prefix) {
        std::vector<LogLine> out;
        for (const auto& l : Log()) {
            if (l.message.rfind(prefix, 0) == 0) out.push_back(l);
        }
        return out;
    }
    bool Logged(engine::LogType type, const std::string& message) {
        for (const auto& l : Log()) {
            if (l.type == type && l.message == message) return true;
        }
        return false;
    }

    std::shared_ptr<engine::ManualClock> clock_;
    ZtServer server_;
    std::string folder_;
    std::mutex logMutex_;
    std::vector<LogLine> log_;
    int handler_ = 0;
};

}  // namespace zttest
