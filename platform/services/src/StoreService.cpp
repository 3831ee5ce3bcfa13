/*
 * Routes store initialization to the installed service and implements an in-process store that
 * keeps unconfirmed purchases in a JSON file. A purchase is written to that file first, then
 * delivered to the listener, and it leaves the file only once confirmed, either by ProcessPurchase
 * returning Complete or by a later ConfirmPendingPurchase. Purchases still in the file are
 * delivered again after the next successful initialization. Listener calls are made from tasks
 * posted to the service loop, so they arrive after the call that caused them has returned.
 */
#include "store/StoreService.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "services/CallRecord.h"
#include "services/Installed.h"
#include "services/ServiceLoop.h"

namespace store {

const char* ToString(InitializationFailureReason reason) {
    switch (reason) {
        case InitializationFailureReason::PurchasingUnavailable: return "PurchasingUnavailable";
        case InitializationFailureReason::NoProductsAvailable: return "NoProductsAvailable";
        case InitializationFailureReason::AppNotKnown: return "AppNotKnown";
    }
    return "Unknown";
}

const char* ToString(PurchaseFailureReason reason) {
    switch (reason) {
        case PurchaseFailureReason::PurchasingUnavailable: return "PurchasingUnavailable";
        case PurchaseFailureReason::ExistingPurchasePending: return "ExistingPurchasePending";
        case PurchaseFailureReason::ProductUnavailable: return "ProductUnavailable";
        case PurchaseFailureReason::SignatureInvalid: return "SignatureInvalid";
        case PurchaseFailureReason::UserCancelled: return "UserCancelled";
        case PurchaseFailureReason::PaymentDeclined: return "PaymentDeclined";
        case PurchaseFailureReason::DuplicateTransaction: return "DuplicateTransaction";
        case PurchaseFailureReason::Unknown: return "Unknown";
    }
    return "Unknown";
}

// The collection keeps ownership of the returned product. An unknown id gives null, so callers
// have to check.
Product* ProductCollection::WithID(const std::string& id) const {
    for (const auto& p : all_)
        if (p->definition.id == id) return p.get();
    return nullptr;
}

Product* ProductCollection::WithStoreSpecificID(const std::string& storeSpecificId) const {
    for (const auto& p : all_)
        if (p->definition.storeSpecificId == storeSpecificId) return p.get();
    return nullptr;
}

StandardPurchasingModule& StandardPurchasingModule::Instance() {
    static StandardPurchasingModule module;
    return module;
}

ConfigurationBuilder ConfigurationBuilder::Instance(StandardPurchasingModule&) { return ConfigurationBuilder(); }

// Adding an id again changes the type of the existing entry and keeps its place, so each id
// appears once. A new product uses its id as the store-specific id too.
ConfigurationBuilder& ConfigurationBuilder::AddProduct(const std::string& id, ProductType type) {
    for (auto& p : products_) {
        if (p.id == id) {
            p.type = type;
            return *this;
        }
    }
    products_.push_back(ProductDefinition{id, id, type});
    return *this;
}

// ---- the installed service ---------------------------------------------------------------

namespace {

std::shared_ptr<IStoreService>& Slot() { return services::InstalledSlot<IStoreService>(); }

}  // namespace

void StoreService::Install(std::shared_ptr<IStoreService> service) { Slot() = std::move(service); }

std::shared_ptr<IStoreService> StoreService::Installed() { return Slot(); }

void StoreService::Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) {
    if (!listener) return;
    if (auto service = Slot()) {
        service->Initialize(std::move(listener), builder);
        return;
    }
    // The lambda's copy of the pointer keeps the listener alive until the failure is delivered.
    services::ServiceLoop::Post([listener] { listener->OnInitializeFailed(InitializationFailureReason::PurchasingUnavailable); });
}

// ---- the in-process store ----------------------------------------------------------------

class FakeStore::Controller : public IStoreController, public IExtensionProvider {
public:
    explicit Controller(std::weak_ptr<FakeStore> store) : store_(std::move(store)) {}
    const ProductCollection& products() const override { return products_; }
    void InitiatePurchase(Product* product) override {
        if (auto s = store_.lock()) s->Purchase(product);
    }
    void ConfirmPendingPurchase(Product* product) override {
        if (auto s = store_.lock()) s->Confirm(product);
    }
    ProductCollection products_;

private:
    // Weak because the store holds this controller in controller_; a strong pointer back would
    // form a cycle and neither would be freed.
    std::weak_ptr<FakeStore> store_;
};

std::shared_ptr<FakeStore> FakeStore::WithDefaultCatalogue() {
    auto s = Create();
    s->SetProduct("gold_100", {"$0.99", "USD", 0.99});
    s->SetProduct("gold_500", {"$4.99", "USD", 4.99});
    s->SetProduct("gold_1200", {"$9.99", "USD", 9.99});
    return s;
}

void FakeStore::SetProduct(const std::string& storeSpecificId, CatalogueEntry entry) { catalogue_[storeSpecificId] = std::move(entry); }

