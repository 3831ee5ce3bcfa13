// Built-in resources by path and type, templates built from JSON with references, and
// instances deep-copied from templates.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Resources.h"
#include "engine/Scene.h"
#include "engine/Template.h"

namespace fs = std::filesystem;
using engine::GameObject;
using engine::ResourceError;
using engine::Resources;
using engine::ResourceType;
using ::testing::HasSubstr;

namespace {

// Test double for a typed data object. TypeName matches the "$type" that a .asset.json file
// declares; loading such a file as a class with another TypeName gives nullptr. Deserialize leaves
// its JSON argument unused and goes through ReadField, whose errors carry the field's path, such
// as "at /Svn: expected a 32-bit integer, found a string".
struct ChannelData : engine::DataObject {
    std::string TypeName() const override { return "Halcyra.ChannelData"; }
    void Deserialize(const nlohmann::json&) override {
        ReadField("ChannelID", channelId);
        ReadField("Svn", svn);
    }
    std::string channelId;
    int svn = 0;
};

// Shared by TestLabel and TestPanel, so one number tells how many components of a tree woke. It
// outlives a single test, and SetUp puts it back to 0 because the tests compare exact counts.
int g_awakeCount = 0;

// Serves both as the target of component references from TestPanel and as a holder of an object
// reference itself. It is not a ReferenceHolder, so it offers no RemapReferences for its target.
class TestLabel : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "Test.Label"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override {
        context.Read(fields, "text", text);
        // The key is optional: without it target stays null. A "$ref" of "" resolves to the root
        // of the template, which the template test checks.
        if (auto it = fields.find("target"); it != fields.end()) target = context.ResolveObject(*it);
    }
    void Awake() override { ++g_awakeCount; }
    std::string text;
    GameObject* target = nullptr;
};

// Has a field for each kind of value a template can give: object, component and asset references,
// a number and an array. As a ReferenceHolder it also takes part in RemapCopiedReferences, which
// TestLabel does not.
class TestPanel : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    std::string TypeName() const override { return "Test.Panel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override {
        // Walks the keys that are present instead of asking for each known one. A missing key
        // therefore keeps the member's default, and a misspelt key reaches the last branch, where
        // Fail reports it with its full path.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const std::string& k = it.key();
            // The conditional in brackets yields the member itself, not a copy, so the result is
            // assigned to title or closeBtn. The label and body branch works the same way.
            if (k == "title" || k == "closeBtn") (k == "title" ? title : closeBtn) = context.ResolveObject(*it);
            else if (k == "label" || k == "body") (k == "label" ? label : body) = context.ResolveComponent<TestLabel>(*it);
            else if (k == "icon") icon = context.ResolveAsset<engine::Texture2D>(*it);
            else if (k == "item") item = context.ResolveAsset<GameObject>(*it);
            else if (k == "config") config = context.ResolveAsset<engine::DataObject>(*it);
            else if (k == "maxLines") context.Read(fields, k, maxLines);
            else if (k == "weights") context.Read(fields, k, weights);
            else if (k == "nothing") {
                // A null reference and a missing key both leave the pointer null. The flag tells
                // them apart, so a test can prove that the key was read and resolved to null.
                nothing = context.ResolveObject(*it);
                sawNothing = true;
            }
            else if (k == "any") (void)context.ResolveAsset(*it);
            else context.Fail(k, "unknown field");
        }
    }
    // Map gives the copy's counterpart for a pointer into the original tree and hands back other
    // pointers unchanged. That is why outside can go through it like the rest and keep its value.
    // A new object or component pointer that may refer into the tree has to be added here, or it
    // would keep naming the original's object.
    void RemapReferences(const engine::InstanceMap& map) override {
        title = map.Map(title);
        closeBtn = map.Map(closeBtn);
        label = map.Map(label);
        body = map.Map(body);
        outside = map.Map(outside);
    }
    // Keeps the value that title had at the moment of waking. Looking at title later could not
    // show whether remapping came before or after Awake.
    void Awake() override {
        ++g_awakeCount;
        titleSeenAtAwake = title;
    }
    // Objects and components are held by plain pointers that own nothing; their tree keeps them
    // alive. The assets further down are shared pointers, so a live panel keeps its icon, item and
    // config from being unloaded.
    GameObject* title = nullptr;
    GameObject* closeBtn = nullptr;
    GameObject* nothing = nullptr;
    bool sawNothing = false;
    GameObject* outside = nullptr;
    GameObject* titleSeenAtAwake = nullptr;
    TestLabel* label = nullptr;
    TestLabel* body = nullptr;
    std::shared_ptr<engine::Texture2D> icon;
    std::shared_ptr<GameObject> item;
    std::shared_ptr<engine::DataObject> config;
    int maxLines = 0;
    std::vector<float> weights;
};

