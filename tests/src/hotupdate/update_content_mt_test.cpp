// The resource update end to end: content packed by the packer (built-in version 1, version 2 on
// the content server on 127.0.0.1, both with their group configuration), the real version
// manager, the update handler and the download runner, and the script loader reading what the
// update left. Each "run" is a fresh engine on the same folders, as a new start of the app is.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "content_server/ContentServer.h"
#include "content_support/ContentFixture.h"
#include "core/AppData.h"
#include "core/ChannelData.h"
#include "core/CoroutineManager.h"
#include "hotupdate/LuaFileUtils.h"
#include "core/PersistentDataMgr.h"
#include "core/RootServices.h"
#include "core/RadavConst.h"
#include "engine/Application.h"
#include "engine/Engine.h"
#include "hotupdate/LoadManager.h"
#include "hotupdate/UpdateManager.h"
#include "hotupdate/VersionManager.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/VerifiedFiles.h"
#include "pack/Packer.h"

#include <fstream>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using content_test::Filler;
using radav::content::FaultKind;
using radav::content::FaultRule;
using radav::content::RequestRecord;

constexpr const char* kVersionScript = "Assets/Scripts_lua/Version.lua";
constexpr const char* kBigScript = "Assets/Scripts_lua/data/Table.lua";
constexpr const char* kExtraAsset = "Assets/Extra/Card.txt";
constexpr int kSvn = 42;

struct Progress {
    float progress = 0.0f;
    bool isDownload = false;
    std::string size;
};

class ContentUpdate : public content_test::ContentFixture {
protected:
    ContentUpdate() : ContentFixture("radav_content_update_") {}

    void SetUp() override {
        ContentFixture::SetUp();
        server_->SetVersionInfo(R"({"MinVersion": "1.0.0", "Version": "1.0.0", "SvnVersion": )" + std::to_string(kSvn) +
                                R"(, "VDic": ")" + server_->StreamUrl("main") + R"(", "SlotsPath": ")" +
                                server_->StreamUrl("slots") + R"("})");
    }

    // Version 1 is the package's content, version 2 the server's: the scripts' group (a small
    // script and a large table) is part of the package and downloads by itself; the group
    // "Extra" is fetched only when asked for, and in version 2 also downloads by itself.
    void Pack() override {
        PackVersion("v1", 100, root_ + "/streaming", "");
        PackVersion("v2", 200, "", root_ + "/server");
    }

    void PackVersion(const std::string& tag, std::int64_t timestamp, const std::string& builtIn, const std::string& server) {
        const std::string source = root_ + "/source-" + tag;
        morvane::WriteFileAtomic(source + "/" + kVersionScript, "return '" + tag + "'");
        morvane::WriteFileAtomic(source + "/" + kBigScript, "return [[" + Filler(700 * 1024, static_cast<unsigned>(timestamp)) + "]]");
        morvane::WriteFileAtomic(source + "/" + kExtraAsset, "card of " + tag);
        radav::pack::PackOptions o;
        o.sourceDir = source;
        o.builtInDir = builtIn;
        o.serverDir = server;
        o.platform = "Android";
        o.timestamp = timestamp;
        o.slotsTimestamp = timestamp;
        o.version = static_cast<std::int32_t>(timestamp);
        o.main.bundles = {{"lua/version.ab", "Scripts", {kVersionScript}, {}, false, true},
                          {"lua/table.ab", "Scripts", {kBigScript}, {}, false, true},
                          {"extra/card.ab", "Extra", {kExtraAsset}, {}, false, true}};
        radav::pack::PackGroupConfig config;
        config.groups = {{"Scripts", true, true}, {"Extra", tag == "v2", false}};
        o.main.groupConfig = config;
        o.slots = radav::pack::PackStream{"SlotsBuild", {}, radav::pack::PackGroupConfig{}};
        radav::pack::Pack(o);
    }

    // Besides the versioning module, a start here sets the update handler, the loader, the
    // app's constants and data, the client's progress line and the script search paths.
    void ResetProcess() override {
        ContentFixture::ResetProcess();
        UpdateManager::Reset();
        LoadManager::OnRelease();
        RadavConst::Reset();
        AppData::Reset();
        RootServices::Reset();
        LuaFileUtils::Instance().Reset();
    }

    // A new start of the app on the test's folders, up to the end of the version manager's
    // start-up: its component, the versions and the group configuration loaded.
    void StartApp() {
        StopApp();
        ResetProcess();
        auto config = FolderConfig();
        config.resourcesRoot = root_ + "/resources";
        config.dataRoot = root_ + "/data";
        fs::create_directories(config.resourcesRoot);
        fs::create_directories(config.dataRoot);
        StartEngine(config);
        engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);

        auto channel = std::make_shared<Halcyra::ChannelData>();
        channel->ChannelID = "2011";
        channel->Version = "1.0.0";
        AppData::SetChannelData(channel);
        RadavConst::SetNewUpdateURLProtocol("http");
        RadavConst::SetNewUpdateURLHost("127.0.0.1:" + std::to_string(server_->port()));
        RadavConst::SetNewUpdateURLPath("version/upgrade/client_update_config");
        RootServices::updateProgress.Add(
            [this](const std::string&, float progress, bool isDownload, const std::string& size, const std::string&) {
                progress_.push_back(Progress{progress, isDownload, size});
            });
        UpdateManager::SetTipSink([this](UpdateTip tip) { tips_.push_back(tip.id); });
        LuaFileUtils::Instance().AddSearchPath("Assets/Scripts_lua");

        ASSERT_TRUE(StartVersionManager(5000));
    }

    // The update state's handler, from the version-information request to its finish.
    void RunUpdate() {
        progress_.clear();
        server_->ClearRequests();
        int finished = 0;
        Corlanix::CoroutineManager::AddCoroutine(UpdateManager::getInstance().NewUpdateHandle([&finished] { ++finished; }));
        for (int i = 0; i < 5000 && finished == 0; ++i) Frame();
        ASSERT_EQ(finished, 1) << "the update did not finish";
        // A finished update leaves nothing running behind it.
        for (int i = 0; i < 5; ++i) Frame();
        EXPECT_EQ(finished, 1);
    }

    std::string Script(const std::string& name) {
        auto bytes = LuaFileUtils::Instance().ReadFile(name);
        return bytes ? *bytes : std::string("<not loadable>");
    }

    std::vector<Progress> DownloadProgress() const {
        std::vector<Progress> out;
        for (auto& p : progress_) {
            if (p.isDownload) out.push_back(p);
        }
        return out;
    }

    std::vector<Progress> progress_;
    std::vector<std::string> tips_;
};

