// Script file loading with real LuaJIT: the search paths, the manifest lookup of built-in
// scripts read through the asset package (require and DoFile, chunk names, the not-found
// texts), and the downloaded script configs in "ConfigCache" (MD5 check against "Version.txt",
// deciphering under the script-file key, names that would leave the folder).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>

#include "core/LuaException.h"
#include "core/IGameModuleManager.h"
#include "hotupdate/LuaFileUtils.h"
#include "core/LuaModule.h"
#include "engine/Resources.h"
#include "lang_fixture.h"
#include "no_modules.h"
#include "lua/State.h"
#include "net/Packet.h"
#include "root/RadavClientBoot.h"

namespace {

// The Lua host, the log uploads and localisation reach the subsystems as in the app.
[[maybe_unused]] const bool kRootServices = (InstallRootServices(), true);

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace langtest;

// Script sources are read straight from the source tree, so the tests exercise the files as they
// are checked in.
const fs::path kScripts = SourceDir() / "tests/src/core/scripts/load";
// Sixteen characters, the length the shipped key is held to below. SetUp writes it into the
// settings and StoreConfig enciphers with it by default, so both sides agree unless a test names
// another key.
constexpr const char* kTestKey = "TESTKEY0TESTKEY1";

std::string Script(const std::string& relative) { return ReadFile(kScripts / relative); }

// Gives a test a fresh Lua state whose file reader is the LuaFileUtils singleton, a known cipher
// key in the settings, and helpers to plant and run downloaded configs.
class ScriptLoadTest : public LangEnv {
protected:
    void SetUp() override {
        LangEnv::SetUp();
        auto& utils = LuaFileUtils::Instance();
        // The Lua host's three folders, in its order.
        utils.AddSearchPath("Assets/Scripts_lua");
        // The order is significant: a script present in two folders is taken from the one added
        // first. LuaFileUtils is a singleton and the first test compares the whole list, so no
        // other path may be present when a test begins.
        utils.AddSearchPath("Assets/ScriptFramework/Lua");
        utils.AddSearchPath("Assets/Slots");
        state_ = std::make_unique<lua::State>();
        // DoFile and require both fetch their text through this reader, which is how the manifest
        // lookup comes into play for them.
        state_->SetFileReader([](const std::string& name) { return LuaFileUtils::Instance().ReadFile(name); });
        // The JSON is put together by hand, so the key must hold no character that JSON would need
        // escaped.
        WriteResource("Data/ScriptFileSettings.asset.json", std::string(R"({"ScriptFileKey":")") + kTestKey + "\"}");
    }
    void TearDown() override {
        // The Lua state closes before the base class takes its environment down, so nothing run
        // while closing meets a half-removed one.
        state_.reset();
        LangEnv::TearDown();
    }

    // Evaluates a Lua expression and returns it as text. The chunk is wrapped in tostring, so it
    // must be an expression and not a statement, and an unset global comes back as "nil" rather
    // than as an empty string.
    std::string GlobalString(const std::string& chunk) {
        state_->DoString("__probe = tostring(" + chunk + ")", "=probe");
        lua_State* L = state_->L();
        lua_getglobal(L, "__probe");
        // The pointer from lua_tostring belongs to Lua and may go stale once the value is popped,
        // so the text is copied into v first.
        std::string v = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return v;
    }

