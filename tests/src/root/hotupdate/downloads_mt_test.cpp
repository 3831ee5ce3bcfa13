// The download managers, the web-file downloads and the video cache against the content server
// on 127.0.0.1, with real LuaJIT receiving the script entries and the events (through the
// native module's delegate), and PNG and JPEG files made at test time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "content_server/ContentServer.h"
#include "support/AllocationWatch.h"
#include "core/CommonUtils.h"
#include "core/CoroutineManager.h"
#include "core/GameLogUtil.h"
#include "core/LuaModule.h"
#include "core/NativeModule.h"
#include "root/RadavClient.h"
#include "core/Util.h"
#include "engine/Application.h"
#include "engine/AssetBundle.h"
#include "engine/Assets.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Ownership.h"
#include "engine/Scene.h"
#include "hotupdate/BundleDownloadManager.h"
#include "hotupdate/ConfigDownloadManager.h"
#include "hotupdate/TextureDownloadManager.h"
#include "hotupdate/VideoDownloadManager.h"
#include "hotupdate/WWWFileUtil.h"
#include "lua/State.h"
#include "net/Packet.h"
#include "support/LiveHeap.h"
#include "support/local_server.h"
#include "support/png_encode.h"
#include "uikit/Widgets.h"

namespace fs = std::filesystem;
using radav::content::FaultKind;
using radav::content::FaultRule;

namespace {

// Runs the download managers and web-file helpers on a live engine against a local content server,
// and collects what they report on three paths: the native completion delegate, the script entries
// and the JSON events. The fixture writes the settings, starts the server and engine, and installs
// a script that appends to the Lua table Got; a test then serves files, adds faults, starts
// downloads and steps frames until the reports arrive. Progress depends on both engine frames and
// real time, so waiting goes through RunUntil. The managers are reached through static or
// singleton access, while the fixture's folder, server and engine are made anew for each test.
constexpr const char* kKey = "0123456789ABCDEF";

// The root object without its start-up: its routines and its module registry only.
class BareRoot : public RadavClient {
protected:
    // The object becomes the instance in Start, not on construction, so a frame must run before
    // RadavClient::Instance() returns it. The empty Update keeps the state machine out of these
    // tests, and OnDestroy releases the modules while the instance is still set.
    void Start() override { SetInstance(this); }
    void Update() override {}
    void OnDestroy() override {
        RemoveAllModules();
        SetInstance(nullptr);
    }
};

// A file that does not exist reads as an empty string, the same as an empty file. That lets
// callers poll a path before it has been written, as Prepare does with the version file.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Missing parent folders are made first, and an existing file is replaced. The stream is a
// temporary, so it is closed at the end of the statement and the bytes can be read back as soon as
// the function returns.
void WriteAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Encrypts the whole text with the key that SetUp also writes as ScriptFileKey, so the config
// manager can turn the served bytes back into a runnable script. The hashes in the version files
// are taken over these enciphered bytes, not over the plain text.
std::string Enciphered(const std::string& plain) {
    auto bytes = Corlanix::TCP::Packet::Encrypt(kKey, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()), 0,
                                                static_cast<int>(plain.size()));
    return std::string(bytes.begin(), bytes.end());
}

// What the scripts received, in order: "text|url|code|text", "tex|url|code|w x h" and
// "event|<json>".
constexpr const char* kScripts = R"(
Got = {}
LuaAPI = LuaAPI or {}
LuaAPI.OnTextDownload = function(url, code, text) Got[#Got + 1] = "text|" .. url .. "|" .. code .. "|" .. text end
LuaAPI.OnTextureDownload = function(url, code, tex)
  Got[#Got + 1] = "tex|" .. url .. "|" .. code .. "|" .. tex.width .. " x " .. tex.height
end
NativeModule.StringCallBack:Add(function(id, json) Got[#Got + 1] = "event|" .. json end)
)";

class DownloadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        // The process id and the test's name keep runs that go on side by side out of each other's
        // folders; leftovers under the same name are removed before use.
        root_ = fs::temp_directory_path() / ("downloads_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "server");
        radav::content::ServerOptions options;
        options.root = (root_ / "server").string();
        server_ = std::make_unique<radav::content::ContentServer>(options);
        server_->Start();
        // The server has to be running first, because its base address goes into the settings
        // files, and those are written before the engine starts with this resources folder.
        const std::string base = server_->BaseUrl();
        WriteAll(root_ / "resources/Data/AppSettings.asset.json",
                 nlohmann::json{{"BundleDownloadPath", base + "bundletest/"}, {"ConfigVersionUrl", base + "luaconfig/Version.txt"}}.dump());
        WriteAll(root_ / "resources/Data/ScriptFileSettings.asset.json", nlohmann::json{{"ScriptFileKey", kKey}}.dump());
        engine::EngineConfig config;
        config.persistentRoot = (root_ / "persistent").string();
        config.temporaryRoot = (root_ / "temporary").string();
        config.resourcesRoot = (root_ / "resources").string();
        engine::Engine::Start(config);
        engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
        GameLogUtil::Reset();
        GameLogUtil::SetRootPath((root_ / "log").string());
        ScriptFramework::Util::ResetCachedPaths();
        engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& text, const std::string&) { log_.push_back(text); });
        object_ = engine::GameObject::Create("RadavClient");
        rootObject_ = object_->AddComponent<BareRoot>().get();
        // One frame lets BareRoot::Start run; the modules are added to the root object after it
        // has become the instance.
        Frame();
        ASSERT_EQ(RadavClient::Instance(), rootObject_);
        lua_ = std::make_shared<LuaModule>();
        auto native = std::make_shared<NativeModule>();
        // Texture and config downloads both report under ConfigDownloadManagerComplete; video has
        // its own pair of names. Events looks for these same names.
        for (const char* event : {"ConfigDownloadManagerComplete", "VideoDownloadManagerProgress", "VideoDownloadManagerComplete"}) {
            native->RegisterOperationType(event, "handler");
        }
        rootObject_->AddModule(native);
        rootObject_->AddModule(lua_);
        // Run after both modules are in the registry, because the script adds a handler to
        // NativeModule.StringCallBack as it loads.
        lua_->lua()->DoString(kScripts, "test");
        // This delegate belongs to the base class, so the one handler hears texture, bundle and
        // config downloads alike. Video completions go through VideoDownloadManager's own delegate
        // and do not appear in completions_.
        BaseDownloadManager::OnDownloadComplete.Add([this](const std::string& url, bool ok) { completions_.push_back(url + (ok ? "|ok" : "|fail")); });
    }
    // The fixture lets go of the script module and the root object before the engine shuts down.
    // The server stops after the engine, and the folder goes last, once neither of them is using
    // its files.
    void TearDown() override {
        lua_.reset();
        object_.reset();
        engine::Engine::Shutdown();
        GameLogUtil::CloseLogFile();
        GameLogUtil::Reset();
        server_->Stop();
        fs::remove_all(root_);
    }

    // Two clocks move here: dt advances engine time, while the sleep gives the server and the
    // transfers at least a millisecond of real time. Without it a loop of frames could finish
    // before a single byte had arrived.
    void Frame(float dt = 0.02f) {
        engine::Engine::Get().Step(dt);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The condition is tested before each frame and once more after the last, so a result that is
    // already there costs no frame. With the default of 3000 frames it gives up after at least
    // three seconds and returns false.
    bool RunUntil(const std::function<bool()>& done, int maxFrames = 3000) {
        for (int i = 0; i < maxFrames; ++i) {
            if (done()) return true;
            Frame();
        }
        return done();
    }
    std::vector<std::string> Got() { return lua_->lua()->Get("Got").As<std::vector<std::string>>(); }
    // The prefix "t" matches both "text|" and "tex|" but not "event|", which lets a test count
    // web-file results whether they succeeded or failed.
    std::vector<std::string> GotStarting(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& g : Got()) {
            if (g.rfind(prefix, 0) == 0) out.push_back(g);
        }
        return out;
    }
    // The events of that name, as JSON.
    std::vector<nlohmann::json> Events(const std::string& method) {
        std::vector<nlohmann::json> out;
        // The name is looked for in the raw text, so only matching events are parsed. It relies on
        // JSON written without spaces around the colon. The six characters cut off below are
        // "event|".
        const std::string tag = "\"Method\":\"" + method + "\"";
        for (auto& g : GotStarting("event|")) {
            if (g.find(tag) != std::string::npos) out.push_back(nlohmann::json::parse(g.substr(6)));
        }
        return out;
    }
    std::string Url(const std::string& path) const { return server_->BaseUrl() + path; }
    void Serve(const std::string& path, const std::string& bytes) { WriteAll(root_ / "server" / path, bytes); }
    // Counts requests whose path contains the given part, so a short part may cover several files:
    // "nowhere" covers both nowhere.png and nowhere2.png.
    int Requests(const std::string& part) const {
        int n = 0;
        for (auto& r : server_->Requests()) n += r.path.find(part) != std::string::npos;
        return n;
    }
    bool Logged(const std::string& part) const {
        for (auto& l : log_) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }

    fs::path root_;
    std::unique_ptr<radav::content::ContentServer> server_;
    std::shared_ptr<engine::GameObject> object_;
    // A plain pointer to the component on object_; it must not be used after TearDown has reset
    // object_.
    BareRoot* rootObject_ = nullptr;
    std::shared_ptr<LuaModule> lua_;
    std::vector<std::string> completions_;
    std::vector<std::string> log_;
};

