// The in-process chat server: synchronous refusals, completion codes from its state, messages
// with ids and times, history pages by anchor, and a stopped service dropping its answers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "im/ChatServer.h"

namespace {

using im::ChatServer;
using im::TencentIMSDK;

class ChatServerTest : public ::testing::Test {
protected:
    // The manual clock stands at a known second, so message times can be compared exactly. The app
    // id and signatures set here are what Login is checked against.
    void SetUp() override {
        clock_ = std::make_shared<engine::ManualClock>(std::chrono::system_clock::time_point{} + std::chrono::seconds(1798400000));
        engine::EngineConfig config;
        config.clock = clock_;
        engine::Engine::Start(config);
        server().SetAppId(77);
        server().IssueUserSig("alice", "a-sig");
        server().IssueUserSig("bob", "b-sig");
    }
    void TearDown() override { engine::Engine::Shutdown(); }
    static ChatServer& server() { return ChatServer::Instance(); }
    // Moves the clock and the engine by the same 0.05 s. Answers are delivered by the engine's
    // step, so nothing arrives until a test calls this.
    void Step() {
        clock_->Advance(0.05);
        engine::Engine::Get().Step(0.05f);
    }
    // A text completion that stores its code.
    im::ValueCallback Into(int& code, std::string* json = nullptr) {
        // The lambda writes through a reference and a pointer to the caller's variables, which
        // must still exist in the step that delivers the answer.
        return [&code, json](int c, const std::string&, const std::string& j, const std::string&) {
            code = c;
            if (json) *json = j;
        };
    }
    std::shared_ptr<engine::ManualClock> clock_;
};

TEST_F(ChatServerTest, CallsAreRefusedAtOnceWithoutInitOrLogin) {
    // A marker for "no answer yet": a completion would overwrite it.
    int code = -100;
    EXPECT_EQ(TencentIMSDK::Login("alice", "a-sig", Into(code)), im::TIM_ERR_SDKUNINIT);
    TencentIMSDK::Init(77, {}, false);
    // Init alone is not enough for group calls. The null callback does no harm, as the refusal
    // comes back as the return value.
    EXPECT_EQ(TencentIMSDK::GroupJoin("G", "", nullptr), im::TIM_ERR_NOTLOGIN);
    EXPECT_EQ(TencentIMSDK::Login("alice", "", Into(code)), im::TIM_ERR_PARAM);
    // The step gives a wrongly queued completion the chance to arrive before the marker is
    // checked.
    Step();
    EXPECT_EQ(code, -100) << "a refused call has no completion";
}

TEST_F(ChatServerTest, LoginAnswersFromTheAccounts) {
    struct Case {
        long long initApp;
        const char* user;
        const char* sig;
        int code;
    };
    // The order of the cases counts, since they share one server. The third logs alice in, and
    // that login outlasts the next Init, so bob is turned away with a valid signature. The second
    // case gives alice the signature of bob.
    for (const Case& c : {Case{78, "alice", "a-sig", im::ERR_SDK_APPID_INVALID}, Case{77, "alice", "b-sig", im::ERR_USER_SIG_INVALID},
                          Case{77, "alice", "a-sig", 0}, Case{77, "bob", "b-sig", im::ERR_LOGIN_TWICE}}) {
        TencentIMSDK::Init(c.initApp, {}, false);
        int code = -100;
        // Even a login that will fail is accepted here: the return value covers only the form of
        // the call, and the verdict comes with the completion.
        EXPECT_EQ(TencentIMSDK::Login(c.user, c.sig, Into(code)), im::TIM_SUCC);
        EXPECT_EQ(code, -100) << "answered in a later frame";
        Step();
        EXPECT_EQ(code, c.code) << c.user << " " << c.sig;
    }
    EXPECT_EQ(server().loggedIn(), "alice");
    // Both signatures contain "sig", so one search shows that neither was written to the call
    // record.
    for (const auto& call : server().calls()) EXPECT_EQ(call.find("sig"), std::string::npos) << call;
}

TEST_F(ChatServerTest, MessagesGetIdsAndTimesAndHistoryPagesBackByAnchor) {
    TencentIMSDK::Init(77, {}, false);
    int code = -1;
    TencentIMSDK::Login("alice", "a-sig", Into(code));
    // UserOf acts as another user on the server itself, without a login of its own, and its calls
    // return their codes directly with no step.
    server().UserOf("bob").CreateGroup("G", "g");
    EXPECT_EQ(server().UserOf("bob").JoinGroup("G"), im::ERR_ALREADY_GROUP_MEMBER);
    EXPECT_EQ(server().UserOf("bob").SendText("Nowhere", "x"), im::ERR_GROUP_NOT_FOUND);
    // This completion and the login's write to the same variable, so the check after the step sees
    // the value of whichever ran last.
    TencentIMSDK::GroupJoin("G", "", [&](int c, const std::string&, const std::string&) { code = c; });
    Step();
    ASSERT_EQ(code, 0);
    for (const char* t : {"1", "2", "3", "4", "5"}) server().UserOf("bob").SendText("G", t);
    const auto history = server().History("G");
    ASSERT_EQ(history.size(), 5u);
    EXPECT_EQ(history[0].message_msg_id, "msg-1");
    // The one step so far put the clock at 0.05 s past the starting second, and the time is kept
    // in whole seconds, so the fraction drops out.
    EXPECT_EQ(history[0].message_server_time, 1798400000u);

    std::string json;
    im::MsgGetMsgListParam page;
    // With five messages and pages of two, the first page holds 5 and 4 and the second starts at
    // 3.
    page.msg_getmsglist_param_count = 2;
    TencentIMSDK::MsgGetMsgList("G", im::kTIMConv_Group, page, Into(code, &json));
    Step();
    auto list = im::MessagesFromJson(nlohmann::json::parse(json));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].message_elem_array[0].text_elem_content, "5") << "newest first";
    EXPECT_EQ(list[1].message_elem_array[0].text_elem_content, "4");
    // The oldest message of a page is the anchor for the next. It is not repeated itself, so
    // paging neither doubles nor skips a message.
    page.msg_getmsglist_param_last_msg = list[1];
    TencentIMSDK::MsgGetMsgList("G", im::kTIMConv_Group, page, Into(code, &json));
    Step();
    list = im::MessagesFromJson(nlohmann::json::parse(json));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].message_elem_array[0].text_elem_content, "3");

    im::Message unknown;
    unknown.message_msg_id = "msg-999";
    page.msg_getmsglist_param_last_msg = unknown;
    // An unknown anchor is found out only on lookup, so the error arrives with the completion and
    // not as a refusal of the call.
    TencentIMSDK::MsgGetMsgList("G", im::kTIMConv_Group, page, Into(code, &json));
    Step();
    EXPECT_EQ(code, im::ERR_MESSAGE_NOT_FOUND);
}

