// Our "pb" module on libprotobuf, against descriptor sets that protoc makes at build time.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "lua/Libraries.h"
#include "lua/State.h"

namespace {

const std::string kScripts = std::string(RADAV_SOURCE_DIR) + "/tests/platform/lua/scripts";

// Binary mode keeps the bytes of a descriptor set as they are. A file that can't be opened gives
// an empty string and no error, so the failure shows only in the check on the load that follows.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class PbTest : public ::testing::Test {
protected:
    // The module and the search path are set up before the script runs, because the script is
    // named without a folder and needs both to be in place.
    void SetUp() override {
        state.Preload("pb", &lua::libs::OpenPb);
        state.AddSearchPath(kScripts);
        state.DoFile("pb.lua");
    }
    // pb.load with the bytes of a descriptor set file.
    std::tuple<bool, std::string> Load(const std::string& bytes) {
        // A successful load gives no message, so "or ''" turns the nil into an empty string that
        // fits the tuple. There is no pcall here: an error raised by pb.load would leave Invoke as
        // an exception, not as a false result.
        state.DoString("function LoadSet(b) local ok, e = require('pb').load(b) return ok, e or '' end", "=test");
        return state.GetFunction("LoadSet").Invoke<std::tuple<bool, std::string>>(bytes);
    }
    lua::State state;
};

TEST_F(PbTest, EncodeAndDecodeRoundTrip) {
    ASSERT_EQ(Load(ReadAll(RADAV_PB_SET)), std::make_tuple(true, std::string()));
    auto [ok, size] = state.GetFunction("PbCheck.RoundTrip").Invoke<std::tuple<bool, int>>();
    EXPECT_TRUE(ok);
    EXPECT_GT(size, 30);
    EXPECT_TRUE(state.GetFunction("PbCheck.Defaults").Invoke<bool>());
}

TEST_F(PbTest, ReflectionCalls) {
    ASSERT_TRUE(std::get<0>(Load(ReadAll(RADAV_PB_SET))));
    EXPECT_TRUE(state.GetFunction("PbCheck.Reflection").Invoke<bool>());
}

TEST_F(PbTest, BadInputGivesClearErrors) {
    ASSERT_TRUE(std::get<0>(Load(ReadAll(RADAV_PB_SET))));
    // The script runs all its bad calls once and keeps one boolean for each in a global table. The
    // loop then reads them by name, so a failure names the case.
    state.DoString("errs = PbCheck.Errors()", "=test");
    for (const char* c : {"unknownType", "badValue", "badEnum", "selfLoop", "malformed"}) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(state.Get(std::string("errs.") + c).As<bool>());
    }
    auto [ok, message] = Load("not a descriptor set \x01\x02");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(message.empty());
}

TEST_F(PbTest, RequiredFieldsAndDefaultsOfProto2) {
    ASSERT_TRUE(std::get<0>(Load(ReadAll(RADAV_PB_LEGACY_SET))));
    EXPECT_TRUE(state.GetFunction("PbCheck.Legacy").Invoke<bool>());
}

TEST_F(PbTest, LoadFileLoadAgainAndClear) {
    state.DoString(std::string("okFile = require('pb').loadfile('") + RADAV_PB_SET + "')", "=test");
    EXPECT_TRUE(state.Get("okFile").As<bool>());
    // The same set again is accepted; the types stay.
    EXPECT_TRUE(std::get<0>(Load(ReadAll(RADAV_PB_SET))));
    // The check before the clear keeps the one after it honest: a type that was never known would
    // also be nil afterwards.
    state.DoString("before = require('pb').type('radav.test.Player') ~= nil; require('pb').clear();"
                   "after = require('pb').type('radav.test.Player') == nil", "=test");
    EXPECT_TRUE(state.Get("before").As<bool>());
    EXPECT_TRUE(state.Get("after").As<bool>());
    // A file that can't be opened comes back as a false first result with a reason beside it; a
    // raised error would end this chunk before the checks.
    state.DoString("missing, why = require('pb').loadfile('/nonexistent/x.pb')", "=test");
    EXPECT_FALSE(state.Get("missing").As<bool>());
    EXPECT_NE(state.Get("why").As<std::string>().find("cannot open"), std::string::npos);
}

}  // namespace
