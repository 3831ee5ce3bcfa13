// The version-information record through real LuaJIT: read, set, the slots address kept out
// of reach, and AppData.NewUpdateData.

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/AppData.h"
#include "hotupdate/NewUpdateData.h"
#include "hotupdate/UpdateManagerBindings.h"
#include "lua/State.h"

namespace {

// Runs scripts in a fresh Lua state bound to the update record and checks from C++ what they read,
// changed or were refused. AppData holds the record in static storage, so it is reset on both
// sides of each test, and the bindings are installed before a script runs. A failed assert inside
// a script surfaces as a C++ exception from DoString.
class UpdateLua : public ::testing::Test {
protected:
    void SetUp() override {
        AppData::Reset();
        BindUpdateManagerLua(state_);
    }
    void TearDown() override { AppData::Reset(); }
    lua::State state_;
};

TEST_F(UpdateLua, ScriptsReadAndSetTheRecordButNotTheSlotsAddress) {
    auto data = NewUpdateData::Parse(
        R"({"MinVersion": "1.0", "Version": "1.2", "SvnVersion": 4, "VDic": "http://cdn.test/main/", "SlotsPath": "http://cdn.test/slots/"})");
    // The test keeps its own pointer to this record, so script writes can be checked through it
    // afterwards.
    AppData::SetNewUpdateData(data);
    state_.DoString(R"(
        local d = AppData.NewUpdateData
        assert(d ~= nil, "record")
        assert(d.MinVersion == "1.0" and d.Version == "1.2" and d.SvnVersion == 4, "fields")
        assert(d:GetVersionsPath() == "http://cdn.test/main/", "main stream")
        assert(d:GetSlotsBundlePath() == "http://cdn.test/slots/", "slots stream, read through its getter")
        assert(d.SlotsPath == nil, "no slots field")
        d.SvnVersion = 12
        d.DownLoadURL = "https://x.test/app.apk"
        assert(string.find(d:ToString(), "SvnVersion:12", 1, true), "ToString")
    )", "record");
    EXPECT_EQ(data->SvnVersion, 12);
    EXPECT_EQ(data->DownLoadURL, "https://x.test/app.apk");
    EXPECT_EQ(data->SlotsPath, "http://cdn.test/slots/");
    EXPECT_ANY_THROW(state_.DoString("AppData.NewUpdateData.SlotsPath = 'http://evil.test/'", "slots"));
    // Checked again after the throw, because an error alone would not show that the value stayed
    // untouched.
    EXPECT_EQ(data->SlotsPath, "http://cdn.test/slots/");
}

TEST_F(UpdateLua, ScriptsCanReplaceTheRecordAndSeeWhenThereIsNone) {
    // The nil check relies on the reset in SetUp.
    state_.DoString(R"(
        assert(AppData.NewUpdateData == nil, "none yet")
        local d = NewUpdateData.New()
        d.MinVersion = "2.0"
        d.Version = "2.1"
        AppData.NewUpdateData = d
    )", "replace");
    // Stops here on null, since the next line dereferences the record.
    ASSERT_NE(AppData::NewUpdateData(), nullptr);
    EXPECT_EQ(AppData::NewUpdateData()->Version, "2.1");
}

}  // namespace
