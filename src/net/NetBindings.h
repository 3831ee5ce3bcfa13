#pragma once
// The scripts' view of the game-server connection: Packet, InputPacket, TcpClient and NetRTT
// (namespace tables Corlanix.TCP), registered into a Lua state by the Lua host. The byte
// scrambler and the transport are not visible to the scripts. Defined in the area's Lua
// bindings library (radav_net_lua).

namespace lua {
class State;
}

namespace Corlanix::TCP {

void BindPacket(lua::State& state);     // Packet and InputPacket
void BindTcpClient(lua::State& state);  // TcpClient (Packet first)
void BindNetRTT(lua::State& state);     // NetRTT
// All of the above, in that order.
void RegisterNetBindings(lua::State& state);

}  // namespace Corlanix::TCP