// A plain component: no enabled flag, no Clone.
class TestMarker : public engine::Component {
public:
    // Registered like the others so that a template can name it; giving it "enabled" is then
    // refused with a message that names this type.
    std::string TypeName() const override { return "Test.Marker"; }
};

// Low byte first, as WAVE files need: 22050 is 0x5622 and gives the bytes 22 56. The braces build
// the string from two chars, so zero bytes are kept and the length is always 2.
std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Low half first. 16 becomes 10 00 00 00.
std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Builds a complete 16-bit PCM file in memory. With four samples, data has 8 bytes and body has 8
// + 4 + 16 + 4 + 4 + 8 = 44, which is the size written after "RIFF"; the whole file has 52 bytes.
std::string MonoWav16(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
    std::string data;
    // The cast keeps the two's complement bits, so -32768 becomes 0x8000 and is stored as 00 80.
    for (auto s : samples) data += Le16(static_cast<std::uint16_t>(s));
    // In order: format 1 (PCM), one channel, sample rate, bytes per second, bytes per frame, bits
    // per sample. One mono frame is 2 bytes, so 22050 Hz gives 44100 bytes per second. The fields
    // add up to the 16 bytes that body states as the chunk's size.
    std::string fmt = Le16(1) + Le16(1) + Le32(rate) + Le32(rate * 2) + Le16(2) + Le16(16);
    std::string body = "WAVEfmt " + Le32(16) + fmt + "data" + Le32(static_cast<std::uint32_t>(data.size())) + data;
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// Gives each test its own copy of the resource files and a freshly started engine, so a test may
// overwrite files or restart the engine without touching the source data or other tests.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Debug::SetConsoleOutput(false);
        engine::ComponentFactory::Register<TestLabel>("Test.Label");
        engine::ComponentFactory::Register<TestPanel>("Test.Panel");
        engine::ComponentFactory::Register<TestMarker>("Test.Marker");
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/radav_res_XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        // The resource folder sits one level below the temporary folder. A file written to
        // "../Outside.txt" thus lies outside the resources but is still removed by TearDown.
        root_ = base_ / "Resources";
        fs::copy(fs::path(RADAV_TEST_DATA_DIR) / "resources", root_, fs::copy_options::recursive);
        // Two RGBA pixels: opaque red, then white with alpha 0x80. The length 8 is given because
        // the pixel bytes contain zeros, at which a plain C string would end.
        Write("Textures/TipIcon.tex", "RTEX 1\n{\"width\":2,\"height\":1,\"format\":\"RGBA32\"}\n" +
                                          std::string("\xff\x00\x00\xff\xff\xff\xff\x80", 8));
        // The second sample is half of full scale: 16384 / 32768 = 0.5, the value the audio check
        // expects.
        Write("InitSceneAudio/xiaolaohu.wav", MonoWav16({0, 16384, -32768, 32767}, 22050));
        StartEngine();
        g_awakeCount = 0;
    }
    // The engine stops before its files and component types are taken away. The registrations and
    // the console switch are not tied to an engine run, so they are put back by hand.
    void TearDown() override {
        engine::Engine::Shutdown();
        fs::remove_all(base_);
        engine::ComponentFactory::Unregister("Test.Label");
        engine::ComponentFactory::Unregister("Test.Panel");
        engine::ComponentFactory::Unregister("Test.Marker");
        engine::Debug::SetConsoleOutput(true);
    }
    // Separate from SetUp because a test can call it again after Shutdown to get a second engine
    // run over the same folders. The persistent folder is a sibling of the resource folder, not
    // inside it.
    void StartEngine() {
        engine::EngineConfig config;
        config.resourcesRoot = root_.string();
        config.persistentRoot = (base_ / "persistent").string();
        engine::Engine::Start(config);
    }
    // The path is relative to the resource folder. Missing parent folders are created and an
    // existing file is replaced, so a test can rewrite one resource several times.
    void Write(const std::string& relative, const std::string& content) {
        fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the next Load. Binary mode keeps the bytes exactly as given.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    }
    // Returns the message of the ResourceError, or a fixed text when the load succeeds or gives
    // nullptr. That text contains none of the expected messages, so a missing error fails the
    // caller's check. Exceptions of another type pass through and fail the test.
    std::string LoadError(const std::string& path, ResourceType type = ResourceType::Any) {
        try {
            Resources::Load(path, type);
        } catch (const ResourceError& e) {
            return e.what();
        }
        return "(no error)";
    }

    fs::path base_;
    fs::path root_;
};

