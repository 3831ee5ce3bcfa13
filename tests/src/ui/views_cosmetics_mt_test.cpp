// Downloadable cosmetics and bag icons against a local HTTP server on 127.0.0.1 that serves
// cosmetic bundles (skeleton data, frame atlases, the five bubble atlases) and pictures; the
// bundle and texture download managers fetch them into their caches; the bag icon's script
// table comes from real LuaJIT.

#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/PersistentDataMgr.h"
#include "engine/AssetBundle.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "hotupdate/BaseDownloadManager.h"
#include "hotupdate/BundleDownloadManager.h"
#include "hotupdate/TextureDownloadManager.h"
#include "lua/State.h"
#include "skeleton/Skeleton.h"
#include "ui/Cosmetics.h"
#include "ui/PlayerBagIconManager.h"
#include "ui/UITools_lua.h"
#include "uikit/SpriteAnimation.h"
#include "uikit/UIKit.h"
#include "widgets/SkeletonWidget.h"
#include "widgets/UIEffectComponents.h"

namespace {

namespace fs = std::filesystem;
using engine::GameObject;

// Returns the JSON of an object with one atlas whose sprites keep the order given, each 16 by 8.
// The names go in unescaped, so they must not hold quotes or backslashes.
std::string AtlasTemplate(const std::string& name, const std::vector<std::string>& sprites) {
    std::string list;
    // The comma goes before each entry but the first, so one name gives no comma and an empty list
    // gives a valid empty array.
    for (const auto& s : sprites) list += std::string(list.empty() ? "" : ",") + R"({"name":")" + s + R"(","width":16,"height":8})";
    return R"({"name":")" + name + R"(","components":[{"type":"UIAtlas","fields":{"sprites":[)" + list + "]}}]}";
}

// Builds the bytes of a bundle. Each pair holds an asset name and the finished template JSON from
// AtlasTemplate, although the loop calls the second part sprites.
std::string Bundle(const std::vector<std::pair<std::string, std::string>>& atlases, bool skeleton) {
    engine::AssetBundleWriter writer;
    // The text asset is in every bundle as something that is neither atlas nor skeleton, so a
    // cosmetic has to choose its assets by type.
    writer.Add("Assets/C/readme.txt", engine::AssetType::Text, "x");
    if (skeleton) {
        writer.Add("Assets/C/hero.asset.json", engine::AssetType::DataObject,
                   R"({"$type":"SkeletonDataAsset","animations":{"idle":{"duration":1},"wave":{"duration":2}}})");
        // A second data object of another type. The skeleton test expects one result, so a search
        // that accepted any data object would be noticed.
        writer.Add("Assets/C/other.asset.json", engine::AssetType::DataObject, R"({"$type":"Something"})");
    }
    for (const auto& [name, sprites] : atlases) writer.Add("Assets/C/" + name + ".prefab.json", engine::AssetType::Template, sprites);
    return writer.Build();
}

// Runs the engine on the test's thread and the HTTP server on another. The server reads files_
// without a lock, which holds because SetUp fills the map before the server starts and nothing
// changes it later. Downloads need real time as well as engine frames, so tests wait through
// FramesUntil and do not expect a result after a fixed number of frames.
class Cosmetics : public ::testing::Test {
protected:
    void SetUp() override {
        // The bundles name their component and data types as text, so those types are registered
        // before anything is loaded.
        uikit::RegisterComponents();
        skeleton::RegisterComponents();
        RegisterUIEffectComponents();
        // The process id and the test name keep parallel runs out of each other's caches. A
        // leftover directory under the same name is removed, because a cached file would hide a
        // download.
        dir_ = fs::temp_directory_path() / ("radav-cosmetics-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        engine::EngineConfig config;
        config.persistentRoot = (dir_ / "persistent").string();
        config.temporaryRoot = (dir_ / "temporary").string();
        config.streamingRoot = (dir_ / "streaming").string();
        config.platform = engine::RuntimePlatform::Other;
        engine::Engine::Start(config);
        engine::Debug::SetConsoleOutput(false);
        engine::Debug::AddMessageHandler([this](engine::LogType, const std::string& m, const std::string&) { log_.push_back(m); });

        files_["/cos/three"] = Bundle({{"a1", AtlasTemplate("a1", {"a1_0", "a1_1"})},
                                       {"a2", AtlasTemplate("a2", {"a2_0"})},
                                       {"a3", AtlasTemplate("a3", {"a3_0", "a3_1", "a3_2"})}},
                                      false);
        // This bundle has an atlas as well as skeleton data, which lets a test show that the
        // skeleton is preferred and no frame copies are made.
        files_["/cos/skel"] = Bundle({{"a1", AtlasTemplate("a1", {"a1_0"})}}, true);
        files_["/cos/bubble"] = Bundle({{"bubblebg", AtlasTemplate("bubblebg", {"bg_0"})},
                                        {"lefttop", AtlasTemplate("lefttop", {"lt_0", "lt_1"})},
                                        {"righttop", AtlasTemplate("righttop", {"rt_0", "rt_1"})},
                                        {"leftbottom", AtlasTemplate("leftbottom", {"lb_0", "lb_1"})},
                                        {"rightbottom", AtlasTemplate("rightbottom", {"rb_0", "rb_1"})}},
                                       false);
        files_["/cos/junk"] = "not a bundle";
        // The picture is 3 wide and 2 high, a size the bag icon test recognises after the trip
        // through JPG and the cache.
        engine::Texture2D picture(3, 2, engine::TextureFormat::RGBA32, false);
        auto jpg = picture.EncodeToJPG(90);
        files_["/pic/icons/2024/gold.jpg"] = std::string(jpg.begin(), jpg.end());
        files_["/pic/icons/2024/silver.jpg"] = std::string(jpg.begin(), jpg.end());
        files_["/pic/icons/2024/broken.jpg"] = "no picture here";
        // One pattern catches all GET paths, and the lookup happens in the map. The handler runs
        // on the server's side, which is why the request counter and the gate's flag are atomic.
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            ++requests_;
            if (gate_) {
                // Holds the reply while the gate is closed, for at most 2000 waits of 1 ms. The
                // limit lets the server stop even if a test ends with its gate still closed.
                for (int i = 0; i < 2000 && gate_->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                // An unknown path gives 404, and this is how a test gets a failed download: it
                // asks for a name that is not in the map.
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // The system picks a free port, so runs side by side do not clash. The base address can
        // only be built after this, and the bundle manager is initialised with it last.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // Listening blocks until the server is stopped, so it gets a thread. The loop that follows
        // waits until the server runs, so that no first request is refused.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
        base_ = "http://127.0.0.1:" + std::to_string(port_);
        BundleDownloadManager::Instance()->Initialize(base_ + "/cos/");
        TextureDownloadManager::Instance()->Initialize();
    }

    void TearDown() override {
        // The objects go while the engine still exists, then the engine, then the server. Stopping
        // the server ends the listening call, and without that the join would not return.
        objects_.clear();
        engine::Engine::Shutdown();
        server_.stop();
        // SetUp can leave at its port check before the thread is started, and joining a thread
        // that was not started would throw.
        if (thread_.joinable()) thread_.join();
        fs::remove_all(dir_);
    }

    // Moves engine time by 0.05 s and sleeps 1 ms of real time, which gives the download and
    // server threads a chance to run between frames.
    void Frame() {
        engine::Engine::Get().Step(0.05f);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Runs up to 3000 frames, or 150 s of engine time. The condition is asked once more at the
    // end, so one that becomes true in the last frame still counts.
    bool FramesUntil(const std::function<bool()>& done, int max = 3000) {
        for (int i = 0; i < max && !done(); ++i) Frame();
        return done();
    }
    bool Logged(const std::string& part) const {
        return std::any_of(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    // The address and cache file of a cosmetic.
    std::string Address(const std::string& name) const { return BundleDownloadManager::Instance()->DownloadPath + name; }
    // The cache file follows from the full address, port included, so a name maps to the right
    // file only after the manager has been initialised.
    std::string CacheOf(const std::string& name) const { return BundleDownloadManager::Instance()->GetCacheFilePath(Address(name)); }
    // References held on the loaded bundle. A missing entry reads as 0, so released and not yet
    // loaded look the same.
    int Count(const std::string& name) const {
        auto it = BundleDownloadManager::loadedBundlesCount.find(CacheOf(name));
        return it == BundleDownloadManager::loadedBundlesCount.end() ? 0 : it->second;
    }
    // Puts the file where the manager looks for it, so that a following SetName can show it in the
    // call. The temporary stream is closed at the end of its statement, and the file is complete
    // when the function returns. A name the server does not have throws.
    void Cache(const std::string& name) {
        fs::create_directories(fs::path(CacheOf(name)).parent_path());
        std::ofstream(CacheOf(name), std::ios::binary) << files_.at("/cos/" + name);
    }

    // Plain pointers into one head frame's objects. They are good only while objects_ holds the
    // root and the test has not destroyed it.
    struct Frame_ {
        GameObject* go = nullptr;
        HeadFrame* frame = nullptr;
        uikit::UISprite* bg = nullptr;
        GameObject* skeletonObj = nullptr;
        skeleton::SkeletonAnimation* anim = nullptr;
        SkeletonWidget* widget = nullptr;
    };
    Frame_ MakeHeadFrame() {
        auto root = GameObject::Create("Frame");
        root->AddComponent<uikit::UIPanel>();
        auto bg = GameObject::Create("bg", root.get());
        auto sprite = bg->AddComponent<uikit::UISprite>();
        // An unusual depth, so that the skeleton widget can later be seen to have taken its depth
        // from this sprite.
        sprite->set_depth(7);
        auto skel = GameObject::Create("skeleton", root.get());
        auto anim = skel->AddComponent<skeleton::SkeletonAnimation>();
        auto widget = skel->AddComponent<SkeletonWidget>();
        // The head frame is added last, when the bg and skeleton children it works with are
        // already in place.
        Frame_ f{root.get(), root->AddComponent<HeadFrame>().get(), sprite.get(), skel.get(), anim.get(), widget.get()};
        objects_.push_back(root);
        Frame();  // it starts: the completion listener is added
        return f;
    }
    // The copy on show and how many are shown.
    static std::pair<int, int> Shown(const HeadFrame& frame) {
        // Starts from "none", so a frame without visible copies gives (-1, 0). If several were
        // active the index would be the last one, which is why the callers check the number too.
        int index = -1, shown = 0;
        auto copies = frame.bgList();
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (copies[i] && copies[i]->gameObject()->activeSelf()) {
                index = static_cast<int>(i);
                ++shown;
            }
        }
        return {index, shown};
    }

    fs::path dir_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::string base_;
    // Maps request paths to reply bodies. It must stay unchanged once the server thread runs.
    std::map<std::string, std::string> files_;
    std::atomic<int> requests_{0};
    // Null means that replies are not held. A test that wants to hold them sets it before it asks
    // for anything, and opens it by storing false.
    std::shared_ptr<std::atomic<bool>> gate_;
    std::vector<std::string> log_;
    std::vector<std::shared_ptr<GameObject>> objects_;
};

TEST_F(Cosmetics, ACachedNameShowsAtOnceAndAnUncachedOneWhenItsDownloadCompletes) {
    Frame_ a = MakeHeadFrame();
    a.frame->SetName("three");
    // The address waited for is kept until its completion arrives. It is what tells a wanted
    // completion from a stale one.
    EXPECT_EQ(a.frame->pendingLoadPath(), Address("three"));
    EXPECT_EQ(a.frame->loadedBundle(), nullptr) << "nothing before the download";
    EXPECT_TRUE(a.frame->bgList().empty());
    ASSERT_TRUE(FramesUntil([&] { return a.frame->loadedBundle() != nullptr; }));
    EXPECT_TRUE(a.frame->pendingLoadPath().empty());
    EXPECT_EQ(a.frame->localPath(), CacheOf("three"));
    EXPECT_EQ(Count("three"), 1);
    EXPECT_FALSE(a.skeletonObj->activeSelf()) << "no skeleton data: frame animations";
    ASSERT_EQ(a.frame->bgList().size(), 3u);
    // One copy of the sprite is made for each of the three atlases, but only the first is visible.
    EXPECT_EQ(Shown(*a.frame), std::make_pair(0, 1));
    auto* copy0 = a.frame->bgList()[0];
    EXPECT_EQ(copy0->gameObject()->parent(), a.go);
    EXPECT_EQ(copy0->atlas()->gameObject()->name(), "a1");
    auto anim = copy0->gameObject()->GetComponent<uikit::UISpriteAnimation>();
    ASSERT_NE(anim, nullptr);
    EXPECT_TRUE(anim->enabled());
    EXPECT_EQ(anim->frames(), (std::vector<std::string>{"a1_0", "a1_1"}));
    EXPECT_EQ(a.frame->bgList()[2]->spriteName(), "a3_0") << "each copy starts at its atlas's first sprite";
    // The animation moves on with time.
    for (int i = 0; i < 2; ++i) Frame();
    // Two frames are 0.1 s of engine time, enough for the two-sprite animation to go on to its
    // second picture.
    EXPECT_EQ(copy0->spriteName(), "a1_1");

    // A second frame with the same, now cached, name: shown in the call, the bundle shared.
    const int before = requests_;
    Frame_ b = MakeHeadFrame();
    b.frame->SetName("three");
    EXPECT_NE(b.frame->loadedBundle(), nullptr);
    EXPECT_EQ(b.frame->loadedBundle(), a.frame->loadedBundle());
    // Both frames share one bundle and hold a reference each, so it stays loaded until the second
    // of them lets go. The unchanged request count shows that the cache served the second frame.
    EXPECT_EQ(Count("three"), 2);
    EXPECT_EQ(requests_, before);
}

TEST_F(Cosmetics, ThreeAtlasesCycleOneTwoZero) {
    // With the file in the cache first, SetName finishes in the call and no waiting is needed.
    Cache("three");
    Frame_ f = MakeHeadFrame();
    f.frame->ChangeSprAnimationAltas();  // nothing loaded: nothing happens
    EXPECT_TRUE(f.frame->bgList().empty());
    f.frame->SetName("three");
    ASSERT_TRUE(f.frame->isLoadAltas);
    std::vector<int> seen;
    for (int i = 0; i < 3; ++i) {
        f.frame->ChangeSprAnimationAltas();
        auto [index, shown] = Shown(*f.frame);
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(index, f.frame->loadIndex());
        seen.push_back(index);
        EXPECT_TRUE(f.frame->bgList()[static_cast<std::size_t>(index)]->gameObject()->GetComponent<uikit::UISpriteAnimation>()->isPlaying());
    }
    // The index moves on by one and wraps at the number of atlases: from 0 to 1, 2 and back to 0.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
}

TEST_F(Cosmetics, ANewNameIgnoresTheCompletionOfTheOldOneAndShowsSkeletonData) {
    Frame_ f = MakeHeadFrame();
    f.frame->SetName("three");
    // The second name replaces the awaited address while the first download is still under way.
    // That download is not cancelled; its file still reaches the cache.
    f.frame->SetName("skel");
    ASSERT_TRUE(FramesUntil([&] { return f.frame->loadedBundle() != nullptr; }));
    ASSERT_TRUE(FramesUntil([&] { return fs::exists(CacheOf("three")); }));
    // The file can exist before its completion has been delivered, so a few more frames make sure
    // the stale completion has had its chance to do harm.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Count("three"), 0) << "the completion of the first address is ignored";
    EXPECT_EQ(f.frame->localPath(), CacheOf("skel"));
    EXPECT_TRUE(f.frame->bgList().empty());
    EXPECT_FALSE(f.frame->isLoadAltas);
    EXPECT_TRUE(f.skeletonObj->activeSelf());
    // The bundle has two data objects, and the one with the other type is left out.
    ASSERT_EQ(f.frame->skeletonRequest().size(), 1u) << "only data objects of the skeleton type";
    ASSERT_NE(f.anim->state(), nullptr);
    ASSERT_NE(f.anim->state()->GetCurrent(0), nullptr);
    EXPECT_EQ(f.anim->state()->GetCurrent(0)->animation()->name, "idle");
    EXPECT_TRUE(f.anim->state()->GetCurrent(0)->loop);
    EXPECT_EQ(f.widget->depth(), 7) << "the skeleton widget takes the template sprite's depth";
    EXPECT_TRUE(f.widget->enabled());

    // Changing frame animations needs frame animations.
    f.frame->ChangeSprAnimationAltas();
    EXPECT_TRUE(f.frame->bgList().empty());

    // Reset empties the skeleton as well.
    f.frame->Reset();
    EXPECT_FALSE(f.skeletonObj->activeSelf());
    EXPECT_EQ(f.anim->skeletonData, nullptr);
    // Reset also gives back the bundle reference, so the count falls from 1 to 0.
    EXPECT_EQ(Count("skel"), 0);
}

TEST_F(Cosmetics, ARepeatedCompletionAddsNoReferenceSoResetAndDestroyBringTheCountToZero) {
    Cache("three");
    Frame_ f = MakeHeadFrame();
    f.frame->SetName("three");
    ASSERT_EQ(Count("three"), 1);
    // The same address completes again (another component downloaded it): no second reference.
    BaseDownloadManager::OnDownloadComplete(Address("three"), true);
    // The callback is also called directly for an address that is already loaded. A reference
    // taken here would have no matching release, and the count could not return to zero.
    f.frame->StartLoadBundle(Address("three"), true);
    EXPECT_EQ(Count("three"), 1);
    f.frame->Reset();
    EXPECT_EQ(Count("three"), 0);
    // At a count of zero the bundle leaves the loaded table too; it is not kept for later.
    EXPECT_EQ(BundleDownloadManager::loadedBundles.count(CacheOf("three")), 0u);
    EXPECT_FALSE(f.bg->gameObject()->activeSelf());
    EXPECT_EQ(f.bg->atlas(), nullptr);

    f.frame->SetName("three");
    BaseDownloadManager::OnDownloadComplete(Address("three"), true);
    ASSERT_EQ(Count("three"), 1);
    // Destroys the frame in the call, without a frame step, so the release can be checked on the
    // next line. The entry in objects_ keeps only the C++ object alive.
    engine::DestroyImmediate(f.go);
    EXPECT_EQ(Count("three"), 0);
    EXPECT_EQ(BundleDownloadManager::loadedBundles.count(CacheOf("three")), 0u);
}

TEST_F(Cosmetics, AFailedDownloadLeavesTheCosmeticEmptyUntilALaterName) {
    Frame_ f = MakeHeadFrame();
    f.frame->SetName("missing");
    // The current address is empty before a download begins as well as after it ends, so the
    // request count is needed to show that one really took place.
    ASSERT_TRUE(FramesUntil([&] { return BundleDownloadManager::Instance()->GetCurrentDownloadUrl().empty() && requests_ > 0; }));
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(f.frame->loadedBundle(), nullptr);
    // A file that is no bundle: nothing shown, nothing counted.
    f.frame->SetName("junk");
    // This download succeeds, so the completion is accepted and the pending address cleared; it is
    // the opening of the bundle that fails. No reference may be left behind.
    ASSERT_TRUE(FramesUntil([&] { return f.frame->pendingLoadPath().empty(); }));
    EXPECT_EQ(f.frame->loadedBundle(), nullptr);
    EXPECT_EQ(Count("junk"), 0);
    f.frame->SetName("three");
    ASSERT_TRUE(FramesUntil([&] { return f.frame->loadedBundle() != nullptr; }));
}

TEST_F(Cosmetics, BannerEffectGivesItsPlaceholderTheDepthOfItsSpriteAndNeedsAtlasesToChange) {
    auto root = GameObject::Create("Banner");
    objects_.push_back(root);
    auto bg = GameObject::Create("bg", root.get());
    bg->AddComponent<uikit::UISprite>()->set_depth(11);
    auto skel = GameObject::Create("skeleton", root.get());
    auto anim = skel->AddComponent<skeleton::SkeletonAnimation>();
    auto placeholder = skel->AddComponent<UIInvisibleWidgetOri>();
    auto banner = root->AddComponent<BannerEffect>();
    // The banner starts in this frame, and the depth of 11 is passed from the sprite to the
    // placeholder then, before any name is set.
    Frame();
    EXPECT_EQ(banner->skeletonWidget(), placeholder.get());
    EXPECT_EQ(placeholder->depth(), 11);
    Cache("skel");
    banner->SetName("skel");
    EXPECT_TRUE(skel->activeSelf());
    ASSERT_NE(anim->state()->GetCurrent(0), nullptr);
    EXPECT_EQ(anim->state()->GetCurrent(0)->animation()->name, "idle");
    Cache("three");
    // Changing from a skeleton to atlases in one banner has to hide the skeleton object, or both
    // would be on show.
    banner->SetName("three");
    EXPECT_FALSE(skel->activeSelf());
    ASSERT_EQ(banner->bgList().size(), 3u);
    banner->ChangeSprAnimationAltas();
    EXPECT_EQ(banner->loadIndex(), 1);
    EXPECT_TRUE(banner->bgList()[1]->gameObject()->activeSelf());
}

TEST_F(Cosmetics, AChatBubbleTakesItsFiveNamedAtlasesAndPlaysTheCorners) {
    auto root = GameObject::Create("Bubble");
    objects_.push_back(root);
    const char* names[] = {"bg", "lefttop", "righttop", "leftbottom", "rightbottom"};
    std::map<std::string, uikit::UISprite*> sprites;
    // The bubble finds its parts by child name. The corner atlases have the same names as their
    // children, but the background's atlas is called bubblebg.
    for (const char* n : names) sprites[n] = GameObject::Create(n, root.get())->AddComponent<uikit::UISprite>().get();
    auto bubble = root->AddComponent<ChatBubble>();
    Frame();
    bubble->SetName("bubble");
    ASSERT_TRUE(FramesUntil([&] { return bubble->loadedBundle() != nullptr; }));
    EXPECT_EQ(sprites["bg"]->atlas()->gameObject()->name(), "bubblebg");
    EXPECT_EQ(sprites["bg"]->spriteName(), "bg_0");
    EXPECT_EQ(sprites["bg"]->gameObject()->GetComponent<uikit::UISpriteAnimation>(), nullptr) << "the background does not animate";
    const std::pair<const char*, const char*> corners[] = {{"lefttop", "lt_0"}, {"righttop", "rt_0"}, {"leftbottom", "lb_0"}, {"rightbottom", "rb_0"}};
    for (auto& [name, first] : corners) {
        EXPECT_EQ(sprites[name]->atlas()->gameObject()->name(), name);
        auto anim = sprites[name]->gameObject()->GetComponent<uikit::UISpriteAnimation>();
        ASSERT_NE(anim, nullptr) << name;
        EXPECT_TRUE(anim->enabled() && anim->isPlaying());
        EXPECT_EQ(anim->frames().size(), 2u);
    }
    bubble->Reset();
    for (auto& [name, sprite] : sprites) {
        EXPECT_EQ(sprite->atlas(), nullptr) << name;
        EXPECT_EQ(sprite->spriteName(), "") << name;
    }
    // Reset keeps the animation component on the corner and only disables it.
    EXPECT_FALSE(sprites["lefttop"]->gameObject()->GetComponent<uikit::UISpriteAnimation>()->enabled());
    EXPECT_EQ(Count("bubble"), 0);
}

// ---- bag icon

class BagIcon : public Cosmetics {
protected:
    void SetUp() override {
        Cosmetics::SetUp();
        auto root = GameObject::Create("BagIcon");
        objects_.push_back(root);
        // The atlas holders are created outside the scene, so holders_ keeps them alive for as
        // long as the fixture lives.
        auto atlasHolder = GameObject::CreateDetached("IconAtlas");
        atlas_ = atlasHolder->AddComponent<uikit::UIAtlas>();
        atlas_->sprites = {{"gem", 10, 10}, {"coin", 12, 12}};
        auto ticketAtlasHolder = GameObject::CreateDetached("TicketAtlas");
        auto ticketAtlas = ticketAtlasHolder->AddComponent<uikit::UIAtlas>();
        // The sprite sizes matter later: the tip is sized from its sprite, and ticket_pt is 6 wide
        // while ticket_en is 8.
        ticketAtlas->sprites = {{"TV-icon-bicho", 20, 10}, {"TV-icon-roleta", 20, 10}, {"scratch", 30, 30}, {"common", 40, 20},
                                {"ticket_pt", 6, 4}, {"ticket_en", 8, 4}};
        holders_ = {atlasHolder, ticketAtlasHolder};
        // Without a parent the child goes directly under the icon's root. ActiveChildren lists
        // only that level, so labels and tips do not appear in its result.
        auto child = [&root](const std::string& name, GameObject* parent = nullptr) { return GameObject::Create(name, parent ? parent : root.get()); };
        auto bet = child("Icon_betticket");
        betSprite_ = bet->AddComponent<uikit::UISprite>().get();
        betSprite_->set_atlas(ticketAtlas.get());
        valueLabel_ = child("ValueLabel", bet.get())->AddComponent<uikit::UILabel>().get();
        typeLabel_ = child("TypeLabel", bet.get())->AddComponent<uikit::UILabel>().get();
        // A text that no ticket type writes, so a test can tell that the label was left alone.
        typeLabel_->set_text("as it was");
        auto lucky = child("Icon_LuckyScratch");
        lucky->AddComponent<uikit::UISprite>();
        luckyLabel_ = child("ValueLabel", lucky.get())->AddComponent<uikit::UILabel>().get();
        auto common = child("Icon_CommonTicket");
        common->AddComponent<uikit::UISprite>()->set_atlas(ticketAtlas.get());
        tip_ = child("Tip", common.get())->AddComponent<uikit::UISprite>().get();
        tip_->set_atlas(ticketAtlas.get());
        texture_ = child("Texture")->AddComponent<uikit::UITexture>().get();
        items_ = child("Items")->AddComponent<uikit::UISprite>().get();
        items_->set_atlas(atlas_.get());
        icon_ = root->AddComponent<PlayerBagIconManager>().get();
        root_ = root.get();
        // This frame lets the icon start, which sets the depths and builds its table of sprite
        // names. The children must therefore exist before it.
        Frame();  // it starts and initialises
    }

    std::vector<std::string> ActiveChildren() const {
        std::vector<std::string> out;
        for (auto& c : root_->children()) {
            if (c->activeSelf()) out.push_back(c->name());
        }
        return out;
    }

    std::shared_ptr<uikit::UIAtlas> atlas_;
    std::vector<std::shared_ptr<GameObject>> holders_;
    GameObject* root_ = nullptr;
    PlayerBagIconManager* icon_ = nullptr;
    uikit::UISprite* betSprite_ = nullptr;
    uikit::UILabel* valueLabel_ = nullptr;
    uikit::UILabel* typeLabel_ = nullptr;
    uikit::UILabel* luckyLabel_ = nullptr;
    uikit::UISprite* tip_ = nullptr;
    uikit::UITexture* texture_ = nullptr;
    uikit::UISprite* items_ = nullptr;
};

TEST_F(BagIcon, StartsWithItsDepthsAndShowsTheChildWhoseAtlasHoldsTheName) {
    EXPECT_TRUE(icon_->isInit());
    EXPECT_EQ(icon_->mDepth, 5);
    EXPECT_EQ(items_->depth(), 5);
    EXPECT_EQ(betSprite_->depth(), 5);
    EXPECT_EQ(texture_->depth(), 5);
    // Labels and the tip lie on top of their ticket, so they get the base depth plus one: 5 + 1 =
    // 6, and 20 + 1 = 21 after the change below.
    EXPECT_EQ(valueLabel_->depth(), 6);
    EXPECT_EQ(typeLabel_->depth(), 6);
    EXPECT_EQ(luckyLabel_->depth(), 6);
    EXPECT_EQ(tip_->depth(), 6);
    // The name table leads from a sprite name to the child whose atlas has it, which is how an
    // icon name picks the child to show.
    EXPECT_EQ(icon_->spriteDic().at("coin"), items_->gameObject());

    icon_->SetIconName("coin");
    EXPECT_EQ(ActiveChildren(), (std::vector<std::string>{"Items"}));
    EXPECT_EQ(items_->spriteName(), "coin");
    icon_->SetIconName("nothing-like-it");
    EXPECT_TRUE(ActiveChildren().empty());

    icon_->ChangeDepth(20);
    EXPECT_EQ(items_->depth(), 20);
    EXPECT_EQ(texture_->depth(), 20);
    EXPECT_EQ(valueLabel_->depth(), 21);
    EXPECT_EQ(tip_->depth(), 21);
    // ChangeDepth applies a depth to the widgets but does not store it; mDepth keeps its value.
    EXPECT_EQ(icon_->mDepth, 5);
}

TEST_F(BagIcon, TicketsByTypeAndLanguage) {
    struct Case {
        const char* type;
        const char* language;
        const char* typeText;  // nullptr: left as it was
        const char* betSprite;
        const char* value;
    } cases[] = {
        {"13", "pt", "PARA BICHO", "TV-icon-bicho", "1,5"},
        {"13", "es", "PARA BICHO", "TV-icon-bicho", "1.5"},
        {"13", "fr", "FOR BICHO", "TV-icon-bicho", "1.5"},
        {"-1", "pt", "PARA ROLETA", "TV-icon-roleta", "1,5"},
        {"-1", "es", "PARA RULETA", "TV-icon-roleta", "1.5"},
        {"-1", "en", "FOR WHEEL", "TV-icon-roleta", "1.5"},
        {"11", "en", "FOR BINGO", "TV-icon-bingo", "1.5"},
        {"12", "es", "PARA CRASH", "TV-icon-crash", "1.5"},
        {"14", "en", "FOR DOUBLE", "TV-icon-double", "1.5"},
        {"15", "pt", "PARA SLOTS", "TV-icon-slots", "1,5"},
        {"16", "en", nullptr, "", "1.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.language);
        PersistentDataMgr::SetString("SelectLanguage", c.language);
        // The label and the sprite name are put back before each row. Otherwise the row for type
        // 16, which changes neither, would show what the row before it wrote.
        typeLabel_->set_text("as it was");
        betSprite_->set_spriteName("");
        icon_->SetIconData({R"({"type":")" + std::string(c.type) + R"(","value":"1.5"})", "gem"});
        // The table also names the icon "gem", but a ticket takes precedence and Items stays
        // hidden.
        EXPECT_EQ(ActiveChildren(), (std::vector<std::string>{"Icon_betticket"}));
        // Only pt writes a decimal comma, so 1.5 becomes 1,5 there. The language fr has no texts
        // of its own and gets the English ones.
        EXPECT_EQ(valueLabel_->text(), c.value);
        EXPECT_EQ(typeLabel_->text(), c.typeText ? c.typeText : "as it was");
        // The atlas holds only the bicho and roleta pictures, so for the other types this checks
        // the name that was set, not that a picture exists.
        EXPECT_EQ(betSprite_->spriteName(), c.betSprite);
    }
    // The colours of one row: type label gradient 135,255,150 to 67,246,74; value label 90,238,87 and 9,65,9.
    PersistentDataMgr::SetString("SelectLanguage", "en");
    icon_->SetIconData({R"({"type":"13","value":"2"})", ""});
    EXPECT_FLOAT_EQ(typeLabel_->gradientTop.g, 1.0f);
    EXPECT_FLOAT_EQ(typeLabel_->gradientTop.r, 135.0f / 255.0f);
    EXPECT_FLOAT_EQ(typeLabel_->gradientBottom.b, 74.0f / 255.0f);
    EXPECT_FLOAT_EQ(valueLabel_->gradientBottom.g, 238.0f / 255.0f);
    EXPECT_FLOAT_EQ(valueLabel_->effectColor.g, 65.0f / 255.0f);
}

TEST_F(BagIcon, CommonAndLuckyScratchTicketsAndEmptyOrBadTables) {
    PersistentDataMgr::SetString("SelectLanguage", "pt");
    icon_->SetIconData({R"({"type":"17","value":"3"})", "ticket"});
    EXPECT_EQ(tip_->gameObject()->localPosition.y, 8.0f);
    // The sprite name is the icon name, an underscore and the language: "ticket" with pt gives
    // ticket_pt.
    EXPECT_EQ(tip_->spriteName(), "ticket_pt");
    EXPECT_EQ(tip_->width(), 6) << "made pixel-perfect";
    PersistentDataMgr::SetString("SelectLanguage", "en");
    icon_->SetIconData({R"({"type":"18","value":"3"})", "ticket"});
    EXPECT_EQ(tip_->gameObject()->localPosition.x, -12.0f);
    EXPECT_EQ(tip_->gameObject()->localPosition.y, 4.0f);
    EXPECT_EQ(tip_->spriteName(), "ticket_en");

    icon_->SetIconData({R"({"type":"-2","value":"0.25"})", ""});
    EXPECT_EQ(luckyLabel_->text(), "0.25");
    EXPECT_EQ(ActiveChildren(), (std::vector<std::string>{"Icon_LuckyScratch"})) << "an empty icon name shows nothing more";

    // No ticket: the icon name alone; with that empty too, nothing.
    icon_->SetIconData({"", "gem"});
    EXPECT_EQ(ActiveChildren(), (std::vector<std::string>{"Items"}));
    icon_->SetIconData({"", ""});
    EXPECT_TRUE(ActiveChildren().empty());
    // Unreadable ticket JSON: logged, nothing shown.
    icon_->SetIconData({"{not json", "gem"});
    EXPECT_TRUE(ActiveChildren().empty());
    // This is valid JSON, but its type is a number where the ticket tables above use a string.
    icon_->SetIconData({R"({"type":13,"value":"1"})", "gem"});
    EXPECT_TRUE(Logged("[PlayerBagIconManager] ticket"));
}

TEST_F(BagIcon, APictureAddressHidesEverythingUntilThePictureArrives) {
    const std::string gold = base_ + "/pic/icons/2024/gold.jpg";
    // The gate is closed before the request is made, so the picture cannot arrive while the test
    // looks at the waiting state.
    gate_ = std::make_shared<std::atomic<bool>>(true);
    // Something is shown first, so the empty list after the address is set proves that the old
    // icon was hidden.
    icon_->SetIconName("coin");
    icon_->SetIconName(gold);
    EXPECT_TRUE(ActiveChildren().empty());
    EXPECT_EQ(icon_->pendingLoadPath(), gold);
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(ActiveChildren().empty()) << "still on its way";
    gate_->store(false);
    ASSERT_TRUE(FramesUntil([&] { return icon_->loadedTexture() != nullptr; }));
    EXPECT_EQ(ActiveChildren(), (std::vector<std::string>{"Texture"}));
    auto first = icon_->loadedTexture();
    EXPECT_EQ(texture_->mainTexture(), first);
    EXPECT_EQ(first->width(), 3);
    // The picture is set up with an anisotropic level of 3 and without mipmaps.
    EXPECT_EQ(first->anisoLevel(), 3);
    EXPECT_FALSE(first->mipChain());

    // Cached now: a second ask shows it in the call; the old picture is destroyed.
    icon_->SetIconName(gold);
    EXPECT_NE(icon_->loadedTexture(), nullptr);
    // The file comes from the cache but is decoded into a new texture. The old one is destroyed
    // with the next frame, and the test's own pointer to it is what makes the check possible.
    EXPECT_NE(icon_->loadedTexture(), first);
    Frame();
    EXPECT_TRUE(first->IsDestroyed());

    // A picture that does not decode shows nothing and keeps nothing.
    icon_->SetIconName(base_ + "/pic/icons/2024/broken.jpg");
    // The download itself succeeds, since the server has the file; only the decoding fails. The
    // log line is the sign to wait for, because neither the texture nor the children will show a
    // change.
    ASSERT_TRUE(FramesUntil([&] { return Logged("does not decode"); }));
    EXPECT_EQ(icon_->loadedTexture(), nullptr);
    EXPECT_TRUE(ActiveChildren().empty());

    // A completion for an address no longer waited for is ignored.
    icon_->SetIconName("gem");
    // Calls the callback by hand with a picture that is cached and would load. Only the comparison
    // with the awaited address stops it from replacing the gem.
    icon_->StartLoadTexture(gold, true);
    EXPECT_EQ(icon_->loadedTexture(), nullptr);
    EXPECT_EQ(ActiveChildren(), (std::vector<std::string>{"Items"}));
}

TEST_F(BagIcon, ScriptsSetTheIconDataWithATable) {
    lua::State lua;
    BindUI(lua);
    // The script gets a plain pointer. The Lua state is local to the test and ends before TearDown
    // releases the icon.
    lua.Set("icon", icon_);
    PersistentDataMgr::SetString("SelectLanguage", "pt");
    lua.DoString(R"(
        icon:SetIconData({ ticket_json = '{"type":"13","value":"9.5"}', icon_name = "gem" })
        assert(icon.mDepth == 5, "mDepth reads as the icon's depth")
        icon.mDepth = 9
        icon:ChangeDepth(30)
    )", "bag");
    // The Lua table takes the same way as the C++ data: 9.5 is written with a comma for pt.
    EXPECT_EQ(valueLabel_->text(), "9,5");
    EXPECT_EQ(typeLabel_->text(), "PARA BICHO");
    EXPECT_EQ(icon_->mDepth, 9);
    // The script set mDepth to 9 and then asked for depth 30. The widgets follow the call, while
    // mDepth keeps the 9.
    EXPECT_EQ(items_->depth(), 30);
    lua.DoString(R"(icon:SetIconData({ ticket_json = "", icon_name = "coin" }))", "bag2");
    EXPECT_EQ(ActiveChildren(), (std::vector<std::string>{"Items"}));
}

}  // namespace
