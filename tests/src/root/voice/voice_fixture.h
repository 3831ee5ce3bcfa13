#pragma once
// Scaffolding of the voice and chat tests: the root object with a real native module whose
// handler id "h" is registered under every voice and chat event, the events it dispatches in
// order, the engine log, and the service app id in the built-in settings.

#include "root_test_support.h"

#include <fstream>
#include <string>
#include <vector>

#include "core/NativeModule.h"
#include "root/RadavClientBoot.h"
#include "core/ThirdPartyConst.h"
#include "engine/Resources.h"
#include "im/ChatServer.h"
#include "trtc/RoomService.h"
#include "voice/IMManager.h"
#include "voice/TRTCDataManager.h"

namespace voicetest {

using Lines = std::vector<std::string>;

inline const char* const kEvents[] = {
    "OnTRTCEnterRoom",  "OnTRTCExitRoom",       "OnTRTCSwitchRole",        "OnTRTCRemoteUserChange",
    "OnTRTCRemoteUserAudioChange", "onTRTCUserVoiceVolume", "onRecvCustomCmdMsg", "OnTRTCComplete",
    "OnIMLogin",        "OnIMGroupJoinSuccess", "OnIMGetMemberInfo",       "OnIMGetGroupAttributes",
    "OnIMGroupModifyGroupInfo", "IMSetUserProfileSuccess", "OnIMRecvMsg",  "OnIMGetMsgList"};

class VoiceTest : public roottest::RootEngineTest {
protected:
    static constexpr std::uint32_t kAppId = 1400188366;

    void SetUp() override {
        recordCalls_ = false;
        RootEngineTest::SetUp();
        WriteAppId("1400188366");
        Boot();
    }
    void TearDown() override {
        NativeModule::StringCallBack.Remove(token_);
        if (RadavClient::Instance() == root_ && root_ != nullptr) root_->RemoveAllModules();
        RootEngineTest::TearDown();
        ThirdPartyConst::Reset();
        IMManager::ResetState();
    }
    void WriteAppId(const std::string& value) {
        std::ofstream(resources_ / "Data" / "SDKConfigData.asset.json")
            << R"({"sdkConfigInfo": [{"key": "trtcAppid", "val": ")" << value << R"("}]})";
        // Start-up has read the settings already (the bridges): read the new file again.
        if (engine::Engine::IsStarted()) engine::Resources::UnloadUnusedAssets();
        ThirdPartyConst::Reset();
    }
    // Boots the root object and puts a native module alone in its registry.
    void Boot() {
        CreateRootObject();
        for (int i = 0; i < 4; ++i) Step();
        root_ = RadavClient::Instance();
        ASSERT_NE(root_, nullptr);
        engine::Debug::SetFilterLogType(engine::LogType::Log);  // information passes the start step's filter
        root_->RemoveAllModules();
        native_ = std::make_shared<NativeModule>();
        root_->AddModule(native_);
        for (const char* e : kEvents) native_->RegisterOperationType(e, "h");
        token_ = NativeModule::StringCallBack.Add(
            [this](const std::string&, const std::string& json) { events.push_back(json); });
        TRTCVoiceRoom::TRTCDataManager::GetInstance()->appScene = trtc::TRTCAppSceneVoiceChatRoom;
    }
    Lines Take() {
        auto out = events;
        events.clear();
        return out;
    }
    bool LoggedPart(const std::string& part) const {
        return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    RadavClient* root_ = nullptr;
    std::shared_ptr<NativeModule> native_;
    std::uint64_t token_ = 0;
    Lines events;
};

}  // namespace voicetest
