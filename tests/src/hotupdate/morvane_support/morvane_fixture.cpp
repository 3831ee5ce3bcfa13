/*
 * Gives each test a started engine in its own temporary folder, with the module's static state
 * reset before and after it. SetUp creates the folder, starts the engine, hooks the log and resets
 * the module; TearDown undoes this in roughly the reverse order. Tests feed content in through
 * WriteSource and Pack, then advance the module themselves with Frame or RunUntil.
 */
#include "morvane_support/morvane_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/Manifest.h"
#include "hotupdate/morvane/Operation.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"

namespace morvane_test {

std::string MakeTempDir(const std::string& prefix) {
    // mkdtemp needs the six trailing X characters and overwrites them in place, so it works on a
    // writable string that then holds the real path.
    auto base = std::filesystem::temp_directory_path() / (prefix + "XXXXXX");
    std::string pattern = base.string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

namespace {
// These settings are static and outlive a single test, so whatever a test changes has to be put
// back here or it leaks into the next one.
void ResetModule() {
    morvane::Download::ClearAll();
    morvane::Loadable::ClearAll();
    morvane::Operation::ClearAll();
    morvane::Versions::Reset();
    morvane::Scripts::AssetManager::Instance().Reset();
    morvane::Download::SetClock(nullptr);
    morvane::Download::SetRandom(nullptr);
    morvane::Download::SetCABundle("");
    // Needed after tests that step the engine, where the scene component raises this to 20.
    morvane::Download::MaxDownloads = 10;
    morvane::Download::MaxRetryTimes = 3;
    morvane::Download::MaxBandwidth = 0;
    // A test's clock may capture local variables by reference, so it must not stay installed after
    // the test returns.
    morvane::Updater::SetClock(nullptr);
    // The value is in seconds; the frame slice test relies on these 10 ms.
    morvane::Updater::SetTimeSlice(0.01);
    morvane::Downloader::DownloadURL.clear();
    morvane::Downloader::DownloadSlotsURL.clear();
    morvane::Downloader::CustomDownloader = nullptr;
    morvane::Downloader::SetDownloadDataPath(std::nullopt);
    morvane::PathManager::SetPlatformName(std::nullopt);
    morvane::Manifest::customAlias = nullptr;
    morvane::Log::SetEnabled(true);
}
}  // namespace

void EngineFixture::SetUp() {
    root_ = MakeTempDir("radav_morvane_");
    sourceDir_ = root_ + "/src";
    serverDir_ = root_ + "/server";
    engine::EngineConfig config;
    config.persistentRoot = root_ + "/persistent";
    config.temporaryRoot = root_ + "/temporary";
    config.streamingRoot = root_ + "/streaming";
    // The platform name is part of server paths and download URLs, which is why tests expect
    // "/Android/" in them.
    config.platform = engine::RuntimePlatform::Android;
    engine::Engine::Start(config);
    engine::Debug::SetConsoleOutput(false);
    engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& message, const std::string&) {
        // Messages can arrive from other threads, so each access to log_ takes this lock.
        std::lock_guard lock(logMutex_);
        log_.push_back(message);
    });
    ResetModule();
    // Both folders follow from the roots in the config, so they are read only after the engine has
    // started.
    bundlesDir_ = engine::Application::persistentDataPath() + "/Bundles";
    builtInDir_ = engine::Application::streamingAssetsPath();
}

void EngineFixture::TearDown() {
    ResetModule();
    engine::Engine::Shutdown();
    // The error code overload keeps a failed deletion from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void EngineFixture::WriteSource(const std::string& relative, const std::string& bytes) {
    morvane::WriteFileAtomic(sourceDir_ + "/" + relative, bytes);
}

// The source folder and platform are always overwritten, while the two output folders are filled
// in only when the caller left them empty.
radav::pack::PackResult EngineFixture::Pack(radav::pack::PackOptions options) {
    options.sourceDir = sourceDir_;
    if (options.builtInDir.empty()) options.builtInDir = builtInDir_;
    if (options.serverDir.empty()) options.serverDir = serverDir_;
    options.platform = morvane::PathManager::PlatformName();
    return radav::pack::Pack(options);
}

void EngineFixture::Frame() {
    // Transfers go first, so operations run by the updater can see their results in the same
    // frame.
    morvane::Download::UpdateAll();
    morvane::Updater::Tick();
}

// At least one frame runs before the first check when maxFrames is positive. The last check after
// the loop catches a condition that became true during the final sleep.
bool EngineFixture::RunUntil(const std::function<bool()>& done, int maxFrames) {
    for (int i = 0; i < maxFrames; ++i) {
        Frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

bool EngineFixture::Logged(const std::string& part) const {
    std::lock_guard lock(logMutex_);
    for (auto& l : log_) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> EngineFixture::LogLines() const {
    // The copy is made under the lock, so the caller can read it while logging goes on.
    std::lock_guard lock(logMutex_);
    return log_;
}

void EngineFixture::ClearLog() {
    std::lock_guard lock(logMutex_);
    log_.clear();
}

}  // namespace morvane_test

// The content server runs on the system's prebuilt HTTP library, which ThreadSanitizer cannot
// see into; races reported inside it are not this code's.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