TEST_F(ResourcesTest, LoadsEachTypeByPathWithoutExtension) {
    auto hello = Resources::Load<engine::TextAsset>("Text/hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->name(), "hello");
    EXPECT_EQ(hello->text(), "hello\nworld\n");
    // bytes() keeps the UTF-8 byte order mark of the file, while text() above starts directly with
    // "hello".
    EXPECT_EQ(hello->bytes().substr(0, 3), "\xef\xbb\xbf");
    auto json = Resources::Load<engine::TextAsset>("Text/config");
    ASSERT_TRUE(json);  // a plain .json file is a text asset, not a data object
    EXPECT_THAT(std::string(json->text()), HasSubstr("a text asset"));
    EXPECT_EQ(Resources::Load<engine::DataObject>("Text/config"), nullptr);
    auto blob = Resources::Load<engine::TextAsset>("Text/blob");
    ASSERT_TRUE(blob);
    // The literal is split after \x02 because a hex escape takes every hex digit that follows and
    // would swallow the b of "bytes". The length is 3 + 3 + 5 = 11 and has to be given because of
    // the zero byte.
    EXPECT_EQ(blob->bytes(), std::string("raw\x00\x01\x02" "bytes", 11));

    auto channel = Resources::Load<ChannelData>("Data/ChannelData");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->channelId, "2011");
    EXPECT_EQ(channel->svn, 120);
    // fields() still holds the whole JSON object, including keys such as AppName that Deserialize
    // never reads.
    EXPECT_EQ(channel->fields().at("AppName"), "Radav Slots");
    // The typed object is what later loads of the path give.
    EXPECT_EQ(Resources::Load<ChannelData>("Data/ChannelData"), channel);
    EXPECT_EQ(Resources::Load<engine::DataObject>("Data/ChannelData"), channel);
    auto plain = Resources::Load<engine::DataObject>("Data/Plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->fields().at("list").at(1).at("val"), "42");

    auto icon = Resources::Load<engine::Texture2D>("Textures/TipIcon");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width(), 2);
    EXPECT_EQ(icon->height(), 1);
    // Byte 7 is the alpha of the second pixel: 1 * 4 + 3.
    EXPECT_EQ(icon->pixels()[7], 0x80);

    auto clip = Resources::Load<engine::AudioClip>("InitSceneAudio/xiaolaohu");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->name(), "xiaolaohu");
    EXPECT_EQ(clip->frequency(), 22050);
    EXPECT_EQ(clip->channels(), 1);
    EXPECT_EQ(clip->samples(), 4);
    EXPECT_FLOAT_EQ(clip->data()[1], 0.5f);

    auto tmpl = Resources::Load<GameObject>("UI/Reservation/Prefab/LocalTipsPanel");
    ASSERT_TRUE(tmpl);
    EXPECT_EQ(tmpl->name(), "LocalTipsPanel");
}