    // A downloaded config as the download manager stores it: enciphered under key, with
    // (unless entryMd5 is given) its true MD5 in the local "Version.txt".
    void StoreConfig(const std::string& name, const std::string& plain, const std::string& key = kTestKey,
                     std::optional<std::string> entryMd5 = std::nullopt) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(plain.data());
        Corlanix::TCP::Bytes cipher =
            Corlanix::TCP::Packet::Encrypt(key, std::span<const std::uint8_t>(data, plain.size()), 0, static_cast<int>(plain.size()));
        // Built from the iterator range and not from a C string, so zero bytes in the cipher text
        // are kept.
        const std::string stored(cipher.begin(), cipher.end());
        WriteFile(Persistent() / "ConfigCache" / (name + ".lua"), stored);
        // The digest covers the enciphered bytes on disk, not the plain text. A file under a wrong
        // key can therefore pass the MD5 check and fail later, in deciphering.
        versionEntries_[name] = entryMd5 ? *entryMd5 : ScriptFramework::Util::md5(stored);
        // The version file is rewritten from the full map, so configs stored earlier in the same
        // test keep their entries. Entries are keyed by the name without ".lua", beside the
        // "Version" field.
        nlohmann::json doc = versionEntries_;
        doc["Version"] = "3";
        WriteFile(Persistent() / "ConfigCache" / "Version.txt", doc.dump());
    }

    // What the Lua host's DoDownloadFile does with the reader.
    void DoDownloadFile(const std::string& fileName) {
        // An empty optional means the file was refused by the MD5 check and nothing runs. Refused
        // names, a missing key and cipher failures come out as exceptions and pass through here.
        std::optional<std::string> plain = LuaFileUtils::ReadCheckedDownloadScript(fileName);
        if (!plain) return;
        // The "@" marks the chunk name as a file name for Lua, so errors read "shop_bad.lua:2:
        // ..." instead of quoting the source text.
        state_->DoString(*plain, "@" + fileName);
    }

    std::unique_ptr<lua::State> state_;
    // What the next StoreConfig call writes to "Version.txt". Tests that tamper with the file on
    // disk leave this map as it was.
    std::map<std::string, std::string> versionEntries_;
};

TEST_F(ScriptLoadTest, SearchPathsAreNormalisedAndKeptOnce) {
    auto& utils = LuaFileUtils::Instance();
    utils.AddSearchPath("Assets\\Scripts_lua\\");  // the same folder again, written otherwise
    utils.AddSearchPath("Extra/Folder/");
    utils.AddSearchPath("Extra/Folder");
    // Six calls, three of them in SetUp, leave four patterns. Backslashes become slashes and the
    // trailing one is dropped before comparing, and a repeated folder keeps its first position.
    EXPECT_EQ(utils.SearchPaths(), (std::vector<std::string>{"Assets/Scripts_lua/?.lua", "Assets/ScriptFramework/Lua/?.lua",
                                                              "Assets/Slots/?.lua", "Extra/Folder/?.lua"}));
}

TEST_F(ScriptLoadTest, FindFileAsksTheManifestsInSearchPathOrder) {
    // "both.lua" is listed in two folders so that the search order decides which one is found.
    AddBundle({{"Assets/Scripts_lua/Main.lua", "x = 1"},
               {"Assets/Scripts_lua/both.lua", "return 'game'"},
               {"Assets/Slots/both.lua", "return 'slots'"},
               {"Assets/Slots/reels/reel.lua", "return 'slots'"}});
    // A file on disk (under the working folder, where the patterns would reach it) that no
    // manifest lists is not found.
    const fs::path oldCwd = fs::current_path();
    // The search patterns are relative, so moving the working folder puts disk_only.lua exactly
    // where a plain disk read would find it. The folder is process-wide state and is put back
    // after the loop.
    fs::current_path(root_);
    WriteFile(root_ / "Assets/Scripts_lua/disk_only.lua", "return 1");
    // An absent path means not found. The empty name is a case of its own: it yields an empty
    // path, not an absent one.
    struct Case {
        std::string name;
        std::optional<std::string> path;
    } cases[] = {
        {"Main.lua", "Assets/Scripts_lua/Main.lua"},
        {"Main", "Assets/Scripts_lua/Main.lua"},
        {"both", "Assets/Scripts_lua/both.lua"},
        {"reels/reel", "Assets/Slots/reels/reel.lua"},
        {"", ""},
        {"disk_only", std::nullopt},
        {"reels/none.lua", std::nullopt},
    };
    // For example "reels/reel" has no entry under the first two folders and matches
    // "Assets/Slots/?.lua" with the name in place of the question mark. "Main.lua" and "Main" give
    // the same path because the extension is taken off before the pattern adds it again.
    for (const auto& c : cases) {
        EXPECT_EQ(LuaFileUtils::Instance().FindFile(c.name), c.path) << c.name;
    }
    fs::current_path(oldCwd);
    // The name asked for was "reels/none.lua", but the message carries it without the extension,
    // followed by the tried paths in search order with a bar before each.
    EXPECT_TRUE(Logged(engine::LogType::Error, "Lua Miss!reels/none>>|Assets/Scripts_lua/reels/none.lua|"
                                               "Assets/ScriptFramework/Lua/reels/none.lua|Assets/Slots/reels/none.lua"));
}

