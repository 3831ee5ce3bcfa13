// The version-information request against a local server with each scripted answer, and the
// handler's retries, its "netError" prompt and the skip.

#include "update_support.h"

#include "engine/WebRequest.h"
#include "hotupdate/morvane/Download.h"

namespace {

using namespace updatetest;

// Runs the version request on its own through RequestOnce, or under the whole handler through
// StartHandler. Outcomes are read from AppData, the calls on content_, the server's queries and
// the log.
class VersionRequestTest : public UpdateTest {
protected:
    // One request as the root object starts it, run to its end.
    void RequestOnce(bool showProgress = false, int retryCount = -1) {
        // The coroutine runs up to its first wait inside AddCoroutine, so the flag is already set
        // on the next line. A request that is refused at once would fail the assertion there, so a
        // test of such a refusal has to add the coroutine itself.
        Corlanix::CoroutineManager::AddCoroutine(UpdateManager::RequestVersionInfo(showProgress, retryCount));
        ASSERT_TRUE(UpdateManager::isRequestingVersion);
        ASSERT_TRUE(RunUntil([] { return !UpdateManager::isRequestingVersion; }));
    }
};

TEST_F(VersionRequestTest, AGoodAnswerIsKeptAndItsStreamAddressesGoToTheVersionManager) {
    server_.SetAnswer({200, Record("1.0", "1.2", 11), 0});
    RequestOnce(true, 2);

    const auto data = AppData::NewUpdateData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->MinVersion, "1.0");
    EXPECT_EQ(data->SvnVersion, 11);
    // Comparing whole lists checks the order, main stream before slots, and also that nothing else
    // was called on the content object.
    EXPECT_EQ(content_->calls, (Lines{"SetDownloadURL:https://cdn.test/main/", "SetSlotsDownloadURL:https://cdn.test/slots/"}));
    EXPECT_EQ(server_.Queries(), (Lines{"/version/upgrade/client_update_config?channel=2011"}));
    EXPECT_EQ(ProgressTexts(), (Lines{"CheckingVersion (1/11)"}));
    EXPECT_EQ(TraceCalls("UpdateManager."), (Lines{"UpdateManager.RequestVersionInfo:True,2"}));
}

// A stored address comes before the built-in one while its count is above 0, and a request takes
// one off: 1 becomes 0 here, so the next request falls back to the built-in address. That one
// can't be reached, which tells the two apart.
TEST_F(VersionRequestTest, TheQueryCarriesTheBranchAndAStoredAddressIsUsedWhileItsCountLasts) {
    channel_->Branch = "beta";
    server_.SetAnswer({200, Record("1.0", "1.2"), 0});
    // The built-in address points nowhere; the stored one at the server, for one more request.
    RadavConst::SetNewUpdateURLHost("127.0.0.1:1");
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLProtocolKey(), "http");
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLHostKey(), server_.Host());
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLPathKey(), "version/upgrade/client_update_config");
    PersistentDataMgr::SetInt(RadavConst::NewUpdateURLValidCount(), 1);
    RequestOnce();
    EXPECT_EQ(server_.Queries(), (Lines{"/version/upgrade/client_update_config?channel=2011_beta"}));
    EXPECT_EQ(PersistentDataMgr::GetInt(RadavConst::NewUpdateURLValidCount(), -1), 0);
    EXPECT_NE(AppData::NewUpdateData(), nullptr);

    // Counted down to 0: the built-in address again, which fails.
    AppData::SetNewUpdateData(nullptr);
    // The record was cleared just before because a failed request keeps the old one; without that
    // the null check below would fail.
    RequestOnce();
    EXPECT_EQ(server_.Queries().size(), 1u);
    EXPECT_EQ(AppData::NewUpdateData(), nullptr);
    EXPECT_TRUE(Logged("RequestVersionInfo failed. retryCount=-1, url='http://127.0.0.1:1/"));
}