TEST_F(ContentUpdate, NewerContentIsDownloadedAppliedAndLoadedThenASecondRunFetchesNothing) {
    StartApp();
    ASSERT_TRUE(VersionManager::HasGroup(std::vector<std::string>{"Scripts", "Extra", "GroupConfig"}));
    EXPECT_TRUE(vm_->IsPackageInnerGroup("Scripts"));
    EXPECT_TRUE(VersionManager::IsAutoDownloadGroup("Scripts"));
    EXPECT_FALSE(VersionManager::IsAutoDownloadGroup("Extra"));
    EXPECT_EQ(Script("Version"), "return 'v1'");

    RunUpdate();
    EXPECT_TRUE(tips_.empty());
    // The new group configuration came down and is the one in use.
    EXPECT_EQ(RequestsFor("/main/Android/groupinfo_"), 1);
    EXPECT_TRUE(VersionManager::IsAutoDownloadGroup("Extra"));
    // The package's groups came down, each bundle once; the group fetched on demand did not.
    EXPECT_EQ(RequestsFor("version_"), 1);
    EXPECT_EQ(RequestsFor("table_"), 1);
    EXPECT_EQ(RequestsFor("card_"), 0);
    EXPECT_EQ(VersionManager::GetDownloadProgress("Scripts"), 100.0f);
    EXPECT_FALSE(VersionManager::IsDownloaded("Extra"));
    // The progress line rose to the end, never going back.
    auto progress = DownloadProgress();
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].progress, progress[i - 1].progress) << "report " << i;
    }
    EXPECT_GE(progress.front().progress, 0.0f);
    EXPECT_EQ(progress.back().progress, 1.0f);
    const auto& last = progress.back().size;
    const auto slash = last.find('/');
    ASSERT_NE(slash, std::string::npos) << last;
    EXPECT_EQ(last.substr(0, slash), last.substr(slash + 1)) << last;
    // What the scripts load now is the server's version, and the revision is recorded.
    EXPECT_EQ(Script("Version"), "return 'v2'");
    EXPECT_EQ(Script("data/Table").substr(0, 12), "return [[" + Filler(3, 200));
    EXPECT_FALSE(VersionManager::SkipMainHotUpdateThisLaunch);
    EXPECT_EQ(PersistentDataMgr::GetInt(RadavConst::SvnVersionKey(), -1), kSvn);

    // The next start runs the downloaded content from the first frame, and its update finds
    // everything current: the version files are asked for, no bundle is fetched.
    StartApp();
    EXPECT_EQ(Script("Version"), "return 'v2'");
    RunUpdate();
    EXPECT_TRUE(BundleRequests().empty());
    const auto requests = server_->Requests();
    auto versionFiles = std::count_if(requests.begin(), requests.end(),
                                      [](const RequestRecord& r) { return r.path == "/main/Android/versions.json"; });
    EXPECT_EQ(versionFiles, 1);
    EXPECT_TRUE(DownloadProgress().empty());
    EXPECT_EQ(Script("Version"), "return 'v2'");
    EXPECT_EQ(VersionManager::GetDownloadProgress("Scripts"), 100.0f);
    EXPECT_TRUE(tips_.empty());
}

