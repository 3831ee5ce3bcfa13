// The version manager's named download queues against the content server on 127.0.0.1: content
// packed by the packer with its group configuration, where the package ships the manifest of
// every group but only the bundles of "Base"; the groups Alpha, Beta, Gamma and Delta (two
// bundles each) come from the server when a queue downloads them. The queues are driven by the
// version manager's own per-frame step, frame by frame.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "content_server/ContentServer.h"
#include "content_support/ContentFixture.h"
#include "engine/Engine.h"
#include "hotupdate/DownloadQueue.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/LoadManager.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Files.h"
#include "lua/Class.h"
#include "lua/State.h"
#include "pack/Packer.h"

namespace {

namespace fs = std::filesystem;
using content_test::Filler;
using radav::content::FaultKind;
using radav::content::FaultRule;
using Groups = std::vector<std::string>;
using Status = VersionManager::DownloadStatus;
using Lines = std::vector<std::string>;

constexpr std::size_t kBundleBytes = 40 * 1024;

const char* StateName(Status s) {
    switch (s) {
        case Status::NoStart: return "NoStart";
        case Status::Progressing: return "Progressing";
        case Status::Pause: return "Pause";
        case Status::Wait: return "Wait";
        case Status::Done: return "Done";
    }
    return "?";
}

class DownloadQueues : public content_test::ContentFixture {
protected:
    DownloadQueues() : ContentFixture("radav_queues_") {}

    // Groups in the configuration's order: Base (in the package), Alpha (downloads by itself),
    // Beta, Gamma and Delta (both by themselves too, Beta not).
    void Pack() override {
        const std::string source = root_ + "/source";
        radav::pack::PackOptions o;
        o.sourceDir = source;
        o.builtInDir = root_ + "/streaming";
        o.serverDir = root_ + "/server";
        o.platform = "Android";
        o.timestamp = 100;
        o.slotsTimestamp = 100;
        o.version = 100;
        morvane::WriteFileAtomic(source + "/Assets/Base/base.txt", "base");
        o.main.bundles.push_back({"base.ab", "Base", {"Assets/Base/base.txt"}, {}, false, true});
        unsigned seed = 1;
        for (const char* group : {"Alpha", "Beta", "Gamma", "Delta"}) {
            std::string lower(group);
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            for (int i = 0; i < 2; ++i) {
                const std::string asset = "Assets/" + std::string(group) + "/f" + std::to_string(i) + ".txt";
                morvane::WriteFileAtomic(source + "/" + asset, Filler(kBundleBytes, seed++));
                o.main.bundles.push_back({"q/" + lower + std::to_string(i) + ".ab", group, {asset}, {}, false, false});
            }
        }
        radav::pack::PackGroupConfig config;
        config.groups = {{"Base", false, true}, {"Alpha", true, false}, {"Beta", false, false}, {"Gamma", true, false}, {"Delta", true, false}};
        o.main.groupConfig = config;
        o.slots = radav::pack::PackStream{"SlotsBuild", {}, radav::pack::PackGroupConfig{}};
        radav::pack::Pack(o);
    }

    // A transfer is tried once: a failed group fails at its first error.
    void ResetProcess() override {
        ContentFixture::ResetProcess();
        morvane::Download::MaxRetryTimes = 1;
    }

    // A first start of the app (nothing downloaded yet) up to the end of the version
    // manager's start-up, with the server as the download address.
    void StartApp() {
        ASSERT_TRUE(StartFresh());
        ASSERT_TRUE(VersionManager::HasGroup(Groups{"Base", "Alpha", "Beta", "Gamma", "Delta"}));
        ASSERT_TRUE(VersionManager::IsDownloaded("Base"));
        ASSERT_FALSE(VersionManager::IsDownloaded(Groups{"Alpha"}));
        VersionManager::AddDownloadStateChangeDelete([this](const std::string& key) { events_.push_back(key + ":" + StateOf(key)); });
        log_.clear();
    }

    bool RunUntilDownloaded(const Groups& groups) {
        return RunUntil([&] { return VersionManager::IsDownloaded(groups) && !VersionManager::IsDownloading(groups); });
    }

