// The download runner on its own: the progress line's texts, the bundle download's in-place
// retry, the plain download's prompts and counters, and the abort when deciding fails.

#include "update_support.h"

namespace {

using namespace updatetest;

// Runs the download coroutines of LoadManager, and the start-up check that leads to a download,
// against a local server, and watches them through recorded progress, prompts, log lines and abort
// calls. A test sets up the server and the network state first, then hands a coroutine to
// CoroutineManager and pumps it with RunUntil. Prompts are answered by calling the stored confirm
// or cancel event, which is how a retry gets started. Server contents, reachability and static
// settings are shared with the running coroutine, so they must be changed before the step that
// reads them.
class LoadTest : public UpdateTest {
protected:
    // Nothing here asks the server whether the file exists, so a query can name a file that is
    // served only later. Both totals equal the one file's size, meaning nothing counts as already
    // downloaded.
    std::shared_ptr<morvane::GetDownloadSize> Query(const std::string& name, std::size_t size) {
        auto query = std::make_shared<morvane::GetDownloadSize>();
        query->status = morvane::OperationStatus::Success;
        morvane::DownloadInfo info;
        info.bundle = name;
        info.url = server_.FileUrl(name);
        info.savePath = engine::Application::persistentDataPath() + "/Bundles/" + name;
        info.size = static_cast<std::int64_t>(size);
        query->changes.push_back(info);
        query->downloadSize = query->totalSize = info.size;
        return query;
    }
};

TEST_F(LoadTest, TheProgressLineShowsBothSizesWithTwoDecimalsAndTheSpeed) {
    LoadManager::UpdateDownloadProgress(0.25f, 5.0f, "1.2MB/s");
    ASSERT_EQ(progress_.size(), 1u);
    EXPECT_EQ(progress_[0].info, "Updating");
    EXPECT_EQ(progress_[0].progress, 0.25f);
    EXPECT_TRUE(progress_[0].isDownload);
    // The done part is derived from the fraction: 0.25 of 5.0 MB gives 1.25MB.
    EXPECT_EQ(progress_[0].size, "1.25MB/5.00MB");
    EXPECT_EQ(progress_[0].speed, "1.2MB/s");
}

TEST_F(LoadTest, ABundleDownloadWithoutAnErrorActionAsksAndRetriesInPlaceUntilItSucceeds) {
    const int retries = morvane::Download::MaxRetryTimes;
    // The limit is static and outlives this test, hence the saved copy; a low value brings the
    // prompt sooner.
    morvane::Download::MaxRetryTimes = 1;
    auto query = Query("late.ab", 3000);  // not on the server yet
    auto outcome = std::make_shared<LoadManager::Outcome>();
    int finishedWith = 0;
    LoadManager::ArgsAction finish = [&](const LoadManager::LoadArgs& args) {
        // any_cast needs the exact stored type, so the argument must be passed as an int.
        finishedWith = std::any_cast<int>(args.at("n"));
    };
    Corlanix::CoroutineManager::AddCoroutine(LoadManager::getInstance().MorvaneReLoadRes(
        "http://cdn.test/", query, LoadManager::LoadArgs{{"n", 5}}, finish, nullptr, -1.0f, false, nullptr, outcome));
    ASSERT_TRUE(RunUntil([this] { return LastTip("loadError") != nullptr; }));
    EXPECT_EQ(LastTip("loadError")->content, "UpgradeError");
    EXPECT_FALSE(outcome->done) << "the caller waits for the retry";

    // The file has to be in place before the confirm below starts the retry, with the 3000 bytes
    // the query announced.
    server_.SetFile("late.ab", std::string(3000, 'b'));
    LastTip("loadError")->confirmEvent();
    ASSERT_TRUE(RunUntil([&] { return outcome->done; }));
    EXPECT_TRUE(outcome->success);
    EXPECT_EQ(finishedWith, 5);
    // Still a single prompt, so the second attempt went through without asking again.
    EXPECT_EQ(TipIds(), (Lines{"loadError"}));
    EXPECT_TRUE(std::filesystem::exists(engine::Application::persistentDataPath() + "/Bundles/late.ab"));
    morvane::Download::MaxRetryTimes = retries;
}

TEST_F(LoadTest, APlainDownloadWithoutNetworkAsksAndItsRetryStartsAfresh) {
    server_.SetFile("file.bin", std::string(1000, 'f'));
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    std::string got;
    LoadManager::RequestAction finish = [&](const std::shared_ptr<engine::WebRequest>& r, const LoadManager::LoadArgs&) {
        got = r->text();
    };
    Corlanix::CoroutineManager::AddCoroutine(
        LoadManager::getInstance().ReLoadRes(server_.FileUrl("file.bin"), std::nullopt, finish, nullptr, -1, -1, false));
    // No pumping comes before this check: the coroutine reaches its prompt while it is being
    // added.
    ASSERT_EQ(TipIds(), (Lines{"DownLoadRes"}));
    EXPECT_EQ(tips_[0].content, "NetWorkError");
    // Must precede the confirm, or the retry would find the network still unreachable.
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
    tips_[0].confirmEvent();
    ASSERT_TRUE(RunUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got.size(), 1000u);
    tips_[0].cancelEvent();
    EXPECT_TRUE(engine::Application::quitRequested());
}

TEST_F(LoadTest, APlainRetryTakesTheFailedFilesShareOffAndAFailureRunsTheErrorAction) {
    LoadManager& load = LoadManager::getInstance();
    load.curdownloadedTotalSize = 3.0f;
    int errors = 0;
    Corlanix::CoroutineManager::AddCoroutine(load.ReLoadRes(server_.FileUrl("nothing"), std::nullopt, nullptr,
                                                            [&] { ++errors; }, 2.0f, 10.0f, true));
    // The share is taken off before any transfer result arrives: 3.0 already counted minus the
    // file's 2.0 leaves 1.0.
    EXPECT_EQ(load.curdownloadedTotalSize, 1.0f);
    ASSERT_TRUE(RunUntil([&] { return errors > 0; }));
    EXPECT_TRUE(tips_.empty()) << "the error action replaces the prompt";
    EXPECT_TRUE(Logged("ReLoadRes. Download Error. url = " + server_.FileUrl("nothing") + " ,error = "));
}

TEST_F(LoadTest, AFailureWhileDecidingTheDownloadAbortsStartUpWithCodeNine) {
    AppData::SetNewUpdateData(NewUpdateData::Parse(Record("1.0", "1.2")));
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaCarrierDataNetwork);
    content_->query = Query("big.ab", 10);
    // Only the total is raised, to 6 MiB; the listed file keeps its 10 bytes. On mobile data this
    // total leads to a prompt, whose sink throws below.
    content_->query->downloadSize = 6 * 1024 * 1024;
    content_->attempts = 3;
    UpdateManager::SetTipSink([](UpdateTip) { throw std::runtime_error("no dialog"); });
    // The start-up failure handler is the root's; here it records what start-up hands it.
    Lines aborts;
    RootServices::SetAbortHandler([&aborts](const std::string& code, const std::string& log) { aborts.push_back(code + "," + log); });
    Corlanix::CoroutineManager::AddCoroutine(UpdateManager::getInstance().CheckResInfo());
    const bool aborted = RunUntil([&aborts] { return !aborts.empty(); });
    // The handler holds a reference to a local, so it is removed before an assertion can leave the
    // test.
    RootServices::SetAbortHandler({});
    ASSERT_TRUE(aborted);
    // The comma is the one added by the handler: the code carries the 9, the retry count and the
    // message, and the log repeats the message. Three attempts are reported as two retries.
    EXPECT_EQ(aborts, (Lines{"9\nRetry Count: 2\nno dialog,no dialog"}));
}

}  // namespace
