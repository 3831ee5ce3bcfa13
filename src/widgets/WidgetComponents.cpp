/*
 * Gives the engine's component factory a string name for each of this area's component types. The
 * work is a single function of independent registrations, and a constant at the end of the code
 * calls it during static initialisation. Other code can also call the function directly.
 */
#include "widgets/WidgetComponents.h"

#include "engine/ComponentFactory.h"
#include "hotupdate/RealTimeAnimation.h"
#include "widgets/AtomicObjectDragger.h"
#include "widgets/CameraComponents.h"
#include "widgets/CurvedScrollView.h"
#include "widgets/DebugConsoleUICompat.h"
#include "widgets/DepthUnifier.h"
#include "widgets/GuideMask.h"
#include "widgets/LineComponents.h"
#include "widgets/LuminMouseSpark.h"
#include "widgets/PressFeedback.h"
#include "widgets/SelmoraBlurEffect1.h"
#include "widgets/TimeScaleIndependent.h"
#include "widgets/UIEffectScale.h"

void RegisterWidgetComponents() {
    using engine::ComponentFactory;
    // The string is separate from the C++ type, so renaming a class does not rename what templates
    // refer to. Changing a string does, and breaks templates that use the old one.
    ComponentFactory::Register<ColorCamera>("ColorCamera");
    ComponentFactory::Register<FlickerControl>("FlickerControl");
    ComponentFactory::Register<TimeScaleIndependentUpdate>("TimeScaleIndependentUpdate");
    ComponentFactory::Register<TimeScaleIndependentAnimation>("TimeScaleIndependentAnimation");
    ComponentFactory::Register<TimeScaleIndependentParticleSystem>("TimeScaleIndependentParticleSystem");
    // The name comes from the type's own constant, so the two cannot drift apart.
    ComponentFactory::Register<RealTimeAnimation>(std::string(RealTimeAnimation::kTypeName));
    ComponentFactory::Register<UIEffectScale>("UIEffectScale");
    ComponentFactory::Register<DynamicFontFix>("DynamicFontFix");
    ComponentFactory::Register<UIButtonOffset>("UIButtonOffset");
    ComponentFactory::Register<UIButtonScaleNew>("UIButtonScaleNew");
    ComponentFactory::Register<ButtonOffsetRobust>("ButtonOffsetRobust");
    ComponentFactory::Register<AtomicObjectDragger>("AtomicObjectDragger");
    ComponentFactory::Register<AtomicDraggerSubObject>("AtomicDraggerSubObject");
    ComponentFactory::Register<CurvedScrollView>("CurvedScrollView");
    ComponentFactory::Register<DepthUnifier>("DepthUnifier");
    ComponentFactory::Register<LuminMouseSpark>("LuminMouseSpark");
    ComponentFactory::Register<DebugConsoleUICompat>("DebugConsoleUICompat");
    ComponentFactory::Register<LineItem>("LineItem");
    ComponentFactory::Register<TestFollow>("TestFollow");
    ComponentFactory::Register<LightDirSet>("LightDirSet");
    ComponentFactory::Register<GuideMask>("GuideMask");
    ComponentFactory::Register<SelmoraBlurEffect1>("SelmoraBlurEffect1");
}

namespace {
// The comma expression runs the registration and then yields true to initialise the constant.
// Initialisation order between source files is not fixed, so another global's initialiser cannot
// count on these names yet.
const bool kRegistered = (RegisterWidgetComponents(), true);
}  // namespace
