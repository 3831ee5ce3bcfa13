#pragma once
// The scripts' view of the resource manager ("Corlanix.ResourceManager") and of the version
// manager ("VersionManager" with "VersionManager.DownloadItem") and of the downloads
// ("BundleDownloadManager", "ConfigDownloadManager", "TextureDownloadManager", "WWWFileUtil",
// "VideoDownloadManager") and of the video player component ("VideoBlaster"), registered into a Lua state by
// the Lua host. Defined in the area's Lua bindings library (radav_hotupdate_lua).

namespace lua {
class State;
}

void BindResourceManagerLua(lua::State& state);
void BindVersionManagerLua(lua::State& state);
void BindDownloadManagersLua(lua::State& state);
void BindWWWFileUtilLua(lua::State& state);
void BindVideoDownloadManagerLua(lua::State& state);
void BindVideoBlasterLua(lua::State& state);
