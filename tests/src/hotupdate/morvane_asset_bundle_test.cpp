// The asset-bundle container: typed assets, offsets inside larger files, refusal of malformed
// or truncated containers, unloading, the bundle manifest object and asynchronous loads.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/AssetBundle.h"
#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/ComponentFactory.h"
#include "engine/Template.h"
#include "engine/GameObject.h"
#include "hotupdate/morvane/Files.h"
#include "morvane_support/morvane_fixture.h"
#include "player/Player.h"

namespace {

using engine::AssetBundle;
using engine::AssetBundleWriter;
using engine::AssetType;

class AssetBundleContainer : public morvane_test::EngineFixture {
protected:
    // Hello.txt has to stay the first entry and keep its 21-character name, because
    // MalformedContainersAreRefused works out byte positions from it.
    std::string Sample() {
        AssetBundleWriter w;
        w.Add("Assets/Text/Hello.txt", AssetType::Text, "hello");
        // The length is given because the data begins with a zero byte, at which a plain C string
        // would end.
        w.Add("Assets/Bin/Blob.bytes", AssetType::Bytes, std::string("\0\1\2", 3));
        w.Add("Assets/Data/Cards.asset.json", AssetType::DataObject, R"({"$type":"Cards","count":3})");
        // A texture is a line of magic, a line of JSON and then raw pixels: one RGBA32 pixel is 4
        // bytes, again with an explicit length for the zeros in it.
        w.Add("Assets/Tex/Dot.tex", AssetType::Texture,
              std::string("RTEX 1\n{\"width\":1,\"height\":1,\"format\":\"RGBA32\"}\n") + std::string("\xff\0\0\xff", 4));
        w.Add("Assets/UI/Panel.prefab.json", AssetType::Template, R"({"name":"Panel","children":[{"name":"Title"}]})");
        return w.Build();
    }
};

TEST_F(AssetBundleContainer, TypedAssetsFromAFile) {
    morvane::WriteFileAtomic(root_ + "/b.ab", Sample());
    auto bundle = AssetBundle::LoadFromFile(root_ + "/b.ab");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->GetAllAssetNames().size(), 5u);
    // Assets are looked up in three ways in this test: by full path, by bare name as with "Blob",
    // and by path without the last extension as with "Assets/Data/Cards.asset".
    auto text = bundle->LoadAsset<engine::TextAsset>("Assets/Text/Hello.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "hello");
    EXPECT_EQ(text->name(), "Hello");
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Blob")->bytes(), std::string("\0\1\2", 3));
    auto data = bundle->LoadAsset<engine::DataObject>("Assets/Data/Cards.asset");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->fields().at("count"), 3);
    auto tex = bundle->LoadAsset<engine::Texture2D>("Dot");
    ASSERT_TRUE(tex);
    EXPECT_EQ(tex->width(), 1);
    auto panel = bundle->LoadAsset<engine::GameObject>("Assets/UI/Panel.prefab.json");
    ASSERT_TRUE(panel);
    EXPECT_NE(panel->FindChild("Title"), nullptr);
    // The same object on a second load; a type filter that does not match gives nothing.
    EXPECT_EQ(bundle->LoadAsset("Hello"), bundle->LoadAsset("Assets/Text/Hello.txt"));
    EXPECT_EQ(bundle->LoadAsset("Hello", AssetType::Texture), nullptr);
    EXPECT_EQ(bundle->LoadAsset("Absent"), nullptr);
}

