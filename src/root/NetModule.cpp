/*
 * Passes network traffic to the Lua scripts along two paths. Packets and HTTP results become
 * script calls inside the client's own callback, while errors and detection results are parked in
 * string members until OnUpdate drains them. Initialize has to come first: it stores the registry
 * through which Lua() finds the script host and takes the handler tokens that Unsubscribe later
 * gives back.
 */
#include "root/NetModule.h"

#include <stdexcept>
#include <utility>
#include <variant>

#include "core/LuaModule.h"

namespace {

constexpr const char* kOnStart = "LuaAPI.Tcp.OnStart";
constexpr const char* kOnSocket = "LuaAPI.Tcp.OnSocket";
constexpr const char* kHttpOnNotify = "LuaAPI.Http.OnNotify";

}  // namespace

NetModule::~NetModule() { Unsubscribe(); }

// A failed lookup is not remembered, so a host registered later is found by the next call. A
// module of that name but another type also gives nullptr, through the cast.
std::shared_ptr<LuaModule> NetModule::lua() {
    if (!_lua && owner_ != nullptr) {
        _lua = std::dynamic_pointer_cast<LuaModule>(owner_->FindModule("LuaModule"));
    }
    return _lua;
}

LuaModule& NetModule::Lua() {
    std::shared_ptr<LuaModule> module = lua();
    if (!module) throw std::runtime_error("NetModule: there is no LuaModule in the registry");
    // The reference outlives the local pointer because _lua keeps shared ownership of the host.
    return *module;
}

bool NetModule::Initialize(Corlanix::IGameModuleManager& owner) {
    owner_ = &owner;
    Lua().Call(kOnStart, {});

    // Without this, a second Initialize would overwrite the tokens and leave the old handlers in
    // place, and one packet would reach the scripts twice.
    Unsubscribe();
    tcp_ = Corlanix::TCP::TcpClient::getInstance();
    receiveToken_ = tcp_->ReceiveTcpHanler.Add([this](const auto& pack) { TcpCallMethod(pack); });
    errorToken_ = tcp_->TcpErrorHandler.Add([this](const std::string& error) { TcpErrorHandler(error); });

    http_ = Corlanix::Net::YarrowhallHttpClient::getInstance();
    httpToken_ = http_->ReceiveHttpHandler.Add([this](const std::string& id, const auto& data) { HandleHttpCmd(id, data); });
    httpBytesToken_ =
        http_->ReceiveHttpBytesHandler.Add([this](const std::string& id, const auto& data) { HandleHttpBytesCmd(id, data); });
    httpErrorToken_ = http_->HttpErrorHandler.Add(
        [this](const std::string& url, const std::string& error) { OnHttpError(url, error); });
    detectionToken_ = http_->ReceiveNetDetectionHandler.Add([this](const std::string& res) { NetDetectionHandler(res); });
    return true;
}

// The held client pointers double as the "subscribed" mark: once reset, a further call does
// nothing, so the destructor may follow OnRelease. The handlers capture a bare `this` and have to
// be gone before the module is.
void NetModule::Unsubscribe() {
    if (tcp_) {
        tcp_->ReceiveTcpHanler.Remove(receiveToken_);
        tcp_->TcpErrorHandler.Remove(errorToken_);
        tcp_.reset();
    }
    if (http_) {
        http_->ReceiveHttpHandler.Remove(httpToken_);
        http_->ReceiveHttpBytesHandler.Remove(httpBytesToken_);
        http_->HttpErrorHandler.Remove(httpErrorToken_);
        http_->ReceiveNetDetectionHandler.Remove(detectionToken_);
        http_.reset();
    }
    receiveToken_ = errorToken_ = 0;
    httpToken_ = httpBytesToken_ = httpErrorToken_ = detectionToken_ = 0;
}

void NetModule::OnRelease() { Unsubscribe(); }

// An empty string means a vacant slot, so an error reported with empty text makes no call.
void NetModule::OnUpdate(float /*deltaTime*/, float /*uncaleTime*/) {
    // Each text is taken out of its slot before the call, so a script error delivers it once
    // instead of on every tick from then on. The error ends this tick; later slots wait.
    if (!TcpNetworkErorr.empty()) {
        const std::string text = std::exchange(TcpNetworkErorr, std::string());
        Lua().CallFunction(kOnSocket, kCodeDisconnect, 0, text);
    }
    if (!HttpNetError.empty()) {
        const std::string text = std::exchange(HttpNetError, std::string());
        Lua().CallFunction(kOnSocket, kCodeHttpError, HttpErrorUrl, text);
    }
    if (!NetDetectionRes.empty()) {
        const std::string text = std::exchange(NetDetectionRes, std::string());
        Lua().CallFunction(kOnSocket, kCodeNetDetection, 0, text);
    }
}

void NetModule::TcpCallMethod(const std::shared_ptr<Corlanix::TCP::InputPacket>& pack) {
    if (!pack) return;
    // The command id, the error code and the body bytes; a missing entry raises.
    Lua().CallFunction(kOnSocket, *pack);
}

void NetModule::HandleHttpCmd(const std::string& id, const Corlanix::Net::HttpData& json) {
    if (const auto* text = std::get_if<std::string>(&json)) {
        Lua().Call(kHttpOnNotify, {id, *text});
    } else {
        Lua().Call(kHttpOnNotify, {id, std::get<std::vector<std::uint8_t>>(json)});
    }
}

void NetModule::HandleHttpBytesCmd(const std::string& id, const Corlanix::Net::HttpData& json) {
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&json);
    if (bytes == nullptr) throw std::invalid_argument("NetModule.HandleHttpBytesCmd: the result of " + id + " is not a byte array");
    Lua().CallFunction(kHttpOnNotify, id, *bytes);
}

// The slot holds one text: two errors before the next tick lead to a single 60002 call with the
// later text.
void NetModule::TcpErrorHandler(const std::string& error) { TcpNetworkErorr = error; }

// OnUpdate tests only HttpNetError; the URL goes along with it and is kept after delivery.
void NetModule::OnHttpError(const std::string& url, const std::string& error) {
    HttpErrorUrl = url;
    HttpNetError = error;
}

void NetModule::NetDetectionHandler(const std::string& res) { NetDetectionRes = res; }
