// The Facebook bridge and its wrapper against the in-process service, whose Graph requests go
// to a local HTTP server on 127.0.0.1; the results reach real Lua handlers.

#include "sdk_test_support.h"

#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/Assets.h"
#include "engine/GameObject.h"
#include "facebook/FacebookService.h"
#include "sdk/FBToolKit.h"
#include "sdk/FBWrapper.h"
#include "platform/engine/support/local_server.h"

namespace {

using namespace sdktest;
using Json = nlohmann::json;

// What the local server saw of one request, reduced to the things the tests compare.
struct Seen {
    std::string method;
    std::string target;  // path and query
    std::string body;
    std::string authorization;
    std::vector<std::string> parts;  // "name|filename|content-type|first bytes"
};

// Plays the Graph host: it records each request before answering it with a fixed text or picture.
// Requests arrive on the server's threads while the test thread reads the list, so both sides take
// the mutex.
class GraphHost {
public:
    // The routes and the picture are prepared before the server starts, so no request can meet a
    // half-built host.
    GraphHost() {
        auto& s = server_.server();
        // Shared by the three routes, each of which keeps its own copy of the lambda and calls it
        // first.
        auto record = [this](const httplib::Request& req) {
            Seen seen{req.method, req.target, req.body, req.get_header_value("Authorization"), {}};
            // The parts in the order they were sent.
            std::vector<std::pair<std::size_t, std::string>> ordered;
            for (const auto& [name, file] : req.files) {
                // The parsed parts are grouped by name, which loses the order of sending. It is
                // recovered from where each name stands in the raw body, and sorting by that
                // position puts the parts back in sequence.
                const std::size_t at = req.body.find("name=\"" + name + "\"");
                // Four bytes are enough to recognise the content: the message hello wall is
                // recorded as hell, and a PNG by its signature.
                ordered.emplace_back(at, name + "|" + file.filename + "|" + file.content_type + "|" + file.content.substr(0, 4));
            }
            std::sort(ordered.begin(), ordered.end());
            for (auto& [at, text] : ordered) seen.parts.push_back(text);
            // The lock is taken only once the record is complete, so parsing a large body does not
            // hold up a reader.
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(seen));
        };
        s.Get(".*", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // The order of these tests matters. Pictures are recognised by path alone, then the id
            // query by the full target with its parameters. A longer field list such as
            // /me?fields=id,name therefore falls through to the full user answer.
            if (req.path.find("/picture") != std::string::npos) {
                res.set_content(png_, "image/png");
            } else if (req.target == "/me?fields=id") {
                res.set_content(meAnswer_, "application/json");
            } else {
                res.set_content(R"({"id":"10203040506070","name":"Radav Player","email":"player@example.com"})", "application/json");
            }
        });
        s.Post(".*", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"id":"10203040506070_77"})", "application/json");
        });
        s.Delete(".*", [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(R"({"success":true})", "application/json");
        });
        // A real PNG of 4 by 3 pixels, with four bytes each, so that the client can decode it and
        // the test can recognise it by its size.
        const auto bytes = engine::Texture2D(4, 3, std::vector<std::uint8_t>(4 * 3 * 4, 200)).EncodeToPNG();
        png_.assign(bytes.begin(), bytes.end());
        server_.Start();
    }
    std::string Url() const { return server_.Url(""); }
    std::vector<Seen> seen() {
        // Returns a copy made under the lock, so the caller can look through it while more
        // requests arrive.
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // A test can replace this to change the answer to the id query. The server thread reads it
    // without the lock, so change it between requests.
    std::string meAnswer_ = R"({"id":"10203040506070"})";

private:
    testsupport::LocalServer<> server_;
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::string png_;
};

