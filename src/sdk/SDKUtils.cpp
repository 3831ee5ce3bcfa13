#include "sdk/SDKUtils.h"

#include <memory>

#include "engine/Application.h"
#include "sdk/SDKForAndroid.h"

namespace {

std::unique_ptr<SDKBase> g_sdk;

}  // namespace

SDKBase* SDKUtils::Bridge() {
    if (!g_sdk) g_sdk = std::make_unique<SDKForAndroid>();
    return g_sdk.get();
}

namespace {

// A failure to build the bridge (a missing Java class) reaches the caller; the next use tries again.
SDKBase* B() { return SDKUtils::Bridge(); }

}  // namespace

int SDKUtils::InitSDK(const std::string& json) {
    SDKBase* b = B();
    return b ? b->InitSDK(json) : -1;
}

void SDKUtils::Login(const std::string& json) {
    if (SDKBase* b = B()) b->Login(json);
}

void SDKUtils::Logout(const std::string& json) {
    if (SDKBase* b = B()) b->Logout(json);
}

void SDKUtils::Pay(const std::string& json) {
    if (SDKBase* b = B()) b->Pay(json);
}

void SDKUtils::SubmitExtendData(const std::string& json) {
    if (SDKBase* b = B()) b->SubmitExtendData(json);
}

void SDKUtils::SetDebugLevel(int level) {
    if (SDKBase* b = B()) b->SetDebugLevel(level);
}

void SDKUtils::CreateFloatButton(const std::string& json) {
    if (SDKBase* b = B()) b->CreateFloatButton(json);
}

void SDKUtils::DestoryFloatButton(const std::string& json) {
    if (SDKBase* b = B()) b->DestoryFloatButton(json);
}

void SDKUtils::ExitGame(const std::string& json) {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return;
    if (auto* android = dynamic_cast<SDKForAndroid*>(B())) android->ExitGame(json);
}

void SDKUtils::ShareBySystem(const std::string& json) {
    if (SDKBase* b = B()) b->ShareBySystem(json);
}

void SDKUtils::ShareToApp(const std::string& json) {
    if (SDKBase* b = B()) b->ShareToApp(json);
}

void SDKUtils::Contact(const std::string& json) {
    if (SDKBase* b = B()) b->Contact(json);
}

void SDKUtils::CustomShare(const std::string& text) {
    if (SDKBase* b = B()) b->CustomShare(text);
}

void SDKUtils::GotoScorePage(const std::string& appId) {
    if (SDKBase* b = B()) b->GotoScorePage(appId);
}

void SDKUtils::GetProductDetail(const std::string& productNumbers) {
    if (SDKBase* b = B()) b->GetProductDetail(productNumbers);
}

std::string SDKUtils::GetSystemLanguage() {
    SDKBase* b = B();
    return b ? b->GetSystemLanguage() : std::string();
}

std::string SDKUtils::GetDeviceUUID() {
    SDKBase* b = B();
    return b ? b->GetDeviceUUID() : std::string();
}

bool SDKUtils::IsInstalled(const std::string& packageName) {
    SDKBase* b = B();
    return b ? b->IsInstalled(packageName) : true;
}

bool SDKUtils::CheckIsEmulator() {
    SDKBase* b = B();
    return b ? b->CheckIsEmulator() : false;
}

void SDKUtils::GetGPSData() {
    if (SDKBase* b = B()) b->GetLocation();
}

bool SDKUtils::CheckPermission(const std::string& permission) {
    SDKBase* b = B();
    return b ? b->CheckPermission(permission) : false;
}

std::string SDKUtils::GetSystemCountry() {
    SDKBase* b = B();
    return b ? b->GetSystemCountry() : std::string();
}
