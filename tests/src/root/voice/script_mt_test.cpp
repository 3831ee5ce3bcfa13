// A script drives the whole road through real LuaJIT: it records 3 s of a sine from the
// microphone, uploads the message to a local server on 127.0.0.1, downloads it again, caches it
// and decodes the cached copy into a clip. On the player's sound files (--microphone and
// --speaker) the script also plays the clip, and the speaker file hears the microphone file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "root/LuaModuleBindings.h"
#include "lua/State.h"
#include "net/YarrowhallHttpClient.h"
#include "player/Player.h"
#include "support/HeardSound.h"
#include "support/VoiceFixture.h"
#include "support/VoiceServer.h"
#include "voice/VoiceMessageBindings.h"
#include "wave_file.h"

#include "platform/engine/support/tsan_suppressions.cpp"

namespace {

using namespace Brindlecove::VoIP;
using Corlanix::Net::HttpData;
using Corlanix::Net::YarrowhallHttpClient;

class ScriptTest : public voicetest::VoiceEngineTest {
protected:
    void SetUp() override {
        VoiceEngineTest::SetUp();
        AttachMicrophone(0, 300, 0.6);
        state_ = std::make_unique<lua::State>();
        RegisterBindings(*state_);
        // The scripts' event entries: recorder events and HTTP results reach these globals.
        finishToken_ = NativeModule::ObjectNotify.Add([this](const std::string& id, const ScriptObject& o) {
            if (o.recordType() == typeid(VoiceData))
                state_->CallDotted("OnNotify", id, std::static_pointer_cast<VoiceData>(o.record()));
        });
        auto client = YarrowhallHttpClient::getInstance();
        client->ReceiveHttpHandler.Add([this](const std::string& id, const HttpData& data) {
            state_->CallDotted("OnHttp", id, std::get<std::string>(data));
        });
        client->ReceiveHttpBytesHandler.Add([this](const std::string& id, const HttpData& data) {
            state_->CallDotted("OnHttp", id, std::get<std::vector<std::uint8_t>>(data));
        });
    }
    void TearDown() override {
        NativeModule::ObjectNotify.Remove(finishToken_);
        auto client = YarrowhallHttpClient::getInstance();
        client->releaseMessage();
        client->ReceiveHttpHandler.Clear();
        client->ReceiveHttpBytesHandler.Clear();
        state_.reset();
        VoiceEngineTest::TearDown();
    }
    // Frames (with the HTTP client's delivery) until the script sets `name`, 10 s at most.
    bool StepUntilSet(const std::string& name) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            engine::Engine::Get().Step(0.03125f);
            YarrowhallHttpClient::getInstance()->releaseMessage();
            if (state_->Get(name).valid()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // The script's road: record (recorder:TryStartRecording() is the caller's), upload to
    // `url`, download, cache, read the cache and decode; then `result` is set, or the error.
    // With `play`, the script plays the decoded clip on the recorder's output device.
    void LoadRoad(bool play) {
        state_->DoString("url = '" + server.Url("/voice/m") + "' play = " + (play ? "true" : "false"), "test");
        state_->DoString(R"(
            local VoIP = Brindlecove.VoIP
            recorder = VoIP.MicrophoneManager.Instance()
            recorder.PacketLoss = 0
            function OnNotify(id, data)
                if id == "OnRecordingFinish" then
                    recorded = data
                    VoIP.VoiceHttpUploader.UploadFile("up", url, data.byteData)
                end
            end
            function OnHttp(id, value)
                if id == "up" then
                    uploaded = value
                    VoIP.VoiceHttpDownloader.GetBytes("down", url)
                elseif id == "down" then
                    local body = VoIP.VoiceHttpDownloader.DecodeBase64Content(value)
                    VoIP.VoiceHttpDownloader.WriteCache(url, body)
                    local cached = VoIP.VoiceHttpDownloader.ReadCache(url)
                    local clip = recorder:Decode(play and recorded.length or recorded.length + 1, cached)
                    result = string.format("%d %d %d %s", #cached, clip.frequency, clip.samples,
                        tostring(cached == recorded.byteData))
                    if play then
                        local speaker = recorder.AudioOutputDevice
                        local before = speaker.PlayingSound
                        speaker:Play("")
                        played = string.format("%s %s %d", tostring(before), tostring(speaker.PlayingSound),
                            speaker:GetAudioClip().samples)
                        -- Wrong calls are the script's errors; the player goes on.
                        local wrong = {}
                        for _, call in ipairs({
                            function() speaker:Play() end,
                            function() speaker:Play({}) end,
                            function() speaker.PlayingSound = false end,
                            function() speaker:SetSampleRate(8000, 1) end,
                            function() speaker.GetAudioClip() end,
                        }) do
                            wrong[#wrong + 1] = tostring(pcall(call))
                        end
                        wrongCalls = table.concat(wrong, ",")
                    end
                elseif id:sub(1, 6) == "error:" then
                    result = id .. " " .. value
                end
            end
        )", "voice road");
    }

    voicetest::VoiceServer server;
    std::unique_ptr<lua::State> state_;
    std::uint64_t finishToken_ = 0;
};

TEST_F(ScriptTest, RecordUploadDownloadCacheAndDecode) {
    LoadRoad(false);
    state_->DoString("recorder:TryStartRecording()", "start");
    Run(3.0);
    state_->DoString("recorder:FinishRecording()", "finish");
    ASSERT_TRUE(StepUntilSet("result"));
    const auto recorded = state_->Get("recorded.length").As<int>();
    EXPECT_EQ(recorded, 3);
    const auto bytes = state_->Get("recorded.byteData").As<std::string>();
    EXPECT_EQ(server.File("m"), bytes);
    EXPECT_EQ(state_->Get("result").As<std::string>(),
              std::to_string(bytes.size()) + " 16000 " + std::to_string(4 * 16000) + " true");
    const auto made = state_->Get("VoIP_check").valid();
    EXPECT_FALSE(made);
    // Script-made records carry what the script gave them.
    state_->DoString(R"(
        local d = Brindlecove.VoIP.VoiceData.New(7, "ab\0c")
        made = d.length .. ":" .. #d.byteData
    )", "record");
    EXPECT_EQ(state_->Get("made").As<std::string>(), "7:4");
}

// --microphone FILE.wav / --speaker FILE.wav: what the file says is recorded by the script,
// sent and received over HTTP, decoded, played by the script, and heard in the speaker's file.
TEST_F(ScriptTest, TheScriptPlaysTheMessageAndTheSpeakerFileHearsTheMicrophoneFile) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / ("radav_voice_script_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    constexpr int kRate = 16000;
    const std::vector<float> input = voicetest::TwoToneSecond(kRate);
    const std::string in = (folder / "in.wav").string();
    std::ofstream(in, std::ios::binary) << WaveFile(input, kRate);
    ASSERT_EQ(player::UseMicrophoneFile(in), "");
    ASSERT_TRUE(engine::Speaker::Open(player::kSpeakerFrequency));

    // 1.5 s recorded, the last half second silence: 2 s in whole seconds.
    LoadRoad(true);
    state_->DoString("recorder:TryStartRecording()", "start");
    Run(1.5);
    state_->DoString("recorder:FinishRecording()", "finish");
    ASSERT_TRUE(StepUntilSet("result"));
    EXPECT_EQ(state_->Get("recorded.length").As<int>(), 2);
    const auto bytes = state_->Get("recorded.byteData").As<std::string>();
    EXPECT_EQ(server.File("m"), bytes) << "the upload reached the server";
    EXPECT_EQ(state_->Get("result").As<std::string>(),
              std::to_string(bytes.size()) + " 16000 " + std::to_string(2 * kRate) + " true");
    EXPECT_EQ(state_->Get("played").As<std::string>(), "false true " + std::to_string(2 * kRate));
    EXPECT_EQ(state_->Get("wrongCalls").As<std::string>(), "false,false,false,false,false");
    Run(2.5);
    const std::string out = (folder / "out.wav").string();
    ASSERT_EQ(player::WriteSpeakerFile(out), "");
    voicetest::ExpectHeard(out, input, kRate);
    std::filesystem::remove_all(folder);
}

}  // namespace
