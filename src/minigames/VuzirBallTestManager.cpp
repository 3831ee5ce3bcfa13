/*
 * Fires long series of test balls at the board, collects their records and writes them out as
 * result tables. Records enter through AddTestData into testDataDic; a check then replays stored
 * rows, and those that end differently go through StartNextShot into the error list. The automatic
 * run chains all of it: sweeps from three launch points, the check, removal of the mismatched
 * rows, then the merged export. The coroutines work together through shared flags: isStopRun is
 * both the stop request and the sign that a run has ended, firstOver marks a finished sweep, and
 * isInDataCheck keeps replays out of the collected records.
 */
#include "minigames/VuzirBallTestManager.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "core/PersistentDataMgr.h"
#include "engine/Application.h"
#include "engine/Debug.h"
#include "engine/Environment.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "minigames/PhysicsBaseEntity.h"
#include "minigames/VuzirBallManager.h"

namespace VuzirBallGame {

namespace fs = std::filesystem;
using ShotTableFormat::ArrayJson;
using ShotTableFormat::GetKey;
using ShotTableFormat::ListJson;

namespace {

// A stored value of 1 under this key asks the next Start for an automatic run.
constexpr const char* kRunDataKey = "RedudaRunData";
constexpr const char* kStartForceVariable = "startShotForce";
// Both limits are inclusive: flights of exactly 1 s and 15 s are kept.
constexpr float kMinKeptDuration = 1.0f;
constexpr float kMaxKeptDuration = 15.0f;

// Binary mode keeps the bytes as they are, the byte order mark included; callers that may meet one
// use StripMark.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    // The input stream is checked and not the string stream: copying an empty file sets the fail
    // state on the latter, and an empty file is a valid empty text.
    if (in.bad()) throw std::runtime_error("reading " + path + " failed");
    return std::move(text).str();
}

std::string StripMark(std::string text) {
    // A text shorter than the mark compares unequal, so it passes through unchanged.
    if (text.compare(0, ShotTableFormat::kByteOrderMark.size(), ShotTableFormat::kByteOrderMark) == 0) {
        text.erase(0, ShotTableFormat::kByteOrderMark.size());
    }
    return text;
}

// Creates the file empty when it does not exist, then writes it whole. A folder that does not
// exist fails the write.
void WriteFile(const std::string& path, const std::string& text, bool byteOrderMark) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    if (byteOrderMark) out << ShotTableFormat::kByteOrderMark;
    out << text;
    // Flushing before the test brings errors of buffered data to light; in the destructor they
    // would be lost without a throw.
    out.flush();
    if (!out) throw std::runtime_error("writing " + path + " failed");
}

// The search goes on behind the inserted text, so a replacement is not scanned again: "{{{" with
// "{{" to "{" becomes "{{". The text to find must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// Accepts an integer that fills the whole text: "12" passes, while "12a", " 12", "+12" and ""
// fail. On failure out may still have changed (12 for "12a"), so callers must go by the result.
bool ParseWhole(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace

// Carries over the settings that Deserialize reads. Records, counters, tracked replays and run
// flags are left out, so a copy starts without the results of its source.
VuzirBallTestManager::VuzirBallTestManager(const VuzirBallTestManager& other)
    : Corlanix::SceneSingleton<VuzirBallTestManager>(other),
      shotForce(other.shotForce),
      efDir(other.efDir),
      efForce(other.efForce),
      clearSlider(other.clearSlider),
      shotPosId(other.shotPosId),
      startShotForce(other.startShotForce),
      maxShotForce(other.maxShotForce),
      isSingle(other.isSingle),
      waitTime(other.waitTime),
      printId(other.printId),
      jsonFilePath(other.jsonFilePath),
      minTestBallID(other.minTestBallID),
      maxTestBallID(other.maxTestBallID),
      resultTestShotId(other.resultTestShotId),
      resultTestID(other.resultTestID),
      shotLimitCount(other.shotLimitCount),
      isTestAllData(other.isTestAllData),
      boarderGO(other.boarderGO),
      maxRunPasses(other.maxRunPasses) {}

void VuzirBallTestManager::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    engine::GameBehaviour::Deserialize(fields, context);
    // The direction is read as a plain integer and cast back at the end. Starting from the current
    // value keeps it when the field is absent.
    int dir = static_cast<int>(efDir);
    context.Read(fields, "shotForce", shotForce);
    context.Read(fields, "efDir", dir);
    context.Read(fields, "efForce", efForce);
    context.Read(fields, "clearSlider", clearSlider);
    context.Read(fields, "shotPosId", shotPosId);
    context.Read(fields, "startShotForce", startShotForce);
    context.Read(fields, "maxShotForce", maxShotForce);
    context.Read(fields, "isSingle", isSingle);
    context.Read(fields, "waitTime", waitTime);
    context.Read(fields, "printId", printId);
    context.Read(fields, "jsonFilePath", jsonFilePath);
    context.Read(fields, "minTestBallID", minTestBallID);
    context.Read(fields, "maxTestBallID", maxTestBallID);
    context.Read(fields, "resultTestShotId", resultTestShotId);
    context.Read(fields, "resultTestID", resultTestID);
    context.Read(fields, "shotLimitCount", shotLimitCount);
    context.Read(fields, "isTestAllData", isTestAllData);
    context.Read(fields, "maxRunPasses", maxRunPasses);
    if (auto it = fields.find("boarderGO"); it != fields.end()) boarderGO = context.ResolveObject(*it);
    efDir = static_cast<ForceDir>(dir);
}

