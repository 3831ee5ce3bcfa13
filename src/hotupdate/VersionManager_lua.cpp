/*
 * Publishes VersionManager to Lua as a class derived from engine::Component. Calls that need no
 * object are bound as statics, while the update checks, size queries and saved download data are
 * methods on the instance that scripts get from Instance. Each binding is a thin lambda that fills
 * in omitted arguments, turns C++ types into ones a script can hold and forwards the call.
 * Coroutines are started on the instance here, so a script receives the running coroutine.
 * BindVersionManagerLua has to run on a state before its scripts use the class.
 */
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/Component.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/VersionManager.h"
#include "lua/Class.h"
#include "lua/State.h"

namespace {

// The bundles' asset type of a name the scripts give; an unknown name is refused.
engine::AssetType AssetTypeNamed(const std::string& name) {
    // The search walks the enum by number from 0 to VideoClip, so it relies on values without gaps
    // and on VideoClip being the last. A type added behind it would not be found by name.
    for (int t = 0; t <= static_cast<int>(engine::AssetType::VideoClip); ++t) {
        const auto type = static_cast<engine::AssetType>(t);
        // The comparison is exact and minds upper and lower case: "text" does not find a type that
        // is called "Text".
        if (name == engine::ToString(type)) return type;
    }
    // Refusing the name here stops a misspelt type before a load is started with it. The message
    // names LoadAsync because its binding is the caller.
    throw std::invalid_argument("VersionManager.LoadAsync: unknown asset type " + name);
}

}  // namespace

