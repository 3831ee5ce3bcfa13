#pragma once
// The local log buffer on a started engine (util_test_env.h): one component on a scene object,
// frames of 0.5 s (a flush every fifth frame) and the wall clock set per test.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ADLocalLog.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "util_test_env.h"

namespace coretest {

class LocalLogEnv : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
    }
    void TearDown() override {
        ADLocalLog::SetIndexReplaceHook(nullptr);
        ADLocalLog::SetLogUrl("");
        EngineEnv::TearDown();
    }

    ADLocalLog* Create() {
        auto object = engine::GameObject::Create("Root");
        return object->AddComponent<ADLocalLog>().get();
    }
    void Destroy() {
        if (ADLocalLog::Instance()) engine::DestroyImmediate(ADLocalLog::Instance()->gameObject());
    }
    // Sets the wall clock to 2026-03-14 at that UTC (= local) time.
    void At(int hour, int minute, int second = 0) {
        clock_->SetWallTime(std::chrono::system_clock::from_time_t(1773446400 + hour * 3600 + minute * 60 + second));
    }
    static std::int32_t Seconds(int hour, int minute, int second = 0) {
        return 1773446400 + hour * 3600 + minute * 60 + second;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) engine::Engine::Get().Step(0.5f);
    }
    // Lines handed to the buffer and flushed in one block.
    void Block(std::initializer_list<const char*> lines) {
        for (const char* line : lines) ADLocalLog::AddLog(line);
        Frames(5);
    }
    nlohmann::json Index() { return nlohmann::json::parse(ReadFile(LogicLogDir() / "AllLogFileRecord")); }
    std::string IndexText() { return ReadFile(LogicLogDir() / "AllLogFileRecord"); }
    std::string Day(const std::string& day = "20260314") { return ReadFile(LogicLogDir() / day); }
};

}  // namespace coretest