void VuzirBallTestManager::RemapReferences(const engine::InstanceMap& map) { boarderGO = map.Map(boarderGO); }

std::string VuzirBallTestManager::Persistent(const std::string& relative) const {
    return engine::Application::persistentDataPath() + "/" + relative;
}

// ---- life ----

void VuzirBallTestManager::Start() {
    // Ball numbers continue from the last export. A file holding 41 sets ballNum to 42, and since
    // Shot counts up first, the next ball gets 43. A text that is not an integer counts as 0.
    const std::string idFile = Persistent(ballIDFilename);
    if (fs::exists(idFile)) {
        int stored = 0;
        std::string text = StripMark(ReadFile(idFile));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        if (!ParseWhole(text, stored)) stored = 0;
        ballNum = stored + 1;
    }
    const int runData = PersistentDataMgr::GetInt(kRunDataKey, 0);
    // Set before the run starts, because ShotTest reads it to decide whether to export by itself.
    isAutoRunData = runData == 1;
    if (runData == 1) JenKinsRunData();
    // The request is cleared after the run has started. When JenKinsRunData throws, this line is
    // not reached and the stored request stays.
    PersistentDataMgr::SetInt(kRunDataKey, 0);
}

// ---- records ----

std::vector<VuzirBallTestManager::ShotTestDataS>& VuzirBallTestManager::ListFor(int key) {
    // Finds the list by a linear search and adds an empty one for a new key, so keys stay in the
    // order of their first record and the exports follow it. Use the returned reference at once;
    // adding another key may move the lists.
    for (auto& [k, list] : testDataDic) {
        if (k == key) return list;
    }
    testDataDic.emplace_back(key, std::vector<ShotTestDataS>{});
    return testDataDic.back().second;
}

// Unlike ListFor this does not create a list, so asking about a hole without records leaves
// testDataDic as it is.
const std::vector<VuzirBallTestManager::ShotTestDataS>* VuzirBallTestManager::ListOf(int key) const {
    for (const auto& [k, list] : testDataDic) {
        if (k == key) return &list;
    }
    return nullptr;
}

void VuzirBallTestManager::AddResult(bool isRight) {
    if (isRight) {
        ++rightCount;
    } else {
        ++errorCount;
    }
    // A share from 0 to 1: three right and one wrong give 0.75. The count above has just gone up,
    // so the divisor is at least 1.
    percent = static_cast<float>(rightCount) / static_cast<float>(rightCount + errorCount);
}

// Fires nothing: it stores a mismatch. The map finds duplicates by key and the list keeps the
// order for the export, so several failed replays with one key give a single entry, the first.
void VuzirBallTestManager::StartNextShot(const ShotTestDataS& record) {
    const std::string key = GetKey(record);
    if (errorShotDataDic.count(key) != 0) return;
    errorShotDataDic.emplace(key, record);
    errorShotDataClass.List.push_back(record);
}

void VuzirBallTestManager::RemoveItemFromCurList(VuzirBallItem* ball) {
    if (ball == nullptr) return;
    const std::string key = GetKey(ball->dataS);
    for (auto& [k, balls] : curShotVuzirBallDic) {
        if (k != key) continue;
        // An emptied group stays in the dictionary, because its key is still queued;
        // ClearCurVuzirBallList removes the group when that key comes up.
        if (auto it = std::find(balls.begin(), balls.end(), ball); it != balls.end()) balls.erase(it);
        return;
    }
}

void VuzirBallTestManager::AddTestData(const ShotTestDataS& record) {
    // Balls fired during a check repeat known rows; storing them would add the same shots to the
    // tables again.
    if (isInDataCheck) return;
    // Every record is filed twice, by launch point and by result: launch point 2 with result 5
    // goes under 2 and under kResultKeyBase + 5. Launch ids must stay below kResultKeyBase for the
    // two kinds to remain apart.
    ListFor(record.shotMachineId).push_back(record);
    ListFor(kResultKeyBase + static_cast<int>(record.resultType)).push_back(record);
}

