/*
 * Passes chat calls from the scripts to the Tencent IM SDK and sends the results back as
 * VoiceEvents events, each named by its "Method" entry. Most requests have two outcomes: the code
 * returned at once, which goes to the log, and a later completion, which updates the state and
 * sends the event. That state is static and shared by all calls: the user's id, name and face URL,
 * the current group and the history position. The current group decides which incoming messages
 * reach the scripts. Init comes first, then Login, then the group and message calls; ResetState
 * empties the stored values.
 */
#include "voice/IMManager.h"

#include <algorithm>

#include "core/Logger.h"
#include "engine/Application.h"
#include "voice/TRTCManager.h"
#include "voice/VoiceEvents.h"

namespace {

// Looks the native module up again for each event, so no module pointer is held between
// completions.
void Send(const VoiceEvents::Event& event) { VoiceEvents::Send(VoiceEvents::FindNativeModule(), event); }

// A JSON array of texts from the scripts; throws the reader's error for anything else.
std::vector<std::string> TextList(const std::string& json) {
    // Malformed text throws here, and an entry that is not a string throws in the loop below. Both
    // callers convert their list before they start a request, so on bad input the error reaches
    // their caller and nothing is sent to the service.
    const nlohmann::json parsed = nlohmann::json::parse(json);
    if (!parsed.is_array()) throw nlohmann::json::type_error::create(302, "a JSON array of texts is expected", &parsed);
    std::vector<std::string> out;
    for (const auto& item : parsed) out.push_back(item.get<std::string>());
    return out;
}

// Keeps a missing time apart from a time of zero: an empty optional becomes JSON null, while a
// stored 0 stays the number 0.
nlohmann::ordered_json TimeOrNull(const std::optional<std::uint64_t>& t) {
    return t ? nlohmann::ordered_json(*t) : nlohmann::ordered_json(nullptr);
}

// "{0}" and "{1}" of a log text.
std::string Format2(std::string text, const std::string& a, const std::string& b) {
    // Replaces the first occurrence of the mark only; a text without the mark is left as it is.
    auto put = [&text](const std::string& mark, const std::string& value) {
        const auto at = text.find(mark);
        if (at != std::string::npos) text.replace(at, mark.size(), value);
    };
    // The order matters: the error description goes in last, so a "{0}" inside it stays plain
    // text. With "6017" and "bad key", a text ending in "{0}, {1}" ends in "6017, bad key".
    put("{0}", a);
    put("{1}", b);
    return text;
}

// The completion of an attribute change: logged with its label, then its outcome.
im::NullValueCallback AttributeOutcome(std::string label, std::string success, std::string failure) {
    // The three texts are captured by value because the completion runs after the caller's strings
    // are gone. The label takes the json_param place in the log line, and the data text goes into
    // the parameter that addAsyncDataToConsole ignores.
    return [label, success, failure](int c, const std::string& desc, const std::string& data) {
        IMManager::addAsyncDataToConsole(c, desc, label, data);
        if (c == 0) {
            Logger::Log(success);
        } else {
            Logger::Log(Format2(failure, std::to_string(c), desc));
        }
    };
}

}  // namespace

// ---- log helpers ------------------------------------------------------------------------------

void IMManager::addDataToConsole(int code) { Logger::Log("IM**** Synchronize return: " + std::to_string(code)); }

// The parameters match the SDK's general completion, so requests that need nothing but a log line
// pass this function directly. The last, unnamed parameter must stay for that reason, although it
// is not logged.
void IMManager::addAsyncDataToConsole(int code, const std::string& desc, const std::string& json_param,
                                      const std::string&) {
    Logger::Log("IM**** Asynchronous return: code: " + std::to_string(code) + " desc:" + desc + " json_param: " + json_param);
}

void IMManager::addCallbackDataToConsole(const std::string& json_param, const std::string&) {
    Logger::Log("IM**** callback: " + json_param);
}

