// TweenUtil for the scripts: one static per function, under the same names.

#include "lua/Class.h"
#include "ui/TweenUtil.h"
#include "ui/UITools_lua.h"

// Makes the static functions of TweenUtil callable from scripts running on the given state;
// scripts can use the table only after this has run for their state. Nothing is picked up
// automatically, so a function added to TweenUtil stays out of the scripts' reach until it gets
// its own line here.
void BindTweenUtil(lua::State& state) {
    using T = TweenUtil;
    // Each entry pairs a function address, fixed at compile time as a template argument, with the
    // text the scripts look up. Renaming a function in the class stops the build here, but a wrong
    // text still compiles and shows only when a script asks for the name. Keep the two equal, odd
    // spellings included: scripts reach RotatioTo under exactly that name, so changing the text
    // breaks the scripts that call it.
    lua::Class<TweenUtil>(state, "TweenUtil")
        .Static<&T::BeginTweenPosition>("BeginTweenPosition")
        .Static<&T::BeginTweenScale>("BeginTweenScale")
        .Static<&T::BeginTweenRotation>("BeginTweenRotation")
        .Static<&T::BeginTweenAlpha>("BeginTweenAlpha")
        .Static<&T::BeginTweenFill>("BeginTweenFill")
        .Static<&T::BeginTweenColor>("BeginTweenColor")
        .Static<&T::BeginTweenWidth>("BeginTweenWidth")
        .Static<&T::BeginTweenHeight>("BeginTweenHeight")
        .Static<&T::PositionWorld>("PositionWorld")
        .Static<&T::PositionWorldWD>("PositionWorldWD")
        .Static<&T::PositionLocal>("PositionLocal")
        .Static<&T::PositionLocalWD>("PositionLocalWD")
        .Static<&T::PositionWorldTo>("PositionWorldTo")
        .Static<&T::PositionWorldToWD>("PositionWorldToWD")
        .Static<&T::PositionLocalTo>("PositionLocalTo")
        .Static<&T::PositionLocalToWD>("PositionLocalToWD")
        .Static<&T::PositionWorldToObject>("PositionWorldToObject")
        .Static<&T::PositionLocalToObject>("PositionLocalToObject")
        .Static<&T::ScaleToOne>("ScaleToOne")
        .Static<&T::ScaleToOneWD>("ScaleToOneWD")
        .Static<&T::ScaleToZero>("ScaleToZero")
        .Static<&T::ScaleToZeroWD>("ScaleToZeroWD")
        .Static<&T::Scale>("Scale")
        .Static<&T::ScaleWD>("ScaleWD")
        .Static<&T::ScaleTo>("ScaleTo")
        .Static<&T::ScaleToWD>("ScaleToWD")
        .Static<&T::ScaleToObject>("ScaleToObject")
        .Static<&T::Rotation>("Rotation")
        .Static<&T::RotationWD>("RotationWD")
        .Static<&T::RotatioTo>("RotatioTo")
        .Static<&T::RotationXWD>("RotationXWD")
        .Static<&T::RotationXToWD>("RotationXToWD")
        .Static<&T::RotationYWD>("RotationYWD")
        .Static<&T::RotationYToWD>("RotationYToWD")
        .Static<&T::RotationZWD>("RotationZWD")
        .Static<&T::RotationZToWD>("RotationZToWD")
        .Static<&T::CleanAllTween>("CleanAllTween")
        .Static<&T::AddPathTweenPoint>("AddPathTweenPoint")
        .Static<&T::ClearPathTweenPoints>("ClearPathTweenPoints")
        .Static<&T::AddPathTweenMove>("AddPathTweenMove")
        .Static<&T::AddPathTweenRotateAdd>("AddPathTweenRotateAdd")
        .Static<&T::PathTweenStop>("PathTweenStop");
}
