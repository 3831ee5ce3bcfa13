// Store purchases: the listener of the store service against the in-process store, the events
// reaching real Lua handlers, the order links in the real preference file, and a purchase left
// pending across an engine restart.

#include "sdk_test_support.h"

#include <nlohmann/json.hpp>

#include "engine/Preferences.h"
#include "sdk/MyIAPManager.h"
#include "store/StoreService.h"

namespace {

using namespace sdktest;
using Prefs = engine::Preferences;
using Answer = store::FakeStore::PurchaseAnswer;
using Json = nlohmann::ordered_json;
using Unfinished = std::map<std::string, std::vector<std::string>>;

constexpr const char* kProducts = R"(["gold_100","gold_500"])";

class StoreTest : public SdkTest {
protected:
    void SetUp() override {
        SdkTest::SetUp();
        InstallStore();
    }
    void InstallStore() {
        store_ = store::FakeStore::WithDefaultCatalogue();
        store::StoreService::Install(store_);
        Listen("ProductList", "pl");
        Listen("IAP", "iap");
        iap_ = MyIAPManager::Create();
    }
    // A new listener, as after a restart of the app: nothing in memory, the stores as they are.
    void NewRun() { iap_ = MyIAPManager::Create(); }
    void Init(const char* products = kProducts) {
        iap_->IAPInit(products);
        Step();
    }
    // The events heard since the last call, each as "<handler>=<json>".
    std::vector<std::string> Events() {
        std::vector<std::string> out;
        const std::string all = Heard();
        std::size_t from = 0;
        while (from < all.size()) {
            std::size_t bar = all.find("|iap=", from);
            const std::size_t bar2 = all.find("|pl=", from);
            bar = std::min(bar, bar2);
            out.push_back(all.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
            if (bar == std::string::npos) break;
            from = bar + 1;
        }
        return out;
    }
    // The IAP events heard since the last call, as JSON.
    std::vector<Json> Purchases() {
        std::vector<Json> out;
        for (const auto& e : Events())
            if (e.rfind("iap=", 0) == 0) out.push_back(Json::parse(e.substr(4)));
        return out;
    }
    static std::map<std::string, std::string> StoredMap() {
        return MyIAPManager::ReadTransactionMap(Prefs::GetString(MyIAPManager::kTransactionKey));
    }

    std::shared_ptr<store::FakeStore> store_;
    std::shared_ptr<MyIAPManager> iap_;
};

TEST_F(StoreTest, TheProductListCarriesThePricesInTheStoresOrderOrTheReason) {
    Init(R"(["gold_500","unknown","gold_100"])");
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            R"(pl={"Method":null,"stateCode":"0","dataList":[)"
                            R"({"id":"gold_500","price":"$4.99","priceCurrencyCode":"USD","priceValue":4.99},)"
                            R"({"id":"gold_100","price":"$0.99","priceCurrencyCode":"USD","priceValue":0.99}]})"}));

    // No products at all: an empty list, still with "Method": null.
    NewRun();
    Init("[]");
    EXPECT_EQ(Events(), (std::vector<std::string>{R"(pl={"Method":null,"stateCode":"0","dataList":[]})"}));

    // Failures name the reason.
    struct Case {
        store::FakeStore::InitAnswer answer;
        const char* products;
        const char* reason;
    };
    using K = store::FakeStore::InitAnswer::Kind;
    const Case cases[] = {
        {{K::Fail, store::InitializationFailureReason::PurchasingUnavailable}, kProducts, "PurchasingUnavailable"},
        {{K::Fail, store::InitializationFailureReason::AppNotKnown}, kProducts, "AppNotKnown"},
        {{K::Succeed, {}}, R"(["nothing_known"])", "NoProductsAvailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        store_->SetInitAnswer(c.answer);
        NewRun();
        Init(c.products);
        EXPECT_EQ(Events(), (std::vector<std::string>{std::string(R"(pl={"stateCode":"-1","result":")") + c.reason + "\"}"}));
    }
    // A text that is not an array of ids starts nothing.
    EXPECT_THROW(iap_->IAPInit(R"({"a":1})"), std::invalid_argument);
    EXPECT_THROW(iap_->IAPInit(R"([1])"), std::invalid_argument);
}

