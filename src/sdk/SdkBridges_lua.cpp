// The scripts' view of the facade, the device utilities and the device toolkit; the SDK bridges
// are bound beside their classes.

#include "core/YarrowhallDelegates_lua.h"
#include "engine/Assets.h"
#include "engine/Multicast.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/NativeToolkit.h"
#include "sdk/NativeUtils.h"
#include "sdk/SDKMgr_lua.h"
#include "sdk/SDKUtils.h"

namespace {

// Binding builds no platform bridge: that happens when a script first calls one of these functions
// and it reaches SDKUtils::Bridge(). Bridge itself is not bound, so scripts cannot get hold of the
// raw pointer.
void BindSDKUtils(lua::State& state) {
    // SDKUtils has a deleted constructor, so there is no Instance property and everything is
    // static. Each function is passed as a template argument by address, which works only while
    // its name has a single overload; adding a second one would make the address ambiguous and
    // call for a lambda. DestoryFloatButton is spelled the same in C++ and in the scripts' name,
    // so a change to the string breaks the scripts that use it.
    lua::Class<SDKUtils>(state, "SDKUtils")
        .Static<&SDKUtils::InitSDK>("InitSDK")
        .Static<&SDKUtils::Login>("Login")
        .Static<&SDKUtils::Logout>("Logout")
        .Static<&SDKUtils::Pay>("Pay")
        .Static<&SDKUtils::SubmitExtendData>("SubmitExtendData")
        .Static<&SDKUtils::SetDebugLevel>("SetDebugLevel")
        .Static<&SDKUtils::CreateFloatButton>("CreateFloatButton")
        .Static<&SDKUtils::DestoryFloatButton>("DestoryFloatButton")
        .Static<&SDKUtils::ExitGame>("ExitGame")
        .Static<&SDKUtils::ShareBySystem>("ShareBySystem")
        .Static<&SDKUtils::ShareToApp>("ShareToApp")
        .Static<&SDKUtils::Contact>("Contact")
        .Static<&SDKUtils::CustomShare>("CustomShare")
        .Static<&SDKUtils::GotoScorePage>("GotoScorePage")
        .Static<&SDKUtils::GetProductDetail>("GetProductDetail")
        .Static<&SDKUtils::GetSystemLanguage>("GetSystemLanguage")
        .Static<&SDKUtils::GetDeviceUUID>("GetDeviceUUID")
        .Static<&SDKUtils::IsInstalled>("IsInstalled")
        .Static<&SDKUtils::CheckIsEmulator>("CheckIsEmulator")
        .Static<&SDKUtils::GetGPSData>("GetGPSData")
        .Static<&SDKUtils::CheckPermission>("CheckPermission")
        .Static<&SDKUtils::GetSystemCountry>("GetSystemCountry");
}

// These are static functions too, separate from the SDKUtils ones even where the subject is close:
// NativeUtils.GetLocation calls NativeUtils directly, while SDKUtils.GetGPSData goes through the
// platform bridge to that object's GetLocation.
void BindNativeUtils(lua::State& state) {
    // The binding adds no checks and no set-up of its own. InitBattery and InitWifi are plain
    // entries beside GetBattleVal and GetWifiVal, so reading a value from a script does not run
    // the matching Init call first.
    lua::Class<NativeUtils>(state, "NativeUtils")
        .Static<&NativeUtils::InitBattery>("InitBattery")
        .Static<&NativeUtils::GetBattleVal>("GetBattleVal")
        .Static<&NativeUtils::InitWifi>("InitWifi")
        .Static<&NativeUtils::GetWifiVal>("GetWifiVal")
        .Static<&NativeUtils::GetContact>("GetContact")
        .Static<&NativeUtils::OpenPhoneMessage>("OpenPhoneMessage")
        .Static<&NativeUtils::TakePhoto>("TakePhoto")
        .Static<&NativeUtils::LocalPhoto>("LocalPhoto")
        .Static<&NativeUtils::Vibrate>("Vibrate")
        .Static<&NativeUtils::GetSystemInfo>("GetSystemInfo")
        .Static<&NativeUtils::CopyToClipboard>("CopyToClipboard")
        .Static<&NativeUtils::GetTextFromClipboard>("GetTextFromClipboard")
        .Static<&NativeUtils::IsNotifyEnabled>("IsNotifyEnabled")
        .Static<&NativeUtils::Jump2Notification>("Jump2Notification")
        .Static<&NativeUtils::GetLocation>("GetLocation")
        .Static<&NativeUtils::GetSysLocation>("GetSysLocation")
        .Static<&NativeUtils::IsGpsEnable>("IsGpsEnable")
        .Static<&NativeUtils::OpenGPS>("OpenGPS")
        .Static<&NativeUtils::OpenSysSetting>("OpenSysSetting")
        .Static<&NativeUtils::OpenAppDetailsSetting>("OpenAppDetailsSetting")
        .Static<&NativeUtils::GetIDFA>("GetIDFA")
        .Static<&NativeUtils::GetUUID>("GetUUID")
        .Static<&NativeUtils::GetGAID>("GetGAID")
        .Static<&NativeUtils::GetFreeDiskSpace>("GetFreeDiskSpace")
        .Static<&NativeUtils::GetOpenNotification>("GetOpenNotification")
        .Static<&NativeUtils::GotoSetting>("GotoSetting");
}

// Registers the delegate type ahead of the class whose OnDownload property hands out an object of
// that type. The callback's argument is a string, so a script that wants to calculate with the
// progress has to convert it.
void BindNativeToolkit(lua::State& state) {
    // The download progress callback: NativeToolkit.OnDownload:Add(function(progress) end).
    lua::BindDelegate<engine::Multicast<const std::string&>>(state, "engine.StringCallback");
    // Two kinds of entry are mixed here. Those added with Static are called on the class, while
    // LineLogin, LineLogout, DownloadApp, InstallApk, GetAPILevel and LoadUrl are added with
    // Method and need the object from NativeToolkit.Instance. Moving an entry from one kind to the
    // other changes how scripts must call it. OnDownload returns the address of the multicast, so
    // a script's Add lands on that very object and not on a copy.
    lua::Class<NativeToolkit, engine::Component>(state, "NativeToolkit")
        .StaticProperty("Instance", [] { return NativeToolkit::Instance(); })
        .StaticProperty("OnDownload", [] { return &NativeToolkit::OnDownload(); })
        .Static<&NativeToolkit::CreateScreenShotCamera>("CreateScreenShotCamera")
        .Static<&NativeToolkit::ScreenShotCameraSaveImage>("ScreenShotCameraSaveImage")
        .Static<&NativeToolkit::SaveScreenshot>("SaveScreenshot")
        .Static<&NativeToolkit::SaveImage>("SaveImage")
        .Static<&NativeToolkit::PickImage>("PickImage")
        .Static<&NativeToolkit::TakeCameraShot>("TakeCameraShot")
        .Static<&NativeToolkit::LoadImageFromFile>("LoadImageFromFile")
        .Static<&NativeToolkit::SaveToGallery>("SaveToGallery")
        .Static<&NativeToolkit::WinExecuteImage>("WinExecuteImage")
        .Static<&NativeToolkit::PickContact>("PickContact")
        .Static<&NativeToolkit::OnIOSContact>("OnIOSContact")
        .Static<&NativeToolkit::SendEmail>("SendEmail")
        .Static<&NativeToolkit::ShowConfirm>("ShowConfirm")
        .Static<&NativeToolkit::ShowAlert>("ShowAlert")
        .Static<&NativeToolkit::RateApp>("RateApp")
        .Static<&NativeToolkit::StartLocation>("StartLocation")
        .Static<&NativeToolkit::GetLongitude>("GetLongitude")
        .Static<&NativeToolkit::GetLatitude>("GetLatitude")
        .Static<&NativeToolkit::StopLocation>("StopLocation")
        .Static<&NativeToolkit::GetCountryCode>("GetCountryCode")
        .Static<&NativeToolkit::GetLanguageCode>("GetLanguageCode")
        .Static<&NativeToolkit::ScheduleLocalNotification>("ScheduleLocalNotification")
        .Static<&NativeToolkit::ClearLocalNotification>("ClearLocalNotification")
        .Static<&NativeToolkit::ClearAllLocalNotifications>("ClearAllLocalNotifications")
        .Static<&NativeToolkit::WasLaunchedFromNotification>("WasLaunchedFromNotification")
        .Static<&NativeToolkit::OpenURL>("OpenURL")
        .Static<&NativeToolkit::FixAndroidOCrash>("FixAndroidOCrash")
        .Static<&NativeToolkit::GameInfoInit>("GameInfoInit")
        .Method<&NativeToolkit::LineLogin>("LineLogin")
        .Method<&NativeToolkit::LineLogout>("LineLogout")
        .Method<&NativeToolkit::DownloadApp>("DownloadApp")
        .Method<&NativeToolkit::InstallApk>("InstallApk")
        .Method<&NativeToolkit::GetAPILevel>("GetAPILevel")
        .Method<&NativeToolkit::LoadUrl>("LoadUrl");
}

}  // namespace

// One call makes this group of bridges visible in the given state. The first three binders are
// local to this unit, and the other five are declared in SDKMgr_lua.h. A new bridge stays unknown
// to the scripts until its binder is called from somewhere such as here. BindSDKMgrLua is not in
// this list, so SDKMgr needs its own call.
void BindSdkBridgesLua(lua::State& state) {
    BindSDKUtils(state);
    BindNativeUtils(state);
    BindNativeToolkit(state);
    BindFBToolKitLua(state);
    BindBillingAndSignInLua(state);
    BindFirebaseLua(state);
    BindAdjustToolKitLua(state);
    BindWebViewUtilsLua(state);
}
