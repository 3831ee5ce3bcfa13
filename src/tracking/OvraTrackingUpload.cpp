// OvraTracking: batch upload, user properties and the server clock.

#include <fmt/format.h>

#include <ctime>

#include "engine/WebRequest.h"
#include "tracking/OvraJsonParser.h"
#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTimeTickUtil.h"
#include "tracking/OvraTracking.h"
#include "tracking/OvraTrackingCache.h"
#include "tracking/OvraTrackingCoroutineManager.h"

namespace Wexo_SDK {
namespace {

// Sends cached events to the report endpoint in batches, keeps a merged JSON text of user
// properties that follows a successful batch, and measures how far the local clock is from the
// server's. updateServer moves the state from Idle to Collecting under a lock, so that one upload
// runs at a time; the coroutine it starts collects a batch, sends it and returns the state to
// Idle, after a cool-down if the send failed. Events leave the cache on HTTP 200, or when a lone
// event is refused as too large. A 413 answer halves the batch count, which is also the threshold
// of the count trigger.
OvraTrackingCache* Cache() { return OvraTrackingCache::Instance(); }

// An HTTP date in the RFC 1123 form ("Sun, 06 Nov 1994 08:49:37 GMT"), read as UTC.
bool ParseHttpDate(const std::string& text, std::int64_t& unixSeconds) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char wday[4] = {}, mon[4] = {}, zone[4] = {};
    int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
    // The widths leave room for the terminator in the four-byte buffers, and the count of 8
    // demands every field. After three letters the format needs a comma, so "Sunday, 06-Nov-94"
    // and "Sun Nov  6 08:49:37 1994" both fail here.
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", wday, &day, mon, &year, &hh, &mm, &ss, zone) != 8) return false;
    if (std::string(zone) != "GMT" && std::string(zone) != "UTC") return false;
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        if (std::string(mon) == months[i]) month = i;
    }
    // Second 60 passes as a leap second, and timegm carries it over: 23:59:60 becomes 00:00:00 of
    // the next day.
    if (month < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1970) return false;
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so November 1994 is stored as 94 and 10.
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hh;
    tm.tm_min = mm;
    tm.tm_sec = ss;
    // timegm reads the fields as UTC. mktime would apply the device's time zone and put that shift
    // into the measured clock difference.
    unixSeconds = static_cast<std::int64_t>(::timegm(&tm));
    return true;
}

}  // namespace

// ---------------------------------------------------------------- settings

void OvraTracking::ApplyReportBatchCount(int batchCount) {
    // A count of 0 or less becomes 1. With a threshold of 0 the test in TryTriggerUpdateServer
    // would pass for an empty cache too.
    if (batchCount < 2) batchCount = 1;
    s_reportBatchCount = batchCount;
    BatchTriggerCount = batchCount;
}

void OvraTracking::SetReportBatchCount(int batchCount) {
    if (batchCount < 2) batchCount = 1;
    s_reportBatchCount = batchCount;
    // The static value is set even when there is no instance; an existing one gets the same
    // number, so its count trigger follows at once.
    if (OvraTracking* t = Existing()) t->BatchTriggerCount = batchCount;
}

void OvraTracking::SetReportBatchIntervalSeconds(int seconds) {
    // Keeps the interval between one second and one day: 0 becomes 1 and 100000 becomes 86400. A
    // wait of zero would make AutoTriggerLoop run without a pause.
    seconds = std::clamp(seconds, 1, 86400);
    s_reportBatchIntervalSeconds = seconds;
    if (OvraTracking* t = Existing()) t->BatchTriggerIntervalSeconds = seconds;
}

void OvraTracking::SetOpenExtraUser(bool openExtraUser) { Instance()->ConfigureExtraUserPropertyPayload(openExtraUser); }

UpdateState OvraTracking::CurrentState() {
    std::lock_guard lock(_stateLock);
    return _currentState;
}

// Sets the state without looking at the old one. The step from Idle to Collecting must not go
// through here, because its test and its write need one shared lock, as in updateServer.
void OvraTracking::SetState(UpdateState state) {
    std::lock_guard lock(_stateLock);
    _currentState = state;
}

