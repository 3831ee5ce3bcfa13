// The Google Play and Huawei billing bridges, the Google and Apple sign-in bridges: what each
// operation asks of the Java side, the handles it leaves (none, also on a throw), and the Apple
// result reaching a real Lua handler.

#include "sdk_test_support.h"

#include <nlohmann/json.hpp>

#include "apple/SignInWithApple.h"
#include "engine/Scene.h"
#include "sdk/IAPManager.h"
#include "sdk/SignInBridges.h"

namespace {

using namespace sdktest;

// Adds nothing to the base fixture and exists to give these tests a name of their own.
class BillingTest : public SdkTest {};

TEST_F(BillingTest, EveryOperationOfBothBridgesReachesItsJavaMethod) {
    // The action is the text the fake Java side records: "gp" for the billing class or "sdk" for
    // the SDK object, then the method and its arguments joined by a bar. An init without a key
    // passes an empty second argument, which is why its text ends in a bar.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* action;
    };
    // The same table runs three times: normally, without an SDK object, and off Android. A new
    // operation added here is covered in all three.
    const Case cases[] = {
        {"google init, one text", [] { IAPManager::Instance()->IAPInit(R"(["a","b"])"); }, R"(gp initIAP ["a","b"]|)"},
        {"google init, with key", [] { IAPManager::Instance()->IAPInit("[]", "KEY"); }, "gp initIAP []|KEY"},
        {"google pay", [] { IAPManager::Instance()->IAPPay("p1"); }, "gp initiatePurchaseFlow p1"},
        {"vivo pay", [] { IAPManager::Instance()->IAPVivoPay("v1"); }, "sdk vivoPurchases v1"},
        {"google consume", [] { IAPManager::Instance()->ConsumeProduct("c1"); }, "gp consumeProduct c1"},
        {"google query", [] { IAPManager::Instance()->QueryPurchases(); }, "gp queryPurchases"},
        {"google refresh", [] { IAPManager::Instance()->RefreshLocalPurchases(); }, "gp refreshLocalPurchases"},
        {"huawei init, one text", [] { HuaweiIAPManager::Instance()->IAPInit(R"(["h"])"); }, R"(sdk initIAP ["h"]|)"},
        {"huawei init, with key", [] { HuaweiIAPManager::Instance()->IAPInit("[]", "HK"); }, "sdk initIAP []|HK"},
        {"huawei pay", [] { HuaweiIAPManager::Instance()->IAPPay("p2"); }, "sdk initiatePurchaseFlow p2"},
        {"huawei consume", [] { HuaweiIAPManager::Instance()->ConsumeProduct("c2"); }, "sdk consumeProduct c2"},
        {"huawei query", [] { HuaweiIAPManager::Instance()->QueryPurchases(); }, "sdk queryPurchases"},
        {"huawei refresh", [] { HuaweiIAPManager::Instance()->RefreshLocalPurchases(); }, "sdk refreshLocalPurchases"},
        {"google sign-in", [] { GoogleLoginUtil::GoogleLogin(); }, "sdk googleLogin"},
        {"google sign-out", [] { GoogleLoginUtil::GoogleLogout(); }, "sdk googleLogout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so the comparison also fails when an operation reaches Java twice.
        java::AndroidApp::ClearActions();
        c.call();
        EXPECT_EQ(java::AndroidApp::Actions(), std::vector<std::string>{c.action});
        EXPECT_EQ(HandlesNow(), 0);
    }
    // A null SDK object: the SDK-object calls throw, their handles released; the billing class
    // does not need it.
    java::AndroidApp::Update([](java::AndroidAppState& s) { s.hasSdkObject = false; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        java::AndroidApp::ClearActions();
        // The prefix decides what to expect. Vivo pay is called on IAPManager but goes through the
        // SDK object, so it throws here while the other IAPManager calls still work.
        const bool onSdkObject = std::string(c.action).rfind("sdk ", 0) == 0;
        if (onSdkObject) {
            EXPECT_THROW(c.call(), java::JavaException);
        } else {
            c.call();
        }
        // A call that throws must leave no action behind, so the failure comes before the Java
        // method is reached.
        EXPECT_EQ(java::AndroidApp::Actions().size(), onSdkObject ? 0u : 1u);
        EXPECT_EQ(HandlesNow(), 0);
    }
    // A Java exception in a billing method reaches the caller, the handle released.
    java::JavaScripts::Set(IAPManager::kBillingClass, "consumeProduct",
                           java::JavaScripts::Throw("java.lang.IllegalStateException", "billing client not ready"));
    // Uses the throwing script set just above. The exception must not be swallowed by the bridge,
    // and unwinding still has to release the handle.
    EXPECT_THROW(IAPManager::Instance()->ConsumeProduct("x"), java::JavaException);
    EXPECT_EQ(HandlesNow(), 0);

    // Off Android nothing reaches Java.
    java::AndroidApp::Reset();
    engine::Application::SetPlatform(engine::RuntimePlatform::IPhonePlayer);
    for (const auto& c : cases) c.call();
    EXPECT_TRUE(java::AndroidApp::Actions().empty());
}

TEST_F(BillingTest, EachBridgeIsOneComponentOnItsOwnKeptObject) {
    IAPManager* google = IAPManager::Instance();
    // Asking again returns the same pointer, so no second component is created on repeated access.
    EXPECT_EQ(IAPManager::Instance(), google);
    HuaweiIAPManager* huawei = HuaweiIAPManager::Instance();
    EXPECT_EQ(google->gameObject()->name(), "IAPManager");
    EXPECT_EQ(huawei->gameObject()->name(), "HuaweiIAPManager");
    // Loading a scene normally destroys the objects of the old one, so the bridge must be exempt
    // from that. The step lets the change take effect.
    engine::SceneManager::LoadScene("Next");
    Step();
    EXPECT_EQ(IAPManager::Instance(), google) << "kept across scene loads";
    // Comparing pointers alone would miss a stray duplicate, so the objects of that name are
    // counted too.
    int objects = 0;
    engine::ForEachSceneObject(false, [&](engine::GameObject& o) {
        objects += o.name() == "IAPManager" ? 1 : 0;
        return true;
    });
    EXPECT_EQ(objects, 1);
}

TEST_F(BillingTest, AppleSignInRaisesEveryResultAsTextInItsEntryOrder) {
    auto apple = apple::FakeSignInWithApple::Create();
    // Installed before the first login so that the toolkit talks to the fake, whose answer and
    // login count the test controls.
    apple::SignInWithApple::Install(apple);
    Listen("OnAppleLogin", "apple");
    EXPECT_FALSE(AppleToolkit::IsSupportSignIn()) << "never on Android";
    // Sign-in support depends on the platform, and the check above had to run while it was still
    // Android.
    engine::Application::SetPlatform(engine::RuntimePlatform::IPhonePlayer);
    EXPECT_TRUE(AppleToolkit::IsSupportSignIn());
    EXPECT_EQ(AppleToolkit::Instance(), AppleToolkit::Instance());

    // Leaves just the coming login in the log, as the text below is compared whole.
    log.clear();
    AppleToolkit::Login();
    Step();
    // The info field is JSON carried as text inside JSON, hence the escaped quotes. Comparing text
    // also fixes the order of the entries, which a parsed comparison would ignore.
    EXPECT_EQ(Heard(), R"(apple={"Method":"OnAppleLogin","info":"{\"userId\":\"001234.fake.apple.user\",)"
                       R"(\"email\":\"player@privaterelay.example.com\",\"displayName\":\"Radav Player\",)"
                       R"(\"idToken\":\"fake.id.token\",\"error\":\"\",\"userDetectionStatus\":0}"})");
    EXPECT_TRUE(Logged("Log: Sign in with Apple login has completed."));

    // A failure raises the same event, with "error" filled.
    apple::LoginRecord failed;
    failed.error = "The user canceled the authorization attempt.";
    apple->SetAnswer(failed);
    // This time the login starts from Lua through the instance method, where the first one used
    // the static C++ call. Both count as logins at the end.
    Run("AppleToolkit.Instance:ToLogin()");
    Step();
    const std::string heard = Heard();
    // The heard text begins with "apple=", six characters that are cut off. The outer parse yields
    // info as a string, and a second parse opens that.
    const auto info = nlohmann::json::parse(nlohmann::json::parse(heard.substr(6))["info"].get<std::string>());
    EXPECT_EQ(info["error"], failed.error);
    EXPECT_EQ(info["userId"], "");
    EXPECT_EQ(info["userDetectionStatus"], 1);
    EXPECT_EQ(apple->logins(), 2);
}

TEST_F(BillingTest, ScriptsReachTheBillingBridges) {
    // Instance methods are called with a colon and static ones with a dot. The two IAPInit calls
    // check that the overload is chosen by the number of arguments.
    Run(R"(
        IAPManager.Instance:IAPInit('["s"]')
        IAPManager.Instance:IAPInit('["s"]', "K")
        IAPManager.Instance:IAPVivoPay("v")
        HuaweiIAPManager.Instance:IAPPay("h")
        GoogleLoginUtil.GoogleLogin()
        assert(AppleToolkit.IsSupportSignIn() == false)
    )");
    EXPECT_EQ(java::AndroidApp::Actions(),
              (std::vector<std::string>{R"(gp initIAP ["s"]|)", R"(gp initIAP ["s"]|K)", "sdk vivoPurchases v", "sdk initiatePurchaseFlow h",
                                        "sdk googleLogin"}));
}

// Google Play billing from the scripts: every answer of the store comes back through "SDKMgr" as
// an event the scripts hear, and a purchase stays until it is consumed.
TEST_F(BillingTest, GooglePlayResultsComeBackToTheScriptsThroughSDKMgr) {
    SDKMgr::Instance();  // the Java side's receiver, as the app has it
    Listen("ProductList", "shop");
    Listen("IAP", "shop");
    // Runs a chunk, delivers the answers Java has queued, and returns what the listeners heard.
    // Without the middle step the answers would still be waiting and the result would be empty.
    auto ask = [this](const std::string& chunk) {
        Run(chunk);
        TakeJavaAnswers();
        return Heard();
    };
    // A failed purchase still carries the order id of the request, so the scripts can match the
    // answer to the order.
    EXPECT_EQ(ask("IAPManager.Instance:IAPPay('{\"productId\":\"gem1\",\"orderId\":\"o0\"}')"),
              R"(shop={"Method":"IAP","stateCode":"-1","result":"ProductUnavailable","orderId":"o0"})")
        << "before the store knows the product";
    // A product list that cannot be parsed is answered like one with no products, through the
    // normal event and without an exception.
    EXPECT_EQ(ask("IAPManager.Instance:IAPInit('not json')"),
              R"(shop={"Method":"ProductList","stateCode":"-1","result":"NoProductsAvailable"})");
    // This also makes gem1 and gem2 known to the store. The purchases below need it, or they would
    // end as ProductUnavailable.
    EXPECT_EQ(ask(R"(IAPManager.Instance:IAPInit('["gem1","gem2"]', 'KEY'))"),
              R"(shop={"Method":"ProductList","stateCode":"0","dataList":[{"id":"gem1"},{"id":"gem2"}]})");

    // Purchased has to stay last: it leaves an open purchase behind, and the queries after the
    // loop rely on finding exactly that one.
    struct Row {
        java::GoogleBillingAnswer answer;
        const char* heard;
    } rows[] = {
        {java::GoogleBillingAnswer::Cancelled, R"(shop={"Method":"IAP","stateCode":"1","result":"User Purchase Cancel.","orderId":"o1"})"},
        {java::GoogleBillingAnswer::Failed, R"(shop={"Method":"IAP","stateCode":"-1","result":"PaymentDeclined","orderId":"o1"})"},
        {java::GoogleBillingAnswer::Silent, ""},
        {java::GoogleBillingAnswer::Purchased,
         R"(shop={"Method":"IAP","stateCode":"0","purchase":"{\"productId\":\"gem2\",\"purchaseToken\":\"gp-token-1\",\"orderId\":\"o1\"}","productId":"gem2","orderId":"o1"})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.answer));
        // Sets how the store will react before the purchase is asked for. The Silent row expects
        // no event at all.
        java::AndroidApp::Update([&](java::AndroidAppState& s) { s.billingAnswer = row.answer; });
        EXPECT_EQ(ask("IAPManager.Instance:IAPPay('{\"productId\":\"gem2\",\"orderId\":\"o1\"}')"), row.heard);
    }
    // The purchase is answered again until it is consumed.
    const std::string again = ask("IAPManager.Instance:QueryPurchases()");
    // The purchase is nested as text, so its quotes appear escaped in what is heard, and the
    // search text has to include the backslashes.
    EXPECT_NE(again.find(R"("purchaseToken\":\"gp-token-1\")"), std::string::npos) << again;
    // Refreshing repeats the open purchase in the same form as the query, and neither of them uses
    // it up.
    EXPECT_EQ(ask("IAPManager.Instance:RefreshLocalPurchases()"), again);
    // Consuming takes the token, not the product id, and raises no event. The next query staying
    // empty is the sign that it worked.
    EXPECT_EQ(ask("IAPManager.Instance:ConsumeProduct('{\"purchaseToken\":\"gp-token-1\"}')"), "");
    EXPECT_EQ(ask("IAPManager.Instance:QueryPurchases()"), "");
}

}  // namespace
