// Version initialisation, downloaded checks, size queries, clearing groups and asset loading
// with reference counts, on fixtures made by the packer (no network).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/AnimationClip.h"
#include "engine/Assets.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "engine/Engine.h"
#include "hotupdate/morvane/AssetManager.h"
#include "hotupdate/morvane/Download.h"
#include "hotupdate/morvane/BundleHeader.h"
#include "hotupdate/morvane/Downloader.h"
#include "hotupdate/morvane/Files.h"
#include "hotupdate/morvane/Loadable.h"
#include "hotupdate/morvane/Operations.h"
#include "hotupdate/morvane/PathManager.h"
#include "hotupdate/morvane/Updater.h"
#include "hotupdate/morvane/Versions.h"
#include "morvane_support/morvane_fixture.h"

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Runs the versioning module on small packed content, from initialisation through size queries and
// clearing to loading and releasing assets. A typical test packs Content into the streaming and
// server folders, initialises, and then uses Fetch to stand in for a download by copying a server
// file into the download folder. Operations advance only when frames are run, so Run drives them
// to their end. The layout of Content fixes the counts that many checks use: two built-in bundles
// and two that must be downloaded.
class MorvaneVersions : public morvane_test::EngineFixture {
protected:
    // common.ab and ui/main.ab are built in, as the last flag says, while extra.ab and notes.raw
    // are found only on the server; the flag before it marks notes.raw as raw. Both ui/main.ab and
    // extra.ab depend on common.ab, so group Extra needs a bundle of group Auto. Changing this
    // layout changes the expected counts below.
    radav::pack::PackOptions Content() {
        WriteSource("Assets/UI/Main.prefab.json", R"({"name":"Main","children":[{"name":"Bg"}]})");
        WriteSource("Assets/UI/Words.txt", "hello words");
        WriteSource("Assets/Common/Shared.txt", "shared");
        WriteSource("Assets/Extra/Cards.asset.json", R"({"count":7})");
        WriteSource("Assets/Raw/notes.bytes", "raw bytes");
        radav::pack::PackOptions o;
        // The reference point for the version file test, which compares it with downloaded stamps
        // of 100 and 101.
        o.timestamp = 100;
        o.logEnabled = true;  // the information lines are checked
        o.main.bundles = {
            {"common.ab", "Auto", {"Assets/Common/Shared.txt"}, {}, false, true},
            {"ui/main.ab", "Auto", {"Assets/UI/Main.prefab.json", "Assets/UI/Words.txt"}, {"common.ab"}, false, true},
            {"extra.ab", "Extra", {"Assets/Extra/Cards.asset.json"}, {"common.ab"}, false, false},
            {"notes.raw", "Extra", {"Assets/Raw/notes.bytes"}, {}, true, false},
        };
        return o;
    }

    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // After a timeout the unfinished operation is still returned, so callers check its status
    // themselves.
    std::shared_ptr<Operation> Run(std::shared_ptr<Operation> op) {
        EXPECT_TRUE(RunUntil([&] { return op->isDone(); })) << op->TypeName();
        return op;
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so later checks still
    // run.
    void Initialize(bool expectSuccess = true) {
        auto op = Run(Versions::InitializeAsync());
        if (expectSuccess) {
            ASSERT_EQ(op->status, OperationStatus::Success) << op->error;
        }
    }

    // Copies a bundle's server file into the download folder.
    void Fetch(const radav::pack::PackResult& r, const std::string& bundle) {
        auto* b = r.Find(bundle);
        ASSERT_TRUE(b);
        // Server files are laid out as stream, then platform, then file name, the same platform
        // name that Pack was given.
        auto from = serverDir_ + "/" + b->stream + "/" + PathManager::PlatformName() + "/" + b->file;
        CopyFileReplace(from, bundlesDir_ + "/" + b->file);
    }
};

// The download folder starts without a version file, so the one in the streaming assets decides
// what is loaded.
TEST_F(MorvaneVersions, InitializesFromTheBuiltInVersionFile) {
    auto r = Pack(Content());
    Initialize();
    EXPECT_TRUE(Versions::Initialized);
    EXPECT_EQ(Versions::Timestamp, 100);
    ASSERT_EQ(Versions::GetVersionCount(), 1);
    auto main = Versions::GetVersion("Main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->file, r.mainVersions.Get("Main")->file);
    EXPECT_TRUE(FileExists(bundlesDir_ + "/" + main->file));  // the built-in manifest was copied
    // Lists just the bundles packed into the streaming assets, common.ab and ui/main.ab.
    EXPECT_EQ(Versions::StreamingAssets.size(), 2u);
    EXPECT_TRUE(Logged("LoadVersion:Main with file " + main->file + "."));
}

TEST_F(MorvaneVersions, DownloadedVersionFileOnlyWinsWhenNewer) {
    auto o = Content();
    Pack(o);
    // A downloaded version file naming another manifest under the same name.
    WriteFileAtomic(bundlesDir_ + "/Other_x.json", R"({"groupName":"Main","dirs":["Assets/Other"],"bundles":[{"name":"o.ab","hash":"h","size":1}],
        "assets":[{"id":1,"dir":0,"name":"o.txt","bundle":0}]})");
    // The entry gets the file's true size and MD5, so that the timestamp alone decides which
    // version file wins.
    auto other = Md5File(bundlesDir_ + "/Other_x.json").value();
    BuildVersions downloaded;
    // Equal to the built-in stamp: on a tie the built-in file is kept.
    downloaded.timestamp = 100;
    downloaded.data.push_back({"Main", "Other_x.json", FileLength(bundlesDir_ + "/Other_x.json"), other});
    downloaded.Save(bundlesDir_ + "/versions.json");
    Initialize();
    EXPECT_FALSE(Versions::Contains("Assets/Other/o.txt"));
    EXPECT_TRUE(Versions::Contains("Assets/UI/Words.txt"));

    // Drops the manifest loaded by the first round, so that the second initialisation starts
    // afresh on the same folders.
    Versions::Reset();
    downloaded.timestamp = 101;
    downloaded.Save(bundlesDir_ + "/versions.json");
    Initialize();
    EXPECT_TRUE(Versions::Contains("Assets/Other/o.txt"));
    EXPECT_EQ(Versions::Timestamp, 100);  // the flags and stamp stay the built-in file's
}

// Nothing is packed, so there is no version file in either folder. The operation still finishes,
// and its error text is repeated in the log.
TEST_F(MorvaneVersions, NoVersionFileFails) {
    auto op = Run(Versions::InitializeAsync());
    EXPECT_EQ(op->status, OperationStatus::Failed);
    EXPECT_EQ(op->error, "找不到版本文件");
    EXPECT_TRUE(Logged("Unable to complete InitializeVersions with error: 找不到版本文件"));
}

TEST_F(MorvaneVersions, SplitManifestsAreMergedOnInitialisation) {
    auto o = Content();
    o.split = true;
    o.version = 4;
    auto r = Pack(o);
    Initialize();
    auto main = Versions::GetVersion("Main");
    ASSERT_TRUE(main);
    // The children's lists are joined into one manifest that holds all four bundles.
    EXPECT_EQ(main->bundles.size(), 4u);
    EXPECT_EQ(main->file.rfind("Main_v4_", 0), 0u) << main->file;
    // "Main_v4_" is eight characters long, so the rest of the name is the MD5 of the file's own
    // contents plus ".json". The merged manifest is thus named by its hash, like a packed one.
    EXPECT_EQ(Md5File(bundlesDir_ + "/" + main->file).value() + ".json", main->file.substr(8));
    // The temporary version file now names the merged manifest.
    auto temp = BuildVersions::Load(PathManager::GetTemporaryPath("versions.json"));
    ASSERT_TRUE(temp.Get("Main"));
    EXPECT_EQ(temp.Get("Main")->file, main->file);
    EXPECT_TRUE(Logged("MergeVersionsManifest:Main to file " + main->file + "."));
    EXPECT_EQ(main->GetBundlesByGroup("Extra").size(), 3u);  // extra, notes and their dependency
}

TEST_F(MorvaneVersions, ManifestsPackedInBundles) {
    auto o = Content();
    o.packManifest = true;
    Pack(o);
    Initialize();
    // Finding an asset shows that the manifest was read out of its bundle and registered, since
    // there is no plain JSON manifest to fall back on.
    EXPECT_TRUE(Versions::Contains("Assets/Extra/Cards.asset.json"));
    // A packed manifest file that is not a bundle fails its load.
    auto* entry = BuildVersions::Load(builtInDir_ + "/Bundles/versions.json").Get("Main");
    WriteFileAtomic(bundlesDir_ + "/broken_x.bundle", "not a bundle");
    // A file that cannot be opened as a bundle gives null and a log line rather than an exception.
    EXPECT_EQ(Manifest::LoadFromFile(bundlesDir_ + "/broken_x.bundle", true, false), nullptr);
    EXPECT_TRUE(Logged("Failed to load AssetBundle from path: " + bundlesDir_ + "/broken_x.bundle"));
    ASSERT_TRUE(entry);
}

// Follows one bundle through absent, wrong and correct contents in both verify modes, then turns
// to built-in bundles and to lookups by asset path.
TEST_F(MorvaneVersions, DownloadedCheckBySizeOrHash) {
    auto r = Pack(Content());
    Initialize();
    auto extra = Versions::GetVersion("Main")->GetBundle("extra.ab");
    EXPECT_FALSE(Versions::IsDownloaded(*extra));
    auto* packed = r.Find("extra.ab");
    // Right length, wrong bytes.
    WriteFileAtomic(bundlesDir_ + "/" + packed->file, std::string(static_cast<std::size_t>(packed->size), 'x'));
    Versions::VerifyMode = VerifyMode::Size;
    // Size mode compares only the length, so filler bytes pass; the same file fails in Hash mode
    // just below.
    EXPECT_TRUE(Versions::IsDownloaded(*extra));
    Versions::VerifyMode = VerifyMode::Hash;
    EXPECT_FALSE(Versions::IsDownloaded(*extra));
    Fetch(r, "extra.ab");
    EXPECT_TRUE(Versions::IsDownloaded(*extra));
    // Built-in bundles count only when asked to.
    auto common = Versions::GetVersion("Main")->GetBundle("common.ab");
    // common.ab exists only in the streaming assets, so it is missing from the download folder
    // unless the second argument lets built-in bundles count.
    EXPECT_FALSE(Versions::IsDownloaded(*common));
    EXPECT_TRUE(Versions::IsDownloaded(*common, true));
    EXPECT_TRUE(Versions::IsDownloaded("Assets/Extra/Cards.asset.json", true));
    // A path lookup covers dependencies too: extra.ab has been fetched, but it needs common.ab,
    // which is only built in and not counted here.
    EXPECT_FALSE(Versions::IsDownloaded("Assets/Extra/Cards.asset.json", false));
}

TEST_F(MorvaneVersions, EncryptedBundlesNeedTheManifestHashInTheirHeader) {
    auto o = Content();
    o.encryption = true;
    auto r = Pack(o);
    Initialize();
    Versions::VerifyMode = VerifyMode::Hash;
    auto extra = Versions::GetVersion("Main")->GetBundle("extra.ab");
    auto* packed = r.Find("extra.ab");
    // The header is a one-byte length prefix, the 32 characters of an MD5 hash and 12 more bytes,
    // 45 in all. "size" is the bundle data alone and "fileLength" the whole file.
    EXPECT_EQ(packed->fileLength, packed->size + 45);
    Fetch(r, "extra.ab");
    EXPECT_TRUE(Versions::IsDownloaded(*extra));
    Versions::VerifyMode = VerifyMode::Size;
    // Size mode must allow for the header as well, or every complete encrypted file would look 45
    // bytes too long.
    EXPECT_TRUE(Versions::IsDownloaded(*extra));
    Versions::VerifyMode = VerifyMode::Hash;
    // Other data with a header that agrees with it, but not with the manifest.
    std::string data(static_cast<std::size_t>(packed->size), 'z');
    // The header and data agree with each other, so comparing the header's hash with the data
    // would accept this file. It is refused because that hash differs from the one in the
    // manifest.
    WriteFileAtomic(bundlesDir_ + "/" + packed->file, EncodeBundleHeader(Md5Hex(data), packed->size) + data);
    EXPECT_FALSE(Versions::IsDownloaded(*extra));
    // A file of only `size` bytes is not the whole file.
    WriteFileAtomic(bundlesDir_ + "/" + packed->file, std::string(static_cast<std::size_t>(packed->size), 'z'));
    Versions::VerifyMode = VerifyMode::Size;
    // Such a file is 45 bytes short of header plus data.
    EXPECT_FALSE(Versions::IsDownloaded(*extra));
    // The raw bundle carries no header.
    auto notes = Versions::GetVersion("Main")->GetBundle("notes.raw");
    Fetch(r, "notes.raw");
    Versions::VerifyMode = VerifyMode::Hash;
    // notes.raw is accepted without a header even though encryption is on, so the check has to
    // treat raw bundles differently.
    EXPECT_TRUE(Versions::IsDownloaded(*notes));
}

TEST_F(MorvaneVersions, SizeQueriesListEachFileOnce) {
    auto o = Content();
    auto r = Pack(o);
    Initialize();
    // Nothing is transferred in this test; the address only has to show up in the URLs that are
    // built.
    Downloader::DownloadURL = "http://127.0.0.1:9/";
    Versions::VerifyMode = VerifyMode::Hash;
    // Two assets of one bundle, and a folder: the bundles once each.
    auto op = Versions::GetDownloadSizeAsync({"Assets/UI/Main.prefab.json", "Assets/UI/Words.txt", "Assets/Extra"});
    Run(op);
    ASSERT_EQ(op->status, OperationStatus::Success);
    auto* extra = r.Find("extra.ab");
    // ui/main, common (built in) and extra, common reached twice.
    EXPECT_EQ(op->totalSize, r.Find("ui/main.ab")->size + r.Find("common.ab")->size + extra->size);
    // totalSize covers every bundle reached, but changes lists only those still to be fetched.
    // ui/main.ab and common.ab are built in, which leaves extra.ab.
    ASSERT_EQ(op->changes.size(), 1u);
    EXPECT_EQ(op->changes[0].bundle, "extra.ab");
    EXPECT_EQ(op->changes[0].url, "http://127.0.0.1:9/Android/" + extra->file);
    EXPECT_EQ(op->changes[0].hash, extra->hash);
    EXPECT_EQ(op->downloadSize, extra->size);
    // Bytes already held in a ".part" are not counted again.
    WriteFileAtomic(bundlesDir_ + "/" + extra->file + ".part", std::string(10, 'p'));
    auto again = Versions::GetDwonloadSizeWithGroup({"Extra"});
    Run(again);
    // The group reaches extra.ab, notes.raw and common.ab; the last is built in and drops out.
    EXPECT_EQ(again->changes.size(), 2u);
    // The ten bytes in the ".part" file are taken off extra.ab's share only, and notes.raw counts
    // in full.
    EXPECT_EQ(again->downloadSize, extra->size - 10 + r.Find("notes.raw")->size);
    // An empty list means every bundle.
    auto all = Versions::GetDownloadSizeAsync({});
    Run(all);
    // Four bundles in all, less the two built-in ones.
    EXPECT_EQ(all->changes.size(), 2u);
}

TEST_F(MorvaneVersions, ClearingGroupsKeepsWhatOthersNeed) {
    auto r = Pack(Content());
    Initialize();
    // The built-in bundles are copied as well, so that clearing has download folder copies of them
    // that it could delete by mistake.
    for (auto* name : {"common.ab", "ui/main.ab", "extra.ab", "notes.raw"}) Fetch(r, name);
    auto op = Versions::ClearFilesAsyncByGroupNames({"Extra"});
    Run(op);
    // The group's own two bundles go. common.ab is also among its dependencies, but ui/main.ab in
    // the other group still uses it, so its file has to stay.
    EXPECT_FALSE(FileExists(bundlesDir_ + "/" + r.Find("extra.ab")->file));
    EXPECT_FALSE(FileExists(bundlesDir_ + "/" + r.Find("notes.raw")->file));
    EXPECT_TRUE(FileExists(bundlesDir_ + "/" + r.Find("common.ab")->file));  // ui/main needs it
    EXPECT_TRUE(FileExists(bundlesDir_ + "/" + r.Find("ui/main.ab")->file));
}

// Every asset keeps the type its file name gives when packed: a clip comes back as a clip.
TEST_F(MorvaneVersions, PackedAssetsLoadAsTheTypeTheirFileNamesGive) {
    WriteSource("Assets/Anim/Pop.anim.json", R"({"length": 0.5, "curves": [{"property": "localScale.x",
        "keys": [{"time": 0, "value": 1}, {"time": 0.5, "value": 2}]}]})");
    WriteSource("Assets/Extra/Cards.asset.json", R"({"count":7})");
    radav::pack::PackOptions o;
    o.timestamp = 100;
    // Both assets share one built-in bundle, so no download is needed and only their file names
    // set them apart.
    o.main.bundles = {{"anim.ab", "Auto", {"Assets/Anim/Pop.anim.json", "Assets/Extra/Cards.asset.json"}, {}, false, true}};
    Pack(o);
    Initialize();
    auto clip = Asset::Load("Assets/Anim/Pop.anim.json", engine::AssetType::AnimationClip);
    ASSERT_EQ(clip->status, LoadableStatus::Loaded) << clip->error;
    // The cast checks the real class of the loaded object, which a successful status alone would
    // not show.
    auto animation = std::dynamic_pointer_cast<engine::AnimationClip>(clip->asset);
    ASSERT_NE(animation, nullptr);
    EXPECT_FLOAT_EQ(animation->length(), 0.5f);
    auto cards = Asset::Load("Assets/Extra/Cards.asset.json", engine::AssetType::DataObject);
    ASSERT_EQ(cards->status, LoadableStatus::Loaded) << cards->error;
    EXPECT_NE(std::dynamic_pointer_cast<engine::DataObject>(cards->asset), nullptr);
}

