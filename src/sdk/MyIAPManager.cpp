/*
 * Turns a store purchase into an event that carries the game's order id, and keeps the link
 * between the two across restarts. PurchaseClicked records the order before it asks the store,
 * ProcessPurchase links it to the store's transaction and reports it, and ConfirmPendingPurchase
 * removes the link once the caller is done with it. State lives in two layers, the members for
 * this run and JSON texts in the preferences for later ones, so a change to one has to be matched
 * in the other. IAPInit must come first, since purchases fail until OnInitialized has stored the
 * controller.
 */
#include "sdk/MyIAPManager.h"

#include <algorithm>
#include <stdexcept>

#include "core/NativeModule.h"
#include "core/RootServices.h"
#include "engine/Debug.h"
#include "engine/Preferences.h"
#include "sdk/NativeEventConst.h"

namespace {

using Prefs = engine::Preferences;

// The store's transaction of the product's latest purchase: the receipt's "TransactionID", or
// the product's own id when the receipt names none.
std::string TransactionOf(const store::Product& product) {
    std::string id = MyIAPManager::ReceiptTransactionId(product.receipt);
    return id.empty() ? product.transactionID : id;
}

}  // namespace

ProductData::ProductData(std::string id_, std::string price_, std::string priceCurrencyCode_, double priceValue_)
    : id(std::move(id_)), price(std::move(price_)), priceCurrencyCode(std::move(priceCurrencyCode_)), priceValue(priceValue_) {}

nlohmann::ordered_json ProductListData::ToJson() const {
    nlohmann::ordered_json json;
    json["Method"] = nullptr;
    json["stateCode"] = stateCode;
    json["dataList"] = nlohmann::ordered_json::array();
    for (const auto& p : dataList) {
        json["dataList"].push_back(
            {{"id", p.id}, {"price", p.price}, {"priceCurrencyCode", p.priceCurrencyCode}, {"priceValue", p.priceValue}});
    }
    return json;
}