// ---------------------------------------------------------------- triggers

void OvraTracking::TryTriggerUpdateServer() {
    try {
        const int count = Cache()->GetTotalSessionDicCount();
        // With a threshold of 10, nine cached events wait for the timer and the tenth starts an
        // upload. If one is already running, updateServer skips the call and the events stay
        // cached.
        if (count < BatchTriggerCount) return;
        OvraSdkLog::DbgInfo(fmt::format("触发超数上报: {0} 条", count));
        updateServer();
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("TryTriggerUpdateServer 异常: ") + e.what());
    }
}

void OvraTracking::StartAutoTrigger() {
    if (ShuttingDown() || !_sessionWake) return;
    RunTrackingCoroutine(AutoTriggerLoop());
}

engine::Routine OvraTracking::AutoTriggerLoop() {
    // Read once, on entry: a loop that is already running keeps its period when the interval
    // setting changes later.
    const float period = static_cast<float>(BatchTriggerIntervalSeconds);
    while (!ShuttingDown() && _sessionWake) {
        // The wait comes first, so the first timed upload happens one full period after the start.
        // Shutdown is tested again afterwards because it may have begun during the wait.
        co_await engine::WaitForSecondsRealtime{period};
        if (ShuttingDown()) co_return;
        OvraSdkLog::DbgInfo(fmt::format("AutoTriggerLoop 调用 时间: {0}", Now()));
        // An exception that left this block would end the loop, and with it all later timed
        // uploads and clock checks.
        try {
            updateServer();
        } catch (const std::exception& e) {
            OvraSdkLog::DbgError(fmt::format("AutoTriggerLoop 调用 updateServer 异常: {0}", e.what()));
        }
        // The clock check may run while the batch is still in flight. Because it is awaited, the
        // next period starts when the check has ended, so one cycle lasts the period plus the time
        // of the check.
        engine::Routine check = CheckServerTimeRoutine();
        co_await std::move(check);
    }
}

void OvraTracking::updateServer() {
    if (ShuttingDown()) return;
    {
        // Test and change happen under one lock, so of two callers that both find Idle possible,
        // one wins and the other returns. The block ends before the coroutine starts, since that
        // coroutine takes the same lock in SetState.
        std::lock_guard lock(_stateLock);
        if (_currentState != UpdateState::Idle) {
            OvraSdkLog::DbgInfo(fmt::format("updateServer 跳过，当前状态: {0}，成功后会自动触发下一次", ToString(_currentState)));
            return;
        }
        _currentState = UpdateState::Collecting;
    }
    try {
        OvraTrackingCoroutineManager::Instance()->StartManagedCoroutine(SafeUpdateServerRoutine(), TrackingCoroutineTag);
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("updateServer 异常: ") + e.what());
        // If the coroutine could not be started, nothing else would leave Collecting, and each
        // later call would be skipped.
        SetState(UpdateState::Idle);
    }
}

// ---------------------------------------------------------------- one upload

engine::Routine OvraTracking::SafeUpdateServerRoutine() {
    // The state is already Collecting when this runs, so an early end has to hand it back as Idle.
    if (ShuttingDown()) {
        SetState(UpdateState::Idle);
        co_return;
    }
    OvraTrackingCache* cache = Cache();
    std::string listStr;
    // The call fills listStr with the request body and returns the uuids in it, grouped by session
    // type, for removal later. This coroutine holds the map and the success flag until the send
    // has ended, which keeps the raw pointers passed below valid.
    auto showDic = std::make_shared<std::map<SessionType, std::vector<std::string>>>(cache->CollectBatchEvent(listStr));
    if (listStr.empty()) {
        SetState(UpdateState::Idle);
        co_return;
    }
    SetState(UpdateState::Sending);
    auto success = std::make_shared<bool>(false);
    engine::Routine send = SendBatchDataRoutine(listStr, showDic.get(), success.get());
    co_await std::move(send);
    if (ShuttingDown()) {
        SetState(UpdateState::Idle);
        co_return;
    }
    if (*success) {
        // Idle has to be set before the follow-up call, or updateServer would find Sending and
        // skip it.
        SetState(UpdateState::Idle);
        // Events that are still cached do not wait for the timer: uploads follow each other 0.1
        // seconds apart until the count is zero or a send fails.
        if (cache->GetTotalSessionDicCount() >= 1) {
            co_await engine::WaitForSecondsRealtime{0.1f};
            if (!ShuttingDown()) updateServer();
        }
        co_return;
    }
    // CoolingDown is not Idle, so both the timer and the count trigger are turned away during
    // these five seconds. A 413 answer ends here as well, and its smaller batch goes out after the
    // same wait.
    SetState(UpdateState::CoolingDown);
    OvraSdkLog::DbgInfo("批量上报失败，进入冷却状态，5秒后重试");
    co_await engine::WaitForSecondsRealtime{5.0f};
    if (ShuttingDown()) co_return;
    SetState(UpdateState::Idle);
    // Events of the failed batch that were not removed are still cached, so this call collects
    // again from the cache instead of resending the old text. The number of such rounds has no
    // limit here.
    updateServer();
}