// Balls are pooled, so the pointer alone does not identify a shot. The flight number tells this
// shot from a later one by the same ball, and the reference shows whether the object still exists.
void VuzirBallTestManager::Track(VuzirBallItem* ball) {
    replays_.push_back(Replay{ball, ball->shared_from_this(), ball->FlightNumber()});
}

void VuzirBallTestManager::OnBallTimedOut(VuzirBallItem* ball) {
    for (auto it = replays_.begin(); it != replays_.end(); ++it) {
        // A ball from a sweep, or one fired again since it was tracked, matches no entry, and the
        // timeout is then ignored.
        if (it->ball != ball || it->ref.expired() || it->flight != ball->FlightNumber()) continue;
        // The iterator is invalid after this, so the branch must end in a return and not go on
        // with the loop.
        replays_.erase(it);
        // A replay that never arrived did not end where its row did.
        ShotTestDataS record = ball->dataS;
        record.durationTime = VuzirBallItem::kRecycleSeconds;
        engine::Debug::LogWarning("VuzirBall: a replayed ball did not arrive within 20 s: " + ShotTableFormat::GetStr(record));
        StartNextShot(record);
        return;
    }
}

// Removes finished replays while answering. A replay is finished when its ball is gone, has been
// fired again or is back in the pool. The reference is tested first, so a destroyed ball is not
// dereferenced.
bool VuzirBallTestManager::ReplaysDone() {
    std::erase_if(replays_, [](const Replay& r) { return r.ref.expired() || r.ball->FlightNumber() != r.flight || r.ball->isRecycle; });
    return replays_.empty();
}

// Counts by the same condition as ReplaysDone but removes nothing; change both together.
int VuzirBallTestManager::ReplaysInFlight() const {
    return static_cast<int>(std::count_if(replays_.begin(), replays_.end(), [](const Replay& r) {
        return !r.ref.expired() && r.ball->FlightNumber() == r.flight && !r.ball->isRecycle;
    }));
}

// ---- manual operations ----

void VuzirBallTestManager::PlayShotTest() {
    if (isSingle) {
        StartCoroutine(ShotTestShotForce());
    } else if (isStopRun) {
        isStopRun = false;
        firstOver = secondOver = thirdOver = fourthOver = fifthOver = false;
        StartCoroutine(RunShotData());
    } else {
        isStopRun = true;
    }
}

// Starts a sweep without the switch behaviour of PlayShotTest, as RunShotData clears isStopRun
// itself.
void VuzirBallTestManager::RunLowData() {
    firstOver = secondOver = thirdOver = fourthOver = fifthOver = false;
    StartCoroutine(RunShotData());
}

void VuzirBallTestManager::WaitTimeChange(const std::string& value) {
    float parsed = 0.0f;
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, parsed);
    // The whole text must be a number with a point as decimal sign: "0.5" gives 0.5, while "0.5s"
    // and an empty text give 0, which means no pause between shots.
    waitTime = (ec == std::errc() && ptr == end && !value.empty()) ? parsed : 0.0f;
}

void VuzirBallTestManager::UpdateRunDataState() {
    bool* flags[] = {&firstOver, &secondOver, &thirdOver, &fourthOver, &fifthOver};
    // Launch point ids 0 to 4 map to firstOver to fifthOver; other ids set nothing.
    if (shotPosId >= 0 && shotPosId < 5) *flags[shotPosId] = true;
}

void VuzirBallTestManager::StartTestRun() {
    // During a run the call is a stop request and does not start another one.
    if (!isStopRun) {
        isStopRun = true;
        return;
    }
    // After a stop request isStopRun is already true while the check still waits for its last
    // balls. This keeps a second check from starting in that time.
    if (isInDataCheck) return;
    if (isTestAllData) {
        StartCoroutine(TestRunAllDFata());
        return;
    }
    LoadJsonFile();
    if (!testListDataClass || testListDataClass->List.empty()) return;
    // A minTestBallID of 0 or less replays the whole list; a positive one starts the replay by
    // ball number.
    StartCoroutine(minTestBallID <= 0 ? TestRun() : TestRunSingle());
}

// Recycles one group per call, the one whose key has been queued longest.
void VuzirBallTestManager::ClearCurVuzirBallList() {
    if (curShowDataKeyQueue.empty()) return;
    const std::string key = curShowDataKeyQueue.front();
    curShowDataKeyQueue.pop_front();
    for (auto it = curShotVuzirBallDic.begin(); it != curShotVuzirBallDic.end(); ++it) {
        if (it->first != key) continue;
        // The group is copied and removed before the balls are recycled, so the loop does not
        // depend on the dictionary staying unchanged meanwhile.
        const std::vector<VuzirBallItem*> balls = it->second;
        curShotVuzirBallDic.erase(it);
        for (VuzirBallItem* ball : balls) {
            // A ball may have been destroyed or gone back to the pool since it was listed; those
            // are skipped.
            if (engine::Object::IsAlive(ball) && !ball->isRecycle) ball->RecycleItem();
        }
        return;
    }
}

