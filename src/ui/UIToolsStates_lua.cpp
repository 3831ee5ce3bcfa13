// UITools for the scripts: colour states, transforms, animator parameters and the small tools.

#include <optional>

#include "engine/GameObject.h"
#include "lua/Class.h"
#include "ui/UITools.h"
#include "ui/UITools_lua.h"
#include "uikit/Widgets.h"

// Adds a second group of members to the script class UITools, which BindTools in
// ui/UITools_lua.cpp has already opened when BindUI gets here. Functions bound by address take
// their parameter list from the C++ signature, so changing such a signature changes what scripts
// must pass. The lambdas fix one exact parameter list where the call needs it: ModifyAnimatorParam
// is registered twice under one name, for bool and for float, while the integer form has a name of
// its own.
void BindUIToolsStates(lua::State& state) {
    using engine::GameObject;
    using U = UITools;
    // UILabel names UIWidget as its base, so BindToolkit, which declares UIWidget, has to run
    // earlier; BindUI keeps that order.
    lua::Class<uikit::UILabel, uikit::UIWidget>(state, "UILabel");
    // The type and the name must match those in BindTools, so that both chains fill one script
    // class. debugString is given a getter alone and asks UITools again on each read.
    lua::Class<UITools>(state, "UITools")
        .Static<&U::SetRootGrey>("SetRootGrey")
        .Static<&U::SetRootNorFromGrey>("SetRootNorFromGrey")
        .Static<&U::SetRootDark>("SetRootDark")
        .Static<&U::SetRootNormal>("SetRootNormal")
        .Static<&U::SetRootNorFixed>("SetRootNorFixed")
        .Static<&U::SetRootDarkFixed>("SetRootDarkFixed")
        .Static<&U::SetPosition2>("SetPosition2")
        .Static<&U::SetPosition>("SetPosition")
        .Static<&U::SetPositionByObject>("SetPositionByObject")
        .Static<&U::SetLocalPosition2>("SetLocalPosition2")
        .Static<&U::SetLocalPosition>("SetLocalPosition")
        .Static<&U::SetLocalPositionByObject>("SetLocalPositionByObject")
        .Static<&U::SetScale2>("SetScale2")
        .Static<&U::SetScale>("SetScale")
        .Static<&U::SetScaleByObject>("SetScaleByObject")
        .Static<&U::SetRotation3>("SetRotation3")
        .Static<&U::SetRotation>("SetRotation")
        .Static("ModifyAnimatorParam",
                [](GameObject* go, const std::string& name, bool value) { U::ModifyAnimatorParam(go, name, value); })
        .Static("ModifyAnimatorParam",
                [](GameObject* go, const std::string& name, float value) { U::ModifyAnimatorParam(go, name, value); })
        .Static<&U::ModifyAnimatorParamInt>("ModifyAnimatorParamInt")
        .Static<&U::AnimatorTrigger>("AnimatorTrigger")
        .Static<&U::SetParticleStartColor>("SetParticleStartColor")
        .Static<&U::UISetFlip>("UISetFlip")
        .Static("IsNullOrWhiteSpace", [](std::optional<std::string> text) { return U::IsNullOrWhiteSpace(text); })
        .Static<&U::EngineMathFloor>("EngineMathFloor")
        .Static<&U::EngineMathCeil>("EngineMathCeil")
        .Static<&U::UIDebugStringUpdate>("UIDebugStringUpdate")
        .Static<&U::GetDebugData>("GetDebugData")
        .StaticProperty("debugString", [] { return U::debugString(); })
        .Static<&U::ExecuteGridCurve>("ExecuteGridCurve")
        .Static<&U::ResetWrapContent>("ResetWrapContent")
        .Static<&U::SnapAtomicDragger>("SnapAtomicDragger")
        .Static<&U::IsAllowedJumpUrl>("IsAllowedJumpUrl")
        .Static<&U::IsHasUserMicrophoneAuthorization>("IsHasUserMicrophoneAuthorization")
        .Static<&U::HotLoadLua>("HotLoadLua");
}
