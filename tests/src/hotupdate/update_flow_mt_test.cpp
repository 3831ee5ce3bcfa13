// The resource update after the app-version decision: the four content checks with roll-back,
// the size decision and its prompt, the bundle download with its progress line, hot-update
// lines and the developer hold, the record of the content revision, and the faults around it.

#include "update_support.h"

#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Versions.h"

namespace {

using namespace updatetest;
using morvane::OperationStatus;

// The constant is 64-bit, so size products such as 50 * kMB are computed as std::int64_t, the type
// of the reported sizes.
constexpr std::int64_t kMB = 1024 * 1024;

// Shared base for the resource update tests. A test prepares content_->query and the network
// state, starts the coroutine, then pumps frames until finished_ or a prompt shows the outcome.
// finished_ counts calls of updateFinish, so a test can tell "never finished" from "finished
// twice".
class ResourceFlowTest : public UpdateTest {
protected:
    // The base set-up runs first, then this record and callback are laid on top. The 21 in the
    // record is the content revision that a successful run must store, so the later checks for 21
    // depend on it.
    void SetUp() override {
        UpdateTest::SetUp();
        AppData::SetNewUpdateData(NewUpdateData::Parse(Record("1.0", "1.2", 21)));
        UpdateManager::getInstance().updateFinish = [this] { ++finished_; };
    }

    // A size query whose changes are files the server holds; downloadSize may be reported
    // larger than the files (the size decision only reads it).
    std::shared_ptr<morvane::GetDownloadSize> Query(const std::vector<std::pair<std::string, std::size_t>>& files,
                                                    std::int64_t reported = -1) {
        // Each entry is put on the test server and described with its real size, while
        // downloadSize is set apart from that. For example, Query({{"a.ab", 64}}, 5 * kMB) serves
        // 64 bytes but reports 5242880, so the size decision can be tested without moving
        // megabytes. A negative reported value means "use the sum"; 0 counts as a real report.
        auto query = std::make_shared<morvane::GetDownloadSize>();
        query->status = OperationStatus::Success;
        std::int64_t total = 0;
        for (const auto& [name, size] : files) {
            server_.SetFile(name, std::string(size, 'b'));
            morvane::DownloadInfo info;
            info.bundle = name;
            info.url = server_.FileUrl(name);
            info.savePath = engine::Application::persistentDataPath() + "/Bundles/" + name;
            info.size = static_cast<std::int64_t>(size);
            query->changes.push_back(info);
            total += info.size;
        }
        query->downloadSize = reported >= 0 ? reported : total;
        query->totalSize = query->downloadSize;
        return query;
    }

    // Only starts the coroutine; the caller must pump frames with RunUntil or Frames. Passing true
    // makes the update mandatory, so a prompt offers to exit and not to skip. Set content_->query
    // before calling this.
    void Run() {
        Corlanix::CoroutineManager::AddCoroutine(UpdateManager::getInstance().AskNewUpdate(true));
    }
    // Looks at whether the key exists, not at its value, so any stored revision counts, including
    // one left by an earlier run in the same test.
    bool Recorded() const { return PersistentDataMgr::HasKey(RadavConst::SvnVersionKey()); }
    // progress_ holds the version-check steps as well as the download lines; isDownload separates
    // them, and the order of arrival is kept.
    std::vector<Progress> DownloadLines() const {
        std::vector<Progress> lines;
        for (const auto& p : progress_) {
            if (p.isDownload) lines.push_back(p);
        }
        return lines;
    }
};

// Walks through the three destinations in order of priority by removing them one at a time: first
// the sink, then the queue, until just the log is left.
TEST_F(ResourceFlowTest, APromptGoesToTheSinkElseToTheInstalledTipsQueueElseToTheLog) {
    Lines queued;
    UpdateManager::SetTipsQueue([&](UpdateTip tip) { queued.push_back(tip.id); });
    UpdateTip tip;
    tip.id = "update";
    UpdateManager::PushTip(tip);
    EXPECT_EQ(TipIds(), (Lines{"update"}));
    EXPECT_TRUE(queued.empty()) << "a sink takes the prompt before the queue";

    UpdateManager::Reset();  // drops the test's sink; the queue is the app's and stays
    UpdateManager::PushTip(tip);
    EXPECT_EQ(queued, (Lines{"update"}));

    // The installed lambda refers to the local variable queued and survives Reset, so it has to be
    // taken out before this test ends; removing it also sets up the log case.
    UpdateManager::SetTipsQueue(nullptr);
    tip.id = "netError";
    UpdateManager::PushTip(tip);
    EXPECT_EQ(queued, (Lines{"update"}));
    EXPECT_EQ(TipIds(), (Lines{"update"}));
    EXPECT_EQ(LogCount("no tips queue is installed; the prompt netError is not shown"), 1);
}

// An empty query gives a total of 0 bytes. The flow still runs all four checks and stores the
// revision, since the content is then known to be up to date.
TEST_F(ResourceFlowTest, NothingToDownloadRecordsTheRevisionAndFinishesWithoutAPrompt) {
    content_->query = Query({});
    Run();
    ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }));
    Frames(3);
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(tips_.empty());
    // The order matters: both version files are backed up before the first check can change them,
    // and the backups are cleared last, once no roll-back can be needed.
    const Lines calls = {"Backup:versions.json", "Backup:slotsversions.json", "CheckMain", "CheckSlots",
                         "CheckGroup", "CheckSlotsGroup", "InitDownloadStatus", "GetPreloadResDownloadSize",
                         "ClearBackups"};
    EXPECT_EQ(content_->calls, calls);
    EXPECT_EQ(PersistentDataMgr::GetInt(RadavConst::SvnVersionKey(), 0), 21);
    EXPECT_EQ(channel_->Svn, 21);
    EXPECT_EQ(ProgressTexts(), (Lines{"CheckingVersion (8/11)", "CheckingVersion (10/11)", "CheckingVersion (11/11)"}));
    EXPECT_TRUE(Logged("更新大小 Res+Lua:0"));
}

