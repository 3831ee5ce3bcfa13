// The screen blur for the scripts: the switch, the pass, the held image and the settings.

#include "engine/Component.h"
#include "engine/RenderTexture.h"
#include "engine/Rendering.h"
#include "lua/Class.h"
#include "widgets/SelmoraBlurEffect1.h"
#include "widgets/WidgetComponents_lua.h"

// Texture is registered before RenderTexture, and Component before the blur, so each base named
// here is already known when a derived class refers to it.
void BindScreenBlur(lua::State& state) {
    using B = SelmoraBlurEffect1;
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<engine::Shader, engine::Object>(state, "engine.Shader");
    // Only getters are given, so scripts can read a texture's size but not set it.
    lua::Class<engine::Texture, engine::Object>(state, "engine.Texture")
        .Property("width", [](engine::Texture& t) { return t.width(); })
        .Property("height", [](engine::Texture& t) { return t.height(); });
    lua::Class<engine::RenderTexture, engine::Texture>(state, "engine.RenderTexture");
    // SwitchBlur goes through its C++ accessors, so a script's write also switches the live
    // instance, while blurIndex and the settings are plain variable writes. cacheBuffer has no
    // setter. FourTapCone's lambda takes its textures as shared pointers by value, which keeps
    // both alive until the pass returns.
    lua::Class<B, engine::Component>(state, "SelmoraBlurEffect1")
        .StaticProperty("SwitchBlur", [] { return B::SwitchBlur(); }, [](bool on) { B::set_SwitchBlur(on); })
        .StaticProperty("blurIndex", [] { return B::blurIndex; }, [](int i) { B::blurIndex = i; })
        .StaticProperty("cacheBuffer", [] { return B::cacheBuffer(); })
        .Method("FourTapCone", [](B& b, std::shared_ptr<engine::Texture> source, std::shared_ptr<engine::RenderTexture> dest,
                                  int iteration) { b.FourTapCone(source, dest, iteration); })
        .Property<&B::aniDuration>("aniDuration")
        .Property<&B::iterations>("iterations")
        .Property<&B::blurSpread>("blurSpread")
        .Property("blurShader", [](B& b) { return b.blurShader; }, [](B& b, std::shared_ptr<engine::Shader> s) { b.blurShader = std::move(s); });
}