TEST_F(MorvaneVersions, AssetsLoadWithReferenceCounts) {
    auto r = Pack(Content());
    Initialize();
    // notes.raw is deliberately left out, so that its load further down meets a missing file.
    Fetch(r, "extra.ab");
    auto a = Asset::Load("Assets/UI/Words.txt", engine::AssetType::Text);
    ASSERT_EQ(a->status, LoadableStatus::Loaded) << a->error;
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(a->asset)->text(), "hello words");
    auto b = Asset::Load("Assets/UI/Words.txt", engine::AssetType::Text);
    // A second load of the same path returns the same object with one more reference, so each load
    // needs its own Release.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->referenceCount(), 2);
    // A downloaded bundle with a built-in dependency.
    auto cards = Asset::Load("Assets/Extra/Cards.asset.json", engine::AssetType::DataObject);
    ASSERT_EQ(cards->status, LoadableStatus::Loaded) << cards->error;
    auto raw = Asset::Load("Assets/Raw/notes.bytes");
    EXPECT_EQ(raw->status, LoadableStatus::FailedToLoad);  // not downloaded, no automatic update
    EXPECT_NE(raw->error.find("未开启自动更新，找不到文件:"), std::string::npos) << raw->error;
    a->Release();
    Frame();
    // One of the two references is left, so the asset survives the frame. It is unloaded once the
    // second is released and another frame has run.
    EXPECT_EQ(a->status, LoadableStatus::Loaded);
    b->Release();
    Frame();
    EXPECT_EQ(a->status, LoadableStatus::Unloaded);
    EXPECT_TRUE(Logged("Release Assets/UI/Words.txt 0."));
    // Unknown paths.
    auto missing = Asset::Load("Assets/None.txt");
    // An unknown path still returns an object, in the failed state, so callers check its status
    // rather than for null.
    EXPECT_EQ(missing->status, LoadableStatus::FailedToLoad);
    EXPECT_TRUE(Logged("FileNotFoundException Assets/None.txt"));
    // Asynchronous loads finish in a later frame.
    bool called = false;
    auto later = Asset::LoadAsync("Assets/UI/Main.prefab.json", engine::AssetType::Template, [&](Asset& done) {
        called = true;
        EXPECT_EQ(done.status, LoadableStatus::Loaded) << done.error;
    });
    // The load is never complete on return, even for a built-in bundle, so a caller has time to
    // store the result before the callback runs.
    EXPECT_FALSE(later->isDone());
    EXPECT_TRUE(RunUntil([&] { return called; }));
    EXPECT_TRUE(std::dynamic_pointer_cast<engine::GameObject>(later->asset));
}