    // The state of the key's item in the first queue that holds it, "-" when none does.
    static std::string StateOf(const std::string& key) {
        for (auto& [name, queue] : VersionManager::downloadQueues()) {
            if (auto item = queue->Find(key)) return StateName(item->State());
        }
        return "-";
    }
    // The keys of a queue's list.
    static std::string Keys(const std::vector<std::shared_ptr<VersionManager::DownloadItem>>& items) {
        std::string out;
        for (auto& item : items) out += (out.empty() ? "" : ",") + item->Key;
        return out;
    }
    static std::shared_ptr<VersionManager::DownloadQueue> Queue(const std::string& name) {
        auto queue = VersionManager::FindQueue(name);
        EXPECT_TRUE(queue) << name;
        return queue;
    }
    // The events of the keys given, in order.
    Lines EventsOf(const Groups& keys) const {
        Lines out;
        for (auto& e : events_) {
            for (auto& k : keys) {
                if (e.rfind(k + ":", 0) == 0) out.push_back(e);
            }
        }
        return out;
    }
    std::size_t IndexOf(const std::string& event) const {
        auto it = std::find(events_.begin(), events_.end(), event);
        return it == events_.end() ? events_.size() : static_cast<std::size_t>(it - events_.begin());
    }
    // The first event after the one given (events_.size() when there is none).
    std::size_t IndexAfter(const std::string& first, const std::string& event) const {
        auto from = std::find(events_.begin(), events_.end(), first);
        if (from == events_.end()) return events_.size();
        return static_cast<std::size_t>(std::find(from, events_.end(), event) - events_.begin());
    }
    // Items of the queue in state Progressing right now.
    static int Running(const VersionManager::DownloadQueue& queue) {
        int n = 0;
        for (auto& item : queue.Progressing) n += item->State() == Status::Progressing ? 1 : 0;
        return n;
    }
    void Throttle(std::int64_t bytesPerSecond) { server_->AddFault(FaultRule{FaultKind::Throttle, ".ab", bytesPerSecond, -1}); }