class FacebookTest : public SdkTest {
protected:
    // The base class has to run first because it provides the service whose host is redirected
    // here to the local server.
    void SetUp() override {
        SdkTest::SetUp();
        facebook_->SetGraphApiHost(graph_.Url());
        // All events share the handler name h, which is why the expected texts begin with h=
        // whatever the event.
        for (const char* e : {"OnFBLogin", "OnFBRefreshAccessToken", "OnFBPostToWall", "OnFeedShare", "OnFBUploadImage",
                              "OnFBShareWithFriends", "OnFBGetUserDetail", "OnFBDelAppRequest", "OnFBAppLink",
                              "OnFBDeferredAppLink", "OnFBHideGame", "OnFBGetProfilePic"})
            Listen(e, "h");
    }
    static FBToolKit& Kit() { return *FBToolKit::Instance(); }
    // Starts the service (the bridge's start) and lets it answer.
    void StartFacebook() {
        Kit().OnInit();
        Step();
        ASSERT_TRUE(facebook_->IsInitialized());
        Heard();
    }
    // Steps until something is heard (Graph answers come from the server's thread).
    std::string Await(int limitMs = 5000) {
        std::string heard;
        for (int waited = 0; waited < limitMs && heard.empty(); waited += 5) {
            Step();
            heard = Heard();
            if (heard.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return heard;
    }
    // Waits for requests to arrive at the host, which says nothing yet about their answers having
    // been handled. A caller that checks the effects must keep stepping.
    void AwaitRequests(std::size_t n) {
        for (int waited = 0; waited < 5000 && graph_.seen().size() < n; waited += 5) {
            Step();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Skips the two characters h= and returns the info entry, which is a text and often JSON
    // itself, so callers parse it again. An empty text from a timed-out wait makes substr throw,
    // and the test fails there.
    static std::string Info(const std::string& heard) { return Json::parse(heard.substr(2))["info"].get<std::string>(); }
    int CountCalls(const std::string& call) const {
        const auto& calls = facebook_->calls();
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    GraphHost graph_;
};

// Several callers may ask for the start in any order. The test checks that the service receives
// one request, and that activations count only once it has answered.
TEST_F(FacebookTest, TheInitialisationIsRequestedOnceAlsoByAnEarlyActivation) {
    facebook_->SetInitAnswers(false);  // the service never answers
    FBToolKit::FacebookActivateApp();
    // The early activation has itself set the request going, so the later calls find it pending
    // and add no second one.
    EXPECT_TRUE(FBToolKit::facebookInitint());
    FBToolKit::FacebookInit();
    Kit().OnInit();
    FBToolKit::FacebookActivateApp();
    for (int i = 0; i < 6; ++i) Step();  // the root object starts the bridge too (frame 7)
    EXPECT_EQ(CountCalls("Init"), 1);
    EXPECT_EQ(facebook_->activations(), 0) << "an activation before the start logs nothing";

    // A new life of the app: the service answers, activates, and the share class starts.
    Reboot();
    facebook_->SetGraphApiHost(graph_.Url());
    java::AndroidApp::ClearActions();
    Kit().OnInit();
    Kit().OnInit();
    // The request alone is not enough: the service answers in a later step, so the state is still
    // false here.
    EXPECT_FALSE(FBWrapper::IsInitialized());
    Step();
    EXPECT_TRUE(FBWrapper::IsInitialized());
    // Again one call, although Init was also recorded before the reboot: the list of calls begins
    // anew with the new life of the app.
    EXPECT_EQ(CountCalls("Init"), 1);
    // The start activates the app by itself, so the explicit call further down brings the count to
    // two.
    EXPECT_EQ(facebook_->activations(), 1);
    EXPECT_EQ(java::AndroidApp::Actions(), std::vector<std::string>{"InitFacebookShare"});
    FBToolKit::FacebookActivateApp();
    EXPECT_EQ(facebook_->activations(), 2);
}

// Events logged too early are lost, not kept for later: three are sent before the start, and none
// of them is among the four found afterwards.
TEST_F(FacebookTest, MilestonesBeforeTheStartAreDroppedAfterItLogged) {
    Kit().FacebookLogAppEvent("vx_unzip_start", 0.0f, "");
    Kit().LogCompleteRegistrationEvent("line");
    Kit().FacebookLogAppEvent(5.0f, "gold");
    EXPECT_TRUE(facebook_->events().empty());
    StartFacebook();
    Kit().FacebookLogAppEvent("vx_unzip_start", 0.0f, "");
    Kit().FacebookLogAppEvent("buy", 2.5f, R"({"item":"gold","n":3})");
    // The overload with the number first logs spent credits under the service's own event name,
    // with the item as a parameter.
    Kit().FacebookLogAppEvent(5.0f, "gold");
    Kit().LogCompleteRegistrationEvent("line");
    Kit().FacebookLogPurchase("USD", 4.99f, "com.radav.client");
    const auto& events = facebook_->events();
    // Four, because the purchase goes to a separate list.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "vx_unzip_start");
    // An empty parameter text means no parameters at all, which is different from an empty map.
    EXPECT_FALSE(events[0].parameters.has_value());
    EXPECT_EQ(events[1].parameters->at("n"), 3);
    EXPECT_EQ(events[2].name, "fb_mobile_spent_credits");
    EXPECT_EQ(events[2].parameters->at("mygame_purchased_item"), "gold");
    EXPECT_EQ(events[3].name, "fb_mobile_complete_registration");
    EXPECT_EQ(events[3].parameters->at("fb_registration_method"), "line");
    ASSERT_EQ(facebook_->purchases().size(), 1u);
    EXPECT_EQ(facebook_->purchases()[0].parameters->at("mygame_packagename"), "com.radav.client");
    // The text is valid JSON but an array, and parameters have to be an object.
    EXPECT_THROW(Kit().FacebookLogAppEvent("buy", 1.0f, "[1]"), std::invalid_argument);
}

TEST_F(FacebookTest, LoginAnswersWithTheResultOrOneOfTwoErrorsAndNoTokenReachesTheLog) {
    Kit().FacebookLogin(R"(["public_profile"])");
    // Heard without a step: this refusal is sent at once, as the service is not asked.
    EXPECT_EQ(Heard(), R"(h={"Method":"OnFBLogin","error":"Facebook init faild"})");
    StartFacebook();
    Kit().FacebookLogin("not json");
    // Only the beginning is fixed, since the rest is the parser's own message.
    const std::string bad = Heard();
    EXPECT_EQ(bad.rfind(R"(h={"Method":"OnFBLogin","error":")", 0), 0u) << bad;
    // Here the list parses, but its element is a number, which gives the second kind of error.
    Kit().FacebookLogin(R"([1])");
    EXPECT_NE(Heard().find("not a text"), std::string::npos);

    // Emptied so that the count of masked lines covers the login, the refresh and the user details
    // below, and nothing earlier.
    log.clear();
    Kit().FacebookLogin(R"(["public_profile","email","user_birthday"])");
    const std::string heard = Await();
    const Json info = Json::parse(Info(heard));
    const std::string token = facebook_->account().token;
    EXPECT_EQ(info["access_token"], token) << "the scripts get the service's result whole";
    // Three permissions were asked for and two granted. The third appears under the declined ones,
    // so a login can succeed without everything requested.
    EXPECT_EQ(info["permissions"], "public_profile,email");
    EXPECT_EQ(info["declined_permissions"], "user_birthday");
    Kit().FacebookRefreshAccessToken();
    EXPECT_EQ(Json::parse(Info(Await()))["access_token"], token);
    Kit().FacebookGetUserDetails();
    EXPECT_EQ(Json::parse(Info(Await()))["email"], "player@example.com");

    int masked = 0;
    for (const auto& line : log) {
        // Checked on each line, not just on the masked ones, so a secret logged somewhere else is
        // found too.
        EXPECT_EQ(line.find(token), std::string::npos) << line;
        EXPECT_EQ(line.find("player@example.com"), std::string::npos) << line;
        if (line.rfind("Warning: 回调数据::", 0) == 0) {
            ++masked;
            EXPECT_NE(line.find("***"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(masked, 3);
    // The Graph host was asked with the token in the header, not in the address.
    const auto seen = graph_.seen();
    // One request for three operations: login and refresh are answered by the in-process service,
    // and just the user details go to the host.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/me?fields=id,name,first_name,last_name,email,link,gender,locale");
    EXPECT_EQ(seen[0].authorization, "Bearer " + token);
}

TEST_F(FacebookTest, MaskingCoversNestedAndUnreadableResults) {
    struct Case {
        const char* raw;
        const char* logged;
    };
    // Keys match without regard to case, at any depth and inside lists. A text that is itself JSON
    // is masked within, a text holding a mail address is replaced whole, and so is a result that
    // can't be parsed. Expected keys are in alphabetical order because the JSON library sorts
    // them, which puts note before raw.
    const Case cases[] = {
        {R"({"access_token":"abc","user_id":"1"})", R"({"access_token":"***","user_id":"1"})"},
        {R"({"data":{"AccessToken":"x","Email":"A@b.c"},"list":[{"id_token":"t"}]})",
         R"({"data":{"AccessToken":"***","Email":"***"},"list":[{"id_token":"***"}]})"},
        {R"({"raw":"{\"token\":\"s\"}","note":"mail me at a@b.c"})", R"({"note":"***","raw":"{\"token\":\"***\"}"})"},
        {"access_token=abc&x=1", "***"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(FBWrapper::MaskSecrets(c.raw), c.logged);
        log.clear();
        // The caller gets the raw text back untouched, while the log receives the masked form.
        // Masking the returned value would take the token away from the scripts.
        EXPECT_EQ(FBWrapper::DeserializeFBResult(c.raw), c.raw);
        EXPECT_EQ(log, (Lines{std::string("Warning: 回调数据::") + c.logged + " "}));
    }
}

// Covers the two roads of a wall post: plain text goes to the Graph host, while an image or a link
// goes through the share dialog.
TEST_F(FacebookTest, PostToWallPostsTextOrSharesALinkInTheModeTheAppAllows) {
    StartFacebook();
    // Neither image nor link: the description as a text post through the Graph host.
    Kit().FacebookPostToWall("T", "C", "hello wall", "", "");
    EXPECT_EQ(Info(Await()), R"({"id":"10203040506070_77"})");
    auto seen = graph_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/me/feed");
    // The two empty fields show that the message was sent without a file name or a content type.
    EXPECT_EQ(seen[0].parts, (std::vector<std::string>{"message|||hell"}));

    // A null in the expected values means that the empty input was passed on as no value instead
    // of an empty text.
    struct Case {
        const char* image;
        const char* link;
        bool appInstalled;
        Json contentURL, photoURL;
        const char* mode;
    };
    const Case cases[] = {
        {"http://img/p.png", "", false, nullptr, "http://img/p.png", "AUTOMATIC"},
        {"", "http://game/x", true, "http://game/x", nullptr, "NATIVE"},
        {"http://img/p.png", "http://game/x", false, "http://game/x", "http://img/p.png", "AUTOMATIC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + c.link);
        // The installed packages decide the mode: with the app present the share is NATIVE,
        // without it AUTOMATIC. The set is replaced in each round, so no earlier row leaves the
        // app installed.
        java::AndroidApp::Update([&](java::AndroidAppState& s) {
            s.installedPackages = c.appInstalled ? std::set<std::string>{"com.facebook.katana"} : std::set<std::string>{};
        });
        log.clear();
        Kit().FacebookPostToWall("Title", "Caption", "Desc", c.image, c.link);
        EXPECT_NE(Info(Await()).find("postId"), std::string::npos);
        const auto& share = facebook_->shares().back();
        EXPECT_EQ(share.kind, "ShareLink");
        EXPECT_EQ(share.fields["contentURL"], c.contentURL);
        EXPECT_EQ(share.fields["photoURL"], c.photoURL);
        EXPECT_EQ(share.fields["contentTitle"], "Title");
        EXPECT_EQ(share.fields["contentDescription"], "Desc");
        EXPECT_EQ(share.fields["mode"], c.mode);
        EXPECT_TRUE(Logged("Warning: PostToWall:::::Title - Caption - Desc"));
    }
    // Still the one request of the text post at the top, after three more shares.
    EXPECT_EQ(graph_.seen().size(), 1u) << "link shares go through the share dialog, not the Graph host";
}

// Sign-in is checked first, then the choice between filter and list, then the handling of empty
// inputs.
TEST_F(FacebookTest, ShareWithFriendsNeedsASignInAndSendsTheFilterInsteadOfTheList) {
    StartFacebook();
    log.clear();
    Kit().FacebookShareWithFriends("T", "M", "", R"(["1","2"])", "app_users");
    Step();
    EXPECT_EQ(Heard(), "");
    EXPECT_TRUE(Logged("Log: User not logged in!"));
    EXPECT_TRUE(facebook_->shares().empty());

    facebook_->SignIn();
    // The first four members are the inputs, and the last four the values expected in the recorded
    // request.
    struct Case {
        const char* toList;
        const char* filter;
        const char* data;
        std::optional<int> max;
        Json to, filters, data_, maxRecipients;
    };
    // In the first row the filter wins and the list of two ids is dropped. In the second there is
    // no filter, so the list and the limit of 5 are sent. In the third everything is empty:
    // recipients and filters are null, and the data becomes an empty object.
    const Case cases[] = {
        {R"(["1","2"])", "app_users", "", std::nullopt, nullptr, Json::array({"app_users"}), "{}", nullptr},
        {R"(["1","2"])", "", R"({"gift":1})", 5, Json::array({"1", "2"}), nullptr, R"({"gift":1})", 5},
        {"", "", "", std::nullopt, nullptr, nullptr, "{}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toList);
        Kit().FacebookShareWithFriends("Title", "Msg", c.data, c.toList, c.filter, c.max);
        EXPECT_NE(Info(Await()).find("\"request\""), std::string::npos);
        const auto& share = facebook_->shares().back();
        EXPECT_EQ(share.kind, "AppRequest");
        EXPECT_EQ(share.fields["to"], c.to);
        EXPECT_EQ(share.fields["filters"], c.filters);
        EXPECT_EQ(share.fields["data"], c.data_);
        EXPECT_EQ(share.fields["maxRecipients"], c.maxRecipients);
        EXPECT_EQ(share.fields["excludeIds"], nullptr);
        EXPECT_EQ(share.fields["title"], "Title");
    }
}

TEST_F(FacebookTest, UploadImageSendsThePictureThenTheMessageRefreshingFirstWhenSignedOut) {
    StartFacebook();
    auto texture = std::make_shared<engine::Texture2D>(8, 6, std::vector<std::uint8_t>(8 * 6 * 4, 90));
    // The signed-in round goes first; the second logs out to take the longer road with the extra
    // refresh.
    for (bool signedIn : {true, false}) {
        SCOPED_TRACE(signedIn);
        if (signedIn) facebook_->SignIn();
        else facebook_->LogOut();
        facebook_->ClearCalls();
        // The host keeps the requests of both rounds, so each round compares with the number it
        // found at its start.
        const std::size_t before = graph_.seen().size();
        Kit().FacebookUploadImage(texture, "my score");
        EXPECT_EQ(Info(Await()), R"({"id":"10203040506070_77"})");
        const auto seen = graph_.seen();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().method, "POST");
        EXPECT_EQ(seen.back().target, "/me/photos");
        ASSERT_EQ(seen.back().parts.size(), 2u);
        // The first four bytes of a PNG are the byte 0x89 and the letters PNG. The escape ends
        // before the P because that is not a hexadecimal digit.
        EXPECT_EQ(seen.back().parts[0], "image|MyImage.png|image/png|\x89PNG");
        EXPECT_EQ(seen.back().parts[1], "message|||my s");
        // One refresh by the bridge, a second by the wrapper when nobody is signed in.
        const int refreshes = CountCalls("RefreshCurrentAccessToken");
        EXPECT_EQ(refreshes, signedIn ? 1 : 2);
    }
    EXPECT_THROW(Kit().FacebookUploadImage(nullptr, "x"), std::invalid_argument);
}

// The deletion needs the user's id for its address, so the second request can be made only from
// the answer to the first.
TEST_F(FacebookTest, DeletingAnAppRequestReadsTheUserFirst) {
    StartFacebook();
    facebook_->SignIn();
    Kit().FacebookDelAppRequest("5551");
    EXPECT_EQ(Info(Await()), R"({"success":true})");
    auto seen = graph_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "GET /me?fields=id");
    // The address joins the request id and the user id with an underscore.
    EXPECT_EQ(seen[1].method + " " + seen[1].target, "DELETE /5551_10203040506070");

    // An answer without the user's id: a warning, no deletion and no event.
    graph_.meAnswer_ = R"({"error":{"message":"bad","access_token":"leak"}})";
    log.clear();
    Kit().FacebookDelAppRequest("5552");
    // The third request is the failed id query, after the two from the successful deletion.
    AwaitRequests(3);
    // Something that must not happen can't be waited for, so the loop gives a wrong deletion or
    // event at least 200 ms to show itself.
    for (int i = 0; i < 40; ++i) {
        Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Heard(), "");
    EXPECT_EQ(graph_.seen().size(), 3u);
    // The logged answer shows the token masked and its keys sorted, so the warning passes through
    // the same masking as the results.
    EXPECT_TRUE(Logged(R"(Warning: FacebookDelAppRequest 找不到自己的Facebook ID info ={"error":{"access_token":"***","message":"bad"}})"))
        << ::testing::PrintToString(log);
}

TEST_F(FacebookTest, TheProfilePictureReachesTheScriptsAsATexture) {
    StartFacebook();
    Kit().FacebookGetProfilePic();  // nobody signed in
    Step();
    EXPECT_EQ(Heard(), "");
    facebook_->SignIn();
    Kit().FacebookGetProfilePic();
    // The size is that of the host's PNG, which shows that the scripts got the decoded picture and
    // not its bytes.
    EXPECT_EQ(Await(), "h=texture 4x3");
    const auto seen = graph_.seen();
    // One request in total, so the attempt without a signed-in user never reached the host.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/10203040506070/picture?type=large");

    // An unreachable host: an error in the log, nothing to the scripts.
    facebook_->SetGraphApiHost("http://127.0.0.1:1");
    log.clear();
    Kit().FacebookGetProfilePic();
    // Ends as soon as an error is logged. The limit of 400 rounds keeps a missing error from
    // hanging the test.
    for (int i = 0; i < 400 && std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Error", 0) == 0; }); ++i) {
        Step();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(Heard(), "");
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("Error: ", 0) == 0; }));
}

// There is one wrapper at a time, and where it lives depends on which objects exist when it is
// first asked for.
TEST_F(FacebookTest, TheWrapperLivesOnMobileToolkitOrItsOwnObjectOnce) {
    // Made by the bridges so far: on its own object.
    FBWrapper* first = FBWrapper::Instance();
    EXPECT_EQ(first->gameObject()->name(), "FacebookWrapper");
    EXPECT_EQ(FBWrapper::Instance(), first);
    // A second component destroys its own object.
    auto extra = engine::GameObject::Create("Extra");
    extra->AddComponent<FBWrapper>();
    // The component removes itself during the step, so the lookup has to come after it.
    Step();
    EXPECT_EQ(engine::GameObject::Find("Extra"), nullptr);

    Reboot();
    // The object must exist before the first call of Instance, because the wrapper chooses its
    // home at that moment.
    auto toolkit = engine::GameObject::Create("MobileToolkit");
    FBWrapper* onToolkit = FBWrapper::Instance();
    EXPECT_EQ(onToolkit->gameObject(), toolkit.get());
    EXPECT_EQ(engine::GameObject::Find("FacebookWrapper"), nullptr);
}

TEST_F(FacebookTest, LinksRequestsSharesAndTheHideNotice) {
    Kit().FacebookAppLink();  // before the start: nothing
    Step();
    EXPECT_EQ(Heard(), "");
    StartFacebook();
    facebook_->SetAppLink("https://fb.me/radav");
    Kit().FacebookAppLink();
    EXPECT_EQ(Json::parse(Info(Await()))["url"], "https://fb.me/radav");
    Kit().FacebookDeferredAppLinkData();
    EXPECT_EQ(Json::parse(Info(Await()))["did_complete"], true);
    Kit().FacebookFeedShare("friend", "", "n", "c", "d", "http://pic", "media");
    EXPECT_NE(Info(Await()).find("postId"), std::string::npos);
    // The empty link is passed on as null. Further down, the media source arrives empty although
    // one was given, because this share has a picture.
    EXPECT_EQ(facebook_->shares().back().fields["link"], nullptr);
    EXPECT_EQ(facebook_->shares().back().fields["picture"], "http://pic");
    EXPECT_EQ(facebook_->shares().back().fields["mediaSource"], "");

    facebook_->ShowOverlay(false);
    Step();
    EXPECT_EQ(Heard(), R"(h={"Method":"OnFBHideGame","isShow":false})");

    // The invite only logs, and only for absolute addresses.
    log.clear();
    Kit().FacebookInviteApp("https://fb.me/app", "https://img/p.png");
    Step();
    EXPECT_EQ(Heard(), "");
    EXPECT_TRUE(Logged("Warning: facebook 已经移除 App Invite 接口"));
    EXPECT_THROW(Kit().FacebookInviteApp("not an address", "https://img/p.png"), std::invalid_argument);

    // The Android share class, with every handle released.
    java::AndroidApp::ClearActions();
    Kit().FacebookImageShare("http://i");
    Kit().FacebookLocalImageShare("/sdcard/i.png");
    Kit().FacebookVideoShare("http://v");
    Kit().FacebookTextShare("t", "http://u");
    // The records must match letter for letter, including the spelling fecebookVideoShare.
    EXPECT_EQ(java::AndroidApp::Actions(), (std::vector<std::string>{"facebookImageShareUrl http://i", "facebookImageShareLocal /sdcard/i.png",
                                                                     "fecebookVideoShare http://v", "facebookTextShare t|http://u"}));
    EXPECT_EQ(HandlesNow(), 0);
    Kit().FacebookLogout();  // nobody signed in: nothing
    facebook_->SignIn();
    Kit().FacebookLogout();
    EXPECT_FALSE(facebook_->IsLoggedIn());
    // Two logouts but one call to the service: the first, with nobody signed in, was not passed
    // on.
    EXPECT_EQ(CountCalls("LogOut"), 1);
}

// Calls the bridge from Lua to check that the binding offers the instance, its methods and the
// static function, and that optional arguments arrive.
TEST_F(FacebookTest, ScriptsReachTheBridgeThroughItsBinding) {
    StartFacebook();
    Run(R"(
        local kit = SDKBehaviour_FBToolKit.Instance
        assert(FBToolKit.Instance ~= nil and FBToolKit.FacebookActivateApp ~= nil)
        kit:FacebookLogin('["public_profile"]')
        kit:FacebookLogAppEvent("lua_event", 1.5, "")
        kit:FacebookShareWithFriends("t", "m", "", "", "", 3)
    )");
    // The wait ends with the first step that brings anything, so the answers to the login and the
    // share must both come in that step.
    const std::string heard = Await();
    EXPECT_EQ(heard.rfind(R"(h={"Method":"OnFBLogin","info":)", 0), 0u) << heard;
    EXPECT_NE(heard.find(R"(h={"Method":"OnFBShareWithFriends")"), std::string::npos) << heard;
    EXPECT_EQ(facebook_->shares().at(0).fields["maxRecipients"], 3);
    ASSERT_FALSE(facebook_->events().empty());
    EXPECT_EQ(facebook_->events().back().name, "lua_event");
    EXPECT_FLOAT_EQ(*facebook_->events().back().value, 1.5f);
}

// The service's cancel, failure and silence, each through the bridge the scripts use: a cancel or
// a failure reaches the script as the service's raw result under "info"; silence reaches nothing.
TEST_F(FacebookTest, CancelFailureAndSilenceEachReachTheScriptsAsTheServiceAnswers) {
    using Answer = fb::FakeFacebook::Answer;
    StartFacebook();
    facebook_->SignIn();
    // One operation as a script calls it, with the event it answers by and the setter for the
    // service's next answer. The two kinds of share use the same setter.
    struct Road {
        const char* event;
        const char* call;
        std::function<void(Answer)> set;
    };
    const Road roads[] = {
        {"OnFBLogin", R"(kit:FacebookLogin('["public_profile"]'))", [this](Answer a) { facebook_->SetLoginAnswer(a); }},
        {"OnFBRefreshAccessToken", "kit:FacebookRefreshAccessToken()", [this](Answer a) { facebook_->SetRefreshAnswer(a); }},
        {"OnFeedShare", "kit:FacebookFeedShare('', 'https://radav.example/x', 'n', 'c', 'd', '', '')",
         [this](Answer a) { facebook_->SetShareAnswer(a); }},
        {"OnFBShareWithFriends", "kit:FacebookShareWithFriends('t', 'm', '', '', '')", [this](Answer a) { facebook_->SetShareAnswer(a); }},
    };
    struct Outcome {
        Answer answer;
        const char* entry;  // what the raw result holds; nullptr: nothing is heard
        Json value;
    };
    // The failure row leaves its value null because each operation has its own error text. The
    // loop then checks just that the entry exists and contains the word failed.
    const Outcome outcomes[] = {
        {Answer::Cancel, "cancelled", true},
        {Answer::Fail, "error", nullptr},  // the road's own failure text
        {Answer::Silent, nullptr, nullptr},
    };
    for (const auto& road : roads) {
        for (const auto& o : outcomes) {
            SCOPED_TRACE(std::string(road.event) + " answer " + std::to_string(static_cast<int>(o.answer)));
            road.set(o.answer);
            Run(std::string("local kit = SDKBehaviour_FBToolKit.Instance\n") + road.call);
            if (!o.entry) {
                // Silence has no end to wait for, so a few steps stand in for the time in which an
                // answer would have come.
                for (int i = 0; i < 4; ++i) Step();
                EXPECT_EQ(Heard(), "");
                continue;
            }
            const std::string heard = Await();
            ASSERT_EQ(heard.rfind(std::string(R"(h={"Method":")") + road.event + R"(","info":)", 0), 0u) << heard;
            const Json info = Json::parse(Info(heard));
            ASSERT_TRUE(info.contains(o.entry)) << info.dump();
            if (!o.value.is_null()) {
                EXPECT_EQ(info[o.entry], o.value);
            }
            if (o.answer == Answer::Fail) {
                EXPECT_NE(info[o.entry].get<std::string>().find("failed"), std::string::npos);
            }
            EXPECT_FALSE(info.contains("access_token")) << "no token without a success";
        }
        // The last outcome tried is silence, so the service is set back to success before the next
        // operation runs.
        road.set(Answer::Succeed);
    }
}

}  // namespace