TEST_F(MorvaneVersions, DependencyCyclesFailTheLoad) {
    Pack(Content());
    Initialize();
    auto cyclic = Manifest::FromJson(R"({"dirs":["Assets/Cycle"],"bundles":[{"name":"a","hash":"1","deps":[1]},{"name":"b","hash":"2","deps":[0]}],
        "assets":[{"id":1,"dir":0,"name":"x.txt","bundle":0}]})",
                                     "Cycle");
    // Registers the manifest directly, without a version file. No files exist for its bundles, so
    // a failed status alone would prove little; the log line with the chain shows that the cycle
    // itself was found.
    Versions::LoadVersion(cyclic);
    auto a = Asset::Load("Assets/Cycle/x.txt");
    EXPECT_EQ(a->status, LoadableStatus::FailedToLoad);
    // The chain names bundles by file name, "a" with hash "1" as a_1, and ends with the bundle it
    // started from.
    EXPECT_TRUE(Logged("Dependency cycle: a_1 -> b_2 -> a_1")) << a->error;
}

TEST_F(MorvaneVersions, BuiltInBundlesFromDataBin) {
    auto o = Content();
    o.encryption = true;
    o.binary = true;
    auto r = Pack(o);
    EXPECT_TRUE(FileExists(builtInDir_ + "/Bundles/data.bin"));
    // In this mode the built-in bundles lie together in data.bin, so no separate files for them
    // are written.
    EXPECT_FALSE(FileExists(builtInDir_ + "/Bundles/" + r.Find("common.ab")->file));
    Initialize();
    EXPECT_TRUE(Versions::UseBinary);
    auto a = Asset::Load("Assets/UI/Words.txt", engine::AssetType::Text);
    ASSERT_EQ(a->status, LoadableStatus::Loaded) << a->error;
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(a->asset)->text(), "hello words");
    // The length read for the built-in bundle is its data size, not the larger length of an
    // encrypted file with its header.
    EXPECT_TRUE(Logged("Read " + r.Find("ui/main.ab")->file + "," + std::to_string(r.Find("ui/main.ab")->size)));
    // A downloaded encrypted bundle is read after its header.
    Fetch(r, "extra.ab");
    auto cards = Asset::Load("Assets/Extra/Cards.asset.json");
    EXPECT_EQ(cards->status, LoadableStatus::Loaded) << cards->error;
}

