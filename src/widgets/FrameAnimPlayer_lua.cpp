// FrameAnimPlayer for the scripts: its settings, its finish callback and Play.

#include <memory>

#include "engine/Assets.h"
#include "lua/SharedMember.h"
#include "lua/Class.h"
#include "widgets/AnimationComponents_lua.h"
#include "widgets/FrameAnimPlayer.h"

// Writing a property here only sets the field behind it and starts nothing; Play is the call that
// starts an animation.
void BindFrameAnimPlayerLua(lua::State& state) {
    // The text is handed over as a std::string copy, so what the script holds does not depend on
    // the asset staying alive.
    lua::Class<engine::TextAsset, engine::Object>(state, "engine.TextAsset")
        .Property("text", [](engine::TextAsset& t) { return std::string(t.text()); });
    lua::Class<FrameAnimPlayer, engine::Component>(state, "FrameAnimPlayer")
        .Method<&FrameAnimPlayer::Play>("Play")
        .Property<&FrameAnimPlayer::AnimationName>("AnimationName")
        .Property<&FrameAnimPlayer::StartDelay>("StartDelay")
        .Property<&FrameAnimPlayer::IsAutoPlay>("IsAutoPlay")
        .Property("ConfigText", [](FrameAnimPlayer& p) { return p.ConfigText.get(); },
                  [](FrameAnimPlayer& p, engine::TextAsset* text) {
                      // The script passes a bare pointer, so shared_from_this joins the ownership
                      // the asset already has; a fresh shared_ptr built from the pointer would
                      // start a second count and delete the asset twice.
                      p.ConfigText = text != nullptr ? std::static_pointer_cast<engine::TextAsset>(text->shared_from_this())
                                                     : nullptr;
                  })
        .Property("onFinish", [](FrameAnimPlayer& p) { return lua::SharedMember(p, p.onFinish); });
}
