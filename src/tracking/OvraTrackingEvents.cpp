// OvraTracking: reports, the stamping of events, public properties and sessions.

#include <fmt/format.h>

#include "engine/Application.h"
#include "tracking/OvraDeviceFingerprint.h"
#include "tracking/OvraJsonParser.h"
#include "tracking/OvraSdkLog.h"
#include "tracking/OvraTracking.h"
#include "tracking/OvraTrackingCache.h"

namespace Wexo_SDK {
namespace {
OvraTrackingCache* Cache() { return OvraTrackingCache::Instance(); }
}  // namespace

void OvraTracking::ReportEvent(const std::string& eventName) {
    OvraTracking* t = Instance();
    if (!t) return;
    t->BootstrapTrackingStorageForEvents(false);
    if (t->_sessionWake && !eventName.empty()) t->SubmitNamedEventOnlyCore(eventName);
}

void OvraTracking::ReportEvent(const std::string& eventName, const std::string& eventData) {
    OvraTracking* t = Instance();
    if (!t) return;
    t->BootstrapTrackingStorageForEvents(false);
    if (t->_sessionWake && !eventName.empty()) t->SubmitNamedEventWithJsonPayloadCore(eventName, eventData);
}

void OvraTracking::ReportEvent(std::shared_ptr<EventData> eventData) {
    if (OvraTracking* t = Instance()) t->SubmitTypedTrackingEvent(std::move(eventData));
}

void OvraTracking::ReportEvent(std::shared_ptr<SessionEventData> eventData) {
    if (OvraTracking* t = Instance()) t->SubmitTypedTrackingEvent(std::move(eventData));
}

// A null event adds nothing to the queue but still reaches TryTriggerUpdateServer; while
// _sessionWake is false neither step happens.
void OvraTracking::SubmitTypedTrackingEvent(std::shared_ptr<EventData> eventData) {
    EnsureEventAcceptanceReady();
    if (!_sessionWake) return;
    if (eventData) ProcessNormalEvent(std::move(eventData));
    TryTriggerUpdateServer();
}

void OvraTracking::SubmitTypedTrackingEvent(std::shared_ptr<SessionEventData> eventData) {
    EnsureEventAcceptanceReady();
    if (!_sessionWake) return;
    if (eventData) ProcessSessionEvent(std::move(eventData));
    TryTriggerUpdateServer();
}

void OvraTracking::SubmitNamedEventOnlyCore(const std::string& eventName) {
    try {
        auto e = std::make_shared<EventData>();
        e->event_name = eventName;
        // Provisional value: ProcessNormalEvent replaces it with the current string from
        // GetPublicPropertiesString.
        e->public_properties = OvraTrackingCache::_publicString;
        e->event_properties = JsonObject();
        ProcessNormalEvent(std::move(e));
        TryTriggerUpdateServer();
    } catch (const std::exception& ex) {
        OvraSdkLog::DbgError(std::string("ReportEvent(eventName-only) 异常: ") + ex.what());
    }
}

void OvraTracking::SubmitNamedEventWithJsonPayloadCore(const std::string& eventName, const std::string& eventData) {
    try {
        JsonObject map;
        // Text that cannot be parsed does not lose the event. The map is reset, so nothing from a
        // partial parse is sent, and the event goes out with empty properties.
        if (!eventData.empty() && !OvraJsonParser::TryDeserialize(eventData, map, 64)) map = JsonObject();
        auto e = std::make_shared<EventData>();
        e->event_name = eventName;
        e->public_properties = OvraTrackingCache::_publicString;
        e->event_properties = std::move(map);
        ProcessNormalEvent(std::move(e));
        TryTriggerUpdateServer();
    } catch (const std::exception& ex) {
        OvraSdkLog::DbgError(std::string("ReportEvent 异常: ") + ex.what());
    }
}

void OvraTracking::ProcessNormalEvent(std::shared_ptr<EventData> e) {
    if (!e) {
        OvraSdkLog::DbgWarning("ProcessNormalEvent: normalEvent 为 null");
        return;
    }
    try {
        // Must run before _eventTime is moved below, since the idle gap is measured from the
        // previous event. It also queues the end and start of the sessions ahead of this event.
        startNewSessionIfNeeded();
        // A uuid supplied by the caller is kept, whereas the timestamp and public properties are
        // overwritten whatever they held.
        if (!e->uuid || e->uuid->empty()) e->uuid = NewTrackingGuid();
        e->snum += 1;
        e->event_timestamp = Now();
        e->public_properties = GetPublicPropertiesString();
        _eventTime = e->event_timestamp;
        if (_extraUser && !_userDataStr.empty()) {
            if (!e->event_properties) e->event_properties = JsonObject();
            e->event_properties->Set("extra_user_properties", _userDataStr);
        }
        // The new event time is handed on for storage even if the cache then refuses the event.
        UpdateSimpleData();
        OvraTrackingCache* cache = Cache();
        if (!cache->IsDisposed() && cache->CanAcceptEventsInMemory()) {
            // These copies are taken before e is moved into the record, because the log line below
            // still needs them.
            const std::string uuid = *e->uuid;
            const std::string name = e->event_name.value_or("");
            const std::int64_t ts = e->event_timestamp;
            cache->AddEventData(SessionType::default_session, TrackingRecord(std::shared_ptr<const EventData>(std::move(e))));
            OvraSdkLog::DbgInfo(fmt::format("[OvraTracking] 普通事件入队 name={0} uuid={1} ts={2}", name, uuid, ts));
        }
    } catch (const std::exception& ex) {
        OvraSdkLog::DbgError(std::string("ProcessNormalEvent 异常: ") + ex.what());
    }
}

void OvraTracking::ProcessSessionEvent(std::shared_ptr<SessionEventData> s) {
    if (!s) {
        OvraSdkLog::DbgWarning("ProcessSessionEvent: sessionEvent 为 null");
        return;
    }
    try {
        if (!s->event_properties) s->event_properties = JsonObject();
        const bool isStart = s->event_name.value_or("") == StartSession;
        if (isStart) {
            _sessionId = NewSessionId();
            // One clock reading serves the event, the last-event time and the session start, so
            // the three agree.
            const std::int64_t t = Now();
            _eventTime = t;
            s->event_timestamp = t;
            _startEventTimestamp = t;
            if (EvaluateTrackingStorageReady()) UpdateSimpleData();
        } else {
            // Measured from the start recorded by the last start event: with a start at 1000 and
            // Now() at 61000, session_dur is 60000. This replaces the 0 set by
            // CreateEventProperties.
            s->event_properties->Set("session_dur", Now() - _startEventTimestamp);
        }
        if (!s->uuid || s->uuid->empty()) s->uuid = NewTrackingGuid();
        s->event_properties->Set("session_id", _sessionId);
        s->snum += 1;
        s->public_properties = GetPublicPropertiesString();
        OvraTrackingCache* cache = Cache();
        const std::string uuid = *s->uuid;
        // Copied before s is moved away, since the end-of-session test below needs the name
        // whether or not the cache took the event.
        const std::string name = s->event_name.value_or("");
        const std::int64_t ts = s->event_timestamp;
        if (!cache->IsDisposed() && cache->CanAcceptEventsInMemory()) {
            cache->AddEventData(SessionType::start_end_session, TrackingRecord(std::shared_ptr<const SessionEventData>(std::move(s))));
            OvraSdkLog::DbgInfo(fmt::format("[OvraTracking] 会话事件入队 name={0} uuid={1} ts={2}", name, uuid, ts));
        }
        if (name == EndSession) {
            // Cleared only after the event has been stamped with the id. UpdateSimpleData then
            // sees an empty id and asks the cache to delete the stored one.
            _sessionId.clear();
            if (EvaluateTrackingStorageReady()) UpdateSimpleData();
        }
    } catch (const std::exception& ex) {
        OvraSdkLog::DbgError(std::string("ProcessSessionEvent 异常: ") + ex.what());
    }
}

JsonObject OvraTracking::CreateEventProperties() const {
    // Works on a copy, so the shared template stays unchanged. ProcessSessionEvent later
    // overwrites session_id, and session_dur too unless the event is a start, which keeps 0.
    JsonObject p = _baseEventTemplate ? *_baseEventTemplate : JsonObject();
    p.Set("session_id", "");
    p.Set("session_dur", std::int64_t{0});
    if (_extraUser && !_userDataStr.empty()) p.Set("extra_user_properties", _userDataStr);
    return p;
}

void OvraTracking::CreateStartSessionEvent() {
    auto s = std::make_shared<SessionEventData>();
    s->event_name = StartSession;
    s->public_properties = GetPublicPropertiesString();
    s->event_properties = CreateEventProperties();
    ProcessSessionEvent(std::move(s));
    TryTriggerUpdateServer();
}

void OvraTracking::CreateEndSessionEvent(std::int64_t eventTime) {
    // Without an active session there is nothing to close, so repeated calls queue no second end
    // event.
    if (!IsInActiveSession()) return;
    auto s = std::make_shared<SessionEventData>();
    s->event_name = EndSession;
    s->public_properties = GetPublicPropertiesString();
    s->event_properties = CreateEventProperties();
    // Zero means no explicit time was given; the end is then dated to the last recorded event, not
    // to the moment the idle gap was noticed.
    s->event_timestamp = eventTime != 0 ? eventTime : _eventTime;
    ProcessSessionEvent(std::move(s));
    TryTriggerUpdateServer();
}

void OvraTracking::SendStartAndEndSessionEvent() {
    if (!_sessionWake) return;
    // The end must come first, because the start event replaces both _sessionId and
    // _startEventTimestamp, which the end event still reads. With no active session only the start
    // is sent.
    CreateEndSessionEvent(0);
    CreateStartSessionEvent();
}

// True once the gap since the last event has reached the interval. With an interval of 30000 and a
// last event at 1000, it is false at 30999 and true at 31000.
bool OvraTracking::isWithinMinTimeBetweenSessions() const { return Now() - _eventTime >= _startEndTimeInterval; }

void OvraTracking::startNewSessionIfNeeded() {
    // The session events go through ProcessSessionEvent, which does not call back here, so this
    // cannot recurse. The start event also sets _eventTime to now, which restarts the gap.
    if (IsInActiveSession() && isWithinMinTimeBetweenSessions()) SendStartAndEndSessionEvent();
}

void OvraTracking::UpdateSimpleData() {
    // Until storage is ready nothing is changed, not even the in-memory map; a later call writes
    // the values current at that time.
    if (!EvaluateTrackingStorageReady()) return;
    _sqliteSimpleDataDic[SimpleDataType::EventTime] = JsonValue(_eventTime);
    bool deleteSession = false;
    if (_sessionId.empty()) {
        _sqliteSimpleDataDic.erase(SimpleDataType::SessionID);
        // Leaving the id out of the map only means there is no value to write; the flag tells the
        // cache that the stored id has to go.
        deleteSession = true;
    } else {
        _sqliteSimpleDataDic[SimpleDataType::SessionID] = JsonValue(_sessionId);
    }
    Cache()->UpdateAndInsertSQLiteSimpleData(_sqliteSimpleDataDic, deleteSession);
}

void OvraTracking::RebuildPublicPropertiesString() {
    JsonObject p;
    p.Set("uid", userId);
    p.Set("device_id", OvraDeviceFingerprint::GetStableDeviceId());
    p.Set("device_model", OvraDeviceFingerprint::GetDeviceModelForPublic());
    p.Set("os", getOperatingSystemStr());
    p.Set("app_version", engine::Application::version());
    p.Set("os_version", OvraDeviceFingerprint::GetOsVersionForPublic());
    p.Set("country", OvraDeviceFingerprint::GetCountryForPublic());
    if (IsAnonymousIdentity()) {
        p.Set("tmpUf", std::int32_t{1});
        std::string salt = Cache()->GetTempUidSalt();
        // The salt held in memory stands in when the cache returns none, so an anonymous user's
        // properties can still carry one.
        if (salt.empty()) salt = _inMemoryTempUidSalt;
        p.Set("uidSalt", salt);
    }
    OvraTrackingCache::_publicString = OvraJsonParser::SerializeDictionary(p);
    // Cleared last, so an exception while the string is being built leaves the flag set and the
    // next request tries again.
    _publicPropertiesDirty = false;
}

std::string OvraTracking::GetPublicPropertiesString() {
    // The string is rebuilt only when marked dirty. Code that changes an input such as userId must
    // set the flag, or events keep carrying the old values.
    if (_publicPropertiesDirty) RebuildPublicPropertiesString();
    return OvraTrackingCache::_publicString;
}

}  // namespace Wexo_SDK