// A failed check must not block the player: the flow restores the version file of the affected
// stream, skips the size query and finishes. Main and group checks roll back versions.json, the
// two slots checks slotsversions.json.
TEST_F(ResourceFlowTest, AFailedCheckRollsItsStreamBackAndTheAppRunsWithWhatItHas) {
    struct Case {
        const char* name;
        // A pointer to member lets each table row pick the one status that fails; the other three
        // keep the default of the fresh FakeContent.
        OperationStatus FakeContent::*status;
        const char* rollback;
    };
    const Case cases[] = {
        {"main manifest", &FakeContent::mainStatus, "Rollback:versions.json"},
        {"slots manifest", &FakeContent::slotsStatus, "Rollback:slotsversions.json"},
        {"group configuration", &FakeContent::groupStatus, "Rollback:versions.json"},
        // Reported and acted on like the others, never ignored.
        {"slots group configuration", &FakeContent::slotsGroupStatus, "Rollback:slotsversions.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a clean start. Reset drops the sink, so it and the finish callback are
        // installed again, and a new FakeContent gives an empty call list; otherwise the counts
        // below would add up across cases.
        UpdateManager::Reset();
        UpdateManager::getInstance().updateFinish = [this] { ++finished_; };
        finished_ = 0;
        content_ = std::make_shared<FakeContent>();
        UpdateManager::SetContent(content_);
        UpdateManager::SetTipSink([this](UpdateTip tip) { tips_.push_back(std::move(tip)); });
        // There is something to download here, so a flow that ignored the failed check would go on
        // to the size query and be caught by the count of 0 below.
        content_->query = Query({{"a.ab", 100}});
        (*content_).*(c.status) = OperationStatus::Failed;
        Run();
        ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }));
        const auto& calls = content_->calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), c.rollback), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetPreloadResDownloadSize"), 0);
        EXPECT_EQ(calls.back(), "ClearBackups");
        EXPECT_FALSE(Recorded());
        EXPECT_TRUE(tips_.empty());
    }
    // The log is gathered over all four cases, so a count of 1 shows that the message came from
    // the slots group case alone.
    EXPECT_EQ(LogCount("the slots group configuration could not be updated"), 1);
}

