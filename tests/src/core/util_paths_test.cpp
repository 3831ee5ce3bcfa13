// App folders, file-name guarding, the version-information address and MD5 digests.

#include <string>

#include <gtest/gtest.h>

#include "core/PersistentDataMgr.h"
#include "core/SceneUtils.h"
#include "core/Util.h"
#include "engine/GameObject.h"
#include "engine/Preferences.h"
#include "engine/Scene.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using coretest::WriteFile;
using engine::Preferences;
using ScriptFramework::Util;

// Checks the paths, addresses and digests that Util builds, using a temporary folder tree and an
// engine started on it. SetUp writes the settings before the start, and Root() gives the expected
// prefixes. VersionUrlTest inherits the same setup and adds a channel file in each test, then
// follows how stored preferences change the address. The later tests step or restart the engine,
// because scene changes and the editor check depend on its state.
class UtilTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        WriteSettings();
        StartEngine();
    }
    // Returns the folder without a trailing slash, so each expected value has to show where Util
    // adds one.
    std::string Root(const char* sub) const { return (root_ / sub).string(); }
};

TEST_F(UtilTest, FoldersOfThePhonePlayer) {
    // Folder results end with a slash, while paths to a single bundle do not. The local lookup by
    // name adds ".assetbundle", and the two engine bundle lookups leave the name as it is.
    // AppContentPath() without an argument must equal the call with false, which includes the
    // platform folder.
    const std::pair<std::string, std::string> expected[] = {
        {Util::DataPath(), Root("persistent") + "/scriptframework/"},
        {Util::AssetDirectory(), Root("persistent") + "/scriptframework/"},
        {Util::LanguageDirectory(), Root("persistent") + "/scriptframework/CSLanguage/"},
        {Util::BundleDirectory(), Root("persistent") + "/Bundles/"},
        {Util::AppContentPath(), Root("streaming") + "/android/"},
        {Util::AppContentPath(false), Root("streaming") + "/android/"},
        {Util::AppContentPath(true), Root("streaming") + "/"},
        {Util::StreamingBundleDirectory(), Root("streaming") + "/android/zip/ab/"},
        {Util::TempCachePath(), Root("temporary") + "/scriptframework/"},
        {Util::CacheFilePath(), Root("temporary") + "/scriptframework/CacheFile/"},
        {Util::GetBundleLocalPathByName("ui/login"), Root("persistent") + "/Bundles/ui/login.assetbundle"},
        {Util::GetEngineBundleLocalPath("ui/login"), Root("persistent") + "/Bundles/ui/login"},
        {Util::GetEngineBundleStreamingPath("android"), Root("streaming") + "/android/zip/ab/android"},
    };
    for (const auto& [actual, wanted] : expected) EXPECT_EQ(actual, wanted);
}

TEST_F(UtilTest, WindowsPlayerUsesTheFixedDataFolder) {
    // The platform changes after the engine has started, so the paths must be worked out from the
    // current platform. Only the data folder and what lies below it become fixed; the cache stays
    // in the temporary folder.
    engine::Application::SetPlatform(engine::RuntimePlatform::WindowsPlayer);
    EXPECT_EQ(Util::DataPath(), "C:/ProgramData/Yarrowhall/");
    EXPECT_EQ(Util::LanguageDirectory(), "C:/ProgramData/Yarrowhall/CSLanguage/");
    EXPECT_EQ(Util::TempCachePath(), Root("temporary") + "/scriptframework/");
}

TEST_F(UtilTest, FileNamesFromOutsideStayInTheirFolder) {
    struct Case {
        const char* name;
        bool subfolders;
        bool ok;
    };
    // Only a whole ".." component is refused, so "..a" and "a.." pass, while "a/.." fails although
    // it would not leave the folder. "a/b" fails just because subfolders are off. A backslash is
    // refused even when they are on.
    const Case cases[] = {
        {"20260314", false, true},   {"a.txt", false, true},     {"..a", false, true},
        {"a..", false, true},        {"ui/login", true, true},   {"./x", true, true},
        {"", false, false},          {"..", false, false},       {"../x", true, false},
        {"a/../../x", true, false},  {"a/..", true, false},      {"/etc/passwd", true, false},
        {"a/b", false, false},       {"a\\b", true, false},      {"..\\x", true, false},
    };
    for (const auto& c : cases) {
        if (c.ok) {
            EXPECT_NO_THROW(Util::CheckFileName(c.name, c.subfolders)) << c.name;
        } else {
            EXPECT_THROW(Util::CheckFileName(c.name, c.subfolders), std::invalid_argument) << c.name;
        }
    }
    // The explicit length of 3 keeps the NUL inside the view; built from the plain literal, the
    // view would end after "a" and the name would be valid.
    EXPECT_THROW(Util::CheckFileName(std::string_view("a\0b", 3), true), std::invalid_argument);
    // The bundle lookup applies the guard itself, so its callers need not check the name first.
    EXPECT_THROW(Util::GetBundleLocalPathByName("../../secret"), std::invalid_argument);
    // The table above already covers the throw for this name; here the message must also quote it,
    // so that a log shows what was refused.
    try {
        Util::CheckFileName("../x", true);
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("\"../x\""), std::string::npos) << e.what();
    }
}

