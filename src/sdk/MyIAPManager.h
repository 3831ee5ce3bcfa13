#pragma once
// The listener of the engine's store service (store/StoreService.h) for consumable products.
// IAPInit initialises the store with a JSON array of product ids and reports the priced list as
// "ProductList"; PurchaseClicked starts a purchase under the game server's order id;
// every processed or failed purchase is reported as "IAP" and a processed one stays pending at
// the store until ConfirmPendingPurchase (after the server has credited it). Events go to the
// native module ("NativeModule") with the event name apart from the JSON text.
//
// Purchases are linked to their orders by the store's transaction id, in the preference store
// itself (no PersistentDataMgr prefix):
//   "IAPServerOrderid"     the order id of the purchase started last, until it is processed or
//                          fails;
//   "IAP_TransactionData"  JSON object: transaction id -> order id; an entry goes when its
//                          product's pending purchase is confirmed.
// A processed purchase takes the current order id only when it is the product PurchaseClicked
// started and its transaction has no stored link; anything else (a purchase re-delivered after
// a restart, or delivered while another one is under way) takes its stored link, or, while no
// purchase is under way, the stored "IAPServerOrderid" (a purchase interrupted before it was
// processed), else "". The receipt text goes to the scripts unchanged; nothing here checks it.
// Main thread only; created and driven by the component that turns store purchases on (no
// script binding).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/StoreService.h"

class NativeModule;

// One priced product, written by its public fields in this order.
struct ProductData {
    std::string id;
    std::string price;
    std::string priceCurrencyCode;
    double priceValue = 0.0;
    ProductData(std::string id, std::string price, std::string priceCurrencyCode, double priceValue);
};

struct ProductListData {
    // Never set: written as null.
    std::string stateCode;
    std::vector<ProductData> dataList;
    nlohmann::ordered_json ToJson() const;
};

class MyIAPManager : public store::IStoreListener, public std::enable_shared_from_this<MyIAPManager> {
public:
    static constexpr const char* kServerOrderKey = "IAPServerOrderid";
    static constexpr const char* kTransactionKey = "IAP_TransactionData";

    static std::shared_ptr<MyIAPManager> Create() { return std::shared_ptr<MyIAPManager>(new MyIAPManager()); }

    // allProductJson: a JSON array of product id texts (not such an array: std::invalid_argument,
    // nothing started).
    void IAPInit(const std::string& allProductJson);
    // Stores the order id, then starts the purchase when the store is initialised and knows the
    // product; otherwise the purchase fails at once as "IAP" -1 "PurchasingUnavailable" or
    // "ProductUnavailable".
    void PurchaseClicked(const std::string& productID, const std::string& orderId);
    // Confirms the product's pending purchase and forgets its link and its pending entries;
    // nothing for a product the store does not know (or before the store is initialised).
    void ConfirmPendingPurchase(const std::string& productID);

    // Order ids and receipt texts of the reported purchases not yet confirmed (pairs, in order).
    std::vector<std::string> pendingOrders;
    const std::string& currentOrderId() const { return orderId_; }

    // ---- the store's listener ----
    void OnInitialized(store::IStoreController* controller, store::IExtensionProvider* extensions) override;
    void OnInitializeFailed(store::InitializationFailureReason reason) override;
    void OnInitializeFailed(store::InitializationFailureReason reason, const std::string& message) override;
    store::PurchaseProcessingResult ProcessPurchase(const store::PurchaseEventArgs& args) override;
    void OnPurchaseFailed(store::Product* product, store::PurchaseFailureReason reason) override;

    // The "TransactionID" text of a receipt; "" when the receipt is not a JSON object or has no
    // such text.
    static std::string ReceiptTransactionId(const std::string& receipt);
    // A stored "IAP_TransactionData" text as a map; the text entries of a JSON object, nothing
    // for anything else (ok false).
    static std::map<std::string, std::string> ReadTransactionMap(const std::string& text, bool* ok = nullptr);

private:
    MyIAPManager() = default;
    void Send(const std::string& event, const std::string& json);
    void SendFailure(const std::string& stateCode, const std::string& result);
    void LoadMap();
    void StoreMap();

    std::shared_ptr<NativeModule> native_;
    store::IStoreController* controller_ = nullptr;
    store::IExtensionProvider* extensions_ = nullptr;
    std::string orderId_;
    std::string startedProduct_;  // the product PurchaseClicked started, while under way
    bool mapLoaded_ = false;
    std::map<std::string, std::string> transactionOrders_;
    std::string transactionId_;
};
