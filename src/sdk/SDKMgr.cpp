/*
 * Funnels platform results into the native module. Engine messages enter through OnMessage, the
 * system's own bridges call the notify methods directly, and Update drains the share queue, which
 * comes back in through Instance() and AndroidNotifyHandle. Both the component and the module are
 * remembered by weak references, so this code keeps neither alive and looks again once one is
 * gone.
 */
#include "sdk/SDKMgr.h"

#include "core/NativeModule.h"
#include "core/RootServices.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "sdk/SDKForAndroid.h"

namespace {

// Weak because the scene object owns the component; a strong reference would outlive its
// destruction.
std::weak_ptr<SDKMgr> g_instance;

std::shared_ptr<NativeModule> RegisteredNativeModule() {
    return RootServices::FindModule<NativeModule>("NativeModule");
}

// An event text that finds no native module is lost, with this warning.
void WarnLost(const std::string& jsonStr) {
    engine::Debug::LogWarning("AndroidNotifyHandle :: not intit SDKMoudle ? notifyInfo = " + jsonStr + " ");
}

}  // namespace

SDKMgr* SDKMgr::Instance() {
    // Locking alone is not enough: a destroyed component can still be held by some shared pointer,
    // so the engine's alive check decides too.
    if (auto existing = g_instance.lock(); existing && engine::Object::IsAlive(existing.get())) return existing.get();
    auto object = engine::GameObject::Create(std::string(kTypeName));
    // Kept across scene loads: a result the Java side sends after a load must still arrive.
    engine::DontDestroyOnLoad(object.get());
    auto component = object->AddComponent<SDKMgr>();
    g_instance = component;
    return component.get();
}

// Only a module that was found is remembered. While none is registered, each call searches again,
// so events start arriving as soon as it appears.
std::shared_ptr<NativeModule> SDKMgr::Module() {
    if (auto kept = module_.lock()) return kept;
    auto found = RegisteredNativeModule();
    if (found) module_ = found;
    return found;
}

void SDKMgr::AndroidNotifyHandle(const std::string& jsonStr) {
    auto native = Module();
    if (!native) {
        WarnLost(jsonStr);
        return;
    }
    native->NotifyHandle(jsonStr);
}

void SDKMgr::AndroidNotifyNamed(const std::string& method, const std::string& jsonStr) {
    auto native = Module();
    if (!native) {
        WarnLost(jsonStr);
        return;
    }
    native->NotifyHandle(method, jsonStr);
}

void SDKMgr::TextureNotifyHandle(const std::string& eventName, engine::Texture2D* tex) {
    if (auto native = Module()) native->NotifyHandle(eventName, tex);
}

void SDKMgr::SetDebugLevel(int /*level*/) {}

void SDKMgr::didReceiveConversionData(const std::string& data) {
    engine::Debug::Log("AppsFlyerTrackerCallbacks:: got conversion data = " + data);
}

void SDKMgr::didReceiveConversionDataWithError(const std::string& error) {
    engine::Debug::Log("AppsFlyerTrackerCallbacks:: got conversion data error = " + error);
}

void SDKMgr::onAppOpenAttribution(const std::string& result) {
    engine::Debug::Log("AppsFlyerTrackerCallbacks:: got onAppOpenAttribution  = " + result);
}

void SDKMgr::onAppOpenAttributionFailure(const std::string& error) {
    engine::Debug::Log("AppsFlyerTrackerCallbacks:: got onAppOpenAttributionFailure error = " + error);
}

// Static, so it has no module_ to use and looks the module up each time; registering a handler
// does not create the scene object.
void SDKMgr::RegisterOperateType(const std::string& type, const std::string& id) {
    if (auto native = RegisteredNativeModule()) native->RegisterOperationType(type, id);
}

void SDKMgr::RemoveOperateType(const std::string& type, const std::string& id) {
    if (auto native = RegisteredNativeModule()) native->RemoveOperationType(type, id);
}

void SDKMgr::Update() { SDKForAndroid::DeliverPendingShareCallbacks(); }

void SDKMgr::OnDestroy() {
    // A newer component may already have taken the slot, and that one must stay.
    if (g_instance.lock().get() == this) g_instance.reset();
}

// Dispatches by exact, case-sensitive name, so these strings must match what the Java side sends.
// Unknown names are ignored silently.
void SDKMgr::OnMessage(std::string_view method, const std::string& arg) {
    if (method == "AndroidNotifyHandle") AndroidNotifyHandle(arg);
    else if (method == "didReceiveConversionData") didReceiveConversionData(arg);
    else if (method == "didReceiveConversionDataWithError") didReceiveConversionDataWithError(arg);
    else if (method == "onAppOpenAttribution") onAppOpenAttribution(arg);
    else if (method == "onAppOpenAttributionFailure") onAppOpenAttributionFailure(arg);
}