// The prompt needs both conditions: mobile data and at least 5 MB. The first row truncates to
// 5232394 bytes, just under 5242880, and passes silently; exactly 5 MB asks; ten times as much on
// Wi-Fi does not.
TEST_F(ResourceFlowTest, TheSizeAndTheNetworkDecideWhetherThePlayerIsAsked) {
    struct Case {
        const char* name;
        std::int64_t reported;
        engine::NetworkReachability network;
        bool asks;
    };
    const Case cases[] = {
        {"4.99 MB on mobile data", static_cast<std::int64_t>(4.99 * kMB), engine::NetworkReachability::ViaCarrierDataNetwork, false},
        {"5 MB on mobile data", 5 * kMB, engine::NetworkReachability::ViaCarrierDataNetwork, true},
        {"50 MB on Wi-Fi", 50 * kMB, engine::NetworkReachability::ViaLocalAreaNetwork, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tips_.clear();
        finished_ = 0;
        engine::Application::SetInternetReachability(c.network);
        content_->query = Query({{"a.ab", 64}}, c.reported);
        Run();
        if (c.asks) {
            ASSERT_TRUE(RunUntil([this] { return !tips_.empty(); }));
            ASSERT_EQ(TipIds(), (Lines{"update"}));
            EXPECT_EQ(tips_[0].content, "Download 5.00MB?");
            EXPECT_EQ(tips_[0].confirmBtnText, "Update");
            EXPECT_EQ(tips_[0].cancelBtnText, "ExitGame") << "the start-up update is mandatory";
            EXPECT_EQ(finished_, 0);
            // Exit: the app ends, nothing is recorded.
            tips_[0].cancelEvent();
            EXPECT_TRUE(engine::Application::quitRequested());
            // Extra frames give a coroutine that is still running the chance to finish or record
            // by mistake before the checks look.
            Frames(3);
            EXPECT_EQ(finished_, 0);
            EXPECT_FALSE(Recorded());
        } else {
            ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }));
            EXPECT_TRUE(tips_.empty());
            EXPECT_TRUE(Recorded());
            // Removes the revision this case stored; without it, the next case that expects no
            // record would see the old key and fail.
            PersistentDataMgr::DeleteKey(RadavConst::SvnVersionKey());
        }
    }
}

// The 8 MB on mobile data bring up the prompt, and the false passed to AskNewUpdate turns its
// cancel button into "Skip". Skipping finishes within the cancelEvent call itself, so no frames
// are pumped before finished_ is checked.
TEST_F(ResourceFlowTest, AnOptionalUpdateCanBeSkippedWithARollBackOfWhatIsMissing) {
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaCarrierDataNetwork);
    content_->query = Query({{"a.ab", 64}}, 8 * kMB);
    Corlanix::CoroutineManager::AddCoroutine(UpdateManager::getInstance().AskNewUpdate(false));
    ASSERT_TRUE(RunUntil([this] { return !tips_.empty(); }));
    EXPECT_EQ(tips_[0].cancelBtnText, "Skip");
    tips_[0].cancelEvent();
    EXPECT_EQ(finished_, 1);
    // Just the last two calls matter here: the roll-back has to come before the backups are
    // cleared.
    const Lines tail(content_->calls.end() - 2, content_->calls.end());
    EXPECT_EQ(tail, (Lines{"RollbackFailedDownloads", "ClearBackups"}));
    EXPECT_FALSE(engine::Application::quitRequested());
}

// The two files add up to 700 * 1024 = 716800 bytes, and 716800 / 1048576 is 0.68 MB when rounded.
// That is above the 0.5 MB at which the next test still sees no progress line.
TEST_F(ResourceFlowTest, TheDownloadShowsItsProgressLineAndEndsAtFullWithTheRevisionRecorded) {
    // This address is checked in the log only; the bundles themselves are fetched from the test
    // server through the URL in each DownloadInfo.
    content_->downloadUrl = "http://cdn.test/main/";
    content_->query = Query({{"ui.ab", 400 * 1024}, {"fx.ab", 300 * 1024}});
    Run();
    ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }));
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(UpdateManager::IsHotUpdateDownloadFinished);
    EXPECT_TRUE(Recorded());
    EXPECT_TRUE(std::filesystem::exists(engine::Application::persistentDataPath() + "/Bundles/ui.ab"));
    EXPECT_TRUE(Logged("MorvaneReLoadRes = http://cdn.test/main/"));

    const Lines texts = ProgressTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Updating (1/1)"), texts.end());
    const auto lines = DownloadLines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.info, "Updating");
        // "MB/0.68MB" is 9 characters long, so this compares the fixed total and leaves out the
        // downloaded part, which depends on timing.
        EXPECT_EQ(line.size.substr(line.size.size() - 9), "MB/0.68MB") << line.size;
    }
    EXPECT_EQ(lines.back().progress, 1.0f);
    EXPECT_EQ(lines.back().size, "0.68MB/0.68MB");
    EXPECT_EQ(lines.back().speed, "");
    // The per-bundle list is kept; without the developer switches nobody is asked to confirm it.
    EXPECT_EQ(UpdateManager::HotUpdateLines.size(), 2u);
    EXPECT_FALSE(UpdateManager::NeedConfirmHotUpdate());
}

// Pins the lower limit of the progress line: exactly 0.5 MB is still too small to show one. The
// download itself runs and is recorded as usual.
TEST_F(ResourceFlowTest, ASmallDownloadShowsNoProgressLine) {
    content_->query = Query({{"tiny.ab", 1000}}, 512 * 1024);  // exactly 0.5 MB reported
    Run();
    ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }));
    EXPECT_TRUE(DownloadLines().empty());
    EXPECT_TRUE(Recorded());
}

