// VideoBlaster for the scripts: its operations and fields; OnDownloadProgress reads as a
// delegate object (of the type of YarrowhallDelegates.FloatDelegate).

#include <string>
#include <vector>

#include "engine/Component.h"
#include "hotupdate/HotUpdateBindings.h"
#include "hotupdate/VideoBlaster.h"
#include "lua/SharedMember.h"
#include "lua/Class.h"

// Registers the component's script interface; the lambdas only forward, so ranges and error cases
// stay in VideoBlaster itself. PlayClip is not registered: scripts start playback through Play,
// which passes true for downloadIfNotExist.
void BindVideoBlasterLua(lua::State& state) {
    using V = VideoBlaster;
    // Naming engine::Component as the base is what lets videoPlayer, playTexture and audioSources
    // be handed out as Component pointers beside this class. Engine objects leave here as raw
    // pointers, without a share in their ownership, so a script holding one does not keep it alive
    // through this binding.
    lua::Class<V, engine::Component>(state, "VideoBlaster")
        .Method("Play", [](V& v, const std::string& url) { v.Play(url); })
        .Method("Stop", [](V& v) { v.Stop(); })
        .Method("StopPlayVideo", [](V& v) { v.StopPlayVideo(); })
        .Method("PauseOrResume", [](V& v) { v.PauseOrResume(); })
        .Method("IsPlaying", [](V& v) { return v.IsPlaying(); })
        .Method("SetLooping", [](V& v, bool looping) { v.SetLooping(looping); })
        .Method("Mute", [](V& v) { v.Mute(); })
        .Method("UnMute", [](V& v) { v.UnMute(); })
        .Method("SetVolume", [](V& v, float volume) { v.SetVolume(volume); })
        .Method("SetVideoShowMode", [](V& v, int mode) { v.SetVideoShowMode(mode); })
        .Method("SetTextureVisible", [](V& v, bool visible) { v.SetTextureVisible(visible); })
        .Method("AssignAudioSource", [](V& v) { v.AssignAudioSource(); })
        .Method("SetSmartSizingEnabled", [](V& v, bool enabled) { v.SetSmartSizingEnabled(enabled); })
        .Method("GetSmartSizingEnabled", [](V& v) { return v.GetSmartSizingEnabled(); })
        .Method("SetLandscapeFixedWidth", [](V& v, int width) { v.SetLandscapeFixedWidth(width); })
        .Method("GetLandscapeFixedWidth", [](V& v) { return v.GetLandscapeFixedWidth(); })
        .Method("SetPortraitFixedWidth", [](V& v, int width) { v.SetPortraitFixedWidth(width); })
        .Method("GetPortraitFixedWidth", [](V& v) { return v.GetPortraitFixedWidth(); })
        .Method("GetClip", [](V& v) -> engine::Object* { return v.GetClip().get(); })
        .Method("GetClipName", [](V& v) { return v.GetClipName(); })
        .Method("IsDownloading", [](V& v, const std::string& url) { return v.IsDownloading(url); })
        .Property("videoPlayer", [](V& v) -> engine::Component* { return v.videoPlayer(); })
        .Property("playTexture", [](V& v) -> engine::Component* { return v.playTexture(); })
        .Property<&V::hideWhenNotPlaying>("hideWhenNotPlaying")
        .Property<&V::enableSmartSizing>("enableSmartSizing")
        .Property<&V::landscapeFixedWidth>("landscapeFixedWidth")
        .Property<&V::portraitFixedWidth>("portraitFixedWidth")
        .Property("audioSources", [](V& v) {
            // A new list is built on each read, so changing it in a script leaves the component's
            // own sources alone, and a list read before AssignAudioSource adds sources does not
            // grow with them.
            std::vector<engine::Component*> sources;
            // The order is kept, because audio track i is routed to source i.
            for (auto& s : v.audioSources()) sources.push_back(s.get());
            return sources;
        })
        .Property("OnDownloadProgress", [](V& v) { return lua::SharedMember(v, v.OnDownloadProgress); });
}
