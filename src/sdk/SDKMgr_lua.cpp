/*
 * Publishes SDKMgr to the scripts as a component class. Reading Instance asks SDKMgr::Instance()
 * at that moment, and the notify handlers, SetDebugLevel and the conversion callbacks then run on
 * that object. RegisterOperateType and RemoveOperateType are bound as statics, so they are called
 * on the class itself.
 */
#include "sdk/SDKMgr_lua.h"

#include "engine/Assets.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/SDKMgr.h"

void BindSDKMgrLua(lua::State& state) {
    // The quoted names are what scripts look up; renaming a C++ member leaves them unchanged.
    lua::Class<SDKMgr, engine::Component>(state, "SDKMgr")
        .StaticProperty("Instance", [] { return SDKMgr::Instance(); })
        .Method<&SDKMgr::AndroidNotifyHandle>("AndroidNotifyHandle")
        .Method<&SDKMgr::TextureNotifyHandle>("TextureNotifyHandle")
        .Method<&SDKMgr::SetDebugLevel>("SetDebugLevel")
        .Method<&SDKMgr::didReceiveConversionData>("didReceiveConversionData")
        .Method<&SDKMgr::didReceiveConversionDataWithError>("didReceiveConversionDataWithError")
        .Method<&SDKMgr::onAppOpenAttribution>("onAppOpenAttribution")
        .Method<&SDKMgr::onAppOpenAttributionFailure>("onAppOpenAttributionFailure")
        .Static<&SDKMgr::RegisterOperateType>("RegisterOperateType")
        .Static<&SDKMgr::RemoveOperateType>("RemoveOperateType");
}