void IMManager::addStringDataToConsole(const std::string& text) { Logger::Log("IM**** " + text); }

// ---- start, login ------------------------------------------------------------------------------

void IMManager::Init() {
    // The app id is read once, here, so trtcAppid must be set on TRTCManager before Init; a later
    // change does not reach the SDK until Init runs again.
    const std::string appIdText = std::to_string(TRTCVoiceRoom::TRTCManager::Instance()->trtcAppid);
    const long long appId = std::stoll(appIdText);
    im::SdkConfig config;
    config.sdk_config_config_file_path = engine::Application::persistentDataPath() + "/TIM-Config";
    config.sdk_config_log_file_path = engine::Application::persistentDataPath() + "/TIM-Log";
    // need_log false: the service writes no log of the requests, so signatures never reach it.
    addDataToConsole(im::TencentIMSDK::Init(appId, config, false));
    AddListeners();
}

// Takes the receive listener off before the SDK is shut down, the reverse of the order in Init.
void IMManager::Uninit() {
    im::TencentIMSDK::RemoveRecvNewMsgCallback(&IMManager::RecvNewMsgCallback);
    im::TencentIMSDK::Uninit();
}

// One receive listener whatever the order of Init and AddListeners: a second registration would
// hand every message to the scripts twice.
void IMManager::AddListeners() {
    im::TencentIMSDK::RemoveRecvNewMsgCallback(&IMManager::RecvNewMsgCallback);
    im::TencentIMSDK::AddRecvNewMsgCallback(&IMManager::RecvNewMsgCallback);
}

void IMManager::Login(const std::string& userid, const std::string& user_sig) {
    // With either value empty no request is made: the scripts get no event, just a log line.
    if (userid.empty() || user_sig.empty()) {
        addStringDataToConsole("input a userid and user_sig first");
        return;
    }
    // The returned code only tells whether the request was started. The login itself is decided in
    // the completion, which holds its own copy of userid because the caller's reference may be
    // gone by then.
    const int code = im::TencentIMSDK::Login(
        userid, user_sig, [userid](int c, const std::string& desc, const std::string& json, const std::string& data) {
            addAsyncDataToConsole(c, desc, json, data);
            // A refused login is only logged: im_userid keeps its earlier value and OnIMLogin is
            // not sent, so the scripts see that event for success alone.
            if (c != 0) {
                Logger::Log("***IM****登录失败！ code: " + std::to_string(c) + " desc: " + desc);
                return;
            }
            Logger::Log("***IM****登录成功！");
            // Stored before the event goes out, so a script that reacts to OnIMLogin by sending a
            // message already has its id in place. SendGroupTextMessage names this id as the
            // sender of the user's own messages.
            im_userid = userid;
            Send({{"Method", "OnIMLogin"}, {"result", 0}});
        });
    addDataToConsole(code);
}

// Logs the user out of the service but leaves the stored user, group and history position alone;
// ResetState clears those.
void IMManager::Logout() { addDataToConsole(im::TencentIMSDK::Logout(&IMManager::addAsyncDataToConsole)); }

void IMManager::GetLoginStatus() {
    addStringDataToConsole("GetLoginStatus = " + std::to_string(static_cast<int>(im::TencentIMSDK::GetLoginStatus())));
}

void IMManager::GetLoginUserID() {
    std::string buffer;
    const int code = im::TencentIMSDK::GetLoginUserID(buffer, 128);
    addStringDataToConsole("GetLoginUserID " + buffer);
    addDataToConsole(code);
}

void IMManager::GetSDKVersion() { addStringDataToConsole(im::TencentIMSDK::GetSDKVersion()); }

long long IMManager::GetServerTime() {
    const long long t = im::TencentIMSDK::GetServerTime();
    addStringDataToConsole(std::to_string(t));
    return t;
}

// ---- groups ------------------------------------------------------------------------------------

