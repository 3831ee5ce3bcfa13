// Group chat over the in-process chat server: start and login, groups and the current group,
// members, attributes, details, profile, deletion ending the session; messages received,
// filtered and echoed; history pages and their anchor.

#include "voice_fixture.h"

#include "engine/Application.h"
#include "voice/TRTCManager.h"

namespace {

using voicetest::Lines;
using im::ChatServer;

// Drives IMManager's static functions against the in-process server singleton. Requests are
// answered during Step(), and Take() returns the events sent so far and empties the list, so the
// usual rhythm is call, Step, Take. The user id, current group and history anchor are static
// members of IMManager, so a test can read them directly or set them to prepare a case.
class ChatTest : public voicetest::VoiceTest {
protected:
    void SetUp() override {
        VoiceTest::SetUp();
        server().SetAppId(kAppId);
        // The server accepts only a signature issued beforehand; a different one is answered with
        // 6206, as the login test shows.
        server().IssueUserSig("alice", "sig-alice-secret");
        // The voice manager is initialised before any chat call, because chat is expected to start
        // with the voice app id.
        TRTCVoiceRoom::TRTCManager::Instance()->OnInit();
    }
    static ChatServer& server() { return ChatServer::Instance(); }
    // Init and login, answered.
    void LoggedIn() {
        // Leaves both the events and the server's call list empty, so a test sees only what it
        // causes itself. The ASSERT returns from this helper alone: on failure the calling test
        // still runs on.
        IMManager::Init();
        IMManager::Login("alice", "sig-alice-secret");
        Step();
        ASSERT_EQ(Take(), (Lines{R"({"Method":"OnIMLogin","result":0})"}));
        server().ClearCalls();
    }
    // The group "G" of bob, with alice in it as current group.
    void InGroup(const std::string& group = "G") {
        // Bob creates the group and so owns it, which makes alice a plain member without the right
        // to delete it. The join goes through IMManager because that is what sets im_group_id; a
        // join made on the server side would leave it untouched. The call list is not cleared
        // here.
        server().UserOf("bob").CreateGroup(group, "Group " + group);
        IMManager::GroupJoin(group, "");
        Step();
        ASSERT_EQ(Take(), (Lines{R"({"Method":"OnIMGroupJoinSuccess","code":0})"}));
    }
    static im::Elem Text(const std::string& t) {
        im::Elem e;
        e.elem_type = im::kTIMElem_Text;
        e.text_elem_content = t;
        return e;
    }
    // An element with no text or custom data, used where a message must have nothing to show.
    static im::Elem Image() {
        im::Elem e;
        e.elem_type = im::kTIMElem_Image;
        e.image_elem_orig_path = "/pic.png";
        return e;
    }
};

TEST_F(ChatTest, InitStartsTheServiceWithTheVoiceAppIdAndItsFoldersWithoutItsLog) {
    IMManager::Init();
    const std::string data = engine::Application::persistentDataPath();
    // The receive callback is removed before it is added, so a repeated Init replaces the
    // registration instead of doubling it. The final false in the Init call is the service's own
    // log switched off.
    EXPECT_EQ(server().calls(), (Lines{"Init(1400188366," + data + "/TIM-Config," + data + "/TIM-Log,false)",
                                       "RemoveRecvNewMsgCallback", "AddRecvNewMsgCallback"}));
    EXPECT_TRUE(server().receiving());
    EXPECT_TRUE(Logged("Log: IM**** Synchronize return: 0"));
    IMManager::Uninit();
    EXPECT_FALSE(server().receiving());
    EXPECT_FALSE(server().initialized());
}

TEST_F(ChatTest, LoginRefusalsAndFailures) {
    IMManager::Init();
    server().ClearCalls();
    IMManager::Login("", "sig-alice-secret");
    IMManager::Login("alice", "");
    // Empty credentials are caught locally, and each refusal writes its own log line, hence the
    // count of two below.
    EXPECT_TRUE(server().calls().empty()) << "refused before the service";
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string("Log: IM**** input a userid and user_sig first")), 2);

    IMManager::Login("alice", "forged");
    Step();
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(Logged("Log: ***IM****登录失败！ code: 6206 desc: user sig invalid"));
    // The user id is stored only once the service has accepted the login, so a refused attempt
    // leaves it empty.
    EXPECT_EQ(IMManager::im_userid, "");

    IMManager::Login("alice", "sig-alice-secret");
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMLogin","result":0})"}));
    EXPECT_EQ(IMManager::im_userid, "alice");
    EXPECT_TRUE(Logged("Log: ***IM****登录成功！"));
    // Neither the valid nor the rejected signature may appear in any log line, including the
    // failure message.
    for (const auto& line : log) {
        EXPECT_EQ(line.find("sig-alice-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("forged"), std::string::npos) << line;
    }
}

TEST_F(ChatTest, CreatingAnExistingGroupJoinsIt) {
    LoggedIn();
    server().UserOf("bob").CreateGroup("G", "bob's");
    IMManager::GroupCreate("G", "mine", "http://face", "intro");
    Step();  // creation refused: the join goes out
    EXPECT_TRUE(Take().empty());
    // Two round trips are needed: the first Step delivers the refusal, whose handler sends the
    // join, and the second Step delivers the join's answer.
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGroupJoinSuccess","code":0})"}));
    EXPECT_EQ(IMManager::im_group_id, "G");
    EXPECT_EQ(server().calls(), (Lines{"GroupCreate(G)", "GroupJoin(G,)"}));

    IMManager::GroupCreate("New", "mine", "http://face", "intro");
    Step();
    EXPECT_EQ(IMManager::im_group_id, "New");
    EXPECT_EQ(server().Details("New").group_detial_info_owner_identifier, "alice");
    // No argument of GroupCreate holds this text, so the notification is supplied by the function
    // itself.
    EXPECT_EQ(server().Details("New").group_detial_info_notification, "Hello");
}

