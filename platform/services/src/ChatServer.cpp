/*
 * Keeps a chat service in memory and implements the SDK's calls directly on top of it. An SDK call
 * records itself, checks that the SDK is ready, works on the shared Impl at once and then queues
 * its answer for a later frame. The returned TIMResult says whether the call was accepted, while
 * the callback carries the service's verdict. Simulated users act on the same groups through
 * ChatServer::User and get their result code directly. Init and then Login must come before group,
 * profile and message calls, and Uninit discards whatever answers are still queued.
 */
#include "im/ChatServer.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "engine/Engine.h"
#include "services/CallRecord.h"
#include "services/ServiceLoop.h"

namespace im {

// ---- the completion form of messages -----------------------------------------------------------

nlohmann::json MessageToJson(const Message& m) {
    // Fields that are not set are left out rather than written as null, and enums are written as
    // their numbers. The element array is present even when it is empty.
    nlohmann::json j = nlohmann::json::object();
    if (m.message_conv_id) j["message_conv_id"] = *m.message_conv_id;
    if (m.message_conv_type) j["message_conv_type"] = static_cast<int>(*m.message_conv_type);
    if (m.message_sender) j["message_sender"] = *m.message_sender;
    if (m.message_client_time) j["message_client_time"] = *m.message_client_time;
    if (m.message_server_time) j["message_server_time"] = *m.message_server_time;
    if (m.message_msg_id) j["message_msg_id"] = *m.message_msg_id;
    nlohmann::json elems = nlohmann::json::array();
    for (const auto& e : m.message_elem_array) {
        nlohmann::json je{{"elem_type", static_cast<int>(e.elem_type)}};
        if (e.text_elem_content) je["text_elem_content"] = *e.text_elem_content;
        if (e.custom_elem_data) je["custom_elem_data"] = *e.custom_elem_data;
        if (e.custom_elem_desc) je["custom_elem_desc"] = *e.custom_elem_desc;
        if (e.custom_elem_ext) je["custom_elem_ext"] = *e.custom_elem_ext;
        if (e.image_elem_orig_path) je["image_elem_orig_path"] = *e.image_elem_orig_path;
        elems.push_back(std::move(je));
    }
    j["message_elem_array"] = std::move(elems);
    return j;
}

namespace {
// Reads an optional field: a missing key and an explicit null both give nullopt, while a value of
// an incompatible type makes get<T> throw a json type_error.
template <class T>
std::optional<T> Field(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}
}  // namespace

// Reverses MessageToJson. Keys it does not know are ignored; a message that is not an object, or a
// field of the wrong type, throws.
Message MessageFromJson(const nlohmann::json& j) {
    Message m;
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a message is an object", &j);
    m.message_conv_id = Field<std::string>(j, "message_conv_id");
    if (auto t = Field<int>(j, "message_conv_type")) m.message_conv_type = static_cast<TIMConvType>(*t);
    m.message_sender = Field<std::string>(j, "message_sender");
    m.message_client_time = Field<std::uint64_t>(j, "message_client_time");
    m.message_server_time = Field<std::uint64_t>(j, "message_server_time");
    m.message_msg_id = Field<std::string>(j, "message_msg_id");
    auto it = j.find("message_elem_array");
    // A missing element list, or one that is not an array, gives a message without elements
    // instead of an error.
    if (it != j.end() && it->is_array()) {
        for (const auto& je : *it) {
            Elem e;
            // An element that names no type is read as type 0.
            e.elem_type = static_cast<TIMElemType>(Field<int>(je, "elem_type").value_or(0));
            e.text_elem_content = Field<std::string>(je, "text_elem_content");
            e.custom_elem_data = Field<std::string>(je, "custom_elem_data");
            e.custom_elem_desc = Field<std::string>(je, "custom_elem_desc");
            e.custom_elem_ext = Field<std::string>(je, "custom_elem_ext");
            e.image_elem_orig_path = Field<std::string>(je, "image_elem_orig_path");
            m.message_elem_array.push_back(std::move(e));
        }
    }
    return m;
}

// All or nothing: one entry that cannot be read throws, and the caller gets none of the list.
std::vector<Message> MessagesFromJson(const nlohmann::json& j) {
    if (!j.is_array()) throw nlohmann::json::type_error::create(302, "a message list is an array", &j);
    std::vector<Message> out;
    for (const auto& m : j) out.push_back(MessageFromJson(m));
    return out;
}

// ---- server state ------------------------------------------------------------------------------

namespace {

struct Member {
    TIMGroupMemberRole role = kTIMMemberRole_Normal;
    // In the seconds of Impl::Now; 0 means not muted. The member is muted while this is greater
    // than the current time, so a mute lapses by itself without a timer.
    std::uint64_t mutedUntil = 0;
    std::vector<GroupMemberInfoCustemString> custom;
};

struct Group {
    // The owner is held here and also as a member with the owner role. GroupDelete and role
    // changes test this field, while MayManage tests the role.
    std::string name, face, intro, notification, owner;
    TIMGroupType type = kTIMGroup_ChatRoom;
    std::vector<std::pair<std::string, Member>> members;  // in joining order
    std::vector<GroupAttributes> attributes;
    std::vector<Message> messages;  // oldest first

