// IMManager for the scripts: every static member and the five state fields. The service's
// message records cross as their completion JSON (see docs/formats.md): `lastMsg` reads as the
// anchor message's JSON text (nil without one) and takes one (nil forgets it), and
// RecvNewMsgCallback takes a JSON array of messages.

#include "lua/Class.h"
#include "voice/IMManager.h"
#include "voice/VoiceBindings.h"

namespace TRTCVoiceRoom {

// Binds the members of IMManager by their own names, straight from the member pointer where the
// script's arguments fit the C++ types. Members with unsigned counts or im::Message records go
// through small lambdas that convert first, so IMManager itself never has to deal with script
// numbers or JSON text for them. All of it acts on the process-wide state: a script that writes
// im_group_id or lastMsg changes what the C++ side works with next.
void BindIMManager(lua::State& state) {
    using M = IMManager;
    lua::Class<M>(state, "IMManager")
        .Static<&M::addDataToConsole>("addDataToConsole")
        .Static<&M::addAsyncDataToConsole>("addAsyncDataToConsole")
        .Static<&M::addCallbackDataToConsole>("addCallbackDataToConsole")
        .Static<&M::addStringDataToConsole>("addStringDataToConsole")
        .Static<&M::Init>("Init")
        .Static<&M::Uninit>("Uninit")
        .Static<&M::AddListeners>("AddListeners")
        .Static<&M::Login>("Login")
        .Static<&M::Logout>("Logout")
        .Static<&M::GetLoginStatus>("GetLoginStatus")
        .Static<&M::GetLoginUserID>("GetLoginUserID")
        .Static<&M::GetSDKVersion>("GetSDKVersion")
        .Static<&M::GetServerTime>("GetServerTime")
        .Static<&M::GroupCreate>("GroupCreate")
        .Static<&M::GroupJoin>("GroupJoin")
        .Static<&M::GroupQuit>("GroupQuit")
        .Static<&M::GroupDelete>("GroupDelete")
        .Static<&M::SetAdmin>("SetAdmin")
        .Static("GroupForbidSendMsg", [](const std::string& groupId, const std::string& userId, double duration) {
            // The number arrives as a double, and converting one outside the range of uint32_t is
            // undefined in C++, so it is brought into 0..4294967295 before the cast. For example,
            // -5 becomes 0 and 5000000000 becomes 4294967295, while 2.9 passes the clamp and is
            // cut to 2.
            const double clamped = duration < 0 ? 0 : (duration > 4294967295.0 ? 4294967295.0 : duration);
            M::GroupForbidSendMsg(groupId, userId, static_cast<std::uint32_t>(clamped));
        })
        .Static<&M::GroupGetMemberInfo>("GroupGetMemberInfo")
        .Static<&M::GroupInitGroupAttributes>("GroupInitGroupAttributes")
        .Static<&M::GroupDeleteGroupAttributes>("GroupDeleteGroupAttributes")
        .Static<&M::GroupGetGroupAttributes>("GroupGetGroupAttributes")
        .Static<&M::SetGroupAttributeChangedCallback>("SetGroupAttributeChangedCallback")
        .Static<&M::SetGroupModifyGroupInfo>("SetGroupModifyGroupInfo")
        .Static<&M::GetGroupModifyGroupInfo>("GetGroupModifyGroupInfo")
        .Static<&M::SetSelfUserProfile>("SetSelfUserProfile")
        .Static<&M::GroupTipsEventCallback>("GroupTipsEventCallback")
        .Static<&M::GroupAttributeChangedCallback>("GroupAttributeChangedCallback")
        .Static<&M::SendGroupTextMessage>("SendGroupTextMessage")
        .Static<&M::MsgSendMessageCustom>("MsgSendMessageCustom")
        .Static("MsgGetMsgList", [](const std::string& groupId, double count, bool isFirst) {
            // Same clamp as in GroupForbidSendMsg, needed before the cast: a count of -1 asks for
            // 0 messages instead of wrapping to a huge page, and 20.7 asks for 20.
            const double clamped = count < 0 ? 0 : (count > 4294967295.0 ? 4294967295.0 : count);
            M::MsgGetMsgList(groupId, static_cast<std::uint32_t>(clamped), isFirst);
        })
        .Static<&M::MsgSetGroupReceiveMessageOpt>("MsgSetGroupReceiveMessageOpt")
        .Static("RecvNewMsgCallback", [](const std::string& messagesJson, const std::string& userData) {
            // Text that is not valid JSON throws in parse, before the callback runs, so no part of
            // a malformed batch is handled.
            M::RecvNewMsgCallback(im::MessagesFromJson(nlohmann::json::parse(messagesJson)), userData);
        })
        .StaticField<&M::im_userid>("im_userid")
        .StaticField<&M::im_name>("im_name")
        .StaticField<&M::im_faceUrl>("im_faceUrl")
        .StaticField<&M::im_group_id>("im_group_id")
        .StaticProperty(
            "lastMsg",
            []() -> std::optional<std::string> {
                // An empty optional is what the script sees as nil, so nil means there is no
                // history anchor yet.
                if (!M::lastMsg) return std::nullopt;
                // Compact output (-1) with non-ASCII characters left as UTF-8 (false). The replace
                // handler puts U+FFFD in place of invalid UTF-8; with the default handler, dump
                // would throw and merely reading the field would fail.
                return im::MessageToJson(*M::lastMsg).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            },
            [](std::optional<std::string> json) {
                // Nil from the script clears the anchor and must be caught here, since there is no
                // text to parse.
                if (!json) {
                    M::lastMsg.reset();
                    return;
                }
                // The text is parsed and converted before the assignment, so if either throws, the
                // previous anchor stays in place.
                M::lastMsg = im::MessageFromJson(nlohmann::json::parse(*json));
            });
}

}  // namespace TRTCVoiceRoom
