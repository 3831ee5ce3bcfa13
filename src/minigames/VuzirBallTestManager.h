#pragma once
// The shot-table tool of the ball-drop game. It fires balls through the board's normal shot
// path while sweeping the side-force strength (or the shot force) of a launch point, records
// every finished ball by launch point and by result hole, filters the records and writes them
// as JSON tables and as Lua row tables under "Reduda/" in the persistent-data folder, ending in
// "Reduda/Sum/sum.txt" (local_dataconfig_reduda_way). It also replays recorded rows and
// collects those that no longer end where they were recorded. docs/formats.md lists the files.
//
// Every finished ball reports here (VuzirBallItem); the tool is made on its own scene object
// "VuzirBallTestManager" when the scene has none, so in play it exists from the first finished
// ball on and records every ball (two list entries each).
//
// Start (before the first frame): ballNum from "VuzirBallID.txt" (+1) when the file exists; the
// stored integer "RedudaRunData" is read and, when it is 1, the automatic run (JenKinsRunData)
// starts, taking the first shot force from the environment variable "startShotForce" (a text
// that is not an integer throws std::invalid_argument before the run, before the earlier run's
// "Reduda" folder is deleted, and "RedudaRunData" then stays 1); then "RedudaRunData" is stored
// as 0.
//
// Automatic run: passes of side-force sweeps over launch points 1, 2 and 3 (the shot force
// one more each pass) until every hole has at least 10 rows or maxRunPasses passes are done
// (the holes still short are then logged); then the bodies under boarderGO leave the space,
// every row is replayed once, and the tables are exported (mismatches dropped) with the
// mismatch file and the summaries. It ends with the log "JenKinsRunData OnFinish".
//
// Checks: a replayed ball carries its row's expected key; a ball that ends elsewhere is a
// mismatch (errorShotDataClass). A check ends once every replayed ball has reported or been
// recycled by its 20 s timer, and a replay recycled by the timer is a mismatch too.
//
// Logs go to the engine's log. Exceptions are not caught: a failing step ends its routine.
// Main thread only; routines run on this component.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/SceneSingleton.h"
#include "engine/Coroutine.h"
#include "engine/Template.h"
#include "minigames/ShotTableFormat.h"
#include "minigames/VuzirBallItem.h"
#include "minigames/VuzirBallTypes.h"

namespace VuzirBallGame {

class VuzirBallTestManager final : public Corlanix::SceneSingleton<VuzirBallTestManager>, public engine::ReferenceHolder {
public:
    static constexpr std::string_view kTypeName = "VuzirBallTestManager";
    using ShotTestDataS = VuzirBallGame::ShotTestDataS;
    // Recorded shots by key: a launch point index, or 100 + a result number (100 = Empty).
    // Lists keep the order in which their keys first appeared.
    using TestDataDic = std::vector<std::pair<int, std::vector<ShotTestDataS>>>;

    VuzirBallTestManager() = default;
    // A copy keeps the template settings; records, counters and routines are its own.
    VuzirBallTestManager(const VuzirBallTestManager& other);
    std::string TypeName() const override { return std::string(kTypeName); }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // Fields: "clearSlider", "shotPosId", "isSingle", "printId", "jsonFilePath", "minTestBallID",
    // "maxTestBallID", "resultTestShotId", "resultTestID", "isTestAllData", "boarderGO" (an
    // object reference), and "shotForce", "efDir", "efForce", "startShotForce", "maxShotForce",
    // "waitTime", "shotLimitCount", "maxRunPasses".
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    static constexpr int kResultKeyBase = 100;
    // Rows a hole needs before the automatic run stops adding passes.
    static constexpr std::size_t kRowsPerHole = 10;

    // ---- called by every finished ball ----
    void AddResult(bool isRight);
    void StartNextShot(const ShotTestDataS& record);
    void RemoveItemFromCurList(VuzirBallItem* ball);
    void AddTestData(const ShotTestDataS& record);
    // A ball recycled by its 20 s timer: a replay of a check counts as a mismatch.
    void OnBallTimedOut(VuzirBallItem* ball);

