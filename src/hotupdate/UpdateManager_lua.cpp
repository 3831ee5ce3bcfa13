/*
 * Exposes the version-information record to Lua through two class bindings: one for the record
 * itself, and one that hangs the app's current record on AppData.
 */
#include <memory>
#include <string>

#include "core/AppData.h"
#include "hotupdate/NewUpdateData.h"
#include "hotupdate/UpdateManagerBindings.h"
#include "lua/Class.h"
#include "lua/State.h"

void BindUpdateManagerLua(lua::State& state) {
    using N = NewUpdateData;
    // New creates the record under a shared_ptr, so a script-made record has shared ownership.
    lua::Class<N>(state, "NewUpdateData")
        .Static("New", [] { return std::make_shared<N>(); })
        .Property<&N::MinVersion>("MinVersion")
        .Property<&N::Version>("Version")
        .Property<&N::MinSvnVersion>("MinSvnVersion")
        .Property<&N::SvnVersion>("SvnVersion")
        .Property<&N::DownLoadURL>("DownLoadURL")
        .Property<&N::ServerURL>("ServerURL")
        .Property<&N::BDicPath>("BDicPath")
        .Property<&N::VDic>("VDic")
        .Method<&N::GetVersionsPath>("GetVersionsPath")
        .Method<&N::GetSlotsBundlePath>("GetSlotsBundlePath")
        .Method<&N::ToString>("ToString");
    // Bound with a getter and a setter, so scripts can replace the whole record as well as read
    // it.
    lua::Class<AppData>(state, "AppData")
        .StaticProperty<&AppData::NewUpdateData, &AppData::SetNewUpdateData>("NewUpdateData");
}
