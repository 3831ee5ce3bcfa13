// Device identity and the fallback store: the fingerprint's algorithms on a scripted Android
// device and with no Android at all, and the basic JSON store on real files.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/SystemInfo.h"
#include "java/AndroidPlatform.h"
#include "tracking/OvraDeviceFingerprint.h"
#include "tracking/OvraFallbackSimpleStore.h"
#include "tracking_env.h"

using Wexo_SDK::JsonObject;
using Wexo_SDK::JsonValue;
using Wexo_SDK::OvraDeviceFingerprint;
using Wexo_SDK::OvraFallbackSimpleStore;
using Wexo_SDK::SimpleDataType;

namespace {

// A fresh description for each call, so a test can change single fields before installing it. The
// field lengths matter as much as the text: their last digits form the tail of "355796786", the
// string whose hash makes the first half of the pseudo id.
java::AndroidDevice ScriptedDevice() {
    java::AndroidDevice d;
    // Lengths 5, 7, 9, 6, 7, 8, 6.
    d.staticFields[java::AndroidBuildClassName] = {
        {"BOARD", "sdm66"},       {"BRAND", "samsung"},  {"CPU_ABI", "arm64-v8a"},     {"DEVICE", "a52sxq"},
        {"MANUFACTURER", "Samsung"}, {"MODEL", "SM-A528B"}, {"PRODUCT", "a52sxq"}, {"SERIAL", "R58R31ABCDE"},
    };
    d.staticFields[java::AndroidBuildVersionClassName] = {{"RELEASE", "13"}};
    d.androidId = "9774d56d682e549c";
    d.country = "BR";
    return d;
}

// Fixture for tests that read the device through the scripted platform. OvraDeviceFingerprint
// keeps its answers in static state, so the cache is cleared before and after each test; otherwise
// one test's device would answer for the next.
class Fingerprint : public TrackingEnv {
protected:
    void SetUp() override {
        TrackingEnv::SetUp();
        OvraDeviceFingerprint::ClearCache();
    }
    void TearDown() override {
        // Without this, the scripted device would still be installed for later tests, among them
        // the one that needs every Java call to throw.
        java::AndroidPlatform::Uninstall();
        OvraDeviceFingerprint::ClearCache();
        TrackingEnv::TearDown();
    }
};

}  // namespace

TEST(FingerprintAlgorithms, JavaHashesAndUuidText) {
    // The hash is h = 31 * h + unit over UTF-16 code units in 32-bit wrapping arithmetic, not over
    // UTF-8 bytes. The last case is U+00E9 followed by U+1F600, which becomes the surrogates D83D
    // DE00: 233 * 961 + 55357 * 31 + 56832 = 1996812.
    struct Case {
        const char* text;
        std::int32_t hash;
    } cases[] = {{"", 0}, {"a", 97}, {"serial", -905839116}, {"355796786", 1610732340}, {"\xC3\xA9\xF0\x9F\x98\x80", 1996812}};
    for (const auto& c : cases) EXPECT_EQ(OvraDeviceFingerprint::JavaStringHashCode(c.text), c.hash) << c.text;

    // Each 32-bit hash is widened to 64 bits with its sign. 1610732340 is 0x6001d334 and gets
    // leading zeros; -905839116 is 0xca01fdf4 and gets leading f digits, which spill into the
    // fourth group.
    EXPECT_EQ(OvraDeviceFingerprint::JavaUuidToString(1610732340, -905839116), "00000000-6001-d334-ffff-ffffca01fdf4");
    // A negative most significant half shows its sign extension.
    EXPECT_EQ(OvraDeviceFingerprint::JavaUuidToString(-905839116, 0).substr(0, 9), "ffffffff-");
    // Digits keeps the lowest hex digits of the value, as many as the second argument says, and
    // pads with zeros. So -1 cut to 12 digits is twelve times f.
    EXPECT_EQ(OvraDeviceFingerprint::Digits(0, 4), "0000");
    EXPECT_EQ(OvraDeviceFingerprint::Digits(-1, 12), "ffffffffffff");
}