    // Returns a pointer into the members vector, or nullptr for a user who is not in the group.
    // Adding or removing a member can invalidate it, so use it before the list changes.
    Member* Find(const std::string& user) {
        for (auto& [id, m] : members) {
            if (id == user) return &m;
        }
        return nullptr;
    }
};

struct Profile {
    std::string nick, face;
};

}  // namespace

// Holds both sides of the chat in one place. The fields up to nextGroup are the service's data and
// the call record; those from init on are the state of the local SDK, which has at most one
// logged-in user.
struct ChatServer::Impl {
    long long appId = 0;
    std::map<std::string, std::string> sigs;
    std::map<std::string, Profile> profiles;
    std::map<std::string, Group> groups;
    std::map<std::string, std::unique_ptr<User>> users;
    // The local user's choice for each group. A group without an entry counts as receiving.
    std::map<std::string, int> receiveOpts;
    std::vector<std::string> calls;
    // Goes up only for accepted messages, giving "msg-1", "msg-2" and so on across all
    // conversations. A message refused by a group uses up no number.
    unsigned long long nextMsg = 1;
    unsigned long long nextGroup = 1;

    bool init = false;
    bool needLog = false;
    SdkConfig config;
    long long initAppId = 0;
    // Empty while nobody is logged in; this is the only login flag, so an empty user id can never
    // be logged in.
    std::string loggedIn;
    std::vector<RecvNewMsgCallback> listeners;
    GroupAttributeChangedCallback attributeHandler = nullptr;
    // Bumped by Uninit: completions queued before do not land in a new session.
    unsigned session = 0;

    static constexpr std::size_t kMaxHistory = 1000;
    void Record(std::string call) { services::RecordCall(calls, std::move(call)); }

    // Wall-clock time in whole seconds since the clock's epoch, or 0 while the engine is not
    // started. Message times, mute ends and GetServerTime all use it, so they can be compared with
    // each other.
    static std::uint64_t Now() {
        if (!engine::Engine::IsStarted()) return 0;
        const auto wall = engine::Engine::Get().clock().WallNow();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count());
    }

    Group* FindGroup(const std::string& id) {
        auto it = groups.find(id);
        return it == groups.end() ? nullptr : &it->second;
    }

    // Runs fn in a later frame when the session that queued it is still the current one.
    void Later(std::function<void()> fn) {
        // The number is copied when the work is queued and compared when it runs. If Uninit or
        // Reset has raised session from 3 to 4 in between, work queued under 3 does nothing.
        const unsigned s = session;
        services::ServiceLoop::Post([this, s, fn = std::move(fn)] {
            if (session == s) fn();
        });
    }

    // The one path for every message, from simulated users and from MsgSendMessage. It returns 0
    // or an error code and fills sent, which may be null, only on success. Conversation, sender,
    // times and id are set here, so a caller supplies nothing but the elements.
    int Post(const std::string& sender, const std::string& convId, TIMConvType type, std::vector<Elem> elems,
             Message* sent) {
        Message m;
        m.message_conv_id = convId;
        m.message_conv_type = type;
        m.message_sender = sender;
        m.message_client_time = Now();
        m.message_server_time = Now();
        m.message_elem_array = std::move(elems);
        if (type == kTIMConv_Group) {
            // The checks go from group to member to mute, so the code names the first thing that
            // is wrong. All of them come before the id is taken and the history touched, which
            // leaves the group unchanged by a refusal.
            Group* g = FindGroup(convId);
            if (!g) return ERR_GROUP_NOT_FOUND;
            Member* member = g->Find(sender);
            if (!member) return ERR_NOT_GROUP_MEMBER;
            // The test is strict: with mutedUntil 1060 a message at second 1059 is refused and one
            // at 1060 is accepted.
            if (member->mutedUntil > Now()) return ERR_MEMBER_MUTED;
            m.message_msg_id = "msg-" + std::to_string(nextMsg++);
            // A group keeps its latest kMaxHistory messages, as a chat-room service does.
            if (g->messages.size() >= kMaxHistory) g->messages.erase(g->messages.begin());
            g->messages.push_back(m);
            if (sent) *sent = m;
            // The listeners hear a group message only if someone else sent it, the local user is a
            // member and has not chosen to receive nothing. The message is in the history in any
            // case.
            if (sender != loggedIn && !loggedIn.empty() && g->Find(loggedIn) && ReceiveOptOf(convId) != kTIMRecvMsgOpt_Not_Receive) {
                Deliver(m);
            }
            return 0;
        }
        // Outside groups nothing is stored. A one-to-one message is numbered and handed to the
        // listeners if it is addressed to the logged-in user; otherwise it leaves no trace but the
        // copy in sent.
        m.message_msg_id = "msg-" + std::to_string(nextMsg++);
        if (sent) *sent = m;
        if (type == kTIMConv_C2C && convId == loggedIn && !loggedIn.empty()) Deliver(m);
        return 0;
    }

    int ReceiveOptOf(const std::string& group) const {
        auto it = receiveOpts.find(group);
        return it == receiveOpts.end() ? kTIMRecvMsgOpt_Receive : it->second;
    }

    // The message is copied into the queued task, so it survives later changes to the history. The
    // listener list is copied only when the task runs: a listener added in the meantime is called,
    // and one that removes itself during the loop does not disturb it.
    void Deliver(const Message& m) {
        Later([this, m] {
            const auto list = listeners;
            for (auto* l : list) l({m}, "");
        });
    }