void IMManager::GroupCreate(const std::string& group_id, const std::string& name, const std::string& faceUrl,
                            const std::string& introduction) {
    im::CreateGroupParam param;
    param.create_group_param_group_name = name;
    param.create_group_param_group_id = group_id;
    param.create_group_param_group_type = im::kTIMGroup_ChatRoom;
    param.create_group_param_add_option = im::kTIMGroupAddOpt_Any;
    param.create_group_param_face_url = faceUrl;
    param.create_group_param_notification = "Hello";
    param.create_group_param_introduction = introduction;
    // The group becomes current only when its creation has succeeded. Until then im_group_id keeps
    // its old value, and incoming messages are still filtered by that one.
    const int code = im::TencentIMSDK::GroupCreate(
        param, [group_id](int c, const std::string& desc, const std::string& json, const std::string& data) {
            addAsyncDataToConsole(c, desc, json, data);
            if (c != 0) {
                // An existing group (or another refusal): join it instead.
                GroupJoin(group_id, "");
                return;
            }
            im_group_id = group_id;
        });
    addDataToConsole(code);
}

void IMManager::GroupJoin(const std::string& groupId, const std::string& reason) {
    // Remembered before the switch below, so the completion can go back to the group that was
    // current when this join began.
    const std::string previous = im_group_id;
    const int code = im::TencentIMSDK::GroupJoin(groupId, reason, [groupId, previous](int c, const std::string& desc,
                                                                                      const std::string&) {
        if (c == 0) {
            Logger::Log("***IM****申请加入群组成功！");
            Send({{"Method", "OnIMGroupJoinSuccess"}, {"code", 0}});
            return;
        }
        Logger::Log(Format2("***IM****申请加入群组失败，错误码：{0}，错误描述：{1}", std::to_string(c), desc));
        // This code is reported under the same event as a success, and the "code" entry tells the
        // two apart. The new group stays current, as after a code of 0; every other failure is
        // only logged and sends no event.
        if (c == 10013) {
            Send({{"Method", "OnIMGroupJoinSuccess"}, {"code", 10013}});
            return;
        }
        // Never entered: the user's messages are not filtered by it.
        if (im_group_id == groupId) im_group_id = previous;
    });
    // Switched without waiting for the answer, so messages of the new group that arrive before the
    // completion already pass the filter in RecvNewMsgCallback.
    im_group_id = groupId;
    addDataToConsole(code);
}

void IMManager::GroupQuit(const std::string& group_id) {
    im::TencentIMSDK::GroupQuit(group_id, [](int c, const std::string& desc, const std::string& json,
                                             const std::string& data) {
        addAsyncDataToConsole(c, desc, json, data);
        if (c == 0) im_group_id.clear();
    });
}

void IMManager::GroupDelete(const std::string& group_id) {
    const int code = im::TencentIMSDK::GroupDelete(group_id, [](int c, const std::string& desc, const std::string& json,
                                                                const std::string& data) {
        addAsyncDataToConsole(c, desc, json, data);
        if (c == 0) im_group_id.clear();
        Logout();
        Uninit();
    });
    addDataToConsole(code);
}

void IMManager::SetAdmin(const std::string& group_id, const std::string& user_id, bool is_admin) {
    im::GroupModifyMemberInfoParam param;
    param.group_modify_member_info_group_id = group_id;
    param.group_modify_member_info_identifier = user_id;
    // The flag names the member setting to be changed, so it has to match the field filled in
    // below it. GroupForbidSendMsg uses the same request with the flag for the mute time.
    param.group_modify_member_info_modify_flag = im::kTIMGroupMemberModifyFlag_MemberRole;
    param.group_modify_member_info_member_role = is_admin ? im::kTIMMemberRole_Admin : im::kTIMMemberRole_Normal;
    addDataToConsole(im::TencentIMSDK::GroupModifyMemberInfo(
        param, [](int c, const std::string& desc, const std::string&, const std::string&) {
            addStringDataToConsole("SetAdmin return: " + std::to_string(c) + " desc: " + desc);
        }));
}