    Lines events_;
};

TEST_F(DownloadQueues, AQueueRunsOneItemAtATimeByDefaultAndTwoWhenSet) {
    struct Case {
        const char* name;
        int maxDownloads;  // 0: left at its default
        int peak;
    } cases[] = {{"default", 0, 1}, {"two at a time", 2, 2}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartApp();
        server_->ClearRequests();
        events_.clear();
        if (c.maxDownloads) VersionManager::SetQueueMaxDownloads("Cards", c.maxDownloads);
        VersionManager::SetQueueMaxDownloads("Cards", 0);  // ignored
        VersionManager::SetQueueMaxDownloads("Cards", -3);  // ignored
        int finished = 0;
        // "Base" is downloaded already: it is never given an item.
        VersionManager::Download(Groups{"Alpha", "Base", "Beta", "Gamma"}, "Cards", false, [&] { ++finished; });
        auto queue = Queue("Cards");
        ASSERT_TRUE(queue);
        EXPECT_EQ(queue->MaxDownloads, c.maxDownloads ? c.maxDownloads : 1);
        EXPECT_EQ(Keys(queue->Prepared), "Alpha,Beta,Gamma") << "in the order they were given, nothing started before the frame";
        EXPECT_EQ(queue->Cache.count("Base"), 0u);
        EXPECT_TRUE(LogCount("Cards 增加下载 Base") == 1 && LogCount("Cards 增加下载 Alpha") == 1);
        int peak = 0;
        perFrame_ = [&] { peak = std::max(peak, Running(*queue)); };
        ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Beta", "Gamma"}));
        for (int i = 0; i < 3; ++i) Frame();
        perFrame_ = nullptr;
        EXPECT_EQ(peak, c.peak);
        EXPECT_EQ(finished, 1) << "the finish action runs once, when all three are done";
        if (c.peak == 1) {
            EXPECT_EQ(events_, (Lines{"Alpha:Progressing", "Alpha:Done", "Beta:Progressing", "Beta:Done", "Gamma:Progressing",
                                      "Gamma:Done"}));
        } else {
            ASSERT_GE(events_.size(), 3u);
            EXPECT_EQ(Lines(events_.begin(), events_.begin() + 2), (Lines{"Alpha:Progressing", "Beta:Progressing"}));
            EXPECT_LT(std::min(IndexOf("Alpha:Done"), IndexOf("Beta:Done")), IndexOf("Gamma:Progressing"))
                << "the third starts once one of the first two is done";
        }
        // Finished items leave the running list and stay in the cache; each bundle came once.
        EXPECT_TRUE(queue->Progressing.empty() && queue->Prepared.empty());
        EXPECT_EQ(queue->Cache.size(), 3u);
        for (const char* b : {"alpha0_", "alpha1_", "beta0_", "beta1_", "gamma0_", "gamma1_"}) EXPECT_EQ(RequestsFor(b), 1) << b;
        EXPECT_EQ(RequestsFor("delta"), 0);
        // Downloaded groups are not added again, and a call of only those makes no item; its
        // finish action runs at once, with nothing to wait for.
        VersionManager::Download(Groups{"Alpha", "Beta"}, "Cards", false, [&] { ++finished; });
        EXPECT_TRUE(queue->Prepared.empty());
        EXPECT_EQ(finished, 2);
        for (int i = 0; i < 5; ++i) Frame();
        EXPECT_EQ(finished, 2);
        EXPECT_EQ(RequestsFor("alpha0_"), 1);
    }
}

TEST_F(DownloadQueues, InFrontStartsAtOnceAndPushesTheOldestOfTheWindowIntoWait) {
    Throttle(48 * 1024);
    StartApp();
    VersionManager::SetQueueMaxDownloads("Q", 2);
    VersionManager::Download(Groups{"Alpha", "Beta"}, "Q");
    auto queue = Queue("Q");
    ASSERT_TRUE(queue);
    Frame();
    ASSERT_EQ(Keys(queue->Progressing), "Alpha,Beta");
    ASSERT_EQ(Running(*queue), 2);

    VersionManager::Download(Groups{"Gamma"}, "Q", true);
    EXPECT_EQ(Keys(queue->Progressing), "Alpha,Beta,Gamma") << "in front: at the end of the running list";
    EXPECT_EQ(StateOf("Gamma"), "Progressing") << "started at once, without waiting for a frame";
    EXPECT_EQ(StateOf("Alpha"), "Wait");
    EXPECT_EQ(StateOf("Beta"), "Progressing");
    EXPECT_TRUE(VersionManager::IsWaitDownload("Alpha"));
    EXPECT_FALSE(VersionManager::IsWaitDownload(Groups{"Alpha", "Beta"}));
    EXPECT_TRUE(VersionManager::IsWaitDownload(Groups{}));
    EXPECT_TRUE(VersionManager::IsDownloading(Groups{"Base", "Alpha"})) << "one downloaded, one waiting";
    EXPECT_FALSE(VersionManager::IsDownloading(Groups{"Base", "Delta"})) << "Delta neither downloaded nor queued";
    EXPECT_FALSE(VersionManager::IsDownloading(Groups{"Base"})) << "all downloaded";
    EXPECT_FALSE(VersionManager::IsDownloading(Groups{}));

    // Beta, already running, pushed in front: it moves to the end and goes on; Gamma keeps
    // running in the window and Alpha keeps waiting.
    VersionManager::Download(Groups{"Beta"}, "Q", true);
    EXPECT_EQ(Keys(queue->Progressing), "Alpha,Gamma,Beta");
    EXPECT_EQ(StateOf("Alpha"), "Wait");
    EXPECT_EQ(StateOf("Gamma"), "Progressing");
    EXPECT_EQ(StateOf("Beta"), "Progressing");

    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Beta", "Gamma"}));
    // Alpha went on only after one of the window was done and left it.
    const auto resumed = IndexAfter("Alpha:Wait", "Alpha:Progressing");
    ASSERT_LT(resumed, events_.size()) << ::testing::PrintToString(events_);
    EXPECT_LT(std::min(IndexOf("Beta:Done"), IndexOf("Gamma:Done")), resumed) << ::testing::PrintToString(events_);
    EXPECT_EQ(EventsOf({"Beta"}), (Lines{"Beta:Progressing", "Beta:Done"}));
    EXPECT_EQ(LogCount("Group DOWNLOAD completed. Beta"), 1) << "no second download of the item pushed in front";
    for (const char* b : {"alpha0_", "beta0_", "gamma1_"}) EXPECT_EQ(RequestsFor(b), 1) << b;
}

TEST_F(DownloadQueues, PauseResumeAndStopPerQueueAndPerGroup) {
    Throttle(48 * 1024);
    StartApp();
    // A paused group in the prepared list is passed over: Beta starts first.
    VersionManager::Download(Groups{"Alpha", "Beta", "Gamma"}, "Q");
    VersionManager::PauseDownload("Alpha");
    auto queue = Queue("Q");
    ASSERT_TRUE(queue);
    Frame();
    EXPECT_EQ(Keys(queue->Progressing), "Beta");
    EXPECT_EQ(Keys(queue->Prepared), "Alpha,Gamma");

    // The queue paused: Beta's transfer stops fetching and Gamma does not start.
    ASSERT_TRUE(RunUntil([] { return VersionManager::GetDownloadProgress("Beta") > 0.05f; }));
    queue->Pause();
    EXPECT_TRUE(queue->IsPause);
    EXPECT_TRUE(queue->Find("Beta")->IsPause);
    ASSERT_TRUE(RunUntil([] { return morvane::Download::RunningCount() == 0; })) << "the transfers stop";
    const float held = VersionManager::GetDownloadProgress("Beta");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress("Beta"), held) << "nothing fetched while paused";
    EXPECT_EQ(Keys(queue->Progressing), "Beta");
    EXPECT_TRUE(VersionManager::IsDownloading("Beta")) << "a paused item still counts as downloading";
    queue->UnPause();
    EXPECT_FALSE(queue->IsPause);
    EXPECT_FALSE(queue->Find("Beta")->IsPause);

