#pragma once
// The scripts' view of the HTTP client and the network diagnosis (namespace table
// Corlanix.Net): YarrowhallHttpArgument, YarrowhallHttpClient with its delegates, and
// NetWorkUtils. Traceroute is used by the detection view only and is not shown. Defined in the
// area's Lua bindings library (radav_net_lua).

namespace lua {
class State;
}

namespace Corlanix::Net {

void BindYarrowhallHttpClient(lua::State& state);  // the argument, the client, its delegates
void BindNetWorkUtils(lua::State& state);
// Both, in that order.
void RegisterHttpBindings(lua::State& state);

}  // namespace Corlanix::Net
