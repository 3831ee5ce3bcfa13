#pragma once
// The instant-messaging service's interface (namespace im): the static class TencentIMSDK with
// its records and values. A real SDK implements it; this build ships an in-process chat server
// behind it (im/ChatServer.h).
//
// Every call returns a synchronous code at once (TIM_SUCC when the request went out) and, when
// it went out, calls its completion later on the main thread, in a later frame, never inside
// the call: a code (0 is success), a description, and a JSON text, nothing, or a typed result.
// Received messages and attribute changes come the same way. With need_log false the service
// writes no log of its requests; the in-process one never writes a signature anywhere.
//
// JSON texts of completions: a message is an object with "message_conv_id",
// "message_conv_type", "message_sender", "message_client_time", "message_server_time",
// "message_msg_id" and "message_elem_array" (see docs/formats.md); a history page is an array
// of messages, newest first. MessageToJson and MessageFromJson write and read that form.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace im {

// Codes: 0 success; negative codes are refusals of the call itself; positive ones come from
// the server in completions.
enum TIMResult : int {
    TIM_SUCC = 0,
    TIM_ERR_SDKUNINIT = -1,  // Init not called (or Uninit since)
    TIM_ERR_NOTLOGIN = -2,   // no user logged in
    TIM_ERR_JSON = -3,
    TIM_ERR_PARAM = -4,      // a required argument is empty
    TIM_ERR_CONV = -5,
    TIM_ERR_GROUP = -6,
};
// Completion codes of the chat server.
enum TIMServerCode : int {
    ERR_SDK_APPID_INVALID = 6010,     // the app id given to Init is not the server's
    ERR_USER_SIG_INVALID = 6206,      // the signature is not the one issued to the user
    ERR_LOGIN_TWICE = 6208,           // already logged in as another user
    ERR_GROUP_NOT_FOUND = 10010,
    ERR_NOT_GROUP_MEMBER = 10007,
    ERR_GROUP_ID_IN_USE = 10021,
    ERR_ALREADY_GROUP_MEMBER = 10013,
    ERR_PERMISSION_DENIED = 10004,    // only the owner (or an admin) may do that
    ERR_MEMBER_MUTED = 10017,         // the sender is muted in the group
    ERR_MESSAGE_NOT_FOUND = 20001,    // the history anchor is not a message of the group
};

enum TIMConvType : int { kTIMConv_Invalid = 0, kTIMConv_C2C = 1, kTIMConv_Group = 2, kTIMConv_System = 3 };
enum TIMGroupType : int {
    kTIMGroup_Public = 0,
    kTIMGroup_Private = 1,
    kTIMGroup_ChatRoom = 2,
    kTIMGroup_BChatRoom = 3,
    kTIMGroup_AVChatRoom = 4,
};
enum TIMGroupAddOption : int { kTIMGroupAddOpt_Forbid = 0, kTIMGroupAddOpt_Auth = 1, kTIMGroupAddOpt_Any = 2 };
enum TIMGroupMemberRole : int {
    kTIMMemberRole_None = 0,
    kTIMMemberRole_Normal = 200,
    kTIMMemberRole_Admin = 300,
    kTIMMemberRole_Owner = 400,
};
enum TIMGroupMemberModifyInfoFlag : int {
    kTIMGroupMemberModifyFlag_None = 0,
    kTIMGroupMemberModifyFlag_MsgFlag = 1,
    kTIMGroupMemberModifyFlag_MemberRole = 2,
    kTIMGroupMemberModifyFlag_ShutupTime = 4,
    kTIMGroupMemberModifyFlag_NameCard = 8,
    kTIMGroupMemberModifyFlag_Custom = 16,
};
enum TIMGroupModifyInfoFlag : int {
    kTIMGroupModifyInfoFlag_None = 0,
    kTIMGroupModifyInfoFlag_Name = 1,
    kTIMGroupModifyInfoFlag_Notification = 2,
    kTIMGroupModifyInfoFlag_Introduction = 4,
    kTIMGroupModifyInfoFlag_FaceUrl = 8,
};
enum TIMElemType : int { kTIMElem_Text = 0, kTIMElem_Image = 1, kTIMElem_Sound = 2, kTIMElem_Custom = 3 };
enum TIMReceiveMessageOpt : int { kTIMRecvMsgOpt_Receive = 0, kTIMRecvMsgOpt_Not_Receive = 1, kTIMRecvMsgOpt_Not_Notify = 2 };
enum TIMLoginStatus : int { kTIMStatus_Logined = 1, kTIMStatus_Logining = 2, kTIMStatus_UnLogined = 3, kTIMStatus_Logouting = 4 };