    // Beta stopped while it runs: it leaves the queue, keeps its entry, and Gamma starts next
    // (Alpha is still paused on its own).
    ASSERT_TRUE(RunUntil([&] { return VersionManager::GetDownloadProgress("Beta") > held + 0.01f; })) << "going on again";
    VersionManager::StopDownload(Groups{"Beta"});
    EXPECT_EQ(queue->Cache.count("Beta"), 0u);
    EXPECT_EQ(Keys(queue->Progressing), "");
    EXPECT_FALSE(VersionManager::IsDownloading("Beta"));
    const float stoppedAt = VersionManager::GetDownloadProgress("Beta");
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Gamma"}));
    EXPECT_FLOAT_EQ(VersionManager::GetDownloadProgress("Beta"), stoppedAt) << "a stopped group keeps its entry";
    EXPECT_FALSE(VersionManager::IsDownloaded("Beta"));
    EXPECT_EQ(EventsOf({"Alpha"}), Lines{}) << "the paused group never started";

    // Resumed, Alpha starts; Beta, added again, gets a new item and completes.
    VersionManager::ResumeDownload(Groups{"Alpha"});
    VersionManager::Download(Groups{"Beta"}, "Q");
    EXPECT_EQ(Keys(queue->Prepared), "Alpha,Beta");
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Beta"}));
    EXPECT_EQ(VersionManager::GetDownloadProgress("Beta"), 100.0f);

    // A stop reaches every queue that holds the group.
    VersionManager::Download(Groups{"Delta"}, "One");
    VersionManager::Download(Groups{"Delta"}, "Two");
    Frame();
    EXPECT_TRUE(Queue("One")->Find("Delta") && Queue("Two")->Find("Delta"));
    VersionManager::StopDownload("Delta");
    EXPECT_FALSE(Queue("One")->Find("Delta") || Queue("Two")->Find("Delta"));
    EXPECT_FALSE(VersionManager::IsDownloading("Delta"));
    for (int i = 0; i < 20; ++i) Frame();
    EXPECT_FALSE(VersionManager::IsDownloaded("Delta"));
}

TEST_F(DownloadQueues, ATemporaryDownloadGoesFirstAndTheOtherQueuesWaitForIt) {
    Throttle(64 * 1024);
    StartApp();
    VersionManager::Download(Groups{"Alpha", "Beta"});  // the queue "None"
    auto none = Queue("None");
    ASSERT_TRUE(none);
    ASSERT_TRUE(RunUntil([] { return VersionManager::GetDownloadProgress("Alpha") > 0.05f; }));

    VersionManager::TempDownload(Groups{"Delta"}, true);
    auto temp = Queue("Temp");
    ASSERT_TRUE(temp);
    EXPECT_TRUE(none->IsPause);
    EXPECT_FALSE(temp->IsPause);
    EXPECT_EQ(StateOf("Delta"), "Progressing") << "in front at once";
    EXPECT_TRUE(none->Find("Alpha")->IsPause);
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Delta"}));
    EXPECT_FALSE(none->IsPause) << "the finish of the temporary download lets the others go on";
    EXPECT_FALSE(none->Find("Alpha")->IsPause);
    EXPECT_EQ(EventsOf({"Alpha", "Beta"}), (Lines{"Alpha:Progressing"})) << "nothing else finished or started meanwhile";
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Beta"}));
    EXPECT_LT(IndexOf("Delta:Done"), IndexOf("Alpha:Done"));
    EXPECT_LT(IndexOf("Alpha:Done"), IndexOf("Beta:Progressing"));

    // A temporary download with nothing left to fetch does not leave the others paused.
    VersionManager::Download(Groups{"Gamma"}, "None");
    VersionManager::TempDownload(Groups{"Delta", "Base"}, true);
    EXPECT_FALSE(none->IsPause);
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Gamma"}));
}