// ---- names ----

TEST_F(DownloadsTest, NamesOfAddresses) {
    auto* bundles = BundleDownloadManager::Instance();
    bundles->Initialize(Url("bundletest/"));
    // The short name ends at the first dot, so "gold.hd.bundle" gives "gold". For ".." nothing is
    // left before the dot, and an empty name leads to the empty cache path checked further down.
    // The doubled slash after "x" ends the name there, and "y/z.png" is ignored.
    struct Name {
        std::string url, name, withExtend;
    } names[] = {
        {"https://cdn.example/a/b/gold.hd.bundle", "gold", "gold.hd.bundle"},
        {"http://cdn.example/gold", "gold", "gold"},
        {"http://cdn.example/x//y/z.png", "x", "x"},
        {"", "", ""},
        {"http://cdn.example/a/..", "", ".."},
    };
    for (const auto& n : names) {
        EXPECT_EQ(bundles->GetFileName(n.url), n.name) << n.url;
        EXPECT_EQ(bundles->GetFileNameWithExtend(n.url), n.withExtend) << n.url;
    }
    const std::string folder = engine::Application::persistentDataPath() + "/BundleCache";
    // The cached name is the short name plus ".bundle", so the middle part ".hd" is lost on disk.
    EXPECT_EQ(bundles->GetCacheFilePath("https://cdn.example/a/gold.hd.bundle"), folder + "/gold.bundle");
    EXPECT_EQ(bundles->GetCacheFilePath("https://cdn.example/a/.."), "");  // would leave the folder
    EXPECT_TRUE(fs::is_directory(folder));

    auto* textures = TextureDownloadManager::Instance();
    EXPECT_EQ(textures->DownloadPath, ScriptFramework::Util::CacheFilePath());
    textures->Initialize();
    const std::string tfolder = textures->DownloadPath;
    const std::string longPiece(130, 'a');
    struct Flat {
        std::string url, name;
    } flats[] = {
        {"https://cdn.example/res/icons/2024/gold.png?v=3", "icons2024gold.pngv=3"},
        {"https://cdn.example/gold.png", "cdn.examplegold.png"},
        {"https://cdn.example", "httpscdn.example"},
        {"http://h/a/b\\c/d:*<>|\"%.png", "ab\\cd.png"},
    };
    for (const auto& f : flats) {
        EXPECT_EQ(textures->GetCacheFilePath(f.url), tfolder + f.name) << f.url;
    }
    // Over 120 characters: the upper-case MD5 of the flattened name.
    const std::string flatLong = "h" + longPiece;
    // The joined name is "h" plus 130 letters, 131 characters in total, which is over the limit,
    // so the hash takes its place.
    EXPECT_EQ(textures->GetCacheFilePath("http://h/" + longPiece), tfolder + CommonUtils::CreateMD5Hash(flatLong));
    // The dots are glued to the other pieces, "x" + "y" + "..", so the result is an ordinary file
    // name inside the folder and not a step up to its parent.
    EXPECT_EQ(textures->GetCacheFilePath("http://h/x/y/.."), tfolder + "xy..");
    EXPECT_EQ(textures->GetCacheFilePath("http://h/../.."), tfolder + "h....");
    EXPECT_EQ(textures->GetCacheFilePath(""), "");

    VideoDownloadManager::Initialize();
    const std::string vfolder = engine::Application::persistentDataPath() + "/VideoCache/";
    // The extension comes from the path in front of the query: the first address gives ".webm"
    // although its query ends in ".mp4". An address without an extension gets ".mp4".
    struct Video {
        std::string url, extension;
    } videos[] = {
        {"https://cdn.example/v/intro.webm?t=1.mp4", ".webm"},
        {"https://cdn.example/v/intro", ".mp4"},
        {"https://cdn.example/v/intro.mp4", ".mp4"},
    };
    for (const auto& v : videos) {
        EXPECT_EQ(VideoDownloadManager::GetCacheFilePath(v.url), vfolder + ScriptFramework::Util::md5(v.url) + v.extension) << v.url;
    }
    // The hash covers the whole address with its query, so the same video under two queries is
    // stored as two files.
    EXPECT_NE(VideoDownloadManager::GetCacheFilePath("https://cdn.example/v/a.mp4?x=1"),
              VideoDownloadManager::GetCacheFilePath("https://cdn.example/v/a.mp4?x=2"));
    EXPECT_EQ(VideoDownloadManager::GetCacheFilePath(""), "");

    // The result joins the last folder and the file name without the question mark: "x/y/z?q"
    // gives "yzq". Starting from "before" shows whether the output was written at all;
    // "avatar.png" returns false and still writes it, so the return value alone does not tell
    // whether the output changed.
    struct Native {
        std::string url;
        bool result;
        std::string native;
    } natives[] = {
        {"https://cdn.example/avatars/1001.png?t=5", true, "avatars1001.pngt=5"},
        {"avatar.png", false, "avatar.png"},  // no "/", 7 characters or more
        {"a.png", false, "before"},           // no "/", shorter
        {"/a.png", false, "before"},          // the last "/" at 0
        {"a/b.png", false, "before"},         // the last "/" at 1
        {"ab/c.png", true, "abc.png"},        // no "/" before it: from the start
        {"http://x//b.png", false, "before"}, // two in a row
        {"x/y/z?q", true, "yzq"},
    };
    for (const auto& n : natives) {
        std::string native = "before";
        EXPECT_EQ(WWWFileUtil::ChangeURLToNative(n.url, native), n.result) << n.url;
        EXPECT_EQ(native, n.native) << n.url;
    }

    // The division drops the remainder, so 1536 bytes are "1 KB" and not 1.5. GB is the largest
    // unit: 5 << 40 bytes divided by 1 << 30 gives 5120.
    struct Size {
        std::int64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1536, "1 KB"}, {1572864, "1 MB"},
                 {(1ll << 30) + 5, "1 GB"}, {5ll << 40, "5120 GB"}};
    for (const auto& s : sizes) EXPECT_EQ(VideoDownloadManager::SizeString(s.bytes), s.text) << s.bytes;
}

// ---- the queue ----