TEST(FingerprintAlgorithms, AnonymousIdsAreThirteenDigits) {
    // Zero is the answer for "no id": a missing uid or an empty salt gives it instead of a number
    // derived from half the input.
    EXPECT_EQ(OvraDeviceFingerprint::DeriveAnonymousIdNumeric(0, "salt"), 0);
    EXPECT_EQ(OvraDeviceFingerprint::DeriveAnonymousIdNumeric(5, ""), 0);
    // A pinned value: a change to the derivation would give existing uid and salt pairs new
    // anonymous ids. The uid is the one ScriptedDeviceGivesAStableId expects from its device.
    EXPECT_EQ(OvraDeviceFingerprint::DeriveAnonymousIdNumeric(6185561824491457423LL, "0f8fad5b-d9cb-469f-a165-70867728950e"), 9527304866748LL);
    // Random input cannot be compared with fixed results, so the loop checks the range only: 10^12
    // to 10^13 - 1, which is exactly thirteen digits without a leading zero. The uid starts at i +
    // 1 because zero would derive 0.
    for (int i = 0; i < 200; ++i) {
        const std::int64_t a = OvraDeviceFingerprint::AllocateRandomAnonymousNumericId();
        ASSERT_GE(a, 1'000'000'000'000LL);
        ASSERT_LE(a, 9'999'999'999'999LL);
        const std::int64_t d = OvraDeviceFingerprint::DeriveAnonymousIdNumeric(i + 1, Wexo_SDK::NewTrackingGuid());
        ASSERT_GE(d, 1'000'000'000'000LL);
        ASSERT_LE(d, 9'999'999'999'999LL);
    }
    const std::string g = Wexo_SDK::NewTrackingGuid();
    ASSERT_EQ(g.size(), 36u);
    EXPECT_EQ(g[8], '-');
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where a random UUID carries
    // its version, 4.
    EXPECT_EQ(g[14], '4');
    for (char c : g) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << g;
}

TEST_F(Fingerprint, ScriptedDeviceGivesAStableId) {
    java::AndroidPlatform::Install(ScriptedDevice());
    // The first half is the hash of "355796786" from the hash test; the second is the
    // sign-extended hash of the serial.
    EXPECT_EQ(OvraDeviceFingerprint::AndroidUniquePseudoId(), "00000000-6001-d334-ffff-ffffdabc9588");
    // The prefix is followed by an MD5 digest in lower-case hex. These literals pin the whole
    // chain, since any change in the input text or its order would give installed devices a new
    // id.
    EXPECT_EQ(OvraDeviceFingerprint::GetStableDeviceId(), "Android_41833c11723a0cd4a320b5857d57e333");
    EXPECT_EQ(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), 6185561824491457423LL);
    // The public model is lower-cased: the device reports SM-A528B.
    EXPECT_EQ(OvraDeviceFingerprint::GetDeviceModelForPublic(), "sm-a528b");
    EXPECT_EQ(OvraDeviceFingerprint::GetOsVersionForPublic(), "13");
    EXPECT_EQ(OvraDeviceFingerprint::GetCountryForPublic(), "BR");
    // Cached: the bridge is not asked again.
    const int calls = java::AndroidPlatform::CallCount();
    OvraDeviceFingerprint::GetStableDeviceId();
    OvraDeviceFingerprint::GetDeviceModelForPublic();
    OvraDeviceFingerprint::GetCountryForPublic();
    EXPECT_EQ(java::AndroidPlatform::CallCount(), calls);
}

TEST_F(Fingerprint, WithheldSerialAndMissingValues) {
    auto d = ScriptedDevice();
    // An empty optional stands for a value the platform does not give, unlike the empty string set
    // for MODEL below. The getters treat the two differently for the country.
    d.staticFields[java::AndroidBuildClassName]["SERIAL"] = std::nullopt;
    d.staticFields[java::AndroidBuildClassName]["MODEL"] = "";
    d.country = std::nullopt;
    java::AndroidPlatform::Install(d);
    // "serial" in the pseudo id, nothing in the digest text.
    EXPECT_EQ(OvraDeviceFingerprint::AndroidUniquePseudoId().substr(24), "ffffca01fdf4");
    EXPECT_EQ(OvraDeviceFingerprint::GetCountryForPublic(), "Unknown");
    // An empty model counts as missing and the engine's own model is used, here without a change
    // of case.
    EXPECT_EQ(OvraDeviceFingerprint::GetDeviceModelForPublic(), engine::SystemInfo::deviceModel());

    // The country has already been asked for, so without clearing, the second device would not be
    // read. An empty country is a valid answer and stays empty; only a missing one becomes
    // "Unknown".
    OvraDeviceFingerprint::ClearCache();
    d.country = "";
    java::AndroidPlatform::Install(d);
    EXPECT_EQ(OvraDeviceFingerprint::GetCountryForPublic(), "");
}

