/*
 * Converts the group configuration and the background download list between JSON and their
 * records, and copies or clears the group configuration. Reading goes through the typed helpers,
 * so absent members keep the record's defaults and wrong types throw.
 */
#include "hotupdate/morvane/GroupInfo.h"

#include "hotupdate/morvane/Json.h"

namespace morvane::Scripts {

std::shared_ptr<GroupInfo> GroupInfo::Clone() const {
    auto copy = std::make_shared<GroupInfo>();
    for (auto& g : allGroup) {
        // Null entries are dropped, and each record is copied so that changes to the clone do not
        // reach the original.
        if (g) copy->allGroup.push_back(std::make_shared<GroupAssetConfig>(*g));
    }
    copy->preloadGroup = preloadGroup;
    copy->preloadAsset = preloadAsset;
    copy->isCompletePkg = isCompletePkg;
    return copy;
}

void GroupInfo::Clear() {
    allGroup.clear();
    preloadGroup.clear();
    preloadAsset.clear();
    isCompletePkg = false;
}

std::shared_ptr<GroupInfo> GroupInfo::FromJson(const nlohmann::json& fields) {
    if (!fields.is_object()) throw json::JsonFormatError("group configuration must be a JSON object");
    auto info = std::make_shared<GroupInfo>();
    // Objects has already refused elements that are not objects. The pointers lead into `fields`,
    // which must outlive the loop; a missing list simply yields no groups.
    for (auto* e : json::Objects(fields, "allGroup")) {
        auto g = std::make_shared<GroupAssetConfig>();
        json::Read(*e, "GroupName", g->GroupName);
        json::Read(*e, "IsAutoDownload", g->IsAutoDownload);
        info->allGroup.push_back(std::move(g));
    }
    json::Read(fields, "preloadGroup", info->preloadGroup);
    json::Read(fields, "preloadAsset", info->preloadAsset);
    json::Read(fields, "isCompletePkg", info->isCompletePkg);
    return info;
}

nlohmann::ordered_json GroupInfo::ToJson() const {
    // The ordered type keeps insertion order, so the members appear in the order they are assigned
    // below.
    nlohmann::ordered_json j;
    auto groups = nlohmann::ordered_json::array();
    // Entries must not be null here; lists made by FromJson and Clone meet that.
    for (auto& g : allGroup) {
        nlohmann::ordered_json e;
        e["GroupName"] = g->GroupName;
        e["IsAutoDownload"] = g->IsAutoDownload;
        groups.push_back(std::move(e));
    }
    j["allGroup"] = std::move(groups);
    j["preloadGroup"] = preloadGroup;
    j["preloadAsset"] = preloadAsset;
    j["isCompletePkg"] = isCompletePkg;
    return j;
}

std::shared_ptr<BackDownloadInfo> BackDownloadInfo::FromJson(const nlohmann::json& fields) {
    // Checked first so that a wrong top-level value is reported as such instead of looking like an
    // object without members.
    if (!fields.is_object()) throw json::JsonFormatError("background download list must be a JSON object");
    auto info = std::make_shared<BackDownloadInfo>();
    json::Read(fields, "assetPaths", info->assetPaths);
    return info;
}

nlohmann::ordered_json BackDownloadInfo::ToJson() const {
    nlohmann::ordered_json j;
    j["assetPaths"] = assetPaths;
    return j;
}

}  // namespace morvane::Scripts