TEST_F(StoreTest, APurchaseIsReportedUnderItsOrderAndStaysPendingUntilConfirmed) {
    Init();
    Events();
    iap_->PurchaseClicked("gold_500", "order-7");
    EXPECT_EQ(MyIAPManager::UnfinishedOrders(), (Unfinished{{"gold_500", {"order-7"}}}));
    EXPECT_FALSE(Prefs::HasKey(MyIAPManager::kServerOrderKey)) << "the old key is only read";
    Step();
    auto heard = Purchases();
    ASSERT_EQ(heard.size(), 1u);
    const auto& p = heard[0];
    EXPECT_EQ(p["stateCode"], "0");
    EXPECT_EQ(p["productId"], "gold_500");
    EXPECT_EQ(p["orderId"], "order-7");
    // The receipt reaches the scripts as the store wrote it.
    const std::string receipt = p["purchase"];
    const std::string transaction = MyIAPManager::ReceiptTransactionId(receipt);
    ASSERT_FALSE(transaction.empty());
    EXPECT_EQ((std::vector<std::string>{"stateCode", "purchase", "productId", "orderId"}),
              [&] {
                  std::vector<std::string> keys;
                  for (const auto& [k, v] : p.items()) keys.push_back(k);
                  return keys;
              }());
    EXPECT_EQ(StoredMap(), (std::map<std::string, std::string>{{transaction, "order-7"}}));
    EXPECT_FALSE(Prefs::HasKey(MyIAPManager::kUnfinishedOrdersKey));
    EXPECT_EQ(iap_->currentOrderId(), "") << "the order is done once its purchase is processed";
    ASSERT_EQ(store_->UnconfirmedPurchases().size(), 1u);

    iap_->ConfirmPendingPurchase("unknown");  // nothing
    EXPECT_EQ(store_->UnconfirmedPurchases().size(), 1u);
    iap_->ConfirmPendingPurchase("gold_500");
    EXPECT_TRUE(store_->UnconfirmedPurchases().empty());
    EXPECT_TRUE(StoredMap().empty());
    EXPECT_TRUE(Prefs::HasKey(MyIAPManager::kTransactionKey)) << "rewritten, not deleted";
}

TEST_F(StoreTest, RedeliveriesAndFailuresAsATable) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> storedMap;  // before the new run
        const char* storedOrder;                        // "IAPServerOrderid" before ("" none)
        const char* expectedOrder;
        bool linkAdded;  // the pair is stored afterwards
    };
    const Case cases[] = {
        {"a stored link", {{"*", "order-1"}}, "", "order-1", true},
        {"no link and no started order", {}, "", "", false},
        {"no link, the order stored when it started", {}, "order-2", "order-2", true},
        {"a stored link wins over the stored order", {{"*", "order-3"}}, "order-9", "order-3", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reboot();
        InstallStore();
        // Charged at the store and never delivered: the app died during the purchase.
        Init();
        store_->AnswerNextPurchase(Answer::Interrupt());
        iap_->PurchaseClicked("gold_100", "order-x");
        Step();
        ASSERT_EQ(store_->UnconfirmedPurchases().size(), 1u);
        const std::string transaction = store_->UnconfirmedPurchases()[0].transactionId;
        Prefs::DeleteAll();
        std::map<std::string, std::string> stored;
        for (auto [k, v] : c.storedMap) stored[k == "*" ? transaction : k] = v;
        stored["other-transaction"] = "order-other";
        Prefs::SetString(MyIAPManager::kTransactionKey, nlohmann::json(stored).dump());
        if (*c.storedOrder) Prefs::SetString(MyIAPManager::kServerOrderKey, c.storedOrder);
        Events();

        NewRun();
        Init();  // the store delivers the purchase again
        auto heard = Purchases();
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0]["orderId"], c.expectedOrder);
        EXPECT_EQ(iap_->pendingOrders, (std::vector<std::string>{c.expectedOrder, heard[0]["purchase"]}));
        // The started order is used up when it was taken; a linked purchase leaves it.
        EXPECT_EQ(Prefs::HasKey(MyIAPManager::kServerOrderKey), !c.storedMap.empty() && *c.storedOrder);
        EXPECT_EQ(StoredMap().count(transaction), c.linkAdded ? 1u : 0u);
        if (c.linkAdded) {
            EXPECT_EQ(StoredMap()[transaction], c.expectedOrder);
        }

        // Confirming removes this transaction only: the other link stays.
        iap_->ConfirmPendingPurchase("gold_100");
        EXPECT_TRUE(iap_->pendingOrders.empty());
        EXPECT_EQ(StoredMap().count(transaction), 0u);
        EXPECT_EQ(StoredMap()["other-transaction"], "order-other");
    }
}

