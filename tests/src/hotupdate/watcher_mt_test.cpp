// The developer watcher of changed script files, on real temporary folders with real file
// writes: the engine's frames are stepped until the change arrives on the main thread.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/DirectoryWatcher.h"
#include "hotupdate/LuaFileUtils.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Changes real files in a temporary folder and steps the engine by hand until DirectoryWatcher, or
// LuaFileWatcher on top of it, reports them. The fixture starts the engine before a watcher is
// made, since changes are delivered while a frame is stepped. MakeWatcher's callback collects
// paths in calls_, and log messages go to logged_ under a mutex. To show that something is not
// reported, tests write a marker file afterwards and wait for it, then compare the whole list.
// This helper closes the file before it returns, so each call is one finished write.
void Write(const fs::path& p, const std::string& text = "return 1\n") {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        // The process id keeps test processes running side by side apart, and the counter keeps
        // the tests of one process apart.
        root_ = fs::temp_directory_path() / ("radav_watch_" + std::to_string(::getpid()) + "_" + std::to_string(++counter));
        fs::remove_all(root_);
        fs::create_directories(root_ / "watched" / "sub");
        fs::create_directories(root_ / "outside");
        engine::Engine::Start();
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            // The lock lets messages be logged from a thread other than the one running the test.
            // Logged takes the same lock to read them.
            std::lock_guard lock(mutex_);
            if (type == engine::LogType::Warning || type == engine::LogType::Error) logged_.push_back(message);
        });
        // SetUp runs on the thread that later steps the engine, so this id is what callbacks are
        // compared with.
        mainThread_ = std::this_thread::get_id();
    }

    void TearDown() override {
        // The engine stops before the folder is removed, so the clean-up is not itself watched.
        engine::Engine::Shutdown();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path Watched() const { return root_ / "watched"; }

    std::unique_ptr<DirectoryWatcher> MakeWatcher(fs::path folder) {
        return std::make_unique<DirectoryWatcher>(folder.string(), [this](const std::string& path) {
            // Only records the wrong thread, and the test asserts on it at the end. calls_ has no
            // lock, as callbacks are expected on the stepping thread alone.
            if (std::this_thread::get_id() != mainThread_) offMainThread_ = true;
            calls_.push_back(path);
        });
    }

    // Steps frames until pred holds (bounded, so a lost change fails instead of hanging).
    bool StepUntil(const std::function<bool()>& pred) {
        for (int i = 0; i < 2000; ++i) {
            // Steps before it tests, so at least one frame runs even if pred already holds. With a
            // sleep of 1 ms per round, the 2000 rounds give a change about two seconds or more to
            // arrive.
            engine::Engine::Get().Step(0.016f);
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void Step() { engine::Engine::Get().Step(0.016f); }
    bool StepUntilCalled(const std::string& path) {
        // Stops at the first frame that delivered the path. An exact comparison of calls_
        // afterwards therefore covers everything delivered up to and including that frame.
        return StepUntil([&] { return std::find(calls_.begin(), calls_.end(), path) != calls_.end(); });
    }
    std::string P(const fs::path& p) const { return p.string(); }

    bool Logged(const std::string& part) {
        std::lock_guard lock(mutex_);
        for (const auto& m : logged_) {
            if (m.find(part) != std::string::npos) return true;
        }
        return false;
    }

    fs::path root_;
    std::thread::id mainThread_;
    std::vector<std::string> calls_;
    bool offMainThread_ = false;
    std::mutex mutex_;
    std::vector<std::string> logged_;
};

TEST_F(WatcherTest, ChangesOfLuaFilesArriveOnTheMainThreadAtAFrame) {
    // Written before the watcher exists, so its creation is not reported and the last row can
    // change nothing but its time stamp.
    Write(Watched() / "sub" / "old.lua");
    // The folder is given with a trailing slash, while path() is expected without one. Reported
    // paths are compared as whole strings, so a doubled slash would break every match.
    auto watcher = MakeWatcher(Watched().string() + "/");
    ASSERT_TRUE(watcher->watching());
    EXPECT_EQ(watcher->path(), P(Watched()));

    struct Case {
        const char* what;
        std::function<void()> change;
        fs::path changed;
    } cases[] = {
        {"written in the folder", [&] { Write(Watched() / "a.lua"); }, Watched() / "a.lua"},
        {"written in a sub-folder there at the start", [&] { Write(Watched() / "sub" / "b.lua"); }, Watched() / "sub" / "b.lua"},
        {"moved in from outside",
         [&] {
             // The file is finished outside the watched folder, so the watcher can learn of it
             // only from the move. The time stamp row sets the time an hour back, which shows that
             // a change counts even when the file does not become newer.
             Write(root_ / "outside" / "m.lua");
             fs::rename(root_ / "outside" / "m.lua", Watched() / "sub" / "m.lua");
         },
         Watched() / "sub" / "m.lua"},
        {"last-write time changed",
         [&] { fs::last_write_time(Watched() / "sub" / "old.lua", fs::file_time_type::clock::now() - std::chrono::hours(1)); },
         Watched() / "sub" / "old.lua"},
    };
    for (const auto& c : cases) {
        // Cleared per row, so the exact comparison below sees the calls of this change alone.
        calls_.clear();
        c.change();
        // Nothing is delivered between frames.
        EXPECT_THAT(calls_, IsEmpty()) << c.what;
        EXPECT_TRUE(StepUntilCalled(P(c.changed))) << c.what;
        // Several kernel notices of one change (create, re-stamp, close) make one call.
        EXPECT_THAT(calls_, ElementsAre(P(c.changed))) << c.what;
    }
    EXPECT_FALSE(offMainThread_);
}

TEST_F(WatcherTest, AFileBeingWrittenIsReportedOnceAtItsClose) {
    auto watcher = MakeWatcher(Watched());
    ASSERT_TRUE(watcher->watching());
    {
        std::ofstream out(Watched() / "slow.lua", std::ios::binary);
        out << "local a = 1\n";
        // Flushing hands the bytes to the system while the file stays open. The frame stepped next
        // could see the write, yet must not report a half-written script.
        out.flush();
        Step();
        EXPECT_THAT(calls_, IsEmpty());
        out << "return a\n";
        out.flush();
    }
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "slow.lua")));
    // Extra frames give a late second report of the same write the chance to show up before the
    // list is compared.
    for (int i = 0; i < 3; ++i) Step();
    EXPECT_THAT(calls_, ElementsAre(P(Watched() / "slow.lua")));
}