// The error list and its key map must be emptied together: a key left in the map would keep
// StartNextShot from storing that mismatch again. The ball numbering goes on.
void VuzirBallTestManager::RemoveAllTestData() {
    testDataDic.clear();
    errorShotDataClass.List.clear();
    errorShotDataDic.clear();
}

// Searches the root objects of the scenes for a live one with this name and logs whether it is
// active in the hierarchy. The search ends at the first match.
void VuzirBallTestManager::Test() {
    const engine::GameObject* root = nullptr;
    for (int i = 0; i < engine::SceneManager::sceneCount() && root == nullptr; ++i) {
        for (const auto& o : engine::SceneManager::GetSceneAt(i).GetRootGameObjects()) {
            if (o->name() == "RadavClient" && !o->IsDestroyed()) {
                root = o.get();
                break;
            }
        }
    }
    if (root == nullptr) {
        engine::Debug::Log("不存在");
    } else {
        engine::Debug::Log(root->activeInHierarchy() ? "True" : "False");
    }
}

// ---- shots and sweeps ----

VuzirBallItem* VuzirBallTestManager::Shot() {
    if (!VuzirBallManager::IsValid()) throw std::logic_error("VuzirBallTestManager: no board in the scene");
    VuzirBallManager* board = VuzirBallManager::Instance();
    // Empties the recharge power and both rings before firing, so that a shot does not start with
    // the power left by earlier balls. Missing sprites are passed over here without a log.
    if (clearSlider && engine::Object::IsAlive(board->rechargeNode)) {
        board->rechargePower = 0;
        for (uikit::UISprite* ring : {board->rechargeNode->firstRingSp, board->rechargeNode->secondRingSp}) {
            if (engine::Object::IsAlive(ring)) ring->set_fillAmount(0.0f);
        }
    }
    // shotPosId is a direct index from 0. The automatic run uses 1 to 3, so it needs a list of at
    // least four launch points.
    if (shotPosId < 0 || static_cast<std::size_t>(shotPosId) >= board->shotPosList.size()) {
        throw std::out_of_range("VuzirBallTestManager: launch point " + std::to_string(shotPosId) + " is not in the board's shotPosList");
    }
    VuzirBallItem* ball = board->ShotVuzirBallWithParamAndRe(board->shotPosList[static_cast<std::size_t>(shotPosId)], shotForce,
                                                             static_cast<int>(efDir), efForce);
    // With an empty pool there is no ball, and ballNum does not advance, so no number is used up.
    if (ball == nullptr) return nullptr;
    // The launch settings are written after firing, because firing runs the ball's ResetData. They
    // are what a later replay of this record is fired with.
    ball->dataS.shotMachineId = shotPosId;
    ball->dataS.shotForce = shotForce;
    ball->dataS.efForceDir = efDir;
    ball->dataS.efForceStrength = efForce;
    ball->dataS.ballID = ++ballNum;
    return ball;
}

// Sweeps the side force: each step fires one ball to the left and one to the right with the same
// strength, then raises the strength by one. The launch force stays fixed for the whole sweep.
engine::Routine VuzirBallTestManager::ShotTest() {
    while (true) {
        // Looked at between rounds, so up to six more balls are fired after a stop request. The
        // counters go back to their start values here.
        if (isStopRun) {
            shotTimes = 0;
            shotForce = startShotForce;
            co_return;
        }
        for (int i = 0; i < 3; ++i) {
            ++shotTimes;
            efDir = ForceDir::Left;
            efForce = shotTimes;
            Shot();
            co_await engine::WaitForSeconds{waitTime};
            efDir = ForceDir::Right;
            Shot();
            co_await engine::WaitForSeconds{waitTime};
        }
        co_await engine::WaitForSeconds{waitTime};
        // shotTimes grows by 3 per round, so 999 goes on and 1002 ends the sweep, after 2004
        // shots.
        if (shotTimes >= 1001) {
            shotTimes = 0;
            // Gives the last balls time to land and be recorded; the wait equals the longest
            // flight that the exports keep.
            co_await engine::WaitForSeconds{15.0f};
            isStopRun = true;
            // The automatic run exports after its own check, so the sweep writes files in manual
            // use alone.
            if (!isAutoRunData) ExportText();
            firstOver = true;
        }
    }
}

// Sweeps the launch force and not the side force: shotPosId, efDir and efForce stay as set, and
// shotForce goes up by one after every waitTime.
engine::Routine VuzirBallTestManager::ShotTestShotForce() {
    shotForce = startShotForce;
    Shot();
    while (true) {
        co_await engine::WaitForSeconds{waitTime};
        if (shotForce > maxShotForce) co_return;
        ++shotForce;
        Shot();
    }
}