TEST_F(ChatTest, AJoinAnswered10013ReportsItAnyOtherFailurePutsBackTheCurrentGroup) {
    LoggedIn();
    InGroup("G");
    // Alice is already a member, which the server answers with 10013. It is reported through the
    // success event with its code, so a script can treat "already in" as joined.
    IMManager::GroupJoin("G", "again");
    EXPECT_EQ(IMManager::im_group_id, "G");
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGroupJoinSuccess","code":10013})"}));
    EXPECT_EQ(IMManager::im_group_id, "G");

    IMManager::GroupJoin("Nowhere", "");
    // Between the call and its answer the current group names a group that may not exist. The
    // failure handler restores the previous value, here from "Nowhere" back to "G".
    EXPECT_EQ(IMManager::im_group_id, "Nowhere") << "set at once, before the outcome";
    Step();
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(IMManager::im_group_id, "G");
    EXPECT_TRUE(Logged("Log: ***IM****申请加入群组失败，错误码：10010，错误描述：group not found"));
}

TEST_F(ChatTest, MemberInformationWithAndWithoutCustomData) {
    LoggedIn();
    IMManager::GroupGetMemberInfo("bob");
    // The lookup takes no group argument and works on the current group, so without one no request
    // is made.
    EXPECT_TRUE(server().calls().empty()) << "no current group: nothing";
    InGroup("G");
    server().SetProfile("bob", "Bob", "http://bob");
    server().UserOf("carol").JoinGroup("G");
    server().UserOf("dave").JoinGroup("G");
    // Three variants of custom data: bob has the expected key with a value, carol has it empty,
    // and dave has only a different key. The last two must both leave customData out of the event
    // instead of sending an empty string.
    server().SetMemberCustom("G", "bob", "Tag_Profile_Custom_userData", "abc");
    server().SetMemberCustom("G", "carol", "Tag_Profile_Custom_userData", "");
    server().SetMemberCustom("G", "dave", "Tag_Profile_Custom_other", "x");
    // Four requests give three events, because the unknown user "nobody" produces none.
    for (const char* user : {"bob", "carol", "dave", "nobody"}) IMManager::GroupGetMemberInfo(user);
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGetMemberInfo","userID":"bob","name":"Bob","avatar":"http://bob","customData":"abc"})",
                             R"({"Method":"OnIMGetMemberInfo","userID":"carol","name":"","avatar":""})",
                             R"({"Method":"OnIMGetMemberInfo","userID":"dave","name":"","avatar":""})"}));
    EXPECT_TRUE(Logged("Log: IM**** Asynchronous return: code: 0 desc:OK json_param: GroupGetMemberInfo数据"));
}