// Several names are bound more than once, for example with one group and with a list of groups.
// The parameter types of the lambdas tell these overloads apart, so changing one can change which
// overload a script call reaches.
void BindVersionManagerLua(lua::State& state) {
    using V = VersionManager;
    using Groups = std::vector<std::string>;
    // The quoted names are what scripts call. Renaming a C++ member needs a change in the lambda
    // alone, while changing a quoted name breaks the scripts that use it.
    lua::Class<V, engine::Component>(state, "VersionManager")
        .StaticProperty("Instance", [] { return V::Instance(); })
        .StaticProperty("GroupConfigPath", [] { return std::string(V::GroupConfigPath); })
        .StaticProperty("SlotsGroupConfigPath", [] { return std::string(V::SlotsGroupConfigPath); })
        .StaticProperty("BackDownloadConfigPath", [] { return std::string(V::BackDownloadConfigPath); })
        .Static("SetDownloadURL", [](const std::string& url) { V::SetDownloadURL(url); })
        .Static("SetSlotsDownloadURL", [](const std::string& url) { V::SetSlotsDownloadURL(url); })
        .Static("GetDownloadURL", [] { return V::GetDownloadURL(); })
        .Static("GetDownloadDataPath", [] { return V::GetDownloadDataPath(); })
        .Static("SetOfflineMode", [](bool offline) { V::SetOfflineMode(offline); })
        .Static("ClearDownloadData", [] { V::ClearDownloadData(); })
        .Static("Contains", [](const std::string& path) { return V::Contains(path); })
        .Static("GetGroup", [](const std::string& path) { return V::GetGroup(path); })
        .Static("HasGroup", [](const std::string& group) { return V::HasGroup(group); })
        .Static("HasGroup", [](const Groups& groups) { return V::HasGroup(groups); })
        .Static("IsAutoDownloadGroup", [](const std::string& group) { return V::IsAutoDownloadGroup(group); })
        .Static("GetBackDownloadConfig", [] { return V::GetBackDownloadConfig(); })
        .Static("AddDownloadStateChangeDelete", [](std::function<void(std::string)> action) {
            // The test has to come before the wrapping. The wrapper itself is not empty, so an
            // empty action inside it would throw std::bad_function_call at the first state change.
            // The action is copied into the wrapper because it must outlive this call.
            if (action) V::AddDownloadStateChangeDelete([action](const std::string& key) { action(key); });
        })
        .Static("IsDownloaded", [](const std::string& group) { return V::IsDownloaded(group); })
        .Static("IsDownloaded", [](const Groups& groups) { return V::IsDownloaded(groups); })
        .Static("IsDownloaded", [](const std::string& assetPath, bool checkStreamingAssets) { return V::IsDownloaded(assetPath, checkStreamingAssets); })
        .Static("GetDownloadProgress", [](const std::string& group) { return V::GetDownloadProgress(group); })
        .Static("GetDownloadProgress", [](const Groups& groups) { return V::GetDownloadProgress(groups); })
        .Static("GetDownloadBundleNames", [](const Groups& groups) { return V::GetDownloadBundleNames(groups); })
        .Static("LoadTextAsset", [](const std::string& path) { return V::LoadTextAsset(path); })
        .Static("LoadBytes", [](const std::string& path) { return V::LoadBytes(path); })
        .Static("LoadAudioClip", [](const std::string& path) { return V::LoadAudioClip(path); })
        .Static("LoadUITexture", [](const std::string& path) { return V::LoadUITexture(path); })
        .Static("LoadTexture", [](const std::string& path) { return V::LoadTexture(path); })
        .Static("LoadUIAtlas", [](const std::string& path) { return V::LoadUIAtlas(path); })
        // LoadAsync(path [, typeName]): a type of the bundles by name ("Template", "Text", ...).
        .Static("LoadAsync", [](const std::string& path, std::optional<std::string> typeName) {
            // Without a type name the load accepts Any. With an unknown one AssetTypeNamed throws
            // while the arguments are evaluated, so LoadAsync is not entered.
            V::LoadAsync(path, typeName ? AssetTypeNamed(*typeName) : engine::AssetType::Any);
        })
        .Static("LoadAudioClipAsync", [](const std::string& path) { V::LoadAudioClipAsync(path); })
        .Static("LoadUITextureAsync", [](const std::string& path) { V::LoadUITextureAsync(path); })
        .Static("LoadAndInstanceAsync", [](const std::string& path) { V::LoadAndInstanceAsync(path); })
        .Static("LoadAndInstance", [](const std::string& path) { return V::LoadAndInstance(path); })
        .Static("LoadAndInstance", [](const std::string& path, engine::GameObject* parent) { return V::LoadAndInstance(path, parent); })
        .Static("LoadAndInstance", [](const std::string& path, const std::string& name) { return V::LoadAndInstance(path, name); })
        .Static("LoadAndInstance", [](const std::string& path, const std::string& name, engine::GameObject* parent) {
            // The name comes before the parent. An empty name keeps the instance's own, and a null
            // parent leaves the object where instantiation put it, with its position and scale
            // unchanged.
            return V::LoadAndInstance(path, name, parent);
        })
        .Static("PlayAnimation", [](engine::GameObject* obj, const std::string& key, const std::string& path, bool ignoreTimeScale) {
            V::PlayAnimation(obj, key, path, ignoreTimeScale);
        })
        .Static("ReleaseCachedAssets", [] { V::ReleaseCachedAssets(); })
        .Static("PreLoadGroupAsset", [](const std::string& group, std::optional<Groups> excludePaths) {
            // An omitted list becomes an empty one, so nothing is excluded. Scripts can follow the
            // preload by comparing the two counters bound below, for example 3 loaded of a total
            // of 4.
            V::PreLoadGroupAsset(group, excludePaths.value_or(Groups{}));
        })
        .Static("GetGroupAssetTotalCount", [](const std::string& group) { return V::GetGroupAssetTotalCount(group); })
        .Static("GetLoadedGroupAssetCount", [](const std::string& group) { return V::GetLoadedGroupAssetCount(group); })
        // Download(groups [, queueName [, isTop [, onFinish]]]) and Download(group, queueIndex, isTop).
        .Static("Download",
                [](const Groups& groups, std::optional<std::string> queueName, std::optional<bool> isTop,
                   std::function<void()> onFinish) {
                    // A call with groups alone uses kDefaultQueue, isTop false and an empty
                    // onFinish. The function is a parameter taken by value, so it can be moved on
                    // instead of copied.
                    V::Download(groups, queueName.value_or(V::kDefaultQueue), isTop.value_or(false), std::move(onFinish));
                })
        .Static("Download", [](const std::string& group, std::optional<int> queueIndex, std::optional<bool> isTop) {
            // The trailing arguments are optional in this form too: Download("g") becomes
            // Download("g", 0, false). Here the queue is chosen by number, in the form for lists
            // by name.
            V::Download(group, queueIndex.value_or(0), isTop.value_or(false));
        })
        .Static("TempDownload", [](const Groups& groups, bool pauseAll) { V::TempDownload(groups, pauseAll); })
        .Static("SetQueueMaxDownloads", [](const std::string& queueName, int maxDownloads) { V::SetQueueMaxDownloads(queueName, maxDownloads); })
        .Static("StopDownload", [](const std::string& group) { V::StopDownload(group); })
        .Static("StopDownload", [](const Groups& groups) { V::StopDownload(groups); })
        .Static("PauseDownload", [](const std::string& group) { V::PauseDownload(group); })
        .Static("PauseDownload", [](const Groups& groups) { V::PauseDownload(groups); })
        .Static("ResumeDownload", [](const std::string& group) { V::ResumeDownload(group); })
        .Static("ResumeDownload", [](const Groups& groups) { V::ResumeDownload(groups); })
        .Static("IsDownloading", [](const std::string& group) { return V::IsDownloading(group); })
        .Static("IsDownloading", [](const Groups& groups) { return V::IsDownloading(groups); })
        .Static("IsWaitDownload", [](const std::string& group) { return V::IsWaitDownload(group); })
        .Static("IsWaitDownload", [](const Groups& groups) { return V::IsWaitDownload(groups); })
        .Static("GetDownloadSpeed", [](const Groups& groups) { return V::GetDownloadSpeed(groups); })
        .Static("HandleAutoDownload", [] { V::HandleAutoDownload(); })
        .Method("Init", [](V& v) { return v.StartCoroutine(v.Init()); })
        .Method("GetDownloadData", [](V& v) { return v.GetDownloadData(); })
        .Method("SaveDownloadData", [](V& v, const std::string& data) { v.SaveDownloadData(data); })
        .Method("InitDownloadStatus", [](V& v) { v.InitDownloadStatus(); })
        .Method("InitDownloadStatusAndCallBack", [](V& v) { v.InitDownloadStatusAndCallBack(); })
        .Method("RefreshDownloadStatus", [](V& v, const Groups& groups) { v.RefreshDownloadStatus(groups); })
        .Method("IsPackageInnerGroup", [](V& v, const std::string& group) { return v.IsPackageInnerGroup(group); })
        .Method("GetPreloadResDownloadSize", [](V& v) { return v.GetPreloadResDownloadSize(); })
        .Property("preloadResDownloadSize", [](V& v) -> double {
            // The size object can be null, and reading it then gives 0.0. A script therefore can't
            // tell "no size object" from "nothing to download" by this property. A double holds
            // whole numbers exactly up to 2 to the power of 53.
            return v.preloadResDownloadSize ? static_cast<double>(v.preloadResDownloadSize->downloadSize) : 0.0;
        })
        .Method("UpdateVersionAsync", [](V& v, std::function<void(int)> callback) {
            // The callback is captured by copy because the update may finish after this call has
            // returned. What UpdateVersionAsync returns is passed to the script as it is, without
            // StartCoroutine.
            return v.UpdateVersionAsync([callback](morvane::OperationStatus s) {
                // The wrapper is handed over even when the script gave no callback, so the test
                // belongs inside it. Scripts receive the status as its number, so reordering
                // OperationStatus would change what they see.
                if (callback) callback(static_cast<int>(s));
            });
        })
        .Method("CheckUpdateVersionWithProgress", [](V& v, std::function<void(int)> callback) {
            // Calling the member makes the coroutine and StartCoroutine sets it going on the same
            // instance; the script gets the result of the latter.
            return v.StartCoroutine(v.CheckUpdateVersionWithProgress([callback](morvane::OperationStatus s) {
                if (callback) callback(static_cast<int>(s));
            }));
        })
        .Method("CheckUpdateSlotsVersionWithProgress", [](V& v, std::function<void(int)> callback) {
            // The slots version is a separate check with its own coroutine and callback, so a
            // script that needs both has to start both.
            return v.StartCoroutine(v.CheckUpdateSlotsVersionWithProgress([callback](morvane::OperationStatus s) {
                if (callback) callback(static_cast<int>(s));
            }));
        })
        .Method("CheckUpdateGroupConfig", [](V& v, std::function<void(int)> callback) {
            // This check reports its status through the callback. The slots variant bound below
            // takes none, so a script has just the returned coroutine to follow it by.
            return v.StartCoroutine(v.CheckUpdateGroupConfig([callback](morvane::OperationStatus s) {
                if (callback) callback(static_cast<int>(s));
            }));
        })
        .Method("CheckUpdateSlotsGroupConfig", [](V& v) { return v.StartCoroutine(v.CheckUpdateSlotsGroupConfig()); })
        .Method("CheckHotUpdateStateInRunTime", [](V& v, bool considerSvnCtrl) { v.CheckHotUpdateStateInRunTime(considerSvnCtrl); })
        .Method("GetRealDownloadProgress", [](V& v, const Groups& groups, std::function<void(float)> handler) {
            // The handler takes a plain float and needs no conversion, so it goes on unwrapped. An
            // empty one reaches the member as it is.
            v.GetRealDownloadProgress(groups, handler);
        })
        .Method("GetDownloadSize", [](V& v, const Groups& groups, std::function<void(float)> handler) { v.GetDownloadSize(groups, handler); })
        .Method("GetAssetDownloadSize", [](V& v, const Groups& paths, std::function<void(float)> handler) {
            // The alias Groups stands merely for a list of strings; this list holds asset paths
            // and not group names.
            v.GetAssetDownloadSize(paths, handler);
        })
        .Method("ClearResByGroupNames", [](V& v, const Groups& groups) { return v.ClearResByGroupNames(groups); });
}