// An item that has just finished is still in the running list until the next frame's step
// drops it; a group pushed in front at that moment must not put it back into Wait, where it
// would never be done again and would hold the queue's only place for good.
TEST_F(DownloadQueues, InFrontRightAfterAnItemFinishedLeavesTheFinishedItemDone) {
    StartApp();
    VersionManager::Download(Groups{"Alpha", "Gamma"}, "Q");
    auto queue = Queue("Q");
    ASSERT_TRUE(queue);
    ASSERT_TRUE(RunUntil([] { return StateOf("Alpha") == "Done"; }));
    ASSERT_EQ(Keys(queue->Progressing), "Alpha") << "not dropped before the next frame";
    VersionManager::Download(Groups{"Beta"}, "Q", true);
    EXPECT_EQ(Keys(queue->Progressing), "Alpha,Beta");
    EXPECT_EQ(StateOf("Alpha"), "Done");
    EXPECT_FALSE(VersionManager::IsWaitDownload("Alpha"));
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Beta", "Gamma"}));
    EXPECT_FALSE(VersionManager::IsDownloading("Alpha"));
    EXPECT_EQ(EventsOf({"Alpha"}), (Lines{"Alpha:Progressing", "Alpha:Done"}));
    Frame();
    EXPECT_TRUE(queue->Progressing.empty()) << Keys(queue->Progressing);
}

TEST_F(DownloadQueues, AutomaticDownloadsQueueExactlyTheAutomaticGroupsNotDownloadedInMapOrder) {
    StartApp();
    VersionManager::Download(Groups{"Delta"}, "Early");
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Delta"}));
    events_.clear();

    VersionManager::HandleAutoDownload();
    auto none = Queue("None");
    ASSERT_TRUE(none);
    EXPECT_EQ(Keys(none->Prepared), "Alpha,Gamma") << "Base and Delta are downloaded, Beta does not download by itself";
    VersionManager::HandleAutoDownload();
    EXPECT_EQ(Keys(none->Prepared), "Alpha,Gamma") << "a second call adds nothing";
    EXPECT_EQ(LogCount("None 增加下载 Alpha"), 2);
    // The single-group form ignores its index and flag: the end of the queue "None".
    VersionManager::Download("Beta", 3, true);
    EXPECT_EQ(Keys(none->Prepared), "Alpha,Gamma,Beta");
    EXPECT_EQ(StateOf("Beta"), "NoStart");
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Gamma", "Beta"}));
    EXPECT_EQ(events_, (Lines{"Alpha:Progressing", "Alpha:Done", "Gamma:Progressing", "Gamma:Done", "Beta:Progressing",
                              "Beta:Done"}));
}

TEST_F(DownloadQueues, TheRunTimeReCheckStartsTheAutomaticDownloadsAfterASuccessfulCheck) {
    StartApp();
    VersionManager::SetRuntimeDecision([](bool& wants) -> engine::Routine {
        wants = true;
        co_return;
    });
    vm_->CheckHotUpdateStateInRunTime(false);
    ASSERT_TRUE(RunUntil([&] { return vm_->runtimeCheckRoutine()->isDone(); }));
    ASSERT_EQ(vm_->runtimeCheckStatus(), morvane::OperationStatus::Success);
    auto none = Queue("None");
    ASSERT_TRUE(none);
    EXPECT_EQ(Keys(none->Progressing) + "|" + Keys(none->Prepared), "|Alpha,Gamma,Delta") << "queued, started by the next frames";
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Gamma", "Delta"}));
    EXPECT_FALSE(VersionManager::IsDownloaded("Beta"));

    // A failed check starts nothing.
    StartApp();
    VersionManager::SetDownloadURL("http://127.0.0.1:9/main/");
    VersionManager::SetRuntimeDecision([](bool& wants) -> engine::Routine {
        wants = true;
        co_return;
    });
    vm_->CheckHotUpdateStateInRunTime(false);
    ASSERT_TRUE(RunUntil([&] { return vm_->runtimeCheckRoutine()->isDone(); }));
    EXPECT_EQ(vm_->runtimeCheckStatus(), morvane::OperationStatus::Failed);
    EXPECT_FALSE(VersionManager::FindQueue("None"));
}