TEST_F(ContentUpdate, AServerFailureMidDownloadRollsBackAndTheOldContentStillLoads) {
    // The large bundle's transfer breaks off after 16 KB, on every attempt.
    server_->AddFault(FaultRule{FaultKind::CutAfter, "table_", 16 * 1024, -1});
    StartApp();
    RunUpdate();
    EXPECT_TRUE(tips_.empty()) << "the failure is handled by the roll-back, not a prompt";
    EXPECT_GE(RequestsFor("table_"), 1);
    EXPECT_TRUE(Logged("MorvaneReLoadRes. Download Error."));
    // The main stream went back to the package's content: its script loads, the new revision is
    // not recorded, and the scripts' group does not read as downloaded.
    EXPECT_TRUE(VersionManager::SkipMainHotUpdateThisLaunch);
    EXPECT_EQ(Script("Version"), "return 'v1'");
    EXPECT_EQ(PersistentDataMgr::GetInt(RadavConst::SvnVersionKey(), -1), -1);
    EXPECT_EQ(RequestsFor("card_"), 0);
    EXPECT_FALSE(VersionManager::IsAutoDownloadGroup("Extra")) << "the package's group configuration is back";
    EXPECT_TRUE(VersionManager::IsDownloaded("Scripts"));

    // A new start still runs the old content.
    StartApp();
    EXPECT_EQ(Script("Version"), "return 'v1'");

    // Once the server answers again, the update resumes the broken transfer and completes.
    server_->ClearFaults();
    RunUpdate();
    bool resumed = false;
    for (auto& r : BundleRequests()) resumed = resumed || (r.path.find("table_") != std::string::npos && !r.range.empty());
    EXPECT_TRUE(resumed) << "the large bundle was fetched again from the start";
    // The progress line counts what this download fetches against what it still had to fetch.
    auto progress = DownloadProgress();
    ASSERT_FALSE(progress.empty());
    for (auto& p : progress) {
        EXPECT_GE(p.progress, 0.0f) << p.size;
        EXPECT_LE(p.progress, 1.0f) << p.size;
    }
    EXPECT_EQ(progress.back().progress, 1.0f);
    EXPECT_EQ(Script("Version"), "return 'v2'");
    EXPECT_EQ(PersistentDataMgr::GetInt(RadavConst::SvnVersionKey(), -1), kSvn);
}

TEST_F(ContentUpdate, AFailedCheckAtAnyStepLeavesThePackagesContentLoading) {
    struct Case {
        const char* name;
        FaultRule fault;
    } cases[] = {
        {"main version file", {FaultKind::ServerError, "/main/Android/versions.json", 0, -1}},
        {"main manifest", {FaultKind::NotFound, "/main/Android/Main_", 0, -1}},
        {"group configuration", {FaultKind::ServerError, "/main/Android/groupinfo_", 0, -1}},
        {"slots version file", {FaultKind::ServerError, "/slots/Android/slotsversions.json", 0, -1}},
        {"slots group configuration", {FaultKind::ServerError, "/slots/Android/slotsgroupinfo_", 0, -1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopApp();
        std::error_code ignored;
        fs::remove_all(root_ + "/persistent", ignored);
        fs::remove_all(root_ + "/temporary", ignored);
        server_->ClearFaults();
        server_->AddFault(c.fault);
        StartApp();
        RunUpdate();
        EXPECT_TRUE(tips_.empty());
        EXPECT_EQ(RequestsFor("version_") + RequestsFor("table_"), 0);
        // The app runs the package's content, whole, and records no new revision.
        EXPECT_EQ(Script("Version"), "return 'v1'");
        EXPECT_EQ(Script("data/Table").substr(0, 12), "return [[" + Filler(3, 100));
        EXPECT_TRUE(VersionManager::IsDownloaded("Scripts"));
        EXPECT_FALSE(VersionManager::IsAutoDownloadGroup("Extra"));
        EXPECT_EQ(PersistentDataMgr::GetInt(RadavConst::SvnVersionKey(), -1), -1);
        // And so does the next start, before its own update.
        StartApp();
        EXPECT_EQ(Script("Version"), "return 'v1'");
    }
}

// The installed bundle file of the server's version whose name starts with `prefix`.
std::string Installed(const std::string& root, const std::string& prefix) {
    for (auto& e : fs::directory_iterator(root + "/persistent/Bundles")) {
        const auto name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && e.path().extension() == ".ab") return e.path().string();
    }
    return {};
}

// Runs `change` on the file and puts its modification time back as it was (`touch -r`).
void KeepingTime(const std::string& path, const std::function<void()>& change) {
    const auto time = fs::last_write_time(path);
    change();
    fs::last_write_time(path, time);
}

void FlipBytes(const std::string& path, std::streamoff at, int count) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    f.seekg(at);
    f.read(bytes.data(), count);
    for (auto& b : bytes) b = static_cast<char>(~b);
    f.seekp(at);
    f.write(bytes.data(), count);
}