TEST_F(VersionRequestTest, EveryUnusableAnswerIsLoggedAndLeavesNoRecord) {
    struct Case {
        const char* name;
        LocalServer::Answer answer;
        const char* logged;
    };
    // The first body would make a good record, so the status alone has to refuse it. The 2500 ms
    // hang exceeds the one-second time-out and ends without a response code, hence 0. "null" has a
    // log line of its own, while bodies that can't be parsed or lack a usable version share
    // another.
    const Case cases[] = {
        {"server error", {500, R"({"MinVersion": "1.0", "Version": "1.0"})", 0},
         "RequestVersionInfo failed. retryCount=-1, url='http://127.0.0.1:"},
        {"hang past the time-out", {200, Record("1.0", "1.0"), 2500}, "responseCode=0, error='"},
        {"null", {200, "null", 0}, "OnGetVersionInfo deserialize null. retryCount=-1"},
        {"not JSON", {200, "<html>busy</html>", 0}, "OnFinishNewUpdateInfo retryCount=-1"},
        {"missing versions", {200, R"({"SvnVersion": 3})", 0}, "OnFinishNewUpdateInfo retryCount=-1"},
        {"a version part that is no number", {200, Record("1.0", "1.x"), 0}, "OnFinishNewUpdateInfo retryCount=-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner block frees the mutex before the request runs; the log handler takes the
            // same one, so holding it longer would deadlock.
            std::lock_guard lock(logMutex_);
            log_.clear();
        }
        AppData::SetNewUpdateData(nullptr);
        server_.SetAnswer(c.answer);
        RequestOnce();
        EXPECT_EQ(AppData::NewUpdateData(), nullptr);
        EXPECT_EQ(LogCount(c.logged), 1);
        EXPECT_TRUE(content_->calls.empty()) << "no addresses from an unusable answer";
    }
}