TEST_F(DownloadQueues, AFailedGroupLeavesTheQueueAndTheNextOneStillDownloads) {
    server_->AddFault(FaultRule{FaultKind::NotFound, "beta1_", 0, -1});
    StartApp();
    int finished = 0;
    VersionManager::Download(Groups{"Alpha", "Beta", "Gamma"}, "Q", false, [&] { ++finished; });
    auto queue = Queue("Q");
    ASSERT_TRUE(queue);
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Gamma"}));
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(VersionManager::GetDownloadProgress("Beta"), -1.0f);
    EXPECT_EQ(LogCount("Group Download Error. group=Beta"), 1);
    EXPECT_EQ(queue->Cache.count("Beta"), 0u) << "the failed item left the queue";
    EXPECT_TRUE(queue->Progressing.empty());
    EXPECT_EQ(EventsOf({"Beta"}), (Lines{"Beta:Progressing", "Beta:NoStart", "Beta:-"}));
    EXPECT_LT(IndexOf("Beta:-"), IndexOf("Gamma:Progressing"));
    EXPECT_EQ(finished, 1) << "the failed item is done too";

    // The next download of the group makes a new item, which completes once the server answers.
    server_->ClearFaults();
    VersionManager::Download(Groups{"Beta"}, "Q");
    EXPECT_EQ(VersionManager::GetDownloadProgress("Beta"), 0.0f) << "a failed entry starts again from 0";
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Beta"}));
}

TEST_F(DownloadQueues, SpeedIsTheTotalOfAllTransfers) {
    Throttle(16 * 1024);
    StartApp();
    EXPECT_EQ(VersionManager::GetDownloadSpeed(Groups{}), "0B/s") << "nothing transferring";
    VersionManager::Download(Groups{"Alpha"}, "Q");
    auto queue = Queue("Q");
    ASSERT_TRUE(queue);
    // The text is the loader's speed text of all transfers' bytes per second over one second
    // (checked on a frame where the total did not move while it was read).
    bool compared = false;
    ASSERT_TRUE(RunUntil([&] {
        const auto before = morvane::Download::TotalBandwidth();
        const auto text = VersionManager::GetDownloadSpeed(Groups{"Beta"});  // the groups do not narrow it
        const auto after = morvane::Download::TotalBandwidth();
        if (before == after && before > 0) {
            EXPECT_EQ(text, LoadManager::TransformNetSpeedStr(static_cast<float>(before) / 1024.0f / 1024.0f, 1.0f));
            compared = true;
        }
        return compared && queue->GetDownloadSpeed("Alpha") > 0;
    }));
    // Half-way, the rate is a whole second's sample of two throttled transfers.
    ASSERT_TRUE(RunUntil([] { return VersionManager::GetDownloadProgress("Alpha") >= 0.5f && VersionManager::GetDownloadProgress("Alpha") <= 1.0f; }));
    const std::string during = VersionManager::GetDownloadSpeed(Groups{});
    std::smatch m;
    ASSERT_TRUE(std::regex_match(during, m, std::regex(R"((\d+)KB/s)"))) << during;
    EXPECT_GT(std::stoi(m[1]), 0);
    EXPECT_LE(std::stoi(m[1]), 256) << "two transfers of 16 KB/s";
    EXPECT_EQ(queue->GetDownloadSpeed("Beta"), 0) << "no item of that key";
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha"}));
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(VersionManager::GetDownloadSpeed(Groups{"Alpha"}), "0B/s");
}

