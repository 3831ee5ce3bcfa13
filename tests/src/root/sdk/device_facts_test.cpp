// One device behind every stand-in: a fact changed in one place is the answer of every road a
// caller reads it by (the scripts' bridges to the Java layer, the engine, the telemetry classes).

#include "sdk_test_support.h"

#include "engine/Application.h"
#include "engine/Clipboard.h"
#include "engine/DeviceFacts.h"
#include "engine/SystemInfo.h"
#include "java/LocalStorageSpace.h"
#include "java/NativeToolKitCtr.h"
#include "java/RuRidevadizCollect.h"

namespace {

using namespace sdktest;

// Adds two ways to ask for a device fact, through a Lua script and through a Java class, next to
// the direct engine calls in the tests.
class DeviceFactsTest : public SdkTest {
protected:
    // A script's answer as text.
    std::string Script(const std::string& expression) {
        // The expression is pasted into Lua source and its value stored in a global that the next
        // call overwrites. Because of tostring, numbers come back as text and a missing value as
        // nil spelled out.
        Run("answer = tostring(" + expression + ")");
        return lua_->lua()->Get("answer").As<std::string>();
    }
    static java::AndroidJavaClass Collector() { return java::AndroidJavaClass(java::RuRidevadizCollect::kClassName); }
    void TearDown() override {
        // The override is static and would outlive this test, so it is lifted before the base
        // class shuts down.
        java::NativeToolKitCtr::SetFreeDiskSpace(std::nullopt);
        SdkTest::TearDown();
    }
};

TEST_F(DeviceFactsTest, AChangedFactIsTheAnswerOfEveryRoad) {
    engine::Device::Update([](engine::DeviceFacts& f) {
        f.language = "ms";
        f.country = "MY";
        f.model = "Pixel 7";
        f.memoryMb = 8192;
        f.androidId = "a1b2c3d4e5f60789";
        f.network = engine::NetworkReachability::ViaCarrierDataNetwork;
    });
    EXPECT_EQ(Script("SDKUtils.GetSystemLanguage()"), "ms");
    EXPECT_EQ(Script("NativeToolkit.GetLanguageCode()"), "ms");
    // The engine reports the language as an enum value, so it is turned into its ISO code to
    // compare with the text of the other readers.
    EXPECT_EQ(std::string(engine::ToIsoCode(engine::Application::systemLanguage())), "ms");
    EXPECT_EQ(Script("SDKUtils.GetSystemCountry()"), "MY");
    EXPECT_EQ(Script("NativeToolkit.GetCountryCode()"), "MY");
    EXPECT_EQ(Script("NativeUtils.GetIDFA()"), "a1b2c3d4e5f60789");
    EXPECT_EQ(Script("NativeUtils.GetUUID()"), "a1b2c3d4e5f60789");
    EXPECT_EQ(engine::SystemInfo::deviceModel(), "Pixel 7");
    EXPECT_EQ(Collector().CallStatic<java::JavaText>("getModelName").value_or(""), "Pixel 7");
    // Checks the beginning alone: the model without its space and the hyphen. What follows depends
    // on the operating system text, which this test does not set.
    EXPECT_EQ(Script("NativeUtils.GetSystemInfo()").rfind("Pixel7-", 0), 0u);
    EXPECT_EQ(engine::SystemInfo::systemMemorySize(), 8192);
    EXPECT_EQ(engine::Application::internetReachability(), engine::NetworkReachability::ViaCarrierDataNetwork);

    // The engine's setters are the same facts.
    engine::SystemInfo::SetInfo([] {
        // Changes the model through the engine this time, to show that writing works in both
        // directions and not just from Device outwards.
        auto info = engine::SystemInfo::info();
        info.deviceModel = "Galaxy A54";
        return info;
    }());
    EXPECT_EQ(engine::Device::Facts().model, "Galaxy A54");
    EXPECT_EQ(Collector().CallStatic<java::JavaText>("getModelName").value_or(""), "Galaxy A54");
}

TEST_F(DeviceFactsTest, EveryFreeSpaceReaderAnswersTheSameVolume) {
    const std::string folder = engine::Application::persistentDataPath();
    // The extra 12345 bytes make the number uneven, so rounding is tested too: 3221237817 bytes
    // are 3145740 whole KB and 3072 whole MB.
    const std::int64_t full = 3LL * 1024 * 1024 * 1024 + 12345;
    java::NativeToolKitCtr::SetFreeDiskSpace(full);
    EXPECT_EQ(Script("NativeUtils.GetFreeDiskSpace()"), std::to_string(full));
    EXPECT_EQ(Collector().CallStatic<std::int64_t>("getAvailableStorageKB"), full / 1024);
    EXPECT_EQ(Collector().CallStatic<std::int64_t>("getAvailableStorageMB"), full / (1024 * 1024));
    // The folder does not exist, yet the reader must still find the volume it would be on. The
    // result holds the free bytes first and the total second.
    const auto space = java::LocalStorageSpace::StatvfsSpaceBytes(folder + "/not/made/yet");
    ASSERT_EQ(space.size(), 2u);
    EXPECT_EQ(space[0], full);
    EXPECT_EQ(Collector().CallStatic<std::int64_t>("getTotalStorageMB"), space[1] / (1024 * 1024));

    // Measured again: the readers agree with the volume itself.
    java::NativeToolKitCtr::SetFreeDiskSpace(std::nullopt);
    // Just the total is compared below, because free space can change between two measurements.
    const auto measured = engine::Device::Space(folder);
    ASSERT_TRUE(measured.has_value());
    EXPECT_GT(measured->totalBytes, 0);
    EXPECT_EQ(java::LocalStorageSpace::StatvfsSpaceBytes(folder).at(1), measured->totalBytes);
}

// Copies in one world and reads in the other, then the reverse, so two separate clipboards could
// not pass.
TEST_F(DeviceFactsTest, TheDeviceHasOneClipboard) {
    Run("NativeUtils.CopyToClipboard('from the script')");
    EXPECT_EQ(engine::Clipboard::text(), "from the script");
    engine::Clipboard::SetText("from the engine");
    EXPECT_EQ(Script("NativeUtils.GetTextFromClipboard()"), "from the engine");
}

}  // namespace