// All of these lookups give nullptr and none throws. Errors are kept for files that are found but
// malformed.
TEST_F(ResourcesTest, AbsentWrongTypeAndUnsafePathsGiveNothing) {
    // The file really exists, so a null result for "../Outside" shows that the path is refused and
    // not merely that nothing was found there.
    Write("../Outside.txt", "outside the resource folder");
    const char* nothing[] = {"Missing/Thing", "Text/hello.txt", "", "/Text/hello", "../Outside",
                             "Text/../../Outside", "Text\\hello", "Text/hello/"};
    for (const char* p : nothing) {
        SCOPED_TRACE(p);
        EXPECT_EQ(Resources::Load(p), nullptr);
    }
    // The length 12 keeps the zero byte and the x inside the string. Cut at the zero byte, it
    // would be "Text/hello", which does exist.
    EXPECT_EQ(Resources::Load(std::string("Text/hello\0x", 12)), nullptr);
    // A file of another type than asked for.
    EXPECT_EQ(Resources::Load<engine::Texture2D>("Text/hello"), nullptr);
    EXPECT_EQ(Resources::Load<GameObject>("Data/ChannelData"), nullptr);
    EXPECT_EQ(Resources::Load<engine::AudioClip>("Textures/TipIcon"), nullptr);
    // A data object of another declared type.
    struct OtherData : engine::DataObject {
        std::string TypeName() const override { return "Other.Data"; }
    };
    EXPECT_EQ(Resources::Load<OtherData>("Data/ChannelData"), nullptr);
    // "." segments are harmless.
    EXPECT_TRUE(Resources::Load<engine::TextAsset>("Text/./hello"));
}

// Mixed/Item exists both as Item.prefab.json and as Item.txt. An untyped load takes the template;
// asking for a type reaches the other file.
TEST_F(ResourcesTest, AnyTypeTakesTheFirstExtensionInOrder) {
    auto any = Resources::Load("Mixed/Item");
    ASSERT_TRUE(any);
    EXPECT_EQ(any->TypeName(), "GameObject");
    // The template of the same path is already loaded at this point, and the text asset is found
    // all the same: one path can stand for several loaded assets.
    auto text = Resources::Load<engine::TextAsset>("Mixed/Item");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "the text of Item\n");
    EXPECT_EQ(Resources::Resolve("Mixed/Item").filename(), "Item.prefab.json");
    EXPECT_EQ(Resources::Resolve("Mixed/Item", ResourceType::Text).filename(), "Item.txt");
    // Resolve reports a missing resource with an empty path, not with an exception.
    EXPECT_TRUE(Resources::Resolve("Mixed/None").empty());
}

// Follows one text file through the cache: the order of the steps matters, since each expected
// text depends on whether the object was released since the last write.
TEST_F(ResourcesTest, LoadedAssetsAreSharedUntilUnloadedAndGoWithTheEngine) {
    auto a = Resources::Load<engine::TextAsset>("Text/hello");
    EXPECT_EQ(Resources::Load<engine::TextAsset>("Text/hello"), a);
    EXPECT_EQ(Resources::Load("Text/hello"), a);
    Write("Text/hello.txt", "changed");
    // The file has changed, but the loaded object is still cached and is handed out without
    // reading the file again.
    EXPECT_EQ(Resources::Load<engine::TextAsset>("Text/hello")->text(), "hello\nworld\n");
    auto op = Resources::UnloadUnusedAssets();
    EXPECT_TRUE(op->isDone());
    EXPECT_EQ(Resources::Load<engine::TextAsset>("Text/hello"), a);  // still held by the test
    // A weak pointer watches the object without keeping it in use. After a.reset() just the cache
    // still refers to it, which is what lets the next unload drop it.
    std::weak_ptr<engine::TextAsset> weak = a;
    a.reset();
    Resources::UnloadUnusedAssets();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(Resources::Load<engine::TextAsset>("Text/hello")->text(), "changed");

    // A template keeps the assets it references; unloading releases both once unused.
    std::weak_ptr<engine::Texture2D> icon;
    {
        // The block ends the test's hold on the template. Only the cache then keeps the template,
        // and the template's panel keeps the icon.
        auto tmpl = Resources::Load<GameObject>("UI/Reservation/Prefab/LocalTipsPanel");
        icon = tmpl->GetComponent<TestPanel>()->icon;
    }
    // One call has to be enough for both, although the icon becomes unused only when the template
    // that holds it has gone.
    Resources::UnloadUnusedAssets();
    EXPECT_TRUE(icon.expired());

    // The next engine run reads the files again.
    auto before = Resources::Load<engine::TextAsset>("Text/hello");
    engine::Engine::Shutdown();
    Write("Text/hello.txt", "next run");
    StartEngine();
    EXPECT_EQ(Resources::Load<engine::TextAsset>("Text/hello")->text(), "next run");
    EXPECT_EQ(before->text(), "changed");  // a holder keeps its object
}