TEST_F(DownloadsTest, QueueRunsOneTransferAtATimeInOrderAndAnswersEachAskOnce) {
    auto* m = TextureDownloadManager::Instance();
    m->Initialize();
    std::vector<std::string> urls;
    for (int i = 1; i <= 3; ++i) {
        // The files differ in length and letter: 1.png holds 1000 times 'b', 2.png 2000 times 'c'
        // and 3.png 3000 times 'd'. A file stored under the wrong name would therefore show up in
        // the content check.
        Serve("tex/a/b/" + std::to_string(i) + ".png", std::string(1000 * i, char('a' + i)));
        urls.push_back(Url("tex/a/b/" + std::to_string(i) + ".png"));
    }
    // Slow answers stretch each transfer, so that two running at once would show in the server's
    // peak count.
    server_->AddFault({FaultKind::SlowFirstByte, "/tex/", 60});
    // A manager with nothing to do reports 100, not 0.
    EXPECT_EQ(m->GetAllDownloadProgress(), 100.0f);
    m->StartDownload(urls[0]);
    m->StartDownload(urls[1]);
    m->StartDownload(urls[0]);  // queued already: joins the first ask
    m->StartDownload(urls[2]);
    EXPECT_TRUE(m->HasActiveDownloads());
    EXPECT_EQ(m->GetCurrentDownloadUrl(), urls[0]);
    EXPECT_EQ(m->GetAllDownloadProgress(), 0.0f);
    // The size is 2 because the running address has left the queue and the repeated ask for it
    // added nothing; just the second and third addresses are waiting.
    EXPECT_TRUE(Logged("Added to download queue: " + urls[2] + " (Queue size: 2)"));
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 1; }));
    // One finished address out of three. The repeated ask is not counted, or this would be a
    // quarter.
    EXPECT_FLOAT_EQ(m->GetAllDownloadProgress(), 100.0f / 3);
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 3; }));
    Frame();
    // Four asks give three completions, since the repeated one shares the first one's answer.
    EXPECT_EQ(completions_, (std::vector<std::string>{urls[0] + "|ok", urls[1] + "|ok", urls[2] + "|ok"}));
    EXPECT_EQ(server_->PeakTransfers(), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Requests("/tex/a/b/" + std::to_string(i + 1) + ".png"), 1);
        EXPECT_EQ(m->GetProgress(urls[i]), BaseDownloadManager::kFinished);
        EXPECT_EQ(ReadAll(m->GetCacheFilePath(urls[i])), std::string(1000 * (i + 1), char('a' + i + 1)));
    }
    EXPECT_EQ(m->GetAllDownloadProgress(), 100.0f);
    EXPECT_FALSE(m->HasActiveDownloads());
    EXPECT_EQ(m->GetCurrentDownloadUrl(), "");

    // A cached file answers at once; a finished one whose file has gone is fetched again.
    m->StartDownload(urls[0]);
    // No frame has run since the ask, so the answer came from inside StartDownload.
    EXPECT_EQ(completions_.back(), urls[0] + "|ok");
    fs::remove(m->GetCacheFilePath(urls[1]));
    m->StartDownload(urls[1]);
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 5; }));
    EXPECT_EQ(Requests("/tex/a/b/1.png"), 1);
    EXPECT_EQ(Requests("/tex/a/b/2.png"), 2);
    EXPECT_TRUE(fs::exists(m->GetCacheFilePath(urls[1])));

    // Every completion reached the scripts too, named without extension.
    auto events = Events("ConfigDownloadManagerComplete");
    // Three first downloads, one answer from the cache and one repeated fetch make five. The last
    // is urls[1], which is 2.png, hence the name "2".
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0]["filename"], "1");
    EXPECT_EQ(events[0]["success"], true);
    EXPECT_EQ(events[4]["filename"], "2");
}

TEST_F(DownloadsTest, FailuresAnswerOnceWithSuccessFalse) {
    auto* m = TextureDownloadManager::Instance();
    m->Initialize();
    Serve("tex/ok1.png", "one");
    Serve("tex/ok2.png", "two");
    Serve("tex/err.png", "three");
    server_->AddFault({FaultKind::ServerError, "err.png", 0});
    const std::string missing = Url("tex/missing.png");
    m->StartDownload(Url("tex/ok1.png"));
    m->StartDownload(missing);
    m->StartDownload(Url("tex/err.png"));
    m->StartDownload(Url("tex/ok2.png"));
    bool below = false;
    ASSERT_TRUE(RunUntil([&] {
        // Progress is sampled while at least two answers are in and at least one is still due.
        // Together with the 100 at the end, this shows that failed addresses count as finished
        // without making the whole look complete too early.
        if (completions_.size() >= 2 && completions_.size() < 4) below = below || m->GetAllDownloadProgress() < 100.0f;
        return completions_.size() == 4;
    }));
    Frame();
    EXPECT_TRUE(below);
    EXPECT_EQ(completions_, (std::vector<std::string>{Url("tex/ok1.png") + "|ok", missing + "|fail", Url("tex/err.png") + "|fail",
                                                      Url("tex/ok2.png") + "|ok"}));
    EXPECT_EQ(m->GetAllDownloadProgress(), 100.0f);
    // A failed address has no progress value at all, which differs from the 0 of one that is
    // waiting, as the new ask below shows.
    EXPECT_FALSE(m->GetProgress(missing));
    EXPECT_TRUE(Logged("Queue download failed: "));
    EXPECT_TRUE(Logged(". URL: " + missing));
    // A failed address is queued again when asked again.
    m->StartDownload(missing);
    EXPECT_EQ(m->GetProgress(missing), 0.0f);
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 5; }));

    // Answered at once: an invalid address, no network.
    completions_.clear();
    // An empty address, a foreign scheme and a missing scheme. No frame runs before the
    // comparison, so all four answers, including the one without a network, must come from inside
    // StartDownload and in the order asked.
    for (const std::string bad : {"", "ftp://cdn.example/a.png", "cdn.example/a.png"}) m->StartDownload(bad);
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    m->StartDownload(Url("tex/ok3.png"));
    EXPECT_EQ(completions_, (std::vector<std::string>{"|fail", "ftp://cdn.example/a.png|fail", "cdn.example/a.png|fail",
                                                      Url("tex/ok3.png") + "|fail"}));
    EXPECT_FALSE(m->HasActiveDownloads());
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaCarrierDataNetwork);

    // A cache file that cannot be written fails the ask.
    completions_.clear();
    Serve("tex/blocked.png", "x");
    const std::string blocked = Url("tex/blocked.png");
    // A folder with something in it stands where the file should go, so the transfer itself
    // succeeds and the failure comes from storing the result.
    fs::create_directories(m->GetCacheFilePath(blocked) + "/inside");
    m->StartDownload(blocked);
    ASSERT_TRUE(RunUntil([&] { return !completions_.empty(); }));
    EXPECT_EQ(completions_, (std::vector<std::string>{blocked + "|fail"}));
    EXPECT_FALSE(m->GetProgress(blocked));
}

TEST_F(DownloadsTest, ForegroundTexturesGoAheadOfOrdinaryOnes) {
    auto* m = TextureDownloadManager::Instance();
    m->Initialize();
    std::vector<std::string> u;
    for (int i = 0; i < 6; ++i) {
        Serve("fg/" + std::to_string(i) + ".png", "x");
        u.push_back(Url("fg/" + std::to_string(i) + ".png"));
    }
    // The first address is held in transfer while the queue behind it is rearranged; otherwise the
    // expected orders could not be observed.
    server_->AddFault({FaultKind::SlowFirstByte, "/fg/0.png", 150});
    for (int i = 0; i < 4; ++i) m->StartDownload(u[i]);
    // The new foreground address is placed in front of the three ordinary ones that were waiting.
    m->StartForegroundDownload(u[4]);
    EXPECT_EQ(m->QueuedUrls(), (std::vector<std::string>{u[4], u[1], u[2], u[3]}));
    // An address that is already waiting is moved, not added twice. It lands behind u[4], because
    // foreground addresses keep the order in which they were asked for.
    m->StartForegroundDownload(u[2]);
    EXPECT_EQ(m->QueuedUrls(), (std::vector<std::string>{u[4], u[2], u[1], u[3]}));
    m->StartForegroundDownload(u[0]);  // running: never interrupted, not marked
    EXPECT_EQ(m->foregroundDownloadUrls(), (std::set<std::string>{u[2], u[4]}));
    m->StartForegroundDownload(u[5]);
    EXPECT_EQ(m->QueuedUrls(), (std::vector<std::string>{u[4], u[2], u[5], u[1], u[3]}));
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 6; }));
    EXPECT_EQ(completions_, (std::vector<std::string>{u[0] + "|ok", u[4] + "|ok", u[2] + "|ok", u[5] + "|ok", u[1] + "|ok", u[3] + "|ok"}));
    // A mark goes away once its address has finished, so a later ordinary ask for it would not
    // inherit the priority.
    EXPECT_TRUE(m->foregroundDownloadUrls().empty());
}

