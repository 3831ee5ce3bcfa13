#pragma once
// The tracking SDK's event records and their table rows.
// SessionEventData ("start_session", "end_session") and EventData (everything else) are two
// separate record classes with the same fields; SQLiteSessionEventData and SQLiteEventData are
// their rows, one table each, named as the classes. The key-value row SQLiteSimpleData belongs
// to the SQLite layer (tracking/SQLiteConnection.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tracking/JsonValue.h"
#include "tracking/SQLiteTable.h"

namespace Wexo_SDK {

// A bucket of the event cache and the table of its rows.
enum class SessionType : std::int32_t { start_end_session = 0, default_session = 1 };

// The keys of the key-value table, stored as their names.
enum class SimpleDataType : std::int32_t { SessionID = 0, EventTime = 1, UserPro = 2, TempUid = 3, LastKnownUid = 4 };
const char* ToString(SimpleDataType key);

// The record classes: one template, so the two kinds are distinct types with the same fields
// (neither derives from the other).
template <SessionType Kind>
struct EventRecord {
    std::optional<std::string> uuid;
    std::optional<std::string> event_name;
    std::int64_t event_timestamp = 0;
    std::optional<std::string> public_properties;
    std::optional<JsonObject> event_properties;
    std::int32_t snum = 0;
};
using SessionEventData = EventRecord<SessionType::start_end_session>;
using EventData = EventRecord<SessionType::default_session>;

// A filed record of either kind, told apart by its type. Records are not changed once filed.
using TrackingRecord = std::variant<std::shared_ptr<const SessionEventData>, std::shared_ptr<const EventData>>;

// The row classes, one table each, named "SQLiteSessionEventData" and "SQLiteEventData".
template <SessionType Kind>
struct EventRow {
    std::int32_t Id = 0;
    std::optional<std::string> uuid;
    std::optional<std::string> event_name;
    std::int64_t event_timestamp = 0;
    std::optional<std::string> public_properties;
    std::optional<std::string> event_properties;
    std::int32_t snum = 0;

    static const Tarnwell::TableDescriptor& Table();
};
using SQLiteSessionEventData = EventRow<SessionType::start_end_session>;
using SQLiteEventData = EventRow<SessionType::default_session>;

template <>
const Tarnwell::TableDescriptor& SQLiteSessionEventData::Table();
template <>
const Tarnwell::TableDescriptor& SQLiteEventData::Table();

}  // namespace Wexo_SDK