engine::Routine VuzirBallTestManager::RunShotData() {
    shotTimes = 0;
    shotForce = startShotForce;
    // A start always runs the sweep (an idle tool has isStopRun set, which would end it at once).
    isStopRun = false;
    auto sweep = StartCoroutine(ShotTest());
    // The sweep sets firstOver when it is done; a stop request ends it without.
    engine::WaitUntil over{[this, sweep] { return firstOver || sweep->isDone(); }};
    co_await std::move(over);
}

// ---- checks ----

void VuzirBallTestManager::LoadJsonFile() {
    // Dropped first, so a missing file leaves no list instead of the one loaded before. Callers
    // must test the pointer.
    testListDataClass.reset();
    // A resultTestID of 0 or less takes the file set in jsonFilePath. Otherwise the path is built:
    // shot id 2 and result 5 give Reduda/test2/0_VuzirBallExResult5.txt, the name that ResultFile
    // writes.
    const std::string path = resultTestID <= 0 ? jsonFilePath
                                               : Persistent("Reduda/test" + std::to_string(resultTestShotId) + "/0_VuzirBallExResult" +
                                                            std::to_string(resultTestID) + ".txt");
    if (path.empty() || !fs::exists(path)) return;
    testListDataClass = std::make_unique<TestListDataClass>(ShotTableFormat::ParseListJson(ReadFile(path)));
    engine::Debug::Log(std::to_string(testListDataClass->List.size()));
    engine::Debug::Log("数据加载成功");
}

VuzirBallItem* VuzirBallTestManager::ReplayRow(const ShotTestDataS& row, int dataId) {
    if (!VuzirBallManager::IsValid()) throw std::logic_error("VuzirBallTestManager: no board in the scene");
    // The expected outcome as "contacts-result": a row with 7 contacts and result type 3 gives
    // "7-3". It travels with the ball as its shotDataStr.
    const std::string expected = std::to_string(row.contactTimes) + "-" + std::to_string(static_cast<std::int32_t>(row.resultType));
    // shotMachineId is used as the index into the board's shotPosList, so the rows must come from
    // a board with the same launch point order.
    VuzirBallItem* ball = VuzirBallManager::Instance()->ShotVuzirBallWithParamAndRe(row.shotMachineId, row.shotForce,
                                                                                    static_cast<int>(row.efForceDir), row.efForceStrength, expected);
    if (ball == nullptr) {
        // Not replayed is not verified.
        ShotTestDataS unverified = row;
        unverified.dataId = dataId;
        StartNextShot(unverified);
        return nullptr;
    }
    ball->dataS.dataId = dataId;
    // The ball takes the number of its row and not a new one, because ExportAutoText finds the row
    // to remove by this number.
    ball->dataS.ballID = row.ballID;
    Track(ball);
    return ball;
}

engine::Routine VuzirBallTestManager::TestRun() {
    isStopRun = false;
    isInDataCheck = true;
    // A copy in the coroutine's own frame: testListDataClass can be replaced during the waits, and
    // row refers into this list.
    const std::vector<ShotTestDataS> rows = testListDataClass ? testListDataClass->List : std::vector<ShotTestDataS>{};
    for (std::size_t i = 0; i < rows.size() && !isStopRun; ++i) {
        const ShotTestDataS& row = rows[i];
        const std::string rowKey = GetKey(row);
        // With shotLimitCount 3 a row takes 3 x 0.1 + 0.2 = 0.5 s. A stop request is seen between
        // rows, so the current row still gets all its replays.
        for (int k = 0; k < shotLimitCount; ++k) {
            co_await engine::WaitForSeconds{0.1f};
            VuzirBallItem* ball = ReplayRow(row, static_cast<int>(i) + 1);
            if (ball == nullptr) continue;
            // Balls are grouped by the key of their row. A key is queued once, when its group is
            // created, so ClearCurVuzirBallList can drop the groups in firing order.
            auto entry = std::find_if(curShotVuzirBallDic.begin(), curShotVuzirBallDic.end(), [&](const auto& e) { return e.first == rowKey; });
            if (entry == curShotVuzirBallDic.end()) {
                curShotVuzirBallDic.emplace_back(rowKey, std::vector<VuzirBallItem*>{});
                curShowDataKeyQueue.push_back(rowKey);
                entry = std::prev(curShotVuzirBallDic.end());
            }
            entry->second.push_back(ball);
        }
        co_await engine::WaitForSeconds{0.2f};
    }
    co_await engine::WaitForSeconds{12.0f};
    // Every replay is accounted for: arrived, or recycled by its timer (a mismatch).
    co_await engine::WaitUntil{[this] { return ReplaysDone(); }};
    // Both flags change without a wait between them, so a coroutine waiting for isStopRun finds
    // the check fully closed.
    isInDataCheck = false;
    isStopRun = true;
}

