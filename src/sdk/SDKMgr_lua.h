#pragma once
// The scripts' side of SDKMgr.

namespace lua {
class State;
}

// SDKMgr.RegisterOperateType(type, id) and SDKMgr.RemoveOperateType(type, id).
void BindSDKMgrLua(lua::State& state);
