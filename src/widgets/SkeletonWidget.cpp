#include "widgets/SkeletonWidget.h"

#include "engine/ComponentFactory.h"
#include "engine/GameObject.h"
#include "skeleton/Skeleton.h"

int SkeletonWidget::FillGeometry() const {
    auto anim = gameObject() ? gameObject()->GetComponent<skeleton::SkeletonAnimation>() : nullptr;
    return anim && anim->skeletonData ? 4 : 0;
}

void RegisterSkeletonWidgets() {
    engine::ComponentFactory::Register<SkeletonWidget>("SkeletonWidget");
    engine::ComponentFactory::Register<UIInvisibleWidgetOri>("UIInvisibleWidgetOri");
}