TEST_F(ScriptLoadTest, RequireAndDoFileRunBuiltInScriptsThroughTheManifests) {
    // The scripts are spread over two bundles, so the lookup has to consult more than one
    // manifest.
    AddBundle({{"Assets/Scripts_lua/Main.lua", Script("Main.lua")}, {"Assets/Scripts_lua/ui/login.lua", Script("ui/login.lua")}});
    AddBundle({{"Assets/Slots/reel.lua", "return { folder = 'slots' }"}});
    state_->DoFile("Main.lua");
    EXPECT_EQ(GlobalString("MainRan"), "login");
    // The module a.b is read as a/b and runs as the chunk "@a/b".
    EXPECT_EQ(GlobalString("require('ui.login').source()"), "@ui/login");
    EXPECT_EQ(GlobalString("require('reel').folder"), "slots");
    // The asset handles were given back after reading.
    for (const auto& path : {"Assets/Scripts_lua/Main.lua", "Assets/Scripts_lua/ui/login.lua"}) {
        // This Load takes one reference of its own, so a count of 1 means the reader holds none. A
        // reference kept by the reader would show as a higher count.
        auto handle = morvane::Asset::Load(path, engine::AssetType::Text);
        EXPECT_EQ(handle->referenceCount(), 1) << path;
        handle->Release();
    }
}

TEST_F(ScriptLoadTest, ScriptsNotFoundAndScriptErrors) {
    AddBundle({{"Assets/Scripts_lua/broken.lua", Script("broken.lua")}});
    try {
        state_->DoFile("Missing.lua");
        FAIL() << "DoFile of a missing script ran";
    } catch (const LuaException& e) {
        // DoFile reports the name exactly as passed, extension included. The require case below
        // reports the converted name instead: 'no.such' becomes 'no/such'.
        EXPECT_THAT(e.message(), StartsWith("cannot open Missing.lua"));
    }
    try {
        state_->DoString("require 'no.such'", "=test");
        FAIL() << "require of a missing module succeeded";
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), HasSubstr("no script 'no/such'"));
    }
    try {
        state_->DoString("require 'broken'", "=test");
        FAIL() << "a failing module loaded";
    } catch (const LuaException& e) {
        // The script is found here and fails while running. Its chunk is named after the module,
        // so the position reads "broken:2" without an extension.
        EXPECT_THAT(e.message(), HasSubstr("broken:2: broken module"));
    }
}

