// The Firebase bridge and its messaging side through the Firebase stand-in, with real LuaJIT
// hearing the events.

#include <algorithm>

#include "engine/Permission.h"
#include "engine/Preferences.h"
#include "outside_services_fixture.h"
#include "sdk/FirebaseMessageUtil.h"
#include "sdk/FirebaseUtils.h"

namespace {

using namespace sdktest;
using services::ShortLinkResult;

// Adds a shortcut to the messaging singleton and no state of its own. Tests feed firebase_ with
// tokens, messages or links, call Step() to let the queued work run, then look at the log, the
// singletons or what the Lua listeners heard.
class FirebaseTest : public OutsideServicesTest {
protected:
    FirebaseMessageUtil& Messages() { return *FirebaseMessageUtil::Instance(); }
};

TEST_F(FirebaseTest, TheDependencyCheckSwitchesAnalyticsAndTheReportsOn) {
    // No start call appears here: the base fixture has already run the start and its dependency
    // check by the time the body begins.
    EXPECT_TRUE(FirebaseUtils::isSuccess);
    EXPECT_TRUE(Messages().isSuccess);
    // Counted first so that errors logged during the start don't spoil the difference taken at the
    // end.
    const int errorsBefore = Count("Error: ");
    FirebaseUtils::FirebaseLoginEvent("method", "guest");
    FirebaseUtils::FirebaseLogEvent("level", "n", std::int64_t{3});
    FirebaseUtils::FirebaseLogEvent("score", "s", 2.5);
    FirebaseUtils::FirebaseCharge(4.99, "USD");
    FirebaseUtils::LogEvent("opened", "");
    FirebaseUtils::LogEvent("shop", R"({"tab":"gems","from":"lobby"})");
    FirebaseUtils::LogEvent("broken", "not json");
    // Value types must survive: 3 stays a 64-bit integer and 2.5 a double. An empty text gives an
    // event without parameters, JSON members become string parameters in the order written, and
    // "broken" yields no event at all.
    const std::vector<services::AnalyticsEvent> expected = {
        {"login", {{"method", std::string("guest")}}},
        {"level", {{"n", std::int64_t{3}}}},
        {"score", {{"s", 2.5}}},
        {"purchase", {{"price", 4.99}, {"currency", std::string("USD")}}},
        {"opened", {}},
        {"shop", {{"tab", std::string("gems")}, {"from", std::string("lobby")}}},
    };
    EXPECT_EQ(firebase_->events(), expected);
    EXPECT_EQ(Count("Error: ") - errorsBefore, 1) << "the text that is not JSON is logged once";
}

TEST_F(FirebaseTest, TheAppIdFollowsTheServerCode) {
    Messages().InitializeFirebase();
    // Case doesn't matter for pt and es. The es code is the one that leads to fcm-mx, while mx
    // itself is unknown and gives an empty id, as br does. An empty or absent code falls back to
    // fcm-test.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"PT", "fcm-pt"}, {"pt", "fcm-pt"}, {"es", "fcm-mx"}, {"ES", "fcm-mx"}, {"mx", ""}, {"br", ""}, {"", "fcm-test"},
        {std::nullopt, "fcm-test"}};
    for (const auto& [code, id] : cases) EXPECT_EQ(Messages().GetAppIdByServer(code), id) << code.value_or("(none)");
}

TEST_F(FirebaseTest, TheValidatorNamesTheEmptyValuesInOrder) {
    using Map = std::vector<std::pair<std::string, std::optional<std::string>>>;
    // The template arguments are spelled out because they can't be deduced from nullptr.
    const auto none = FirebaseMessageUtil::CheckMap<std::string, std::string>(nullptr);
    EXPECT_EQ(none.second, "The dictionary object is null");
    Map one = {{"a", "1"}, {"b", ""}};
    EXPECT_EQ(FirebaseMessageUtil::CheckMap(&one).second, "The following key values are empty: b");
    // Both an absent value and an empty string count as empty, and the names follow the order of
    // the entries, so c comes before b.
    Map two = {{"c", std::nullopt}, {"a", "1"}, {"b", ""}};
    EXPECT_EQ(FirebaseMessageUtil::CheckMap(&two).second, "The following key values are empty: c, b");
    // For a non-string value only absence counts: the 0 under key 1 passes, and key 2 is named.
    std::vector<std::pair<int, std::optional<int>>> numbers = {{1, 0}, {2, std::nullopt}};
    EXPECT_EQ(FirebaseMessageUtil::CheckMap(&numbers).second, "The following key values are empty: 2");
    Map fine = {{"a", "1"}};
    EXPECT_TRUE(FirebaseMessageUtil::CheckMap(&fine).first);

    // The check comes before any sending, so the warning can be read without a Step(). Here device
    // has a value, which leaves token and os in the order of the JSON text.
    Messages().EquipmentPost("http://127.0.0.1:1/device", R"({"device":"x","token":"","os":""})");
    EXPECT_TRUE(Logged("Warning: Equipment reporting failed: The following key values are empty: token, os"));
    Messages().SubscribeTopic(R"({"t1":""})");
    EXPECT_TRUE(Logged("Warning: Failed to subscribe to the topic: The following key values are empty: t1"));
    // A JSON array has no keys to check; this reaches the caller as an exception instead of a
    // logged warning.
    EXPECT_THROW(Messages().EquipmentPost("http://127.0.0.1:1/device", "[1]"), std::exception);
}

