// A child process runs the whole update (check, manifests applied, group downloads, status
// text, back-ups cleared) from the content server and is killed with SIGKILL at frames spread
// over the run. After each kill a fresh start, offline and then online, must find one whole
// version: every bundle matching its manifest hash and every asset of the same version.

#include <gtest/gtest.h>

#include <cstdlib>
#include <csignal>
#include <algorithm>
#include <string>

#include "vm_support/vm_fixture.h"

namespace {

constexpr const char* kRootVariable = "RADAV_VM_CRASH_ROOT";
constexpr const char* kUrlVariable = "RADAV_VM_CRASH_URL";
constexpr const char* kKillVariable = "RADAV_VM_CRASH_KILL_AT";

// The child: one update run; killed by itself at the given frame, or writes its frame count.
TEST(VmCrashChild, Update) {
    const char* root = std::getenv(kRootVariable);
    if (!root) GTEST_SKIP() << "runs only as the crash test's child";
    const int killAt = std::atoi(std::getenv(kKillVariable));
    int frames = 0;
    auto perFrame = [&] {
        ++frames;
        if (killAt > 0 && frames == killAt) ::raise(SIGKILL);
    };
    vm_test::App app(root);
    morvane::Download::MaxDownloads = 1;
    VersionManager::DownloadItem::MaxDownloads = 2;
    if (!app.Run(app.vm->StartCoroutine(app.vm->Init()), 20000, perFrame)) std::_Exit(3);
    VersionManager::SetDownloadURL(std::getenv(kUrlVariable));
    vm_test::FlowResult result;
    if (!app.Run(app.vm->StartCoroutine(vm_test::UpdateFlow(app.vm, result, "status v2")), 20000, perFrame)) std::_Exit(4);
    vm_test::Write(std::string(root) + "/frames", std::to_string(frames));
    std::_Exit(result.downloaded ? 0 : 5);
}

class VmCrash : public ::testing::Test {
protected:
    void SetUp() override { root_ = vm_test::MakeTempDir("radav_vmcrash_"); }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    int RunChild(const std::string& app, const std::string& url, int killAt) {
        auto pid = vm_test::Spawn({"/proc/self/exe", "--gtest_filter=VmCrashChild.Update"},
                                  {std::string(kRootVariable) + "=" + app, std::string(kUrlVariable) + "=" + url,
                                   std::string(kKillVariable) + "=" + std::to_string(killAt)});
        return pid < 0 ? -1 : vm_test::Wait(pid);
    }
    std::string root_;
};

TEST_F(VmCrash, EveryKillLeavesOneWholeVersionOfflineAndOnline) {
    const auto source = root_ + "/src";
    const auto server = root_ + "/server";
    const auto app = root_ + "/app";
    // Version 1 built in; version 2 on the server.
    vm_test::WriteContent(source, "v1");
    vm_test::Pack(vm_test::Description(source, 100), root_ + "/v1.json", app + "/streaming", root_ + "/server-v1");
    vm_test::WriteContent(source, "v2");
    vm_test::Pack(vm_test::Description(source, 200), root_ + "/v2.json", "", server);
    vm_test::Server content(server);
    const std::string url = content.base() + "main/";
    const std::string offlineUrl = "http://127.0.0.1:9/main/";

    auto wipe = [&] {
        std::error_code ec;
        std::filesystem::remove_all(app + "/persistent", ec);
        std::filesystem::remove_all(app + "/temporary", ec);
        std::filesystem::remove(app + "/frames", ec);
    };
    // A run without a kill gives the length of the run in frames.
    wipe();
    ASSERT_EQ(RunChild(app, url, 0), 0);
    const int frames = std::stoi(morvane::ReadFile(app + "/frames").value_or("0"));
    ASSERT_GE(frames, 20) << "too short a run to spread the kills over";

    int kills = 0;
    int consistent = 0;
    int foundOld = 0;
    int foundNew = 0;
    int restarts = 0;
    // Kill points spread over the run up to its last frames (status text and back-up
    // clearing). A run can take fewer frames than the calibration under load: a child that ends
    // before its point is no kill, and the walk goes on over the span again, shifted by half a
    // step, until enough kills were made.
    // A run that ends before its point also says how long it took: the span shrinks to the
    // shortest run seen, so a calibration made while the machine was slower does not leave the
    // later points past every end.
    const int points = 56;
    int span = std::max(1, frames * 19 / 20);
    for (int attempt = 0; kills < points && attempt < 3 * points; ++attempt) {
        const int round = attempt / points;
        const int k = attempt % points;
        const int killAt = 1 + (k * span) / points + (round * span) / (2 * points);
        wipe();
        int code = RunChild(app, url, killAt);
        if (code == 128 + SIGKILL) {
            ++kills;
        } else if (const auto ran = morvane::ReadFile(app + "/frames")) {
            const int seen = std::atoi(ran->c_str());
            if (seen >= 20) span = std::min(span, std::max(1, seen * 19 / 20));
        }
        bool ok = true;
        {
            // Offline: the server cannot be reached; whatever the start finds must be whole.
            vm_test::App fresh(app);
            ok = ok && fresh.Run(fresh.vm->StartCoroutine(fresh.vm->Init()));
            VersionManager::SetDownloadURL(offlineUrl);
            auto c = vm_test::CheckConsistency();
            EXPECT_TRUE(c.whole) << "kill at frame " << killAt << " offline: " << c.problem;
            ok = ok && c.whole;
            if (c.version == "v1") ++foundOld;
            if (c.version == "v2") ++foundNew;
            auto status = fresh.vm->GetDownloadData();
            EXPECT_TRUE(status.empty() || status == "status v2") << "kill at frame " << killAt << ": " << status;
            // A failing check there rolls back and still leaves a whole version.
            vm_test::FlowResult result;
            ok = ok && fresh.Run(fresh.vm->StartCoroutine(vm_test::UpdateFlow(fresh.vm, result, "status v2")));
            auto after = vm_test::CheckConsistency();
            EXPECT_TRUE(after.whole) << "kill at frame " << killAt << " offline check: " << after.problem;
            ok = ok && after.whole;
        }
        {
            // Online: the update completes to the new version, whole.
            vm_test::App fresh(app);
            ok = ok && fresh.Run(fresh.vm->StartCoroutine(fresh.vm->Init()));
            VersionManager::SetDownloadURL(url);
            vm_test::FlowResult result;
            ok = ok && fresh.Run(fresh.vm->StartCoroutine(vm_test::UpdateFlow(fresh.vm, result, "status v2")));
            auto c = vm_test::CheckConsistency();
            EXPECT_TRUE(result.downloaded) << "kill at frame " << killAt;
            EXPECT_TRUE(c.whole && c.version == "v2") << "kill at frame " << killAt << " online: " << c.problem << " " << c.version;
            ok = ok && result.downloaded && c.whole && c.version == "v2";
        }
        ++restarts;
        if (ok) ++consistent;
    }
    std::printf("[crash-safety] run of %d frames; kills: %d; restarts checked: %d; consistent restarts (offline and online): %d; "
                "offline found old %d, new %d\n",
                frames, kills, restarts, consistent, foundOld, foundNew);
    EXPECT_GE(kills, 50);
    EXPECT_EQ(consistent, restarts);
    EXPECT_GT(foundOld, 0);
}

}  // namespace
