#pragma once
// Bundle-group configuration records that ship inside the content as data objects.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvane::Scripts {

struct GroupAssetConfig {
    std::string GroupName;
    bool IsAutoDownload = false;
};

class GroupInfo {
public:
    std::vector<std::shared_ptr<GroupAssetConfig>> allGroup;
    std::vector<std::string> preloadGroup;
    std::vector<std::string> preloadAsset;
    bool isCompletePkg = false;

    // A new independent copy: new records and copies of both name lists.
    std::shared_ptr<GroupInfo> Clone() const;
    void Clear();

    // From a data object's fields; throws json::JsonFormatError on wrong member types.
    static std::shared_ptr<GroupInfo> FromJson(const nlohmann::json& fields);
    nlohmann::ordered_json ToJson() const;
};

class BackDownloadInfo {
public:
    std::vector<std::string> assetPaths;

    static std::shared_ptr<BackDownloadInfo> FromJson(const nlohmann::json& fields);
    nlohmann::ordered_json ToJson() const;
};

}  // namespace morvane::Scripts