void IMManager::GroupForbidSendMsg(const std::string& groupId, const std::string& userId, std::uint32_t duration) {
    im::GroupModifyMemberInfoParam param;
    param.group_modify_member_info_group_id = groupId;
    param.group_modify_member_info_identifier = userId;
    param.group_modify_member_info_modify_flag = im::kTIMGroupMemberModifyFlag_ShutupTime;
    param.group_modify_member_info_shutup_time = duration;
    addDataToConsole(im::TencentIMSDK::GroupModifyMemberInfo(param, &IMManager::addAsyncDataToConsole));
}

void IMManager::GroupGetMemberInfo(const std::string& userId) {
    // Members are looked up in the current group, so without one the call ends silently: no
    // request, no log line and no event.
    if (im_group_id.empty()) return;
    im::GroupGetMemberInfoListParam param;
    param.group_get_members_info_list_param_group_id = im_group_id;
    param.group_get_members_info_list_param_identifier_array = {userId};
    const int code = im::TencentIMSDK::GroupGetMemberInfoList(
        param, [](int c, const std::string& desc, const im::GroupGetMemberInfoListResult& result, const std::string& data) {
            addAsyncDataToConsole(c, desc, "GroupGetMemberInfo数据", data);
            if (c != 0) return;
            // Sends one event for each member returned, not one list; an empty answer therefore
            // sends nothing.
            for (const auto& member : result.group_get_memeber_info_list_result_info_array) {
                VoiceEvents::Event event{{"Method", "OnIMGetMemberInfo"},
                                         {"userID", member.group_member_info_identifier},
                                         {"name", member.group_member_info_nick_name},
                                         {"avatar", member.group_member_info_face_url}};
                const auto& custom = member.group_member_info_custom_info;
                auto it = std::find_if(custom.begin(), custom.end(), [](const im::GroupMemberInfoCustemString& e) {
                    return e.group_member_info_custom_string_info_key == "Tag_Profile_Custom_userData";
                });
                // The "customData" entry is left out altogether when the member has no such field
                // or an empty one, so scripts must test whether it is there.
                if (it != custom.end() && !it->group_member_info_custom_string_info_value.empty()) {
                    event["customData"] = it->group_member_info_custom_string_info_value;
                }
                Send(event);
            }
        });
    addDataToConsole(code);
}

void IMManager::GroupInitGroupAttributes(const std::string& groupId, const std::string& key, const std::string& value) {
    const int code = im::TencentIMSDK::GroupInitGroupAttributes(
        groupId, {im::GroupAttributes{key, value}},
        AttributeOutcome("GroupInitGroupAttributes数据", "***IM****初始化群属性成功！",
                         "***IM****初始化群属性失败，错误码：{0}，错误描述：{1}"));
    addDataToConsole(code);
}

void IMManager::GroupDeleteGroupAttributes(const std::string& groupId, const std::string& keyList) {
    std::vector<std::string> keys;
    // Despite its name, keyList is taken as one single key and is not parsed as JSON, unlike in
    // GroupGetGroupAttributes: the text ["a","b"] would be one key with brackets in it. An empty
    // text gives an empty key list.
    if (!keyList.empty()) keys.push_back(keyList);
    const int code = im::TencentIMSDK::GroupDeleteGroupAttributes(
        groupId, keys,
        AttributeOutcome("GroupDeleteGroupAttributes数据", "***IM****删除群属性成功！",
                         "***IM****删除群属性失败，错误码：{0}，错误描述：{1}"));
    addDataToConsole(code);
}

