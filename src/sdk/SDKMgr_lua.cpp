#include "sdk/SDKMgr_lua.h"

#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/SDKMgr.h"

void BindSDKMgrLua(lua::State& state) {
    lua::Class<SDKMgr>(state, "SDKMgr")
        .Static<&SDKMgr::RegisterOperateType>("RegisterOperateType")
        .Static<&SDKMgr::RemoveOperateType>("RemoveOperateType");
}
