#pragma once
// The bindings of the platform bridges: SDKMgr, SDKUtils, NativeUtils, NativeToolkit and the
// single instances of three SDK bridges.

namespace lua {
class State;
}

void BindSDKMgrLua(lua::State& state);
void BindSdkBridgesLua(lua::State& state);
// The Facebook bridge (FBToolKit_lua.cpp).
void BindFBToolKitLua(lua::State& state);
// The billing and sign-in bridges (StoreBridges_lua.cpp).
void BindBillingAndSignInLua(lua::State& state);

// The Firebase bridge with its messaging reports, the attribution bridge and the web view.
void BindFirebaseLua(lua::State& state);
void BindAdjustToolKitLua(lua::State& state);
void BindWebViewUtilsLua(lua::State& state);
