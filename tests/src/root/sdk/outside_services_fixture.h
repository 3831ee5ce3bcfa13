#pragma once
// The platform-bridge scaffolding with the outside-service keys of the built-in settings
// ("Data/SDKConfigData") written before the root object starts, so the bridges read them.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/ThirdPartyConst.h"
#include "sdk_test_support.h"

namespace sdktest {

class OutsideServicesTest : public SdkTest {
protected:
    // The keys every test starts with; a test's constructor may change them.
    std::map<std::string, std::string> keys_ = {{"fcmAppidpt", "fcm-pt"},   {"fcmAppidmx", "fcm-mx"},
                                                {"fcmAppidtest", "fcm-test"}, {"adjustAppKey", "adj-token"},
                                                {"adjustFacebookAppKey", "fb-app"}};
    void SetUp() override {
        // The folder the engine fixture reads its built-in data from (made again there).
        const auto folder = std::filesystem::temp_directory_path() /
                            ("radav_root_" + std::to_string(::getpid()) + "_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
                            "Data";
        std::filesystem::create_directories(folder);
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [key, val] : keys_) entries.push_back({{"key", key}, {"val", val}});
        std::ofstream(folder / "SDKConfigData.asset.json") << nlohmann::json{{"sdkConfigInfo", entries}}.dump();
        ThirdPartyConst::Reset();
        SdkTest::SetUp();
    }
    void TearDown() override {
        SdkTest::TearDown();
        ThirdPartyConst::Reset();
    }
    // Frames until done() holds (at most about two seconds of real time for the transfers).
    template <class F>
    bool StepUntil(F done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            Step();
            usleep(5000);
        }
        return done();
    }
    bool LoggedWith(const std::string& needle) { return Count(needle) > 0; }
};

}  // namespace sdktest
