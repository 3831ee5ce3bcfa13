// The collector's script surface through real LuaJIT.

#include "support/CollectorFixture.h"

#include "lua/LuaException.h"
#include "lua/State.h"
#include "telemetry/RuRidevadizMgr_lua.h"

namespace {

using collecttest::CollectorTest;
using M = Zt::RuRidevadizMgr;

// Runs the collector through its script table in a real Lua state and checks the outcome twice:
// inside the chunk with assert, then from C++ through the collector's accessors. SetUp lets the
// base fixture prepare the collector before it binds the table into lua_, and each Run executes
// one more chunk in that same state. A script error that no pcall takes leaves Run as a
// LuaException.
class CollectorLua : public CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        BindRuRidevadizMgr(lua_);
    }
    void Run(const std::string& chunk) { lua_.DoString(chunk, "collector_test"); }
    lua::State lua_;
};

TEST_F(CollectorLua, ScriptsStartAndReadTheCollector) {
    Run(R"(
        local C = Zt.RuRidevadizMgr
        assert(C.GetOrvessaSdkVersion() == "1.0.6")
        assert(C.GetDeviceInfo(18) == "1.0.6")
        assert(C.IsInited == false)
        C.SetUid("script-user")
        assert(C.Uid == "script-user")
        C.Init(77, ")" + Url("/collect") + R"(")
        assert(C.IsInited == true)
        assert(C.AppId == 77)
        assert(C.ReportPath == ")" + Url("/collect") + R"(")
        assert(C.GetDeviceInfo(20) == "script-user")
        C.SetUid(nil)
        assert(C.Uid == "")
        C.SetCustomData(nil)
        C.SetHotfixVersion("h9")
        C.SetSceneID("Hall")
        C.SetMemorySampleInterval(1)
        C.SetReportInterval(12)
        C.StartSnapshot(nil)
        C.EndSnapshot()
        C.SetPingUrl("nope")
        assert(C.PingUrl == "")
        C.Pause()
        assert(C.IsPaused == true)
        C.Resume()
        assert(C.IsPaused == false)
        assert(C.IsQuickDebugEnabled == false)
        assert(C.ZtExtremeOverviewEnabled == false)
        assert(C.GetUsedMemoryMB() == 200)
        assert(C.GetTotalStorageMB() == 65536)
        assert(C.GetThermalStatusString() == "None")
        assert(C.GetRiskSnapshotJson() == '{"risk":0}')
        C.AppendTrackingEventJson('{"event_name":"from_script"}')
    )");
    EXPECT_EQ(M::collectInfo()->HotfixVersion, "h9");
    // A nil string argument arrives as an empty string.
    EXPECT_EQ(M::collectInfo()->CustomData, "");
    EXPECT_EQ(M::SceneIdOrEmpty(), "Hall");
    // The script asked for 1 and 5 comes back, so a small interval is raised; the report interval
    // of 12 is kept as given.
    EXPECT_FLOAT_EQ(M::MemorySampleInterval(), 5.0f);
    EXPECT_FLOAT_EQ(M::ReportInterval(), 12.0f);
    // No frame has run since the script queued the event, so no report has taken it yet.
    EXPECT_EQ(M::PendingTrackingEventCount(), 1u);
    // Start and end came in one chunk with no frame between them, hence zero samples.
    EXPECT_TRUE(Logged("[RuRidevadiz] 性能快照 [Snapshot] | 总帧数不足(样本数=0)"));

    // A failing Java getter is a script error the script can catch.
    fake_->Throw("getAvailableStorageKB");
    Run(R"(
        local ok, err = pcall(function() return Zt.RuRidevadizMgr.GetAvailableStorageKB() end)
        assert(not ok)
        assert(string.find(tostring(err), "scripted failure", 1, true))
    )");
    EXPECT_THROW(Run("Zt.RuRidevadizMgr.GetAvailableStorageKB()"), LuaException);
}

}  // namespace
