/*
 * Registers the UI classes that scripts see, in one pass started by BindUI. The toolkit types come
 * first because later declarations name them as bases or hand out pointers to them; UITools, IMO
 * and the binders from other files follow. The lambdas hold no state: each one forwards its
 * arguments to a C++ object or static function, so behaviour is changed there and only the
 * script-side names and signatures are decided here.
 */
#include "ui/UITools_lua.h"

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "lua/Class.h"
#include "ui/IMO.h"
#include "ui/UIEventHandle.h"
#include "ui/UITools.h"
#include "uikit/Widgets.h"

namespace {

using engine::GameObject;
using engine::Object;

// Declares bases before the classes derived from them: Component comes ahead of UIWidget, UIPanel
// and UIEventHandle, which all name it as their base. A new toolkit class belongs after its own
// base.
void BindToolkit(lua::State& state) {
    // Declared again here so that the UI classes find their bases in any state; a class that
    // is already declared keeps its members.
    lua::Class<engine::Component, Object>(state, "engine.Component")
        .Property("gameObject", [](engine::Component& c) { return c.gameObject(); });
    // No members are added here; the declaration gives the type its script name and its base, for
    // the many functions below that take a GameObject.
    lua::Class<GameObject, Object>(state, "engine.GameObject");
    // A property with two lambdas can be read and written, and writes go through the widget's
    // setter rather than to a field. Depth, width and height are integers, alpha is a float.
    lua::Class<uikit::UIWidget, engine::Component>(state, "UIWidget")
        .Property("depth", [](uikit::UIWidget& w) { return w.depth(); }, [](uikit::UIWidget& w, int d) { w.set_depth(d); })
        .Property("width", [](uikit::UIWidget& w) { return w.width(); }, [](uikit::UIWidget& w, int v) { w.set_width(v); })
        .Property("height", [](uikit::UIWidget& w) { return w.height(); }, [](uikit::UIWidget& w, int v) { w.set_height(v); })
        .Property("alpha", [](uikit::UIWidget& w) { return w.alpha(); }, [](uikit::UIWidget& w, float a) { w.set_alpha(a); });
    // Scripts can write a panel's depth but only read its renderQueue, which is cast to int on the
    // way out.
    lua::Class<uikit::UIPanel, engine::Component>(state, "UIPanel")
        .Property("depth", [](uikit::UIPanel& p) { return p.depth(); }, [](uikit::UIPanel& p, int d) { p.set_depth(d); })
        .Property("renderQueue", [](uikit::UIPanel& p) { return static_cast<int>(p.renderQueue()); });
    // EvtID has a getter alone, so scripts cannot change a handle's id through this property.
    lua::Class<UIEventHandle, engine::Component>(state, "UIEventHandle")
        .Property("EvtID", [](UIEventHandle& h) { return h.EvtID(); });
}

// Binds the object, hierarchy, depth and event functions of UITools.
void BindTools(lua::State& state) {
    // The lambdas spell out their parameter types because some names stand for several C++
    // functions. GetGameObject, SetGameObjectLayer and AddEvtArg are registered twice each, and
    // the two forms differ in argument count or type: a layer, for instance, is given as an
    // integer or as a string. Keep such forms distinguishable when adding another.
    lua::Class<UITools>(state, "UITools")
        .Static("GetGameObject", [](const std::string& path, GameObject* root) { return UITools::GetGameObject(path, root); })
        .Static("GetGameObject", [](Object* obj) { return UITools::GetGameObject(obj); })
        .Static("GetChildObject", [](const std::string& name, GameObject* go) { return UITools::GetChildObject(name, go); })
        .Static("GetGameObjectPath", [](GameObject* go, bool includeUIRoot) { return UITools::GetGameObjectPath(go, includeUIRoot); })
        .Static("ShowHide", [](Object* obj, bool on) { UITools::ShowHide(obj, on); })
        .Static("SetParentNoReset", [](Object* parent, Object* sub) { return UITools::SetParentNoReset(parent, sub); })
        .Static("SetParent", [](Object* parent, Object* sub) { return UITools::SetParent(parent, sub); })
        .Static("SetGameObjectName", [](Object* obj, const std::string& name) { UITools::SetGameObjectName(obj, name); })
        .Static("SetGameObjectLayer", [](Object* obj, std::int32_t layer) { UITools::SetGameObjectLayer(obj, layer); })
        .Static("SetGameObjectLayer", [](Object* obj, const std::string& layer) { UITools::SetGameObjectLayer(obj, layer); })
        .Static("SetComponentEnable", [](Object* obj, bool value) { UITools::SetComponentEnable(obj, value); })
        .Static("CloneGameObject",
                [](Object* src, Object* root, const std::string& name) { return UITools::CloneGameObject(src, root, name); })
        .Static("GetPanelList", [](GameObject* go) { return UITools::GetPanelList(go); })
        .Static("ChangePanelDepth", [](GameObject* go, std::int32_t depth) { return UITools::ChangePanelDepth(go, depth); })
        .Static("ChangePanelRenderQueue",
                [](GameObject* go, std::int32_t queue) { return UITools::ChangePanelRenderQueue(go, queue); })
        .Static("SetWidgetDepth", [](Object* obj, std::int32_t depth) { UITools::SetWidgetDepth(obj, depth); })
        .Static("AddUIDepth", [](GameObject* go, std::int32_t value) { UITools::AddUIDepth(go, value); })
        .Static("SetUIWidgetSize",
                [](GameObject* go, std::int32_t w, std::int32_t h) { UITools::SetUIWidgetSize(go, w, h); })
        .Static("SetAlphaVal", [](Object* obj, float alpha) { UITools::SetAlphaVal(obj, alpha); })
        .Static("AddEvtArg",
                [](GameObject* root, const std::string& path, const std::string& id, const std::string& evt) {
                    // This form takes a root and a path to the object, the next one the object
                    // itself. In both the id is a string, whereas DelEvtArg takes a 32-bit
                    // integer.
                    return UITools::AddEvtArg(root, path, id, evt);
                })
        .Static("AddEvtArg", [](GameObject* go, const std::string& id, const std::string& evt) {
            return UITools::AddEvtArg(go, id, evt);
        })
        .Static("DelEvtArg", [](std::int32_t id) { UITools::DelEvtArg(id); })
        .Static("DelGameEvtArg", [](GameObject* go) { UITools::DelGameEvtArg(go); });
}

void BindIMO(lua::State& state) {
    // The static properties call IMO at each read instead of storing a pointer at binding time, so
    // a script gets whatever IMO returns at that moment. None has a setter.
    lua::Class<IMO>(state, "IMO")
        .StaticProperty("UIRoot", [] { return IMO::UIRoot(); })
        .StaticProperty("guiCamera", [] { return IMO::guiCamera(); })
        .StaticProperty("ChildCamera", [] { return IMO::ChildCamera(); })
        .StaticProperty("EFCamera", [] { return IMO::EFCamera(); })
        .StaticProperty("SceneCamera", [] { return IMO::SceneCamera(); })
        .StaticProperty("GlobalGenerateGameObject", [] { return IMO::GlobalGenerateGameObject(); })
        .Static("ClosePanel", [](const std::string& path) { IMO::ClosePanel(path); })
        .Static("OnRelease", [] { IMO::OnRelease(); });
}

}  // namespace

// The order matters: BindToolkit declares UIWidget before BindUIToolsStates derives UILabel from
// it, and BindTools opens UITools before other binders add to it.
void BindUI(lua::State& state) {
    BindToolkit(state);
    BindTools(state);
    BindUIToolsAnimation(state);
    BindUIToolsStates(state);
    BindTweenUtil(state);
    BindSmallViews(state);
    BindIMO(state);
    BindRedPointLua(state);
    BindCosmeticsLua(state);
}
