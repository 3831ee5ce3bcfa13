/*
 * Describes the two event row classes to the SQLite layer: one shared column list serves both, and
 * Table() builds its descriptor on the first call and returns that same object afterwards.
 */
#include "tracking/EventRecords.h"

namespace Wexo_SDK {

const char* ToString(SimpleDataType key) {
    switch (key) {
    case SimpleDataType::SessionID: return "SessionID";
    case SimpleDataType::EventTime: return "EventTime";
    case SimpleDataType::UserPro: return "UserPro";
    case SimpleDataType::TempUid: return "TempUid";
    case SimpleDataType::LastKnownUid: return "LastKnownUid";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "";
}

namespace {
// The column names are literals, independent of the member names, so renaming a member does not
// rename its column. "SQLiteEventData" also yields the qualified name "Wexo_SDK.SQLiteEventData".
template <class Row>
Tarnwell::TableDescriptor EventTable(const char* name) {
    return Tarnwell::TableDescriptor::Of<Row>(name, std::string("Wexo_SDK.") + name)
        .template Column<&Row::Id>("Id")
        .template Column<&Row::uuid>("uuid")
        .template Column<&Row::event_name>("event_name")
        .template Column<&Row::event_timestamp>("event_timestamp")
        .template Column<&Row::public_properties>("public_properties")
        .template Column<&Row::event_properties>("event_properties")
        .template Column<&Row::snum>("snum");
}
}  // namespace

template <>
const Tarnwell::TableDescriptor& SQLiteSessionEventData::Table() {
    static const Tarnwell::TableDescriptor table = EventTable<SQLiteSessionEventData>("SQLiteSessionEventData");
    return table;
}

template <>
const Tarnwell::TableDescriptor& SQLiteEventData::Table() {
    static const Tarnwell::TableDescriptor table = EventTable<SQLiteEventData>("SQLiteEventData");
    return table;
}

}  // namespace Wexo_SDK