    // Tells the local user that someone else changed a group's attributes. Nothing is queued when
    // the local user made the change, is not a member or is not logged in.
    void NotifyAttributes(const std::string& groupId, const std::string& changer) {
        Group* g = FindGroup(groupId);
        if (!g || loggedIn.empty() || loggedIn == changer || !g->Find(loggedIn)) return;
        // Taken now so that the handler sees the attributes as they were after this change, even
        // if another change follows before the next frame. The handler itself is looked up at
        // delivery.
        const auto attributes = g->attributes;
        Later([this, groupId, attributes] {
            if (attributeHandler) attributeHandler(groupId, attributes, "");
        });
    }

    std::string NickOf(const std::string& user) const {
        auto it = profiles.find(user);
        return it == profiles.end() ? std::string() : it->second.nick;
    }
    std::string FaceOf(const std::string& user) const {
        auto it = profiles.find(user);
        return it == profiles.end() ? std::string() : it->second.face;
    }
    // The logged-in local user is online by definition; other users are online only if UserOf has
    // made them and their own flag says so.
    bool Online(const std::string& user) const {
        if (user == loggedIn) return true;
        auto it = users.find(user);
        return it != users.end() && it->second->online();
    }
};

ChatServer::ChatServer() : impl_(std::make_unique<Impl>()) {
    // A function-local static registers the listener once. The lambda calls Instance() only at
    // shutdown, when construction is long finished; calling it from this constructor would enter
    // the static's initialisation again.
    static const int listener = engine::Engine::AddShutdownListener([] { ChatServer::Instance().Reset(); });
    static_cast<void>(listener);
}

ChatServer& ChatServer::Instance() {
    static ChatServer server;
    return server;
}

namespace {
ChatServer::Impl& ChatImpl() { return ChatServer::Instance().impl(); }
}  // namespace

void ChatServer::SetAppId(long long appId) { impl_->appId = appId; }
void ChatServer::IssueUserSig(const std::string& userId, const std::string& userSig) { impl_->sigs[userId] = userSig; }
void ChatServer::SetProfile(const std::string& userId, const std::string& nickName, const std::string& faceUrl) {
    impl_->profiles[userId] = Profile{nickName, faceUrl};
}
// Does nothing when the group or the member is unknown. An existing key keeps its place and gets
// the new value, so a key set through here appears once.
void ChatServer::SetMemberCustom(const std::string& groupId, const std::string& userId, const std::string& key,
                                 const std::string& value) {
    Group* g = impl_->FindGroup(groupId);
    Member* m = g ? g->Find(userId) : nullptr;
    if (!m) return;
    for (auto& c : m->custom) {
        if (c.group_member_info_custom_string_info_key == key) {
            c.group_member_info_custom_string_info_value = value;
            return;
        }
    }
    m->custom.push_back({key, value});
}

// Creates the user on first mention. Users are held by pointer, so the returned reference stays
// valid while others are added, until Reset destroys them all.
ChatServer::User& ChatServer::UserOf(const std::string& userId) {
    auto& slot = impl_->users[userId];
    if (!slot) slot = std::make_unique<User>(userId);
    return *slot;
}

// Unlike the SDK's GroupCreate, this needs no login, takes the id as given and leaves the type at
// the chat-room default. The creator becomes the owner and the first member.
int ChatServer::User::CreateGroup(const std::string& groupId, const std::string& name) {
    auto& s = ChatImpl();
    if (s.groups.count(groupId)) return ERR_GROUP_ID_IN_USE;
    Group g;
    g.name = name;
    g.owner = id_;
    g.members.push_back({id_, Member{kTIMMemberRole_Owner, 0, {}}});
    s.groups.emplace(groupId, std::move(g));
    return 0;
}

// Takes effect at once and returns the code directly; a second join is refused, which keeps each
// user in the member list once.
int ChatServer::User::JoinGroup(const std::string& groupId) {
    Group* g = ChatImpl().FindGroup(groupId);
    if (!g) return ERR_GROUP_NOT_FOUND;
    if (g->Find(id_)) return ERR_ALREADY_GROUP_MEMBER;
    g->members.push_back({id_, Member{}});
    return 0;
}

int ChatServer::User::SendText(const std::string& convId, const std::string& text, TIMConvType type) {
    Elem e;
    e.elem_type = kTIMElem_Text;
    e.text_elem_content = text;
    return SendElems(convId, {e}, type);
}

int ChatServer::User::SendElems(const std::string& convId, std::vector<Elem> elems, TIMConvType type) {
    return ChatImpl().Post(id_, convId, type, std::move(elems), nullptr);
}

// Needs membership but no particular role. The key is updated in place or appended, and the
// notification comes after the change because it takes its snapshot from the group.
int ChatServer::User::SetGroupAttribute(const std::string& groupId, const std::string& key, const std::string& value) {
    Group* g = ChatImpl().FindGroup(groupId);
    if (!g) return ERR_GROUP_NOT_FOUND;
    if (!g->Find(id_)) return ERR_NOT_GROUP_MEMBER;
    auto it = std::find_if(g->attributes.begin(), g->attributes.end(),
                           [&](const GroupAttributes& a) { return a.group_atrribute_key == key; });
    if (it == g->attributes.end()) {
        g->attributes.push_back({key, value});
    } else {
        it->group_atrribute_value = value;
    }
    ChatImpl().NotifyAttributes(groupId, id_);
    return 0;
}

