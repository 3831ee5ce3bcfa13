/*
 * Exposes WWWFileUtil to the Lua scripts. Starting downloads and showing a stored texture are
 * static calls, while the calls that add or remove a download's record are methods on the shared
 * object that the Instance property returns.
 */
#include <memory>
#include <optional>
#include <string>

#include "engine/Component.h"
#include "engine/Coroutine.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/WWWFileUtil.h"
#include "lua/Class.h"

void BindWWWFileUtilLua(lua::State& state) {
    using W = WWWFileUtil;
    lua::Class<W>(state, "WWWFileUtil")
        .StaticProperty("Instance", [] { return W::Instance(); })
        .Static("DownloadText", [](const std::string& url) { W::DownloadText(url); })
        .Static("DownloadTexture", [](const std::string& url, std::optional<std::string> nativePath) {
            // A script may leave the path out; it then becomes "", which means no file is read or
            // written.
            W::DownloadTexture(url, nativePath.value_or(""));
        })
        .Static("DownloadMP4", [](const std::string& url, const std::string& localUrl) { W::DownloadMP4(url, localUrl); })
        .Static("SetTextureFromCache", [](engine::Component* comp, const std::string& nativePath) {
            return W::SetTextureFromCache(comp, nativePath);
        })
        .Method("AddDownloadCoroutine", [](W& w, const std::string& url, std::shared_ptr<engine::Coroutine> routine) {
            // The script may pass its own coroutine handle, which is recorded like those Start
            // adds.
            w.AddDownloadCoroutine(url, std::move(routine));
        })
        .Method("RemoveDownloadCoroutine", [](W& w, const std::string& url, bool isStopCoroutine) {
            w.RemoveDownloadCoroutine(url, isStopCoroutine);
        });
}