// The text is taken by value so that the coroutine frame owns it across the suspension. showDic
// and success are borrowed and must outlive the routine; *success turns true as the last step of
// handling HTTP 200.
engine::Routine OvraTracking::SendBatchDataRoutine(std::string listStr, std::map<SessionType, std::vector<std::string>>* showDic, bool* success) {
    *success = false;
    if (listStr.empty() || !showDic || ShuttingDown()) co_return;
    if (ReportPostUrl.empty()) {
        OvraSdkLog::DbgWarning("上报地址为空，跳过批量上报");
        co_return;
    }
    std::shared_ptr<engine::WebRequest> request;
    try {
        request = engine::WebRequest::Post(ReportPostUrl, listStr, "application/json");
        request->SetTimeout(BatchTimeoutSeconds);
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("SendBatchDataRoutine 异常: ") + e.what());
        co_return;
    }
    OvraSdkLog::DbgInfo("数据中台功能测试 批量发送:" + listStr);
    co_await request->SendWebRequest();
    try {
        const long status = request->responseCode();
        if (status == 200) {
            // Removal comes before *success is set, so that the count the caller takes next stands
            // for events still waiting.
            CleanupSessionCache(*showDic);
            OvraTrackingCache* cache = Cache();
            int one = 1;
            // The exchange from 1 to 0 lets one batch claim the pending properties; a batch that
            // ends later finds 0 and starts no second send. It stands last in the condition, so a
            // temporary id or an empty text leaves the flag raised for a later batch.
            if (!cache->isTmpID && !_userDataStr.empty() && _hasNewUserPropertiesFlag.compare_exchange_strong(one, 0)) {
                OvraTrackingCoroutineManager::Instance()->StartManagedCoroutine(SendUserDataWithRetryRoutine(_userDataStr), TrackingCoroutineTag);
            }
            *success = true;
        } else if (status == 413) {
            const int current = GetReportBatchCount();
            std::size_t events = 0;
            // The batch size is the sum over the session types: groups of 3 and 2 uuids give 5
            // events.
            for (const auto& [type, uuids] : *showDic) events += uuids.size();
            if (current <= 1 && events == 1) {
                // A single event too large for the endpoint can never be sent: drop it, or it
                // would hold back every later event.
                for (const auto& [type, uuids] : *showDic) {
                    for (const auto& uuid : uuids) {
                        OvraSdkLog::Error("[OvraTracking] 单条事件超过上报上限，已丢弃 uuid=" + uuid);
                        Cache()->RemoveData(type, uuid);
                    }
                }
            }
            // Halves with integer division and stops at 1: 10, 5, 2, 1. A lone oversized event met
            // at a count of 4 is refused at 4 and at 2, then dropped at the third refusal, when
            // the count is 1.
            const int next = std::max(1, current / 2);
            ApplyReportBatchCount(next);
            OvraSdkLog::DbgWarning(fmt::format("批量上报数据过大，调整批次大小为: {0}", next));
        } else {
            OvraSdkLog::DbgError(fmt::format("批量请求失败：{0}, 响应码: {1}", request->error(), status));
        }
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("SendBatchDataRoutine 异常: ") + e.what() + ", 堆栈: " + typeid(e).name());
    }
    // Reached after an exception above too. In that case *success is still false and the caller
    // treats the batch as failed.
    request->Dispose();
}