TEST_F(ChatTest, MemberChangesNeedTheOwnerAndMuteTheMember) {
    LoggedIn();
    IMManager::GroupCreate("Mine", "m", "", "");
    Step();
    server().UserOf("bob").JoinGroup("Mine");
    IMManager::SetAdmin("Mine", "bob", true);
    IMManager::GroupForbidSendMsg("Mine", "bob", 60);
    Step();
    EXPECT_TRUE(Logged("Log: IM**** SetAdmin return: 0 desc: OK"));
    const auto members = server().Members("Mine");
    ASSERT_EQ(members.size(), 2u);
    // Members are listed with the owner first and then bob, who joined later, so index 1 is bob.
    EXPECT_EQ(members[1].group_member_info_member_role, im::kTIMMemberRole_Admin);
    EXPECT_EQ(server().UserOf("bob").SendText("Mine", "hey"), im::ERR_MEMBER_MUTED);
    // The mute lasts 60 seconds of the test clock, so 61 is just past its end and no real waiting
    // is involved.
    clock_->Advance(61);
    EXPECT_EQ(server().UserOf("bob").SendText("Mine", "hey"), 0);
}

TEST_F(ChatTest, AttributesReadEmptyOrChangedByAnotherMember) {
    LoggedIn();
    InGroup("G");
    // Registered before bob's change below, which has to be noticed without alice asking for it.
    IMManager::SetGroupAttributeChangedCallback();
    IMManager::GroupGetGroupAttributes("G", "[]");
    Step();
    EXPECT_TRUE(Take().empty()) << "an empty result sends nothing";

    IMManager::GroupInitGroupAttributes("G", "seat1", "alice");
    Step();
    EXPECT_TRUE(Logged("Log: ***IM****初始化群属性成功！"));
    // A change by another member reports the full set, seat1 included, not just the altered key.
    // The data field is JSON text inside a JSON string, so the receiver has to decode twice.
    server().UserOf("bob").SetGroupAttribute("G", "seat2", "bob");
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGetGroupAttributes","data":"[{\"key\":\"seat1\",\"value\":\"alice\"},{\"key\":\"seat2\",\"value\":\"bob\"}]"})"}));
    // A list with keys narrows the reply to those keys.
    IMManager::GroupGetGroupAttributes("G", R"(["seat2"])");
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGetGroupAttributes","data":"[{\"key\":\"seat2\",\"value\":\"bob\"}]"})"}));
    IMManager::GroupDeleteGroupAttributes("G", "seat1");
    Step();
    EXPECT_TRUE(Logged("Log: ***IM****删除群属性成功！"));
    EXPECT_EQ(server().Attributes("G").size(), 1u);

    server().ClearCalls();
    // The two inputs fail differently: "[seat" is not valid JSON, while the object in the next
    // call is valid JSON but no list. Both throw in the caller before any request is sent.
    EXPECT_ANY_THROW(IMManager::GroupGetGroupAttributes("G", "[seat"));
    EXPECT_ANY_THROW(IMManager::GetGroupModifyGroupInfo("{\"a\":1}"));
    EXPECT_TRUE(server().calls().empty()) << "malformed lists fail before the service";
}

TEST_F(ChatTest, GroupInformationAndTheOwnProfile) {
    LoggedIn();
    IMManager::GroupCreate("Mine", "m", "", "");
    Step();
    server().UserOf("bob").JoinGroup("Mine");
    server().UserOf("carol").JoinGroup("Mine");
    // Carol stays a member but goes offline, so onlineMemberNum is 2 (alice and bob) out of three
    // members.
    server().UserOf("carol").SetOnline(false);
    // Takes no group id: it changes the current group, which GroupCreate set to "Mine".
    IMManager::SetGroupModifyGroupInfo("Room", "http://room", "Welcome");
    Step();
    IMManager::GetGroupModifyGroupInfo(R"(["Mine"])");
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGroupModifyGroupInfo","data":"[{\"groupId\":\"Mine\",\"masterId\":\"alice\",\"name\":\"Room\",\"faceUrl\":\"http://room\",\"introduction\":\"Welcome\",\"onlineMemberNum\":2}]"})"}));

    // The two addresses differ on purpose, to show that the third argument becomes the avatar in
    // the event, in im_faceUrl and in the member list.
    IMManager::SetSelfUserProfile("Alice", "http://A", "http://B");
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"IMSetUserProfileSuccess","name":"Alice","avatar":"http://B"})"}));
    EXPECT_EQ(IMManager::im_faceUrl, "http://B");
    EXPECT_EQ(server().Members("Mine")[0].group_member_info_face_url, "http://B");
}