bool ChatServer::initialized() const { return impl_->init; }
bool ChatServer::needLog() const { return impl_->needLog; }
const SdkConfig& ChatServer::config() const { return impl_->config; }
long long ChatServer::initAppId() const { return impl_->initAppId; }
std::string ChatServer::loggedIn() const { return impl_->loggedIn; }
bool ChatServer::receiving() const { return !impl_->listeners.empty(); }
bool ChatServer::HasGroup(const std::string& groupId) const { return impl_->groups.count(groupId) > 0; }

// Joins the member list with the profiles as they are now, so a changed nickname shows up without
// touching the group. A member without a profile has an empty nickname and face, and an unknown
// group gives an empty list.
std::vector<GroupMemberInfo> ChatServer::Members(const std::string& groupId) const {
    std::vector<GroupMemberInfo> out;
    Group* g = impl_->FindGroup(groupId);
    if (!g) return out;
    for (const auto& [id, m] : g->members) {
        out.push_back({id, impl_->NickOf(id), impl_->FaceOf(id), m.role, m.mutedUntil, m.custom});
    }
    return out;
}

std::vector<GroupAttributes> ChatServer::Attributes(const std::string& groupId) const {
    Group* g = impl_->FindGroup(groupId);
    return g ? g->attributes : std::vector<GroupAttributes>{};
}

// An unknown group gives a default record, so the empty group id is what tells it apart. Member
// and online numbers are counted afresh on each call and not stored.
GroupDetailInfo ChatServer::Details(const std::string& groupId) const {
    GroupDetailInfo d;
    Group* g = impl_->FindGroup(groupId);
    if (!g) return d;
    d.group_detial_info_group_id = groupId;
    d.group_detial_info_group_name = g->name;
    d.group_detial_info_owner_identifier = g->owner;
    d.group_detial_info_face_url = g->face;
    d.group_detial_info_introduction = g->intro;
    d.group_detial_info_notification = g->notification;
    d.group_detial_info_member_num = static_cast<std::uint32_t>(g->members.size());
    for (const auto& [id, m] : g->members) {
        if (impl_->Online(id)) ++d.group_detial_info_online_member_num;
    }
    return d;
}

std::vector<Message> ChatServer::History(const std::string& groupId) const {
    Group* g = impl_->FindGroup(groupId);
    return g ? g->messages : std::vector<Message>{};
}

int ChatServer::ReceiveOption(const std::string& groupId) const { return impl_->ReceiveOptOf(groupId); }
const std::vector<std::string>& ChatServer::calls() const { return impl_->calls; }
void ChatServer::ClearCalls() { impl_->calls.clear(); }

// Clears by assigning a fresh Impl into the existing object. Its address stays the same, which
// matters because queued tasks hold a pointer to it. The session number is carried over and
// raised, so those tasks find a different session and do nothing.
void ChatServer::Reset() {
    const unsigned session = impl_->session + 1;
    *impl_ = Impl();
    impl_->session = session;
}

// ---- the local SDK -----------------------------------------------------------------------------

namespace {

// Gate for the SDK calls. Callers use the result as a condition, so TIM_SUCC has to be zero. An
// SDK that is not initialised is reported before a missing login.
TIMResult Ready(bool needLogin) {
    if (!ChatImpl().init) return TIM_ERR_SDKUNINIT;
    if (needLogin && ChatImpl().loggedIn.empty()) return TIM_ERR_NOTLOGIN;
    return TIM_SUCC;
}

// Text for the codes this service answers with; a code that is not listed becomes plain "error",
// so a new code needs a case here.
std::string Desc(int code) {
    switch (code) {
        case 0: return "OK";
        case ERR_SDK_APPID_INVALID: return "invalid sdk app id";
        case ERR_USER_SIG_INVALID: return "user sig invalid";
        case ERR_LOGIN_TWICE: return "another user is logged in";
        case ERR_GROUP_NOT_FOUND: return "group not found";
        case ERR_NOT_GROUP_MEMBER: return "not a member of the group";
        case ERR_GROUP_ID_IN_USE: return "group id is used";
        case ERR_ALREADY_GROUP_MEMBER: return "already a group member";
        case ERR_PERMISSION_DENIED: return "permission denied";
        case ERR_MEMBER_MUTED: return "member is muted";
        case ERR_MESSAGE_NOT_FOUND: return "anchor message not found";
        default: return "error";
    }
}

// Queues the verdict for a later frame under the current session. Without a callback nothing is
// queued, though the call's effect has already taken place.
void Answer(ValueCallback cb, int code, std::string json) {
    if (!cb) return;
    ChatImpl().Later([cb = std::move(cb), code, json = std::move(json)] { cb(code, Desc(code), json, ""); });
}

void AnswerNull(NullValueCallback cb, int code) {
    if (!cb) return;
    ChatImpl().Later([cb = std::move(cb), code] { cb(code, Desc(code), ""); });
}

template <class T>
void AnswerTyped(TypedValueCallback<T> cb, int code, T data) {
    if (!cb) return;
    ChatImpl().Later([cb = std::move(cb), code, data = std::move(data)] { cb(code, Desc(code), data, ""); });
}

// The group the logged-in user acts on as a member: 0, ERR_GROUP_NOT_FOUND or ERR_NOT_GROUP_MEMBER.
int MemberGroup(const std::string& id, Group*& g) {
    // g is set even when the result is ERR_NOT_GROUP_MEMBER, so callers must go by the returned
    // code and touch the group only on 0.
    g = ChatImpl().FindGroup(id);
    if (!g) return ERR_GROUP_NOT_FOUND;
    return g->Find(ChatImpl().loggedIn) ? 0 : ERR_NOT_GROUP_MEMBER;
}

bool MayManage(Group& g, const std::string& user) {
    Member* m = g.Find(user);
    return m && (m->role == kTIMMemberRole_Owner || m->role == kTIMMemberRole_Admin);
}

}  // namespace