// Follows one template through the manager: loads share one reference, a release starts a 30
// second timer, a new load cancels it, and expiry drops the reference.
TEST_F(MorvaneVersions, AssetManagerHoldsOneReferencePerTemplatePath) {
    Pack(Content());
    Initialize();
    auto& manager = Scripts::AssetManager::Instance();
    const std::string path = "Assets/UI/Main.prefab.json";
    auto first = manager.LoadAsset(path, engine::AssetType::Template);
    auto second = manager.LoadAsset(path, engine::AssetType::Template);
    EXPECT_EQ(first, second);
    // Two loads through the manager still hold a single reference, so one ReleaseAsset is enough
    // however often the path was loaded.
    EXPECT_EQ(first->referenceCount(), 1);
    manager.ReleaseAsset(path);
    // Releasing only starts the countdown; the reference stays until the timer has run out.
    ASSERT_TRUE(manager.delayedUnloadTimers.count(path));
    EXPECT_FLOAT_EQ(manager.delayedUnloadTimers[path], 30.0f);
    manager.Update(10.0f);
    // Loading again within 30 s cancels the timer.
    manager.LoadAsset(path, engine::AssetType::Template);
    EXPECT_FALSE(manager.delayedUnloadTimers.count(path));
    // The load that cancelled the timer reused the reference already held and added none.
    EXPECT_EQ(first->referenceCount(), 1);
    // An instance's DestroyBehaviour releases the path when the instance goes.
    auto instance = engine::Instantiate(*std::dynamic_pointer_cast<engine::GameObject>(first->asset));
    auto destroyer = instance->AddComponent<Scripts::DestroyBehaviour>();
    destroyer->assetPath = path;
    // Destroys the instance at once rather than in a later frame, so the timer can be checked on
    // the next line.
    engine::DestroyImmediate(instance.get());
    ASSERT_TRUE(manager.delayedUnloadTimers.count(path));
    manager.Update(31.0f);
    // The 31 seconds use up the timer, but the entry is removed only in the following Update.
    // Expiry thus takes one more call, however short its step.
    EXPECT_TRUE(manager.assetReferences.count(path));
    manager.Update(0.1f);
    EXPECT_FALSE(manager.assetReferences.count(path));
    // The manager has given up its reference; the unload itself is seen after a frame of the
    // module.
    Frame();
    EXPECT_EQ(first->status, LoadableStatus::Unloaded);
    // Other types are cached until released together.
    auto words = manager.LoadAsset("Assets/UI/Words.txt", engine::AssetType::Text);
    // Text goes into the cache instead of the timers, and stays there until ReleaseCachedAssets
    // drops it.
    EXPECT_EQ(manager.cachedAsset.size(), 1u);
    manager.ReleaseCachedAssets();
    Frame();
    EXPECT_EQ(words->status, LoadableStatus::Unloaded);
}

}  // namespace

