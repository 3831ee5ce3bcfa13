// NetRTT for the scripts.

#include "lua/Class.h"
#include "net/NetBindings.h"
#include "net/NetRTT.h"

namespace Corlanix::TCP {

// Registers NetRTT with the script state under the class name "Corlanix.TCP.NetRTT". Scripts start
// from the static Instance property and call the methods through the strings given here, so
// changing one of these strings breaks scripts that use it, even when the C++ name stays.
void BindNetRTT(lua::State& state) {
    lua::Class<NetRTT>(state, "Corlanix.TCP.NetRTT")
        .StaticProperty<&NetRTT::Instance>("Instance")
        .Constant("List_Size", NetRTT::List_Size)
        .Property<&NetRTT::isEnable>("isEnable")
        .Method<&NetRTT::Enable>("Enable")
        .Method<&NetRTT::Disable>("Disable")
        .Method<&NetRTT::Register>("Register")
        .Method<&NetRTT::Unregister>("Unregister")
        .Method<&NetRTT::GetRttList>("GetRttList")
        .Method<&NetRTT::GetRTTListString>("GetRTTListString")
        .Method<&NetRTT::ClearRTTList>("ClearRTTList")
        .Method<&NetRTT::CheckDiscardList>("CheckDiscardList")
        .Method<&NetRTT::OnDestroy>("OnDestroy");
}

}  // namespace Corlanix::TCP
