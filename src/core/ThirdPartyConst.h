#pragma once
// The outside-service keys, read by name from the built-in settings data object
// "Data/SDKConfigData" (keys such as "adjustAppKey", "adjustSecret", "adjustFacebookAppKey",
// "fcmAppidpt", "fcmAppidmx", "fcmAppidtest", "trtcAppid").

#include <map>
#include <string>
#include <vector>

#include "engine/Assets.h"

namespace Halcyra::SDK {

struct KeyValData {
    std::string key;
    std::string val;
};

// The data object "Data/SDKConfigData" (data type "Halcyra.SDK.SDKConfigData"): a list of
// key-value entries, {"sdkConfigInfo": [{"key": text, "val": text}, ...]}; empty when created.
class SDKConfigData : public engine::DataObject {
public:
    std::vector<KeyValData> sdkConfigInfo;

    static constexpr const char* kTypeName = "Halcyra.SDK.SDKConfigData";
    std::string TypeName() const override { return kTypeName; }

    // Throws engine::ResourceError naming the entry that is not a pair of texts.
    void Deserialize(const nlohmann::json& fields) override;
};

}  // namespace Halcyra::SDK

class ThirdPartyConst {
public:
    ThirdPartyConst() = delete;

    // The value of an outside-service key. The map is built on the first call from
    // "Data/SDKConfigData" in list order, the first entry of a key winning. A build without
    // that object (or with a malformed one) logs an error once and finds no key.
    static bool TryGetValue(const std::string& key, std::string& val);

    // A copy of the map (built on first use).
    static std::map<std::string, std::string> sdkCfgDataMap();

    // Forgets the map so the next call builds it again (for tests).
    static void Reset();

    static constexpr const char* kConfigPath = "Data/SDKConfigData";
};