struct SdkConfig {
    std::string sdk_config_config_file_path;
    std::string sdk_config_log_file_path;
};

struct Elem {
    TIMElemType elem_type = kTIMElem_Text;
    std::optional<std::string> text_elem_content;
    std::optional<std::string> custom_elem_data;
    std::optional<std::string> custom_elem_desc;
    std::optional<std::string> custom_elem_ext;
    std::optional<std::string> image_elem_orig_path;
};

struct Message {
    std::optional<std::string> message_conv_id;
    std::optional<TIMConvType> message_conv_type;
    std::optional<std::string> message_sender;
    std::optional<std::uint64_t> message_client_time;
    std::optional<std::uint64_t> message_server_time;
    std::optional<std::string> message_msg_id;
    std::vector<Elem> message_elem_array;
};

// The completion form of a message and of a list of messages (throw nlohmann::json errors on
// text that is not JSON; absent fields stay absent).
nlohmann::json MessageToJson(const Message& message);
Message MessageFromJson(const nlohmann::json& json);
std::vector<Message> MessagesFromJson(const nlohmann::json& json);

struct MsgGetMsgListParam {
    std::optional<std::uint32_t> msg_getmsglist_param_count;
    std::optional<Message> msg_getmsglist_param_last_msg;
};

struct CreateGroupParam {
    std::optional<std::string> create_group_param_group_name;
    std::optional<std::string> create_group_param_group_id;
    std::optional<TIMGroupType> create_group_param_group_type;
    std::optional<TIMGroupAddOption> create_group_param_add_option;
    std::optional<std::string> create_group_param_face_url;
    std::optional<std::string> create_group_param_notification;
    std::optional<std::string> create_group_param_introduction;
};

struct GroupModifyMemberInfoParam {
    std::string group_modify_member_info_group_id;
    std::string group_modify_member_info_identifier;
    TIMGroupMemberModifyInfoFlag group_modify_member_info_modify_flag = kTIMGroupMemberModifyFlag_None;
    std::optional<TIMGroupMemberRole> group_modify_member_info_member_role;
    std::optional<std::uint32_t> group_modify_member_info_shutup_time;  // seconds from now; 0 lifts it
};

struct GroupGetMemberInfoListParam {
    std::string group_get_members_info_list_param_group_id;
    std::vector<std::string> group_get_members_info_list_param_identifier_array;
};

struct GroupMemberInfoCustemString {
    std::string group_member_info_custom_string_info_key;
    std::string group_member_info_custom_string_info_value;
};

struct GroupMemberInfo {
    std::string group_member_info_identifier;
    std::string group_member_info_nick_name;
    std::string group_member_info_face_url;
    TIMGroupMemberRole group_member_info_member_role = kTIMMemberRole_Normal;
    std::uint64_t group_member_info_shutup_time = 0;  // muted until (Unix seconds); 0 not muted
    std::vector<GroupMemberInfoCustemString> group_member_info_custom_info;
};

struct GroupGetMemberInfoListResult {
    std::vector<GroupMemberInfo> group_get_memeber_info_list_result_info_array;
};

struct GroupAttributes {
    std::string group_atrribute_key;
    std::string group_atrribute_value;
};

struct GroupModifyInfoParam {
    std::string group_modify_info_param_group_id;
    TIMGroupModifyInfoFlag group_modify_info_param_modify_flag = kTIMGroupModifyInfoFlag_None;
    std::optional<std::string> group_modify_info_param_group_name;
    std::optional<std::string> group_modify_info_param_notification;
    std::optional<std::string> group_modify_info_param_introduction;
    std::optional<std::string> group_modify_info_param_face_url;
};

struct GroupDetailInfo {
    std::string group_detial_info_group_id;
    std::string group_detial_info_group_name;
    std::string group_detial_info_owner_identifier;
    std::string group_detial_info_face_url;
    std::string group_detial_info_introduction;
    std::string group_detial_info_notification;
    std::uint32_t group_detial_info_member_num = 0;
    std::uint32_t group_detial_info_online_member_num = 0;
};