void FakeStore::RemoveProduct(const std::string& storeSpecificId) { catalogue_.erase(storeSpecificId); }

// Gives an empty path when the engine is not started or has no data folder. Load then returns a
// fresh state and Save does nothing, so purchases are still delivered but not remembered.
std::filesystem::path FakeStore::File() const {
    const std::string folder = engine::Engine::IsStarted() ? engine::Application::persistentDataPath() : std::string();
    return folder.empty() ? std::filesystem::path() : std::filesystem::path(folder) / kFileName;
}

// Reads the file afresh on every call; no copy is kept in memory, so a caller that changes the
// result has to pass it to Save. A missing file counts as a fresh state.
FakeStore::Saved FakeStore::Load() {
    Saved saved;
    const auto file = File();
    std::error_code ec;
    if (file.empty() || !std::filesystem::exists(file, ec)) return saved;
    try {
        std::ifstream in(file, std::ios::binary);
        const auto json = nlohmann::json::parse(in);
        saved.nextTransaction = json.at("nextTransaction").get<long long>();
        for (const auto& u : json.at("unconfirmed")) {
            saved.unconfirmed.push_back(
                {u.at("product").get<std::string>(), u.at("transaction").get<std::string>(), u.at("receipt").get<std::string>()});
        }
    } catch (const std::exception& e) {
        engine::Debug::LogError(fmt::format("FakeStore: {} is unreadable ({}); moved aside", file.string(), e.what()));
        // Renaming keeps the damaged file for inspection, where the next Save would otherwise
        // replace it. The stream was closed on leaving the try block, so it no longer holds the
        // file open.
        std::filesystem::rename(file, file.string() + ".corrupt", ec);
        // Parsing may have filled part of the state before it threw, for example the counter and
        // one purchase when the second lacks its receipt.
        saved = Saved{};
    }
    return saved;
}

void FakeStore::Save(const Saved& saved) {
    const auto file = File();
    if (file.empty()) return;
    nlohmann::json json;
    json["nextTransaction"] = saved.nextTransaction;
    json["unconfirmed"] = nlohmann::json::array();
    for (const auto& u : saved.unconfirmed)
        json["unconfirmed"].push_back({{"product", u.productId}, {"transaction", u.transactionId}, {"receipt", u.receipt}});
    // The new content goes to a side file that is then renamed over the real one, so a write that
    // fails halfway leaves the previous state intact.
    const auto temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << json.dump();
        // Buffered output can fail as late as the flush, so the stream is tested here, before the
        // rename. Failures are logged but not reported to the caller.
        if (!out.flush()) {
            engine::Debug::LogError("FakeStore: cannot write " + temp);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temp, file, ec);
    if (ec) engine::Debug::LogError("FakeStore: cannot replace " + file.string() + ": " + ec.message());
}

std::vector<FakeStore::Unconfirmed> FakeStore::UnconfirmedPurchases() { return Load().unconfirmed; }

void FakeStore::Initialize(std::shared_ptr<IStoreListener> listener, const ConfigurationBuilder& builder) {
    std::string ids;
    for (const auto& p : builder.products()) ids += (ids.empty() ? "" : ",") + p.storeSpecificId;
    services::RecordCall(calls_, "Initialize(" + ids + ")");
    // The scripted answer and the wanted products are fixed at call time, while the catalogue is
    // read when the task runs, so SetProduct and RemoveProduct still count until then.
    const InitAnswer answer = initAnswer_;
    std::weak_ptr<FakeStore> weak = weak_from_this();
    const std::vector<ProductDefinition> wanted = builder.products();
    services::ServiceLoop::Post([weak, listener, answer, wanted] {
        auto self = weak.lock();
        if (!self) return;
        if (answer.kind == InitAnswer::Kind::Silent) return;
        if (answer.kind == InitAnswer::Kind::Fail) {
            listener->OnInitializeFailed(answer.reason);
            return;
        }
        auto controller = std::make_shared<Controller>(weak);
        for (const auto& def : wanted) {
            auto it = self->catalogue_.find(def.storeSpecificId);
            // Products absent from the catalogue are left out without an error. With the default
            // catalogue, asking for gold_100 and gold_900 succeeds with one product, while
            // gold_900 alone fails with NoProductsAvailable. An empty request succeeds.
            if (it == self->catalogue_.end()) continue;
            auto product = std::make_shared<Product>();
            product->definition = def;
            product->metadata = {it->second.price, it->second.currency, it->second.value};
            controller->products_.Add(std::move(product));
        }
        if (!wanted.empty() && controller->products_.all().empty()) {
            listener->OnInitializeFailed(InitializationFailureReason::NoProductsAvailable);
            return;
        }
        // Set before the listener is told, because Deliver does nothing without both fields and
        // Purchase refuses every product without a controller.
        self->listener_ = listener;
        self->controller_ = controller;
        listener->OnInitialized(controller.get(), controller.get());
        // The purchases left unconfirmed, again.
        for (const auto& u : self->Load().unconfirmed) {
            // The loop walks a list already read from disk, so a Confirm inside Deliver can
            // rewrite the file without disturbing it. Held purchases wait for DeliverHeld.
            if (self->holdRedeliveries_) self->held_.push_back(u);
            else self->Deliver(u);
        }
    });
}