// ---- version-information address ----

class VersionUrlTest : public UtilTest {};

TEST_F(VersionUrlTest, BuiltInAddressWithChannelAndBranch) {
    // With an empty branch the underscore is left out as well: "2011", not "2011_".
    WriteChannel("2011", "");
    EXPECT_EQ(Util::NewUpdateInfoUrl(),
              "https://api.test.example/version/upgrade/client_update_config?channel=2011");
    // The logged text is matched as a substring that stops before the query, so this says nothing
    // about the channel part.
    EXPECT_TRUE(HasMessageContaining(engine::LogType::Log,
                                     "hotUpdateInfoUrl = https://api.test.example/version/upgrade/client_update_config"));
}

TEST_F(VersionUrlTest, BranchIsAppendedToTheChannel) {
    WriteChannel("2011", "beta");
    EXPECT_EQ(Util::NewUpdateInfoUrl(),
              "https://api.test.example/version/upgrade/client_update_config?channel=2011_beta");
}

TEST_F(VersionUrlTest, StoredReplacementIsUsedWhileTheCountLasts) {
    WriteChannel("2011");
    PersistentDataMgr::SetString("NewUpdateURLProtocolKey", "http");
    PersistentDataMgr::SetString("NewUpdateURLHostKey", "127.0.0.1:8080");
    PersistentDataMgr::SetString("NewUpdateURLPathKey", "alt/path");
    // Each use of the replacement takes one off the count: the first call leaves 1, the second
    // leaves 0, and the third returns the built-in address and keeps 0 instead of going to -1.
    PersistentDataMgr::SetInt("NewUpdateURLValidCount", 2);
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "http://127.0.0.1:8080/alt/path?channel=2011");
    // The count is written through PersistentDataMgr but read from Preferences, which shows that
    // the decrement was really stored.
    EXPECT_EQ(Preferences::GetInt("NewUpdateURLValidCount"), 1);
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "http://127.0.0.1:8080/alt/path?channel=2011");
    EXPECT_EQ(Preferences::GetInt("NewUpdateURLValidCount"), 0);
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "https://api.test.example/version/upgrade/client_update_config?channel=2011");
    EXPECT_EQ(Preferences::GetInt("NewUpdateURLValidCount"), 0);
}

TEST_F(VersionUrlTest, MissingPartsOfTheReplacementFallBackToTheBuiltIns) {
    WriteChannel("2011");
    // Only the scheme is replaced; host and path come from the built-in address. A partial
    // replacement still uses up one count.
    PersistentDataMgr::SetString("NewUpdateURLProtocolKey", "http");
    PersistentDataMgr::SetInt("NewUpdateURLValidCount", 1);
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "http://api.test.example/version/upgrade/client_update_config?channel=2011");
    EXPECT_EQ(Preferences::GetInt("NewUpdateURLValidCount"), 0);
}

TEST_F(VersionUrlTest, CountWithoutAStoredSchemeChangesNothing) {
    WriteChannel("2011");
    // The stored scheme is what switches the replacement on. A host alone is ignored, and the
    // count stays at 1 because nothing was used.
    PersistentDataMgr::SetString("NewUpdateURLHostKey", "127.0.0.1:8080");
    PersistentDataMgr::SetInt("NewUpdateURLValidCount", 1);
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "https://api.test.example/version/upgrade/client_update_config?channel=2011");
    EXPECT_EQ(Preferences::GetInt("NewUpdateURLValidCount"), 1);
}

TEST_F(VersionUrlTest, ReplacementWithoutACountIsIgnored) {
    WriteChannel("2011");
    PersistentDataMgr::SetString("NewUpdateURLProtocolKey", "http");
    PersistentDataMgr::SetString("NewUpdateURLHostKey", "127.0.0.1:8080");
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "https://api.test.example/version/upgrade/client_update_config?channel=2011");
    // A negative count behaves like a missing one and is not reduced further.
    PersistentDataMgr::SetInt("NewUpdateURLValidCount", -3);
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "https://api.test.example/version/upgrade/client_update_config?channel=2011");
    EXPECT_EQ(Preferences::GetInt("NewUpdateURLValidCount"), -3);
}

TEST_F(VersionUrlTest, LocalHotUpdateModeUsesItsOwnAddressAndCountsNothing) {
    WriteChannel("2011");
    // A scheme and a count are stored so that the replacement would apply in normal mode; the
    // local address has to take precedence over it.
    PersistentDataMgr::SetString("NewUpdateURLProtocolKey", "http");
    PersistentDataMgr::SetInt("NewUpdateURLValidCount", 1);
    LocalHotfix::isLocalHotfix = true;
    Util::SetLocalHotfixInfoUrlSource([] { return std::string("http://127.0.0.1:8080/hotupdate/NewUpdate.txt"); });
    // The text from the source is returned as it stands, with no channel query added, and the
    // count is left alone.
    EXPECT_EQ(Util::NewUpdateInfoUrl(), "http://127.0.0.1:8080/hotupdate/NewUpdate.txt");
    EXPECT_EQ(Preferences::GetInt("NewUpdateURLValidCount"), 1);
}

