// PersistentDataMgr: defaults, the key prefix, the password kept only in the protected storage,
// DeleteAll, and values across a restart.

#include <string>

#include <gtest/gtest.h>

#include "core/PersistentDataMgr.h"
#include "engine/Preferences.h"
#include "engine/SecureStorage.h"
#include "util_test_env.h"

namespace {

using coretest::EngineEnv;
using coretest::ReadFile;
using engine::Preferences;
using engine::SecureStorage;
namespace fs = std::filesystem;

// Checks where PersistentDataMgr puts its values by writing through it and reading back through
// the layer below: Preferences for ordinary keys, SecureStorage for the password key, and the
// preferences file itself for what reached the disk. The reverse is used too, with a value planted
// in Preferences and then read through the manager. The manager is called through static
// functions, so the key prefix and the password key name are shared settings that a test changes
// for the calls after it. The engine is started before each test body, and one test restarts it to
// tell stored values from cached ones.
class PrefsTest : public EngineEnv {
protected:
    void SetUp() override {
        EngineEnv::SetUp();
        StartEngine();
    }
    // Lets a test search the raw file text, which shows a leaked secret even if the key lookups
    // hide it.
    fs::path PrefsFile() const { return root_ / "persistent" / Preferences::kFileName; }
};

TEST_F(PrefsTest, AbsentKeysGiveTheDefaults) {
    EXPECT_EQ(PersistentDataMgr::GetInt("never"), 0);
    EXPECT_EQ(PersistentDataMgr::GetInt("never", -1), -1);
    EXPECT_EQ(PersistentDataMgr::GetFloat("never"), 0.0f);
    EXPECT_EQ(PersistentDataMgr::GetFloat("never", 2.5f), 2.5f);
    EXPECT_EQ(PersistentDataMgr::GetString("never"), "");
    EXPECT_EQ(PersistentDataMgr::GetString("never", "en"), "en");
    EXPECT_FALSE(PersistentDataMgr::HasKey("never"));
    // The password key takes another storage path than the keys above, so its default is checked
    // separately.
    EXPECT_EQ(PersistentDataMgr::GetString(PersistentDataMgr::passwordKey(), "none"), "none");
}

TEST_F(PrefsTest, ValuesGoToTheStoreUnderTheirOwnKeys) {
    PersistentDataMgr::SetInt("SvnVersionKey", 120);
    PersistentDataMgr::SetFloat("Volume", 0.75f);
    PersistentDataMgr::SetString("SelectLanguage", "pt");
    // Reading through Preferences bypasses the manager, so a prefix or renaming applied the same
    // way on write and read could not go unnoticed.
    EXPECT_EQ(Preferences::GetInt("SvnVersionKey"), 120);  // the prefix is empty: keys unchanged
    EXPECT_EQ(Preferences::GetFloat("Volume"), 0.75f);
    EXPECT_EQ(Preferences::GetString("SelectLanguage"), "pt");
    EXPECT_EQ(PersistentDataMgr::GetInt("SvnVersionKey", 5), 120);
    PersistentDataMgr::SetInt("SvnVersionKey", 121);  // replaces
    EXPECT_EQ(PersistentDataMgr::GetInt("SvnVersionKey"), 121);
    PersistentDataMgr::DeleteKey("SvnVersionKey");
    EXPECT_FALSE(PersistentDataMgr::HasKey("SvnVersionKey"));
    // The default 9 differs from both stored numbers, 120 and 121, so a value left behind by
    // DeleteKey would show.
    EXPECT_EQ(PersistentDataMgr::GetInt("SvnVersionKey", 9), 9);
}

TEST_F(PrefsTest, APrefixIsPutInFrontOfEveryKey) {
    PersistentDataMgr::SetVersion("v2_");
    PersistentDataMgr::SetString("Account", "alice");
    PersistentDataMgr::SetString("Password", "s3cret");
    EXPECT_EQ(Preferences::GetString("v2_Account"), "alice");
    EXPECT_FALSE(Preferences::HasKey("Account"));
    // The prefix applies in the protected storage as well: with v2_ set, Password is kept there as
    // v2_Password.
    EXPECT_EQ(SecureStorage::Get("v2_Password").value_or(""), "s3cret");
    EXPECT_EQ(PersistentDataMgr::GetString("Account"), "alice");
    PersistentDataMgr::SetVersion("");
    // With the prefix empty again the lookup is for plain Account, which was not written here, so
    // the result is the default and not alice.
    EXPECT_EQ(PersistentDataMgr::GetString("Account"), "");
}

TEST_F(PrefsTest, PasswordLivesOnlyInTheProtectedStorage) {
    EXPECT_EQ(PersistentDataMgr::passwordKey(), "Password");
    EXPECT_EQ(PersistentDataMgr::accountKey(), "Account");
    EXPECT_EQ(PersistentDataMgr::autoTypeKey(), "LoginType");
    PersistentDataMgr::SetString(PersistentDataMgr::passwordKey(), "s3cret");
    PersistentDataMgr::Save();
    EXPECT_FALSE(Preferences::HasKey("Password"));
    EXPECT_EQ(PersistentDataMgr::GetString("Password"), "s3cret");
    EXPECT_TRUE(PersistentDataMgr::HasKey("Password"));
    // Save has run by now, so this looks at the text on disk and not just at the keys in memory.
    EXPECT_EQ(ReadFile(PrefsFile()).find("s3cret"), std::string::npos);
    PersistentDataMgr::DeleteKey("Password");
    EXPECT_FALSE(PersistentDataMgr::HasKey("Password"));
    EXPECT_FALSE(SecureStorage::Has("Password"));
}

TEST_F(PrefsTest, ARenamedPasswordKeyIsProtectedToo) {
    PersistentDataMgr::set_passwordKey("Pwd");
    PersistentDataMgr::SetString("Pwd", "renamed");
    PersistentDataMgr::Save();
    EXPECT_FALSE(Preferences::HasKey("Pwd"));
    EXPECT_EQ(SecureStorage::Get("Pwd").value_or(""), "renamed");
    EXPECT_EQ(PersistentDataMgr::GetString("Pwd"), "renamed");
    // The old name is an ordinary key again.
    PersistentDataMgr::SetString("Password", "plain");
    // Found in the ordinary store, which shows that protection follows the configured key name and
    // not the literal text Password.
    EXPECT_EQ(Preferences::GetString("Password"), "plain");
}

TEST_F(PrefsTest, APasswordFoundInThePlainStoreIsMovedOver) {
    Preferences::SetString("Password", "legacy");
    // This first query does the move: after it the plain store no longer has the key, while the
    // manager still returns the old text.
    EXPECT_TRUE(PersistentDataMgr::HasKey("Password"));
    EXPECT_FALSE(Preferences::HasKey("Password"));
    EXPECT_EQ(PersistentDataMgr::GetString("Password"), "legacy");
    EXPECT_EQ(ReadFile(PrefsFile()).find("legacy"), std::string::npos);
}

TEST_F(PrefsTest, DeleteAllRemovesEveryKeyWhateverItsPrefix) {
    // Written past the manager and without a prefix, so a DeleteAll that removed just the keys
    // starting with p_ would leave it behind.
    Preferences::SetString("IAP_TransactionData", "kept directly by another part");
    PersistentDataMgr::SetVersion("p_");
    PersistentDataMgr::SetInt("RunningKey", 1);
    PersistentDataMgr::SetString("Password", "s3cret");
    PersistentDataMgr::DeleteAll();
    EXPECT_FALSE(Preferences::HasKey("IAP_TransactionData"));
    EXPECT_FALSE(Preferences::HasKey("p_RunningKey"));
    EXPECT_FALSE(PersistentDataMgr::HasKey("Password"));
    EXPECT_FALSE(SecureStorage::Has("p_Password"));
}

TEST_F(PrefsTest, ValuesSurviveARestart) {
    PersistentDataMgr::SetInt("DeviceTimeStampKey", -1);
    // The largest 32-bit signed value, which would change if the number were stored as a float on
    // the way.
    PersistentDataMgr::SetInt("SvnVersionKey", 2147483647);
    // 0.1 has no exact binary form, so the exact comparison after the restart holds only if the
    // stored form keeps full float precision.
    PersistentDataMgr::SetFloat("Ratio", 0.1f);
    PersistentDataMgr::SetString("SelectLanguage", "es");
    // A non-ASCII letter, a line break and quotes exercise the escaping of the stored text.
    PersistentDataMgr::SetString("Note", "línea 1\n\"quoted\"");
    PersistentDataMgr::SetString("Password", "s3cret");
    PersistentDataMgr::Save();

    RestartEngine();
    // The default is 5, so a lost key cannot pass for the stored -1.
    EXPECT_EQ(PersistentDataMgr::GetInt("DeviceTimeStampKey", 5), -1);
    EXPECT_EQ(PersistentDataMgr::GetInt("SvnVersionKey"), 2147483647);
    EXPECT_EQ(PersistentDataMgr::GetFloat("Ratio"), 0.1f);
    EXPECT_EQ(PersistentDataMgr::GetString("SelectLanguage"), "es");
    EXPECT_EQ(PersistentDataMgr::GetString("Note"), "línea 1\n\"quoted\"");
    EXPECT_EQ(PersistentDataMgr::GetString("Password"), "s3cret");
    EXPECT_FALSE(Preferences::HasKey("Password"));
}

}  // namespace