// Accepts any app id, since it is compared with the service's own only at Login. Calling it again
// replaces the settings and keeps the login.
TIMResult TencentIMSDK::Init(long long sdk_app_id, const SdkConfig& config, bool need_log) {
    auto& s = ChatImpl();
    s.Record("Init(" + std::to_string(sdk_app_id) + "," + config.sdk_config_config_file_path + "," +
             config.sdk_config_log_file_path + "," + (need_log ? "true" : "false") + ")");
    s.init = true;
    s.initAppId = sdk_app_id;
    s.config = config;
    s.needLog = need_log;
    return TIM_SUCC;
}

// Ends the session as well as the login: raising session drops answers and messages still in the
// queue, including the answer to a Logout made just before. Accounts, groups, histories and
// registered callbacks stay for the next Init.
TIMResult TencentIMSDK::Uninit() {
    auto& s = ChatImpl();
    s.Record("Uninit");
    if (!s.init) return TIM_ERR_SDKUNINIT;
    s.init = false;
    s.loggedIn.clear();
    ++s.session;
    return TIM_SUCC;
}

// The login takes effect before this returns; only the answer comes later, so GetLoginStatus can
// already report the user before the callback runs. The call record names the user and leaves the
// signature out.
TIMResult TencentIMSDK::Login(const std::string& user_id, const std::string& user_sig, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("Login(" + user_id + ")");
    if (auto r = Ready(false)) return r;
    // Refused on the spot: the callback is not called, and the returned value is the only report.
    // Other calls in this class treat their parameter errors the same way.
    if (user_id.empty() || user_sig.empty()) return TIM_ERR_PARAM;
    int code = 0;
    // The test for 0 is needed because both ids start at 0: without it, Init(0) would match a
    // service whose app id was never set.
    if (s.initAppId != s.appId || s.appId == 0) {
        code = ERR_SDK_APPID_INVALID;
    } else if (!s.sigs.count(user_id) || s.sigs[user_id] != user_sig) {
        code = ERR_USER_SIG_INVALID;
    } else if (!s.loggedIn.empty() && s.loggedIn != user_id) {
        // Only a different user is refused, and the first stays logged in. Logging in again as the
        // same user succeeds.
        code = ERR_LOGIN_TWICE;
    } else {
        s.loggedIn = user_id;
    }
    Answer(std::move(callback), code, "");
    return TIM_SUCC;
}

// Succeeds even when nobody is logged in. It does not start a new session, so answers queued
// earlier still arrive.
TIMResult TencentIMSDK::Logout(ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("Logout");
    if (auto r = Ready(false)) return r;
    s.loggedIn.clear();
    Answer(std::move(callback), 0, "");
    return TIM_SUCC;
}

TIMLoginStatus TencentIMSDK::GetLoginStatus() { return ChatImpl().loggedIn.empty() ? kTIMStatus_UnLogined : kTIMStatus_Logined; }

// Copies at most capacity characters, so "alice" with a capacity of 3 gives "ali". On failure the
// buffer is emptied so that no old id is left in it.
TIMResult TencentIMSDK::GetLoginUserID(std::string& user_id_buffer, std::size_t capacity) {
    if (auto r = Ready(true)) {
        user_id_buffer.clear();
        return r;
    }
    user_id_buffer = ChatImpl().loggedIn.substr(0, capacity);
    return TIM_SUCC;
}

std::string TencentIMSDK::GetSDKVersion() { return "radav-im 1.0"; }

long long TencentIMSDK::GetServerTime() { return static_cast<long long>(ChatServer::Impl::Now()); }

// The group exists when this returns, owned by the logged-in user as its first member. A group
// created without a type is a public one.
TIMResult TencentIMSDK::GroupCreate(const CreateGroupParam& param, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupCreate(" + param.create_group_param_group_id.value_or("") + ")");
    if (auto r = Ready(true)) return r;
    std::string id = param.create_group_param_group_id.value_or("");
    // An id is made only when none was given, the first being "@TGS#1". It passes through the same
    // in-use check as a chosen id.
    if (id.empty()) id = "@TGS#" + std::to_string(s.nextGroup++);
    int code = 0;
    if (s.groups.count(id)) {
        code = ERR_GROUP_ID_IN_USE;
    } else {
        Group g;
        g.name = param.create_group_param_group_name.value_or("");
        g.face = param.create_group_param_face_url.value_or("");
        g.intro = param.create_group_param_introduction.value_or("");
        g.notification = param.create_group_param_notification.value_or("");
        g.type = param.create_group_param_group_type.value_or(kTIMGroup_Public);
        g.owner = s.loggedIn;
        g.members.push_back({s.loggedIn, Member{kTIMMemberRole_Owner, 0, {}}});
        s.groups.emplace(id, std::move(g));
    }
    // The answer carries the id in JSON because a caller who gave none learns it only here.
    Answer(std::move(callback), code, code == 0 ? nlohmann::json{{"create_group_result_groupid", id}}.dump() : "");
    return TIM_SUCC;
}

