// The scripts' view of the attribution bridge: the class, also named SDKBehaviour_AdjustToolKit,
// whose Instance is the running one.

#include <memory>

#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/AdjustToolKit.h"
#include "sdk/SDKMgr_lua.h"

void BindAdjustToolKitLua(lua::State& state) {
    lua::Class<AdjustToolKit>(state, "AdjustToolKit")
        .Alias("SDKBehaviour_AdjustToolKit")
        .StaticProperty("Instance", [] { return AdjustToolKit::Instance(); })
        .Static("New", [] { return std::make_shared<AdjustToolKit>(); })
        .Method<&AdjustToolKit::Init>("Init")
        .Method<&AdjustToolKit::GetAttribution>("GetAttribution")
        .Method<&AdjustToolKit::GetAdid>("GetAdid")
        .Method<&AdjustToolKit::GetGAID>("GetGAID")
        .Method<&AdjustToolKit::AdjustLogEmail>("AdjustLogEmail")
        .Method<&AdjustToolKit::RecordEvent>("RecordEvent")
        // From the scripts there is no record to pass: nil, as the service's empty callback.
        .Method("attributionChangedDelegate", [](AdjustToolKit& self, std::nullptr_t) { self.attributionChangedDelegate(std::nullopt); });
}