// The record file of the installed bundles.
std::string RecordFile(const std::string& root) { return root + "/persistent/Bundles/" + morvane::VerifiedFiles::kFileName; }

// The records as an earlier version wrote them: without a change time.
void DropChangeTimes(const std::string& root) {
    auto j = nlohmann::json::parse(morvane::ReadFile(RecordFile(root)).value_or("{}"));
    for (auto& [name, e] : j.at("files").items()) e.erase("ctime");
    morvane::WriteFileAtomic(RecordFile(root), j.dump());
}

// The hash that the bundle's file name carries ("name_<md5>.ab").
std::string NamedHash(const std::string& path) {
    const auto stem = fs::path(path).stem().string();
    return stem.substr(stem.rfind('_') + 1);
}

// An installed bundle damaged on disk is found at the next start, by looking at its size, times
// and id alone, and read again only then: a wrong one counts as not downloaded, so the update
// fetches it before the app runs; one whose time alone changed is read, found whole and kept.
// Putting the modification time back after the damage hides nothing: the change time moved.
// Records written before the change time was kept are each read once.
TEST_F(ContentUpdate, ADamagedInstalledBundleIsFoundAtStartAndFetchedBeforeTheAppRuns) {
    StartApp();
    RunUpdate();
    ASSERT_EQ(Script("Version"), "return 'v2'");
    const std::string builtInVersion = [&] {
        for (auto& e : fs::directory_iterator(root_ + "/streaming/Bundles")) {
            if (e.path().filename().string().rfind("version_", 0) == 0) return e.path().string();
        }
        return std::string();
    }();
    ASSERT_FALSE(builtInVersion.empty());

    // A start with nothing changed reads no bundle to check it.
    StartApp();
    EXPECT_EQ(morvane::VerifiedFiles::FilesRead(), 0);
    // Without the record every bundle a start checks is read once, and recorded again.
    StopApp();
    fs::remove(RecordFile(root_));
    StartApp();
    const int everyChecked = morvane::VerifiedFiles::FilesRead();
    EXPECT_GE(everyChecked, 2);
    StartApp();
    EXPECT_EQ(morvane::VerifiedFiles::FilesRead(), 0);

    struct Case {
        const char* name;
        const char* prefix;
        std::function<void(const std::string&)> damage;
        bool damaged;
        int read;  // files read again at the start (a wrong length needs no reading); -1: every checked one
    } cases[] = {
        {"ten bytes flipped in place", "table_", [](const std::string& path) { FlipBytes(path, 4096, 10); }, true, 1},
        {"edited in place, its modification time put back", "table_",
         [](const std::string& path) { KeepingTime(path, [&] { FlipBytes(path, 100 * 1024, 1); }); }, true, 1},
        {"replaced by another bundle of the same size, its modification time put back", "version_",
         [&](const std::string& path) {
             ASSERT_EQ(fs::file_size(path), fs::file_size(builtInVersion));
             KeepingTime(path, [&] { fs::copy_file(builtInVersion, path, fs::copy_options::overwrite_existing); });
         },
         true, 1},
        {"recorded by an earlier version, then edited in place with its time put back", "table_",
         [&](const std::string& path) {
             DropChangeTimes(root_);
             KeepingTime(path, [&] { FlipBytes(path, 200 * 1024, 1); });
         },
         true, -1},
        {"recorded by an earlier version, content whole", "table_", [&](const std::string&) { DropChangeTimes(root_); },
         false, -1},
        {"truncated", "table_", [](const std::string& path) { fs::resize_file(path, fs::file_size(path) - 100); }, true, 0},
        {"replaced by another bundle of the same size", "version_",
         [&](const std::string& path) {
             ASSERT_EQ(fs::file_size(path), fs::file_size(builtInVersion));
             fs::copy_file(builtInVersion, path, fs::copy_options::overwrite_existing);
         },
         true, 1},
        {"its time changed, its content whole", "table_",
         [](const std::string& path) { fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(30)); }, false, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        StopApp();
        const std::string path = Installed(root_, c.prefix);
        ASSERT_FALSE(path.empty());
        c.damage(path);
        log_.clear();
        StartApp();
        // Only the changed file was read again (or, for old records, each checked one once).
        EXPECT_EQ(morvane::VerifiedFiles::FilesRead(), c.read < 0 ? everyChecked : c.read);
        EXPECT_EQ(Logged("Bundle damaged: " + path), c.damaged);
        EXPECT_EQ(fs::exists(path), !c.damaged);
        RunUpdate();
        EXPECT_EQ(RequestsFor(c.prefix), c.damaged ? 1 : 0);
        EXPECT_TRUE(tips_.empty());
        // The app runs the server's version, whole, and the file is right again.
        EXPECT_EQ(morvane::Md5File(path).value_or(""), NamedHash(path));
        EXPECT_EQ(Script("Version"), "return 'v2'");
        EXPECT_EQ(Script("data/Table").substr(0, 12), "return [[" + Filler(3, 200));
        EXPECT_EQ(VersionManager::GetDownloadProgress("Scripts"), 100.0f);
    }
    // After all that, a start reads nothing again.
    StartApp();
    EXPECT_EQ(morvane::VerifiedFiles::FilesRead(), 0);
}

