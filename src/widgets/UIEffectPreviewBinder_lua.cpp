// UIEffectPreviewBinder for the scripts: every setting as a property and the operations the
// scripts call; references to widgets are UIWidget objects (nil for none).

#include "widgets/UIEffectPreviewBinder_lua.h"

#include <string>

#include "engine/Component.h"
#include "engine/Rendering.h"
#include "lua/Class.h"
#include "uikit/Widgets.h"
#include "widgets/UIEffectPreviewBinder.h"

// Declares the binder to the scripts in one chained call: settings as properties, operations as
// methods, each under the string a script uses. Settings that are public fields are bound by
// member pointer, while the two widget references sit behind getter and setter pairs in the binder
// and so go through lambdas. The strings are the contract with the scripts, so renaming a C++
// member is harmless to them but changing a string is not.
void BindEffectBinder(lua::State& state) {
    using B = UIEffectPreviewBinder;
    // The base classes are named here without members of their own, from base to derived, ahead of
    // the binder that derives from engine::Component.
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<uikit::UIWidget, engine::Component>(state, "UIWidget");
    lua::Class<engine::Renderer, engine::Component>(state, "engine.Renderer");
    // Steps the binder runs by itself, such as ApplyIfPossible or the clipping pushes, are left
    // out, so scripts ask for a new pass through MarkDirtyAndApply or a refresh method.
    lua::Class<B, engine::Component>(state, "UIEffectPreviewBinder")
        .StaticProperty("EditorPrefKeyShowFxAnchorsInHierarchy", [] { return std::string(B::EditorPrefKeyShowFxAnchorsInHierarchy); })
        .Property<&B::uiDepth>("uiDepth")
        .Property("panelLocatorWidget", [](B& b) { return b.panelLocatorWidget(); },
                  [](B& b, uikit::UIWidget* w) { b.set_panelLocatorWidget(w); })
        .Property<&B::enableClippingPreview>("enableClippingPreview")
        .Property("clipSourceWidget", [](B& b) { return b.clipSourceWidget(); },
                  [](B& b, uikit::UIWidget* w) { b.set_clipSourceWidget(w); })
        .Property<&B::clipCenterOffset>("clipCenterOffset")
        .Property<&B::clipReduceSize>("clipReduceSize")
        .Property<&B::clipPropertyWorldPanel>("clipPropertyWorldPanel")
        .Property<&B::clipPropertyArea>("clipPropertyArea")
        .Property<&B::clipPropertyOpenUI>("clipPropertyOpenUI")
        .Method<&B::EnsureDepthAnchorWidget>("EnsureDepthAnchorWidget")
        .Method<&B::EnsurePerRendererSubAnchors>("EnsurePerRendererSubAnchors")
        .Method<&B::RefreshRenderers>("RefreshRenderers")
        .Method<&B::RefreshIfChildRenderersChanged>("RefreshIfChildRenderersChanged")
        .Method<&B::RefreshAfterShaderOrMaterialChange>("RefreshAfterShaderOrMaterialChange")
        .Method("NotifyRendererExtraOffsetChanged", [](B& b, engine::Renderer* r) { b.NotifyRendererExtraOffsetChanged(r); })
        .Method<&B::MarkDirtyAndApply>("MarkDirtyAndApply")
        .Method<&B::IsReady>("IsReady")
        .Method<&B::ScheduleDepthAnchorRebuildAfterChildDestroy>("ScheduleDepthAnchorRebuildAfterChildDestroy");
}