namespace {

// Uses engine steps instead of the fixture's Frame, so progress depends on the "Updater" and
// "Downloader" objects that InitializeAsync puts into the scene.
TEST_F(MorvaneVersions, TheSceneComponentsDriveTheModuleEachFrame) {
    Pack(Content());
    auto op = Versions::InitializeAsync();
    ASSERT_NE(engine::GameObject::Find("Updater"), nullptr);
    ASSERT_NE(engine::GameObject::Find("Downloader"), nullptr);
    // The step count is bounded, so a module that is not being driven fails the status check
    // instead of hanging.
    for (int i = 0; i < 100 && !op->isDone(); ++i) engine::Engine::Get().Step(0.016f);
    EXPECT_EQ(op->status, OperationStatus::Success) << op->error;
    // The fixture had set this to 10, so 20 shows that the component has taken over the setting.
    EXPECT_EQ(Download::MaxDownloads, 20);  // the component's maxDownloads once it woke
    // A second start finds the existing objects.
    Versions::InitializeAsync();
    int updaters = 0;
    engine::ForEachSceneObject(false, [&](engine::GameObject& o) {
        if (o.name() == "Updater") ++updaters;
        return true;
    });
    EXPECT_EQ(updaters, 1);
}

}  // namespace

namespace {

TEST_F(MorvaneVersions, ItemLoopsStopWhenTheFrameSliceIsUsed) {
    Pack(Content());
    Initialize();
    Downloader::DownloadURL = "http://127.0.0.1:9/";
    // Every clock reading advances 6 ms: two bundles fit into a 10 ms slice.
    double now = 0;
    // Counted from the start of the slice, the clock stands at 6 ms after the first bundle and 12
    // ms after the second. The second reading is past 10 ms, so the loop stops there and carries
    // on in the next frame.
    Updater::SetClock([&] { return now += 0.006; });
    auto op = Versions::GetDownloadSizeAsync({});
    Frame();
    EXPECT_FALSE(op->isDone());
    // Two of the four bundles have been checked.
    EXPECT_FLOAT_EQ(op->progress(), 0.5f);
    Frame();
    EXPECT_TRUE(op->isDone());
    // The results of both frames are gathered in one list: extra.ab and notes.raw, the two that
    // are not built in.
    EXPECT_EQ(op->changes.size(), 2u);
}

}  // namespace