// A long answer is quoted in the failure logs by its first 4096 bytes and its full length; an
// answer past the client's limit is a failed request, and nothing of it is kept.
TEST_F(VersionRequestTest, LongAnswersAreQuotedShortAndOverlongOnesFail) {
    // 6 bytes of opening tag, 100000 of x and 7 of closing tag make 100013. The quote stops at
    // 4096 bytes, which is the opening tag and 4090 x.
    const std::string longText = "<html>" + std::string(100'000, 'x') + "</html>";
    struct Case {
        const char* name;
        LocalServer::Answer answer;
        std::string logged;
    };
    // 5u << 20 is 5242880 bytes, above the limit of 4194304. The status is still 200 in that case,
    // but the response is quoted as empty because what had arrived is dropped.
    const Case cases[] = {
        {"not JSON", {200, longText, 0}, "json='<html>" + std::string(4090, 'x') + "... (100013 bytes in all)', error='"},
        {"server error", {500, longText, 0}, "response='<html>" + std::string(4090, 'x') + "... (100013 bytes in all)'"},
        {"past the limit", {200, std::string(5u << 20, ' '), 0},
         "responseCode=200, error='Response body exceeds the limit of 4194304 bytes', response=''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(logMutex_);
            log_.clear();
        }
        server_.SetAnswer(c.answer);
        RequestOnce();
        EXPECT_EQ(AppData::NewUpdateData(), nullptr);
        EXPECT_EQ(LogCount(c.logged), 1);
        std::lock_guard lock(logMutex_);
        for (const auto& line : log_) EXPECT_LT(line.size(), 5000u) << line.substr(0, 200);
    }
    // A short answer is quoted whole, and a good one is still taken.
    server_.SetAnswer({200, "<html>busy</html>", 0});
    RequestOnce();
    EXPECT_EQ(LogCount("json='<html>busy</html>', error='"), 1);
    server_.SetAnswer({200, Record("1.0", "1.2"), 0});
    RequestOnce();
    EXPECT_NE(AppData::NewUpdateData(), nullptr);
}

// Content comes over HTTPS or from the loopback interface: a record that points a stream at
// plain HTTP on another host is refused like a malformed one, outside local hot update and
// debug mode.
TEST_F(VersionRequestTest, ContentAddressesMustBeHttpsOrLoopback) {
    struct Case {
        const char* name;
        std::string vdic;
        std::string slotsPath;
        bool accepted;
    };
    const Case cases[] = {
        {"https", "https://cdn.test/main/", "HTTPS://cdn.test/slots/", true},
        {"loopback IPv4", "http://127.0.0.1:8080/main/", "http://127.9.9.9/slots/", true},
        {"loopback name and IPv6", "http://localhost:8080/main/", "http://[::1]:8080/slots/", true},
        {"no slots stream", "https://cdn.test/main/", "", true},
        {"remote http main stream", "http://cdn.test/main/", "https://cdn.test/slots/", false},
        {"remote http slots stream", "https://cdn.test/main/", "http://cdn.test/slots/", false},
        {"a name that only starts like loopback", "http://127.0.0.1.cdn.test/main/", "", false},
        {"a name that only starts like localhost", "http://localhost.cdn.test/main/", "", false},
        {"loopback as the user part only", "http://127.0.0.1@cdn.test/main/", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(logMutex_);
            log_.clear();
        }
        content_->calls.clear();
        AppData::SetNewUpdateData(nullptr);
        server_.SetAnswer({200, Record("1.0", "1.2", 9, "https://store.example.test/app", c.vdic, c.slotsPath), 0});
        RequestOnce();
        if (c.accepted) {
            ASSERT_NE(AppData::NewUpdateData(), nullptr);
            EXPECT_EQ(content_->calls, (Lines{"SetDownloadURL:" + c.vdic, "SetSlotsDownloadURL:" + c.slotsPath}));
        } else {
            EXPECT_EQ(AppData::NewUpdateData(), nullptr);
            // Even when just one of the two addresses is bad, neither is passed on.
            EXPECT_TRUE(content_->calls.empty()) << "no addresses from a refused record";
            EXPECT_EQ(LogCount("OnFinishNewUpdateInfo retryCount=-1"), 1);
            EXPECT_EQ(LogCount("is refused: content addresses must be https://"), 1);
        }
    }
    // Debug mode takes any address.
    ScriptFramework::AppConst::SetDebugMode(true);
    content_->calls.clear();
    // The same main address was refused in the table, and AppData is still empty after its last
    // row, so a record now can come from this request alone.
    server_.SetAnswer({200, Record("1.0", "1.2", 9, "https://store.example.test/app", "http://cdn.test/main/", ""), 0});
    RequestOnce();
    EXPECT_NE(AppData::NewUpdateData(), nullptr);
    EXPECT_EQ(content_->calls, (Lines{"SetDownloadURL:http://cdn.test/main/", "SetSlotsDownloadURL:"}));
}

// The version-information address itself: a plain HTTP host that is not on the loopback
// interface is not asked; the attempt counts as a failed request.
TEST_F(VersionRequestTest, TheVersionAddressMustBeHttpsOrLoopback) {
    server_.SetAnswer({200, Record("1.0", "1.2"), 0});
    RadavConst::SetNewUpdateURLProtocol("http");
    RadavConst::SetNewUpdateURLHost("version.cdn.test");
    // RequestOnce does not fit here, since it asserts that the request is running after the start.
    // The refusal comes before the first wait, so the flag is already down.
    Corlanix::CoroutineManager::AddCoroutine(UpdateManager::RequestVersionInfo(false, -1));
    EXPECT_FALSE(UpdateManager::isRequestingVersion) << "ended at once, nothing was sent";
    Frames(3);
    EXPECT_EQ(AppData::NewUpdateData(), nullptr);
    EXPECT_EQ(LogCount("RequestVersionInfo failed. retryCount=-1, url='http://version.cdn.test/"), 1);
    EXPECT_EQ(LogCount("the version-information address must be https://"), 1);
    // The loopback server over plain HTTP is asked (as every other test here does).
    RadavConst::SetNewUpdateURLHost(server_.Host());
    RequestOnce();
    EXPECT_NE(AppData::NewUpdateData(), nullptr);
    EXPECT_EQ(server_.Queries().size(), 1u);
}

TEST_F(VersionRequestTest, ALaterUnusableAnswerDoesNotWipeAGoodRecord) {
    server_.SetAnswer({200, Record("1.0", "1.2", 5), 0});
    RequestOnce();
    const auto good = AppData::NewUpdateData();
    ASSERT_NE(good, nullptr);
    for (const char* body : {"null", "{}", "not json"}) {
        SCOPED_TRACE(body);
        server_.SetAnswer({200, body, 0});
        RequestOnce();
        // Pointers are compared, so the record must be the same object and not a new one with
        // equal values.
        EXPECT_EQ(AppData::NewUpdateData(), good);
    }
    server_.SetAnswer({503, "null", 0});
    RequestOnce();
    EXPECT_EQ(AppData::NewUpdateData(), good);
}

// The count passed to a request includes the attempt itself: the handler asks with 3, 2 and 1 and
// then prompts. The earlier request with -1 is not one of the handler's, which makes 4 queries.
TEST_F(VersionRequestTest, TheHandlerRetriesThreeTimesAndThenAsksOnce) {
    server_.SetAnswer({500, "", 0});
    // The root object's request, then the handler's own three.
    Corlanix::CoroutineManager::AddCoroutine(UpdateManager::RequestVersionInfo(false, -1));
    StartHandler();
    ASSERT_TRUE(RunUntil([this] { return !tips_.empty(); }));
    Frames(5);
    EXPECT_EQ(server_.Queries().size(), 4u) << "the first request and three retries";
    EXPECT_EQ(TraceCalls("UpdateManager.RequestVersionInfo"),
              (Lines{"UpdateManager.RequestVersionInfo:False,-1", "UpdateManager.RequestVersionInfo:True,3",
                     "UpdateManager.RequestVersionInfo:True,2",
                     "UpdateManager.RequestVersionInfo:True,1"}));
    ASSERT_EQ(TipIds(), (Lines{"netError"}));
    const UpdateTip& tip = tips_[0];
    EXPECT_EQ(tip.content, "NetWorkError");
    EXPECT_EQ(tip.confirmBtnText, "Retry");
    EXPECT_EQ(tip.cancelBtnText, "Network Detection");
    EXPECT_TRUE(tip.showCancelBtn);
    EXPECT_FALSE(tip.waitCancelEventFinish);
    EXPECT_EQ(finished_, 0);

    // Retry with the server back: a fresh handler with three retries goes on to the content check.
    server_.SetAnswer({200, Record("1.0", "1.2"), 0});
    tip.confirmEvent();
    // The first two calls pass on the stream addresses, so index 2 is the first step of the
    // content check.
    ASSERT_TRUE(RunUntil([this] { return content_->calls.size() > 2; }));
    EXPECT_EQ(content_->calls[2], "Backup:versions.json");
}

// The answer takes 300 ms, inside the one-second time-out, so the first request is still open when
// the handler starts. The handler waits for its record instead of sending a request: one query,
// one trace entry.
TEST_F(VersionRequestTest, TheHandlerWaitsForTheRequestAlreadyRunningAndSpendsNoRetry) {
    server_.SetAnswer({200, Record("1.0", "1.2"), 300});
    Corlanix::CoroutineManager::AddCoroutine(UpdateManager::RequestVersionInfo(false, -1));
    StartHandler();
    ASSERT_TRUE(RunUntil([this] { return !content_->calls.empty() && content_->calls.back() == "CheckMain"; }));
    EXPECT_EQ(server_.Queries().size(), 1u);
    EXPECT_EQ(TraceCalls("UpdateManager.RequestVersionInfo"), (Lines{"UpdateManager.RequestVersionInfo:False,-1"}));
    EXPECT_TRUE(tips_.empty());
    const Lines texts = ProgressTexts();
    // There is no (1/11), since the running request was started without progress, and no (5/11),
    // which the skip reports.
    const Lines expected = {"CheckingVersion (4/11)", "CheckingVersion (6/11)", "CheckingVersion (7/11)",
                            "CheckingVersion (8/11)"};
    EXPECT_EQ(texts, expected);
}

TEST_F(VersionRequestTest, ARecordThatArrivesLateStopsTheRetries) {
    // "null" twice, then good: the handler goes on with the third request's record.
    server_.SetAnswer({200, "null", 0});
    StartHandler();
    ASSERT_TRUE(RunUntil([this] { return server_.Queries().size() == 2; }));
    // The server notes a query and copies its answer under one lock, so once two are counted the
    // second already has "null". The third can't start before the next frame, so the new answer is
    // in place in time.
    server_.SetAnswer({200, Record("1.0", "1.2"), 0});
    ASSERT_TRUE(RunUntil([this] { return !content_->calls.empty() && content_->calls.back() == "CheckMain"; }));
    // The third attempt is the handler's last, so one more unusable answer would have led to the
    // prompt.
    EXPECT_EQ(server_.Queries().size(), 3u);
    EXPECT_TRUE(tips_.empty());
}

TEST_F(VersionRequestTest, SkippingForgetsTheStoredAddressAndFinishes) {
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLProtocolKey(), "http");
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLHostKey(), "h");
    PersistentDataMgr::SetString(RadavConst::NewUpdateURLPathKey(), "p");
    PersistentDataMgr::SetInt(RadavConst::NewUpdateURLValidCount(), 3);
    UpdateManager::getInstance().updateFinish = [this] { ++finished_; };
    UpdateManager::getInstance().SkipNewUpdate();
    EXPECT_EQ(finished_, 1);
    // The keys must be gone, not just emptied: HasKey would still be true for a stored 0.
    for (const auto& key : {RadavConst::NewUpdateURLProtocolKey(), RadavConst::NewUpdateURLHostKey(),
                            RadavConst::NewUpdateURLPathKey(), RadavConst::NewUpdateURLValidCount()}) {
        EXPECT_FALSE(PersistentDataMgr::HasKey(key)) << key;
    }
    EXPECT_EQ(ProgressTexts(), (Lines{"CheckingVersion (5/11)"}));
}