TEST_F(ChatTest, DeletingAGroupEndsTheSessionWhateverTheOutcome) {
    LoggedIn();
    InGroup("G");  // bob's: alice may not delete it
    // The server refuses the deletion, so the group and im_group_id stay, yet the user is still
    // logged out and the service shut down. Callers must log in again after any GroupDelete.
    IMManager::GroupDelete("G");
    Step();
    EXPECT_EQ(IMManager::im_group_id, "G");
    EXPECT_TRUE(server().HasGroup("G"));
    EXPECT_EQ(server().loggedIn(), "");
    EXPECT_FALSE(server().initialized());

    // The session is over, so LoggedIn has to run Init and Login afresh.
    LoggedIn();
    IMManager::GroupCreate("Mine", "m", "", "");
    Step();
    IMManager::GroupDelete("Mine");
    Step();
    // Only a successful deletion clears the current group.
    EXPECT_EQ(IMManager::im_group_id, "");
    EXPECT_FALSE(server().HasGroup("Mine"));
    EXPECT_EQ(server().calls().back(), "Uninit");
    EXPECT_FALSE(server().initialized());
}

TEST_F(ChatTest, ReceivedMessagesPassTheGroupFilterWithTheirContent) {
    LoggedIn();
    auto& bob = server().UserOf("bob");
    bob.CreateGroup("G", "g");
    bob.CreateGroup("H", "h");
    server().UserOf("alice").JoinGroup("G");
    server().UserOf("alice").JoinGroup("H");
    // With no current group set the filter lets messages from every group through.
    bob.SendText("H", "no group yet");
    Step();
    const auto first = Take();
    ASSERT_EQ(first.size(), 1u);
    // Only the start is compared, because the times that follow are not fixed.
    EXPECT_EQ(first[0].rfind(R"({"Method":"OnIMRecvMsg","content":"no group yet","userID":"bob","messageClientTime":)", 0), 0u)
        << first[0];

    IMManager::im_group_id = "G";
    // Five messages follow and two events are expected. The text for H is filtered out, the image
    // with text passes as "hi", the image alone has no content, the custom element passes with its
    // data as content, and the private message is not group chat.
    bob.SendText("H", "other group");
    bob.SendElems("G", {Image(), Text("hi")});
    bob.SendElems("G", {Image()});
    im::Elem custom;
    custom.elem_type = im::kTIMElem_Custom;
    custom.custom_elem_data = R"({"gift":3})";
    bob.SendElems("G", {custom});
    bob.SendText("alice", "private", im::kTIMConv_C2C);
    Step();
    const auto got = Take();
    ASSERT_EQ(got.size(), 2u) << ::testing::PrintToString(got);
    EXPECT_NE(got[0].find(R"("content":"hi","userID":"bob")"), std::string::npos);
    EXPECT_NE(got[1].find(R"("content":"{\"gift\":3}","userID":"bob")"), std::string::npos);

    // Times absent: null.
    im::Message bare;
    // The callback is called directly, so its event is there without a Step. Unset times are
    // written as null and not left out, which keeps the event's fields constant.
    bare.message_conv_type = im::kTIMConv_Group;
    bare.message_conv_id = "G";
    bare.message_sender = "x";
    bare.message_elem_array = {Text("t")};
    IMManager::RecvNewMsgCallback({bare}, "");
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMRecvMsg","content":"t","userID":"x","messageClientTime":null,"messageServerTime":null})"}));
    // Invalid UTF-8 is written as U+FFFD.
    bare.message_elem_array = {Text("ok\xFF")};
    IMManager::RecvNewMsgCallback({bare}, "");
    EXPECT_EQ(Take(), (Lines{"{\"Method\":\"OnIMRecvMsg\",\"content\":\"ok\xEF\xBF\xBD\",\"userID\":\"x\",\"messageClientTime\":null,\"messageServerTime\":null}"}));
}