namespace {

// Shared by the query and the change notification, so the scripts cannot tell from the event which
// one caused it. With no attributes nothing is sent. One attribute "seat" with value "3" is sent
// as an array holding {"key":"seat","value":"3"}.
void SendAttributes(const std::vector<im::GroupAttributes>& attributes) {
    if (attributes.empty()) return;
    nlohmann::ordered_json data = nlohmann::ordered_json::array();
    for (const auto& a : attributes) data.push_back({{"key", a.group_atrribute_key}, {"value", a.group_atrribute_value}});
    Send({{"Method", "OnIMGetGroupAttributes"}, {"data", VoiceEvents::ArrayText(data)}});
}

// Adapts the SDK's notification to SendAttributes. Changes are passed on whatever im_group_id
// holds, unlike received messages, which are filtered by it.
void OnAttributesChanged(const std::string&, const std::vector<im::GroupAttributes>& attributes, const std::string&) {
    SendAttributes(attributes);
}

}  // namespace

void IMManager::GroupGetGroupAttributes(const std::string& groupId, const std::string& keyList) {
    const std::vector<std::string> keys = TextList(keyList);
    const int code = im::TencentIMSDK::GroupGetGroupAttributes(
        groupId, keys, [](int c, const std::string&, const std::vector<im::GroupAttributes>& attributes, const std::string&) {
            // A failed query is dropped without a log line or an event, and an empty result sends
            // nothing either, so a script must not wait for an answer in every case.
            if (c != 0) return;
            SendAttributes(attributes);
        });
    addDataToConsole(code);
}

void IMManager::SetGroupAttributeChangedCallback() { im::TencentIMSDK::SetGroupAttributeChangedCallback(&OnAttributesChanged); }

void IMManager::SetGroupModifyGroupInfo(const std::string& name, const std::string& faceUrl,
                                        const std::string& introduction) {
    im::GroupModifyInfoParam param;
    // The change applies to the current group, so a group has to be created or joined first. Its
    // final outcome is discarded by the empty completion below; the log shows only the code
    // returned at once.
    param.group_modify_info_param_group_id = im_group_id;
    param.group_modify_info_param_group_name = name;
    param.group_modify_info_param_introduction = introduction;
    param.group_modify_info_param_face_url = faceUrl;
    addDataToConsole(im::TencentIMSDK::GroupModifyGroupInfo(
        param, [](int, const std::string&, const std::string&, const std::string&) {}));
}

void IMManager::GetGroupModifyGroupInfo(const std::string& group_id_str) {
    const std::vector<std::string> ids = TextList(group_id_str);
    im::TencentIMSDK::GroupGetGroupInfoList(
        ids, [](int c, const std::string&, const std::vector<im::GetGroupInfoResult>& results, const std::string&) {
            // After a failure nothing is sent. A successful query always sends its event, even
            // with an empty array, which differs from the attribute query.
            if (c != 0) return;
            nlohmann::ordered_json data = nlohmann::ordered_json::array();
            for (const auto& r : results) {
                const auto& info = r.get_groups_info_result_info;
                data.push_back({{"groupId", info.group_detial_info_group_id},
                                {"masterId", info.group_detial_info_owner_identifier},
                                {"name", info.group_detial_info_group_name},
                                {"faceUrl", info.group_detial_info_face_url},
                                {"introduction", info.group_detial_info_introduction},
                                {"onlineMemberNum", info.group_detial_info_online_member_num}});
            }
            Send({{"Method", "OnIMGroupModifyGroupInfo"}, {"data", VoiceEvents::ArrayText(data)}});
        });
}

void IMManager::SetSelfUserProfile(const std::string& nickName, const std::string&, const std::string& customData) {
    im::UserProfileItem item;
    item.user_profile_item_nick_name = nickName;
    item.user_profile_item_face_url = customData;
    const int code = im::TencentIMSDK::ProfileModifySelfUserProfile(
        item, [nickName, customData](int c, const std::string& desc, const std::string& json, const std::string& data) {
            addAsyncDataToConsole(c, desc, json, data);
            if (c != 0) return;
            // Updated only after the service has accepted the change, so a refused one leaves the
            // earlier values in place and sends no event.
            im_name = nickName;
            im_faceUrl = customData;
            Send({{"Method", "IMSetUserProfileSuccess"}, {"name", nickName}, {"avatar", customData}});
        });
    addDataToConsole(code);
}

