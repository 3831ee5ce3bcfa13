/*
 * Ties the placeholders, render-queue followers, clip feeders, particle clippers and skeleton
 * components to their factory names in one call. Nothing here runs at load time, so the function
 * has to be called before the factory is asked for one of these names.
 */
#include "widgets/UIEffectComponents.h"

#include "engine/ComponentFactory.h"
#include "widgets/ClipFeeders.h"
#include "widgets/InvisibleWidgets.h"
#include "widgets/ParticleClippers.h"
#include "widgets/RenderQueueFollowers.h"
#include "widgets/SkeletonRendererUIClip.h"
#include "widgets/SkeletonWidget.h"

void RegisterUIEffectComponents() {
    using engine::ComponentFactory;
    // The string is the lookup key and repeats the class name. Renaming a class without changing
    // its string leaves the factory answering to the old name, and data that uses the new one
    // finds no entry.
    ComponentFactory::Register<UIInvisibleWidget>("UIInvisibleWidget");
    ComponentFactory::Register<UIInvisibleWidgetOri>("UIInvisibleWidgetOri");
    ComponentFactory::Register<UIInvisibleWidgetRoot>("UIInvisibleWidgetRoot");
    ComponentFactory::Register<UIRenderWidget>("UIRenderWidget");
    ComponentFactory::Register<ModifyRenderQ>("ModifyRenderQ");
    ComponentFactory::Register<ModifyRenderQPanelOri>("ModifyRenderQPanelOri");
    ComponentFactory::Register<ModifyRenderQPanel>("ModifyRenderQPanel");
    ComponentFactory::Register<ModifyRenderQPanelShare>("ModifyRenderQPanelShare");
    ComponentFactory::Register<PSShareMatInstanceRenderQ>("PSShareMatInstanceRenderQ");
    ComponentFactory::Register<ModifyRenderClip>("ModifyRenderClip");
    ComponentFactory::Register<ModifyRenderClipByPanel>("ModifyRenderClipByPanel");
    ComponentFactory::Register<ParticleClipper>("ParticleClipper");
    ComponentFactory::Register<ParticleSystemClipper>("ParticleSystemClipper");
    ComponentFactory::Register<ParticleSystemClipper1>("ParticleSystemClipper1");
    ComponentFactory::Register<SkeletonWidget>("SkeletonWidget");
    ComponentFactory::Register<UIWidgetEffect>("UIWidgetEffect");
    ComponentFactory::Register<SkeletonRendererUIClip>("SkeletonRendererUIClip");
}