TEST_F(DownloadsTest, BundlesAreFetchedAndCounted) {
    auto* m = BundleDownloadManager::Instance();
    // Before Initialize, the path already holds the BundleDownloadPath from the settings file.
    EXPECT_EQ(m->DownloadPath, Url("bundletest/"));
    m->Initialize(Url("bundletest/"));
    engine::AssetBundleWriter writer;
    writer.Add("hat.txt", engine::AssetType::Text, "a hat");
    Serve("bundletest/hat.hd.bundle", writer.Build());
    const std::string url = m->DownloadPath + "hat.hd.bundle";
    EXPECT_FALSE(m->IsCachedLocally(url));
    m->StartDownload(url);
    ASSERT_TRUE(RunUntil([&] { return !completions_.empty(); }));
    ASSERT_EQ(completions_.back(), url + "|ok");
    const std::string path = m->GetCacheFilePath(url);
    EXPECT_TRUE(m->IsCachedLocally(url));
    EXPECT_EQ(BaseDownloadManager::CalculateMD5Hash(path), ScriptFramework::Util::md5(writer.Build()));

    // Loading is counted per path. Two adds return the same bundle and make the count 2; the first
    // removal lowers it to 1 and keeps the bundle loaded, and the second brings it to 0 and
    // unloads it. Each add therefore needs its own removal.
    auto first = BundleDownloadManager::AddBundle(path);
    ASSERT_TRUE(first);
    auto second = BundleDownloadManager::AddBundle(path);
    EXPECT_EQ(first, second);
    BundleDownloadManager::RemoveBundle(path);
    EXPECT_EQ(BundleDownloadManager::loadedBundlesCount[path], 1);
    EXPECT_FALSE(first->isUnloaded());
    BundleDownloadManager::RemoveBundle(path);
    EXPECT_TRUE(first->isUnloaded());
    EXPECT_FALSE(BundleDownloadManager::loadedBundles.contains(path));
    EXPECT_EQ(BundleDownloadManager::loadedBundlesCount[path], 0);
    BundleDownloadManager::RemoveBundle(path);  // not loaded: nothing
    BundleDownloadManager::RemoveBundle("");
    // Loaded again afresh, and a file that does not load gives nothing.
    auto again = BundleDownloadManager::AddBundle(path);
    ASSERT_TRUE(again);
    // The old bundle object is still held by first, so its memory cannot have been reused and a
    // different pointer really means a new object.
    EXPECT_NE(again, first);
    EXPECT_EQ(BundleDownloadManager::loadedBundlesCount[path], 1);
    EXPECT_FALSE(BundleDownloadManager::AddBundle(path + ".missing"));
    // contains is used here because reading the map with square brackets would itself create the
    // entry with a count of 0.
    EXPECT_FALSE(BundleDownloadManager::loadedBundlesCount.contains(path + ".missing"));
    EXPECT_THROW(BaseDownloadManager::CalculateMD5Hash(path + ".missing"), std::runtime_error);
}

// ---- script configs ----

class ConfigTest : public DownloadsTest {
protected:
    // Sets up the three kinds of config the tests need: cfgA is cached and listed, cfgB is listed
    // on the server but not cached, and cfgC is served but listed nowhere. Each script appends a
    // line to Got when it runs. The version file is replaced by the server's whether or not the
    // remote version counts as newer, so waiting for equal contents works for both tests.
    void Prepare(const std::string& localVersion, const std::string& remoteVersion) {
        encA_ = Enciphered("Got[#Got + 1] = 'ran cfgA'");
        encB_ = Enciphered("Got[#Got + 1] = 'ran cfgB'");
        const std::string encC = Enciphered("Got[#Got + 1] = 'ran cfgC'");
        const fs::path local = fs::path(engine::Application::persistentDataPath()) / "ConfigCache";
        WriteAll(local / "Version.txt", nlohmann::json{{"Version", localVersion}, {"cfgA", ScriptFramework::Util::md5(encA_)}}.dump());
        WriteAll(local / "cfgA.lua", encA_);
        remote_ = nlohmann::json{{"Version", remoteVersion}, {"cfgA", ScriptFramework::Util::md5(encA_)}, {"cfgB", ScriptFramework::Util::md5(encB_)}}.dump();
        Serve("luaconfig/Version.txt", remote_);
        Serve("luaconfig/cfgA.lua", encA_);
        Serve("luaconfig/cfgB.lua", encB_);
        Serve("luaconfig/cfgC.lua", encC);
        m_ = ConfigDownloadManager::Instance();
        // The address is empty until Initialize takes it from the settings.
        EXPECT_EQ(m_->versionUrl(), "");
        m_->Initialize();
        EXPECT_EQ(m_->versionUrl(), Url("luaconfig/Version.txt"));
        ASSERT_TRUE(RunUntil([&] { return ReadAll(local / "Version.txt") == remote_; }));
        Frame();
    }
    // Counts how often a config has been executed, from the line it adds to Got. It compares the
    // whole line, so reports of the other kinds are not counted.
    int Ran(const std::string& name) {
        int n = 0;
        for (auto& g : Got()) n += g == "ran " + name;
        return n;
    }
    ConfigDownloadManager* m_ = nullptr;
    std::string encA_, encB_, remote_;
};

TEST_F(ConfigTest, VersionsCompareAsTextsAndCompletionsRunCheckedConfigs) {
    // The comparison goes character by character, and '1' sorts before '9'.
    Prepare("9", "10");  // "10" is not above "9": the cached configs stay in use
    EXPECT_FALSE(m_->needDownload());
    m_->StartDownload(Url("luaconfig/cfgA.lua"));
    EXPECT_EQ(completions_, (std::vector<std::string>{Url("luaconfig/cfgA.lua") + "|ok"}));
    // The cached copy is used without a request, and it is still run as part of the completion.
    EXPECT_EQ(Requests("cfgA.lua"), 0);
    EXPECT_EQ(Ran("cfgA"), 1);

    // Listed but not cached: fetched, then run.
    m_->StartDownload(Url("luaconfig/cfgB.lua"));
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 2; }));
    EXPECT_EQ(Ran("cfgB"), 1);
    // Not listed: fetched, but refused by the check.
    m_->StartDownload(Url("luaconfig/cfgC.lua"));
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 3; }));
    // The completion tells whether the transfer worked, not whether the script ran: it is "ok"
    // here although the check refuses the config.
    EXPECT_EQ(completions_.back(), Url("luaconfig/cfgC.lua") + "|ok");
    EXPECT_EQ(Ran("cfgC"), 0);
    EXPECT_TRUE(Logged("cfgC.lua is not run"));
    // A failed transfer still runs the cached copy, through the check.
    server_->AddFault({FaultKind::NotFound, "cfgA.lua", 0});
    // The cached copy is removed and the "other" folder is not served, so this ask ends with
    // neither a download nor a file to run. The count for cfgB therefore stays at the 1 from
    // before.
    fs::remove(m_->GetCacheFilePath(Url("luaconfig/cfgB.lua")));
    m_->StartDownload(Url("other/cfgB.lua"));
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 4; }));
    EXPECT_EQ(completions_.back(), Url("other/cfgB.lua") + "|fail");
    EXPECT_EQ(Ran("cfgB"), 1);
    auto events = Events("ConfigDownloadManagerComplete");
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3]["filename"], "cfgB");
    EXPECT_EQ(events[3]["success"], false);
}