// Replays the rows whose ball number lies in a range, in order of number and not of position in
// the file. These balls are tracked but not entered in curShotVuzirBallDic.
engine::Routine VuzirBallTestManager::TestRunSingle() {
    isStopRun = false;
    isInDataCheck = true;
    const std::vector<ShotTestDataS> rows = testListDataClass ? testListDataClass->List : std::vector<ShotTestDataS>{};
    // An upper limit below the lower one means a single number: min 7 and max 0 replay ball 7
    // alone.
    const int last = std::max(minTestBallID, maxTestBallID);
    for (int id = minTestBallID; id <= last && !isStopRun; ++id) {
        for (const ShotTestDataS& row : rows) {
            if (row.ballID != id) continue;
            for (int k = 0; k < shotLimitCount; ++k) {
                co_await engine::WaitForSeconds{0.1f};
                ReplayRow(row, id);
            }
            co_await engine::WaitForSeconds{0.2f};
        }
    }
    co_await engine::WaitForSeconds{12.0f};
    co_await engine::WaitUntil{[this] { return ReplaysDone(); }};
    isInDataCheck = false;
    isStopRun = true;
}

// Checks the result files of folders 1 to 3 one after another by moving resultTestShotId and
// resultTestID, from which LoadJsonFile builds the path. Both keep their last values afterwards.
engine::Routine VuzirBallTestManager::TestRunAllDFata() {
    for (int shotId = 1; shotId <= 3; ++shotId) {
        for (int result = 1; result <= kResultHoleCount; ++result) {
            resultTestShotId = shotId;
            resultTestID = result;
            LoadJsonFile();
            // A hole without a file or without rows is skipped.
            if (!testListDataClass || testListDataClass->List.empty()) continue;
            StartCoroutine(TestRun());
            // Relies on TestRun having cleared isStopRun by the time the condition is tested;
            // TestRun does so as its first step.
            co_await engine::WaitUntil{[this] { return isStopRun; }};
        }
    }
}

// ---- exports ----

void VuzirBallTestManager::CreateDirectory(const std::string& path) {
    if (fs::exists(path)) {
        engine::Debug::Log("目标文件夹已存在");
        return;
    }
    // Missing parent folders are created too. An existing folder is left with its contents.
    fs::create_directories(path);
    engine::Debug::Log("目标文件夹已创建");
}

// WriteFile does not create folders, so this has to run before result tables are written. It
// covers test1 to test4, and ExportText writes its results into the folder numbered shotPosId.
void VuzirBallTestManager::CheckFolder() {
    CreateDirectory(Persistent("Reduda"));
    for (int i = 1; i <= 4; ++i) CreateDirectory(Persistent("Reduda/test" + std::to_string(i)));
    CreateDirectory(Persistent("Reduda/Sum"));
}

// Folder 2, result 5 and server give Reduda/test2/Server_0_VuzirBallExResult5.txt. LoadJsonFile
// and ExportServerText spell these names out themselves, so a change here must be made there as
// well.
std::string VuzirBallTestManager::ResultFile(int folder, int result, bool server) const {
    return Persistent("Reduda/test" + std::to_string(folder) + "/" + (server ? "Server_0_VuzirBallExResult" : "0_VuzirBallExResult") +
                      std::to_string(result) + ".txt");
}

// Writes the same rows in two forms: a JSON list that LoadJsonFile can read back, and a row table
// with a byte order mark that ExportServerText merges.
void VuzirBallTestManager::WriteResultFiles(int folder, int result, const std::vector<ShotTestDataS>& rows) {
    WriteFile(ResultFile(folder, result, false), ListJson(TestListDataClass{rows}), false);
    WriteFile(ResultFile(folder, result, true), ShotTableFormat::RowTable(rows), true);
}

void VuzirBallTestManager::DropOutOfRangeDurations(TestDataDic& dic) {
    for (auto& [key, list] : dic) {
        // Launch point lists, and the list for result type 0, keep all their rows; the duration
        // limits apply to the result holes alone.
        if (key <= kResultKeyBase) continue;
        std::erase_if(list, [](const ShotTestDataS& r) { return r.durationTime > kMaxKeptDuration || r.durationTime < kMinKeptDuration; });
    }
}