TEST_F(FirebaseTest, TopicsAreSubscribedInOrderAndAFailureIsLogged) {
    // The failing topic sits between two good ones, so the test also shows that "es" is still
    // subscribed after "vip" fails.
    firebase_->failingTopics["vip"] = "topic quota exceeded";
    Messages().SubscribeTopic(R"({"a":"news","b":"vip","c":"es"})");
    Step();
    EXPECT_EQ(firebase_->subscribedTopics(), (Lines{"news", "es"}));
    EXPECT_TRUE(Logged("Warning: Failed to subscribe to the topic: topic quota exceeded"));
}

TEST_F(FirebaseTest, TheTokenIsKeptButNeverLoggedAndTraceIdsFollowTheMessages) {
    firebase_->DeliverToken("tok-SECRET-123");
    firebase_->DeliverMessage({{{"title", "hi"}, {"traceId", "tr-1"}}});
    Step();
    EXPECT_EQ(Messages().fcmToken, "tok-SECRET-123");
    // The log keeps the label checked below but must not hold the token's value anywhere.
    EXPECT_EQ(Count("tok-SECRET-123"), 0);
    EXPECT_TRUE(Logged("Log: Received FCM Registration Token: "));
    EXPECT_EQ(Messages().traceId(), "tr-1");
    firebase_->DeliverMessage({{{"title", "no trace"}}});
    Step();
    EXPECT_EQ(Messages().traceId(), "tr-1") << "a message without a trace id keeps the stored one";
}

TEST_F(FirebaseTest, TheServiceHandsOutATokenAfterItStartsAndMayChangeItLater) {
    // The token is handed out by queued work, so this Step() has to run before token() is read.
    Step();
    const std::string first = firebase_->token();
    ASSERT_FALSE(first.empty()) << "the start made the device's token";
    // Runs the Lua line afresh on each call, so it reads the field as it is now and would expose a
    // binding that had cached the first token.
    auto scriptToken = [this] {
        Run("token = FirebaseMessageUtil.Instance.fcmToken");
        return lua_->lua()->Get("token").As<std::string>();
    };
    EXPECT_EQ(scriptToken(), first);
    firebase_->RefreshToken();
    Step();
    EXPECT_NE(firebase_->token(), first);
    EXPECT_EQ(scriptToken(), firebase_->token());
    EXPECT_EQ(Count(first), 0) << "tokens are never logged";

    // A handler added after the start hears the current token; a service that did not start
    // hands out none.
    std::vector<std::string> heard;
    firebase_->AddTokenReceived([&](const std::string& t) { heard.push_back(t); });
    // A second, separate service that shares the handler's list; the "off:" prefix would show
    // which of the two had called.
    services::FakeFirebase off;
    // The status must be set before the check runs, since the check's outcome decides whether this
    // service makes a token.
    off.dependencyStatus = services::DependencyStatus::UnavailableMissing;
    off.AddTokenReceived([&](const std::string& t) { heard.push_back("off:" + t); });
    off.CheckAndFixDependencies(nullptr);
    Step();
    // One entry, the refreshed token: the late handler missed the first token, and the service
    // that failed its check added nothing.
    EXPECT_EQ(heard, (std::vector<std::string>{firebase_->token()}));
    EXPECT_EQ(off.token(), "");
}