TEST_F(StoreTest, DuplicateDeliveriesAreReportedAsThePathAllows) {
    // A listener that hears the store through a second door, to deliver one purchase twice.
    Init();
    Events();
    store_->AnswerNextPurchase(Answer::Interrupt());
    iap_->PurchaseClicked("gold_100", "order-5");
    Step();
    // The store delivers it; the same receipt a second and third time.
    NewRun();
    Prefs::SetString(MyIAPManager::kServerOrderKey, "order-5");
    Init();
    auto first = Purchases();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["orderId"], "order-5");
    store::Product product;
    product.definition = {"gold_100", "gold_100", store::ProductType::Consumable};
    product.receipt = first[0]["purchase"];
    product.transactionID = MyIAPManager::ReceiptTransactionId(product.receipt);
    EXPECT_EQ(iap_->ProcessPurchase({&product}), store::PurchaseProcessingResult::Pending);
    EXPECT_TRUE(Purchases().empty()) << "a receipt already pending is not reported again";

    // A purchase started in this run: the same receipt twice is reported twice, both under
    // its own order (the second time through its stored link).
    iap_->PurchaseClicked("gold_500", "order-6");
    store::Product started;
    started.definition = {"gold_500", "gold_500", store::ProductType::Consumable};
    started.receipt = R"({"Store":"FakeStore","TransactionID":"T-6","Payload":"p"})";
    started.transactionID = "T-6";
    EXPECT_EQ(iap_->ProcessPurchase({&started}), store::PurchaseProcessingResult::Pending);
    EXPECT_EQ(iap_->ProcessPurchase({&started}), store::PurchaseProcessingResult::Pending);
    auto twice = Purchases();
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0]["orderId"], "order-6");
    EXPECT_EQ(twice[1]["orderId"], "order-6");

    // A receipt without "TransactionID" is linked under the store's transaction id.
    iap_->PurchaseClicked("gold_500", "order-8");
    started.receipt = "not json";
    started.transactionID = "T-8";
    iap_->ProcessPurchase({&started});
    EXPECT_EQ(Purchases().at(0)["orderId"], "order-8");
    EXPECT_EQ(StoredMap()["T-8"], "order-8");
}