void VuzirBallTestManager::ExportText() {
    CheckFolder();
    DropOutOfRangeDurations(testDataDic);
    for (const auto& [key, list] : testDataDic) {
        if (key == kResultKeyBase) continue;
        if (key < kResultKeyBase) {
            // With printId 0 the list of launch point 2 goes to 0_VuzirBallEx2.txt, directly in
            // the data folder.
            const std::string path = Persistent(std::to_string(printId) + "_VuzirBallEx" + std::to_string(key) + ".txt");
            WriteFile(path, ListJson(TestListDataClass{list}), false);
            engine::Debug::Log(path);
        } else {
            // The folder is the launch point set at the time of the export, not the one stored in
            // the rows.
            WriteResultFiles(shotPosId, key - kResultKeyBase, list);
        }
    }
    // Start reads this number back so that the next session continues the ball numbering.
    WriteFile(Persistent(ballIDFilename), std::to_string(ballNum), false);
}

void VuzirBallTestManager::ExportAutoText() {
    DropOutOfRangeDurations(testDataDic);
    // Every mismatch loses the row it replayed, a filter-ended one too.
    for (const ShotTestDataS& mismatch : errorShotDataClass.List) {
        for (auto& [key, list] : testDataDic) {
            if (key <= kResultKeyBase) continue;
            // Searches from the newest row back and removes at most one row per list for a
            // mismatch.
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                if (it->ballID == mismatch.ballID) {
                    // A reverse iterator's base points one element further on, so stepping once
                    // more before taking it gives the matched row itself. In a list of five, the
                    // first step matches index 4 and erases index 4.
                    list.erase(std::next(it).base());
                    // Needed right after the erase, which invalidates the reverse iterator.
                    break;
                }
            }
        }
    }
    PrintTestDataDic("剔除错误路径后");
    for (const auto& [key, list] : testDataDic) {
        // The lists hold rows of all three launch points, so they go together into folder 1. A
        // list emptied by the filters writes no file. The folders must already exist;
        // JenKinsRunData creates them.
        if (key > kResultKeyBase && !list.empty()) WriteResultFiles(1, key - kResultKeyBase, list);
    }
}

void VuzirBallTestManager::ExportServerText() {
    CheckFolder();
    const std::string base = Persistent("Reduda");
    for (int r = 1; r <= kResultHoleCount; ++r) {
        std::string joined;
        bool anyRows = false;
        for (int folder = 1; folder <= 3; ++folder) {
            const std::string file = base + "/test" + std::to_string(folder) + "/" + "Server_0_VuzirBallExResult" + std::to_string(r) + ".txt";
            if (!fs::exists(file)) continue;
            std::string text = StripMark(ReadFile(file));
            // Removes the outer braces so that tables can be joined: "{{a},{b}}" becomes
            // "{a},{b}", and with "{{c}}" from the next folder the result is "{{a},{b},{c}}".
            ReplaceAll(text, "{{", "{");
            ReplaceAll(text, "}}", "}");
            // A table without rows adds nothing.
            if (text.empty() || text == "{}") continue;
            // The comma depends on rows already joined and not on the folder number, so a missing
            // first folder leaves no leading comma.
            if (anyRows) joined += ",";
            joined += text;
            anyRows = true;
        }
        if (anyRows) WriteFile(base + "/Sum/" + std::to_string(r) + ".txt", "{" + joined + "}", true);
    }
    std::string sum;
    for (int r = 1; r <= kResultHoleCount; ++r) {
        const std::string file = base + "/Sum/" + std::to_string(r) + ".txt";
        if (!fs::exists(file)) continue;
        const std::string id = std::to_string(r);
        // For hole 3 the line reads local_dataconfig_reduda_way[3] = { id = 3, way_table = ...}.
        // The mark of each part is removed, because the finished file carries a single one at its
        // start.
        sum += "local_dataconfig_reduda_way[" + id + "] = " + "{ " + "id = " + id + ", way_table = " + StripMark(ReadFile(file)) + "}\n";
    }
    WriteFile(base + "/Sum/sum.txt", sum, true);
}

void VuzirBallTestManager::OutErrorFile() {
    if (!errorShotDataClass.List.empty()) {
        WriteFile(Persistent("Reduda/errorShotDataFile" + std::to_string(resultTestShotId) + "_" + std::to_string(resultTestID) + ".txt"),
                  ListJson(errorShotDataClass), false);
        engine::Debug::Log("测试结果输出");
    }
    // Cleared even when nothing was written, so the next check starts with an empty list. Whoever
    // still needs the mismatches has to read them before this call.
    errorShotDataClass.List.clear();
    errorShotDataDic.clear();
}

void VuzirBallTestManager::PrintTestDataDic(const std::string& res) {
    for (const auto& [key, list] : testDataDic) {
        // The list for result type 0 is logged as well, although the exports leave it out.
        if (key < kResultKeyBase) continue;
        engine::Debug::Log(res + "结果为" + std::to_string(key - kResultKeyBase) + "的有：" + ArrayJson(list));
    }
}

