/*
 * Passes purchase calls from the game to Java and does nothing on platforms other than Android.
 * Two managers share the helpers: the Google one calls static methods of a billing class, apart
 * from the Vivo payment, while the Huawei one goes through the SDK object. These methods return
 * nothing.
 */
#include "sdk/IAPManager.h"

#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "java/Java.h"
#include "sdk/SdkObject.h"

namespace {

bool OnAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

template <class... A>
void Billing(const char* method, A&&... args) {
    // Tested before the Java class is looked up, so other platforms never touch the Java bridge.
    if (!OnAndroid()) return;
    java::AndroidJavaClass billing(IAPManager::kBillingClass);
    billing.CallStatic<void>(method, std::forward<A>(args)...);
}

template <class... A>
void SdkObject(const char* method, A&&... args) {
    if (!OnAndroid()) return;
    sdkobject::Call(method, std::forward<A>(args)...);
}

// The slot is weak, so it does not keep the component alive; once that is gone or destroyed in the
// engine, the next call makes a new object. T must offer kTypeName, which names the object.
template <class T>
T* MakeSingle(std::weak_ptr<T>& slot) {
    if (auto existing = slot.lock(); existing && engine::Object::IsAlive(existing.get())) return existing.get();
    auto object = engine::GameObject::Create(std::string(T::kTypeName));
    auto component = object->template AddComponent<T>();
    slot = component;
    engine::DontDestroyOnLoad(object.get());
    return component.get();
}

std::weak_ptr<IAPManager> g_google;
std::weak_ptr<HuaweiIAPManager> g_huawei;

}  // namespace

// ---- Google Play ----

IAPManager* IAPManager::Instance() { return MakeSingle(g_google); }
void IAPManager::OnDestroy() {
    // Clears the slot only if it still points to this component, so a late OnDestroy cannot drop a
    // successor.
    if (g_google.lock().get() == this) g_google.reset();
}
// The short form passes an empty key, so Java receives two arguments either way.
void IAPManager::IAPInit(const std::string& allProductIDJson) { IAPInit(allProductIDJson, std::string()); }
void IAPManager::IAPInit(const std::string& allProductIDJson, const std::string& googlePublicKey) {
    Billing("initIAP", allProductIDJson, googlePublicKey);
}
void IAPManager::IAPPay(const std::string& info) { Billing("initiatePurchaseFlow", info); }
// Sent to the SDK object, unlike the other payment calls of this class.
void IAPManager::IAPVivoPay(const std::string& info) { SdkObject("vivoPurchases", info); }
void IAPManager::ConsumeProduct(const std::string& jsonStr) { Billing("consumeProduct", jsonStr); }
void IAPManager::QueryPurchases() { Billing("queryPurchases"); }
void IAPManager::RefreshLocalPurchases() { Billing("refreshLocalPurchases"); }

// ---- Huawei ----

HuaweiIAPManager* HuaweiIAPManager::Instance() { return MakeSingle(g_huawei); }
void HuaweiIAPManager::OnDestroy() {
    if (g_huawei.lock().get() == this) g_huawei.reset();
}
void HuaweiIAPManager::IAPInit(const std::string& allProductIDJson) { IAPInit(allProductIDJson, std::string()); }
void HuaweiIAPManager::IAPInit(const std::string& allProductIDJson, const std::string& publicKey) {
    // The same Java method name as on the Google side, but on a different receiver: the SDK object
    // instead of the billing class.
    SdkObject("initIAP", allProductIDJson, publicKey);
}
void HuaweiIAPManager::IAPPay(const std::string& info) { SdkObject("initiatePurchaseFlow", info); }
void HuaweiIAPManager::ConsumeProduct(const std::string& jsonStr) { SdkObject("consumeProduct", jsonStr); }
void HuaweiIAPManager::QueryPurchases() { SdkObject("queryPurchases"); }
void HuaweiIAPManager::RefreshLocalPurchases() { SdkObject("refreshLocalPurchases"); }