// ---- MD5 ----

TEST_F(UtilTest, Md5OfTextsAgainstKnownVectors) {
    // The lengths matter as well as the texts. 62 bytes plus padding no longer fit one 64-byte
    // block, 80 bytes fill more than one block by themselves, and the empty text is padding only.
    const std::pair<const char*, const char*> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const auto& [text, digest] : vectors) EXPECT_EQ(Util::md5(text), digest) << text;
    // UTF-8 bytes of the text.
    EXPECT_EQ(Util::md5("\xC3\xA9"), Util::md5(std::string("\xC3\xA9")));
    // Unlike CommonUtils::CreateMD5Hash, this digest does not turn non-ASCII characters into "?".
    EXPECT_NE(Util::md5("\xC3\xA9"), Util::md5("?"));
}

TEST_F(UtilTest, Md5OfFiles) {
    const auto dir = root_ / "md5";
    WriteFile(dir / "abc.txt", "abc");
    WriteFile(dir / "empty.bin", "");
    // 300 * 1024 + 7 = 307207 bytes; the extra 7 leave a short last read, so a digest that always
    // took full blocks would differ.
    const std::string big(300 * 1024 + 7, '\x5a');  // several read blocks
    WriteFile(dir / "big.bin", big);
    EXPECT_EQ(Util::md5file((dir / "abc.txt").string()), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Util::md5file((dir / "empty.bin").string()), "d41d8cd98f00b204e9800998ecf8427e");
    // The file digest is compared with the in-memory one, which the known vectors check
    // separately.
    EXPECT_EQ(Util::md5file((dir / "big.bin").string()), Util::md5(big));
    try {
        Util::md5file((dir / "missing.bin").string());
        FAIL() << "no error for a missing file";
    } catch (const std::runtime_error& e) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test;
        // the rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("md5file() fail, error:", 0), 0u) << e.what();
    }
}

// ---- scene helpers and the editor check ----

TEST_F(UtilTest, ClearChildDestroysEveryChild) {
    auto parent = engine::GameObject::Create("parent");
    engine::GameObject::Create("a", parent.get());
    engine::GameObject::Create("b", parent.get());
    engine::GameObject::Create("c", parent.get());
    Util::ClearChild(parent.get());
    // A null parent must be accepted and do nothing.
    Util::ClearChild(nullptr);
    // The children are counted after one engine step, so the test does not require them to be gone
    // as soon as ClearChild returns.
    engine::Engine::Get().Step(0.02f);
    EXPECT_EQ(parent->childCount(), 0);
    EXPECT_TRUE(engine::Object::IsAlive(parent.get()));
}

TEST_F(UtilTest, LoadSceneReplacesTheCurrentScene) {
    auto old = engine::GameObject::Create("old root");
    auto kept = engine::GameObject::Create("kept root");
    // Must come before the load, since it is the only thing that sets this root apart from the
    // other one.
    engine::DontDestroyOnLoad(kept.get());
    SceneUtils::LoadScene("Lobby");
    engine::Engine::Get().Step(0.02f);
    EXPECT_EQ(engine::SceneManager::GetActiveScene().name(), "Lobby");
    // The test still holds a handle to the old root, but that does not keep the object alive in
    // the engine when the scene is replaced.
    EXPECT_FALSE(engine::Object::IsAlive(old.get()));
    EXPECT_TRUE(engine::Object::IsAlive(kept.get()));
}

TEST_F(UtilTest, RuntimeFileCheckOutsideAndInsideTheEditor) {
    // Outside the editor the check passes although none of the files exist yet. The steps below
    // then add one missing piece at a time, so their order matters.
    EXPECT_EQ(Util::CheckRuntimeFile(), 0);
    EXPECT_TRUE(Util::CheckEnvironment());
    RestartEngine(engine::RuntimePlatform::Editor);
    EXPECT_EQ(Util::CheckRuntimeFile(), -1);  // no streaming-assets folder
    // Writing any file creates the folder, which moves the check on to its next condition; the
    // code stays -1 because "files.txt" is still missing.
    WriteFile(root_ / "streaming" / "other.txt", "x");
    EXPECT_EQ(Util::CheckRuntimeFile(), -1);  // no "files.txt"
    WriteFile(root_ / "streaming" / "files.txt", "x");
    EXPECT_EQ(Util::CheckRuntimeFile(), -2);  // no generated wrappers
    // With the streaming list already in place, one file in the generated folder is enough to turn
    // -2 into 0.
    WriteFile(root_ / "data" / "ScriptFramework" / "Generate" / "wrapper.txt", "x");
    EXPECT_EQ(Util::CheckRuntimeFile(), 0);
}

}  // namespace