// Takes every body below boarderGO out of the physics world. Without a living boarderGO it does
// nothing.
void VuzirBallTestManager::ResetBoarderPhy() {
    if (!engine::Object::IsAlive(boarderGO)) return;
    for (const auto& body : boarderGO->GetComponentsInChildren<PhysicsBaseEntity>(true)) {
        body->RemoveSelfFromPhyWorld();
        engine::Debug::Log("从物理引擎中移除成功：" + body->gameObject()->name());
    }
}

// ---- automatic run ----

void VuzirBallTestManager::JenKinsRunData() {
    const std::string folder = engine::Application::persistentDataPath();
    engine::Debug::Log("结果保存的文件夹路径:" + folder);
    // Every input is checked before the earlier run's tables are deleted: a bad start leaves them.
    int firstForce = startShotForce;
    // An environment value overrides the template's force; an unset or empty one keeps it. It is
    // held in a local first, so a text that is not an integer throws with startShotForce and the
    // old tables untouched.
    if (auto value = engine::Environment::Get(kStartForceVariable); value && !value->empty()) {
        if (!ParseWhole(*value, firstForce)) throw std::invalid_argument("startShotForce is not an integer: '" + *value + "'");
    }
    if (fs::exists(Persistent("Reduda"))) {
        // Deletes the tables of all folders, so the later merge cannot pick up files of an earlier
        // run.
        fs::remove_all(Persistent("Reduda"));
        engine::Debug::Log("删除Reduda文件夹，清理掉之前跑的数据");
    }
    CheckFolder();
    startShotForce = firstForce;
    autoRunFinished_ = false;
    StartCoroutine(AutoRunShotData());
}

engine::Routine VuzirBallTestManager::AutoRunShotData() {
    co_await engine::WaitForSeconds{3.0f};
    int r = 0;
    while (true) {
        engine::Debug::Log("开始第" + std::to_string(r + 1) + "轮跑数据");
        for (int launch = 1; launch <= 3; ++launch) {
            // The sweep before left firstOver and isStopRun set. Without this reset the new sweep
            // would end at its first test and the wait below would return at once.
            firstOver = false;
            isStopRun = false;
            shotTimes = 0;
            shotPosId = launch;
            // Each pass raises the launch force by one, so it yields new shots: a start force of
            // 100 gives 100, 101 and 102 in the first three passes.
            shotForce = startShotForce + r;
            auto sweep = StartCoroutine(ShotTest());
            engine::WaitUntil over{[this, sweep] { return firstOver || sweep->isDone(); }};
            co_await std::move(over);
            PrintTestDataDic("跑完发射口" + std::to_string(launch) + "后");
        }
        ++r;
        std::string shortHoles;
        for (int hole = 1; hole <= kResultHoleCount; ++hole) {
            const auto* list = ListOf(kResultKeyBase + hole);
            // A hole without a list counts as short, just like one with fewer than kRowsPerHole
            // rows. Holes 3 and 7 give "3,7".
            if (list == nullptr || list->size() < kRowsPerHole) shortHoles += (shortHoles.empty() ? "" : ",") + std::to_string(hole);
        }
        if (shortHoles.empty()) break;
        // Tested after a pass, so at least one pass runs whatever maxRunPasses holds. On reaching
        // the limit the run goes on with the rows it has.
        if (r >= maxRunPasses) {
            engine::Debug::LogWarning("跑了" + std::to_string(r) + "轮，结果仍不足" + std::to_string(kRowsPerHole) + "条：" + shortHoles);
            break;
        }
    }
    engine::Debug::Log("数据跑完了，开始检查数据，重新跑一遍");
    ResetBoarderPhy();
    // One replay per row is enough for this check, and it replaces the template's setting from
    // here on.
    shotLimitCount = 1;
    auto all = std::make_unique<TestListDataClass>();
    for (const auto& [key, list] : testDataDic) {
        // Result lists alone are taken: the launch point lists hold the same records a second
        // time, which would double the replays.
        if (key > kResultKeyBase) all->List.insert(all->List.end(), list.begin(), list.end());
    }
    testListDataClass = std::move(all);
    // Emptied before the check, so that ExportAutoText removes rows for mismatches of this check
    // alone.
    errorShotDataClass = TestListDataClass{};
    errorShotDataDic.clear();
    StartCoroutine(TestRun());
    co_await engine::WaitUntil{[this] { return isStopRun; }};
    engine::Debug::Log("数据自动筛选出来的错误路径：" + ListJson(errorShotDataClass));
    // The order of the three exports matters. ExportAutoText needs the error list that
    // OutErrorFile clears, and ExportServerText merges the files that ExportAutoText has just
    // written.
    ExportAutoText();
    OutErrorFile();
    ExportServerText();
    co_await engine::WaitForSeconds{3.0f};
    engine::Debug::Log("JenKinsRunData OnFinish");
    // Set as the last step, so whoever polls it finds all files written.
    autoRunFinished_ = true;
}

}  // namespace VuzirBallGame