struct GetGroupInfoResult {
    int get_groups_info_result_code = 0;
    std::string get_groups_info_result_desc;
    GroupDetailInfo get_groups_info_result_info;
};

struct UserProfileItem {
    std::optional<std::string> user_profile_item_nick_name;
    std::optional<std::string> user_profile_item_face_url;
};

// Completions.
using ValueCallback = std::function<void(int code, const std::string& desc, const std::string& json_param,
                                         const std::string& user_data)>;
using NullValueCallback = std::function<void(int code, const std::string& desc, const std::string& user_data)>;
template <class T>
using TypedValueCallback = std::function<void(int code, const std::string& desc, const T& data, const std::string& user_data)>;
// Listeners, known by their address: one registered again is still called once.
using RecvNewMsgCallback = void (*)(const std::vector<Message>& messages, const std::string& user_data);
using GroupAttributeChangedCallback = void (*)(const std::string& group_id, const std::vector<GroupAttributes>& attributes,
                                               const std::string& user_data);

class TencentIMSDK {
public:
    TencentIMSDK() = delete;

    static TIMResult Init(long long sdk_app_id, const SdkConfig& config, bool need_log = false);
    static TIMResult Uninit();
    static TIMResult Login(const std::string& user_id, const std::string& user_sig, ValueCallback callback);
    static TIMResult Logout(ValueCallback callback);
    static TIMLoginStatus GetLoginStatus();
    // Writes the logged-in user id into the buffer (at most its capacity, without a terminator).
    static TIMResult GetLoginUserID(std::string& user_id_buffer, std::size_t capacity = 128);
    static std::string GetSDKVersion();
    // Unix seconds of the server.
    static long long GetServerTime();

    static TIMResult GroupCreate(const CreateGroupParam& param, ValueCallback callback);
    static TIMResult GroupJoin(const std::string& group_id, const std::string& hello_msg, NullValueCallback callback);
    static TIMResult GroupQuit(const std::string& group_id, ValueCallback callback);
    static TIMResult GroupDelete(const std::string& group_id, ValueCallback callback);
    static TIMResult GroupModifyMemberInfo(const GroupModifyMemberInfoParam& param, ValueCallback callback);
    static TIMResult GroupGetMemberInfoList(const GroupGetMemberInfoListParam& param,
                                            TypedValueCallback<GroupGetMemberInfoListResult> callback);
    static TIMResult GroupInitGroupAttributes(const std::string& group_id, const std::vector<GroupAttributes>& attributes,
                                              NullValueCallback callback);
    static TIMResult GroupDeleteGroupAttributes(const std::string& group_id, const std::vector<std::string>& keys,
                                                NullValueCallback callback);
    static TIMResult GroupGetGroupAttributes(const std::string& group_id, const std::vector<std::string>& keys,
                                             TypedValueCallback<std::vector<GroupAttributes>> callback);
    // The one handler of attribute changes of the groups the user is in (replacing an earlier one).
    static void SetGroupAttributeChangedCallback(GroupAttributeChangedCallback callback);
    static TIMResult GroupModifyGroupInfo(const GroupModifyInfoParam& param, ValueCallback callback);
    static TIMResult GroupGetGroupInfoList(const std::vector<std::string>& group_ids,
                                           TypedValueCallback<std::vector<GetGroupInfoResult>> callback);
    static TIMResult ProfileModifySelfUserProfile(const UserProfileItem& item, ValueCallback callback);

    // The message id goes into the buffer at once (at most its capacity).
    static TIMResult MsgSendMessage(const std::string& conv_id, TIMConvType conv_type, const Message& message,
                                    std::string& message_id_buffer, ValueCallback callback);
    static TIMResult MsgGetMsgList(const std::string& conv_id, TIMConvType conv_type, const MsgGetMsgListParam& param,
                                   ValueCallback callback);
    static TIMResult MsgSetGroupReceiveMessageOpt(const std::string& group_id, TIMReceiveMessageOpt opt,
                                                  ValueCallback callback);
    static void AddRecvNewMsgCallback(RecvNewMsgCallback callback);
    static void RemoveRecvNewMsgCallback(RecvNewMsgCallback callback);
};

}  // namespace im
