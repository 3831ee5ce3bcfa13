/*
 * Turns a list of key-value entries from a built-in data object into a map and answers lookups
 * from it. The first lookup loads the object, whose Deserialize() checks the entries, and Build()
 * copies them into the map. The result is kept under a lock until Reset(), even when loading
 * failed and the map is empty.
 */
#include "core/ThirdPartyConst.h"

#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/Logger.h"
#include "engine/Resources.h"

namespace Halcyra::SDK {

void SDKConfigData::Deserialize(const nlohmann::json&) {
    // Starts as an empty array, so a field that ReadField leaves untouched passes the check below
    // and gives no entries.
    nlohmann::json list = nlohmann::json::array();
    ReadField("sdkConfigInfo", list);
    if (!list.is_array()) {
        throw engine::ResourceError(source(), fmt::format("/sdkConfigInfo: expected an array, found {}",
                                                          engine::JsonTypeName(list)));
    }
    sdkConfigInfo.clear();
    std::size_t index = 0;
    for (const auto& entry : list) {
        const bool ok = entry.is_object() && entry.contains("key") && entry["key"].is_string() &&
                        entry.contains("val") && entry["val"].is_string();
        // The type checks come before get<std::string>(), so a bad entry is reported by its
        // zero-based place: the second one gives "/sdkConfigInfo/1".
        if (!ok) {
            throw engine::ResourceError(source(), fmt::format("/sdkConfigInfo/{}: expected an object with the texts "
                                                              "\"key\" and \"val\"", index));
        }
        sdkConfigInfo.push_back({entry["key"].get<std::string>(), entry["val"].get<std::string>()});
        ++index;
    }
}

}  // namespace Halcyra::SDK

namespace {

struct State {
    std::mutex lock;
    // No value means not built yet; an empty map means built with nothing found, which stops
    // further loading and repeated errors.
    std::optional<std::map<std::string, std::string>> map;
};

State& S() {
    static State state;
    return state;
}

std::map<std::string, std::string> Build() {
    std::map<std::string, std::string> map;
    try {
        const auto asset = engine::Resources::Load<engine::DataObject>(ThirdPartyConst::kConfigPath);
        if (!asset) {
            Logger::Error(fmt::format("ThirdPartyConst: the built-in settings \"{}\" are missing", ThirdPartyConst::kConfigPath));
            return map;
        }
        const auto data = engine::DataObject::As<Halcyra::SDK::SDKConfigData>(asset);
        if (!data) {
            Logger::Error(fmt::format("ThirdPartyConst: \"{}\" is a {}, not a {}", ThirdPartyConst::kConfigPath,
                                      asset->dataType(), Halcyra::SDK::SDKConfigData::kTypeName));
            return map;
        }
        for (const auto& entry : data->sdkConfigInfo) {
            map.emplace(entry.key, entry.val);  // the first entry of a key wins
        }
    } catch (const std::exception& e) {
        Logger::Error(fmt::format("ThirdPartyConst: cannot read \"{}\": {}", ThirdPartyConst::kConfigPath, e.what()));
        map.clear();
    }
    return map;
}

// Builds the map outside the lock (loading logs), then keeps the first one built.
const std::map<std::string, std::string>& Map() {
    State& s = S();
    {
        std::lock_guard lock(s.lock);
        if (s.map) return *s.map;
    }
    auto built = Build();
    std::lock_guard lock(s.lock);
    // Two threads may both have built a map by now. The later one drops its own, so references
    // already handed out are not disturbed.
    if (!s.map) s.map = std::move(built);
    return *s.map;
}

}  // namespace

bool ThirdPartyConst::TryGetValue(const std::string& key, std::string& val) {
    // Map() has to run before the lock is taken: it locks the same mutex, which is not re-entrant.
    const auto& map = Map();
    std::lock_guard lock(S().lock);
    const auto it = map.find(key);
    // On a miss val keeps whatever the caller had in it.
    if (it == map.end()) {
        return false;
    }
    val = it->second;
    return true;
}

std::map<std::string, std::string> ThirdPartyConst::sdkCfgDataMap() {
    const auto& map = Map();
    std::lock_guard lock(S().lock);
    return map;
}

void ThirdPartyConst::Reset() {
    std::lock_guard lock(S().lock);
    S().map.reset();
}
