/*
 * Gives each test an engine that starts on an empty folder and at a fixed time. SetUp makes the
 * folder and calls StartEngine; TearDown stops the engine before deleting it. A test can call
 * StopEngine and StartEngine itself to play a restart: root_ and the collected messages_ survive
 * it, while the clock goes back to its starting instant.
 */
#pragma once
// Shared fixture of the tracking storage tests: a fresh folder, the engine on it with a manual
// clock, and the engine log captured.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "tracking/OvraTracking.h"

namespace fs = std::filesystem;

class TrackingEnv : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id keeps parallel test processes apart, the counter the tests within one
        // process.
        root_ = fs::temp_directory_path() / ("radav_tracking_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::remove_all(root_);
        fs::create_directories(root_);
        StartEngine();
    }
    void TearDown() override {
        Wexo_SDK::OvraTracking::SetDebugMode(false);
        StopEngine();
        std::error_code ec;
        // The error code overload keeps a failed delete from throwing out of TearDown.
        fs::remove_all(root_, ec);
    }
    void StartEngine() {
        engine::EngineConfig config;
        config.persistentRoot = (root_ / "persistent").string();
        config.temporaryRoot = (root_ / "temporary").string();
        clock_ = std::make_shared<engine::ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)));
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        // Added after Start, so messages logged during the start itself are not recorded. The
        // handler captures this and has to be removed before the fixture goes away.
        handler_ = engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& m, const std::string&) {
            std::lock_guard lock(lock_);
            messages_.push_back({type, m});
        });
    }
    void StopEngine() {
        // Lets TearDown run after a test that has already stopped the engine.
        if (!engine::Engine::IsStarted()) return;
        engine::Debug::RemoveMessageHandler(handler_);
        engine::Engine::Shutdown();
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) engine::Engine::Get().Step(1.0f / 30);
    }
    bool Logged(const std::string& part) {
        std::lock_guard lock(lock_);
        for (const auto& [t, m] : messages_) {
            if (m.find(part) != std::string::npos) return true;
        }
        return false;
    }
    void ClearLog() {
        std::lock_guard lock(lock_);
        messages_.clear();
    }
    std::string Persistent() const { return (root_ / "persistent").string(); }

    fs::path root_;
    std::shared_ptr<engine::ManualClock> clock_;
    int handler_ = 0;
    std::mutex lock_;
    std::vector<std::pair<engine::LogType, std::string>> messages_;
};
