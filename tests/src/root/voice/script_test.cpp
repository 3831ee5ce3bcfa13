// A script runs a voice room and a group chat through the bindings and hears every outcome
// through "LuaAPI.Native.OnNotify"; no log line carries a signature.

#include "voice_fixture.h"

#include <optional>

#include "core/GameLogUtil.h"
#include "core/Logger.h"
#include "core/LuaModule.h"
#include "lua/State.h"
#include "script_folder.h"
#include "voice/TRTCManager.h"

namespace {

using voicetest::Lines;

// Feeds Lua chunks to a booted script module and checks what comes back. This Main.lua supplies
// the script side: OnNotify appends each event as id=json to one table, Heard joins the entries
// with a bar and empties the table, and Get turns a global into text. A test therefore goes Run,
// usually Step so that pending service answers arrive, then Heard. Whatever is not drained shows
// up in the next Heard, and a chunk must leave its results in globals for Get to see them.
constexpr const char* kMain = R"(
heard = {}
LuaAPI = { Native = {} }
function LuaAPI.GameUpdate() end
function LuaAPI.Native.OnNotify(id, json) heard[#heard + 1] = id .. "=" .. json end
function Heard() local s = table.concat(heard, "|"); heard = {}; return s end
function Get(name) return tostring(_G[name]) end
function Main() end
)";

class ScriptTest : public voicetest::VoiceTest {
protected:
    // Main.lua has to be on disk before Initialize, since the Heard and Get helpers come from it.
    // The same signature is issued to the room service and the chat server, because the script
    // logs in to both as alice.
    void SetUp() override {
        VoiceTest::SetUp();
        folder_.emplace("voice_script");
        std::ofstream(folder_->Scripts() / "Main.lua") << kMain;
        GameLogUtil::SetRootPath(folder_->Log().string());
        lua_ = std::make_shared<LuaModule>();
        root_->AddModule(lua_);
        ASSERT_TRUE(lua_->Initialize(*root_));
        for (const char* e : voicetest::kEvents) native_->RemoveOperationType(e, "h");  // the script's ids only
        listener_ = Logger::AddListener([this](LogLevel, std::string_view text) { lines_.emplace_back(text); });
        trtc::RoomService::Instance().SetAppId(kAppId);
        trtc::RoomService::Instance().IssueUserSig("alice", "sig-alice-7Q2");
        im::ChatServer::Instance().SetAppId(kAppId);
        im::ChatServer::Instance().IssueUserSig("alice", "sig-alice-7Q2");
    }
    // The listener goes first because its lambda captures this fixture. The modules leave the root
    // before the last reference to the Lua module is dropped, and the folder is deleted only after
    // the log file in it is closed.
    void TearDown() override {
        Logger::RemoveListener(listener_);
        if (root_ != nullptr && RadavClient::Instance() == root_) root_->RemoveAllModules();
        lua_.reset();
        GameLogUtil::CloseLogFile();
        VoiceTest::TearDown();
        folder_.reset();
    }
    // A Lua error fails the test with its message but does not stop it. A chunk that expects an
    // error has to catch it with pcall itself.
    static void Run(const std::string& chunk) {
        std::string error;
        EXPECT_TRUE(LuaModule::EditorTryDoString(chunk, error)) << error;
    }
    std::string Heard() { return lua_->lua()->GetFunction("Heard").Invoke<std::string>(); }
    // A global of the script as text.
    std::string Get(const std::string& name) { return lua_->lua()->GetFunction("Get").Invoke<std::string>(name); }

