#pragma once
// A started engine whose two roots are fresh folders, the file service returned to its start
// state before and after each test, the engine log captured, and a Java layer whose space class
// answers what the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "telemetry/VoDuvorAvodora.h"
#include "telemetry/VoDuvorAvodoraSpaceClass.h"
#include "telemetry/VoDuvorAvodoraTesting.h"

namespace storage_test {

namespace fs = std::filesystem;

// The space class and Android environment of a test: answers from its fields, counts calls.
class FakeJavaLayer final : public Zt::StorageJavaLayer {
public:
    struct SpaceClass final : Zt::VoDuvorAvodoraSpaceClass {
        explicit SpaceClass(FakeJavaLayer& owner) : layer(owner) {}
        std::string resolveDefaultPath() override { return layer.filesDir; }
        std::vector<std::int64_t> querySpaceBytes(const std::string& path) override {
            layer.queries.fetch_add(1);
            {
                std::lock_guard lock(layer.mutex);
                layer.lastProbePath = path;
            }
            return {layer.available.load(), layer.total.load()};
        }
        FakeJavaLayer& layer;
    };

    std::shared_ptr<Zt::VoDuvorAvodoraSpaceClass> FindSpaceClass() override {
        lookups.fetch_add(1);
        if (!present.load()) throw Zt::JavaException("java.lang.ClassNotFoundException: com.zt.localstorage.VoDuvorAvodoraSpace");
        return std::make_shared<SpaceClass>(*this);
    }
    std::string GetDataDirectory() override { return "/data"; }

    std::string ProbePath() {
        std::lock_guard lock(mutex);
        return lastProbePath;
    }

    std::atomic<bool> present{true};
    std::atomic<std::int64_t> available{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<int> queries{0};
    std::atomic<int> lookups{0};
    std::string filesDir;  // set before warm-up
    std::mutex mutex;
    std::string lastProbePath;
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

    // Installs a fake Java layer (before warm-up); its files folder is the persistent root.
    std::shared_ptr<FakeJavaLayer> UseFakeSpace(std::int64_t available, std::int64_t total) {
        auto layer = std::make_shared<FakeJavaLayer>();
        layer->available = available;
        layer->total = total;
        layer->filesDir = Persistent();
        Zt::VoDuvorAvodoraTesting::SetJavaLayer(layer);
        return layer;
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