// Leaves the passed map empty when all removals succeed. If one throws, the uuids not yet reached
// stay in the cache.
void OvraTracking::CleanupSessionCache(std::map<SessionType, std::vector<std::string>>& showDic) {
    try {
        for (auto& [type, uuids] : showDic) {
            for (const auto& uuid : uuids) {
                if (!uuid.empty()) Cache()->RemoveData(type, uuid);
            }
            uuids.clear();
        }
        showDic.clear();
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(std::string("CleanupSessionCache 异常: ") + e.what());
    }
}

// ---------------------------------------------------------------- user properties

void OvraTracking::SetUserProperties(const std::optional<std::string>& userPropertiesJson) {
    OvraTracking* t = Instance();
    const auto prepared = OvraJsonParser::PrepareUserPropertiesSetInput(userPropertiesJson);
    // No payload ends quietly, while text that is not valid JSON is logged. Neither touches the
    // stored properties.
    if (prepared.Outcome == UserPropertiesSetPrepareOutcome::NoPayload) return;
    if (prepared.Outcome == UserPropertiesSetPrepareOutcome::InvalidJson || !prepared.JsonPayload) {
        OvraSdkLog::DbgWarning("[OvraTracking] SetUserProperties：JSON 解析失败，已忽略");
        return;
    }
    if (t->MergeUserPropertiesJson(*prepared.JsonPayload)) {
        OvraSdkLog::DbgInfo("[OvraTracking] 用户属性已写入（待上报）: " + OvraJsonParser::TruncateForDiagnostics(*prepared.JsonPayload, 1024));
    }
}

// Merges at the top level, with incoming values winning: stored {"a":1,"b":2} and incoming
// {"b":3,"c":4} give {"a":1,"b":3,"c":4}. A nested object is replaced as a whole. Returns false,
// with the stored text unchanged, for empty or unreadable input.
bool OvraTracking::MergeUserPropertiesJson(const std::string& text) {
    try {
        if (text.empty() || !Cache()->IsCheck()) return false;
        JsonObject incoming;
        if (!OvraJsonParser::TryDeserialize(text, incoming, OvraJsonParser::UnlimitedDepth) || incoming.empty()) return false;
        JsonObject merged;
        // Stored text that does not parse is given up and the merge starts from an empty object.
        // The reset also discards whatever a failed parse may have left in merged.
        if (_userDataStr.empty() || !OvraJsonParser::TryDeserialize(_userDataStr, merged, OvraJsonParser::UnlimitedDepth)) merged = JsonObject();
        for (const auto& [k, v] : incoming) {
            if (!k.empty()) merged.Set(k, v);
        }
        return PersistUserPropertiesFromDictionary(&merged);
    } catch (const std::exception& e) {
        OvraSdkLog::DbgWarning(std::string("[OvraTracking] 用户属性合并失败: ") + e.what());
        return false;
    }
}

// Makes the text in memory, its entry in the simple-data map and the pending flag agree, then
// writes the map to the cache. An empty map clears text and entry and sets the flag to 0; a filled
// one sets it to 1, even if the content equals what was sent before.
bool OvraTracking::PersistUserPropertiesFromDictionary(const JsonObject* map) {
    if (!map) return false;
    int flag = 0;
    if (!map->empty()) {
        _userDataStr = OvraJsonParser::SerializeDictionary(*map);
        _sqliteUserDataDic[SimpleDataType::UserPro] = JsonValue(_userDataStr);
        flag = 1;
    } else {
        _userDataStr.clear();
        _sqliteUserDataDic.erase(SimpleDataType::UserPro);
    }
    _hasNewUserPropertiesFlag.exchange(flag);
    Cache()->UpdateAndInsertSQLiteSimpleData(_sqliteUserDataDic, false);
    return true;
}