// ---- messages ----------------------------------------------------------------------------------

std::string IMManager::GetMessageContent(const im::Message& message) {
    for (const auto& e : message.message_elem_array) {
        if (e.elem_type == im::kTIMElem_Text) {
            const std::string content = e.text_elem_content.value_or("");
            Logger::Log("****IM*** GetMessageContent 文本消息内容：" + content);
            return content;
        }
        if (e.elem_type == im::kTIMElem_Custom) {
            const std::string content = e.custom_elem_data.value_or("");
            Logger::Log("****IM*** GetMessageContent 自定义消息内容：" + content);
            return content;
        }
    }
    return {};
}

void IMManager::SendGroupTextMessage(const std::string& groupId, const std::string& textMessage, const std::string&) {
    im::Message message;
    message.message_conv_id = groupId;
    message.message_conv_type = im::kTIMConv_Group;
    im::Elem text;
    text.elem_type = im::kTIMElem_Text;
    text.text_elem_content = textMessage;
    message.message_elem_array.push_back(text);
    std::string messageId;
    messageId.reserve(128);
    // The completion keeps a copy of the text, because the event for the scripts is built from it
    // and not from the record the service returns.
    const int code = im::TencentIMSDK::MsgSendMessage(
        groupId, im::kTIMConv_Group, message, messageId,
        [textMessage](int c, const std::string& desc, const std::string& json, const std::string&) {
            if (c != 0) {
                Logger::Log(Format2("***IM****群消息发送失败，错误码：{0}，错误描述：{1}", std::to_string(c), desc));
                return;
            }
            im::Message sent;
            // With exceptions turned off, unreadable text gives a discarded value that is not an
            // object, so the default, empty message is used. The record serves the log alone;
            // whatever its state, the event below is still sent.
            const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
            try {
                if (parsed.is_object()) sent = im::MessageFromJson(parsed);
            } catch (const nlohmann::json::exception&) {
                sent = im::Message{};  // a record of the wrong shape: logged without id and content
            }
            Logger::Log("***IM****群消息发送成功！");
            Logger::Log("***IM****消息 ID：" + sent.message_msg_id.value_or("") + " , 消息内容: " + GetMessageContent(sent));
            if (textMessage.empty()) return;
            // Hands the user's own message to the scripts through the same event as a received
            // one, with im_userid as the sender. It carries no time entries, so scripts must
            // accept OnIMRecvMsg without messageClientTime and messageServerTime. For an empty
            // text the return above skips it.
            Send({{"Method", "OnIMRecvMsg"}, {"content", textMessage}, {"userID", im_userid}});
        });
    if (code != 0) Logger::Log("***IM****发送请求发起失败！");
    addDataToConsole(code);
}

void IMManager::MsgSendMessageCustom(const std::string& groupId, const std::string& textMessage) {
    im::Message message;
    message.message_conv_id = groupId;
    message.message_conv_type = im::kTIMConv_Group;
    im::Elem custom;
    custom.elem_type = im::kTIMElem_Custom;
    custom.custom_elem_data = textMessage;
    custom.custom_elem_desc = "Custom";
    custom.custom_elem_ext = "Custom";
    message.message_elem_array.push_back(custom);
    std::string messageId;
    // The completion only logs, so a custom message that was sent is not echoed to the scripts as
    // a text message is.
    addDataToConsole(im::TencentIMSDK::MsgSendMessage(groupId, im::kTIMConv_Group, message, messageId,
                                                      &IMManager::addAsyncDataToConsole));
}