// hello_msg goes into the call record and nowhere else. Joining is immediate, with no approval
// step.
TIMResult TencentIMSDK::GroupJoin(const std::string& group_id, const std::string& hello_msg, NullValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupJoin(" + group_id + "," + hello_msg + ")");
    if (auto r = Ready(true)) return r;
    if (group_id.empty()) return TIM_ERR_PARAM;
    Group* g = s.FindGroup(group_id);
    int code = 0;
    if (!g) {
        code = ERR_GROUP_NOT_FOUND;
    } else if (g->Find(s.loggedIn)) {
        code = ERR_ALREADY_GROUP_MEMBER;
    } else {
        g->members.push_back({s.loggedIn, Member{}});
    }
    AnswerNull(std::move(callback), code);
    return TIM_SUCC;
}

TIMResult TencentIMSDK::GroupQuit(const std::string& group_id, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupQuit(" + group_id + ")");
    if (auto r = Ready(true)) return r;
    Group* g = nullptr;
    int code = MemberGroup(group_id, g);
    if (code == 0) {
        // The member pointers found earlier are no longer valid after this.
        std::erase_if(g->members, [&](const auto& m) { return m.first == s.loggedIn; });
    }
    Answer(std::move(callback), code, "");
    return TIM_SUCC;
}

TIMResult TencentIMSDK::GroupDelete(const std::string& group_id, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupDelete(" + group_id + ")");
    if (auto r = Ready(true)) return r;
    Group* g = s.FindGroup(group_id);
    int code = 0;
    if (!g) {
        code = ERR_GROUP_NOT_FOUND;
    } else if (g->owner != s.loggedIn) {
        code = ERR_PERMISSION_DENIED;
    } else {
        // Removes members, attributes and history together, and g dangles from here on.
        s.groups.erase(group_id);
    }
    Answer(std::move(callback), code, "");
    return TIM_SUCC;
}

// Changes another member's role, mute or both, as the flag bits say. The group is checked first,
// then the target, then whether the caller is owner or administrator; each failure has its own
// code.
TIMResult TencentIMSDK::GroupModifyMemberInfo(const GroupModifyMemberInfoParam& param, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupModifyMemberInfo(" + param.group_modify_member_info_group_id + "," +
             param.group_modify_member_info_identifier + "," +
             std::to_string(static_cast<int>(param.group_modify_member_info_modify_flag)) + ")");
    if (auto r = Ready(true)) return r;
    Group* g = s.FindGroup(param.group_modify_member_info_group_id);
    // Null when either the group or the member is missing; the branches below test g first to tell
    // the two apart.
    Member* target = g ? g->Find(param.group_modify_member_info_identifier) : nullptr;
    int code = 0;
    if (!g) {
        code = ERR_GROUP_NOT_FOUND;
    } else if (!target) {
        code = ERR_NOT_GROUP_MEMBER;
    } else if (!MayManage(*g, s.loggedIn)) {
        code = ERR_PERMISSION_DENIED;
    } else {
        const int flag = param.group_modify_member_info_modify_flag;
        if (flag & kTIMGroupMemberModifyFlag_MemberRole) {
            // Stricter than the check above: an administrator may mute but only the owner gives
            // out roles. A refusal here also skips the mute when both bits are set, so nothing is
            // half applied.
            if (g->owner != s.loggedIn) {
                code = ERR_PERMISSION_DENIED;
            } else if (param.group_modify_member_info_member_role) {
                target->role = *param.group_modify_member_info_member_role;
            }
        }
        if (code == 0 && (flag & kTIMGroupMemberModifyFlag_ShutupTime)) {
            // A duration becomes an end time: 600 seconds at time 1000 gives 1600. A duration of
            // 0, or none given, lifts the mute. The sum is made in 64 bits, so a large 32-bit
            // duration does not wrap.
            const std::uint32_t seconds = param.group_modify_member_info_shutup_time.value_or(0);
            target->mutedUntil = seconds == 0 ? 0 : ChatServer::Impl::Now() + seconds;
        }
    }
    Answer(std::move(callback), code, "");
    return TIM_SUCC;
}

TIMResult TencentIMSDK::GroupGetMemberInfoList(const GroupGetMemberInfoListParam& param,
                                               TypedValueCallback<GroupGetMemberInfoListResult> callback) {
    auto& s = ChatImpl();
    s.Record("GroupGetMemberInfoList(" + param.group_get_members_info_list_param_group_id + ")");
    if (auto r = Ready(true)) return r;
    GroupGetMemberInfoListResult result;
    int code = 0;
    if (!s.FindGroup(param.group_get_members_info_list_param_group_id)) {
        code = ERR_GROUP_NOT_FOUND;
    } else {
        // The list keeps the joining order whatever the order of the wanted ids. An empty wanted
        // list returns everyone, and a wanted id that is not a member is left out without an
        // error.
        for (const auto& m : ChatServer::Instance().Members(param.group_get_members_info_list_param_group_id)) {
            const auto& wanted = param.group_get_members_info_list_param_identifier_array;
            if (wanted.empty() || std::find(wanted.begin(), wanted.end(), m.group_member_info_identifier) != wanted.end()) {
                result.group_get_memeber_info_list_result_info_array.push_back(m);
            }
        }
    }
    AnswerTyped(std::move(callback), code, std::move(result));
    return TIM_SUCC;
}

