#pragma once
// The in-process chat server behind im::TencentIMSDK. It keeps the app id and the signatures
// issued to users, who is logged in, chat-room groups with their owner, members (roles, mute
// times, custom data), attributes, details and messages, user profiles and the receive options.
// The local SDK's completions and notifications come in a later frame (services::ServiceLoop);
// other users, played by tests through User, act on the server at once, and what they do
// reaches the local user in the next frame (messages, attribute changes).
//
// What it answers comes from that state:
//   - Login checks the app id given to Init and the signature issued to the user;
//   - creating a group whose id is in use answers ERR_GROUP_ID_IN_USE, joining one the user is
//     in ERR_ALREADY_GROUP_MEMBER (10013), a group that does not exist ERR_GROUP_NOT_FOUND;
//   - only the owner deletes a group and, with admins, changes members and details;
//   - messages get ids ("msg-1", ...) and both times (the engine's wall clock, Unix seconds);
//     history pages come newest first, `count` at a time, older than the anchor message; a
//     group keeps its latest 1000 messages;
//   - a muted member's messages are refused with ERR_MEMBER_MUTED until the mute ends.
// Every call of the local SDK is recorded in order (without signatures; the latest 4096).
// Main thread only; forgotten at engine shutdown and by Reset.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "im/TencentIMSDK.h"

namespace im {

class ChatServer {
public:
    static ChatServer& Instance();

    void SetAppId(long long appId);
    void IssueUserSig(const std::string& userId, const std::string& userSig);
    void SetProfile(const std::string& userId, const std::string& nickName, const std::string& faceUrl);
    // Custom data of a member of a group (a member only).
    void SetMemberCustom(const std::string& groupId, const std::string& userId, const std::string& key,
                         const std::string& value);

    // Another user, acting on the server at once.
    class User {
    public:
        explicit User(std::string id) : id_(std::move(id)) {}
        const std::string& id() const { return id_; }
        // Each answers the server's code (0 on success).
        int CreateGroup(const std::string& groupId, const std::string& name);
        int JoinGroup(const std::string& groupId);
        int SendText(const std::string& convId, const std::string& text, TIMConvType type = kTIMConv_Group);
        int SendElems(const std::string& convId, std::vector<Elem> elems, TIMConvType type = kTIMConv_Group);
        int SetGroupAttribute(const std::string& groupId, const std::string& key, const std::string& value);
        // Online users count in a group's online number (default: online).
        void SetOnline(bool online) { online_ = online; }
        bool online() const { return online_; }

    private:
        std::string id_;
        bool online_ = true;
    };
    User& UserOf(const std::string& userId);

    // What the local SDK is doing.
    bool initialized() const;
    bool needLog() const;
    const SdkConfig& config() const;
    long long initAppId() const;
    std::string loggedIn() const;  // empty when logged out
    bool receiving() const;        // a receive listener is registered
    bool HasGroup(const std::string& groupId) const;
    std::vector<GroupMemberInfo> Members(const std::string& groupId) const;
    std::vector<GroupAttributes> Attributes(const std::string& groupId) const;
    GroupDetailInfo Details(const std::string& groupId) const;
    // A group's messages, oldest first.
    std::vector<Message> History(const std::string& groupId) const;
    int ReceiveOption(const std::string& groupId) const;

    const std::vector<std::string>& calls() const;
    void ClearCalls();
    void Reset();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    ChatServer();
    std::unique_ptr<Impl> impl_;
};

}  // namespace im
