// A child process downloading from the content server is killed at random points; every
// restart resumes or restarts cleanly, and no finished file is ever wrong.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "content_server/ContentServer.h"
#include "engine/Debug.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Operations.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"
#include "morvane_support/morvane_fixture.h"
#include "support/Spawn.h"

using namespace morvane;

namespace {

constexpr const char* kJobVariable = "RADAV_MORVANE_CRASH_JOB";

// The child: downloads the files listed in the job file, exits 0 when all are done.
TEST(MorvaneCrashChild, Download) {
    const char* job = std::getenv(kJobVariable);
    if (!job) GTEST_SKIP() << "runs only as the crash test's child";
    engine::Debug::SetConsoleOutput(false);
    auto list = nlohmann::json::parse(ReadFile(job).value());
    std::vector<DownloadInfo> files;
    for (auto& f : list) {
        DownloadInfo info;
        info.url = f.at("url");
        info.savePath = f.at("savePath");
        info.size = f.at("size");
        info.hash = f.at("hash");
        files.push_back(info);
    }
    Download::MaxDownloads = 4;
    auto op = Versions::DownloadAsync(files);
    while (!op->isDone()) {
        Download::UpdateAll();
        Updater::Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::_Exit(op->status == OperationStatus::Success ? 0 : 1);
}

class MorvaneCrash : public morvane_test::EngineFixture {};

pid_t StartChild(const std::string& job) {
    return test_support::Spawn({"/proc/self/exe", "--gtest_filter=MorvaneCrashChild.Download"}, {std::string(kJobVariable) + "=" + job});
}

TEST_F(MorvaneCrash, KilledDownloadsResumeAndNeverKeepAWrongFile) {
    radav::content::ServerOptions options;
    options.root = serverDir_;
    radav::content::ContentServer server(options);
    server.Start();
    server.AddFault({radav::content::FaultKind::Throttle, "", 400000, -1});
    std::mt19937 random(20261227);
    nlohmann::json job = nlohmann::json::array();
    std::vector<std::pair<std::string, std::string>> expected;  // save path, MD5
    for (int i = 0; i < 8; ++i) {
        std::string data(60000 + i * 7000, '\0');
        for (auto& c : data) c = static_cast<char>(random() & 0xFF);
        auto name = "c" + std::to_string(i) + ".ab";
        WriteFileAtomic(serverDir_ + "/main/Crash/" + name, data);
        auto save = root_ + "/downloads/" + name;
        job.push_back({{"url", server.StreamUrl("main") + "Crash/" + name}, {"savePath", save}, {"size", data.size()}, {"hash", Md5Hex(data)}});
        expected.emplace_back(save, Md5Hex(data));
    }
    const auto jobFile = root_ + "/job.json";
    WriteFileAtomic(jobFile, job.dump());

    auto checkNoWrongFile = [&] {
        for (std::size_t i = 0; i < expected.size(); ++i) {
            auto& [path, md5] = expected[i];
            if (FileExists(path)) {
                EXPECT_EQ(Md5File(path).value_or(""), md5) << path;
            }
            auto part = FileLength(path + ".part");
            EXPECT_LE(part, job[i]["size"].get<std::int64_t>()) << path;
        }
    };

    // What the downloads hold on disk: finished or not, or only what is not finished yet.
    auto heldBytes = [&](bool partsOnly) {
        std::int64_t n = 0;
        for (auto& [path, md5] : expected) n += (partsOnly ? 0 : FileLength(path)) + FileLength(path + ".part");
        return n;
    };

    int kills = 0;
    int exitCode = -1;
    for (int round = 0; round < 12 && exitCode != 0; ++round) {
        auto pid = StartChild(jobFile);
        ASSERT_GT(pid, 0);
        int status = 0;
        if (round < 8) {
            // Killed after the child has fetched something this round (a loaded machine may
            // take longer than any fixed delay only to start the child): in even rounds as soon
            // as a partial file has grown, so a later round must resume it with a range request,
            // in odd rounds at a random moment after that.
            const bool partsOnly = round % 2 == 0;
            const auto before = heldBytes(partsOnly);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            bool reaped = false;
            while (heldBytes(partsOnly) <= before && std::chrono::steady_clock::now() < until &&
                   !(reaped = ::waitpid(pid, &status, WNOHANG) == pid)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (!reaped) {
                const int most = partsOnly ? 5 : 120;
                std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, most)(random)));
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            if (WIFSIGNALED(status)) ++kills;
            else if (WIFEXITED(status)) exitCode = WEXITSTATUS(status);
        } else {
            ::waitpid(pid, &status, 0);
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        checkNoWrongFile();
    }
    EXPECT_GT(kills, 0);
    ASSERT_EQ(exitCode, 0);
    for (auto& [path, md5] : expected) {
        EXPECT_EQ(Md5File(path).value_or(""), md5) << path;
        EXPECT_FALSE(FileExists(path + ".part")) << path;
    }
    // Some restart picked up held bytes with a range request.
    bool resumed = false;
    for (auto& r : server.Requests()) resumed = resumed || (!r.range.empty() && r.status == 206);
    EXPECT_TRUE(resumed);
    server.Stop();
}

}  // namespace