// Checks a template against its file: a root with the children Bg and CloseBtn, and Title and Body
// under Bg. The same tree is the source for the copy tests that follow.
TEST_F(ResourcesTest, TemplateBuildsTheTreeWithFieldsAndReferences) {
    auto tmpl = Resources::Load<GameObject>("UI/Reservation/Prefab/LocalTipsPanel");
    ASSERT_TRUE(tmpl);
    EXPECT_EQ(tmpl->scene(), nullptr);  // not in any scene
    EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 0);
    EXPECT_EQ(g_awakeCount, 0);  // template components never wake
    EXPECT_EQ(tmpl->layer, 5);
    EXPECT_EQ(tmpl->localScale.x, 2.0f);
    ASSERT_EQ(tmpl->childCount(), 2);
    GameObject* title = tmpl->FindChild("Bg/Title");
    GameObject* close = tmpl->FindChild("CloseBtn");
    ASSERT_TRUE(title && close);
    EXPECT_FALSE(close->activeSelf());
    EXPECT_EQ(close->localPosition.x, 120.0f);
    EXPECT_EQ(close->localEulerAngles.z, 90.0f);
    // Children keep a fixed order, so Body is at index 1, after Title.
    EXPECT_EQ(tmpl->FindChild("Bg")->GetChild(1)->name(), "Body");

    auto panel = tmpl->GetComponent<TestPanel>();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->title, title);
    EXPECT_EQ(panel->closeBtn, close);
    EXPECT_EQ(panel->label, title->GetComponent<TestLabel>().get());
    EXPECT_EQ(panel->label->text, "Tips");
    EXPECT_EQ(panel->label->target, tmpl.get());  // "" is the root
    EXPECT_EQ(panel->body, tmpl->FindChild("Bg/Body")->GetComponent<TestLabel>().get());
    EXPECT_FALSE(panel->body->enabled());
    // Together with the next line this shows that the key was present and resolved to null, not
    // that it was skipped.
    EXPECT_TRUE(panel->sawNothing);
    EXPECT_EQ(panel->nothing, nullptr);
    EXPECT_EQ(panel->maxLines, 4);
    EXPECT_EQ(panel->weights, (std::vector<float>{0.5f, 1.5f}));
    // Equal pointers: asset references inside a template give the same shared objects as a direct
    // Load of the path.
    EXPECT_EQ(panel->icon, Resources::Load<engine::Texture2D>("Textures/TipIcon"));
    EXPECT_EQ(panel->item, Resources::Load<GameObject>("Mixed/Item"));
    EXPECT_EQ(panel->config, Resources::Load<engine::DataObject>("Data/ChannelData"));
}

TEST_F(ResourcesTest, InstantiateMakesADeepCopyInTheScene) {
    auto tmpl = Resources::Load<GameObject>("UI/Reservation/Prefab/LocalTipsPanel");
    ASSERT_TRUE(tmpl);
    auto copy = engine::Instantiate(*tmpl);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), "LocalTipsPanel(Clone)");
    EXPECT_NE(copy->scene(), nullptr);
    EXPECT_EQ(tmpl->scene(), nullptr);
    EXPECT_EQ(copy->layer, 5);
    GameObject* title = copy->FindChild("Bg/Title");
    GameObject* close = copy->FindChild("CloseBtn");
    ASSERT_TRUE(title && close);
    EXPECT_NE(title, tmpl->FindChild("Bg/Title"));
    EXPECT_FALSE(close->activeSelf());
    EXPECT_EQ(close->localPosition.x, 120.0f);

    auto panel = copy->GetComponent<TestPanel>();
    auto original = tmpl->GetComponent<TestPanel>();
    ASSERT_TRUE(panel);
    EXPECT_NE(panel, original);
    EXPECT_EQ(panel->gameObject(), copy.get());
    EXPECT_EQ(panel->maxLines, 4);
    EXPECT_EQ(panel->weights, original->weights);
    // The label is reached through the copied tree and not through panel->label. Where the panel's
    // own references point is left to ReferencesInACopyPointAtTheCopy.
    auto label = title->GetComponent<TestLabel>();
    ASSERT_TRUE(label);
    // original->label is a plain pointer; shared_from_this turns it into a shared pointer that can
    // be compared with label.
    EXPECT_NE(label, original->label->shared_from_this());
    EXPECT_EQ(label->text, "Tips");
    EXPECT_FALSE(copy->FindChild("Bg/Body")->GetComponent<TestLabel>()->enabled());
    // Shared assets stay shared.
    EXPECT_EQ(panel->icon, original->icon);
    EXPECT_EQ(panel->config, original->config);

    // Changing the copy leaves the template alone; a second copy is independent.
    label->text = "changed";
    title->set_name("Renamed");
    EXPECT_EQ(original->label->text, "Tips");
    EXPECT_EQ(tmpl->FindChild("Bg/Title")->name(), "Title");
    auto second = engine::Instantiate(*tmpl);
    EXPECT_EQ(second->FindChild("Bg/Title")->GetComponent<TestLabel>()->text, "Tips");
    // The Body label is disabled and still counts, so the enabled flag does not hold Awake back.
    EXPECT_EQ(g_awakeCount, 2 * 3);  // the panel and the two labels of each copy; never the template's
}

