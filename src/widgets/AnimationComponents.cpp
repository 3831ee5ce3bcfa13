/*
 * Fills the engine's component factory with pairs of type name and C++ class, so that a template
 * naming a component can be turned into an object of it. One function does all the work; a
 * namespace-scope constant runs it while the program starts, and other code can also call it
 * directly.
 */
#include "widgets/AnimationComponents.h"

#include "engine/ComponentFactory.h"
#include "widgets/AnimPlayer.h"
#include "widgets/CrashLiner.h"
#include "widgets/FrameAnimPlayer.h"
#include "widgets/GameConfig.h"
#include "widgets/MaterialPropertyAnimator.h"
#include "widgets/NumberLabelChange.h"
#include "widgets/PachinkoCommonLineItem.h"
#include "widgets/RadavTweenTest.h"
#include "widgets/TargetTrace.h"
#include "widgets/TweenEventRelay.h"
#include "widgets/ZhaDanCtr.h"

void RegisterAnimationComponents() {
    using engine::ComponentFactory;
    // The key is the same string AnimPlayer::TypeName returns, with dots where C++ writes scopes.
    // Change both together, or the name in templates no longer agrees with the name the type gives
    // itself.
    ComponentFactory::Register<RadavTween::AnimPlayer>("RadavTween.AnimPlayer");
    ComponentFactory::Register<GameConfig>("GameConfig");
    ComponentFactory::Register<UIMaterialPropertyAnimator::UIMaterialPropertyAnimatorDriver>(
        "UIMaterialPropertyAnimator.UIMaterialPropertyAnimatorDriver");
    ComponentFactory::Register<UIMaterialPropertyAnimator::UIMaterialPropertyAnimatorGroup>(
        "UIMaterialPropertyAnimator.UIMaterialPropertyAnimatorGroup");
    ComponentFactory::Register<FrameAnimPlayer>("FrameAnimPlayer");
    ComponentFactory::Register<SkeletonAnimList>("SkeletonAnimList");
    ComponentFactory::Register<CrashLiner>("CrashLiner");
    ComponentFactory::Register<NumberLabelChange>("NumberLabelChange");
    ComponentFactory::Register<TargetTrace>("TargetTrace");
    ComponentFactory::Register<ZhaDanCtr>("ZhaDanCtr");
    ComponentFactory::Register<PachinkoCommonLineItem>("PachinkoCommonLineItem");
    ComponentFactory::Register<TweenEventRelay>("TweenEventRelay");
    ComponentFactory::Register<RadavTween::Test::RadavTweenTest>("RadavTween.Test.RadavTweenTest");
    ComponentFactory::Register<RadavTween::Editor::AnimationEditorSceneInit>("RadavTween.Editor.AnimationEditorSceneInit");
    ComponentFactory::Register<RadavTween::Editor::AnimRecorder>("RadavTween.Editor.AnimRecorder");
}

namespace {
// The comma expression calls the function for its effect and yields true only to give the constant
// a value. The order against initializers in other source files is not fixed, so the factory has
// to be usable this early. In a static library the linker keeps this object file only when
// something refers to a symbol in it, such as RegisterAnimationComponents.
const bool kRegistered = (RegisterAnimationComponents(), true);
}  // namespace