TEST_F(WatcherTest, OtherFilesAndFolderEventsAreIgnored) {
    auto watcher = MakeWatcher(Watched());
    ASSERT_TRUE(watcher->watching());
    Write(Watched() / "notes.txt");
    Write(Watched() / "sub" / "x.luac");
    // A file named just "lua" has no dot, so a test for the bare letters at the end would wrongly
    // accept it. The neighbouring names end in .luac and .lua.bak for the same reason.
    Write(Watched() / "lua");
    Write(Watched() / "sub" / "y.lua.bak");
    // A folder whose name ends in .lua passes any test of the name, so it must be left out for
    // being a folder.
    fs::create_directories(Watched() / "folder.lua");
    fs::remove(Watched() / "notes.txt");
    // The kernel keeps the order: once the marker arrives, the earlier writes were seen.
    Write(Watched() / "marker.lua");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "marker.lua")));
    EXPECT_THAT(calls_, ElementsAre(P(Watched() / "marker.lua")));
}

TEST_F(WatcherTest, NewSubFoldersAreWatchedAndWhatTheyHeldIsReported) {
    auto watcher = MakeWatcher(Watched());
    ASSERT_TRUE(watcher->watching());
    // Made and filled before any frame: the files came before the folder could be watched.
    fs::create_directories(Watched() / "new" / "deeper");
    Write(Watched() / "new" / "deeper" / "early.lua");
    Write(Watched() / "new" / "skip.txt");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "new" / "deeper" / "early.lua")));
    // Exactly one entry is expected, although the file could be found both by looking through the
    // new folder and by a notice of its own.
    EXPECT_THAT(calls_, ElementsAre(P(Watched() / "new" / "deeper" / "early.lua")));

    calls_.clear();
    Write(Watched() / "new" / "deeper" / "late.lua");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "new" / "deeper" / "late.lua")));

    // A folder moved in with its files.
    calls_.clear();
    fs::create_directories(root_ / "outside" / "pack");
    Write(root_ / "outside" / "pack" / "p.lua");
    // The files in the folder are not moved one by one, so p.lua can be found only by looking
    // inside the folder that arrived. The write of q.lua afterwards shows that the folder is then
    // watched as well.
    fs::rename(root_ / "outside" / "pack", Watched() / "pack");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "pack" / "p.lua")));
    calls_.clear();
    Write(Watched() / "pack" / "q.lua");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "pack" / "q.lua")));
}

