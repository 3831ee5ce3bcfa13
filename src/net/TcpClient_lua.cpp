// TcpClient for the scripts. Each of its four delegates reads as a delegate object (d:Add(fn),
// d:Remove(fn), d:Clear(), d.count) and is replaced by assigning a script function (nil empties
// it), as a multicast delegate is replaced on assignment.

#include <functional>
#include <memory>

#include "core/YarrowhallDelegates_lua.h"
#include "lua/Class.h"
#include "net/NetBindings.h"
#include "net/TcpClient.h"

namespace Corlanix::TCP {

namespace {

// Hands out a pointer to the client's own delegate, not a copy, so Add, Remove or Clear called by
// a script act on the one that TcpClient raises.
template <class D>
auto Getter(D TcpClient::*member) {
    return [member](TcpClient& c) { return &(c.*member); };
}

// Assignment replaces the whole subscriber list, so handlers added from C++ go as well.
template <class D>
auto Setter(D TcpClient::*member) {
    return [member](TcpClient& c, typename D::Handler handler) {
        (c.*member).Clear();
        // An empty handler is not added, which leaves the delegate without subscribers after the
        // Clear above.
        if (handler) (c.*member).Add(std::move(handler));
    };
}

}  // namespace

void BindTcpClient(lua::State& state) {
    // Three delegate types cover the four properties below, because TcpErrorHandler and
    // TcpConnectHandler share TcpEventDelegate. They are bound before the class whose getters
    // return pointers to them.
    lua::BindDelegate<TcpOutputDelegate>(state, "Corlanix.TCP.TcpOutputDelegate");
    lua::BindDelegate<TcpInputDelegate>(state, "Corlanix.TCP.TcpInputDelegate");
    lua::BindDelegate<TcpEventDelegate>(state, "Corlanix.TCP.TcpEventDelegate");
    lua::Class<TcpClient>(state, "Corlanix.TCP.TcpClient")
        .Static<&TcpClient::getInstance>("getInstance")
        .Static("SetEncrypt", [](int encrypt, const std::string& key) {
            return TcpClient::SetEncrypt(static_cast<MarkType>(encrypt), key);
        })
        .Method<&TcpClient::connectWithIP>("connectWithIP")
        .Method<&TcpClient::connectWithName>("connectWithName")
        .Method<&TcpClient::disConnect>("disConnect")
        .Method<&TcpClient::isConnected>("isConnected")
        .Method("send", [](TcpClient& c, int id) { c.send(static_cast<std::uint16_t>(id)); })
        .Method("sendPbf", [](TcpClient& c, int id, lua::ByteView buffer, int length) {
            // The id keeps its low 16 bits, so 65537 would go out as 1. The length is passed on
            // but sendPbf ignores it: the whole buffer becomes the body.
            c.sendPbf(static_cast<std::uint16_t>(id), buffer, length);
        })
        .Method<&TcpClient::TickClient>("TickClient")
        .Property<&TcpClient::ip>("ip")
        .Property<&TcpClient::port>("port")
        .Property("lastError", [](TcpClient& c) { return c.lastError(); })
        .Property("SendTcpHanler", Getter(&TcpClient::SendTcpHanler), Setter(&TcpClient::SendTcpHanler))
        .Property("ReceiveTcpHanler", Getter(&TcpClient::ReceiveTcpHanler), Setter(&TcpClient::ReceiveTcpHanler))
        .Property("TcpErrorHandler", Getter(&TcpClient::TcpErrorHandler), Setter(&TcpClient::TcpErrorHandler))
        .Property("TcpConnectHandler", Getter(&TcpClient::TcpConnectHandler), Setter(&TcpClient::TcpConnectHandler));
}

// Binds the packet classes first, then TcpClient, whose delegates hand those packets to scripts.
void RegisterNetBindings(lua::State& state) {
    BindPacket(state);
    BindTcpClient(state);
    BindNetRTT(state);
}

}  // namespace Corlanix::TCP
