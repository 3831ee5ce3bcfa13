#pragma once
// The engine's store service for in-app purchases, as the system reaches it: a configuration of
// products (ConfigurationBuilder), an initialisation that answers a listener (IStoreListener),
// and, once initialised, a controller (IStoreController) that lists the products, starts a
// purchase and confirms a pending one.
//
// What the service promises its listener, on the main thread and always in a later frame than
// the call that caused it (services::ServiceLoop):
//   - Initialize answers OnInitialized(controller, extensions) or OnInitializeFailed(reason);
//   - a purchase answers ProcessPurchase(args) with the product carrying its receipt (a JSON
//     object text holding a unique "TransactionID") and its transaction id, or
//     OnPurchaseFailed(product, reason);
//   - a purchase whose ProcessPurchase returned Pending stays unconfirmed until
//     ConfirmPendingPurchase(product); unconfirmed purchases survive a restart of the app and
//     are delivered again, through ProcessPurchase, after the next successful initialisation.
//
// The service is installed once per engine (StoreService::Install; the player installs the
// in-process FakeStore, tests their own). Without one installed, Initialize answers
// OnInitializeFailed(PurchasingUnavailable). Engine shutdown forgets the installed service.
// Main thread only.

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace store {

enum class ProductType { Consumable, NonConsumable, Subscription };

enum class InitializationFailureReason { PurchasingUnavailable, NoProductsAvailable, AppNotKnown };

enum class PurchaseFailureReason {
    PurchasingUnavailable,
    ExistingPurchasePending,
    ProductUnavailable,
    SignatureInvalid,
    UserCancelled,
    PaymentDeclined,
    DuplicateTransaction,
    Unknown,
};

// The reason's name as the service writes it ("PurchasingUnavailable", ...).
const char* ToString(InitializationFailureReason reason);
const char* ToString(PurchaseFailureReason reason);

// What the listener answers for a processed purchase: Complete confirms it at once, Pending
// keeps it open until ConfirmPendingPurchase.
enum class PurchaseProcessingResult { Complete, Pending };

struct ProductDefinition {
    std::string id;               // the app's id of the product
    std::string storeSpecificId;  // the store's id (the same as id unless the store maps it)
    ProductType type = ProductType::Consumable;
};

struct ProductMetadata {
    std::string localizedPriceString;  // "$4.99"
    std::string isoCurrencyCode;       // "USD"
    double localizedPrice = 0.0;       // 4.99
};

// One product of the initialised store. Its receipt and transaction id are those of its latest
// purchase the store delivered (empty when none).
class Product {
public:
    ProductDefinition definition;
    ProductMetadata metadata;
    std::string receipt;
    std::string transactionID;
    bool hasReceipt() const { return !receipt.empty(); }
};

// The products of the initialised store, in the order of the configuration.
class ProductCollection {
public:
    const std::vector<std::shared_ptr<Product>>& all() const { return all_; }
    // nullptr when the store has no such product.
    Product* WithID(const std::string& id) const;
    Product* WithStoreSpecificID(const std::string& storeSpecificId) const;
    void Add(std::shared_ptr<Product> product) { all_.push_back(std::move(product)); }

private:
    std::vector<std::shared_ptr<Product>> all_;
};

class IStoreController {
public:
    virtual ~IStoreController() = default;
    virtual const ProductCollection& products() const = 0;
    // Starts the purchase of a product of the collection (answered later to the listener).
    virtual void InitiatePurchase(Product* product) = 0;
    // Confirms the product's pending purchase; nothing when it has none.
    virtual void ConfirmPendingPurchase(Product* product) = 0;
};

// The store's extensions (platform specific); the system keeps it and asks nothing of it.
class IExtensionProvider {
public:
    virtual ~IExtensionProvider() = default;
};

struct PurchaseEventArgs {
    Product* purchasedProduct = nullptr;
};

class IStoreListener {
public:
    virtual ~IStoreListener() = default;
    virtual void OnInitialized(IStoreController* controller, IExtensionProvider* extensions) = 0;
    virtual void OnInitializeFailed(InitializationFailureReason reason) = 0;
    virtual void OnInitializeFailed(InitializationFailureReason reason, const std::string& message) = 0;
    virtual PurchaseProcessingResult ProcessPurchase(const PurchaseEventArgs& args) = 0;
    virtual void OnPurchaseFailed(Product* product, PurchaseFailureReason reason) = 0;
};

// The store's standard purchasing module; the configuration names it.
class StandardPurchasingModule {
public:
    static StandardPurchasingModule& Instance();
};

// The products to initialise the store with, in order.
class ConfigurationBuilder {
public:
    static ConfigurationBuilder Instance(StandardPurchasingModule& module);
    // Adds (or, for an id already added, replaces) a product under the same store-specific id.
    ConfigurationBuilder& AddProduct(const std::string& id, ProductType type);
    const std::vector<ProductDefinition>& products() const { return products_; }

private:
    std::vector<ProductDefinition> products_;
};

// What a store implementation provides.
class IStoreService {
public:
    virtual ~IStoreService() = default;
    virtual void Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) = 0;
};

class StoreService {
public:
    StoreService() = delete;
    // The service of this engine (replacing any other); nullptr removes it.
    static void Install(std::shared_ptr<IStoreService> service);
    static std::shared_ptr<IStoreService> Installed();
    // Starts the initialisation with the installed service (see the top of this file).
    static void Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder);
};