TEST_F(AssetBundleContainer, ReadFromAnOffsetAndNeverPastItsEnd) {
    auto container = Sample();
    // The prefix is 12 bytes long, which is the offset used below. The bytes after the container
    // must not disturb it, since it records its own size.
    std::string file = "PREFIX-BYTES" + container + "TRAILING GARBAGE";
    morvane::WriteFileAtomic(root_ + "/data.bin", file);
    auto bundle = AssetBundle::LoadFromFile(root_ + "/data.bin", 12);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Hello")->text(), "hello");
    std::string error;
    // At offset 0 the prefix stands where the magic is expected. Failures when opening a file come
    // back as null plus a text, not as an exception.
    EXPECT_FALSE(AssetBundle::LoadFromFile(root_ + "/data.bin", 0, &error));
    EXPECT_NE(error.find("not an asset bundle"), std::string::npos) << error;
    // An offset beyond the end of the file is refused in the same way; its wording is left open
    // here.
    EXPECT_FALSE(AssetBundle::LoadFromFile(root_ + "/data.bin", file.size() + 5, &error));
    EXPECT_FALSE(AssetBundle::LoadFromFile(root_ + "/missing.ab", 0, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST_F(AssetBundleContainer, MalformedContainersAreRefused) {
    const auto good = Sample();
    // Overwrites as many bytes as it is given, so the length stays the same and just one field is
    // wrong in each case.
    auto patch = [&](std::size_t at, std::string bytes) {
        auto s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // The container's 64-bit fields are stored lowest byte first.
    auto le64 = [](std::uint64_t v) {
        std::string s;
        for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
        return s;
    };
    // The first entry: name length at 20, name (21 bytes), type, offset, size.
    const std::size_t firstType = 20 + 2 + 21;
    // The position above comes to 43: one type byte there, the offset at 44 and the size at 52.
    // The size of all ones matters because offset plus size wraps around, so a check on the bare
    // sum would let it through. The name length 0xffff points far past the end of the data and has
    // to be noticed before the name is read.
    struct Case {
        std::string bytes;
        const char* fault;
    } cases[] = {
        {good.substr(0, 10), "truncated"},
        {good.substr(0, good.size() - 1), "truncated"},
        {patch(0, "XXXX"), "bad magic"},
        {patch(4, std::string("\x09\x00", 2)), "version"},
        {patch(8, le64(5)), "shorter than its header"},
        {patch(16, std::string("\xff\xff\xff\x0f", 4)), "does not fit"},
        {patch(firstType, std::string("\x0a", 1)), "unknown type"},
        {patch(firstType + 1, le64(good.size())), "outside its container"},
        {patch(firstType + 9, le64(~0ull)), "outside its container"},
        {patch(20, std::string("\0\0", 2)), "empty name"},
        {patch(20, std::string("\xff\xff", 2)), "truncated"},
    };
    // Each case goes through both ways of opening, which report differently: LoadFromMemory
    // throws, LoadFromFile returns null and fills in the error.
    for (auto& c : cases) {
        try {
            AssetBundle::LoadFromMemory(c.bytes);
            // Records the failure without leaving the loop, so the remaining cases are still
            // tried.
            ADD_FAILURE() << "accepted: " << c.fault;
        } catch (const engine::AssetBundleError& e) {
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << c.fault << " / " << e.what();
        }
        // Opened from a file (header and table read from it): the same fault, naming the file.
        morvane::WriteFileAtomic(root_ + "/bad.ab", c.bytes);
        std::string error;
        EXPECT_FALSE(AssetBundle::LoadFromFile(root_ + "/bad.ab", 0, &error)) << "accepted from a file: " << c.fault;
        EXPECT_NE(error.find(c.fault), std::string::npos) << c.fault << " / " << error;
        EXPECT_NE(error.find(root_ + "/bad.ab"), std::string::npos) << error;
    }
    // A malformed asset inside a sound container is refused when it is loaded.
    AssetBundleWriter w;
    w.Add("Assets/Bad.asset.json", AssetType::DataObject, "{not json");
    // Opening succeeds although the JSON is broken, because an asset's content is parsed only on
    // loading.
    auto bundle = AssetBundle::LoadFromMemory(w.Build());
    EXPECT_THROW(bundle->LoadAsset("Bad"), engine::AssetBundleError);
    AssetBundleWriter dup;
    dup.Add("a", AssetType::Text, "1");
    dup.Add("a", AssetType::Text, "2");
    // A duplicate name is reported by Build; both calls of Add go through.
    EXPECT_THROW(dup.Build(), engine::AssetBundleError);
}

// Opening a bundle reads its header and table (here longer than the first block read), never
// the assets; an asset's bytes are read when it is loaded; a file shortened under an open
// bundle says it is damaged, naming the file, when an asset past its end is loaded.
TEST_F(AssetBundleContainer, OpeningReadsHeaderAndTableOnlyAndAnAssetWhenItIsLoaded) {
    AssetBundleWriter w;
    const int items = 3000;
    for (int i = 0; i < items; ++i) {
        // The name comes to 44 characters, so 64 bytes leave room. With length, type, offset and
        // size an entry takes about 63 bytes, and 3000 of them make a table of some 189,000.
        char name[64];
        std::snprintf(name, sizeof name, "Assets/Many/Item_%04d_with_a_longer_name.txt", i);
        w.Add(name, AssetType::Text, "item " + std::to_string(i));
    }
    // At 4 MiB far larger than twice the table, so reading it on opening would break the upper
    // limit below.
    const std::string big(4 << 20, 'b');
    w.Add("Assets/Big.bytes", AssetType::Bytes, big);
    const std::string container = w.Build();
    const std::string path = root_ + "/lazy.ab";
    morvane::WriteFileAtomic(path, container);
    // Nine bytes is the length of "item 2999"; the shorter texts make this estimate 1110 bytes too
    // small, which the factors of two below absorb.
    const std::size_t tableBytes = container.size() - big.size() - items * 9;  // roughly: header and table

    // A running total, so each step is measured as the difference between two readings.
    std::int64_t before = player::ReadBytes();
    ASSERT_GE(before, 0);
    auto bundle = AssetBundle::LoadFromFile(path);
    ASSERT_TRUE(bundle);
    std::int64_t read = player::ReadBytes() - before;
    EXPECT_EQ(bundle->entries().size(), static_cast<std::size_t>(items + 1));
    // The lower limit shows that the count moves at all; a count stuck at zero would satisfy the
    // upper one.
    EXPECT_GE(read, static_cast<std::int64_t>(tableBytes / 2));
    EXPECT_LT(read, static_cast<std::int64_t>(tableBytes * 2)) << "opening read more than the table";

    before = player::ReadBytes();
    ASSERT_EQ(bundle->LoadAsset<engine::TextAsset>("Assets/Many/Item_2999_with_a_longer_name.txt")->text(), "item 2999");
    EXPECT_LT(player::ReadBytes() - before, 4096) << "a small asset read more than itself";
    before = player::ReadBytes();
    EXPECT_EQ(bundle->ReadAssetBytes("Assets/Big.bytes").value_or(""), big);
    read = player::ReadBytes() - before;
    EXPECT_GE(read, static_cast<std::int64_t>(big.size()));
    // 64 KiB of allowance for reading in blocks.
    EXPECT_LT(read, static_cast<std::int64_t>(big.size() + 65536));

    // The cut falls into Big.bytes, which was added last. It has so far been read only through
    // ReadAssetBytes, so LoadAsset has no object to hand back and must go to the file.
    std::filesystem::resize_file(path, container.size() - 1000);
    try {
        bundle->LoadAsset("Assets/Big.bytes");
        ADD_FAILURE() << "an asset past the end of the file loaded";
    } catch (const engine::AssetBundleError& e) {
        EXPECT_NE(std::string(e.what()).find("asset bundle damaged: " + path), std::string::npos) << e.what();
    }
    // What was loaded before stays usable; so do the assets still inside the file.
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Item_0001_with_a_longer_name")->text(), "item 1");
}

// Holds an asset that its template names.
class AssetHolder : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Test.AssetHolder"; }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override {
        // Runs while the template is being loaded, so a reference starts another load inside the
        // first. That is how a template naming itself could recurse. A missing field makes at()
        // throw.
        held = context.ResolveAsset(fields.at("asset"));
    }
    std::shared_ptr<engine::Object> held;
};

TEST_F(AssetBundleContainer, TemplateAssetReferencesResolveInTheBundle) {
    // The factory must know the type before a template that names it is loaded. The registration
    // is process-wide, hence the Unregister at the end.
    engine::ComponentFactory::Register<AssetHolder>("Test.AssetHolder");
    AssetBundleWriter w;
    // The reference leaves out the extension and still means this very template.
    w.Add("Assets/Loop.prefab.json", AssetType::Template,
          R"({"components":[{"type":"Test.AssetHolder","fields":{"asset":{"$asset":"Assets/Loop","type":"GameObject"}}}]})");
    w.Add("Assets/Uses.prefab.json", AssetType::Template,
          R"({"components":[{"type":"Test.AssetHolder","fields":{"asset":{"$asset":"Assets/Words","type":"TextAsset"}}}]})");
    // Added after the template that refers to it: references are resolved on loading, so the order
    // in the bundle does not matter.
    w.Add("Assets/Words.txt", AssetType::Text, "words");
    auto bundle = AssetBundle::LoadFromMemory(w.Build());
    auto uses = bundle->LoadAsset<engine::GameObject>("Uses");
    ASSERT_TRUE(uses);
    auto holder = uses->GetComponent<AssetHolder>();
    ASSERT_TRUE(holder);
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(holder->held)->text(), "words");
    // A template that names itself is an error, not endless recursion.
    EXPECT_THROW(bundle->LoadAsset("Loop"), engine::AssetBundleError);
    engine::ComponentFactory::Unregister("Test.AssetHolder");
}

TEST_F(AssetBundleContainer, UnloadKeepsOrDestroysLoadedObjects) {
    morvane::WriteFileAtomic(root_ + "/b.ab", Sample());
    auto keep = AssetBundle::LoadFromFile(root_ + "/b.ab");
    auto kept = keep->LoadAsset<engine::GameObject>("Panel");
    auto text = keep->LoadAsset<engine::TextAsset>("Hello");
    // With false the loaded objects live on, but the bundle itself is emptied: it no longer finds
    // names, not even those of objects that are still alive.
    keep->Unload(false);
    EXPECT_TRUE(engine::Object::IsAlive(kept.get()));
    EXPECT_EQ(text->text(), "hello");
    EXPECT_FALSE(keep->Contains("Hello"));
    EXPECT_EQ(keep->LoadAsset("Hello"), nullptr);

    auto drop = AssetBundle::LoadFromFile(root_ + "/b.ab");
    auto destroyed = drop->LoadAsset<engine::GameObject>("Panel");
    drop->Unload(true);
    // The shared pointer still holds the memory, so the pointer may be passed on; the object
    // merely counts as destroyed.
    EXPECT_FALSE(engine::Object::IsAlive(destroyed.get()));
    // Both bundles have left the list although keep and drop still refer to them: unloading
    // decides, not the last reference.
    EXPECT_TRUE(AssetBundle::GetAllLoadedAssetBundles().empty());
}

TEST_F(AssetBundleContainer, BundleManifestObject) {
    engine::AssetBundleManifest m("AssetBundleManifest");
    m.Add("ui", {"common", "fonts"});
    m.Add("common", {"fonts"});
    m.Add("fonts", {"ui"});  // a cycle ends the walk
    AssetBundleWriter w;
    w.Add("AssetBundleManifest", AssetType::BundleManifest, m.ToJson());
    auto bundle = AssetBundle::LoadFromMemory(w.Build());
    auto loaded = bundle->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->GetAllAssetBundles(), (std::vector<std::string>{"ui", "common", "fonts"}));
    EXPECT_EQ(loaded->GetDirectDependencies("ui"), (std::vector<std::string>{"common", "fonts"}));
    // The walk goes from common to fonts and from there to ui, whose dependencies are common, the
    // start, and fonts, already seen. The start is not listed among its own dependencies.
    EXPECT_EQ(loaded->GetAllDependencies("common"), (std::vector<std::string>{"fonts", "ui"}));
    // A number in place of the name must surface as the bundle's own error type and not as one of
    // the JSON library.
    EXPECT_THROW(engine::AssetBundleManifest::FromJson(R"({"bundles":[{"name":1}]})"), engine::AssetBundleError);
}

