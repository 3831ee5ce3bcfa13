// LineItem and TestFollow for the scripts.

#include "engine/Component.h"
#include "engine/GameObject.h"
#include "lua/Class.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"
#include "widgets/LineComponents.h"
#include "widgets/WidgetComponents_lua.h"

// The line and lineTweenAlpha properties hand out UITexture and TweenAlpha pointers, so those
// classes are declared ahead of LineItem, and UIWidget ahead of the UITexture derived from it.
void BindLineComponents(lua::State& state) {
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    lua::Class<uikit::UIWidget, engine::Component>(state, "UIWidget");
    lua::Class<uikit::UITexture, uikit::UIWidget>(state, "UITexture");
    lua::Class<uikit::TweenAlpha, engine::Component>(state, "TweenAlpha");
    using L = LineItem;
    // The points and the colour are bound straight to the fields, so a script that assigns them
    // changes only the record; the widget follows only through DrawLine.
    lua::Class<L, engine::Component>(state, "LineItem")
        .Property<&L::startPosition>("startPosition")
        .Property<&L::endPosition>("endPosition")
        .Property<&L::color>("color")
        .Property("line", [](L& l) { return l.line.get(); }, [](L& l, uikit::UITexture* t) { l.line = t; })
        .Property("lineTweenAlpha", [](L& l) { return l.lineTweenAlpha.get(); },
                  [](L& l, uikit::TweenAlpha* t) { l.lineTweenAlpha = t; })
        .Method<&L::DrawLine>("DrawLine")
        .Method<&L::BeginTweenAlpha>("BeginTweenAlpha");
    using F = TestFollow;
    // Both properties go through the setters, so an assignment from a script can move the object
    // at once instead of waiting for Update.
    lua::Class<F, engine::Component>(state, "TestFollow")
        .Property("aim", [](F& f) { return f.aim(); }, [](F& f, engine::GameObject* aim) { f.set_aim(aim); })
        .Property("offset", [](F& f) { return f.offset(); }, [](F& f, engine::Vector3 offset) { f.set_offset(offset); });
}