void FakeStore::DeliverHeld() {
    std::vector<Unconfirmed> held;
    // Emptying held_ at once means a second call before the frame runs does not deliver the same
    // purchases twice.
    held.swap(held_);
    std::weak_ptr<FakeStore> weak = weak_from_this();
    services::ServiceLoop::Post([weak, held] {
        if (auto self = weak.lock())
            for (const auto& u : held) self->Deliver(u);
    });
}

void FakeStore::Deliver(const Unconfirmed& purchase) {
    if (!controller_ || !listener_) return;
    Product* product = controller_->products_.WithStoreSpecificID(purchase.productId);
    // A purchase whose product is not in the current collection stays in the file, so an
    // initialization that includes the product can deliver it.
    if (product == nullptr) return;
    product->receipt = purchase.receipt;
    product->transactionID = purchase.transactionId;
    // The local copy keeps the listener alive through the call even if listener_ is reassigned
    // meanwhile.
    auto listener = listener_;
    if (listener->ProcessPurchase(PurchaseEventArgs{product}) == PurchaseProcessingResult::Complete) Confirm(product);
}

void FakeStore::Purchase(Product* product) {
    services::RecordCall(calls_, "InitiatePurchase(" + (product ? product->definition.storeSpecificId : std::string("null")) + ")");
    PurchaseAnswer answer;
    // Each call uses up one queued answer, even if the product is then refused.
    if (!purchaseAnswers_.empty()) {
        answer = purchaseAnswers_.front();
        purchaseAnswers_.pop_front();
    }
    if (answer.kind == PurchaseAnswer::Kind::Silent) return;
    std::weak_ptr<FakeStore> weak = weak_from_this();
    auto fail = [weak](Product* p, PurchaseFailureReason reason) {
        // The id travels instead of the pointer because another initialization may replace the
        // products before the task runs; the lookup then finds the current object, or null.
        const std::string id = p ? p->definition.storeSpecificId : std::string();
        services::ServiceLoop::Post([weak, id, reason] {
            auto self = weak.lock();
            if (!self || !self->listener_ || !self->controller_) return;
            self->listener_->OnPurchaseFailed(self->controller_->products_.WithStoreSpecificID(id), reason);
        });
    };
    // The product must be the very object held by the current controller; another object with the
    // same id is refused.
    if (product == nullptr || !controller_ || controller_->products_.WithStoreSpecificID(product->definition.storeSpecificId) != product) {
        fail(nullptr, PurchaseFailureReason::ProductUnavailable);
        return;
    }
    if (answer.kind == PurchaseAnswer::Kind::Fail) {
        fail(product, answer.reason);
        return;
    }
    Saved saved = Load();
    // One unconfirmed purchase per product is allowed, which is what lets Confirm remove entries
    // by product id alone.
    for (const auto& u : saved.unconfirmed) {
        if (u.productId == product->definition.storeSpecificId) {
            fail(product, PurchaseFailureReason::ExistingPurchasePending);
            return;
        }
    }
    static std::mt19937_64 random{std::random_device{}()};
    // The counter is raised in the saved state and stored by the Save below. With 7 stored, the id
    // starts "FS.7." followed by 16 hex digits, and 8 is written back.
    const std::string transaction = fmt::format("FS.{}.{:016x}", saved.nextTransaction++, random());
    // The time is the engine clock in milliseconds, so 12.5 seconds becomes 12500. The payload
    // goes into the receipt as a JSON string, so readers must parse twice.
    const nlohmann::ordered_json payload = {{"productId", product->definition.storeSpecificId},
                                            {"purchaseTime", static_cast<long long>(services::ServiceLoop::Now() * 1000.0)}};
    const nlohmann::ordered_json receipt = {{"Store", "FakeStore"}, {"TransactionID", transaction}, {"Payload", payload.dump()}};
    Unconfirmed purchase{product->definition.storeSpecificId, transaction, receipt.dump()};
    saved.unconfirmed.push_back(purchase);
    Save(saved);
    // The purchase is already on disk here, so an interrupted one reaches the listener through the
    // next successful Initialize.
    if (answer.kind == PurchaseAnswer::Kind::Interrupt) return;
    services::ServiceLoop::Post([weak, purchase] {
        if (auto self = weak.lock()) self->Deliver(purchase);
    });
}

// Reached both from the controller and from Deliver on Complete, so both are recorded as calls.
// Confirming a product with nothing pending is recorded too but leaves the file untouched.
void FakeStore::Confirm(Product* product) {
    if (product == nullptr) return;
    services::RecordCall(calls_, "ConfirmPendingPurchase(" + product->definition.storeSpecificId + ")");
    Saved saved = Load();
    auto& list = saved.unconfirmed;
    const auto before = list.size();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Unconfirmed& u) { return u.productId == product->definition.storeSpecificId; }),
               list.end());
    if (list.size() != before) Save(saved);
}

}  // namespace store