// References between objects of the copied tree are pointed at the copies before the copy
// wakes. (Copied outside the scene first, remapped, then placed into the scene.)
TEST_F(ResourcesTest, ReferencesInACopyPointAtTheCopy) {
    auto tmpl = Resources::Load<GameObject>("UI/Reservation/Prefab/LocalTipsPanel");
    ASSERT_TRUE(tmpl);
    // A parent outside any scene keeps the new copy outside too, so nothing wakes yet and there is
    // time to remap.
    auto holder = GameObject::CreateDetached("holder");
    auto copy = engine::Instantiate(*tmpl, holder.get());
    EXPECT_EQ(g_awakeCount, 0);
    // Has to come before SetParent. Done later, Awake would see the template's title, and
    // titleSeenAtAwake would differ from the copy's.
    engine::RemapCopiedReferences(*tmpl, *copy);
    // With no parent the copy becomes a root of the scene, and its three components wake during
    // this call.
    copy->SetParent(nullptr, false);
    ASSERT_NE(copy->scene(), nullptr);
    EXPECT_EQ(g_awakeCount, 3);

    auto panel = copy->GetComponent<TestPanel>();
    auto original = tmpl->GetComponent<TestPanel>();
    GameObject* title = copy->FindChild("Bg/Title");
    EXPECT_EQ(panel->title, title);
    EXPECT_EQ(panel->titleSeenAtAwake, title);
    EXPECT_EQ(panel->closeBtn, copy->FindChild("CloseBtn"));
    EXPECT_EQ(panel->label, title->GetComponent<TestLabel>().get());
    EXPECT_EQ(panel->body, copy->FindChild("Bg/Body")->GetComponent<TestLabel>().get());
    // The template still points at its own objects.
    EXPECT_EQ(original->title, tmpl->FindChild("Bg/Title"));
    EXPECT_EQ(original->label->gameObject(), tmpl->FindChild("Bg/Title"));
    // Remapping again changes nothing (the copy's references are no originals).
    engine::RemapCopiedReferences(*tmpl, *copy);
    EXPECT_EQ(panel->title, title);
}

// Needs neither the fixture nor resource files: the trees are built by hand and the panel is added
// by its C++ type, without a registered name.
TEST(InstanceMapTest, ReferencesOutOfTheCopiedTreeAreKept) {
    auto original = GameObject::CreateDetached("Root");
    auto child = GameObject::Create("Child", original.get());
    auto stranger = GameObject::CreateDetached("Stranger");
    auto panel = original->AddComponent<TestPanel>();
    panel->title = child.get();
    panel->outside = stranger.get();

    // A copy of the same shape whose panel still points at the original's objects.
    auto copyRoot = GameObject::CreateDetached("Copy2");
    auto c2child = GameObject::Create("Child", copyRoot.get());
    auto p2 = copyRoot->AddComponent<TestPanel>();
    // Puts the copy in the state that a plain member-wise copy would leave: its panel names
    // objects of the original tree.
    p2->title = child.get();
    p2->outside = stranger.get();
    engine::RemapCopiedReferences(*original, *copyRoot);
    // The roots have different names, "Root" and "Copy2", and are still paired, so the match
    // follows the shape of the trees and not the root's name.
    EXPECT_EQ(p2->title, c2child.get());
    EXPECT_EQ(p2->outside, stranger.get());
    // Trees of another shape are refused.
    EXPECT_THROW(engine::RemapCopiedReferences(*original, *stranger), std::invalid_argument);
}

