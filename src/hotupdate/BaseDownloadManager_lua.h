/*
 * Adds the shared download members to whichever manager class a binding file passes in, so that
 * file registers only what is the manager's own.
 */
#pragma once
// The members every queued download manager shows the scripts, for the managers' *_lua.cpp.

#include <string>

#include "hotupdate/BaseDownloadManager.h"
#include "lua/Class.h"

namespace lua {
class State;
}

// The lambdas call through M, so scripts reach a manager's overrides. Returning c lets the caller
// chain its own members after these. OnDownloadComplete is handed over as a pointer, so scripts
// work on the one static delegate and not on a copy.
template <class M>
lua::Class<M>& BindBaseDownloadMembers(lua::Class<M>& c) {
    c.Method("GetFileName", [](M& m, const std::string& url) { return m.GetFileName(url); })
        .Method("GetFileNameWithExtend", [](M& m, const std::string& url) { return m.GetFileNameWithExtend(url); })
        .Method("GetCacheFilePath", [](M& m, const std::string& url) { return m.GetCacheFilePath(url); })
        .Method("IsCachedLocally", [](M& m, const std::string& url) { return m.IsCachedLocally(url); })
        .Method("StartDownload", [](M& m, const std::string& url) { m.StartDownload(url); })
        .Method("HasActiveDownloads", [](M& m) { return m.HasActiveDownloads(); })
        .Method("GetAllDownloadProgress", [](M& m) { return m.GetAllDownloadProgress(); })
        .Method("GetCurrentDownloadUrl", [](M& m) { return m.GetCurrentDownloadUrl(); })
        .Static("CalculateMD5Hash", [](const std::string& path) { return BaseDownloadManager::CalculateMD5Hash(path); })
        .StaticProperty("OnDownloadComplete", [] { return &BaseDownloadManager::OnDownloadComplete; });
    return c;
}

void BindBundleDownloadManagerLua(lua::State& state);
void BindConfigDownloadManagerLua(lua::State& state);
void BindTextureDownloadManagerLua(lua::State& state);