TEST_F(StoreTest, CancelAndFailureCarryTheOrderAndEndIt) {
    Init();
    Events();
    struct Case {
        Answer answer;
        const char* state;
        const char* result;
    };
    const Case cases[] = {
        {Answer::Cancel(), "1", "User Purchase Cancel."},
        {Answer::Fail(store::PurchaseFailureReason::PaymentDeclined), "-1", "PaymentDeclined"},
        {Answer::Fail(store::PurchaseFailureReason::Unknown), "-1", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        store_->AnswerNextPurchase(c.answer);
        iap_->PurchaseClicked("gold_100", "order-c");
        Step();
        EXPECT_EQ(Events(), (std::vector<std::string>{std::string(R"(iap={"stateCode":")") + c.state + R"(","result":")" + c.result +
                                                      R"(","orderId":"order-c"})"}));
        EXPECT_EQ(iap_->currentOrderId(), "");
        EXPECT_TRUE(MyIAPManager::UnfinishedOrders().empty());
        EXPECT_TRUE(store_->UnconfirmedPurchases().empty());
    }
    // Before the store is initialised, and for a product it does not know.
    NewRun();
    iap_->PurchaseClicked("gold_100", "order-early");
    EXPECT_EQ(Events(),
              (std::vector<std::string>{R"(iap={"stateCode":"-1","result":"PurchasingUnavailable","orderId":"order-early"})"}));
    Init();
    Events();
    iap_->PurchaseClicked("gold_9999", "order-u");
    EXPECT_EQ(Events(), (std::vector<std::string>{R"(iap={"stateCode":"-1","result":"ProductUnavailable","orderId":"order-u"})"}));
    // A second purchase of a product still pending at the store.
    iap_->PurchaseClicked("gold_100", "order-p1");
    Step();
    Events();
    iap_->PurchaseClicked("gold_100", "order-p2");
    Step();
    EXPECT_EQ(Events(),
              (std::vector<std::string>{R"(iap={"stateCode":"-1","result":"ExistingPurchasePending","orderId":"order-p2"})"}));
}

// Every purchase started and not yet processed keeps its own order, by product, across a
// restart: an interrupted purchase delivered again while another one is under way, or after
// it, still reports the order it was started under.
TEST_F(StoreTest, AnInterruptedPurchaseKeepsItsOrderWhatEverIsStartedAfterIt) {
    struct Case {
        const char* what;
        const char* second;       // the product started in the new run
        enum { Before, SameFrame, After } when;  // A comes again, against the second purchase
        const char* secondOrder;  // what the second purchase reports ("" refused)
    };
    const Case cases[] = {
        {"another product under way, A delivered first", "gold_500", Case::Before, "order-B"},
        {"another product under way, A delivered just after it", "gold_500", Case::SameFrame, "order-B"},
        {"another product processed, A delivered after it", "gold_500", Case::After, "order-B"},
        {"the same product: refused while A is open", "gold_100", Case::SameFrame, ""},
    };
    // The preference and store files outlive the restarts.
    const auto persistent = std::filesystem::temp_directory_path() / ("radav_store_orders_" + std::to_string(::getpid()));
    persistentRoot_ = persistent.string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(persistent);
        Reboot();
        InstallStore();
        Init();
        store_->AnswerNextPurchase(Answer::Interrupt());
        iap_->PurchaseClicked("gold_100", "order-A");
        Step();
        EXPECT_TRUE(Purchases().empty());
        EXPECT_EQ(MyIAPManager::UnfinishedOrders(), (Unfinished{{"gold_100", {"order-A"}}}));

        Reboot();  // the app ends during the purchase
        InstallStore();
        store_->HoldRedeliveries(true);
        Init();
        Events();
        if (c.when == Case::Before) store_->DeliverHeld();
        iap_->PurchaseClicked(c.second, "order-B");
        if (c.when == Case::After) Step();
        if (c.when != Case::Before) store_->DeliverHeld();
        Step();
        Step();
        std::map<std::string, std::string> orderOf;  // product -> reported order
        for (const auto& p : Purchases()) {
            if (p["stateCode"] == "0") orderOf[p["productId"]] = p["orderId"];
            else orderOf["failed:" + std::string(p["orderId"])] = p["result"];
        }
        EXPECT_EQ(orderOf["gold_100"], "order-A");
        if (*c.secondOrder) {
            EXPECT_EQ(orderOf[c.second], c.secondOrder);
        } else {
            EXPECT_EQ(orderOf["failed:order-B"], "ExistingPurchasePending");
        }
        EXPECT_TRUE(MyIAPManager::UnfinishedOrders().empty()) << "every order is processed or failed";
        iap_->ConfirmPendingPurchase("gold_100");
        iap_->ConfirmPendingPurchase("gold_500");
        EXPECT_TRUE(store_->UnconfirmedPurchases().empty());
    }
    persistentRoot_.clear();
    Reboot();
    std::filesystem::remove_all(persistent);
}

TEST_F(StoreTest, UnfinishedOrdersAreKeptPerProductBoundedAndReadDefensively) {
    Init();
    Events();
    // Orders whose purchases the store never answers stay unfinished, the newest few per product.
    for (int i = 1; i <= 6; ++i) {
        store_->AnswerNextPurchase(Answer::Silent());
        iap_->PurchaseClicked("gold_100", "order-" + std::to_string(i));
    }
    store_->AnswerNextPurchase(Answer::Silent());
    iap_->PurchaseClicked("gold_500", "order-x");
    store_->AnswerNextPurchase(Answer::Silent());
    iap_->PurchaseClicked("gold_500", "");  // no order: nothing kept
    Step();
    EXPECT_EQ(MyIAPManager::UnfinishedOrders(),
              (Unfinished{{"gold_100", {"order-3", "order-4", "order-5", "order-6"}}, {"gold_500", {"order-x"}}}));

    // A stored text of another shape reads as nothing, its wrong entries are skipped.
    Prefs::SetString(MyIAPManager::kUnfinishedOrdersKey, "[1,2]");
    EXPECT_TRUE(MyIAPManager::UnfinishedOrders().empty());
    Prefs::SetString(MyIAPManager::kUnfinishedOrdersKey, R"({"a":"x","b":[1,"o-b"],"c":[]})");
    EXPECT_EQ(MyIAPManager::UnfinishedOrders(), (Unfinished{{"b", {"o-b"}}}));
}

TEST_F(StoreTest, APendingPurchaseSurvivesARestartAndKeepsItsOrderWhenAnotherOneIsUnderWay) {
    const auto persistent = std::filesystem::temp_directory_path() / ("radav_store_" + std::to_string(::getpid()));
    std::filesystem::remove_all(persistent);
    persistentRoot_ = persistent.string();
    Reboot();
    InstallStore();

    // Run 1: A bought and reported, the server never credits it, the app ends.
    Init();
    Events();
    iap_->PurchaseClicked("gold_100", "order-A");
    Step();
    auto heard = Purchases();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0]["orderId"], "order-A");
    const std::string receiptA = heard[0]["purchase"];

    // Run 2, on the same files: the store holds A back until B is under way.
    Reboot();
    ASSERT_TRUE(std::filesystem::exists(persistent / engine::Preferences::kFileName));
    ASSERT_TRUE(std::filesystem::exists(persistent / store::FakeStore::kFileName));
    InstallStore();
    store_->HoldRedeliveries(true);
    Init();
    Events();
    // A comes again in the frame in which B, just started, is delivered too: A first.
    store_->DeliverHeld();
    iap_->PurchaseClicked("gold_500", "order-B");
    Step();
    heard = Purchases();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0]["productId"], "gold_100");
    EXPECT_EQ(heard[0]["purchase"], receiptA);
    EXPECT_EQ(heard[0]["orderId"], "order-A") << "A keeps its own order";
    EXPECT_EQ(heard[1]["productId"], "gold_500");
    EXPECT_EQ(heard[1]["orderId"], "order-B");
    EXPECT_EQ(iap_->currentOrderId(), "");

    iap_->ConfirmPendingPurchase("gold_100");
    const auto map = StoredMap();
    ASSERT_EQ(map.size(), 1u) << "A's link went with its confirmation";
    EXPECT_EQ(map.begin()->second, "order-B");
    EXPECT_EQ(iap_->pendingOrders, std::vector<std::string>{}) << "only A's entries were pending, and they went";
    ASSERT_EQ(store_->UnconfirmedPurchases().size(), 1u);
    EXPECT_EQ(store_->UnconfirmedPurchases()[0].productId, "gold_500");
    persistentRoot_.clear();
    Reboot();
    std::filesystem::remove_all(persistent);
}

}  // namespace