// The Lua host itself (its reader and its three search folders under the working folder): the
// folders are read only while no version manifest is loaded; from then on a script that is on
// disk but in no manifest is not found, in whichever folder it lies.
TEST_F(ScriptLoadTest, TheHostReadsTheSearchFoldersOnlyUntilAManifestIsLoaded) {
    const fs::path oldCwd = fs::current_path();
    fs::current_path(root_);
    // The disk and the bundle version of Main.lua set Source to different texts, so its value
    // tells which of them ran.
    WriteFile(root_ / "Assets/Scripts_lua/Main.lua", "Source = 'disk'\nfunction Main() end");
    const std::map<std::string, std::string> diskOnly = {
        {"game_only", "Assets/Scripts_lua"}, {"binding_only", "Assets/ScriptFramework/Lua"}, {"slots_only", "Assets/Slots"}};
    // A script returns its own name, so the result of require shows directly that the right file
    // was read.
    for (const auto& [name, folder] : diskOnly) WriteFile(root_ / folder / (name + ".lua"), "return '" + name + "'");
    NoModules registry;
    // Builds a new host per call. The first is initialised before any manifest exists and the
    // second after AddBundle, and that difference is what the test compares.
    auto host = [&] {
        auto module = std::make_shared<LuaModule>();
        EXPECT_TRUE(module->Initialize(registry));
        return module;
    };
    // Evaluates an expression in the host's own Lua state. The fixture's state_ is a separate one
    // and would not see the host's globals.
    auto run = [](LuaModule& module, const std::string& chunk) {
        module.lua()->DoString("__probe = tostring(" + chunk + ")", "=probe");
        return module.lua()->Get("__probe").As<std::string>();
    };
    {
        // No manifest yet: the development road, straight from the folders.
        auto module = host();
        EXPECT_EQ(run(*module, "Source"), "disk");
        for (const auto& [name, folder] : diskOnly) EXPECT_EQ(run(*module, "require('" + name + "')"), name) << folder;
        module->OnRelease();
    }
    AddBundle({{"Assets/Scripts_lua/Main.lua", "Source = 'bundle'\nfunction Main() end"},
               {"Assets/Scripts_lua/listed.lua", "return 'listed'"}});
    // Drops messages from the first host, so the misses checked below come from the second.
    ClearMessages();
    auto module = host();
    EXPECT_EQ(run(*module, "Source"), "bundle") << "the listed Main.lua, not the one on disk";
    EXPECT_EQ(run(*module, "require('listed')"), "listed");
    for (const auto& [name, folder] : diskOnly) {
        SCOPED_TRACE(folder);
        // pcall turns the failure into a value and select(2, ...) picks the error text, which find
        // searches literally because of its last argument. Had require succeeded, the second value
        // would be the module's name, the search would give nil and the probe "false".
        EXPECT_EQ(run(*module, "select(2, pcall(require, '" + name + "')):find('no script', 1, true) ~= nil"), "true");
        // The listed paths are the three folders once each, although SetUp registered them before
        // the host was started.
        EXPECT_TRUE(Logged(engine::LogType::Error, "Lua Miss!" + name + ">>|Assets/Scripts_lua/" + name + ".lua|Assets/ScriptFramework/Lua/" +
                                                       name + ".lua|Assets/Slots/" + name + ".lua"));
    }
    try {
        module->lua()->DoFile("game_only.lua");
        ADD_FAILURE() << "an unlisted script ran";
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), StartsWith("cannot open game_only.lua"));
    }
    module->OnRelease();
    fs::current_path(oldCwd);
}

TEST_F(ScriptLoadTest, DownloadedConfigRunsWhenItsMd5MatchesVersionFile) {
    StoreConfig("shop_config", Script("shop_config.lua"));
    DoDownloadFile("shop_config.lua");
    EXPECT_EQ(GlobalString("ShopConfig.price"), "12");
    EXPECT_EQ(GlobalString("ShopConfig.source"), "@shop_config.lua");

    // Errors of a downloaded config carry the name the caller passed.
    StoreConfig("shop_bad", Script("shop_bad.lua"));
    try {
        DoDownloadFile("shop_bad.lua");
        FAIL() << "a failing config ran cleanly";
    } catch (const LuaException& e) {
        EXPECT_THAT(e.message(), HasSubstr("shop_bad.lua:2: config failed"));
    }
}

