#pragma once
// The two widgets that give a skeletal animation its place in the toolkit's draw order.
//
// Built whole by the placeholder and effect-hosting widgets work; until then only what the
// cosmetics use: a depth among the widgets of the panel, and disabling and enabling again makes
// the panel rebuild its drawing (the widget leaves the panel's list and joins it again, which
// marks the panel dirty).
//
// SkeletonWidget draws the skeleton of its object (a SkeletonAnimation with data) inside the
// panel's draw calls; without one it draws nothing. UIInvisibleWidgetOri draws nothing itself:
// it only holds the depth. Main thread only.

#include <memory>
#include <string>

#include "uikit/Widgets.h"

class SkeletonWidget : public uikit::UIWidget {
public:
    std::string TypeName() const override { return "SkeletonWidget"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // 4 while its object carries a skeleton with data, else 0.
    int FillGeometry() const override;
};

class UIInvisibleWidgetOri : public uikit::UIWidget {
public:
    std::string TypeName() const override { return "UIInvisibleWidgetOri"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

// Registers both with the engine's component factory; repeating it does nothing new.
void RegisterSkeletonWidgets();