TEST_F(FirebaseTest, TheNotificationPermissionIsAskedForAboveApiLevel32Only) {
    for (int level : {32, 33}) {
        SCOPED_TRACE(level);
        java::AndroidApp::Update([level](java::AndroidAppState& s) { s.apiLevel = level; });
        // Requests pile up in shared state, so they are cleared per level; the size then reads 0
        // for 32 and 1 for 33.
        engine::Permission::ClearRequests();
        Messages().RequestNotificationPermission();
        EXPECT_EQ(engine::Permission::Requests().size(), level > 32 ? 1u : 0u);
    }
    // The API level is still 33 from the last pass of the loop, so an empty list now comes from
    // the grant and not from the level.
    engine::Permission::Grant(FirebaseMessageUtil::kNotificationPermission);
    engine::Permission::ClearRequests();
    Messages().RequestNotificationPermission();
    EXPECT_TRUE(engine::Permission::Requests().empty()) << "already granted";
}

TEST_F(FirebaseTest, AReceivedLinkIsStoredBeforeTheScriptsHearOfIt) {
    Listen("OnReceivedDeepLink", "link");
    std::string storedAtEvent;
    // The sink reads the preference at the moment the event passes through, which is what proves
    // the order; reading it after Step() would pass for either order. It then forwards the event
    // so the Lua listener still hears it.
    NativeUtils::SetSink([&](const std::string& json) {
        storedAtEvent = engine::Preferences::GetString(FirebaseUtils::kReceivedLinkKey);
        SDKMgr::Instance()->AndroidNotifyHandle(json);
    });
    firebase_->ReceiveDynamicLink("https://radav.page.link/abc?x=1");
    Step();
    // The sink holds a reference to the local storedAtEvent, so it must be removed before the test
    // returns.
    NativeUtils::SetSink({});
    EXPECT_EQ(storedAtEvent, "https://radav.page.link/abc?x=1");
    EXPECT_EQ(Heard(), R"(link={"Method":"OnReceivedDeepLink","url":"https://radav.page.link/abc?x=1"})");
}

TEST_F(FirebaseTest, ShortLinksReportTheirOutcomeAsErrorCodes) {
    Listen("OnCreateDeepLink", "made");
    const std::string description =
        R"({"url":"https://radav.example/invite","DomainUriPrefix":"https://radav.page.link","AndroidMinimumVersion":"0",)"
        R"("Title":"Join","Description":"Play with me"})";
    // The answers are used up in order, one per request, and come out as error 0, 1 and 2. The
    // first also carries two warnings, which feed the log lines checked below.
    firebase_->shortLinkAnswers = {ShortLinkResult{ShortLinkResult::Outcome::Done, "https://radav.page.link/x1", {"w1", "w2"}, {}},
                                   ShortLinkResult{ShortLinkResult::Outcome::Cancelled, {}, {}, {}},
                                   ShortLinkResult{ShortLinkResult::Outcome::Failed, {}, {}, "quota"}};
    // True means the request was accepted, not that it worked: the cancelled and the failed one
    // return true as well, and their outcome arrives as an event after Step().
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FirebaseUtils::Instance()->CreateAndDisplayShortLinkAsync(description));
    Step();
    EXPECT_EQ(Heard(), R"(made={"Method":"OnCreateDeepLink","url":"https://radav.page.link/x1","error":0}|)"
                       R"(made={"Method":"OnCreateDeepLink","error":1}|made={"Method":"OnCreateDeepLink","error":2})");
    EXPECT_TRUE(Logged("Log: Generated short link warnings count:2"));
    EXPECT_TRUE(Logged("Log: Warnings:\n  w1\n  w2"));
    EXPECT_TRUE(Logged("Log: Short link creation failed quota"));
    ASSERT_EQ(firebase_->shortLinkRequests().size(), 3u);
    EXPECT_TRUE(firebase_->shortLinkRequests()[0].options.pathLength == services::DynamicLinkPathLength::Short);

    // With the flag off the call returns false and reports error 3 at once, without a Step(). The
    // request count stays at 3, so the service was not asked.
    FirebaseUtils::isSuccess = false;
    EXPECT_FALSE(FirebaseUtils::Instance()->CreateAndDisplayShortLinkAsync(description));
    // Heard() hands over what came since its last call, so the three earlier events are absent
    // here.
    EXPECT_EQ(Heard(), R"(made={"Method":"OnCreateDeepLink","error":3})");
    EXPECT_EQ(firebase_->shortLinkRequests().size(), 3u);
    FirebaseUtils::FirebaseLogEvent("ignored", "a", "b");
    EXPECT_TRUE(firebase_->events().empty());
}