TEST_F(ConfigTest, ANewerVersionFetchesEveryConfigAgain) {
    // "91" begins with "9" and is longer, so as text it is the greater one and the remote version
    // wins.
    Prepare("9", "91");
    EXPECT_TRUE(m_->needDownload());
    m_->StartDownload(Url("luaconfig/cfgA.lua"));
    // A cached cfgA with the right hash exists, yet nothing is answered at once: with a newer
    // version, the first ask in this run goes to the server.
    EXPECT_TRUE(completions_.empty());
    ASSERT_TRUE(RunUntil([&] { return completions_.size() == 1; }));
    EXPECT_EQ(Requests("cfgA.lua"), 1);
    EXPECT_EQ(Ran("cfgA"), 1);
    // Fetched in this run: answered at once from then on.
    m_->StartDownload(Url("luaconfig/cfgA.lua"));
    EXPECT_EQ(completions_.size(), 2u);
    EXPECT_EQ(Requests("cfgA.lua"), 1);
}

TEST_F(ConfigTest, AFailedVersionCheckFetchesEverythingAndKeepsTheLocalFile) {
    server_->AddFault({FaultKind::ServerError, "Version.txt", 0});
    const fs::path local = fs::path(engine::Application::persistentDataPath()) / "ConfigCache/Version.txt";
    WriteAll(local, R"({"Version":"5"})");
    m_ = ConfigDownloadManager::Instance();
    m_->Initialize();
    // An unreachable version counts as a reason to download. The local version file must survive
    // the failure, because a damaged or emptied one would lose the last known list.
    ASSERT_TRUE(RunUntil([&] { return m_->needDownload(); }));
    EXPECT_EQ(ReadAll(local), R"({"Version":"5"})");
}

// ---- web files ----

// A downloaded picture that claims far more than it holds is refused before its pixels are
// taken: the script hears the failure, and the download costs what its bytes hold.
TEST_F(DownloadsTest, APictureBombIsRefusedBeforeItsPixelsAreTaken) {
    if (!allocation_watch::Available()) GTEST_SKIP() << "allocation figures need a sanitizer build";
    Serve("w/bomb.png", testpng::Bomb(4096, 4096));
    Serve("w/huge.png", testpng::Bomb(16384, 16384));
    Serve("w/fine.png", testpng::Encode(6, 4, testpng::Noise(6, 4)));
    // The measurement covers the two refused downloads, including the wait for their reports. The
    // 4096 x 4096 picture would need 4096 * 4096 * 4 bytes, 64 MiB, and the larger one 1 GiB; the
    // limit below is 4 MiB.
    const std::size_t largest = allocation_watch::LargestAllocation([&] {
        for (const char* path : {"w/bomb.png", "w/huge.png"}) WWWFileUtil::DownloadTexture(Url(path), "");
        // A failed assertion here leaves just the lambda, and the test goes on to the checks
        // below.
        ASSERT_TRUE(RunUntil([&] { return GotStarting("t").size() == 2; }));
    });
    EXPECT_LT(largest, std::size_t{4} << 20) << "a 69-byte file claiming 4096 x 4096 costs far less than 64 MiB";
    const auto got = GotStarting("t");
    for (const char* path : {"w/bomb.png", "w/huge.png"}) {
        // A texture that fails is reported through the text entry with code 3, while a good one
        // arrives through the texture entry with code 2. The message starts with "PNG: ", so the
        // refusal comes from reading the picture and not from the transfer.
        const std::string failed = "text|" + Url(path) + "|3|PNG: ";
        EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const std::string& g) { return g.rfind(failed, 0) == 0; }))
            << failed << " in " << ::testing::PrintToString(got);
    }
    WWWFileUtil::DownloadTexture(Url("w/fine.png"), "");
    ASSERT_TRUE(RunUntil([&] { return GotStarting("t").size() == 3; }));
    EXPECT_EQ(GotStarting("t").back(), "tex|" + Url("w/fine.png") + "|2|6 x 4") << "a following download works";
}

TEST_F(DownloadsTest, WebFilesReportThroughTheScriptEntries) {
    const auto pixels = testpng::Noise(6, 4);
    const std::string png = testpng::Encode(6, 4, pixels);
    engine::Texture2D jpegSource(8, 8, testpng::Noise(8, 8, 7));
    const auto jpegBytes = jpegSource.EncodeToJPG();
    Serve("w/page.txt", "hello world");
    Serve("w/pic.png", png);
    Serve("w/pic.jpg", std::string(jpegBytes.begin(), jpegBytes.end()));
    Serve("w/notimage.png", "plain text");
    Serve("w/clip.mp4", "video bytes");
    const fs::path out = root_ / "out";
    WriteAll(out / "stored.png", png);
    WriteAll(out / "stored_bad.png", "not an image");
    WriteAll(out / "old.mp4", "an older and longer file");
    fs::create_directories(out / "adir");
    server_->AddFault({FaultKind::ServerError, "w/broken", 0});

    // The expected text holds {u} in place of the address, which is filled in later because it
    // contains the server's base address. When a target file already exists, the texture is read
    // from it without a request, as the "nowhere" rows show; for mp4 an existing file is replaced.
    // The last row ends after the code, since the text of a file-system error is not fixed.
    struct Case {
        std::string kind, path, file, expect;
    } cases[] = {
        {"text", "w/page.txt", "", "text|{u}|2|hello world"},
        {"text", "w/missing.txt", "", "text|{u}|3|HTTP/1.1 404 Not Found"},
        {"texture", "w/pic.png", (out / "new/pic.png").string(), "tex|{u}|2|6 x 4"},
        {"texture", "w/pic.jpg", "", "tex|{u}|2|8 x 8"},
        {"texture", "w/notimage.png", "", "text|{u}|3|not a PNG or JPEG image"},
        {"texture", "w/broken.png", "", "text|{u}|3|HTTP/1.1 500 Internal Server Error"},
        {"texture", "w/nowhere.png", (out / "stored.png").string(), "tex|{u}|2|6 x 4"},
        {"texture", "w/nowhere2.png", (out / "stored_bad.png").string(), "text|{u}|3|Read Native Texture Error. err=not a PNG or JPEG image"},
        {"mp4", "w/clip.mp4", (out / "old.mp4").string(), "text|{u}|2|Success"},
        {"mp4", "w/missing.mp4", (out / "x.mp4").string(), "text|{u}|3|HTTP/1.1 404 Not Found"},
        {"mp4", "w/clip.mp4?dir", (out / "adir").string(), "text|{u}|3|"},
    };
    // Every case is started before a frame runs, so the transfers overlap and may finish in any
    // order. That is why the results are searched and not compared by position.
    for (const auto& c : cases) {
        const std::string url = Url(c.path);
        if (c.kind == "text") WWWFileUtil::DownloadText(url);
        if (c.kind == "texture") WWWFileUtil::DownloadTexture(url, c.file);
        if (c.kind == "mp4") WWWFileUtil::DownloadMP4(url, c.file);
    }
    ASSERT_TRUE(RunUntil([&] { return GotStarting("t").size() == std::size(cases); }));
    const auto got = GotStarting("t");
    for (const auto& c : cases) {
        std::string expect = c.expect;
        expect.replace(expect.find("{u}"), 3, Url(c.path));
        bool found = false;
        // A match at the start is enough, which lets the row without a message accept whatever
        // error text follows.
        for (const auto& g : got) found = found || g.rfind(expect, 0) == 0;
        EXPECT_TRUE(found) << expect;
    }
    EXPECT_EQ(ReadAll(out / "new/pic.png"), png);          // the fetched bytes, stored
    EXPECT_EQ(ReadAll(out / "stored.png"), png);           // read, never overwritten
    EXPECT_EQ(ReadAll(out / "old.mp4"), "video bytes");    // replaced whole
    // Two addresses contain this part, and both were answered from files on disk, one of them with
    // an error. Even a stored file that cannot be read does not lead to a request.
    EXPECT_EQ(Requests("nowhere"), 0);
    EXPECT_TRUE(WWWFileUtil::Instance()->downloadingMap.empty());
    EXPECT_TRUE(Logged("GetText Error: "));
    EXPECT_TRUE(Logged("GetTexture Exception: not a PNG or JPEG image. native="));

    // The texture is made the documented way.
    auto texture = WWWFileUtil::MakeTexture(png, *std::make_unique<std::string>());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->format(), engine::TextureFormat::ARGB32);
    EXPECT_FALSE(texture->mipChain());
    EXPECT_EQ(texture->anisoLevel(), 3);
    EXPECT_EQ(texture->filterMode(), engine::FilterMode::Bilinear);
    EXPECT_EQ(texture->pixels(), pixels);

    // A texture widget from a stored file.
    auto widgetObject = engine::GameObject::Create("icon");
    auto widget = widgetObject->AddComponent<uikit::UITexture>();
    EXPECT_TRUE(WWWFileUtil::SetTextureFromCache(widget.get(), (out / "stored.png").string()));
    ASSERT_TRUE(widget->mainTexture());
    EXPECT_EQ(widget->mainTexture()->width(), 6);
    // A missing file and a file that is not a picture both return false.
    EXPECT_FALSE(WWWFileUtil::SetTextureFromCache(widget.get(), (out / "none.png").string()));
    EXPECT_FALSE(WWWFileUtil::SetTextureFromCache(widget.get(), (out / "stored_bad.png").string()));
}