TEST_F(ResourcesTest, MalformedTemplatesGiveClearErrors) {
    // Each row is a complete template file and the pieces its error message must contain. Places
    // are given as paths with indexes from 0, so /children/0/components/0 is the first component
    // of the first child.
    const struct {
        const char* what;
        std::string content;
        // All pieces must occur. In the truncated row the second line has 27 characters, so the
        // error is placed at column 28, just past the end.
        std::vector<std::string> expected;
    } cases[] = {
        {"truncated JSON", "{\"name\": \"P\",\n \"children\": [ {\"name\": \"A\"",
         {"Bad/T.prefab.json: line 2, column 28", "unexpected end of input"}},
        {"not an object", "[]", {"Bad/T.prefab.json: at /: expected an object node, found an array"}},
        {"wrong member type", R"({"layer": "UI"})", {"at /layer: expected a 32-bit integer, found a string"}},
        {"bad vector", R"({"localPosition": [1, 2]})", {"at /localPosition: expected an array of 3 numbers"}},
        {"unknown member", R"({"children": [{"nmae": "A"}]})", {"at /children/0/nmae: unknown member \"nmae\""}},
        {"children not an array", R"({"children": {}})", {"at /children: expected an array, found an object"}},
        {"unknown component type", R"({"children": [{"components": [{"type": "Nope.Widget"}]}]})",
         {"at /children/0/components/0/type: unknown component type \"Nope.Widget\""}},
        {"component without type", R"({"components": [{"fields": {}}]})", {"at /components/0/type: expected the component's type name"}},
        {"enabled on a plain component", R"({"components": [{"type": "Test.Marker", "enabled": false}]})",
         {"at /components/0/enabled: \"Test.Marker\" has no enabled flag"}},
        {"duplicate id", R"({"id": 1, "children": [{"id": 1}]})", {"at /children/0/id: local id 1 is used twice"}},
        {"field of wrong type", R"({"components": [{"type": "Test.Panel", "fields": {"maxLines": "four"}}]})",
         {"at /components/0/fields/maxLines: expected a 32-bit integer, found a string"}},
        {"element of wrong type", R"({"components": [{"type": "Test.Panel", "fields": {"weights": [1, true]}}]})",
         {"at /components/0/fields/weights/1: expected a number, found a boolean"}},
        {"reference to a missing path", R"({"components": [{"type": "Test.Panel", "fields": {"title": {"$ref": "Bg/Titel"}}}]})",
         {"at /components/0/fields/title: no object at the path \"Bg/Titel\" of this template"}},
        {"reference to a missing id", R"({"components": [{"type": "Test.Panel", "fields": {"closeBtn": {"$ref": 9}}}]})",
         {"at /components/0/fields/closeBtn: no object with the local id 9"}},
        {"object reference naming a component",
         R"({"components": [{"type": "Test.Panel", "id": 5, "fields": {"title": {"$ref": 5}}}]})",
         {"the local id 5 names a component, not an object"}},
        {"component reference of the wrong type",
         R"({"components": [{"type": "Test.Panel", "id": 5, "fields": {"label": {"$ref": 5}}}]})",
         {"at /components/0/fields/label: the referenced component (Test.Panel) has the wrong type"}},
        {"component reference without type name", R"({"components": [{"type": "Test.Panel", "fields": {"label": {"$ref": ""}}}]})",
         {"needs \"component\": the type name"}},
        {"component missing on the object",
         R"({"components": [{"type": "Test.Panel", "fields": {"label": {"$ref": "", "component": "Test.Label"}}}]})",
         {"the object \"T\" has no component \"Test.Label\""}},
        {"reference of the wrong shape", R"({"components": [{"type": "Test.Panel", "fields": {"title": "Bg/Title"}}]})",
         {"at /components/0/fields/title: expected a reference"}},
        {"reference with a float id", R"({"components": [{"type": "Test.Panel", "fields": {"title": {"$ref": 1.5}}}]})",
         {"\"$ref\" must be a child path or a local id"}},
        {"missing asset", R"({"components": [{"type": "Test.Panel", "fields": {"icon": {"$asset": "Textures/None"}}}]})",
         {"at /components/0/fields/icon: no asset \"Textures/None\" of type Object"}},
        {"asset of the wrong type",
         R"({"components": [{"type": "Test.Panel", "fields": {"icon": {"$asset": "Text/hello"}}}]})",
         {"at /components/0/fields/icon: the referenced asset (TextAsset) has the wrong type"}},
        {"unknown asset type", R"({"components": [{"type": "Test.Panel", "fields": {"icon": {"$asset": "X", "type": "Mesh"}}}]})",
         {"unknown asset type \"Mesh\""}},
        {"malformed asset", R"({"components": [{"type": "Test.Panel", "fields": {"icon": {"$asset": "Bad/Icon"}}}]})",
         {"at /components/0/fields/icon: the asset \"Bad/Icon\" cannot be loaded: Bad/Icon.tex: byte 0: not a texture file"}},
        {"template referencing itself", R"({"components": [{"type": "Test.Panel", "fields": {"any": {"$asset": "Bad/T"}}}]})",
         {"Bad/T.prefab.json", "references itself through its assets"}},
        {"unknown field reported by the component",
         R"({"children": [{"name": "A", "components": [{"type": "Test.Panel", "fields": {"colour": 1}}]}]})",
         {"Bad/T.prefab.json: at /children/0/components/0/fields/colour: unknown field"}},
    };
    // Gives the malformed asset row a texture that exists but lacks the RTEX header. The
    // template's error then has to include the texture's own message.
    Write("Bad/Icon.tex", "GIF89a");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path is used in each round, which works because a failed load leaves nothing in
        // the cache. A template without a "name" is named after the file, hence the object "T" in
        // one of the messages.
        Write("Bad/T.prefab.json", c.content);
        std::string err = LoadError("Bad/T", ResourceType::Template);
        for (const auto& e : c.expected) EXPECT_THAT(err, HasSubstr(e));
    }
    // Nothing of the failed builds reached the scene, and nothing woke.
    EXPECT_EQ(engine::SceneManager::GetActiveScene().rootCount(), 0);
    EXPECT_EQ(g_awakeCount, 0);
    // A malformed file is not remembered: once fixed, it loads.
    Write("Bad/T.prefab.json", R"({"name": "Fixed"})");
    auto fixed = Resources::Load<GameObject>("Bad/T");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->name(), "Fixed");
}