bool OvraTracking::RemoveUserPropertiesKeys(const std::vector<std::string>& keys) {
    OvraTracking* t = Existing();
    return t && t->RemoveUserPropertiesKeysInternal(keys);
}

bool OvraTracking::RemoveUserPropertiesKeysInternal(const std::vector<std::string>& keys) {
    try {
        if (keys.empty() || !Cache()->IsCheck()) return false;
        std::vector<std::string> wanted;
        for (const auto& k : keys) {
            // Drops empty and repeated names, so {"a","","a"} becomes {"a"}.
            if (!k.empty() && std::find(wanted.begin(), wanted.end(), k) == wanted.end()) wanted.push_back(k);
        }
        if (wanted.empty()) return false;
        JsonObject current;
        if (!OvraJsonParser::TryDeserialize(_userDataStr, current, OvraJsonParser::UnlimitedDepth)) current = JsonObject();
        JsonObject kept;
        bool removed = false;
        for (const auto& [k, v] : current) {
            if (std::find(wanted.begin(), wanted.end(), k) != wanted.end()) {
                removed = true;
            } else {
                kept.Set(k, v);
            }
        }
        // If no key matched, nothing is written and the flag stays as it was. Removing the last
        // key passes an empty map, which clears the stored text.
        return removed && PersistUserPropertiesFromDictionary(&kept);
    } catch (const std::exception& e) {
        OvraSdkLog::DbgWarning(std::string("[OvraTracking] RemoveUserPropertiesKeys 失败: ") + e.what());
        return false;
    }
}

std::string OvraTracking::GetUserPropertiesJsonSnapshotInternal() const { return _userDataStr; }

std::string OvraTracking::GetUserPropertiesJsonSnapshot() {
    OvraTracking* t = Existing();
    return t ? t->GetUserPropertiesJsonSnapshotInternal() : std::string();
}

// Counts bytes, not characters: a non-ASCII character stored unescaped adds two to four.
int OvraTracking::GetUserPropertiesUtf8PayloadByteCount() { return static_cast<int>(GetUserPropertiesJsonSnapshot().size()); }

void OvraTracking::LogUserPropertiesPayloadAdvisoryTooLargeIfNeeded(int utf8ByteCount, const std::string& context) {
    // Advisory: the threshold itself passes silently, and a larger payload is logged but still
    // sent.
    if (utf8ByteCount <= UserPropertiesUtf8AdvisoryWarnThresholdBytes) return;
    OvraSdkLog::Warn(fmt::format("[OvraTracking] 用户属性包体偏大：UTF-8 共 {0} 字节（超过建议阈值 {1} 字节）。{2}", utf8ByteCount,
                                 UserPropertiesUtf8AdvisoryWarnThresholdBytes, context));
}

// Works on its own copy of the properties. A merge made during the retries is not part of it, but
// raises the flag again and so goes out after a later batch.
engine::Routine OvraTracking::SendUserDataWithRetryRoutine(std::string userData) {
    for (int attempt = 1; attempt <= UserPropertiesMaxAttempts; ++attempt) {
        auto ok = std::make_shared<bool>(false);
        engine::Routine once = SendUserDataOnceRoutine(userData, ok.get());
        co_await std::move(once);
        if (*ok) co_return;
        // No wait follows the last attempt, so three attempts would mean two delays.
        if (attempt < UserPropertiesMaxAttempts) {
            OvraSdkLog::DbgWarning(fmt::format("[OvraTracking] 用户属性上报失败，{0}s 后重试 ({1}/{2})", 5, attempt, UserPropertiesMaxAttempts));
            co_await engine::WaitForSecondsRealtime{static_cast<float>(UserPropertiesRetryDelaySeconds)};
        }
    }
    // The flag was lowered before the first attempt. Raising it again lets the next successful
    // batch start a new round; otherwise the properties would wait for another change.
    _hasNewUserPropertiesFlag.exchange(1);
    OvraSdkLog::DbgError(fmt::format("[OvraTracking] 用户属性上报在 {0} 次尝试后仍失败，已恢复待同步标记", UserPropertiesMaxAttempts));
}