TEST_F(WatcherTest, AFolderMovedAwayIsNoLongerReportedAndMovedBackIsUnderItsNewName) {
    auto watcher = MakeWatcher(Watched());
    ASSERT_TRUE(watcher->watching());
    // A watch tied to the folder itself and not to its path would go on reporting after the move,
    // and would name gone.lua under a place where it no longer is.
    fs::rename(Watched() / "sub", root_ / "outside" / "sub");
    Write(root_ / "outside" / "sub" / "gone.lua");
    Write(Watched() / "marker.lua");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "marker.lua")));
    EXPECT_THAT(calls_, ElementsAre(P(Watched() / "marker.lua")));

    // Renamed within the folder: the new name, never the old.
    fs::create_directories(Watched() / "before");
    // Lets the watcher take up the folder under its first name. Without this frame, creation and
    // rename would arrive together and the change of a known name would go untested.
    Step();
    fs::rename(Watched() / "before", Watched() / "after");
    Step();
    calls_.clear();
    Write(Watched() / "after" / "r.lua");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "after" / "r.lua")));
    EXPECT_THAT(calls_, ElementsAre(P(Watched() / "after" / "r.lua")));
}

TEST_F(WatcherTest, NoFolderNoWatcher) {
    // Two ways of having no folder: a path that does not exist, and a path that is a regular file,
    // created just below.
    for (const fs::path& missing : {root_ / "absent", root_ / "outside" / "file.lua"}) {
        if (missing.filename() == "file.lua") Write(missing);
        auto watcher = MakeWatcher(missing);
        EXPECT_FALSE(watcher->watching()) << missing;
        EXPECT_TRUE(Logged(P(missing))) << missing;
        // Making the folder afterwards must not bring the watcher to life: whether it watches is
        // settled when it is constructed.
        fs::create_directories(root_ / "absent");
        Write(root_ / "absent" / "late.lua");
        Step();
        // Poll is also called directly, since a watcher that never started has to accept it and do
        // nothing.
        watcher->Poll();
        EXPECT_THAT(calls_, IsEmpty()) << missing;
        fs::remove_all(root_ / "absent");
    }
}

TEST_F(WatcherTest, AFailingHandlerIsLoggedAndTheOtherChangesStillArrive) {
    std::vector<std::string> seen;
    DirectoryWatcher watcher(Watched().string(), [&](const std::string& path) {
        seen.push_back(path);
        // Throws only after the path is recorded, so seen shows that both calls were made. The
        // exception must not reach Step, or good.lua would be lost along with it.
        if (path.ends_with("bad.lua")) throw std::runtime_error("boom");
    });
    Write(Watched() / "bad.lua");
    Write(Watched() / "good.lua");
    ASSERT_TRUE(StepUntil([&] { return seen.size() >= 2; }));
    EXPECT_THAT(seen, ElementsAre(P(Watched() / "bad.lua"), P(Watched() / "good.lua")));
    EXPECT_TRUE(Logged("boom"));
}

TEST_F(WatcherTest, AHandlerMayDropItsWatcher) {
    // Declared ahead of its handler, which captures it by reference in order to reset it.
    std::unique_ptr<DirectoryWatcher> watcher;
    int calls = 0;
    watcher = std::make_unique<DirectoryWatcher>(Watched().string(), [&](const std::string&) {
        // Counted before the reset, because dropping the watcher may destroy the handler that is
        // still running, and its captures with it.
        ++calls;
        watcher.reset();
    });
    Write(Watched() / "one.lua");
    Write(Watched() / "two.lua");
    ASSERT_TRUE(StepUntil([&] { return watcher == nullptr; }));
    Write(Watched() / "three.lua");
    for (int i = 0; i < 5; ++i) Step();
    // A dropped watcher calls nothing more, not even the rest of that frame's changes.
    EXPECT_EQ(calls, 1);
}

TEST_F(WatcherTest, FilesWrittenByAnotherThreadArriveOnTheMainThread) {
    auto watcher = MakeWatcher(Watched());
    ASSERT_TRUE(watcher->watching());
    constexpr int kFiles = 40;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Odd numbers go to the sub-folder and even ones to the top, 20 files each, so both
        // watched folders are busy at once.
        for (int i = 0; i < kFiles; ++i) Write((i % 2 ? Watched() / "sub" : Watched()) / ("w" + std::to_string(i) + ".lua"));
        done = true;
    });
    // A file whose write is seen across two frames may be reported twice; every file once at least.
    const auto distinct = [&] { return std::set<std::string>(calls_.begin(), calls_.end()).size(); };
    // Stores the result instead of asserting at once. A failed ASSERT returns from the test, and
    // destroying a thread that has not been joined ends the process, so join has to come first.
    const bool all = StepUntil([&] { return done && distinct() >= kFiles; });
    writer.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(distinct(), static_cast<std::size_t>(kFiles));
    EXPECT_FALSE(offMainThread_);
}

