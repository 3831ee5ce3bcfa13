#pragma once
// An engine on a manual clock for the voice tests, a microphone fed with a generated signal,
// and a recorder of the events the native module hands to the scripts.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "core/NativeModule.h"
#include "engine/Audio.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "voice/MicrophoneManager.h"

namespace voicetest {

class VoiceEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        clock_ = std::make_shared<engine::ManualClock>();
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        native_ = std::make_shared<NativeModule>();
        Brindlecove::VoIP::MicrophoneManager::UseNativeModule(native_);
        // The scripts' handlers: one id per event, named like the event.
        for (const char* event : {"OnRecordingStart", "OnRecordingFinish"}) native_->RegisterOperationType(event, event);
        textToken_ = NativeModule::StringCallBack.Add([this](const std::string& id, const std::string& text) {
            texts.push_back({id, text});
        });
        objectToken_ = NativeModule::ObjectNotify.Add([this](const std::string& id, const ScriptObject& o) {
            if (o.recordType() == typeid(Brindlecove::VoIP::VoiceData))
                messages.push_back({id, *static_cast<const Brindlecove::VoIP::VoiceData*>(o.record().get())});
        });
    }
    void TearDown() override {
        NativeModule::StringCallBack.Remove(textToken_);
        NativeModule::ObjectNotify.Remove(objectToken_);
        Brindlecove::VoIP::MicrophoneManager::UseNativeModule(nullptr);
        engine::Engine::Shutdown();
    }

    // A microphone (any rate up to maxFrequency, 0 = any) playing a sine.
    static void AttachMicrophone(int maxFrequency = 0, double hz = 440, double level = 0.5) {
        engine::Microphone::SetDevices({{"Test Microphone", 0, maxFrequency}});
        engine::Microphone::SetSampleSource([hz, level](std::int64_t i, int rate) {
            return static_cast<float>(level * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        });
    }

    // Frames of dt seconds; the default 1/32 s is exact in binary, so sums of frames land on
    // whole samples.
    static void Run(double seconds, float dt = 0.03125f) {
        const int frames = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < frames; ++i) engine::Engine::Get().Step(dt);
    }

    struct Text {
        std::string id;
        std::string json;
    };
    struct Message {
        std::string id;
        Brindlecove::VoIP::VoiceData data;
    };
    int Count(const std::string& id) const {
        int n = 0;
        for (const auto& t : texts) n += t.id == id;
        for (const auto& m : messages) n += m.id == id;
        return n;
    }

    std::vector<Text> texts;
    std::vector<Message> messages;
    std::shared_ptr<engine::ManualClock> clock_;

private:
    std::shared_ptr<NativeModule> native_;
    std::uint64_t textToken_ = 0;
    std::uint64_t objectToken_ = 0;
};

}  // namespace voicetest