TEST_F(ScriptLoadTest, DownloadedConfigThatDoesNotMatchIsNotRun) {
    // A counter instead of a flag: all cases share one Lua state, so a final value of 1 shows that
    // the refused cases never ran and the good one ran once.
    const std::string plain = "Ran = (Ran or 0) + 1";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"wrong MD5 entry", [&] { StoreConfig("cfg", plain, kTestKey, std::string(32, '0')); }},
        {"upper-case MD5 entry", [&] {
             StoreConfig("cfg", plain);
             // The first call put the true digest in versionEntries_, and this one stores it again
             // in capitals. The comparison is thus held to be case-sensitive.
             StoreConfig("cfg", plain, kTestKey, [&] {
                 std::string up = versionEntries_["cfg"];
                 // toupper is undefined for negative values other than EOF, hence the cast to
                 // unsigned char.
                 for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 return up;
             }());
         }},
        {"file changed after the check", [&] {
             StoreConfig("cfg", plain);
             WriteFile(Persistent() / "ConfigCache/cfg.lua", ReadFile(Persistent() / "ConfigCache/cfg.lua") + "x");
         }},
        {"no entry", [&] {
             StoreConfig("cfg", plain);
             WriteFile(Persistent() / "ConfigCache/Version.txt", R"({"Version":"3"})");
         }},
        {"no version file", [&] {
             StoreConfig("cfg", plain);
             fs::remove(Persistent() / "ConfigCache/Version.txt");
         }},
        {"malformed version file", [&] {
             StoreConfig("cfg", plain);
             WriteFile(Persistent() / "ConfigCache/Version.txt", "{not json");
         }},
    };
    for (const auto& c : cases) {
        // Without this an entry from an earlier case would be written into the next version file.
        // The messages are cleared as well, so the refusal found below belongs to the current
        // case.
        versionEntries_.clear();
        ClearMessages();
        c.prepare();
        // A mismatch is a logged refusal, not an exception, even when the version file is missing
        // or cannot be parsed.
        EXPECT_NO_THROW(DoDownloadFile("cfg.lua")) << c.what;
        EXPECT_EQ(GlobalString("Ran"), "nil") << c.what;
        EXPECT_TRUE(Logged(engine::LogType::Error, "cfg.lua is not run")) << c.what;
    }
    // The matching file does run.
    StoreConfig("cfg", plain);
    DoDownloadFile("cfg.lua");
    EXPECT_EQ(GlobalString("Ran"), "1");
}

TEST_F(ScriptLoadTest, DownloadedConfigUnderAnotherKeyFailsWithTheCipherError) {
    // The MD5 entry is right for these bytes, so the check passes and the failure can only come
    // from deciphering under the key in the settings.
    StoreConfig("cfg", "Ran = true", "OTHERKEY0OTHERK1");
    EXPECT_THROW(DoDownloadFile("cfg.lua"), Corlanix::TCP::CipherError);
    EXPECT_EQ(GlobalString("Ran"), "nil");
    // No key setting: a clear error, nothing run.
    StoreConfig("cfg", "Ran = true");
    fs::remove(root_ / "resources/Data/ScriptFileSettings.asset.json");
    // The first half of the test has already read the setting. Resetting the resources keeps a
    // loaded copy from answering for the removed file.
    engine::Resources::Reset();
    try {
        DoDownloadFile("cfg.lua");
        FAIL() << "ran without a key";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("Data/ScriptFileSettings"));
    }
    EXPECT_EQ(GlobalString("Ran"), "nil");
}