TEST_F(DownloadQueues, ScriptsUseTheQueuesThroughTheBindings) {
    StartApp();
    lua::State state;
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    BindVersionManagerLua(state);
    state.DoString(R"(
        Finished = 0
        VersionManager.SetQueueMaxDownloads("Script", 2)
        VersionManager.Download({"Alpha", "Beta"}, "Script", false, function() Finished = Finished + 1 end)
        VersionManager.Download({"Gamma"})
        VersionManager.Download("Delta")
        VersionManager.PauseDownload("Delta")
        VersionManager.PauseDownload({"Gamma"})
        assert(VersionManager.IsDownloading("Alpha") == false, "nothing started before a frame")
        assert(VersionManager.IsWaitDownload({}) == true, "none waiting")
        assert(VersionManager.GetDownloadSpeed({}) == "0B/s", "speed text")
        local ok = pcall(VersionManager.Download, 42)
        assert(not ok, "a number is no group list")
    )", "queues_lua");
    EXPECT_EQ(Keys(Queue("Script")->Prepared), "Alpha,Beta");
    EXPECT_EQ(Queue("Script")->MaxDownloads, 2);
    EXPECT_EQ(Keys(Queue("None")->Prepared), "Gamma,Delta");
    EXPECT_TRUE(Queue("None")->Find("Gamma")->IsPause);
    Frame();
    state.DoString(R"(
        assert(VersionManager.IsDownloading({"Alpha", "Beta"}) == true, "both running")
        assert(VersionManager.IsDownloading("Gamma") == false, "paused in the prepared list")
        VersionManager.ResumeDownload({"Gamma", "Delta"})
    )", "queues_lua2");
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha", "Beta", "Gamma", "Delta"}));
    for (int i = 0; i < 3; ++i) Frame();
    state.DoString(R"(
        assert(VersionManager.IsDownloaded({"Alpha", "Beta", "Gamma", "Delta"}) == true, "downloaded")
        assert(Finished == 1, "finish action once")
        VersionManager.StopDownload("Alpha")
        VersionManager.StopDownload({"Beta"})
        assert(VersionManager.IsDownloading({"Alpha", "Beta"}) == false, "all downloaded")
        VersionManager.TempDownload({"Alpha"}, false)
        VersionManager.HandleAutoDownload()
    )", "queues_lua3");
    EXPECT_FALSE(Queue("Script")->Find("Alpha"));
    EXPECT_TRUE(Queue("Temp")->Cache.empty()) << "downloaded: not added";
}

}  // namespace

namespace {

// A call that makes no item still finishes: at once when its groups are downloaded, otherwise
// once the items it found in the queue are done (the video player waits on this).
TEST_F(DownloadQueues, ACallThatMakesNoItemStillRunsItsFinishAction) {
    Throttle(256 * 1024);
    StartApp();
    int first = 0, joined = 0, later = 0, builtIn = 0;
    VersionManager::Download(Groups{"Alpha"}, "Q", false, [&] { ++first; });
    auto queue = Queue("Q");
    ASSERT_TRUE(queue);
    VersionManager::Download(Groups{"Alpha"}, "Q", true, [&] { ++joined; });
    EXPECT_EQ(joined, 0) << "Alpha is not downloaded yet";
    VersionManager::Download(Groups{"Base"}, "Q", false, [&] { ++builtIn; });
    EXPECT_EQ(builtIn, 1) << "every group downloaded: at once";
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha"}));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(joined, 1);
    VersionManager::Download(Groups{"Alpha", "Base"}, "Q", false, [&] { ++later; });
    EXPECT_EQ(later, 1);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(joined, 1);
    EXPECT_EQ(RequestsFor("alpha"), 2) << "one transfer per bundle, never a second";
}

TEST_F(DownloadQueues, AClearedGroupWhoseFinishedItemIsStillCachedDownloadsAgain) {
    StartApp();
    int finished = 0;
    VersionManager::Download(Groups{"Alpha"}, "Q", false, [&] { ++finished; });
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha"}));
    auto queue = Queue("Q");
    ASSERT_TRUE(queue);
    auto old = queue->Find("Alpha");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->State(), Status::Done);
    ASSERT_TRUE(Run(vm_->ClearResByGroupNames({"Alpha"})));
    ASSERT_FALSE(VersionManager::IsDownloaded("Alpha"));
    const int before = RequestsFor("alpha");

    VersionManager::Download(Groups{"Alpha"}, "Q", false, [&] { ++finished; });
    EXPECT_NE(queue->Find("Alpha"), old) << "a new item replaces the finished one";
    ASSERT_TRUE(RunUntilDownloaded(Groups{"Alpha"}));
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(RequestsFor("alpha"), before + 2);
}

}  // namespace