// The in-process store behind store::StoreService: a catalogue of products with their prices,
// purchases with receipts, and the unconfirmed purchases kept in a file of its own, so they come
// again after a restart, as a real store keeps them on its servers.
//
//   - Initialize answers, in the next frame, OnInitialized with the configured products the
//     catalogue knows (in the configuration's order; a configuration of none gives an empty
//     collection), or OnInitializeFailed(NoProductsAvailable) when products were configured and
//     the catalogue knows none of them, or the answer a test set (a failure reason, or silence).
//     After OnInitialized, each unconfirmed purchase is delivered again through ProcessPurchase
//     (in the order they were made), unless re-deliveries are held (HoldRedeliveries).
//   - InitiatePurchase takes the next answer queued with AnswerNextPurchase (default Deliver):
//     Deliver makes a transaction with a unique id ("FS.<number>.<16 hex digits>", the number
//     counting on across restarts), sets the product's receipt
//     {"Store":"FakeStore","TransactionID":"...","Payload":"..."} and transaction id, keeps the
//     purchase unconfirmed and calls ProcessPurchase in the next frame; a listener answering
//     Complete confirms it at once. Fail(reason) answers OnPurchaseFailed (UserCancelled is the
//     user's cancel). Interrupt charges the purchase (kept unconfirmed) but delivers nothing in
//     this run, as when the app is killed during the purchase. Silent answers nothing at all.
//     A product with an unconfirmed purchase answers ExistingPurchasePending.
//   - ConfirmPendingPurchase removes that product's unconfirmed purchase.
//
// The file is "FakeStore.json" in the persistent-data folder, replaced whole on each change
// (written beside it, then renamed); an unreadable file is logged and moved aside to
// "FakeStore.json.corrupt". Every call is recorded ("Initialize(gold_100,gold_500)",
// "InitiatePurchase(gold_100)", "ConfirmPendingPurchase(gold_100)"). Main thread only.
class FakeStore : public IStoreService, public std::enable_shared_from_this<FakeStore> {
public:
    struct CatalogueEntry {
        std::string price;     // "$4.99"
        std::string currency;  // "USD"
        double value = 0.0;    // 4.99
    };
    struct InitAnswer {
        enum class Kind { Succeed, Fail, Silent } kind = Kind::Succeed;
        InitializationFailureReason reason = InitializationFailureReason::PurchasingUnavailable;
    };
    struct PurchaseAnswer {
        enum class Kind { Deliver, Fail, Interrupt, Silent } kind = Kind::Deliver;
        PurchaseFailureReason reason = PurchaseFailureReason::Unknown;
        static PurchaseAnswer Deliver() { return {}; }
        static PurchaseAnswer Fail(PurchaseFailureReason r) { return {Kind::Fail, r}; }
        static PurchaseAnswer Cancel() { return {Kind::Fail, PurchaseFailureReason::UserCancelled}; }
        static PurchaseAnswer Interrupt() { return {Kind::Interrupt}; }
        static PurchaseAnswer Silent() { return {Kind::Silent}; }
    };
    struct Unconfirmed {
        std::string productId;  // store-specific id
        std::string transactionId;
        std::string receipt;
    };

    static constexpr const char* kFileName = "FakeStore.json";

    static std::shared_ptr<FakeStore> Create() { return std::shared_ptr<FakeStore>(new FakeStore()); }
    // A catalogue with three consumables ("gold_100" $0.99, "gold_500" $4.99, "gold_1200"
    // $9.99 in USD), what the player installs.
    static std::shared_ptr<FakeStore> WithDefaultCatalogue();

    // ---- controls ----
    void SetProduct(const std::string& storeSpecificId, CatalogueEntry entry);
    void RemoveProduct(const std::string& storeSpecificId);
    void SetInitAnswer(InitAnswer answer) { initAnswer_ = answer; }
    // Answers for the next purchases, in order; when none is queued a purchase is delivered.
    void AnswerNextPurchase(PurchaseAnswer answer) { purchaseAnswers_.push_back(answer); }
    // While held, the unconfirmed purchases are not delivered again after an initialisation;
    // DeliverHeld delivers them in the next frame.
    void HoldRedeliveries(bool hold) { holdRedeliveries_ = hold; }
    void DeliverHeld();

    // ---- state ----
    bool initialized() const { return controller_ != nullptr; }
    // The unconfirmed purchases, as kept in the file.
    std::vector<Unconfirmed> UnconfirmedPurchases();
    const std::vector<std::string>& calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }

    void Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) override;

    class Controller;

private:
    FakeStore() = default;
    struct Saved {
        long long nextTransaction = 1;
        std::vector<Unconfirmed> unconfirmed;
    };
    std::filesystem::path File() const;
    Saved Load();
    void Save(const Saved& saved);
    void Purchase(Product* product);
    void Deliver(const Unconfirmed& purchase);
    void Confirm(Product* product);

    std::map<std::string, CatalogueEntry> catalogue_;
    InitAnswer initAnswer_;
    std::deque<PurchaseAnswer> purchaseAnswers_;
    bool holdRedeliveries_ = false;
    std::vector<Unconfirmed> held_;
    std::shared_ptr<IStoreListener> listener_;
    std::shared_ptr<Controller> controller_;
    std::vector<std::string> calls_;
};

}  // namespace store