// The getters must not let the Java exceptions out: each logs the failure and falls back. The
// stable id is then readable text made of model and engine identifier, not a digest.
TEST_F(Fingerprint, NoAndroidFallsBackToTheEngine) {
    // Nothing installed: every Java call throws.
    const std::string expected = "Android_" + engine::SystemInfo::deviceModel() + "_" + engine::SystemInfo::deviceUniqueIdentifier();
    EXPECT_EQ(OvraDeviceFingerprint::GetStableDeviceId(), expected);
    EXPECT_EQ(OvraDeviceFingerprint::GetDeviceModelForPublic(), engine::SystemInfo::deviceModel());
    EXPECT_EQ(OvraDeviceFingerprint::GetOsVersionForPublic(), engine::SystemInfo::operatingSystem());
    EXPECT_EQ(OvraDeviceFingerprint::GetCountryForPublic(), "Unknown");
    EXPECT_TRUE(Logged("[OvraDeviceFingerprint] Build.MODEL: "));
    EXPECT_TRUE(Logged("[OvraDeviceFingerprint] Locale.getCountry: "));
    // The same device derives the same temporary id.
    EXPECT_EQ(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint());
    // Zero would be useless as a uid here, because both DeriveAnonymousIdNumeric and
    // SetTempUidPair treat it as absent.
    EXPECT_NE(OvraDeviceFingerprint::DeriveTempUidNumericFromDeviceFingerprint(), 0);
}

TEST_F(Fingerprint, BuildFieldsThatThrowStillGiveAnId) {
    auto d = ScriptedDevice();
    // The two failures hit different inputs: the pseudo id needs the length of BOARD, and the
    // Android id is read through the content resolver.
    d.failing = {"android.os.Build.BOARD", "getContentResolver"};
    java::AndroidPlatform::Install(d);
    // Android id and pseudo id fail; the serial alone makes the digest.
    EXPECT_EQ(OvraDeviceFingerprint::GetStableDeviceId(), "Android_" + OvraDeviceFingerprint::Md5HexLowerUtf8("R58R31ABCDE"));
    EXPECT_TRUE(Logged("[OvraDeviceFingerprint] android_id: "));
    EXPECT_TRUE(Logged("[OvraDeviceFingerprint] AndroidUniquePseudoId: "));
}

// ---- the fallback store ----