    // Optional, so that SetUp chooses when the folder is made and TearDown can delete it last.
    std::optional<ScriptFolder> folder_;
    std::shared_ptr<LuaModule> lua_;
    int listener_ = 0;
    std::vector<std::string> lines_;
};

TEST_F(ScriptTest, AScriptRunsARoomAndAChatAndNoLineCarriesTheSignature) {
    Run(R"(
        for _, e in ipairs({'OnTRTCEnterRoom', 'OnTRTCSwitchRole', 'OnIMLogin', 'OnIMGroupJoinSuccess', 'OnIMRecvMsg'}) do
            SDKMgr.RegisterOperateType(e, 'ui')
        end
        room = TRTCVoiceRoom.TRTCManager.Instance()
        room:OnInit()
        settings = TRTCVoiceRoom.TRTCDataManager.GetInstance()
        roles = {}
        settings.DoRoleChange:Add(function() roles[#roles + 1] = settings.roleType end)
        room:OnEnterRoomClick('alice', '00042', 'sig-alice-7Q2', false)
    )");
    // The answer to entering the room arrives during the step, not inside the click call.
    Step();
    EXPECT_EQ(Heard(), R"(ui={"Method":"OnTRTCEnterRoom","result":50})");
    Run("room:SwitchToAudience()");
    Step();
    EXPECT_EQ(Heard(), R"(ui={"Method":"OnTRTCSwitchRole","isAnchor":"No"})");
    // Get would give only a table's address for roles, so the list is joined into a text global
    // first.
    Run("rolesText = table.concat(roles, ',')");
    EXPECT_EQ(Get("rolesText"), "20,21");
    Run("ok, err = pcall(function() room:OnEnterRoomClick('alice', 'abc', 'sig-alice-7Q2', true) end)");
    EXPECT_EQ(Get("ok"), "false");
    // The refused 'abc' leaves the earlier room id in place, and the id is kept as text: 00042
    // does not become 42.
    EXPECT_EQ(TRTCVoiceRoom::TRTCDataManager::GetInstance()->GetRoomID(), "00042");
    // Callbacks are script-facing too; the ignored ones take anything.
    Run(R"(
        SDKMgr.RegisterOperateType('onTRTCUserVoiceVolume', 'ui')
        room:onUserVoiceVolume({trtc.TRTCVolumeInfo.New('a', 10, 1)}, 1, 10)
        room:onStatistics({}); room:onConnectionLost()
        settings.DoRoleChange = function() roles[#roles + 1] = 'replaced' end
        settings.roleType = 20
        rolesText = table.concat(roles, ',')
        bitrate = settings:GetBitrateInfo(112).maxBitrate
    )");
    // No Step here: the volume callback notifies the script before it returns. The volume list
    // travels as a JSON string inside the JSON, hence the escaped quotes.
    EXPECT_EQ(Heard(), R"(ui={"Method":"onTRTCUserVoiceVolume","data":"[{\"userId\":\"a\",\"volume\":10,\"vad\":1}]"})");
    // Assigning to DoRoleChange drops the function added earlier. Were it still subscribed,
    // setting roleType to 20 would also have appended another 20.
    EXPECT_EQ(Get("rolesText"), "20,21,replaced");
    EXPECT_EQ(Get("bitrate"), "2000");

    // The group must exist before alice can join it, and bob, who creates it, can then write to
    // her.
    im::ChatServer::Instance().UserOf("bob").CreateGroup("G", "g");
    Run("IMManager.Init(); IMManager.Login('alice', 'sig-alice-7Q2')");
    Step();
    EXPECT_EQ(Heard(), R"(ui={"Method":"OnIMLogin","result":0})");
    Run("IMManager.GroupJoin('G', '')");
    Step();
    EXPECT_EQ(Heard(), R"(ui={"Method":"OnIMGroupJoinSuccess","code":0})");
    im::ChatServer::Instance().UserOf("bob").SendText("G", "hi alice");
    Run("IMManager.SendGroupTextMessage('G', 'hi bob', '0')");
    Step();
    const std::string chat = Heard();
    // Only the start of bob's event is compared, as more fields follow userID. The event for
    // alice's own message ends there, so it is matched up to the closing brace.
    EXPECT_NE(chat.find(R"(ui={"Method":"OnIMRecvMsg","content":"hi alice","userID":"bob",)"), std::string::npos) << chat;
    EXPECT_NE(chat.find(R"(ui={"Method":"OnIMRecvMsg","content":"hi bob","userID":"alice"})"), std::string::npos) << chat;
    Run("IMManager.MsgGetMsgList('G', 10, true)");
    Step();
    // Get looks up plain global names, so the field is copied to a global instead of being asked
    // for as IMManager.lastMsg.
    Run("anchor = IMManager.lastMsg");
    EXPECT_NE(Get("anchor").find("\"message_msg_id\":\"msg-1\""), std::string::npos);

    // Without this check the first search for the signature would pass on an empty list.
    ASSERT_FALSE(lines_.empty());
    for (const auto& line : lines_) EXPECT_EQ(line.find("sig-alice-7Q2"), std::string::npos) << line;
    for (const auto& line : log) EXPECT_EQ(line.find("sig-alice-7Q2"), std::string::npos) << line;
}

// The shipped configuration has "trtcAppid": "": the manager has no service engine. A bad room id
// is still the script's error; a good one enters nothing and stores nothing.
TEST_F(ScriptTest, WithoutAServiceAppIdABadRoomIdIsStillAScriptError) {
    // Destroying the old object makes the next Instance() build a manager that starts under the
    // empty app id.
    engine::DestroyImmediate(TRTCVoiceRoom::TRTCManager::Instance()->gameObject());
    WriteAppId("");
    TRTCVoiceRoom::TRTCManager::Instance()->OnInit();
    // A marker value: had the accepted '42' been stored, the final check would read 42 instead of
    // 7.
    TRTCVoiceRoom::TRTCDataManager::GetInstance()->SetRoomID("7");
    // The two bad ids fail differently: 12x is not a number, while 4294967296 is all digits but
    // one more than the largest 32-bit unsigned value, 4294967295.
    Run(R"(
        local room = TRTCVoiceRoom.TRTCManager.Instance()
        okBad, errBad = pcall(function() room:OnEnterRoomClick('alice', '12x', 'sig', false) end)
        okChat, errChat = pcall(function() room:OnEnterChatRoomClick('alice', '4294967296', 'sig') end)
        okGood = pcall(function() room:OnEnterRoomClick('alice', '42', 'sig', false) end)
    )");
    EXPECT_EQ(Get("okBad"), "false");
    // The whole text is compared, so the message must reach the script without a chunk name or
    // line prefix.
    EXPECT_EQ(Get("errBad"), "Input string was not in a correct format.");
    EXPECT_EQ(Get("okChat"), "false");
    EXPECT_EQ(Get("errChat"), "Value was either too large or too small for a UInt32.");
    EXPECT_EQ(Get("okGood"), "true");
    EXPECT_EQ(TRTCVoiceRoom::TRTCDataManager::GetInstance()->GetRoomID(), "7") << "nothing stored";
    Step();
    EXPECT_EQ(Heard(), "");
}

}  // namespace
