/*
 * Forwards static calls to one process-wide platform object. A call first goes through Bridge(),
 * which builds the object if none exists, and then runs the member of the same name on it, apart
 * from GetGPSData, which runs GetLocation. Functions with a result carry a fallback for a null
 * bridge, while the void ones just do nothing.
 */
#include "sdk/SDKUtils.h"

#include <memory>

#include "engine/Application.h"
#include "sdk/SDKForAndroid.h"

namespace {

// Sole owner of the bridge; the pointers handed out by Bridge() are borrowed and must not be
// deleted.
std::unique_ptr<SDKBase> g_sdk;

}  // namespace

// A failure to build the bridge (a missing Java class) reaches the caller; the next use tries again.
SDKBase* SDKUtils::Bridge() {
    // The pointer is assigned only after construction succeeds, so an exception leaves g_sdk
    // empty. There is no lock around the test, hence the main-thread rule.
    if (!g_sdk) g_sdk = std::make_unique<SDKForAndroid>();
    return g_sdk.get();
}

int SDKUtils::InitSDK(const std::string& json) {
    SDKBase* b = Bridge();
    return b ? b->InitSDK(json) : -1;
}

void SDKUtils::Login(const std::string& json) {
    if (SDKBase* b = Bridge()) b->Login(json);
}

void SDKUtils::Logout(const std::string& json) {
    if (SDKBase* b = Bridge()) b->Logout(json);
}

void SDKUtils::Pay(const std::string& json) {
    if (SDKBase* b = Bridge()) b->Pay(json);
}

void SDKUtils::SubmitExtendData(const std::string& json) {
    if (SDKBase* b = Bridge()) b->SubmitExtendData(json);
}

void SDKUtils::SetDebugLevel(int level) {
    if (SDKBase* b = Bridge()) b->SetDebugLevel(level);
}

void SDKUtils::CreateFloatButton(const std::string& json) {
    if (SDKBase* b = Bridge()) b->CreateFloatButton(json);
}

void SDKUtils::DestoryFloatButton(const std::string& json) {
    if (SDKBase* b = Bridge()) b->DestoryFloatButton(json);
}

void SDKUtils::ExitGame(const std::string& json) {
    // Tested before Bridge() is called, so on another platform this call does not even build the
    // bridge.
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return;
    // ExitGame is called on the concrete Android type, so the base pointer is cast down; a bridge
    // of another type would give null and the call would be skipped.
    if (auto* android = dynamic_cast<SDKForAndroid*>(Bridge())) android->ExitGame(json);
}

void SDKUtils::ShareBySystem(const std::string& json) {
    if (SDKBase* b = Bridge()) b->ShareBySystem(json);
}

void SDKUtils::ShareToApp(const std::string& json) {
    if (SDKBase* b = Bridge()) b->ShareToApp(json);
}

void SDKUtils::Contact(const std::string& json) {
    if (SDKBase* b = Bridge()) b->Contact(json);
}

void SDKUtils::CustomShare(const std::string& text) {
    if (SDKBase* b = Bridge()) b->CustomShare(text);
}

void SDKUtils::GotoScorePage(const std::string& appId) {
    if (SDKBase* b = Bridge()) b->GotoScorePage(appId);
}

void SDKUtils::GetProductDetail(const std::string& productNumbers) {
    if (SDKBase* b = Bridge()) b->GetProductDetail(productNumbers);
}

std::string SDKUtils::GetSystemLanguage() {
    SDKBase* b = Bridge();
    return b ? b->GetSystemLanguage() : std::string();
}

std::string SDKUtils::GetDeviceUUID() {
    SDKBase* b = Bridge();
    return b ? b->GetDeviceUUID() : std::string();
}

bool SDKUtils::IsInstalled(const std::string& packageName) {
    SDKBase* b = Bridge();
    // The fallback here is true, unlike CheckPermission and CheckIsEmulator: without a bridge a
    // package counts as installed.
    return b ? b->IsInstalled(packageName) : true;
}

bool SDKUtils::CheckIsEmulator() {
    SDKBase* b = Bridge();
    return b ? b->CheckIsEmulator() : false;
}

void SDKUtils::GetGPSData() {
    if (SDKBase* b = Bridge()) b->GetLocation();
}

bool SDKUtils::CheckPermission(const std::string& permission) {
    SDKBase* b = Bridge();
    return b ? b->CheckPermission(permission) : false;
}

std::string SDKUtils::GetSystemCountry() {
    SDKBase* b = Bridge();
    return b ? b->GetSystemCountry() : std::string();
}