void IMManager::RecvNewMsgCallback(const std::vector<im::Message>& messages, const std::string&) {
    for (const auto& m : messages) {
        // A message with no conversation type is skipped as well, since it cannot be shown to
        // belong to a group.
        if (!m.message_conv_type || *m.message_conv_type != im::kTIMConv_Group) continue;
        // With no current group the filter is off and messages of every group pass. With one set,
        // a message lacking a conversation id counts as "" and is dropped.
        if (!im_group_id.empty() && m.message_conv_id.value_or("") != im_group_id) continue;
        const std::string content = GetMessageContent(m);
        if (content.empty()) continue;
        Send({{"Method", "OnIMRecvMsg"},
              {"content", content},
              {"userID", m.message_sender.value_or("")},
              {"messageClientTime", TimeOrNull(m.message_client_time)},
              {"messageServerTime", TimeOrNull(m.message_server_time)}});
    }
}

void IMManager::MsgGetMsgList(const std::string& groupId, std::uint32_t count, bool isFirst) {
    // lastMsg is the position in the history and is not tied to a group, so the first request
    // after a change of group must pass isFirst; otherwise it would continue from a message of the
    // old group. It moves on only in the completion, so a second request made before the first is
    // answered asks for the same page again.
    if (isFirst) lastMsg.reset();
    im::MsgGetMsgListParam param;
    param.msg_getmsglist_param_count = count;
    if (lastMsg) param.msg_getmsglist_param_last_msg = *lastMsg;
    const int code = im::TencentIMSDK::MsgGetMsgList(
        groupId, im::kTIMConv_Group, param, [](int c, const std::string& desc, const std::string& json, const std::string& data) {
            addAsyncDataToConsole(c, desc, json, data);
            if (c != 0) return;
            const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
            // Covers unreadable text too, because a discarded value is not an array. On this path,
            // as after a failure or a record of the wrong shape, lastMsg stays put and the same
            // page can be asked for again.
            if (!parsed.is_array()) return;
            std::vector<im::Message> list;
            try {
                list = im::MessagesFromJson(parsed);
            } catch (const std::exception&) {
                return;
            }
            // Turns the service's order around for the scripts, which puts the service's last
            // entry in front, and that entry is where the next page starts. An answer of m9, m8,
            // m7 becomes m7, m8, m9, and lastMsg becomes m7. An empty page keeps the old position.
            std::reverse(list.begin(), list.end());
            if (!list.empty()) lastMsg = list.front();
            addStringDataToConsole("***IM****成功拉取 " + std::to_string(list.size()) + " 条消息, 信息全部内容是: " + json);
            nlohmann::ordered_json result = nlohmann::ordered_json::array();
            for (const auto& m : list) {
                const std::string content = GetMessageContent(m);
                // Messages without text or custom content are left out of the result but still
                // count for lastMsg and the logged total, so scripts may receive fewer entries
                // than they asked for. An empty array is still sent, which lets them see that a
                // page brought nothing.
                if (!content.empty()) result.push_back({{"content", content}, {"userID", m.message_sender.value_or("")}});
                addStringDataToConsole("***IM****消息 ID：" + m.message_msg_id.value_or("") + "，发送者ID：" +
                                       m.message_sender.value_or("") + "，内容：" + content);
            }
            const std::string text = VoiceEvents::ArrayText(result);
            addStringDataToConsole("***IM****获取的消息列表：" + text);
            Send({{"Method", "OnIMGetMsgList"}, {"data", text}});
        });
    addDataToConsole(code);
}

void IMManager::MsgSetGroupReceiveMessageOpt(const std::string& group_id) {
    addDataToConsole(im::TencentIMSDK::MsgSetGroupReceiveMessageOpt(group_id, im::kTIMRecvMsgOpt_Not_Notify,
                                                                     &IMManager::addAsyncDataToConsole));
}

// Clears the stored values only; the login, the groups on the service and the receive listener are
// untouched. While the listener stays registered, the empty im_group_id lets messages of every
// group through.
void IMManager::ResetState() {
    im_userid.clear();
    im_name.clear();
    im_faceUrl.clear();
    im_group_id.clear();
    lastMsg.reset();
}