TEST_F(FirebaseTest, LinkComponentsTakeTheAndroidAndIOSPartsOnlyWhenAsked) {
    engine::Application::SetIdentifier("com.radav.game");
    const std::string base = R"("url":"https://radav.example/i","DomainUriPrefix":"https://radav.page.link","Title":"T","Description":"D")";
    // The flags say which optional parts should be present once extra is added to the base
    // description.
    struct Case {
        std::string extra;
        bool android;
        bool ios;
        bool image;
    };
    // The minimum version switches each platform part on. For Android "0" and the unparsable "abc"
    // leave it out, while "12" brings it in; for iOS "0" leaves it out and "1.2" brings it in. The
    // image depends on ImageUrl alone.
    const Case cases[] = {
        {R"("AndroidMinimumVersion":"0")", false, false, false},
        {R"("AndroidMinimumVersion":"abc")", false, false, false},
        {R"("AndroidMinimumVersion":"12","AndroidFallbackUrl":"https://f.example")", true, false, false},
        {R"("AndroidMinimumVersion":"0","IOSMinimumVersion":"0")", false, false, false},
        {R"("AndroidMinimumVersion":"0","IOSMinimumVersion":"1.2","IOSFallbackUrl":"i","IOSCustomScheme":"s","IOSIPadFallbackUrl":"p","ImageUrl":"https://img")",
         false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const auto got = FirebaseUtils::Instance()->CreateDynamicLinkComponents("{" + base + "," + c.extra + "}");
        EXPECT_EQ(got.link, "https://radav.example/i");
        EXPECT_EQ(got.androidParameters.has_value(), c.android);
        if (c.android) {
            // The package name comes from the application identifier, not from the JSON, and the
            // version text "12" has become the number 12.
            EXPECT_EQ(*got.androidParameters, (services::AndroidParameters{"com.radav.game", "https://f.example", 12}));
        }
        EXPECT_EQ(got.iosParameters.has_value(), c.ios);
        if (c.ios) {
            // The identifier fills two fields here, and the iOS version stays text, so "1.2" is
            // kept as written.
            EXPECT_EQ(*got.iosParameters, (services::IOSParameters{"com.radav.game", "i", "s", "1.2", "com.radav.game", "p"}));
        }
        // Title and Description are in the base text, so the social part is there for all five
        // cases, with or without an image.
        ASSERT_TRUE(got.socialMetaTagParameters.has_value());
        EXPECT_EQ(got.socialMetaTagParameters->imageUrl.has_value(), c.image);
    }
    // This description has no DomainUriPrefix, Title or Description, and the caller gets an
    // exception instead of half-filled components.
    EXPECT_THROW(FirebaseUtils::Instance()->CreateDynamicLinkComponents(R"({"url":"u","AndroidMinimumVersion":"1"})"), std::exception);
}

TEST_F(FirebaseTest, TheAppInstanceIdArrivesAsAnEvent) {
    Listen("OnGetAnalyticsInstanceID", "id");
    // Nothing is returned here; the id comes back through the event queue, with error 0 marking
    // success.
    FirebaseUtils::Instance()->FirebaseGetInstanceId();
    Step();
    EXPECT_EQ(Heard(), R"(id={"Method":"OnGetAnalyticsInstanceID","id":"a1b2c3d4e5f60718293a4b5c6d7e8f90","error":0})");
}

TEST_F(FirebaseTest, AFailedDependencyCheckKeepsEverythingOff) {
    // A fresh start with a check that fails.
    FirebaseUtils::ResetForTests();
    auto failing = std::make_shared<services::FakeFirebase>();
    failing->dependencyStatus = services::DependencyStatus::UnavailableUpdaterequired;
    // The failing service has to be installed after the reset and before OnInit(), which starts
    // the check against whatever is installed. The test keeps its own shared pointer to inspect
    // the service afterwards.
    services::InstallFirebase(failing);
    FirebaseUtils::Instance()->OnInit();
    Step();
    EXPECT_TRUE(Logged("Error: Could not resolve all Firebase dependencies: UnavailableUpdaterequired"));
    EXPECT_FALSE(FirebaseUtils::isSuccess);
    EXPECT_FALSE(Messages().isSuccess);
    // Analytics calls stay harmless after a failed start: the event is dropped and the service
    // records nothing.
    FirebaseUtils::LogEvent("x", "");
    EXPECT_TRUE(failing->events().empty());
    Messages().NotificationClickPost("http://127.0.0.1:1/click");
    EXPECT_TRUE(Logged("Warning: The device failed to report notification and the SDK was not successfully initialized"));
    // Handlers are registered once the check has passed, so a failed one must leave the count at
    // zero.
    EXPECT_EQ(failing->handlerCount(), 0) << "no link or message handler registered";
}

}  // namespace