class FallbackStore : public TrackingEnv {
protected:
    // Reads raw bytes, so the byte order mark stays visible to the comparisons. A file that cannot
    // be opened gives an empty string.
    std::string Read() {
        std::ifstream in(OvraFallbackSimpleStore::StorePath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Puts a file in place behind the store's back. The unnamed stream is closed at the end of the
    // statement, so the bytes are on disk before the store reads them.
    void Write(const std::string& bytes) {
        fs::create_directories(fs::path(OvraFallbackSimpleStore::StorePath()).parent_path());
        std::ofstream(OvraFallbackSimpleStore::StorePath(), std::ios::binary) << bytes;
    }
};

// The setters run in the order temporary id, uid, session, yet the file lists the session first:
// member order is fixed by the store and not by the calls. Numbers are written as strings, and the
// temporary pair is an object serialized into a string, hence the double escaping.
TEST_F(FallbackStore, WritesCompactOrderedMembersWithBom) {
    OvraFallbackSimpleStore::SetTempUidPair(1234567890123, "salt-1");
    OvraFallbackSimpleStore::SetLastKnownUid(77);
    OvraFallbackSimpleStore::SetSession(std::string("638000000000000000"), 1'700'000'000);
    EXPECT_EQ(Read(),
              "\xEF\xBB\xBF{\"sessionId\":\"638000000000000000\",\"eventTime\":\"1700000000\",\"lastKnownUid\":\"77\","
              "\"tempUidJson\":\"{\\\"tempIdCacheKey\\\":\\\"1234567890123\\\",\\\"tempuidSaltKey\\\":\\\"salt-1\\\"}\"}");
    std::string id;
    std::int64_t t = 0, uid = 0;
    ASSERT_TRUE(OvraFallbackSimpleStore::TryGetSession(id, t));
    EXPECT_EQ(id, "638000000000000000");
    EXPECT_EQ(t, 1'700'000'000);
    ASSERT_TRUE(OvraFallbackSimpleStore::TryGetLastKnownUid(uid));
    EXPECT_EQ(uid, 77);
    JsonObject pair;
    ASSERT_TRUE(OvraFallbackSimpleStore::TryLoadTempUidDictionary(pair));
    EXPECT_EQ(*pair.Find("tempuidSaltKey"), JsonValue("salt-1"));
    // Content goes to a ".tmp" file first; after a successful write none may be left.
    EXPECT_FALSE(fs::exists(OvraFallbackSimpleStore::StorePath() + ".tmp"));

    // Clearing removes only its own members and keeps the rest of the record; ClearAll deletes the
    // file itself.
    OvraFallbackSimpleStore::ClearSession();
    OvraFallbackSimpleStore::ClearTempUid();
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"lastKnownUid\":\"77\"}");
    OvraFallbackSimpleStore::ClearAll();
    EXPECT_FALSE(fs::exists(OvraFallbackSimpleStore::StorePath()));
}

TEST_F(FallbackStore, ReadsWithOrWithoutBomAndRejectsWhatIsNoRecord) {
    struct Case {
        std::string file;
        bool hasUid;
        std::int64_t uid;
    } cases[] = {
        {"{\"lastKnownUid\":\"42\"}", true, 42},
        {"\xEF\xBB\xBF{\"lastKnownUid\":\" +42 \"}", true, 42},
        {"{\"lastKnownUid\":42}", true, 42},  // a number is taken as its text
        {"{\"lastKnownUid\":\"0\"}", false, 0},
        {"{\"lastKnownUid\":\"x1\"}", false, 0},
        {"[1,2]", false, 0},
        {"   \n", false, 0},
        {"{broken", false, 0},
    };
    for (const auto& c : cases) {
        Write(c.file);
        // Starts at -1 to show that a failed read still sets the output, to 0.
        std::int64_t uid = -1;
        EXPECT_EQ(OvraFallbackSimpleStore::TryGetLastKnownUid(uid), c.hasUid) << c.file;
        EXPECT_EQ(uid, c.uid) << c.file;
    }
    // The next setting operation replaces a file that is no record.
    Write("[1,2]");
    OvraFallbackSimpleStore::SetLastKnownUid(9);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"lastKnownUid\":\"9\"}");
}

TEST_F(FallbackStore, EdgeCases) {
    // Values that mean "nothing" are not stored, and such a call does not even create the file.
    OvraFallbackSimpleStore::SetLastKnownUid(0);
    EXPECT_FALSE(fs::exists(OvraFallbackSimpleStore::StorePath()));
    OvraFallbackSimpleStore::SetTempUidPair(0, "s");
    OvraFallbackSimpleStore::SetTempUidPair(5, "");
    EXPECT_FALSE(fs::exists(OvraFallbackSimpleStore::StorePath()));
    OvraFallbackSimpleStore::ClearSession();  // no file: nothing
    EXPECT_FALSE(fs::exists(OvraFallbackSimpleStore::StorePath()));

    // Without an id only the time is written, and TryGetSession reports no session, since it needs
    // the id.
    OvraFallbackSimpleStore::SetSession(std::nullopt, 1000);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"eventTime\":\"1000\"}");
    std::string id;
    std::int64_t t = 0;
    EXPECT_FALSE(OvraFallbackSimpleStore::TryGetSession(id, t));

    // A snapshot that ends the session and stores the user id, in one write.
    OvraFallbackSimpleStore::SetSession(std::string("s1"), 5);
    std::map<SimpleDataType, JsonValue> snap{{SimpleDataType::LastKnownUid, JsonValue(std::int64_t{31})},
                                             {SimpleDataType::UserPro, JsonValue("{\"a\":1}")}};
    // The flag drops sessionId and eventTime while the uid is stored as text. UserPro has no
    // member in this store, so it leaves no trace in the file.
    OvraFallbackSimpleStore::ApplyDictionarySnapshot(&snap, true);
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"lastKnownUid\":\"31\"}");
    // An empty snapshot changes nothing, even with the delete flag.
    std::map<SimpleDataType, JsonValue> empty;
    OvraFallbackSimpleStore::SetSession(std::string("s2"), 6);
    OvraFallbackSimpleStore::ApplyDictionarySnapshot(&empty, true);
    ASSERT_TRUE(OvraFallbackSimpleStore::TryGetSession(id, t));
    EXPECT_EQ(id, "s2");
}

TEST_F(FallbackStore, AFailedWriteKeepsThePreviousContent) {
    OvraFallbackSimpleStore::SetLastKnownUid(5);
    // A directory where the temporary file would go makes the write fail.
    fs::create_directories(OvraFallbackSimpleStore::StorePath() + ".tmp");
    // The target is not touched until the temporary file is complete, so the failed update leaves
    // uid 5 readable instead of a truncated record.
    OvraFallbackSimpleStore::SetLastKnownUid(6);
    EXPECT_TRUE(Logged("[OvraFallbackSimpleStore] 写入失败: "));
    EXPECT_EQ(Read(), "\xEF\xBB\xBF{\"lastKnownUid\":\"5\"}");
}