// A text or a texture answer past its limit fails as the download's failure before it is kept
// (a declared length at once, an endless chunked body at the limit); the next download works.
TEST_F(DownloadsTest, ATextOrTextureAnswerPastItsLimitFails) {
    // The two handlers use this buffer by reference, so it is declared before the server and
    // outlives it.
    const std::string filler(16384, 'x');
    testsupport::LocalServer<> hostile;
    hostile.server().Get("/huge.png", [&](const httplib::Request&, httplib::Response& res) {
        // The declared length is a hundred billion bytes. The handler sends them in small pieces
        // with a pause, so a client that waited for the body before checking the length would not
        // finish within the frames allowed.
        res.set_content_provider(100'000'000'000ull, "image/png", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return sink.write(filler.data(), filler.size());
        });
    });
    hostile.server().Get("/endless.txt", [&](const httplib::Request&, httplib::Response& res) {
        // No length is declared here and the handler does not end the body; it goes on until
        // writing fails. The limit can thus be noticed only by counting the bytes that arrive.
        res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
            return sink.write(filler.data(), filler.size());
        });
    });
    hostile.Start();
    WWWFileUtil::DownloadTexture(hostile.Url("/huge.png"), (root_ / "out/huge.png").string());
    WWWFileUtil::DownloadText(hostile.Url("/endless.txt"));
    ASSERT_TRUE(RunUntil([&] { return GotStarting("text|").size() == 2; }));
    const auto got = GotStarting("text|");
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "text|" + hostile.Url("/huge.png") + "|3|Response body exceeds the limit of " +
                            std::to_string(WWWFileUtil::TextureBodyLimit()) + " bytes"),
              got.end());
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "text|" + hostile.Url("/endless.txt") + "|3|Response body exceeds the limit of " +
                            std::to_string(WWWFileUtil::kTextBodyLimit) + " bytes"),
              got.end());
    // The refused body leaves nothing at the target path, which matters because a file found there
    // would later be taken as the stored texture.
    EXPECT_FALSE(fs::exists(root_ / "out/huge.png"));
    Serve("w/page.txt", "after");
    WWWFileUtil::DownloadText(Url("w/page.txt"));
    ASSERT_TRUE(RunUntil([&] { return GotStarting("text|").size() == 3; }));
    EXPECT_EQ(GotStarting("text|").back(), "text|" + Url("w/page.txt") + "|2|after");
    hostile.Stop();
}

TEST_F(DownloadsTest, TwoDownloadsOfOneAddressBothReportAndAStoppedOneReportsNothing) {
    Serve("w/page.txt", "hello");
    const std::string url = Url("w/page.txt");
    WWWFileUtil::DownloadText(url);
    WWWFileUtil::DownloadText(url);
    // The second download of the address takes over the map entry of the first and logs it, yet
    // the first keeps running. Both report, and the map is empty once they are done.
    EXPECT_TRUE(Logged("当前已有当前url" + url + ", 将会覆盖掉!"));
    ASSERT_TRUE(RunUntil([&] { return GotStarting("text|").size() == 2; }));
    EXPECT_TRUE(WWWFileUtil::Instance()->downloadingMap.empty());

    server_->AddFault({FaultKind::SlowFirstByte, "slow", 200});
    Serve("w/slow.txt", "late");
    WWWFileUtil::DownloadText(Url("w/slow.txt"));
    // The download is stopped before a frame has run. The count of text reports must stay at the 2
    // from the first half of the test.
    WWWFileUtil::Instance()->RemoveDownloadCoroutine(Url("w/slow.txt"), true);
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_EQ(GotStarting("text|").size(), 2u);
}

// Hundreds of distinct texture downloads, each texture dropped by the script and the unused
// assets unloaded from the script now and then: nothing keeps the textures, so the engine
// objects and the heap stay flat. One texture the script keeps, and one a widget shows, stay
// live throughout.
TEST_F(DownloadsTest, DroppedDownloadedTexturesAreFreedAndMemoryStaysFlat) {
    // The warm-up has to be a multiple of kAtOnce and less than kDownloads. The baseline is taken
    // when started equals 40 exactly, after five batches of eight; with 42 that would not happen,
    // and both baselines would stay 0.
    constexpr int kWarmUp = 40;
    constexpr int kDownloads = 320;
    constexpr int kAtOnce = 8;
    // A 64 x 64 texture takes 64 * 64 * 4 = 16384 bytes, and 320 of them about 5 MB, so a leak of
    // this kind goes well past the 1 MB allowed.
    constexpr long kHeapAllowance = 1024 * 1024;  // 320 kept textures of 64 x 64 would be 5 MB
    const std::string png = testpng::Encode(64, 64, testpng::Noise(64, 64, 3));
    for (int i = 0; i < kDownloads; ++i) Serve("many/pic" + std::to_string(i) + ".png", png);
    // The new entry replaces the one that writes to Got, so successful textures no longer appear
    // there. Failures still arrive through the text entry, which is what makes an empty Got at the
    // end mean that none occurred.
    lua_->lua()->DoString(R"(
        Arrived, Kept = 0, nil
        LuaAPI.OnTextureDownload = function(url, code, tex)
          Arrived = Arrived + 1
          if Kept == nil then Kept = tex end  -- the first one stays with the script
        end
    )", "=many");
    auto widgetObject = engine::GameObject::Create("icon");
    auto widget = widgetObject->AddComponent<uikit::UITexture>();
    WriteAll(root_ / "out/shown.png", png);
    ASSERT_TRUE(WWWFileUtil::SetTextureFromCache(widget.get(), (root_ / "out/shown.png").string()));
    // A weak pointer watches the texture without holding it; the widget alone is meant to keep it
    // alive through the unloading.
    const std::weak_ptr<engine::Texture> shown = widget->mainTexture();

    long heapAfterWarmUp = 0;
    int objectsAfterWarmUp = 0;
    for (int started = 0; started < kDownloads;) {
        const int batch = std::min(kAtOnce, kDownloads - started);
        for (int k = 0; k < batch; ++k) WWWFileUtil::DownloadTexture(Url("many/pic" + std::to_string(started + k) + ".png"), "");
        started += batch;
        // The whole batch must have reached the script before unloading, or textures still on
        // their way would blur the count.
        ASSERT_TRUE(RunUntil([&] { return lua_->lua()->Get("Arrived").As<int>() == started; })) << started;
        lua_->lua()->DoString("engine.Resources.UnloadUnusedAssets()", "=unload");
        if (started == kWarmUp) {
            // One frame runs before each of the two measurements, so they are taken at the same
            // point of the cycle.
            Frame();
            heapAfterWarmUp = testsupport::LiveHeapBytes();
            objectsAfterWarmUp = engine::LiveObjectCount();
        }
    }
    Frame();
    EXPECT_EQ(engine::LiveObjectCount(), objectsAfterWarmUp) << "every dropped texture is freed";
    EXPECT_LT(testsupport::LiveHeapBytes() - heapAfterWarmUp, kHeapAllowance);
    EXPECT_TRUE(Got().empty()) << "no failure was reported";

    const auto kept = lua_->lua()->Get("Kept").As<engine::Texture2D*>();
    ASSERT_NE(kept, nullptr) << "the script's texture is live";
    EXPECT_EQ(kept->width(), 64);
    EXPECT_FALSE(shown.expired()) << "the widget's texture is live";
    EXPECT_TRUE(engine::Object::IsAlive(widget->mainTexture().get()));
    lua_->lua()->DoString("Kept = nil; engine.Resources.UnloadUnusedAssets()", "=drop");
    // Giving up the script's reference frees exactly one object; the widget's texture is still
    // shown and stays.
    EXPECT_EQ(engine::LiveObjectCount(), objectsAfterWarmUp - 1);
}