TEST_F(ChatTest, AMessageArrivesOnceWhateverTheOrderOfInitAndAddListeners) {
    using StartCall = void (*)();
    // Whatever the order, there must be a single registration at the end; a doubled one would
    // deliver the message twice.
    const std::vector<std::pair<const char*, std::vector<StartCall>>> orders = {
        {"Init twice", {&IMManager::Init, &IMManager::Init}},
        {"Init then AddListeners", {&IMManager::Init, &IMManager::AddListeners}},
        {"AddListeners then Init", {&IMManager::AddListeners, &IMManager::Init}},
        {"Uninit between", {&IMManager::Init, &IMManager::Uninit, &IMManager::Init, &IMManager::AddListeners}},
    };
    for (const auto& [what, calls] : orders) {
        SCOPED_TRACE(what);
        // Each order starts from a stopped service, since the round before left it running.
        IMManager::Uninit();
        for (StartCall call : calls) call();
        IMManager::Login("alice", "sig-alice-secret");
        Step();
        Take();
        // The server keeps its groups across rounds, so each order uses a group id of its own.
        server().UserOf("bob").CreateGroup(std::string("G-") + what, "g");
        server().UserOf("alice").JoinGroup(std::string("G-") + what);
        IMManager::im_group_id = std::string("G-") + what;
        server().UserOf("bob").SendText(std::string("G-") + what, "once");
        Step();
        const auto got = Take();
        ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
        EXPECT_NE(got[0].find(R"("content":"once")"), std::string::npos) << got[0];
    }
}

TEST_F(ChatTest, OwnTextIsEchoedCustomMessagesAreSilent) {
    LoggedIn();
    InGroup("G");
    IMManager::SendGroupTextMessage("G", "hello", "0");
    // The echo waits for the service's answer, so a message that fails to send is never shown as
    // sent.
    EXPECT_TRUE(Take().empty());
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMRecvMsg","content":"hello","userID":"alice"})"}));
    EXPECT_TRUE(LoggedPart("***IM****消息 ID：msg-1 , 消息内容: hello"));
    IMManager::MsgSendMessageCustom("G", "cmd");
    // Empty text is still sent and stored, which gives three history entries, but it produces no
    // echo, just like the custom message before it.
    IMManager::SendGroupTextMessage("G", "", "0");
    Step();
    EXPECT_TRUE(Take().empty());
    ASSERT_EQ(server().History("G").size(), 3u);
    EXPECT_EQ(server().History("G")[1].message_elem_array[0].custom_elem_desc.value_or(""), "Custom");

    IMManager::SendGroupTextMessage("NoSuch", "x", "0");
    Step();
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(Logged("Log: ***IM****群消息发送失败，错误码：10010，错误描述：group not found"));
}

TEST_F(ChatTest, HistoryComesOldestFirstAndPagesBackFromItsAnchor) {
    LoggedIn();
    InGroup("G");
    auto& bob = server().UserOf("bob");
    for (const char* t : {"A", "B", "C"}) bob.SendText("G", t);
    Step();
    // Throws away the three live receive events so that only the history reply is left.
    Take();
    IMManager::MsgGetMsgList("G", 3, true);
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGetMsgList","data":"[{\"content\":\"A\",\"userID\":\"bob\"},{\"content\":\"B\",\"userID\":\"bob\"},{\"content\":\"C\",\"userID\":\"bob\"}]"})"}));
    ASSERT_TRUE(IMManager::lastMsg.has_value());
    // The anchor is the oldest message of the page, from which the next page continues backwards.
    EXPECT_EQ(IMManager::lastMsg->message_msg_id, server().History("G")[0].message_msg_id);

    server().ClearCalls();
    IMManager::MsgGetMsgList("G", 20, false);
    // Passing false sends the anchor's id with the request. Nothing is older than "A", so the
    // reply is an empty array and not silence.
    EXPECT_EQ(server().calls(), (Lines{"MsgGetMsgList(G,20," + *server().History("G")[0].message_msg_id + ")"}));
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGetMsgList","data":"[]"})"}));

    // A failed page keeps the anchor.
    const auto anchor = IMManager::lastMsg;
    IMManager::MsgGetMsgList("Nowhere", 20, false);
    Step();
    EXPECT_TRUE(Take().empty());
    // A retry can therefore go on from the same place.
    EXPECT_EQ(IMManager::lastMsg->message_msg_id, anchor->message_msg_id);
}

TEST_F(ChatTest, AHistoryPageWithoutContentSendsAnEmptyArray) {
    LoggedIn();
    InGroup("G");
    server().UserOf("bob").SendElems("G", {Image()});
    server().UserOf("bob").SendElems("G", {Image()});
    Step();
    IMManager::MsgGetMsgList("G", 20, true);
    Step();
    EXPECT_EQ(Take(), (Lines{R"({"Method":"OnIMGetMsgList","data":"[]"})"}));
    // The anchor moves even though no message on the page could be shown; otherwise paging back
    // would be stuck on a run of images.
    EXPECT_EQ(IMManager::lastMsg->message_msg_id, server().History("G")[0].message_msg_id);
}

}  // namespace