TEST_F(ResourcesTest, MalformedAssetsOfEveryTypeThrowNamingTheFile) {
    const struct {
        const char* file;
        std::string content;
        const char* path;
        // The places can be counted. The JSON text of D has 8 characters, so the error is at
        // column 9. The header of X takes 7 bytes for its first line and 41 for the second, so
        // pixels start at byte 48, where 1 * 1 * 4 bytes are needed.
        const char* expected;
    } cases[] = {
        {"Bad/D.asset.json", "{\"Svn\": ", "Bad/D", "Bad/D.asset.json: line 1, column 9"},
        {"Bad/W.wav", "RIFF\x04\x00\x00\x00WAVE", "Bad/W", "Bad/W.wav: byte 0: not a WAVE file"},
        {"Bad/X.tex", "RTEX 1\n{\"width\":1,\"height\":1,\"format\":\"RGBA32\"}\n\x01", "Bad/X",
         "Bad/X.tex: byte 48: a 1 x 1 RGBA32 texture needs 4 pixel bytes, found 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file, c.content);
        EXPECT_THAT(LoadError(c.path), HasSubstr(c.expected));
    }
    // A typed data object with a field of the wrong type.
    Write("Bad/C.asset.json", R"({"$type": "Halcyra.ChannelData", "Svn": "120"})");
    // LoadError is no help here: it loads without a C++ type and returns just the message, while
    // this case needs ChannelData and the exception's source().
    try {
        Resources::Load<ChannelData>("Bad/C");
        // Reached only when the load does not throw; without it such a run would pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ResourceError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Bad/C.asset.json: at /Svn: expected a 32-bit integer, found a string"));
        EXPECT_EQ(e.source(), "Bad/C.asset.json");
    }
    // An unreadable file (a folder with a resource's name) is absent, not an error.
    fs::create_directories(root_ / "Bad/Dir.txt");
    EXPECT_EQ(Resources::Load("Bad/Dir"), nullptr);
}

}  // namespace