    // ---- manual operations ----
    void PlayShotTest();
    void RunLowData();
    void WaitTimeChange(const std::string& value);
    void UpdateRunDataState();
    void StartTestRun();
    void ClearCurVuzirBallList();
    void RemoveAllTestData();
    void ExportText();
    void ExportServerText();
    void OutErrorFile();
    void Test();

    // ---- used by the runs ----
    // A tool shot from shotPosList[shotPosId] (nullptr when the pool is empty).
    VuzirBallItem* Shot();
    void CheckFolder();
    void CreateDirectory(const std::string& path);
    void LoadJsonFile();
    void ExportAutoText();
    void PrintTestDataDic(const std::string& res);
    void ResetBoarderPhy();
    void JenKinsRunData();

    engine::Routine ShotTest();
    engine::Routine ShotTestShotForce();
    engine::Routine RunShotData();
    engine::Routine TestRun();
    engine::Routine TestRunSingle();
    engine::Routine TestRunAllDFata();
    engine::Routine AutoRunShotData();

    // The list under a key, nullptr when the key has none.
    const std::vector<ShotTestDataS>* ListOf(int key) const;
    const TestDataDic& TestData() const { return testDataDic; }
    // Replayed balls of the running check still in flight.
    int ReplaysInFlight() const;
    // Whether the automatic run has finished (its last step is done).
    bool AutoRunFinished() const { return autoRunFinished_; }

    // ---- fields ----
    int shotForce = 5;
    ForceDir efDir = ForceDir::Empty;
    int efForce = 10;
    bool clearSlider = false;
    int shotPosId = 0;
    int startShotForce = 5;
    int maxShotForce = 55;
    int ballNum = 0;
    std::string ballIDFilename = "VuzirBallID.txt";
    static inline bool isAutoRunData = false;
    int shotTimes = 0;
    bool isSingle = false;
    bool isStopRun = true;
    float waitTime = 0.2f;
    bool firstOver = false;
    bool secondOver = false;
    bool thirdOver = false;
    bool fourthOver = false;
    bool fifthOver = false;
    int printId = 0;
    TestDataDic testDataDic;
    int errorCount = 0;
    int rightCount = 0;
    float percent = 1.0f;
    std::string jsonFilePath;
    int minTestBallID = 0;
    int maxTestBallID = 0;
    int resultTestShotId = 0;
    int resultTestID = 0;
    int shotLimitCount = 30;
    bool isTestAllData = false;
    engine::GameObject* boarderGO = nullptr;
    // Passes the automatic run adds at most before it checks and exports what it has.
    int maxRunPasses = 20;
    std::unique_ptr<TestListDataClass> testListDataClass = std::make_unique<TestListDataClass>();
    TestListDataClass errorShotDataClass;
    bool isInDataCheck = false;
    std::vector<std::pair<std::string, std::vector<VuzirBallItem*>>> curShotVuzirBallDic;
    std::deque<std::string> curShowDataKeyQueue;
    std::map<std::string, ShotTestDataS> errorShotDataDic;

protected:
    void Start() override;
    void Initialize() override {}

private:
    struct Replay {
        VuzirBallItem* ball = nullptr;
        std::weak_ptr<engine::Object> ref;
        long long flight = 0;
    };

    std::vector<ShotTestDataS>& ListFor(int key);
    VuzirBallItem* ReplayRow(const ShotTestDataS& row, int dataId);
    void Track(VuzirBallItem* ball);
    bool ReplaysDone();
    std::string Persistent(const std::string& relative) const;
    std::string ResultFile(int folder, int result, bool server) const;
    void WriteResultFiles(int folder, int result, const std::vector<ShotTestDataS>& rows);
    static void DropOutOfRangeDurations(TestDataDic& dic);

    std::vector<Replay> replays_;
    bool autoRunFinished_ = false;
};

}  // namespace VuzirBallGame
