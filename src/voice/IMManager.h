#pragma once
// The scripts' bridge to the instant-messaging service (im::TencentIMSDK): start and stop,
// login and logout with the user id and signature the scripts supply, chat-room groups
// (create, join, quit, delete), members, attributes, group details, the user's own profile,
// group messages and their history. Outcomes reach the scripts as events (see VoiceEvents):
// "OnIMLogin", "OnIMGroupJoinSuccess", "OnIMGetMemberInfo", "OnIMGetGroupAttributes",
// "OnIMGroupModifyGroupInfo", "IMSetUserProfileSuccess", "OnIMRecvMsg" and "OnIMGetMsgList";
// failures are logged with the service's codes and send none (except a join answered 10013).
//
// The current group (im_group_id) is set by a join request and a successful creation and
// emptied by a successful quit or deletion; received messages of other groups are dropped
// while it is set. A join that fails with a code other than 10013 puts back the group that was
// current before it. The signature goes to the service only and is never logged. Main thread
// only; the state is process-wide and not locked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "im/TencentIMSDK.h"

class IMManager {
public:
    IMManager() = default;

    // Process-wide state.
    static inline std::string im_userid;
    static inline std::string im_name;
    static inline std::string im_faceUrl;
    static inline std::string im_group_id;
    // The history anchor: the oldest message of the last page received.
    static inline std::optional<im::Message> lastMsg;

    // The log lines ("IM**** ...").
    static void addDataToConsole(int code);
    static void addAsyncDataToConsole(int code, const std::string& desc, const std::string& json_param,
                                      const std::string& user_data);
    static void addCallbackDataToConsole(const std::string& json_param, const std::string& user_data);
    static void addStringDataToConsole(const std::string& text);

    // Login, groups, members and profile.
    static void Init();
    static void Uninit();
    // Registers the receive listener; called again (or after Init) it stays one listener.
    static void AddListeners();
    static void Login(const std::string& userid, const std::string& user_sig);
    static void Logout();
    static void GetLoginStatus();
    static void GetLoginUserID();
    static void GetSDKVersion();
    static long long GetServerTime();
    static void GroupCreate(const std::string& group_id, const std::string& name, const std::string& faceUrl,
                            const std::string& introduction);
    static void GroupJoin(const std::string& groupId, const std::string& reason);
    static void GroupQuit(const std::string& group_id);
    // Whatever the outcome, then Logout and Uninit.
    static void GroupDelete(const std::string& group_id);
    static void SetAdmin(const std::string& group_id, const std::string& user_id, bool is_admin);
    static void GroupForbidSendMsg(const std::string& groupId, const std::string& userId, std::uint32_t duration);
    static void GroupGetMemberInfo(const std::string& userId);
    static void GroupInitGroupAttributes(const std::string& groupId, const std::string& key, const std::string& value);
    static void GroupDeleteGroupAttributes(const std::string& groupId, const std::string& keyList);
    // keyList: a JSON array of key texts; nlohmann::json errors for anything else, before any call.
    static void GroupGetGroupAttributes(const std::string& groupId, const std::string& keyList);
    static void SetGroupAttributeChangedCallback();
    static void SetGroupModifyGroupInfo(const std::string& name, const std::string& faceUrl,
                                        const std::string& introduction);
    // group_id_str: a JSON array of group id texts (errors as GroupGetGroupAttributes).
    static void GetGroupModifyGroupInfo(const std::string& group_id_str);
    // The face address is the third argument; the second is not used.
    static void SetSelfUserProfile(const std::string& nickName, const std::string& faceUrl, const std::string& customData);
    static void GroupTipsEventCallback(const std::string&, const std::string&) {}
    static void GroupAttributeChangedCallback(const std::string&, const std::string&) {}

    // Messages and history.
    static void SendGroupTextMessage(const std::string& groupId, const std::string& textMessage,
                                     const std::string& messageType);
    static void MsgSendMessageCustom(const std::string& groupId, const std::string& textMessage);
    static void MsgGetMsgList(const std::string& groupId, std::uint32_t count, bool isFirst);
    static void MsgSetGroupReceiveMessageOpt(const std::string& group_id);
    // The receive listener (registered by AddListeners).
    static void RecvNewMsgCallback(const std::vector<im::Message>& messages, const std::string& user_data);

    // The content of a message: its first text or custom element (logged), else empty.
    static std::string GetMessageContent(const im::Message& message);
    // Back to the start state (for tests).
    static void ResetState();
};
