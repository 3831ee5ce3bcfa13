#pragma once
// The network module: connects the game-server TCP client and the HTTP client to the scripts.
// When it initialises it tells the scripts that networking may start ("LuaAPI.Tcp.OnStart") and
// subscribes to the two clients' delegates. Received packets and HTTP results go to the scripts
// at once, from within the clients' pumps; connection errors, HTTP errors and network-detection
// results are stored and handed on at the module's next tick, each under its code of
// "LuaAPI.Tcp.OnSocket" (60002, 60005, 60006). Main thread only.

#include <memory>
#include <string>

#include "core/IGameModule.h"
#include "core/IGameModuleManager.h"
#include "net/TcpClient.h"
#include "net/YarrowhallHttpClient.h"

class LuaModule;

class NetModule : public Corlanix::IGameModule {
public:
    NetModule() = default;
    // Unsubscribes when still subscribed.
    ~NetModule() override;
    NetModule(const NetModule&) = delete;
    NetModule& operator=(const NetModule&) = delete;

    std::string Name() const override { return "NetModule"; }
    // Calls "LuaAPI.Tcp.OnStart" (its errors pass to the caller before anything is subscribed),
    // then subscribes to the TCP client and the HTTP client. True.
    bool Initialize(Corlanix::IGameModuleManager& owner) override;
    // Removes the six handlers; the stored texts stay.
    void OnRelease() override;
    // Hands on the stored texts: 60002, then 60005, then 60006.
    void OnUpdate(float deltaTime, float uncaleTime) override;

    // The Lua host, found by the name "LuaModule" in the registry on first use and kept; it can
    // also be set.
    std::shared_ptr<LuaModule> lua();
    void set_lua(std::shared_ptr<LuaModule> module) { _lua = std::move(module); }

    // ---- handlers ----
    // "LuaAPI.Tcp.OnSocket"(command id, error code, body bytes).
    void TcpCallMethod(const std::shared_ptr<Corlanix::TCP::InputPacket>& pack);
    // "LuaAPI.Http.OnNotify"(id, text).
    void HandleHttpCmd(const std::string& id, const Corlanix::Net::HttpData& json);
    // "LuaAPI.Http.OnNotify"(id, bytes) when the scripts define it; a result that is not a byte
    // array throws std::invalid_argument.
    void HandleHttpBytesCmd(const std::string& id, const Corlanix::Net::HttpData& json);
    void TcpErrorHandler(const std::string& error);
    void OnHttpError(const std::string& url, const std::string& error);
    void NetDetectionHandler(const std::string& res);

    // The stored texts.
    std::string TcpNetworkErorr;
    std::string HttpErrorUrl;
    std::string HttpNetError;
    std::string NetDetectionRes;

    static constexpr int kCodeDisconnect = 60002;
    static constexpr int kCodeHttpError = 60005;
    static constexpr int kCodeNetDetection = 60006;

private:
    LuaModule& Lua();
    void Unsubscribe();

    std::shared_ptr<LuaModule> _lua;
    Corlanix::IGameModuleManager* owner_ = nullptr;

    std::shared_ptr<Corlanix::TCP::TcpClient> tcp_;
    std::shared_ptr<Corlanix::Net::YarrowhallHttpClient> http_;
    Corlanix::TCP::TcpInputDelegate::Token receiveToken_ = 0;
    Corlanix::TCP::TcpEventDelegate::Token errorToken_ = 0;
    Corlanix::Net::HttpEventHandler::Token httpToken_ = 0;
    Corlanix::Net::HttpEventHandler::Token httpBytesToken_ = 0;
    Corlanix::Net::HttpErrorDelegate::Token httpErrorToken_ = 0;
    Corlanix::Net::NetDetectionHandler::Token detectionToken_ = 0;
};
