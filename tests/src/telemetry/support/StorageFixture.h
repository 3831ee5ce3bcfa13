#pragma once
// A started engine whose two roots are fresh folders, the file service returned to its start
// state before and after each test, the engine log captured, and a Java space class that answers
// what the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Time.h"
#include "java/Java.h"
#include "java/JavaClassDef.h"
#include "java/LocalStorageSpace.h"
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraTesting.h"

namespace storage_test {

namespace fs = std::filesystem;

// The space class of a test, registered on the Java layer in place of this machine's: answers
// from its fields, counts its queries. Present from the start; SetPresent(false) takes the class
// away (lookups then fail with ClassNotFoundException), SetPresent(true) brings it back.
class FakeJavaSpace final : public std::enable_shared_from_this<FakeJavaSpace> {
public:
    void SetPresent(bool present) {
        if (!present) {
            java::JavaRuntime::RegisterClass(java::LocalStorageSpace::kSpaceClassName, nullptr);
            return;
        }
        using T = java::JavaType;
        auto cls = std::make_shared<java::JavaClassDef>(java::LocalStorageSpace::kSpaceClassName);
        // The registered class keeps the fake alive until the machine's class is put back.
        std::shared_ptr<FakeJavaSpace> self = shared_from_this();
        cls->Static("resolveDefaultPath", {}, T::String,
                    [self](java::JavaClassDef::Args) -> java::JavaValue { return self->filesDir; });
        cls->Static("querySpaceBytes", {T::String}, T::LongArray, [self](java::JavaClassDef::Args args) -> java::JavaValue {
            thread_local std::vector<std::int64_t> answer;
            self->queries.fetch_add(1);
            std::function<java::JavaValue()> next;
            {
                std::lock_guard lock(self->mutex);
                self->lastProbePath = java::JavaClassDef::Arg<std::string>(args, 0);
                if (!self->nextAnswers.empty()) {
                    next = std::move(self->nextAnswers.front());
                    self->nextAnswers.pop_front();
                }
            }
            if (next) return next();
            answer = {self->available.load(), self->total.load()};
            return std::span<std::int64_t>(answer);
        });
        java::JavaRuntime::RegisterClass(java::LocalStorageSpace::kSpaceClassName, std::move(cls));
    }

    // Answers for the next queries, in order, before the regular {available, total}: a query
    // can answer another form than a long[] (null, an object) or throw.
    void AnswerNext(std::function<java::JavaValue()> answer) {
        std::lock_guard lock(mutex);
        nextAnswers.push_back(std::move(answer));
    }

    std::string ProbePath() {
        std::lock_guard lock(mutex);
        return lastProbePath;
    }

    std::atomic<std::int64_t> available{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<int> queries{0};
    std::string filesDir;  // set before warm-up
    std::mutex mutex;
    std::string lastProbePath;
    std::deque<std::function<java::JavaValue()>> nextAnswers;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct LogLine {
    engine::LogType type;
    std::string message;
};

class StorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Zt::VoDuvorAvodoraTesting::Reset();
        root_ = fs::temp_directory_path() /
                ("radav-storage-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(root_);
        fs::create_directories(root_ / "persistent");
        fs::create_directories(root_ / "temporary");
        StartEngine();
    }

    void TearDown() override {
        engine::Engine::Shutdown();
        Zt::VoDuvorAvodoraTesting::Reset();
        java::LocalStorageSpace::Restore();
        std::error_code ec;
        // Make read-only leftovers of a test removable.
        for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
        fs::remove_all(root_, ec);
    }

    void StartEngine(engine::RuntimePlatform platform = engine::RuntimePlatform::Android) {
        engine::EngineConfig config;
        config.persistentRoot = Persistent();
        config.temporaryRoot = Temporary();
        config.platform = platform;
        clock_ = std::make_shared<engine::ManualClock>();
        config.clock = clock_;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::SetFilterLogType(engine::LogType::Log);
        engine::Debug::AddMessageHandler([this](engine::LogType type, const std::string& message, const std::string&) {
            std::lock_guard lock(logMutex_);
            log_.push_back({type, message});
        });
    }

    // Registers a fake space class (before warm-up); its files folder is the persistent root.
    // The machine's classes come back after the test.
    std::shared_ptr<FakeJavaSpace> UseFakeSpace(std::int64_t available, std::int64_t total) {
        auto space = std::make_shared<FakeJavaSpace>();
        space->available = available;
        space->total = total;
        space->filesDir = Persistent();
        space->SetPresent(true);
        return space;
    }

    std::string Persistent() const { return (root_ / "persistent").string(); }
    std::string Temporary() const { return (root_ / "temporary").string(); }
    std::string InPersistent(const std::string& name) const { return (root_ / "persistent" / name).string(); }

    // Runs frames until done() holds (at most 10 s of real time).
    bool PumpUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit) return false;
            engine::Engine::Get().Step(0.016f);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }

    // Waits until every job queued so far has run and its callback has been delivered.
    void Settle() {
        bool done = false;
        Zt::VoDuvorAvodora::RunIo([] {}, [&done] { done = true; });
        ASSERT_TRUE(PumpUntil([&] { return done; }));
    }

    std::vector<LogLine> Log() {
        std::lock_guard lock(logMutex_);
        return log_;
    }

    int CountLog(engine::LogType type, const std::string& part) {
        int n = 0;
        for (const auto& line : Log()) {
            if (line.type == type && line.message.find(part) != std::string::npos) ++n;
        }
        return n;
    }

    static std::vector<std::string> TempLeftovers(const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() > 7 && name.ends_with(".zt.tmp")) found.push_back(it->path().string());
        }
        return found;
    }

    fs::path root_;
    std::shared_ptr<engine::ManualClock> clock_;
    std::mutex logMutex_;
    std::vector<LogLine> log_;
    static inline int counter_ = 0;
};

// A callback that records the results it receives and the thread it ran on.
struct Results {
    std::mutex mutex;
    std::vector<Zt::StorageIoResult> got;
    std::vector<std::thread::id> threads;

    Zt::StorageCallback Callback() {
        return [this](const Zt::StorageIoResult& r) {
            std::lock_guard lock(mutex);
            got.push_back(r);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::size_t Count() {
        std::lock_guard lock(mutex);
        return got.size();
    }
    Zt::StorageIoResult At(std::size_t i) {
        std::lock_guard lock(mutex);
        return got.at(i);
    }
};

inline std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace storage_test