// ---- video ----

TEST_F(DownloadsTest, VideoProgressPerFramePauseAndCompletion) {
    VideoDownloadManager::Initialize();
    std::vector<std::string> calls;
    VideoDownloadManager::OnDownloadProgress.Add([&](const std::string&, float p) { calls.push_back("progress " + std::to_string(p)); });
    VideoDownloadManager::OnDownloadComplete.Add([&](const std::string&, bool ok, const std::string& where) {
        calls.push_back(std::string(ok ? "ok " : "fail ") + where);
    });
    Serve("v/intro.mp4", std::string(200000, 'v'));
    // Throttling keeps the transfer under way during the first frames and at the pause, which a
    // fast local answer would not allow.
    server_->AddFault({FaultKind::Throttle, "intro", 400000});
    const std::string url = Url("v/intro.mp4");
    VideoDownloadManager::StartVideoDownload(url);
    VideoDownloadManager::StartVideoDownload(url);  // queued: nothing
    EXPECT_TRUE(VideoDownloadManager::IsInDownloadQueue(url));
    EXPECT_EQ(VideoDownloadManager::GetCurrentDownloadingUrl(), url);
    EXPECT_EQ(VideoDownloadManager::GetDownloadProgress(url), 0.0f);
    EXPECT_TRUE(Logged("[VIDEO] Added to download queue: " + url + " (Queue size: 1)"));
    for (int i = 0; i < 5; ++i) Frame();
    const auto progressEvents = Events("VideoDownloadManagerProgress").size();
    // At least one progress event for each of the five frames, even if the value has not changed.
    EXPECT_GE(progressEvents, 5u);
    VideoDownloadManager::PauseDownloads();
    EXPECT_TRUE(VideoDownloadManager::IsDownloadsPaused());
    Frame();
    // Counted after a frame in the paused state, so an event still due at the moment of pausing is
    // not held against the pause.
    const auto atPause = Events("VideoDownloadManagerProgress").size();
    for (int i = 0; i < 60; ++i) Frame();  // the transfer ends meanwhile; nothing is looked at
    EXPECT_EQ(Events("VideoDownloadManagerProgress").size(), atPause);
    EXPECT_TRUE(Events("VideoDownloadManagerComplete").empty());
    VideoDownloadManager::ResumeDownloads();
    ASSERT_TRUE(RunUntil([&] { return !Events("VideoDownloadManagerComplete").empty(); }));
    const auto done = Events("VideoDownloadManagerComplete");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["success"], true);
    EXPECT_EQ(done[0]["localPath"], VideoDownloadManager::GetCacheFilePath(url));
    EXPECT_EQ(calls.back(), "ok " + VideoDownloadManager::GetCacheFilePath(url));
    EXPECT_EQ(calls.front().rfind("progress", 0), 0u);  // delegates as the events
    EXPECT_EQ(VideoDownloadManager::GetDownloadProgress(url), VideoDownloadManager::kFinished);
    // The cache holds just this one file. 200000 / 1024 is 195.3, and the remainder is dropped,
    // which gives "195 KB".
    EXPECT_EQ(VideoDownloadManager::GetCacheSize(), 200000);
    EXPECT_EQ(VideoDownloadManager::GetCacheSizeString(), "195 KB");
    EXPECT_EQ(ReadAll(VideoDownloadManager::GetCacheFilePath(url)), std::string(200000, 'v'));

    // Cached: success at once, every time. Cleared: fetched again.
    VideoDownloadManager::StartVideoDownload(url);
    // No frame has run since the ask, so the cached file was reported from inside the call.
    EXPECT_EQ(Events("VideoDownloadManagerComplete").size(), 2u);
    VideoDownloadManager::ClearCache(url);
    EXPECT_FALSE(VideoDownloadManager::HasVideoCache(url));
    // -1 stands for an address the manager does not know, as opposed to 0 for one that is waiting.
    // Clearing the file also clears the memory of having finished, and this is what allows the new
    // download below.
    EXPECT_EQ(VideoDownloadManager::GetDownloadProgress(url), -1.0f);
    server_->ClearFaults();
    VideoDownloadManager::StartVideoDownload(url);
    ASSERT_TRUE(RunUntil([&] { return Events("VideoDownloadManagerComplete").size() == 3; }));
    EXPECT_TRUE(VideoDownloadManager::HasVideoCache(url));
    EXPECT_EQ(Requests("intro.mp4"), 2);
    VideoDownloadManager::ClearAllCache();
    EXPECT_EQ(VideoDownloadManager::GetCacheSize(), 0);
    EXPECT_EQ(VideoDownloadManager::GetCacheSizeString(), "0 B");
    EXPECT_EQ(VideoDownloadManager::GetDownloadProgress(url), -1.0f);
}