// Counts the messages a receive listener hears (a listener is a plain function).
int heardMessages = 0;
// Adds the size of the batch, so it counts messages and not calls, however they are grouped.
void CountMessages(const std::vector<im::Message>& messages, const std::string&) {
    heardMessages += static_cast<int>(messages.size());
}

TEST_F(ChatServerTest, AListenerRegisteredTwiceHearsEachMessageOnce) {
    TencentIMSDK::Init(77, {}, false);
    int code = -1;
    TencentIMSDK::Login("alice", "a-sig", Into(code));
    server().UserOf("bob").CreateGroup("G", "g");
    server().UserOf("alice").JoinGroup("G");
    Step();
    // The counter is global because a plain function can hold no state, so it is reset after the
    // setup step to count only what follows.
    heardMessages = 0;
    TencentIMSDK::AddRecvNewMsgCallback(&CountMessages);
    // The same function pointer again: the listener is known by its address, so the second
    // registration adds nothing and one removal is enough.
    TencentIMSDK::AddRecvNewMsgCallback(&CountMessages);
    server().UserOf("bob").SendText("G", "one");
    Step();
    EXPECT_EQ(heardMessages, 1);
    TencentIMSDK::RemoveRecvNewMsgCallback(&CountMessages);
    EXPECT_FALSE(server().receiving()) << "one removal takes it away";
    server().UserOf("bob").SendText("G", "two");
    Step();
    EXPECT_EQ(heardMessages, 1);
}

TEST_F(ChatServerTest, UninitDropsAnswersNotYetDelivered) {
    TencentIMSDK::Init(77, {}, false);
    int code = -100;
    TencentIMSDK::Login("alice", "a-sig", Into(code));
    // Login has been accepted but no step has run, so its answer is still waiting when the service
    // stops.
    TencentIMSDK::Uninit();
    Step();
    EXPECT_EQ(code, -100);
    EXPECT_EQ(server().loggedIn(), "");
}

TEST(ChatMessageJsonTest, TheCompletionFormRoundTripsAndRefusesWrongShapes) {
    im::Message m;
    m.message_conv_id = "G";
    m.message_conv_type = im::kTIMConv_Group;
    m.message_sender = "bob";
    im::Elem e;
    e.elem_type = im::kTIMElem_Custom;
    // The content is itself JSON text and has to come back as the same string, not as an object.
    e.custom_elem_data = "{}";
    m.message_elem_array.push_back(e);
    const auto back = im::MessageFromJson(im::MessageToJson(m));
    EXPECT_EQ(back.message_conv_id, "G");
    // A time that was never set must stay unset; reading it back as 0 would look like a real time.
    EXPECT_FALSE(back.message_client_time.has_value());
    EXPECT_EQ(back.message_elem_array.at(0).custom_elem_data, "{}");
    // A number where a string belongs must raise an error and not be converted.
    EXPECT_THROW(im::MessageFromJson(nlohmann::json::parse(R"({"message_sender": 5})")), nlohmann::json::exception);
    // An empty object would pass through a plain loop as a list of no messages, so the reader has
    // to insist on an array.
    EXPECT_THROW(im::MessagesFromJson(nlohmann::json::parse("{}")), nlohmann::json::exception);
}

}  // namespace