TEST_F(AssetBundleContainer, AsynchronousLoadsCompleteInThePump) {
    // Two bytes in front, so offset 2 opens the container and offset 0 finds no magic.
    morvane::WriteFileAtomic(root_ + "/b.ab", "xx" + Sample());
    auto request = AssetBundle::LoadFromFileAsync(root_ + "/b.ab", 2);
    auto bad = AssetBundle::LoadFromFileAsync(root_ + "/b.ab", 0);
    // Completion is delivered by the pump, so the condition has to call it on every turn; waiting
    // alone would never end.
    ASSERT_TRUE(RunUntil([&] {
        AssetBundle::PumpAsyncLoads();
        return request->isDone() && bad->isDone();
    }));
    ASSERT_TRUE(request->assetBundle());
    EXPECT_FALSE(bad->assetBundle());
    // A failed load also becomes done, with a null bundle and a text, so a caller waiting for
    // isDone does not hang.
    EXPECT_FALSE(bad->error().empty());
    auto asset = request->assetBundle()->LoadAssetAsync("Hello");
    // Not done even though the bundle is already open: the result appears with the next pump,
    // never within the call.
    EXPECT_FALSE(asset->isDone());
    AssetBundle::PumpAsyncLoads();
    ASSERT_TRUE(asset->isDone());
    EXPECT_EQ(std::dynamic_pointer_cast<engine::TextAsset>(asset->asset())->text(), "hello");
}

}  // namespace