// Replaces the whole attribute set, so keys missing from the new list are gone and an empty list
// clears it. Any member may do this, and the caller hears of it through the callback, not the
// attribute handler.
TIMResult TencentIMSDK::GroupInitGroupAttributes(const std::string& group_id, const std::vector<GroupAttributes>& attributes,
                                                 NullValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupInitGroupAttributes(" + group_id + ")");
    if (auto r = Ready(true)) return r;
    Group* g = nullptr;
    int code = MemberGroup(group_id, g);
    if (code == 0) {
        g->attributes = attributes;
        s.NotifyAttributes(group_id, s.loggedIn);
    }
    AnswerNull(std::move(callback), code);
    return TIM_SUCC;
}

TIMResult TencentIMSDK::GroupDeleteGroupAttributes(const std::string& group_id, const std::vector<std::string>& keys,
                                                   NullValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupDeleteGroupAttributes(" + group_id + ")");
    if (auto r = Ready(true)) return r;
    Group* g = nullptr;
    int code = MemberGroup(group_id, g);
    if (code == 0) {
        // An empty key list deletes every attribute.
        std::erase_if(g->attributes, [&](const GroupAttributes& a) {
            return keys.empty() || std::find(keys.begin(), keys.end(), a.group_atrribute_key) != keys.end();
        });
    }
    AnswerNull(std::move(callback), code);
    return TIM_SUCC;
}

TIMResult TencentIMSDK::GroupGetGroupAttributes(const std::string& group_id, const std::vector<std::string>& keys,
                                                TypedValueCallback<std::vector<GroupAttributes>> callback) {
    auto& s = ChatImpl();
    s.Record("GroupGetGroupAttributes(" + group_id + ")");
    if (auto r = Ready(true)) return r;
    Group* g = nullptr;
    std::vector<GroupAttributes> out;
    // Reading needs membership too; on failure the answer carries the code and an empty list. Keys
    // that do not exist are left out.
    int code = MemberGroup(group_id, g);
    if (code == 0) {
        // An empty key list reads every attribute.
        for (const auto& a : g->attributes) {
            if (keys.empty() || std::find(keys.begin(), keys.end(), a.group_atrribute_key) != keys.end()) out.push_back(a);
        }
    }
    AnswerTyped(std::move(callback), code, std::move(out));
    return TIM_SUCC;
}

// There is one handler: a new one replaces the last and nullptr turns the notices off. It may be
// set before Init or Login, as there is no readiness check.
void TencentIMSDK::SetGroupAttributeChangedCallback(GroupAttributeChangedCallback callback) {
    ChatImpl().Record("SetGroupAttributeChangedCallback");
    ChatImpl().attributeHandler = callback;
}

// For the owner and administrators. An unset field leaves the old value, while a field set to an
// empty text clears it.
TIMResult TencentIMSDK::GroupModifyGroupInfo(const GroupModifyInfoParam& param, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("GroupModifyGroupInfo(" + param.group_modify_info_param_group_id + ")");
    if (auto r = Ready(true)) return r;
    Group* g = s.FindGroup(param.group_modify_info_param_group_id);
    int code = 0;
    if (!g) {
        code = ERR_GROUP_NOT_FOUND;
    } else if (!MayManage(*g, s.loggedIn)) {
        code = ERR_PERMISSION_DENIED;
    } else {
        // The fields given are changed.
        if (param.group_modify_info_param_group_name) g->name = *param.group_modify_info_param_group_name;
        if (param.group_modify_info_param_notification) g->notification = *param.group_modify_info_param_notification;
        if (param.group_modify_info_param_introduction) g->intro = *param.group_modify_info_param_introduction;
        if (param.group_modify_info_param_face_url) g->face = *param.group_modify_info_param_face_url;
    }
    Answer(std::move(callback), code, "");
    return TIM_SUCC;
}

// Gives one result per requested id, in the order asked. A missing group is reported in its own
// entry and does not fail the call: asking for a known and an unknown id answers 0 with two
// entries, the second carrying ERR_GROUP_NOT_FOUND. Membership is not required.
TIMResult TencentIMSDK::GroupGetGroupInfoList(const std::vector<std::string>& group_ids,
                                              TypedValueCallback<std::vector<GetGroupInfoResult>> callback) {
    auto& s = ChatImpl();
    s.Record("GroupGetGroupInfoList(" + std::to_string(group_ids.size()) + ")");
    if (auto r = Ready(true)) return r;
    if (group_ids.empty()) return TIM_ERR_PARAM;
    std::vector<GetGroupInfoResult> out;
    for (const auto& id : group_ids) {
        GetGroupInfoResult r;
        if (s.FindGroup(id)) {
            r.get_groups_info_result_info = ChatServer::Instance().Details(id);
        } else {
            r.get_groups_info_result_code = ERR_GROUP_NOT_FOUND;
            r.get_groups_info_result_desc = Desc(ERR_GROUP_NOT_FOUND);
        }
        out.push_back(std::move(r));
    }
    AnswerTyped(std::move(callback), 0, std::move(out));
    return TIM_SUCC;
}