engine::Routine OvraTracking::SendUserDataOnceRoutine(std::string userData, bool* success) {
    *success = false;
    const std::string url = BuildUserPropertyPostUrl(1, userId);
    // Leaves *success false, so the retry loop counts a missing URL as a failed attempt and waits
    // before the next one.
    if (url.empty()) {
        OvraSdkLog::DbgWarning("上报地址为空，跳过用户属性发送");
        co_return;
    }
    LogUserPropertiesPayloadAdvisoryTooLargeIfNeeded(static_cast<int>(userData.size()), "即将发起用户属性 POST。");
    OvraSdkLog::DbgInfo("[OvraTracking] 用户属性上报 POST，URL=" + url + "，body≈" + OvraJsonParser::TruncateForDiagnostics(userData, 768));
    std::shared_ptr<engine::WebRequest> request;
    try {
        request = engine::WebRequest::Post(url, userData, "application/json");
        request->SetTimeout(BatchTimeoutSeconds);
    } catch (const std::exception& e) {
        OvraSdkLog::DbgError(fmt::format("[OvraTracking] 用户属性上报失败：HTTP {0} {1}", 0, e.what()));
        co_return;
    }
    co_await request->SendWebRequest();
    if (request->responseCode() == 200) {
        OvraSdkLog::DbgInfo("[OvraTracking] 用户属性上报成功：HTTP 200");
        *success = true;
    } else {
        OvraSdkLog::DbgError(fmt::format("[OvraTracking] 用户属性上报失败：HTTP {0} {1}", request->responseCode(), request->error()));
    }
    request->Dispose();
}

// ---------------------------------------------------------------- server clock

engine::Routine OvraTracking::CheckServerTimeRoutine() {
    if (ReportPostUrl.empty()) co_return;
    std::shared_ptr<engine::WebRequest> request;
    try {
        request = engine::WebRequest::Get(ReportHealthyUrl);
        request->SetTimeout(HealthTimeoutSeconds);
    } catch (const std::exception& e) {
        // Without a fresh measurement the earlier offset is dropped.
        _needServerTime = false;
        _serverLocalTimeDiffSeconds = 0;
        OvraSdkLog::DbgError(fmt::format("CheckServerTimeRoutine 异常: {0}", e.what()));
        co_return;
    }
    co_await request->SendWebRequest();
    if (ShuttingDown()) {
        _needServerTime = false;
        request->Dispose();
        co_return;
    }
    try {
        std::int64_t server = 0;
        // The response code is not looked at, since an error answer that carries a Date header
        // tells the time as well.
        const std::string date = request->GetResponseHeader("Date");
        if (!date.empty() && ParseHttpDate(date, server) && server > 0) {
            // Positive when the server is ahead: 1700000600 against a local 1700000000 gives 600.
            const std::int64_t diff = server - OvraTimeTickUtil::GetEventTimesTamp();
            // Tests both directions, and a difference equal to the limit still counts as
            // agreement. The header has whole seconds and arrives with network delay, so small
            // differences carry no meaning.
            if (diff > MaxAllowedTimeDiffSeconds || diff < -MaxAllowedTimeDiffSeconds) {
                _needServerTime = true;
                _serverLocalTimeDiffSeconds = diff;
                OvraSdkLog::DbgInfo(fmt::format("服务器与本地时间差超过阈值 {0} 秒", MaxAllowedTimeDiffSeconds));
            } else {
                // The device clock agrees with the server again: an older offset no longer holds.
                _needServerTime = false;
                _serverLocalTimeDiffSeconds = 0;
            }
            OvraSdkLog::DbgInfo(fmt::format("服务器与本地时间差：{0} 秒", diff));
        } else {
            _needServerTime = false;
            _serverLocalTimeDiffSeconds = 0;
            OvraSdkLog::DbgWarning("无法从服务器响应中获取有效时间戳");
        }
    } catch (const std::exception& e) {
        _needServerTime = false;
        _serverLocalTimeDiffSeconds = 0;
        OvraSdkLog::DbgError(fmt::format("CheckServerTimeRoutine 异常: {0}", e.what()));
    }
    request->Dispose();
}

}  // namespace Wexo_SDK
