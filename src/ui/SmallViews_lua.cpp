// The small views for the scripts: the avatar's default picture and the list entrance's
// settings and reset.

#include "lua/Class.h"
#include "ui/SmallViews.h"
#include "ui/UITools_lua.h"

// Adds the view classes to one script state. engine.Component goes in before the three views,
// because each of them names it as its base.
void BindSmallViews(lua::State& state) {
    lua::Class<engine::Component, engine::Object>(state, "engine.Component");
    // InitDefaultSprite needs an AvatarView instance; GetIndexFromAccount is bound as a static and
    // is called without one.
    lua::Class<AvatarView, engine::Component>(state, "AvatarView")
        .Method<&AvatarView::InitDefaultSprite>("InitDefaultSprite")
        .Static<&AvatarView::GetIndexFromAccount>("GetIndexFromAccount");
    // The settings are bound as member pointers, so scripts work on the fields of the instance
    // itself.
    lua::Class<ScrollViewAnimController, engine::Component>(state, "ScrollViewAnimController")
        .Method<&ScrollViewAnimController::Reset>("Reset")
        .Property<&ScrollViewAnimController::animGap>("animGap")
        .Property<&ScrollViewAnimController::animDuration>("animDuration")
        .Property<&ScrollViewAnimController::isTweenPos>("isTweenPos")
        .Property<&ScrollViewAnimController::isTweenAlpha>("isTweenAlpha");
    lua::Class<GridCurve, engine::Component>(state, "GridCurve").Method<&GridCurve::Execute>("Execute");
}
