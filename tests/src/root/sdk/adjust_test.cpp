// The attribution bridge through the Adjust stand-in, with real LuaJIT receiving the attribution.

#include <algorithm>

#include "core/AppConst.h"
#include "engine/DeviceFacts.h"
#include "engine/Preferences.h"
#include "outside_services_fixture.h"
#include "sdk/AdjustToolKit.h"
#include "root/RadavClientBoot.h"

namespace {

// The Lua host, the log uploads and localisation reach the subsystems as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

using namespace sdktest;
using Params = std::vector<std::pair<std::string, std::string>>;

class AdjustTest : public OutsideServicesTest {
protected:
    // A bridge of its own, started on the fake (the scripts may make one too).
    std::shared_ptr<AdjustToolKit> Started() {
        // Stepping after Init lets the answers to the start's own requests come in before the
        // caller uses the bridge. The advertising id test depends on this to find the id at once.
        auto kit = std::make_shared<AdjustToolKit>();
        kit->Init();
        Step();
        return kit;
    }
};

TEST_F(AdjustTest, TheServiceStartsWithTheAppTokenAndItsConfiguration) {
    // Fatal on purpose: calling back() on an empty list is undefined.
    ASSERT_FALSE(adjust_->started().empty()) << "the root object's start-up started it";
    const services::AdjustConfig& config = adjust_->started().back();
    EXPECT_EQ(config.appToken, "adj-token");
    EXPECT_EQ(config.environment, services::AdjustEnvironment::Production);
    EXPECT_EQ(config.logLevel, services::AdjustLogLevel::Verbose);
    EXPECT_FALSE(config.allowSuppressLogLevel);
    EXPECT_FALSE(config.sendInBackground);
    EXPECT_TRUE(config.launchDeferredDeeplink);
    EXPECT_EQ(config.fbAppId, "fb-app");
    // Both callbacks must be set before the start, since the service has no other route shown here
    // for handing attributions and links to the bridge.
    EXPECT_TRUE(config.attributionCallback && config.deferredDeeplinkCallback);
    EXPECT_NE(engine::GameObject::Find("Adjust"), nullptr);

    // The environment is chosen while the bridge starts, so debug mode has to be on before
    // Started. It is a static setting and is switched off again for the tests that follow.
    ScriptFramework::AppConst::SetDebugMode(true);
    Started();
    // The list is read afresh because the second start may have moved its elements, which would
    // leave the reference config dangling.
    EXPECT_EQ(adjust_->started().back().environment, services::AdjustEnvironment::Sandbox);
    ScriptFramework::AppConst::SetDebugMode(false);
}

TEST_F(AdjustTest, EventsFollowTheValueRule) {
    auto kit = Started();
    // The test compares a difference, so errors logged during start-up do not count.
    const int errorsBefore = Count("Error: ");
    // Of the seven calls two become events and four log an error. This one, with empty text, does
    // neither.
    kit->RecordEvent("tok0", "");
    // The value must be a plain number with a point, whatever the locale: "4.99" passes, while
    // "4,99", "1,000.5" and the leading blank are refused together with their whole event.
    kit->RecordEvent("tok1", R"({"Value":"4.99","Symbol":"EUR","slot":"a"})");
    kit->RecordEvent("tok2", R"({"Value":"4,99","Symbol":"EUR"})");
    kit->RecordEvent("tok3", R"({"Value":"1,000.5","Symbol":"EUR"})");
    kit->RecordEvent("tok4", R"({"Value":"-1.5e2","Symbol":"USD"})");
    kit->RecordEvent("tok5", R"({"Value":" 4.99","Symbol":"USD"})");
    kit->RecordEvent("tok6", "{broken");
    ASSERT_EQ(adjust_->events().size(), 2u);
    const auto& first = adjust_->events()[0];
    EXPECT_EQ(first.eventToken, "tok1");
    EXPECT_EQ(first.revenue, (std::make_pair(4.99, std::string("EUR"))));
    // Value and Symbol set the revenue and still travel as callback parameters, in the order of
    // the JSON text.
    EXPECT_EQ(first.callbackParameters, (Params{{"Value", "4.99"}, {"Symbol", "EUR"}, {"slot", "a"}}));
    EXPECT_TRUE(first.partnerParameters.empty()) << "no e-mail given";
    // A sign and an exponent are accepted: -1.5e2 is -1.5 times 100, so -150.
    EXPECT_EQ(adjust_->events()[1].revenue, (std::make_pair(-150.0, std::string("USD"))));
    EXPECT_EQ(Count("Error: ") - errorsBefore, 4) << "the comma, the group separator, the blank and the broken text";
}

TEST_F(AdjustTest, TheEmailIsHashedLowerCased) {
    auto kit = Started();
    // sha256("player@example.com")
    const std::string known = "46b06dcd1ce7d8bdf29ce2677575bd21fd7b3879416d5b810dcc78b77e932b02";
    // The fixed digest pins the hash itself. The comparison of the two INFO addresses would hold
    // for any hash taken after lower-casing.
    EXPECT_EQ(AdjustToolKit::HashEmail("player@example.com"), known);
    EXPECT_EQ(AdjustToolKit::HashEmail("Player@EXAMPLE.com"), known);
    // Lower-casing is Unicode's own, not the locale's: a capital I becomes i, the dotted capital
    // İ becomes "i̇" in every locale.
    EXPECT_EQ(AdjustToolKit::HashEmail("INFO@X.COM"), AdjustToolKit::HashEmail("info@x.com"));
    // Logging the address sends no event. The bridge keeps its hash and adds it as "em" to the
    // events recorded afterwards.
    kit->AdjustLogEmail("Player@Example.COM");
    // An object without Value and Symbol is still sent as an event.
    kit->RecordEvent("buy", R"({"k":"v"})");
    ASSERT_EQ(adjust_->events().size(), 1u);
    EXPECT_EQ(adjust_->events()[0].partnerParameters, (Params{{"em", known}}));
}

TEST_F(AdjustTest, TwoAdvertisingIdCallsSendOneRequest) {
    // Has to be set before Started, because the start itself asks for the advertising id and must
    // find the service silent.
    adjust_->googleAdIdSilent = true;
    auto kit = Started();
    const int before = adjust_->googleAdIdQueries();
    EXPECT_EQ(kit->GetGAID(), "");
    EXPECT_EQ(kit->GetGAID(), "");
    EXPECT_EQ(adjust_->googleAdIdQueries(), before) << "the start's request is still under way";

    adjust_->googleAdIdSilent = false;
    // A second bridge is needed, as the first one is still waiting for an answer that does not
    // come.
    auto other = Started();
    const std::string device = engine::Device::Facts().advertisingId;  // the device's advertising id
    EXPECT_EQ(other->GetGAID(), device);
    const int queries = adjust_->googleAdIdQueries();
    EXPECT_EQ(other->GetGAID(), device);
    EXPECT_EQ(adjust_->googleAdIdQueries(), queries) << "cached: no more requests";
    EXPECT_TRUE(LoggedWith("Log: Attribution getgaid-" + device));
    // Unlike the advertising id, the device id is not answered from a cache, so the query count
    // rises by one per call.
    const int adids = adjust_->adidQueries();
    EXPECT_EQ(other->GetAdid(), "3f2a9c1b7e6d5a4b3c2d1e0f9a8b7c6d");
    EXPECT_EQ(adjust_->adidQueries(), adids + 1) << "the device id is asked for on every call";
}

TEST_F(AdjustTest, AnAttributionBeforeTheScriptsIsCachedAndLaterOnesReachThem) {
    services::AdjustAttribution a;
    a.trackerToken = "abc123";
    a.network = "Organic";
    a.jsonResponse = {{"adid", "x"}};
    // No script module yet: cached only.
    root_->RemoveAllModules();
    lua_.reset();
    native_.reset();
    auto kit = Started();
    adjust_->DeliverAttributionChanged(a);
    Step();
    const std::string json = kit->GetAttribution();
    // rfind with position 0 is a test for the beginning of the text. It fixes the field order and
    // shows that an unset tracker name is written as an empty string.
    EXPECT_EQ(json.rfind(R"({"TrackerToken":"abc123","TrackerName":"","Network":"Organic",)", 0), 0u) << json;
    // The service's own response is nested as a JSON object, not as quoted text.
    EXPECT_NE(json.find(R"("JsonResponse":{"adid":"x"},"FbInstallReferrer":"")"), std::string::npos) << json;

    // The scripts arrive; GetAttribution answers from the cache and does not call them.
    lua_ = std::make_shared<LuaModule>();
    root_->AddModule(lua_);
    ASSERT_TRUE(lua_->Initialize(*root_));
    // The handler collects what it is given, and Seen joins it with bars, so one string shows how
    // many calls came and in what order.
    Run(R"(LuaAPI = LuaAPI or {}
LuaAPI.Adjust = { seen = {} }
function LuaAPI.Adjust.OnAttributionChanged(json) LuaAPI.Adjust.seen[#LuaAPI.Adjust.seen + 1] = json end
function Seen() return table.concat(LuaAPI.Adjust.seen, "|") end)");
    auto seen = [&] { return lua_->lua()->GetFunction("Seen").Invoke<std::string>(); };
    const int queries = adjust_->attributionQueries();
    EXPECT_EQ(kit->GetAttribution(), json);
    EXPECT_EQ(adjust_->attributionQueries(), queries);
    Step();
    // Still empty after a step: the attribution cached before the scripts existed is not replayed
    // to them.
    EXPECT_EQ(seen(), "");
    a.campaign = "spring";
    adjust_->DeliverAttributionChanged(a);
    // An empty delivery must neither reach the scripts nor replace anything. The expected text
    // below is one JSON without a bar, so an additional call would break the comparison.
    adjust_->DeliverAttributionChanged(std::nullopt);
    Step();
    EXPECT_EQ(seen(), AdjustToolKit::AttributionJson(a));
    EXPECT_TRUE(LoggedWith("Log: Attribution changed-" + AdjustToolKit::AttributionJson(a)));
}

TEST_F(AdjustTest, DeepLinksAreStoredAndRaised) {
    Listen("onAdJustDeepLink", "dl");
    Started();
    adjust_->DeliverDeferredDeeplink("radav://invite/7");
    Step();
    EXPECT_EQ(engine::Preferences::GetString("AdjustDeepLink"), "radav://invite/7");
    EXPECT_EQ(Heard(), R"(dl={"Method":"onAdJustDeepLink","deepLink":"radav://invite/7"})");
    // A link that launched the app is picked up during the start, so it is set before the next
    // bridge is made.
    adjust_->launchDeeplink = "radav://open/1";
    Started();
    EXPECT_EQ(engine::Preferences::GetString("AdjustDeepLink"), "radav://open/1");
    // A link that arrives while the app runs is handed on to the service. The check searches the
    // list, since earlier links may be in it too.
    adjust_->ActivateWithDeeplink("radav://later/2");
    Step();
    const auto& links = adjust_->processedDeeplinks();
    EXPECT_NE(std::find(links.begin(), links.end(), "radav://later/2"), links.end());
}

TEST_F(AdjustTest, AnEmptyAppTokenIsRefusedByTheService) {
    const auto before = adjust_->started().size();
    services::AdjustConfig config;
    // Goes to the service directly, without the bridge, with a configuration whose token was never
    // filled in.
    adjust_->Start(config);
    EXPECT_EQ(adjust_->started().size(), before);
    EXPECT_EQ(adjust_->refusedStarts(), 1);
}

// The shipped settings hold the key with an empty value: the service refuses the start, and a
// service that did not start answers no query, so the scripts get what the bridge has cached.
class ShippedEmptyTokenTest : public OutsideServicesTest {
protected:
    // Set in the constructor because googletest runs SetUp after it, so the key is in place before
    // the services start.
    ShippedEmptyTokenTest() { keys_["adjustAppKey"] = ""; }
};

TEST_F(ShippedEmptyTokenTest, AServiceThatDidNotStartAnswersNothingThroughTheBridge) {
    // The id and the attribution come back as empty strings but the device id as nil, hence the
    // tostring: joining nil with ".." would raise an error in Lua.
    const char* ask = R"(local kit = SDKBehaviour_AdjustToolKit.Instance
answers = kit:GetGAID() .. "|" .. tostring(kit:GetAdid()) .. "|" .. kit:GetAttribution())";
    Run(ask);
    // Several steps leave room for a late answer before the scripts ask again.
    for (int i = 0; i < 3; ++i) Step();
    Run(ask);  // later: still nothing came back
    EXPECT_EQ(lua_->lua()->Get("answers").As<std::string>(), "|nil|");
    EXPECT_TRUE(adjust_->started().empty());
    EXPECT_FALSE(LoggedWith("Attribution getgaid-"));
    EXPECT_FALSE(LoggedWith("Attribution getadid-"));

    // The same queries straight to the service: counted, never answered.
    int answers = 0;
    adjust_->GetGoogleAdId([&](const std::string&) { ++answers; });
    adjust_->GetAdid([&](const std::string&) { ++answers; });
    adjust_->GetAttribution([&](const std::optional<services::AdjustAttribution>&) { ++answers; });
    Step();
    EXPECT_EQ(answers, 0);
}

class NoTokenTest : public OutsideServicesTest {
protected:
    // Here the key is absent altogether, while the test above has it present but empty. With it
    // absent the service is not even asked to start.
    NoTokenTest() { keys_.erase("adjustAppKey"); }
};

TEST_F(NoTokenTest, WithoutTheAppTokenNothingStarts) {
    EXPECT_TRUE(adjust_->started().empty());
    AdjustToolKit kit;
    kit.Init();
    kit.RecordEvent("tok", R"({"a":"b"})");
    EXPECT_EQ(kit.GetGAID(), "");
    Step();
    EXPECT_TRUE(adjust_->events().empty());
    EXPECT_EQ(adjust_->googleAdIdQueries(), 0);
    // The object that a normal start creates is missing too, so the bridge stops before building
    // anything.
    EXPECT_EQ(engine::GameObject::Find("Adjust"), nullptr);
}

}  // namespace