TEST_F(ResourceFlowTest, AFailedDownloadRollsBackAndTheRolledBackStreamIsNotRecorded) {
    // The retry limit is a static member shared with the other tests in the process, so its value
    // is kept to be put back at the end.
    const int retries = morvane::Download::MaxRetryTimes;
    morvane::Download::MaxRetryTimes = 1;  // one attempt: the failure comes at once
    content_->rollbackSetsSkipMain = true;
    content_->query = Query({{"good.ab", 2000}});
    morvane::DownloadInfo missing;
    missing.bundle = "gone.ab";
    missing.url = server_.FileUrl("gone.ab");  // 404
    missing.savePath = engine::Application::persistentDataPath() + "/Bundles/gone.ab";
    missing.size = 10;
    // Added after Query has summed the sizes, so downloadSize stays at 2000 and does not include
    // these 10 bytes.
    content_->query->changes.push_back(missing);
    Run();
    ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }, 10.0));
    EXPECT_EQ(std::count(content_->calls.begin(), content_->calls.end(), "RollbackFailedDownloads"), 1);
    EXPECT_EQ(LogCount("MorvaneReLoadRes. Download Error. url = " + missing.url + " ,error = "), 1);
    // Errors are logged per file: the bundle that arrived must not be named although the download
    // as a whole failed.
    EXPECT_EQ(LogCount("MorvaneReLoadRes. Download Error. url = " + server_.FileUrl("good.ab")), 0);
    EXPECT_FALSE(Recorded());
    // 7 is the value from before the update; a recorded update would have changed it to 21, as in
    // the test with nothing to download.
    EXPECT_EQ(channel_->Svn, 7);
    EXPECT_TRUE(tips_.empty()) << "the error action replaces the prompt";
    morvane::Download::MaxRetryTimes = retries;
}

// Starts the download step directly, without the checks and the size decision of AskNewUpdate,
// which is why downloadTotalSize is set by hand. Being offline must lead to a retry prompt and
// leave finished_, the record and the finished flag untouched.
TEST_F(ResourceFlowTest, NoNetworkAtTheStartIsAFailureNeverAFinishedUpdate) {
    content_->query = Query({{"a.ab", 4096}});
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    UpdateManager::getInstance().downloadTotalSize = 1.0f;
    Corlanix::CoroutineManager::AddCoroutine(UpdateManager::getInstance().NewUpdateDownLoad());
    Frames(5);
    ASSERT_EQ(TipIds(), (Lines{"DownLoadRes"}));
    EXPECT_EQ(tips_[0].content, "NetWorkError");
    EXPECT_EQ(tips_[0].confirmBtnText, "Retry");
    EXPECT_EQ(tips_[0].cancelBtnText, "");  // the tips queue shows its default "Cancel"
    EXPECT_EQ(finished_, 0);
    EXPECT_FALSE(Recorded());
    EXPECT_FALSE(UpdateManager::IsHotUpdateDownloadFinished);

    // Back online, retry: the download runs and only then the update finishes.
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
    tips_[0].confirmEvent();
    ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }));
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(Recorded());
    EXPECT_TRUE(std::filesystem::exists(engine::Application::persistentDataPath() + "/Bundles/a.ab"));
}

// Same start as the test before, but the player gives up: cancelling asks the app to quit, and
// even after further frames nothing is finished or stored.
TEST_F(ResourceFlowTest, QuittingAtTheNoNetworkPromptRecordsNothing) {
    content_->query = Query({{"a.ab", 4096}});
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    UpdateManager::getInstance().downloadTotalSize = 1.0f;
    Corlanix::CoroutineManager::AddCoroutine(UpdateManager::getInstance().NewUpdateDownLoad());
    Frames(3);
    ASSERT_EQ(TipIds(), (Lines{"DownLoadRes"}));
    tips_[0].cancelEvent();
    Frames(5);
    EXPECT_TRUE(engine::Application::quitRequested());
    EXPECT_EQ(finished_, 0);
    EXPECT_FALSE(Recorded());
}

