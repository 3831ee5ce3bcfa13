/*
 * Plays whole starts of the app inside the test process against a server that lives as long as the
 * test. SetUp packs the content and starts the server; StartFresh then ends the previous start,
 * clears static state, empties the persistent folder, starts the engine and runs the version
 * manager's coroutine. All waiting goes through RunUntil, which calls Frame until a condition
 * holds, so limits are numbers of frames and not seconds. StopApp undoes a start and may be called
 * at any time, while log_ keeps growing over all starts of one test.
 */
#include "ContentFixture.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include "engine/Debug.h"
#include "engine/Scene.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Log.h"
#include "hotupdate/morvane/Operation.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Versions.h"

namespace content_test {

namespace fs = std::filesystem;

// The same size and seed always give the same text, so a test can rebuild what it packed and
// compare.
std::string Filler(std::size_t size, unsigned seed) {
    std::string text;
    text.reserve(size);
    // Adding 1 keeps seed 0 away from x = 0, where the shifts below would stay for ever and yield
    // nothing but 'a'.
    unsigned x = seed * 2654435761u + 1u;
    while (text.size() < size) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        text.push_back(static_cast<char>('a' + x % 26));
    }
    return text;
}

ContentFixture::ContentFixture(std::string rootPrefix) : rootPrefix_(std::move(rootPrefix)) {}

