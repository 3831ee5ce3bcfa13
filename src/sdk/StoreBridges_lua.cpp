// The scripts' view of the billing bridges (IAPManager, HuaweiIAPManager) and the sign-in
// bridges (GoogleLoginUtil, AppleToolkit).

#include "lua/Class.h"
#include "lua/State.h"
#include "sdk/IAPManager.h"
#include "sdk/SDKMgr_lua.h"
#include "sdk/SignInBridges.h"

// Exposes two billing managers with nearly the same script interface, then the two sign-in
// classes. IAPVivoPay exists on IAPManager only, so scripts that switch between the managers
// cannot rely on it.
void BindBillingAndSignInLua(lua::State& state) {
    // IAPInit is bound twice under one name, so scripts may pass the ids alone or the ids with a
    // key. The lambdas spell out each argument list, and the one-argument form leaves the second
    // argument to C++.
    lua::Class<IAPManager, engine::Component>(state, "IAPManager")
        .StaticProperty("Instance", [] { return IAPManager::Instance(); })
        .Method("IAPInit", [](IAPManager& m, const std::string& ids) { m.IAPInit(ids); })
        .Method("IAPInit", [](IAPManager& m, const std::string& ids, const std::string& key) { m.IAPInit(ids, key); })
        .Method<&IAPManager::IAPPay>("IAPPay")
        .Method<&IAPManager::IAPVivoPay>("IAPVivoPay")
        .Method<&IAPManager::ConsumeProduct>("ConsumeProduct")
        .Method<&IAPManager::QueryPurchases>("QueryPurchases")
        .Method<&IAPManager::RefreshLocalPurchases>("RefreshLocalPurchases");
    // Follows the same two-form IAPInit pattern, on a separate single instance.
    lua::Class<HuaweiIAPManager, engine::Component>(state, "HuaweiIAPManager")
        .StaticProperty("Instance", [] { return HuaweiIAPManager::Instance(); })
        .Method("IAPInit", [](HuaweiIAPManager& m, const std::string& ids) { m.IAPInit(ids); })
        .Method("IAPInit", [](HuaweiIAPManager& m, const std::string& ids, const std::string& key) { m.IAPInit(ids, key); })
        .Method<&HuaweiIAPManager::IAPPay>("IAPPay")
        .Method<&HuaweiIAPManager::ConsumeProduct>("ConsumeProduct")
        .Method<&HuaweiIAPManager::QueryPurchases>("QueryPurchases")
        .Method<&HuaweiIAPManager::RefreshLocalPurchases>("RefreshLocalPurchases");
    lua::Class<GoogleLoginUtil>(state, "GoogleLoginUtil")
        .Static<&GoogleLoginUtil::GoogleLogin>("GoogleLogin")
        .Static<&GoogleLoginUtil::GoogleLogout>("GoogleLogout");
    // Login and ToLogin end in the same code: the static one fetches the instance itself, the
    // other is called on Instance.
    lua::Class<AppleToolkit>(state, "AppleToolkit")
        .StaticProperty("Instance", [] { return AppleToolkit::Instance(); })
        .Static<&AppleToolkit::IsSupportSignIn>("IsSupportSignIn")
        .Static<&AppleToolkit::Login>("Login")
        .Method<&AppleToolkit::ToLogin>("ToLogin");
}
