// The local log buffer as the scripts see it, through real LuaJIT: lines added from a script
// land as one block, and the lookups, the upload refusals and the errors of bad names come back
// as script values and script errors.

#include <gmock/gmock.h>

#include <memory>

#include "core/Util_lua.h"
#include "locallog_test_support.h"
#include "lua/State.h"

namespace {

using coretest::LocalLogEnv;
using ::testing::HasSubstr;

// Puts a script state with the core bindings on top of the started engine. C++ sets the clock and
// runs the frames, scripts call the buffer, and their results come back as script globals read
// with Global().
class LocalLogLuaTest : public LocalLogEnv {
protected:
    void SetUp() override {
        LocalLogEnv::SetUp();
        state_ = std::make_unique<lua::State>();
        BindCoreServicesLua(*state_);
    }
    void TearDown() override {
        // Reverse order of SetUp(): the script state goes while the engine its bindings reach into
        // is still running.
        state_.reset();
        LocalLogEnv::TearDown();
    }
    void Run(const std::string& chunk) { state_->DoString(chunk, "test"); }
    template <class T>
    T Global(const char* name) {
        return state_->Get(name).As<T>();
    }
    std::unique_ptr<lua::State> state_;
};

TEST_F(LocalLogLuaTest, ScriptLinesAndLookups) {
    At(12, 34, 56);
    // Has to run before Create(): with no component, the instance is nil for a script and not an
    // error.
    Run("before = ADLocalLog.Instance == nil");
    EXPECT_TRUE(Global<bool>("before"));
    Create();
    Run(R"(
        enabled = ADLocalLog.isEnable
        canLog = ADLocalLog.IsCanLog()
        ADLocalLog.AddLog("from a script")
        ADLocalLog.AddLog("second line")
    )");
    EXPECT_TRUE(Global<bool>("enabled"));
    EXPECT_TRUE(Global<bool>("canLog"));
    // Lines from a script follow the same timing as lines from C++: five frames of 0.5 s pass the
    // interval and write both in one block.
    Frames(5);
    ASSERT_EQ(Day(), "12:34:56\nfrom a script\nsecond line\n");

    // The two output positions of the C++ call arrive as extra results after the flag, and times
    // are passed as seconds since the epoch. 12:30 is far from the edges of its hour, so the
    // interval is hour 12 alone: from 0 to the end of the file.
    Run("length = ADLocalLog.GetFileLength('20260314')\n"
        "hour12 = ADLocalLog.Instance:GetHourRecord('20260314', 12)\n"
        "hour13 = ADLocalLog.Instance:GetHourRecord('20260314', 13)\n"
        "found, startPos, endPos = ADLocalLog.Instance:GetTimeInterval('20260314', " +
        std::to_string(Seconds(12, 30)) + ")\n" +
        "missing = ADLocalLog.Instance:GetTimeInterval('20260314', " + std::to_string(Seconds(15, 30)) + ")");
    EXPECT_EQ(Global<int>("length"), static_cast<int>(Day().size()));
    EXPECT_EQ(Global<int>("hour12"), 0);
    EXPECT_EQ(Global<int>("hour13"), -1);
    EXPECT_TRUE(Global<bool>("found"));
    EXPECT_EQ(Global<int>("startPos"), 0);
    EXPECT_EQ(Global<int>("endPos"), static_cast<int>(Day().size()));
    // Hour 15 has no record. Only the first result is taken here, and it is false rather than an
    // error.
    EXPECT_FALSE(Global<bool>("missing"));
}

TEST_F(LocalLogLuaTest, RefusalsAndBadNamesReachTheScript) {
    At(9, 0, 0);
    Create();
    Block({"nine"});
    // Start and end both 5 make an empty range, and -1 is a negative start; each is refused with
    // false. Bad file names in GetFileLength throw in C++ instead, and pcall turns that into false
    // plus the message.
    Run(R"(
        ADLocalLog.logUrl = "http://127.0.0.1:9/log"
        url = ADLocalLog.logUrl
        -- a range the upload refuses, and a file that is not there: false, nothing posted
        badRange = ADLocalLog.SendFileSegmentToServer("SendLog", url, "20260314", 5, 5, "txt")
        negative = ADLocalLog.SendFileSegmentToServer("SendLog", url, "20260314", -1, 3, "txt")
        absent = ADLocalLog.SendFileSegmentToServer("SendLog", url, "20991231", 0, 3, "txt")
        okName, nameError = pcall(ADLocalLog.GetFileLength, "../20260314")
        okRead, readError = pcall(ADLocalLog.GetFileLength, "20991231")
    )");
    EXPECT_EQ(Global<std::string>("url"), "http://127.0.0.1:9/log");
    EXPECT_FALSE(Global<bool>("badRange"));
    EXPECT_FALSE(Global<bool>("negative"));
    EXPECT_FALSE(Global<bool>("absent"));
    EXPECT_FALSE(Global<bool>("okName"));
    // The message names the rejected file, so the author of a script can tell which call was
    // wrong.
    EXPECT_THAT(Global<std::string>("nameError"), HasSubstr("../20260314"));
    EXPECT_FALSE(Global<bool>("okRead"));
    EXPECT_THAT(Global<std::string>("readError"), HasSubstr("20991231"));

    // Without an address the segment upload is a script error, not a post to nowhere.
    Run(R"(
        ADLocalLog.logUrl = ""
        okSend, sendError = pcall(function() ADLocalLog.Instance:SendSegmentLogFile("1001", )" +
        std::to_string(Seconds(9, 30)) + R"() end)
    )");
    // Unlike the refused ranges above, a missing address raises an error, so a caller has to use
    // pcall to go on after it.
    EXPECT_FALSE(Global<bool>("okSend"));
    EXPECT_THAT(Global<std::string>("sendError"), HasSubstr("logUrl is not set"));
}

}  // namespace