// A bundle damaged where a look at the file cannot tell (its header decayed on the medium,
// under the file system, so that no time and no size moved) passes the start's check; it says
// it is damaged when it is opened, naming the file, and is fetched again at once; the next load
// works.
TEST_F(ContentUpdate, ABundleThatCannotBeOpenedLaterSaysItIsDamagedAndIsFetchedAgain) {
    StartApp();
    RunUpdate();
    StopApp();
    const std::string path = Installed(root_, "version_");
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.write("XXXX", 4);
    }
    // Such damage leaves the file's stamp as it was recorded: the record is made to match it.
    {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        auto j = nlohmann::json::parse(morvane::ReadFile(RecordFile(root_)).value_or("{}"));
        auto& e = j.at("files").at(fs::path(path).filename().string());
        e["mtime"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        e["ctime"] = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
        morvane::WriteFileAtomic(RecordFile(root_), j.dump());
    }
    StartApp();
    RunUpdate();
    EXPECT_EQ(morvane::VerifiedFiles::FilesRead(), 0);
    EXPECT_TRUE(BundleRequests().empty());
    log_.clear();
    server_->ClearRequests();
    EXPECT_EQ(Script("Version"), "<not loadable>");
    EXPECT_TRUE(Logged("Bundle damaged: " + path)) << ::testing::PrintToString(log_);
    ASSERT_TRUE(RunUntil([&] { return morvane::Md5File(path).value_or("") == NamedHash(path); }, 2000));
    EXPECT_EQ(RequestsFor("version_"), 1);
    EXPECT_EQ(Script("Version"), "return 'v2'");
}

// A transfer that ended with all its bytes held but was stopped before its file was checked
// and put in place (the app killed just then) leaves nothing to fetch, yet the update must still
// finish that file before the app runs.
TEST_F(ContentUpdate, ATransferCompleteButNotYetInPlaceIsFinishedBeforeTheAppRuns) {
    StartApp();
    // The other new bundle is in place already; the large one's bytes are all held.
    auto served = [&](const std::string& prefix) {
        for (auto& e : fs::directory_iterator(root_ + "/server/main/Android")) {
            if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path().string();
        }
        return std::string();
    };
    const std::string bundles = root_ + "/persistent/Bundles/";
    ASSERT_FALSE(served("table_").empty());
    fs::copy_file(served("version_"), bundles + fs::path(served("version_")).filename().string());
    const std::string target = bundles + fs::path(served("table_")).filename().string();
    fs::copy_file(served("table_"), target + ".part");
    RunUpdate();
    EXPECT_EQ(RequestsFor("table_"), 0) << "every byte was held";
    EXPECT_FALSE(fs::exists(target + ".part"));
    EXPECT_EQ(morvane::Md5File(target).value_or(""), NamedHash(target));
    EXPECT_EQ(Script("data/Table").substr(0, 12), "return [[" + Filler(3, 200));
    EXPECT_EQ(Script("Version"), "return 'v2'");
}

}  // namespace
