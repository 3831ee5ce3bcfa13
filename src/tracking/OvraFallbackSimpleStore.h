#pragma once
// The tracking SDK's few identity and session values in "ovra_sdk_basic_store.json" (in the
// persistent-data folder) while its database cannot be used. One compact JSON object with a
// leading byte-order mark; its string members, written in this order and only when non-empty:
// "sessionId", "eventTime", "lastKnownUid", "tempUidJson" (a JSON object text held as a
// string). Every operation reads the whole file, changes it and writes it back whole: to a
// temporary file beside it, flushed to disk, then renamed over it, so a failed write leaves the
// previous content. One process-wide lock serialises all access. Never throws.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tracking/EventRecords.h"
#include "tracking/JsonValue.h"

namespace Wexo_SDK {

struct BasicStoreData {
    std::optional<std::string> sessionId;
    std::optional<std::string> eventTime;
    std::optional<std::string> lastKnownUid;
    std::optional<std::string> tempUidJson;
};

class OvraFallbackSimpleStore {
public:
    static constexpr const char* StoreFileName = "ovra_sdk_basic_store.json";
    static constexpr const char* TempIdKey = "tempIdCacheKey";
    static constexpr const char* TempSaltKey = "tempuidSaltKey";

    static bool TryGetLastKnownUid(std::int64_t& uid);
    static void SetLastKnownUid(std::int64_t uid);
    static void ClearLastKnownUid();
    static bool TryGetSession(std::string& sessionId, std::int64_t& eventTime);
    static void SetSession(const std::optional<std::string>& sessionId, std::int64_t eventTime);
    static void ClearSession();
    static bool TryLoadTempUidDictionary(JsonObject& dict);
    static void SetTempUidPair(std::int64_t anonymousId, const std::string& uidSalt);
    static void ClearTempUid();
    static void ClearAll();
    static void ApplyDictionarySnapshot(const std::map<SimpleDataType, JsonValue>* dictionary, bool deletePersistedSessionIdRow);

    static std::string StorePath();
    // The text form of a stored value (strings as they are, numbers in decimal).
    static std::string ValueText(const JsonValue& value);
    // Culture-independent 64-bit parse: surrounding white space and a leading sign allowed.
    static bool ParseInt64(const std::string& text, std::int64_t& value);

private:
    static std::optional<BasicStoreData> Load();
    static BasicStoreData LoadOrCreate();
    static void Save(const BasicStoreData& data);

    static inline std::recursive_mutex s_ioLock;
};

}  // namespace Wexo_SDK
