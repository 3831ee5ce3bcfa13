#pragma once
// The scripts' doors to store billing in the app's Java layer: IAPManager for Google Play
// billing (the static methods of com.google.pay.util.GoogleIAPUtils, and the vivo purchase on the
// SDK object) and HuaweiIAPManager for Huawei purchases (methods of the SDK object). They only
// forward texts whose content the Java layer defines; results come back from Java as events to
// "SDKMgr". Each is one component on its own object ("IAPManager", "HuaweiIAPManager") kept
// across scene loads, made by Instance. On platforms other than Android the operations do
// nothing. A Java failure (no such class or method, a null SDK object, a Java exception) reaches
// the caller after the handles are released; nothing is caught or logged. Main thread only.

#include <memory>
#include <string>
#include <string_view>

#include "engine/Component.h"

class IAPManager : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "IAPManager";
    static constexpr const char* kBillingClass = "com.google.pay.util.GoogleIAPUtils";
    std::string TypeName() const override { return std::string(kTypeName); }

    static IAPManager* Instance();

    // The one-text form passes "" as the public key.
    void IAPInit(const std::string& allProductIDJson);
    void IAPInit(const std::string& allProductIDJson, const std::string& googlePublicKey);
    void IAPPay(const std::string& info);
    // To the SDK object's "vivoPurchases", not to the billing class.
    void IAPVivoPay(const std::string& info);
    void ConsumeProduct(const std::string& jsonStr);
    void QueryPurchases();
    void RefreshLocalPurchases();

protected:
    void OnDestroy() override;
};

class HuaweiIAPManager : public engine::GameBehaviour {
public:
    static constexpr std::string_view kTypeName = "HuaweiIAPManager";
    std::string TypeName() const override { return std::string(kTypeName); }

    static HuaweiIAPManager* Instance();

    void IAPInit(const std::string& allProductIDJson);
    void IAPInit(const std::string& allProductIDJson, const std::string& publicKey);
    void IAPPay(const std::string& info);
    void ConsumeProduct(const std::string& jsonStr);
    void QueryPurchases();
    void RefreshLocalPurchases();

protected:
    void OnDestroy() override;
};
