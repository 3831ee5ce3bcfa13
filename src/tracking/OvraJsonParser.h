#pragma once
// The tracking SDK's JSON reader and writer, and the writer of its event format.
//
// Reader: the root must be an object; white space is space, tab, line feed and carriage return;
// a comma before a closing bracket is accepted; numbers read as int32, else int64, else double.
// Strings are UTF-8: a \u escape gives one UTF-16 unit, a surrogate pair one code point, a lone
// surrogate U+FFFD. Nesting deeper than maxDepth (1 when below 1, and never more than
// MaxReaderDepth, so outside text cannot exhaust the stack) fails with the depth error. Grammar
// errors raise JsonFormatError with the SDK's texts.
// Writer: no white space; strings escaped as the event format expects; doubles with 15
// significant digits when they read back, else 17 ("1E+20", "1E-07"); NaN and infinities
// (which JSON cannot carry) are written as null.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tracking/EventRecords.h"
#include "tracking/JsonValue.h"

namespace Wexo_SDK {

class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class UserPropertiesSetPrepareOutcome : std::int32_t { InvalidJson = 0, NoPayload = 1, Ok = 2 };

struct UserPropertiesSetPrepareResult {
    UserPropertiesSetPrepareOutcome Outcome = UserPropertiesSetPrepareOutcome::InvalidJson;
    std::optional<std::string> JsonPayload;
    static UserPropertiesSetPrepareResult Fail(UserPropertiesSetPrepareOutcome outcome) { return {outcome, std::nullopt}; }
};

class OvraJsonParser {
public:
    static constexpr int DefaultMaxDepth = 64;
    static constexpr int UnlimitedDepth = 2147483647;
    static constexpr int MaxReaderDepth = 1000;

    static JsonObject Deserialize(std::string_view jsonString, int maxDepth = DefaultMaxDepth);
    static bool TryDeserialize(std::string_view json, JsonObject& result, int maxDepth = DefaultMaxDepth);
    static UserPropertiesSetPrepareResult PrepareUserPropertiesSetInput(const std::optional<std::string>& userPropertiesJson);
    // Counted in UTF-16 units, as the text's readers see it.
    static std::string TruncateForDiagnostics(const std::string& s, int maxChars);

    static std::string SerializeDictionary(const std::optional<JsonObject>& map);
    static std::string SerializeDictionary(const JsonObject& map);
    static std::string SerializeEventList(const std::vector<TrackingRecord>& list);
    static std::string SerializeSessionEventData(const SessionEventData* data);
    static std::string SerializeEventData(const EventData* data);

    static void SerializeSessionEventData(const SessionEventData& data, std::string& builder);
    static void SerializeEventData(const EventData& data, std::string& builder);
    static void SerializeDictionaryInternal(const JsonObject& map, std::string& builder);
    static void SerializeValue(const JsonValue& value, std::string& builder);
    static void SerializeString(std::string_view s, std::string& builder);
    static void SerializeList(const JsonArray& list, std::string& builder);
    static void SerializeDouble(double d, std::string& builder);
    static void SerializeSingle(float f, std::string& builder);
};

}  // namespace Wexo_SDK