TIMResult TencentIMSDK::ProfileModifySelfUserProfile(const UserProfileItem& item, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("ProfileModifySelfUserProfile");
    if (auto r = Ready(true)) return r;
    // Creates an empty profile on first use; fields that are not given keep their value.
    Profile& p = s.profiles[s.loggedIn];
    if (item.user_profile_item_nick_name) p.nick = *item.user_profile_item_nick_name;
    if (item.user_profile_item_face_url) p.face = *item.user_profile_item_face_url;
    Answer(std::move(callback), 0, "");
    return TIM_SUCC;
}

// The message is posted, and its id written to message_id_buffer, before this returns; the
// callback later confirms it with the full message as JSON. Apart from its elements, the message
// passed in is ignored.
TIMResult TencentIMSDK::MsgSendMessage(const std::string& conv_id, TIMConvType conv_type, const Message& message,
                                       std::string& message_id_buffer, ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("MsgSendMessage(" + conv_id + "," + std::to_string(static_cast<int>(conv_type)) + ")");
    if (auto r = Ready(true)) return r;
    if (conv_id.empty()) return TIM_ERR_PARAM;
    if (conv_type != kTIMConv_Group && conv_type != kTIMConv_C2C) return TIM_ERR_CONV;
    Message sent;
    const int code = s.Post(s.loggedIn, conv_id, conv_type, message.message_elem_array, &sent);
    // At most 128 characters are given back, and an empty id shows at once that the message was
    // refused.
    message_id_buffer = code == 0 ? sent.message_msg_id.value_or("").substr(0, 128) : std::string();
    // Message text may hold bytes that are not valid UTF-8. A plain dump would throw on them; this
    // mode writes the replacement character instead.
    Answer(std::move(callback), code, code == 0 ? MessageToJson(sent).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "");
    return TIM_SUCC;
}

// Reads a group's history in pages. The caller passes the last message of one page as the anchor
// of the next and stops when a page comes back empty.
TIMResult TencentIMSDK::MsgGetMsgList(const std::string& conv_id, TIMConvType conv_type, const MsgGetMsgListParam& param,
                                      ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("MsgGetMsgList(" + conv_id + "," + std::to_string(param.msg_getmsglist_param_count.value_or(0)) + "," +
             (param.msg_getmsglist_param_last_msg ? param.msg_getmsglist_param_last_msg->message_msg_id.value_or("?")
                                                  : std::string("none")) +
             ")");
    if (auto r = Ready(true)) return r;
    if (conv_type != kTIMConv_Group) return TIM_ERR_CONV;
    Group* g = nullptr;
    nlohmann::json page = nlohmann::json::array();
    int code = MemberGroup(conv_id, g);
    if (code == 0) {
        // Newest first, older than the anchor.
        std::size_t end = g->messages.size();
        if (param.msg_getmsglist_param_last_msg) {
            // The anchor is found by its id alone. One without an id matches nothing and gives
            // ERR_MESSAGE_NOT_FOUND, as does one that has already dropped out of the kept history.
            const auto anchor = param.msg_getmsglist_param_last_msg->message_msg_id;
            auto it = std::find_if(g->messages.begin(), g->messages.end(),
                                   [&](const Message& m) { return anchor && m.message_msg_id == anchor; });
            if (it == g->messages.end()) {
                code = ERR_MESSAGE_NOT_FOUND;
            } else {
                // The anchor's own index is the exclusive end, so the anchor is not repeated on
                // the next page.
                end = static_cast<std::size_t>(it - g->messages.begin());
            }
        }
        const std::size_t count = param.msg_getmsglist_param_count.value_or(20);
        // i is one past the message to read, which lets an unsigned index count down to the oldest
        // without wrapping. With five messages, the anchor at index 3 and a count of 2, the page
        // holds indexes 2 and 1.
        for (std::size_t i = end; code == 0 && i > 0 && page.size() < count; --i) {
            page.push_back(MessageToJson(g->messages[i - 1]));
        }
    }
    Answer(std::move(callback), code, code == 0 ? page.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "");
    return TIM_SUCC;
}

// Affects only whether later messages reach the listeners, because Post reads the option as each
// message is sent. The history is kept regardless.
TIMResult TencentIMSDK::MsgSetGroupReceiveMessageOpt(const std::string& group_id, TIMReceiveMessageOpt opt,
                                                     ValueCallback callback) {
    auto& s = ChatImpl();
    s.Record("MsgSetGroupReceiveMessageOpt(" + group_id + "," + std::to_string(static_cast<int>(opt)) + ")");
    if (auto r = Ready(true)) return r;
    int code = 0;
    if (!s.FindGroup(group_id)) {
        code = ERR_GROUP_NOT_FOUND;
    } else {
        s.receiveOpts[group_id] = opt;
    }
    Answer(std::move(callback), code, "");
    return TIM_SUCC;
}

void TencentIMSDK::AddRecvNewMsgCallback(RecvNewMsgCallback callback) {
    ChatImpl().Record("AddRecvNewMsgCallback");
    // A listener is known by its address: registering it again changes nothing.
    if (callback && std::find(ChatImpl().listeners.begin(), ChatImpl().listeners.end(), callback) == ChatImpl().listeners.end())
        ChatImpl().listeners.push_back(callback);
}

// Takes effect for messages already queued as well, since Deliver reads the list when it runs.
// Removing a callback that is not registered changes nothing.
void TencentIMSDK::RemoveRecvNewMsgCallback(RecvNewMsgCallback callback) {
    ChatImpl().Record("RemoveRecvNewMsgCallback");
    std::erase(ChatImpl().listeners, callback);
}

}  // namespace im
