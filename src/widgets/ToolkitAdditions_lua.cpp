// The members this app adds to the toolkit's classes, for the scripts. The classes are declared
// again here so that they find their bases in any state; a class already declared keeps its
// members.

#include <string>

#include "engine/GameObject.h"
#include "lua/Class.h"
#include "uikit/Controls.h"
#include "uikit/Layout.h"
#include "uikit/Slider.h"
#include "uikit/Widgets.h"
#include "widgets/UILoopScrollView_lua.h"

// Base classes come before the classes derived from them: engine.Component first, UIWidget before
// UISprite, UITexture and UILabel, and UIProgressBar before UISlider. Public fields are bound by
// member pointer, while state kept behind accessors goes through small lambdas that call the
// getter and the set_ function. A Property given a single lambda has a getter only. The getter
// lambdas deduce their return type, which drops references, so a getter that returns a reference
// hands the binding a copy. The strings are the names scripts look up, so changing one breaks the
// scripts that use it.
void BindToolkitAdditions(lua::State& state) {
    using namespace uikit;
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    // isGray and SetColorNoAlpha run the widget's own code. autoResizeAverageArea is written
    // straight into the field, so the assignment itself calls nothing on the widget;
    // ResizeTableAverageArea is the separate call for that.
    lua::Class<UIWidget, engine::Component>(state, "UIWidget")
        .Property("isGray", [](UIWidget& w) { return w.isGray(); }, [](UIWidget& w, bool g) { w.set_isGray(g); })
        .Method("SetColorNoAlpha", [](UIWidget& w, engine::Color c) { w.SetColorNoAlpha(c); })
        .Property("virtualWidget", [](UIWidget& w) { return w.virtualWidget(); })
        .Property("hasTable", [](UIWidget& w) { return w.hasTable(); })
        .Property("hasTableInPraent", [](UIWidget& w) { return w.hasTableInPraent(); })
        .Property<&UIWidget::autoResizeAverageArea>("autoResizeAverageArea")
        .Method("ResizeTableAverageArea", [](UIWidget& w) { w.ResizeTableAverageArea(); });
    // The sprite name arrives by value and is moved on into set_spriteName, which saves a second
    // string copy. mulitLanguageList and commonSupLang have no setter here.
    lua::Class<UISprite, UIWidget>(state, "UISprite")
        .Property("spriteName", [](UISprite& s) { return s.spriteName(); },
                  [](UISprite& s, std::string n) { s.set_spriteName(std::move(n)); })
        .Property("isMulitLanguage", [](UISprite& s) { return s.isMulitLanguage(); },
                  [](UISprite& s, bool on) { s.set_isMulitLanguage(on); })
        .Property("mulitLanguageList", [](UISprite& s) { return s.mulitLanguageList(); })
        .Property("commonSupLang", [](UISprite& s) { return s.commonSupLang(); })
        .Property("modifyClipReduceSize", [](UISprite& s) { return s.modifyClipReduceSize(); },
                  [](UISprite& s, engine::Vector2 v) { s.set_modifyClipReduceSize(v); })
        .Property("modifyClipOffset", [](UISprite& s) { return s.modifyClipOffset(); },
                  [](UISprite& s, engine::Vector2 v) { s.set_modifyClipOffset(v); })
        .Method("ResetMuliteLanguage", [](UISprite& s) { s.ResetMuliteLanguage(); })
        .Method("InitLanguageList", [](UISprite& s) { s.InitLanguageList(); })
        .Method("SetPresetSprite", [](UISprite& s) { s.SetPresetSprite(); });
    lua::Class<UITexture, UIWidget>(state, "UITexture").Method("SetPresetTexture", [](UITexture& t) { t.SetPresetTexture(); });
    // The two colours, the two size vectors and the preset switches go through the label's setters
    // rather than its fields, so the label's own code runs on each change. presetColor crosses the
    // border as the integer value of the enum in both directions.
    lua::Class<UILabel, UIWidget>(state, "UILabel")
        .Property("text", [](UILabel& l) { return l.text(); }, [](UILabel& l, std::string t) { l.set_text(std::move(t)); })
        .Property("effectColorDouble", [](UILabel& l) { return l.effectColorDouble(); },
                  [](UILabel& l, engine::Color c) { l.set_effectColorDouble(c); })
        .Property("effectShadowColor", [](UILabel& l) { return l.effectShadowColor(); },
                  [](UILabel& l, engine::Color c) { l.set_effectShadowColor(c); })
        .Property("doubleOutlineInOutSize", [](UILabel& l) { return l.doubleOutlineInOutSize(); },
                  [](UILabel& l, engine::Vector2 v) { l.set_doubleOutlineInOutSize(v); })
        .Property("effectShadowDistance", [](UILabel& l) { return l.effectShadowDistance(); },
                  [](UILabel& l, engine::Vector2 v) { l.set_effectShadowDistance(v); })
        .Property("usePresetColor", [](UILabel& l) { return l.usePresetColor(); },
                  [](UILabel& l, bool on) { l.set_usePresetColor(on); })
        .Property("presetColor", [](UILabel& l) { return static_cast<int>(l.presetColor()); },
                  [](UILabel& l, int p) {
                      // A script can pass any integer, so a value outside 0 to
                      // PresetColor::BlueBlack, such as -1, is dropped without an error and the
                      // label keeps its preset. The test takes BlueBlack for the highest value; an
                      // enumerator added after it could not be set from a script until this bound
                      // is moved.
                      if (p >= 0 && p <= static_cast<int>(PresetColor::BlueBlack)) l.set_presetColor(static_cast<PresetColor>(p));
                  })
        .Method("ApplyPresetColor", [](UILabel& l) { l.ApplyPresetColor(); })
        .Method("SetPresetFontSize", [](UILabel& l) { l.SetPresetFontSize(); })
        .Method("SetPresetFont", [](UILabel& l) { l.SetPresetFont(); })
        .Method("GetOutlineFillLayerCount", [](UILabel& l) { return l.GetOutlineFillLayerCount(); });
    // repositionNextFrame uses its setter, but ifAverageByArea and averageArea are plain fields,
    // so writing them does not by itself ask the table for a new layout.
    lua::Class<UITable, engine::Component>(state, "UITable")
        .Property("repositionNextFrame", [](UITable& t) { return t.repositionNextFrame(); },
                  [](UITable& t, bool on) { t.set_repositionNextFrame(on); })
        .Property<&UITable::ifAverageByArea>("ifAverageByArea")
        .Property<&UITable::averageArea>("averageArea");
    // Adds no members; it only ties UIWrapContent to its base in this state.
    lua::Class<UIWrapContent, engine::Component>(state, "UIWrapContent");
    // bgSprite passes through as a raw UISprite pointer, and these lambdas take no ownership of
    // the sprite. The two sprite names are plain fields, so the assignment alone does not touch
    // the background.
    lua::Class<UIInput, engine::Component>(state, "UIInput")
        .Property("zephSelected", [](UIInput& i) { return i.zephSelected(); }, [](UIInput& i, bool on) { i.set_zephSelected(on); })
        .Method("FocusInputField", [](UIInput& i) { i.FocusInputField(); })
        .Method("RemoveFocus", [](UIInput& i) { i.RemoveFocus(); })
        .Property("bgSprite", [](UIInput& i) { return i.bgSprite(); }, [](UIInput& i, UISprite* s) { i.set_bgSprite(s); })
        .Property<&UIInput::selectSprName>("selectSprName")
        .Property<&UIInput::unselectSprName>("unselectSprName");
    // sprState is turned into its integer value and cannot be set from a script.
    lua::Class<UIScrollView, engine::Component>(state, "UIScrollView")
        .Property<&UIScrollView::slowActionStrength>("slowActionStrength")
        .Property<&UIScrollView::momentumStartVal>("momentumStartVal")
        .Property("sprState", [](UIScrollView& s) { return static_cast<int>(s.sprState); })
        .Method("SetDragShowData",
                [](UIScrollView& s, UILabel* label, engine::GameObject* arrow, std::optional<std::string> normal,
                   std::optional<std::string> ready, std::optional<std::string> refresh) {
                    // Each of the three texts may be absent, and an absent one becomes an empty
                    // string, so SetDragShowData gets three strings in each case. A call with only
                    // the normal text "a" passes "a", "" and "".
                    s.SetDragShowData(label, arrow, normal.value_or(""), ready.value_or(""), refresh.value_or(""));
                })
        .Method("EnabelSpring", [](UIScrollView& s) { s.EnabelSpring(); })
        .Method("SetShouldMove", [](UIScrollView& s, bool v) { s.SetShouldMove(v); })
        .Method("HaveHide", [](UIScrollView& s) { return s.HaveHide(); })
        .Method("DragFinished", [](UIScrollView& s) { s.DragFinished(); });
    // Has no members of its own here, but UISlider below names it as its base.
    lua::Class<UIProgressBar, engine::Component>(state, "UIProgressBar");
    lua::Class<UISlider, UIProgressBar>(state, "UISlider")
        .Property<&UISlider::isDragSV>("isDragSV")
        .Method("DragVaild", [](UISlider& s, engine::Vector2 d) { return s.DragVaild(d); });
    // Comes after UISlider and UIScrollView, the two classes its members exchange with scripts.
    lua::Class<UIDragScrollView, engine::Component>(state, "UIDragScrollView")
        .Property("slider", [](UIDragScrollView& d) { return d.slider; }, [](UIDragScrollView& d, UISlider* s) { d.slider = s; })
        .Method("DragVaild", [](UIDragScrollView& d, engine::Vector2 delta, UIScrollView* sv) { return d.DragVaild(delta, sv); });
}