TEST_F(ScriptLoadTest, ReadDownloadFileReadsOneFileAndRefusesEscapingNames) {
    // The length is given because the text starts with a zero byte: two control bytes and six
    // letters make 8, where a plain C string would end up empty.
    WriteFile(Persistent() / "ConfigCache/shop.lua", std::string("\x00\x01stored", 8));
    // The raw reader returns the stored bytes unchanged and needs no version file, as none is
    // written in this test. The name works with or without ".lua".
    EXPECT_EQ(LuaFileUtils::ReadDownloadFile("shop"), std::string("\x00\x01stored", 8));
    EXPECT_EQ(LuaFileUtils::ReadDownloadFile("shop.lua"), std::string("\x00\x01stored", 8));
    // A file beside the folder that an escaping name would reach.
    WriteFile(Persistent() / "secret.lua", "outside");
    // The file exists, so refusing "sub/inner" has to come from the name itself and not from a
    // failed open.
    WriteFile(Persistent() / "ConfigCache/sub/inner.lua", "inner");
    // Some names turn bad only once ".lua" is taken off: "...lua" leaves ".." and ".lua" leaves
    // nothing. The name with a zero byte needs its explicit length of 5 to keep the part after it.
    const std::vector<std::string> names = {"../secret", "../secret.lua", "..", "...lua", "sub/inner", "/etc/passwd", "..\\secret",
                                            (Persistent() / "secret").string(), std::string("sh\0op", 5), "", ".lua"};
    for (const std::string& name : names) {
        EXPECT_THROW(LuaFileUtils::ReadDownloadFile(name), std::invalid_argument) << name;
        EXPECT_THROW(LuaFileUtils::ReadCheckedDownloadScript(name), std::invalid_argument) << name;
    }
    try {
        LuaFileUtils::ReadDownloadFile("absent");
        FAIL() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        // A missing file raises a runtime_error, which callers can tell from the invalid_argument
        // of a refused name, since neither type derives from the other.
        EXPECT_THAT(e.what(), HasSubstr("ConfigCache/absent.lua"));
    }
}

TEST_F(ScriptLoadTest, ShippedScriptFileKeyIsASettingOfSixteenCharacters) {
    const std::string text = ReadFile(SourceDir() / "assets/Resources/Data/ScriptFileSettings.asset.json");
    nlohmann::json doc = nlohmann::json::parse(text);
    // Stops the test here if the key is missing or no string, because the conversion on the next
    // line would throw.
    ASSERT_TRUE(doc["ScriptFileKey"].is_string());
    const std::string key = doc["ScriptFileKey"];
    EXPECT_EQ(key.size(), 16u);
    EXPECT_TRUE(Corlanix::TCP::Packet::IsValidKey(key));
    // The reader takes the key from the setting it finds.
    EXPECT_EQ(LuaFileUtils::ScriptFileKey(), kTestKey);
}

}  // namespace

namespace {

// The recorded name is the part after the first "Scripts_lua" folder, with slashes of either kind
// turned into dots and ".lua" removed wherever it occurs. So "a.lua/b.lua" gives "a.b", while a
// second "Scripts_lua" further down stays in the name.
TEST(ScriptLoadWatcher, ChangedFilesAreRecordedByScriptName) {
    struct Case {
        const char* fullPath;
        const char* recorded;  // nullptr: nothing
    } cases[] = {
        {"/app/data/Scripts_lua/ui/login.lua", "ui.login"},
        {"C:\\app\\data\\Scripts_lua\\ui\\login.lua", "ui.login"},
        {"/app/data/Scripts_lua/Main.lua", "Main"},
        {"/app/Scripts_lua/a.lua/b.lua", "a.b"},
        {"/app/Scripts_lua/x/Scripts_lua/y.lua", "x.Scripts_lua.y"},
        {"/app/other/login.lua", nullptr},
        {"/app/Scripts_lua/", nullptr},
    };
    for (const auto& c : cases) {
        // The set is static and would carry names from one case into the next.
        LuaFileWatcher::_changedFiles.clear();
        LuaFileWatcher::LuaFileOnChanged(c.fullPath);
        if (c.recorded) {
            EXPECT_EQ(LuaFileWatcher::_changedFiles, std::set<std::string>{c.recorded}) << c.fullPath;
        } else {
            EXPECT_TRUE(LuaFileWatcher::_changedFiles.empty()) << c.fullPath;
        }
    }
    // The last case recorded nothing, so the set is empty here, and reporting the same file twice
    // leaves a single name.
    LuaFileWatcher::LuaFileOnChanged("/app/Scripts_lua/ui/login.lua");
    LuaFileWatcher::LuaFileOnChanged("/app/Scripts_lua/ui/login.lua");
    EXPECT_EQ(LuaFileWatcher::_changedFiles.size(), 1u);
    LuaFileWatcher::Reload();
    LuaFileWatcher::_changedFiles.clear();
}

}  // namespace
