/*
 * Binds the completion delegate type into a script state, then calls the binding function of each
 * download manager and of the file and video classes.
 */
#include "hotupdate/BaseDownloadManager_lua.h"

#include "core/YarrowhallDelegates_lua.h"
#include "hotupdate/HotUpdateBindings.h"
#include "lua/State.h"

void BindDownloadManagersLua(lua::State& state) {
    lua::BindDelegate<BaseDownloadManager::CompleteDelegate>(state, "BaseDownloadManager.CompleteDelegate");
    BindBundleDownloadManagerLua(state);
    BindConfigDownloadManagerLua(state);
    BindTextureDownloadManagerLua(state);
    BindWWWFileUtilLua(state);
    BindVideoDownloadManagerLua(state);
    BindVideoBlasterLua(state);
}