// With debug mode on, the flow raises one event when the panel opens and another when the download
// is ready to confirm. If StayAfterHotUpdate is set by then, updateFinish is held back until
// ContinueAfterHotUpdateConfirm is called.
TEST_F(ResourceFlowTest, DebugModeListsTheBundlesAndCanHoldTheAppUntilTheDeveloperConfirms) {
    ScriptFramework::AppConst::SetDebugMode(true);
    content_->query = Query({{"dep.ab", 100}, {"other.ab", 2048}});
    int opened = 0;
    int ready = 0;
    UpdateManager::OnHotUpdatePanelOpen.Add([&] {
        ++opened;
        UpdateManager::StayAfterHotUpdate = true;  // the developer presses stop
    });
    UpdateManager::OnHotUpdateReadyForConfirm.Add([&] { ++ready; });
    Run();
    ASSERT_TRUE(RunUntil([&] { return ready > 0; }));
    Frames(3);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(UpdateManager::IsHotUpdateDownloadFinished);
    EXPECT_EQ(finished_, 0) << "held on the update panel";
    // The revision is stored as soon as the download is complete, so the hold delays the start of
    // the app but not the record.
    EXPECT_TRUE(Recorded());
    // 100 bytes are 100 / 1024 = 0.0977, shown as 0.10kb. No manifest or preload list is set up
    // here that could name a direct bundle, so the origin reads 未知 (unknown).
    const Lines lines = {"[dependency] dep.ab 0.10kb, [from] [00ff00]未知[-]",
                         "[dependency] other.ab 2.00kb, [from] [00ff00]未知[-]"};
    EXPECT_EQ(UpdateManager::HotUpdateLines, lines);
    EXPECT_TRUE(UpdateManager::NeedConfirmHotUpdate());
    EXPECT_EQ(LogCount("[dependency] dep.ab 0.10kb"), 1);

    // Confirming finishes at once, without another frame, and also clears the list and both flags
    // so that no state of this update is left for a later one.
    UpdateManager::getInstance().ContinueAfterHotUpdateConfirm();
    EXPECT_EQ(finished_, 1);
    EXPECT_TRUE(UpdateManager::HotUpdateLines.empty());
    EXPECT_FALSE(UpdateManager::IsHotUpdateDownloadFinished);
    EXPECT_FALSE(UpdateManager::StayAfterHotUpdate);
}

// A bundle is "direct" when a preload asset lies in it, otherwise a "dependency" followed by the
// direct bundles that need it. Here a.ab is named as an origin although it is not being downloaded
// itself.
TEST_F(ResourceFlowTest, DependencyLinesNameTheirDirectBundlesInPreloadOrder) {
    ScriptFramework::AppConst::SetDebugMode(true);
    // z.ab and a.ab both need dep.ab; the preload list names z's asset first.
    morvane::Versions::LoadVersion(morvane::Manifest::FromJson(R"({"groupName":"Main","dirs":["Assets/Z","Assets/A"],
        "bundles":[{"id":0,"name":"z.ab","hash":"z","deps":[2]},{"id":1,"name":"a.ab","hash":"a","deps":[2]},
                   {"id":2,"name":"dep.ab","hash":"d"}],
        "assets":[{"id":1,"dir":0,"name":"z.txt","bundle":0},{"id":2,"dir":1,"name":"a.txt","bundle":1}]})",
                                                               "Main"));
    // z's asset comes first, so z.ab is listed before a.ab, against both alphabetical order and
    // habit of sorting; its second mention must not add z.ab again.
    content_->assets = std::vector<std::string>{"Assets/Z/z.txt", "Assets/A/a.txt", "Assets/Z/z.txt"};
    content_->query = Query({{"z.ab", 1024}, {"dep.ab", 2048}});
    Run();
    // The result is kept so that the global Versions state is reset before ASSERT_TRUE, which
    // leaves the test on failure and would otherwise pass the manifest on to later tests.
    const bool finished = RunUntil([this] { return finished_ > 0; });
    morvane::Versions::Reset();
    ASSERT_TRUE(finished);
    EXPECT_EQ(UpdateManager::HotUpdateLines,
              (Lines{"[direct] z.ab 1.00kb", "[dependency] dep.ab 2.00kb, [from] [00ff00]z.ab, a.ab[-]"}));
}

// Counterpart to the held update: the ready event still fires once, but with StayAfterHotUpdate
// left unset the flow finishes without a confirmation, and the list of bundles stays filled.
TEST_F(ResourceFlowTest, WithoutTheStopButtonTheDebugDownloadFinishesByItself) {
    ScriptFramework::AppConst::SetDebugMode(true);
    content_->query = Query({{"a.ab", 100}});
    int ready = 0;
    UpdateManager::OnHotUpdateReadyForConfirm.Add([&] { ++ready; });
    Run();
    ASSERT_TRUE(RunUntil([this] { return finished_ > 0; }));
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(UpdateManager::HotUpdateLines.size(), 1u);
}

}  // namespace
