#pragma once
// A table that places its children like words in a paragraph: left to right in rows, a new
// row when the next child would not fit the line width, rows stacked down (or up), each child
// keeping its own width and each row as tall as its tallest child. Only the repositioning is
// its own; the table's settings, child list, deferred repositioning and callback stay the
// toolkit's.
//
// Line width, the first positive of: maxLineWidth; lineWidthReference's width; the width of a
// widget on the table's object; its panel's width; the parent's panel's width, else the
// parent's widget's width. None positive: 10000. Positions are rounded to hundredths, halves
// away from zero. Main thread only.

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/Template.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"

class UIFlowTable : public uikit::UITable, public engine::ReferenceHolder {
public:
    UIFlowTable() = default;
    UIFlowTable(const UIFlowTable& other) = default;
    std::string TypeName() const override { return "UIFlowTable"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    int maxLineWidth = 0;
    uikit::UIWidget* lineWidthReference() const;
    void set_lineWidthReference(uikit::UIWidget* widget);
    // A child at least as wide as the line starts a row of its own.
    bool wrapOversizedItem = true;

    // The line width as chosen above (0 when no source is positive).
    float LineWidth() const;
    void Reposition() override;

private:
    uikit::UIWidget* reference_ = nullptr;
    std::weak_ptr<engine::Object> referenceRef_;
};