void ContentFixture::SetUp() {
    root_ = (fs::temp_directory_path() / (rootPrefix_ + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    fs::remove_all(root_);
    // Runs after root_ is set and emptied, and before the server starts, so no request can meet
    // half-packed content.
    Pack();
    radav::content::ServerOptions options;
    options.root = root_ + "/server";
    options.threads = 8;
    server_ = std::make_unique<radav::content::ContentServer>(options);
    server_->Start();
}

void ContentFixture::TearDown() {
    // The app goes first, so that it is not left with transfers from a stopped server.
    StopApp();
    // The test framework calls TearDown even when SetUp failed, for instance in Pack, and then
    // there is no server yet.
    if (server_) server_->Stop();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

// An override has to call this one too. StartFresh calls it itself after StopApp, because StopApp
// returns early when no engine was started.
void ContentFixture::ResetProcess() {
    morvane::Download::ClearAll();
    morvane::Loadable::ClearAll();
    morvane::Operation::ClearAll();
    morvane::Versions::Reset();
    morvane::Scripts::AssetManager::Instance().Reset();
    // Takes away the lambda set in StartEngine, which reads nowMs_ of this fixture and must not be
    // called once the fixture is gone.
    morvane::Download::SetClock(nullptr);
    morvane::Downloader::DownloadURL.clear();
    morvane::Downloader::DownloadSlotsURL.clear();
    morvane::Downloader::SetDownloadDataPath(std::nullopt);
    morvane::PathManager::SetPlatformName(std::nullopt);
    morvane::Log::SetEnabled(false);
    VersionManager::ResetClassState();
}

engine::EngineConfig ContentFixture::FolderConfig() const {
    engine::EngineConfig config;
    config.platform = engine::RuntimePlatform::Android;
    config.persistentRoot = root_ + "/persistent";
    config.temporaryRoot = root_ + "/temporary";
    // The same folder as builtInDir in RootPackOptions, so the engine finds what was packed as
    // built-in content.
    config.streamingRoot = root_ + "/streaming";
    return config;
}

void ContentFixture::StartEngine(const engine::EngineConfig& config) {
    engine::Engine::Start(config);
    // From here on the engine is shut down at the end, even when the rest of a start fails.
    started_ = true;
    engine::Debug::SetConsoleOutput(false);
    engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& message, const std::string&) {
        log_.push_back(message);
    });
    // Retries of a failed transfer wait on this clock.
    nowMs_ = 0;
    // Set at each start because ResetProcess removes it.
    morvane::Download::SetClock([this] { return nowMs_; });
}

bool ContentFixture::StartVersionManager(int maxFrames) {
    object_ = engine::GameObject::Create("VersionManager");
    // Keeps the object through scene changes; vm_ points into it and would dangle if a scene load
    // destroyed it.
    engine::DontDestroyOnLoad(object_.get());
    // A plain pointer to a component that belongs to object_: use it only until StopApp.
    vm_ = object_->AddComponent<VersionManager>().get();
    return Run(vm_->StartCoroutine(vm_->Init()), maxFrames);
}

bool ContentFixture::StartFresh(int maxFrames) {
    StopApp();
    ResetProcess();
    std::error_code ignored;
    // Deleted only after StopApp, when the previous start no longer works on these files.
    fs::remove_all(root_ + "/persistent", ignored);
    StartEngine(FolderConfig());
    if (!StartVersionManager(maxFrames)) return false;
    // Reached only after a completed start-up, so Init itself runs before this address is set.
    VersionManager::SetDownloadURL(server_->StreamUrl("main"));
    return true;
}

radav::pack::PackOptions ContentFixture::RootPackOptions() const {
    radav::pack::PackOptions o;
    o.sourceDir = root_ + "/source";
    o.builtInDir = root_ + "/streaming";
    o.serverDir = root_ + "/server";
    // Has to agree with the platform in FolderConfig.
    o.platform = "Android";
    o.timestamp = o.slotsTimestamp = o.version = 100;
    o.slots = radav::pack::PackStream{"SlotsBuild", {}, radav::pack::PackGroupConfig{}};
    return o;
}

void ContentFixture::StopApp() {
    if (!started_) return;
    // Cleared before the rest, so a later call, such as the one from TearDown, does nothing.
    started_ = false;
    object_ = nullptr;
    vm_ = nullptr;
    // The modules are cleared while the engine still runs; the shutdown comes last.
    ResetProcess();
    engine::Engine::Shutdown();
}

void ContentFixture::Frame() {
    // Three times pass at different speeds: 100 ms on the download clock, 20 ms for the engine and
    // at least 1 ms in reality. A retry that waits 1000 ms is thus due after 10 frames. The clock
    // moves before the step so that the step sees the new time.
    nowMs_ += 100;
    engine::Engine::Get().Step(0.02f);
    if (perFrame_) perFrame_();
    // Real time for the server's threads and the transfers, which do not follow the download
    // clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool ContentFixture::Run(const std::shared_ptr<engine::Coroutine>& routine, int maxFrames) {
    // No coroutine counts as a failed run, not as a finished one.
    if (!routine) return false;
    return RunUntil([&] { return routine->isDone(); }, maxFrames);
}

bool ContentFixture::RunUntil(const std::function<bool()>& done, int maxFrames) {
    // The condition is tested before each frame, so one that already holds costs none, and once
    // more after the last, so one met in that frame still counts. It can be called again after it
    // was true, hence it must not change anything.
    for (int i = 0; i < maxFrames && !done(); ++i) Frame();
    return done();
}

std::vector<radav::content::RequestRecord> ContentFixture::BundleRequests() const {
    std::vector<radav::content::RequestRecord> out;
    for (auto& r : server_->Requests()) {
        // The length test comes first because size() - 3 would wrap around for shorter paths; a
        // bare ".ab" is not counted either.
        if (r.path.size() > 3 && r.path.compare(r.path.size() - 3, 3, ".ab") == 0) out.push_back(r);
    }
    return out;
}

int ContentFixture::RequestsFor(const std::string& part) const {
    int n = 0;
    // Counts requests, not files: a bundle fetched in two requests gives 2.
    for (auto& r : BundleRequests()) n += r.path.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// Counts lines, so two hits in one line are one. Lines from earlier starts in the same test are
// included unless the test clears log_.
int ContentFixture::LogCount(const std::string& text) const {
    return static_cast<int>(
        std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

}  // namespace content_test
