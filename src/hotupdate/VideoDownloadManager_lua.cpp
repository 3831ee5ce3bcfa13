/*
 * Exposes VideoDownloadManager to the Lua scripts: the complete delegate's type is registered
 * first, then the class with static functions that forward straight to the C++ ones. The two
 * delegates are handed out by pointer, so a script that adds a handler works on the manager's own
 * object and not on a copy. The bindings keep no state of their own; what a script starts, pauses
 * or cancels is the same queue C++ callers use.
 */
#include <string>

#include "core/YarrowhallDelegates_lua.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/VideoDownloadManager.h"
#include "lua/Class.h"

void BindVideoDownloadManagerLua(lua::State& state) {
    using V = VideoDownloadManager;
    // The progress delegate has the type of YarrowhallDelegates.FloatDelegate, bound already.
    lua::BindDelegate<V::CompleteDelegate>(state, "VideoDownloadManager.CompleteDelegate");
    // GetCacheSize goes out as a double, which holds whole byte counts exactly up to 2 to the
    // power 53. IsCachedLocally, CacheFileName, SizeString and TriggerDownloadComplete are not
    // bound; scripts test the cache through HasVideoCache.
    lua::Class<V>(state, "VideoDownloadManager")
        .Static("Initialize", [] { V::Initialize(); })
        .Static("GetCacheFilePath", [](const std::string& url) { return V::GetCacheFilePath(url); })
        .Static("HasVideoCache", [](const std::string& url) { return V::HasVideoCache(url); })
        .Static("StartVideoDownload", [](const std::string& url) { V::StartVideoDownload(url); })
        .Static("GetDownloadProgress", [](const std::string& url) { return V::GetDownloadProgress(url); })
        .Static("HasActiveDownloads", [] { return V::HasActiveDownloads(); })
        .Static("GetAllDownloadProgress", [] { return V::GetAllDownloadProgress(); })
        .Static("GetDownloadQueueCount", [] { return V::GetDownloadQueueCount(); })
        .Static("GetCurrentDownloadingUrl", [] { return V::GetCurrentDownloadingUrl(); })
        .Static("IsInDownloadQueue", [](const std::string& url) { return V::IsInDownloadQueue(url); })
        .Static("ClearDownloadQueue", [] { V::ClearDownloadQueue(); })
        .Static("ClearCache", [](const std::string& url) { V::ClearCache(url); })
        .Static("ClearAllCache", [] { V::ClearAllCache(); })
        .Static("GetCacheSize", [] { return static_cast<double>(V::GetCacheSize()); })
        .Static("GetCacheSizeString", [] { return V::GetCacheSizeString(); })
        .Static("PauseDownloads", [] { V::PauseDownloads(); })
        .Static("ResumeDownloads", [] { V::ResumeDownloads(); })
        .Static("IsDownloadsPaused", [] { return V::IsDownloadsPaused(); })
        .Static("CancelDownload", [](const std::string& url) { return V::CancelDownload(url); })
        .Static("CancelAllDownloads", [] { V::CancelAllDownloads(); })
        .StaticProperty("OnDownloadProgress", [] { return &V::OnDownloadProgress; })
        .StaticProperty("OnDownloadComplete", [] { return &V::OnDownloadComplete; });
}