TEST_F(WatcherTest, TheWatcherStopsWithItsEngineAndLeavesTheNextEngineAlone) {
    auto old = MakeWatcher(Watched());
    ASSERT_TRUE(old->watching());
    engine::Engine::Shutdown();
    EXPECT_FALSE(old->watching());
    engine::Engine::Start();
    // The new engine hands out the same callback ids; dropping the old watcher must not remove
    // the new watcher's callback.
    auto fresh = MakeWatcher(Watched());
    // Dropped only after the fresh watcher has registered, which is the order in which a shared id
    // could do harm.
    old.reset();
    Write(Watched() / "after.lua");
    ASSERT_TRUE(StepUntilCalled(P(Watched() / "after.lua")));
    EXPECT_THAT(calls_, ElementsAre(P(Watched() / "after.lua")));
}

TEST_F(WatcherTest, WithoutAnEngineNothingIsWatched) {
    engine::Engine::Shutdown();
    DirectoryWatcher watcher(Watched().string(), [](const std::string&) {});
    EXPECT_FALSE(watcher.watching());
    // Starts an engine again so that TearDown has one to shut down.
    engine::Engine::Start();
}

class LuaFileWatcherTest : public WatcherTest {
protected:
    void SetUp() override {
        WatcherTest::SetUp();
        // The set of changed names is static and outlives each test, so it is emptied both before
        // and after.
        LuaFileWatcher::_changedFiles.clear();
    }
    void TearDown() override {
        LuaFileWatcher::_changedFiles.clear();
        WatcherTest::TearDown();
    }
    fs::path Scripts() const { return fs::path(engine::Application::dataPath()) / "Scripts_lua"; }
};

TEST_F(LuaFileWatcherTest, ChangedScriptsAreRecordedByName) {
    fs::create_directories(Scripts() / "ui");
    std::shared_ptr<DirectoryWatcher> watcher = LuaFileWatcher::CreateLuaFileWatcher();
    ASSERT_TRUE(watcher && watcher->watching());
    EXPECT_EQ(watcher->path(), P(Scripts()));
    Write(Scripts() / "ui" / "login.lua");
    Write(Scripts() / "Main.lua");
    Write(Scripts() / "ui" / "readme.md");
    fs::create_directories(Scripts() / "game" / "hall");
    Write(Scripts() / "game" / "hall" / "lobby.lua");
    ASSERT_TRUE(StepUntil([] { return LuaFileWatcher::_changedFiles.size() >= 3; }));
    // A name is the path below the script folder with dots for slashes and without the ending:
    // game/hall/lobby.lua becomes game.hall.lobby. The readme.md written in between adds nothing.
    EXPECT_THAT(LuaFileWatcher::_changedFiles, UnorderedElementsAre("ui.login", "Main", "game.hall.lobby"));

    // A second start replaces the first watcher, which goes once nobody else holds it.
    std::weak_ptr<DirectoryWatcher> first = watcher;
    // Gives up the test's own reference, so that the weak pointer expires only if the second start
    // really lets go of the first watcher.
    watcher.reset();
    std::shared_ptr<DirectoryWatcher> again = LuaFileWatcher::CreateLuaFileWatcher();
    EXPECT_TRUE(first.expired());
    EXPECT_TRUE(again->watching());
    LuaFileWatcher::_changedFiles.clear();
    Write(Scripts() / "ui" / "shop.lua");
    ASSERT_TRUE(StepUntil([] { return !LuaFileWatcher::_changedFiles.empty(); }));
    EXPECT_THAT(LuaFileWatcher::_changedFiles, ElementsAre("ui.shop"));
}

TEST_F(LuaFileWatcherTest, NoScriptFolderNoWatcher) {
    std::shared_ptr<DirectoryWatcher> watcher = LuaFileWatcher::CreateLuaFileWatcher();
    // Without a script folder the caller still gets an object and not null, so watching() is what
    // tells the two cases apart.
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->watching());
    EXPECT_TRUE(Logged("Scripts_lua"));
    Step();
    EXPECT_THAT(LuaFileWatcher::_changedFiles, IsEmpty());
}

}  // namespace