std::string MyIAPManager::ReceiptTransactionId(const std::string& receipt) {
    // The false argument turns parse exceptions off: bad text gives a discarded value, which fails
    // the is_object test just as an array or a number would.
    const auto json = nlohmann::json::parse(receipt, nullptr, false);
    if (!json.is_object()) return {};
    auto it = json.find("TransactionID");
    if (it == json.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::map<std::string, std::string> MyIAPManager::ReadTransactionMap(const std::string& text, bool* ok) {
    std::map<std::string, std::string> out;
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (ok) *ok = json.is_object();
    if (!json.is_object()) return out;
    // An entry whose value is not a text is dropped without touching ok, so {"a":"1","b":2} reads
    // as one link and still counts as good.
    for (const auto& [key, value] : json.items())
        if (value.is_string()) out[key] = value.get<std::string>();
    return out;
}

std::map<std::string, std::vector<std::string>> MyIAPManager::UnfinishedOrders() {
    std::map<std::string, std::vector<std::string>> out;
    const std::string stored = Prefs::GetString(kUnfinishedOrdersKey);
    if (stored.empty()) return out;
    const auto json = nlohmann::json::parse(stored, nullptr, false);
    if (!json.is_object()) {
        engine::Debug::LogWarning("MyIAPManager: the stored " + std::string(kUnfinishedOrdersKey) + " is not a JSON object");
        return out;
    }
    for (const auto& [product, ids] : json.items()) {
        if (!ids.is_array()) continue;
        std::vector<std::string> list;
        for (const auto& id : ids)
            if (id.is_string()) list.push_back(id.get<std::string>());
        // Empty lists are left out, which is what lets TakeUnfinishedOrder call front() without a
        // test.
        if (!list.empty()) out[product] = std::move(list);
    }
    return out;
}

// Saved at once, as the links are: the order must outlive a crash during the purchase.
void MyIAPManager::StoreUnfinishedOrders(const std::map<std::string, std::vector<std::string>>& orders) {
    std::map<std::string, std::vector<std::string>> kept;
    for (const auto& [product, ids] : orders)
        if (!ids.empty()) kept[product] = ids;
    if (kept.empty()) {
        Prefs::DeleteKey(kUnfinishedOrdersKey);
    } else {
        Prefs::SetString(kUnfinishedOrdersKey, nlohmann::json(kept).dump());
    }
    Prefs::Save();
}

// ---- driving ------------------------------------------------------------------------------

void MyIAPManager::IAPInit(const std::string& allProductJson) {
    const auto ids = nlohmann::json::parse(allProductJson, nullptr, false);
    if (!ids.is_array()) throw std::invalid_argument("IAPInit: the product ids are not a JSON array: " + allProductJson);
    auto builder = store::ConfigurationBuilder::Instance(store::StandardPurchasingModule::Instance());
    // The ids are checked while the builder is filled, so a bad one throws before Initialize is
    // reached. An empty array passes and initialises the store with no products.
    for (const auto& id : ids) {
        if (!id.is_string()) throw std::invalid_argument("IAPInit: a product id is not a text: " + id.dump());
        builder.AddProduct(id.get<std::string>(), store::ProductType::Consumable);
    }
    // shared_from_this needs an owning shared_ptr, which Create provides.
    store::StoreService::Initialize(shared_from_this(), builder);
}

void MyIAPManager::PurchaseClicked(const std::string& productID, const std::string& orderId) {
    // Set before the failure exits below, because OnPurchaseFailed reports and clears these two.
    // An order left from an earlier call is overwritten here, not removed from the stored list.
    orderId_ = orderId;
    startedProduct_ = productID;
    if (!orderId.empty()) {
        auto orders = UnfinishedOrders();
        auto& list = orders[productID];
        // A repeated order id is stored once. The fifth order pushes out the oldest: o1 to o4 plus
        // o5 leaves o2 to o5.
        if (std::find(list.begin(), list.end(), orderId) == list.end()) {
            list.push_back(orderId);
            if (list.size() > kUnfinishedPerProduct) list.erase(list.begin());
            StoreUnfinishedOrders(orders);
        }
    }
    if (controller_ == nullptr) {
        OnPurchaseFailed(nullptr, store::PurchaseFailureReason::PurchasingUnavailable);
        return;
    }
    store::Product* product = controller_->products().WithStoreSpecificID(productID);
    if (product == nullptr) {
        OnPurchaseFailed(nullptr, store::PurchaseFailureReason::ProductUnavailable);
        return;
    }
    controller_->InitiatePurchase(product);
}

void MyIAPManager::ConfirmPendingPurchase(const std::string& productID) {
    if (controller_ == nullptr) return;
    store::Product* product = controller_->products().WithStoreSpecificID(productID);
    if (product == nullptr) return;
    // What the confirmation closes: this product's own transaction and receipt.
    const std::string transaction = TransactionOf(*product);
    const std::string receipt = product->receipt;
    controller_->ConfirmPendingPurchase(product);

    // LoadMap may not have run yet in this session, so the stored text is edited on its own and
    // not rewritten from the member map, which could still be empty.
    transactionOrders_.erase(transaction);
    const std::string stored = Prefs::GetString(kTransactionKey);
    if (!stored.empty()) {
        bool ok = false;
        auto map = ReadTransactionMap(stored, &ok);
        if (ok && map.erase(transaction) > 0) {
            Prefs::DeleteKey(kTransactionKey);
            Prefs::SetString(kTransactionKey, nlohmann::json(map).dump());
            Prefs::Save();
        }
    }
    // Its pair (order id, receipt) in the pending list.
    for (std::size_t i = 1; i < pendingOrders.size();) {
        // Receipts sit at the odd indexes. In [o1, r1, o2, r2] a match on r1 at i = 1 erases
        // indexes 0 and 1; i stays 1 and now points at r2.
        if (pendingOrders[i] == receipt) pendingOrders.erase(pendingOrders.begin() + static_cast<long>(i - 1), pendingOrders.begin() + static_cast<long>(i + 1));
        else i += 2;
    }
}

// ---- the store's answers ------------------------------------------------------------------

void MyIAPManager::Send(const std::string& event, const std::string& json) {
    native_ = RootServices::FindModule<NativeModule>("NativeModule");
    if (!native_) {
        engine::Debug::LogWarning("MyIAPManager: no NativeModule, event " + event + " dropped");
        return;
    }
    native_->NotifyHandle(event, json);
}

void MyIAPManager::OnInitialized(store::IStoreController* controller, store::IExtensionProvider* extensions) {
    // Kept before the list is built, so purchases can start even when building or sending the list
    // throws.
    controller_ = controller;
    extensions_ = extensions;
    try {
        ProductListData list;
        list.stateCode = "0";
        for (const auto& p : controller->products().all()) {
            list.dataList.emplace_back(p->definition.storeSpecificId, p->metadata.localizedPriceString, p->metadata.isoCurrencyCode,
                                       p->metadata.localizedPrice);
        }
        Send(std::string(NativeEventConst::PRODUCT_LIST), list.ToJson().dump());
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("[ProductListReceived] ") + e.what());
    }
}

void MyIAPManager::OnInitializeFailed(store::InitializationFailureReason reason) {
    nlohmann::ordered_json json = {{"stateCode", "-1"}, {"result", store::ToString(reason)}};
    Send(std::string(NativeEventConst::PRODUCT_LIST), json.dump());
}

void MyIAPManager::OnInitializeFailed(store::InitializationFailureReason reason, const std::string&) { OnInitializeFailed(reason); }

void MyIAPManager::LoadMap() {
    // Has to run before StoreMap, which writes the whole member map and would otherwise wipe the
    // links of earlier runs. The flag is set first, so a bad stored text is reported once.
    if (mapLoaded_) return;
    mapLoaded_ = true;
    const std::string stored = Prefs::GetString(kTransactionKey);
    if (stored.empty()) return;
    bool ok = false;
    transactionOrders_ = ReadTransactionMap(stored, &ok);
    if (!ok) engine::Debug::LogWarning("MyIAPManager: the stored " + std::string(kTransactionKey) + " is not a JSON object");
}

// Links are saved at once: a purchase linked and then lost to a crash would reach the server
// without its order.
void MyIAPManager::StoreMap() {
    Prefs::SetString(kTransactionKey, nlohmann::json(transactionOrders_).dump());
    Prefs::Save();
}

// Only picks the order; ProcessPurchase then drops the product's whole stored list. The old single
// order is different: it is deleted here, so it can serve one purchase.
std::string MyIAPManager::TakeUnfinishedOrder(const std::string& productId) {
    const auto orders = UnfinishedOrders();
    if (auto it = orders.find(productId); it != orders.end()) return it->second.front();
    // An earlier install kept one order only, without its product.
    std::string legacy = Prefs::GetString(kServerOrderKey);
    if (!legacy.empty()) {
        Prefs::DeleteKey(kServerOrderKey);
        Prefs::Save();
    }
    return legacy;
}

store::PurchaseProcessingResult MyIAPManager::ProcessPurchase(const store::PurchaseEventArgs& args) {
    store::Product* product = args.purchasedProduct;
    if (product == nullptr) return store::PurchaseProcessingResult::Pending;
    const std::string receipt = product->receipt;
    // A receipt already in the list was reported in this run, so a repeat is answered without a
    // second event.
    if (std::find(pendingOrders.begin(), pendingOrders.end(), receipt) != pendingOrders.end()) {
        return store::PurchaseProcessingResult::Pending;
    }
    LoadMap();

    const std::string transaction = TransactionOf(*product);
    transactionId_ = transaction;
    const std::string& productId = product->definition.storeSpecificId;
    std::string orderId;
    bool startedHere = false;
    if (auto it = transactionOrders_.find(transaction); it != transactionOrders_.end()) {
        // Delivered again (after a restart, or twice): its stored link.
        orderId = it->second;
    } else {
        // The product alone decides: with A started and B delivered, B looks for its own stored
        // order and the current order stays for A.
        startedHere = !startedProduct_.empty() && productId == startedProduct_;
        if (startedHere) {
            orderId = orderId_;
            orderId_.clear();
            startedProduct_.clear();
        } else {
            orderId = TakeUnfinishedOrder(productId);
        }
        // The store keeps one open purchase per product: once one is linked, the product's
        // other unfinished orders never were paid.
        auto orders = UnfinishedOrders();
        if (orders.erase(productId) > 0) StoreUnfinishedOrders(orders);
        // An empty order is not linked, so a later delivery of this transaction goes through the
        // search again.
        if (!orderId.empty()) {
            transactionOrders_[transaction] = orderId;
            StoreMap();
        }
    }
    // A purchase that takes the current order is left out of the list; a linked one delivered
    // again takes the first branch above and is added then.
    if (!startedHere) {
        pendingOrders.push_back(orderId);
        pendingOrders.push_back(receipt);
    }
    nlohmann::ordered_json json = {
        {"stateCode", "0"}, {"purchase", receipt}, {"productId", product->definition.storeSpecificId}, {"orderId", orderId}};
    Send(std::string(NativeEventConst::IAP), json.dump());
    return store::PurchaseProcessingResult::Pending;
}

void MyIAPManager::OnPurchaseFailed(store::Product* product, store::PurchaseFailureReason reason) {
    // Built before the clean-up below, because the event carries the order id that the clean-up
    // clears. Send comes last, so a handler that starts a new purchase does not have its order
    // cleared.
    nlohmann::ordered_json json;
    if (reason == store::PurchaseFailureReason::UserCancelled) {
        json = {{"stateCode", "1"}, {"result", "User Purchase Cancel."}, {"orderId", orderId_}};
    } else {
        json = {{"stateCode", "-1"}, {"result", store::ToString(reason)}, {"orderId", orderId_}};
    }
    // The purchase under way has ended: its order is no longer unfinished.
    if (product == nullptr || product->definition.storeSpecificId == startedProduct_) {
        // Reached with a null product too, as PurchaseClicked passes when it could not start; a
        // failure of another product leaves the current order in place.
        auto orders = UnfinishedOrders();
        if (auto it = orders.find(startedProduct_); it != orders.end()) {
            if (std::erase(it->second, orderId_) > 0) StoreUnfinishedOrders(orders);
        }
        orderId_.clear();
        startedProduct_.clear();
    }
    Send(std::string(NativeEventConst::IAP), json.dump());
}
