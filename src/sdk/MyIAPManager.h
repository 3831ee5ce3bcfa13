#pragma once
// The listener of the engine's store service (store/StoreService.h) for consumable products.
// IAPInit initialises the store with a JSON array of product ids and reports the priced list as
// "ProductList"; PurchaseClicked starts a purchase under the game server's order id;
// every processed or failed purchase is reported as "IAP" and a processed one stays pending at
// the store until ConfirmPendingPurchase (after the server has credited it). Events go to the
// native module ("NativeModule") with the event name apart from the JSON text.
//
// Purchases are linked to their orders in the preference store itself (no PersistentDataMgr
// prefix):
//   "IAPUnfinishedOrders"  JSON object: product id -> array of the order ids of purchases
//                          started and not yet processed, oldest first (at most
//                          kUnfinishedPerProduct each); an order goes when its purchase fails or
//                          a purchase of its product is linked;
//   "IAP_TransactionData"  JSON object: transaction id -> order id; an entry goes when its
//                          product's pending purchase is confirmed;
//   "IAPServerOrderid"     read only: the single order id an earlier install kept for the
//                          purchase it started last; taken (and deleted) by the first processed
//                          purchase that has neither a link nor an unfinished order.
// A processed purchase without a stored link takes the current order id when it is the product
// PurchaseClicked started, else the oldest unfinished order of its product (a purchase
// interrupted before it was processed and delivered again, even while another purchase is under
// way), else the old "IAPServerOrderid", else "". The receipt text goes to the scripts
// unchanged; nothing here checks it.
// Main thread only; created and driven by the component that turns store purchases on (no
// script binding).

#include <cstddef>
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
    static constexpr const char* kUnfinishedOrdersKey = "IAPUnfinishedOrders";
    static constexpr std::size_t kUnfinishedPerProduct = 4;

    static std::shared_ptr<MyIAPManager> Create() { return std::shared_ptr<MyIAPManager>(new MyIAPManager()); }

    // allProductJson: a JSON array of product id texts (not such an array: std::invalid_argument,
    // nothing started).
    void IAPInit(const std::string& allProductJson);
    // Stores the order id as unfinished for the product, then starts the purchase when the store is initialised and knows the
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
    // The stored "IAPUnfinishedOrders": product id -> order ids, oldest first; entries that are
    // not arrays of texts are left out (a stored text that is not a JSON object reads as none).
    static std::map<std::string, std::vector<std::string>> UnfinishedOrders();

private:
    MyIAPManager() = default;
    void Send(const std::string& event, const std::string& json);
    void SendFailure(const std::string& stateCode, const std::string& result);
    void LoadMap();
    void StoreMap();
    // The order a processed purchase without a link takes (and forgets as unfinished).
    std::string TakeUnfinishedOrder(const std::string& productId);
    static void StoreUnfinishedOrders(const std::map<std::string, std::vector<std::string>>& orders);

    std::shared_ptr<NativeModule> native_;
    store::IStoreController* controller_ = nullptr;
    store::IExtensionProvider* extensions_ = nullptr;
    std::string orderId_;
    std::string startedProduct_;  // the product PurchaseClicked started, while under way
    bool mapLoaded_ = false;
    std::map<std::string, std::string> transactionOrders_;
    std::string transactionId_;
};