TEST_F(VersionRequestTest, LocalHotUpdateModeAsksTheDevelopmentServerAndNeverOffersAnApp) {
    LocalHotfix::isLocalHotfix = true;
    LocalHotfix::NewUpdateURLHost = server_.Host();
    LocalHotfix::NewUpdateURLPath = "hot";
    // A mandatory app version, which local-hot-update mode ignores.
    server_.SetAnswer({200, Record("9.0", "9.0"), 0});
    StartHandler();
    ASSERT_TRUE(RunUntil([this] { return !content_->calls.empty() && content_->calls.back() == "CheckMain"; }));
    EXPECT_EQ(server_.Queries(), (Lines{"/hot/NewUpdate.txt"}));
    EXPECT_TRUE(tips_.empty());
    const auto data = AppData::NewUpdateData();
    ASSERT_NE(data, nullptr);
    // The server's answer named other stream addresses, so both were replaced on the client. The
    // development address holds the blank of "My Game", which becomes %20 before it is used.
    EXPECT_EQ(data->VDic, ReplaceAllBlanks(LocalHotfix::NewUpdateUrl()));
    EXPECT_NE(data->VDic.find("/My%20Game/Bundles/"), std::string::npos) << data->VDic;
    EXPECT_EQ(data->SlotsPath, "http://127.0.0.1:8080/SlotsBundle/");
    EXPECT_EQ(content_->downloadUrl, data->VDic);
    // The mode fetches over plain http: redirects there are allowed in both transfer layers,
    // and refused again once the mode is off.
    EXPECT_TRUE(engine::WebRequest::InsecureRedirectsAllowed());
    EXPECT_TRUE(morvane::Download::InsecureRedirectsAllowed());
    LocalHotfix::isLocalHotfix = false;
    // ResetProcess clears the mode flag but not the host and path, so they are put back here; the
    // next test expects their defaults.
    LocalHotfix::NewUpdateURLHost = RADAV_LOCAL_HOTFIX_HOST;
    LocalHotfix::NewUpdateURLPath = "hotupdate";
    AppData::SetNewUpdateData(nullptr);
    // The redirect setting follows the mode when a request is made, so turning the flag off needs
    // one more request before both layers refuse again.
    RequestOnce();
    EXPECT_FALSE(engine::WebRequest::InsecureRedirectsAllowed());
    EXPECT_FALSE(morvane::Download::InsecureRedirectsAllowed());
}

TEST_F(VersionRequestTest, TheDevelopmentAddressesFollowTheProjectFolderAndChannel) {
    EXPECT_EQ(LocalHotfix::NewUpdateInfoUrl(), "http://127.0.0.1:8080/hotupdate/NewUpdate.txt");
    // The name is the folder above Assets in the data root that SetUp configures.
    EXPECT_EQ(LocalHotfix::ProjectName(), "My Game");
    // The blank is kept at this level; escaping happens when the address is put into the record.
    EXPECT_EQ(LocalHotfix::NewUpdateUrl(), "http://127.0.0.1:8080/hotupdate/My Game/Bundles/Radav/");
    EXPECT_EQ(LocalHotfix::SlotsUrl("2006"), "http://127.0.0.1:8080/SlotsBundle/");
    EXPECT_EQ(LocalHotfix::SlotsUrl("2001"), "http://127.0.0.1:8080/SlotsBundleGoogle/");
}

}  // namespace