TEST_F(DownloadsTest, VideoCancelAndFailuresAnswerOnceWithTheirReasons) {
    VideoDownloadManager::Initialize();
    for (const char* name : {"a", "b", "c", "d"}) Serve(std::string("v/") + name + ".mp4", std::string(50000, *name));
    Serve("v/empty.mp4", "");
    server_->AddFault({FaultKind::Throttle, "/v/", 100000});
    // Turns each completion into "file text". The field localPath holds the cache path after a
    // success and the reason after a failure. Addresses outside the server's v/ folder keep their
    // full form, so the ftp one is checked through its event instead.
    auto reasons = [&] {
        std::vector<std::string> out;
        for (auto& e : Events("VideoDownloadManagerComplete")) {
            std::string url = e["url"];
            if (url.rfind(Url("v/"), 0) == 0) url = url.substr(Url("v/").size());
            out.push_back(url + " " + e["localPath"].get<std::string>());
        }
        return out;
    };
    const std::string a = Url("v/a.mp4"), b = Url("v/b.mp4"), c = Url("v/c.mp4"), d = Url("v/d.mp4");
    VideoDownloadManager::StartVideoDownload(a);
    VideoDownloadManager::StartVideoDownload(b);
    VideoDownloadManager::StartVideoDownload(c);
    Frame();
    // Three were asked for, but a is already in transfer and no longer counts as waiting.
    EXPECT_EQ(VideoDownloadManager::GetDownloadQueueCount(), 2);
    EXPECT_TRUE(VideoDownloadManager::CancelDownload(b));  // queued
    EXPECT_TRUE(VideoDownloadManager::CancelDownload(a));  // in transfer
    // d has not been asked for yet, so there is nothing to cancel; such a call returns false and
    // adds no completion.
    EXPECT_FALSE(VideoDownloadManager::CancelDownload(d));
    EXPECT_FALSE(VideoDownloadManager::CancelDownload(""));
    // No frame lies between the cancelling and this check, so each answer is given inside
    // CancelDownload, in the order of the calls.
    EXPECT_EQ(reasons(), (std::vector<std::string>{"b.mp4 Cancelled by user", "a.mp4 Cancelled by user"}));
    // c was next in line, and it must start by itself after both addresses ahead of it were
    // cancelled.
    ASSERT_TRUE(RunUntil([&] { return reasons().size() == 3; }));
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(reasons().back(), "c.mp4 " + VideoDownloadManager::GetCacheFilePath(c));
    EXPECT_EQ(reasons().size(), 3u);  // the cancelled transfer said nothing more
    EXPECT_FALSE(VideoDownloadManager::HasVideoCache(a));

    // Cancel all: every unfinished address in address order, after the queue is emptied.
    VideoDownloadManager::StartVideoDownload(d);
    VideoDownloadManager::StartVideoDownload(b);
    VideoDownloadManager::StartVideoDownload(a);
    Frame();
    VideoDownloadManager::CancelAllDownloads();
    EXPECT_EQ(VideoDownloadManager::GetDownloadQueueCount(), 0);
    auto r = reasons();
    // The first three completions belong to the part above and are skipped. The asks came as d, b,
    // a, while the answers come as a, b, d.
    EXPECT_EQ(std::vector<std::string>(r.begin() + 3, r.end()),
              (std::vector<std::string>{"a.mp4 Cancelled by user", "b.mp4 Cancelled by user", "d.mp4 Cancelled by user"}));
    for (int i = 0; i < 30; ++i) Frame();
    EXPECT_EQ(reasons().size(), 6u);
    EXPECT_FALSE(VideoDownloadManager::HasActiveDownloads());
    EXPECT_EQ(VideoDownloadManager::GetAllDownloadProgress(), 100.0f);

    // The reasons of the other failures.
    server_->ClearFaults();
    VideoDownloadManager::StartVideoDownload("ftp://x/a.mp4");
    // The network is switched off for one ask alone. The check happens inside StartVideoDownload,
    // so it can be turned on again on the next line.
    engine::Application::SetInternetReachability(engine::NetworkReachability::NotReachable);
    VideoDownloadManager::StartVideoDownload(Url("v/z.mp4"));
    engine::Application::SetInternetReachability(engine::NetworkReachability::ViaLocalAreaNetwork);
    VideoDownloadManager::StartVideoDownload(Url("v/empty.mp4"));
    VideoDownloadManager::StartVideoDownload(Url("v/missing.mp4"));
    fs::create_directories(VideoDownloadManager::GetCacheFilePath(d) + "/blocked");  // the file's place is taken
    VideoDownloadManager::StartVideoDownload(d);
    // The outcome is not asserted here; the size check below does that and prints the reasons
    // collected so far. Six completions from before plus five failures make eleven.
    RunUntil([&] { return reasons().size() == 11; }, 1500);
    r = reasons();
    ASSERT_EQ(r.size(), 11u) << ::testing::PrintToString(r);
    EXPECT_EQ(Events("VideoDownloadManagerComplete")[6]["localPath"], "Invalid URL");
    EXPECT_EQ(r[7], "z.mp4 No internet connection");
    EXPECT_EQ(r[8], "empty.mp4 Downloaded data is empty");
    EXPECT_EQ(r[9], "missing.mp4 HTTP/1.1 404 Not Found");
    EXPECT_NE(r[10].find("d.mp4 "), std::string::npos);
    // "d.mp4 " takes six characters, so a size above seven means that some message follows it.
    EXPECT_GT(r[10].size(), 7u);  // the write error's message
    EXPECT_TRUE(Logged("[VIDEO] Failed to save file: "));
    EXPECT_TRUE(Logged("[VIDEO] Queue download failed: "));
}

// ---- the scripts' view ----

TEST_F(DownloadsTest, ScriptsDriveTheManagersThroughTheirBindings) {
    Serve("s/a/b/icon.png", testpng::Encode(3, 2, testpng::Noise(3, 2)));
    Serve("s/page.txt", "from the scripts");
    Serve("s/v.mp4", "clip");
    // The server's address is pasted into the script text as Base. The whole chunk runs without a
    // frame in between, so Busy, Current and Progress describe a transfer that has just begun, and
    // BundlePath is read before Initialize changes it.
    lua_->lua()->DoString(R"(
        Heard = {}
        local textures = TextureDownloadManager.Instance
        textures:Initialize()
        TextureDownloadManager.OnDownloadComplete:Add(function(url, ok) Heard[#Heard + 1] = url .. (ok and " ok" or " fail") end)
        Base = ")" + server_->BaseUrl() + R"("
        textures:StartDownload(Base .. "s/a/b/icon.png")
        Names = { textures:GetFileName(Base .. "s/a/b/icon.png"), textures:GetFileNameWithExtend(Base .. "s/a/b/icon.png") }
        Busy = textures:HasActiveDownloads()
        Current = textures:GetCurrentDownloadUrl()
        Progress = textures:GetAllDownloadProgress()
        WWWFileUtil.DownloadText(Base .. "s/page.txt")
        VideoDownloadManager.Initialize()
        VideoDownloadManager.OnDownloadComplete:Add(function(url, ok, where) Heard[#Heard + 1] = "video " .. tostring(ok) end)
        VideoDownloadManager.StartVideoDownload(Base .. "s/v.mp4")
        Queued = VideoDownloadManager.IsInDownloadQueue(Base .. "s/v.mp4")
        BundlePath = BundleDownloadManager.Instance.DownloadPath
        BundleDownloadManager.Instance:Initialize(Base .. "cosmetics/")
    )", "test");
    auto& S = *lua_->lua();
    EXPECT_EQ(S.Get("Names").As<std::vector<std::string>>(), (std::vector<std::string>{"icon", "icon.png"}));
    EXPECT_TRUE(S.Get("Busy").As<bool>());
    EXPECT_EQ(S.Get("Current").As<std::string>(), Url("s/a/b/icon.png"));
    EXPECT_EQ(S.Get("Progress").As<double>(), 0.0);
    EXPECT_TRUE(S.Get("Queued").As<bool>());
    EXPECT_EQ(S.Get("BundlePath").As<std::string>(), Url("bundletest/"));
    EXPECT_EQ(BundleDownloadManager::Instance()->DownloadPath, Url("cosmetics/"));
    // Two completions and one text are due from three independent paths, so the wait covers both
    // conditions.
    ASSERT_TRUE(RunUntil([&] { return S.Get("Heard").As<std::vector<std::string>>().size() == 2 && GotStarting("text|").size() == 1; }));
    auto heard = S.Get("Heard").As<std::vector<std::string>>();
    // Textures and videos have separate queues and may finish in either order; sorting makes the
    // comparison independent of that.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{Url("s/a/b/icon.png") + " ok", "video true"}));
    EXPECT_EQ(GotStarting("text|"), (std::vector<std::string>{"text|" + Url("s/page.txt") + "|2|from the scripts"}));
    lua_->lua()->DoString(R"(
        local textures = TextureDownloadManager.Instance
        Cached = textures:IsCachedLocally(Base .. "s/a/b/icon.png")
        Md5 = TextureDownloadManager.CalculateMD5Hash(textures:GetCacheFilePath(Base .. "s/a/b/icon.png"))
        Size = VideoDownloadManager.GetCacheSizeString()
        WWWFileUtil.DownloadTexture(Base .. "s/a/b/icon.png")
    )", "test");
    EXPECT_TRUE(S.Get("Cached").As<bool>());
    EXPECT_EQ(S.Get("Md5").As<std::string>(), ScriptFramework::Util::md5(testpng::Encode(3, 2, testpng::Noise(3, 2))));
    // The served video is the four letters "clip".
    EXPECT_EQ(S.Get("Size").As<std::string>(), "4 B");
    // The script passed just the address, so the texture is fetched without a file to store it in.
    ASSERT_TRUE(RunUntil([&] { return GotStarting("tex|").size() == 1; }));
    EXPECT_EQ(GotStarting("tex|")[0], "tex|" + Url("s/a/b/icon.png") + "|2|3 x 2");
}

}  // namespace
