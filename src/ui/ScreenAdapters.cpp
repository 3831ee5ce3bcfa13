/*
 * Fits layout values to the screen's shape. The four width adapters share one path: enabling
 * applies the current aspect unconditionally, and Update then applies again only when the aspect
 * differs from the stored one. An apply settles the min and max values, records the aspect, and
 * writes the interpolated value if there is a target and a positive aspect. The free functions at
 * the top supply the arithmetic, so a change there moves all four adapters together. The
 * background switch stands apart and does its own comparison once.
 */
#include "ui/ScreenAdapters.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/ComponentFactory.h"
#include "engine/Input.h"
#include "uikit/Layout.h"
#include "uikit/Widgets.h"
#include "widgets/TemplateFields.h"

// ---- the shared arithmetic ----

float ScreenAspect::AspectOf(int width, int height) {
    // Zero doubles as the "no usable screen" value: the apply methods test for aspect <= 0 and
    // leave the layout alone.
    if (height <= 0) return 0.0f;
    return static_cast<float>(width) / static_cast<float>(height);
}

float ScreenAspect::GetCurrentScreenAspect() { return AspectOf(engine::Screen::width(), engine::Screen::height()); }

float ScreenAspect::GetLerpValue(float aspect) {
    // Both constants and the difference in single precision: 0.44444454, not 4/9.
    const float span = MaxScreenAspect - MinScreenAspect;
    // With aspect 2.0 (18:9) this is 0.2222 / 0.4444, about 0.5; 21:9 gives 1.25 and is cut to 1,
    // so wider screens keep the max value.
    const float t = (aspect - MinScreenAspect) / span;
    return std::min(t, 1.0f);
}

bool ScreenAspect::Approximately(float a, float b) {
    // The tolerance is relative, about 2e-6 for aspects near 2. The tiny absolute floor is needed
    // for zeros: without it 0 against 0 would ask 0 < 0 and fail, so unset values would not be
    // recognised and a zero aspect would look changed on every frame.
    return std::fabs(b - a) <
           std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), std::numeric_limits<float>::denorm_min() * 8.0f);
}

namespace {

// The engine's vector equality: squared distance below 9.9999994e-11.
bool NearlyEqual(engine::Vector3 a, engine::Vector3 b) { return (a - b).sqrMagnitude() < 9.9999994e-11f; }

// The flag matters as much as the values: saved as true, it makes a min and max of zero count as
// designed values instead of unset ones. A saved aspect cannot suppress the first apply, because
// OnEnable does not compare against it.
void ReadState(const nlohmann::json& fields, bool& initialized, float& last, engine::TemplateContext& context) {
    context.Read(fields, "hasInitializedValues", initialized);
    context.Read(fields, "lastScreenAspect", last);
}

}  // namespace

// ---- grid ----

void UIScreenWidthGridAdapter::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "targetGrid", targetGrid, context);
    context.Read(fields, "minCellWidth", minCellWidth);
    context.Read(fields, "maxCellWidth", maxCellWidth);
    ReadState(fields, hasInitializedValues, lastScreenAspect, context);
}

void UIScreenWidthGridAdapter::InitGrid() {
    // A grid that is already referenced wins; otherwise only the adapter's own object is searched.
    // The callers repeat this on each use, so a grid added later is picked up by the next apply.
    if (targetGrid || gameObject() == nullptr) return;
    targetGrid = gameObject()->GetComponent<uikit::UIGrid>().get();
}

// Does not look for the grid itself, so call InitGrid first. False means nothing was captured, and
// callers store that result in the flag so that a later apply tries again.
bool UIScreenWidthGridAdapter::SetCurrentCellWidthToMinAndMax() {
    uikit::UIGrid* grid = targetGrid.get();
    if (grid == nullptr) return false;
    minCellWidth = maxCellWidth = grid->cellWidth;
    return true;
}

void UIScreenWidthGridAdapter::SetMinCellWidthFromCurrent() {
    InitGrid();
    if (uikit::UIGrid* grid = targetGrid.get()) minCellWidth = grid->cellWidth;
    // Set even when no grid was found: from here on the values count as chosen, and zeros are no
    // longer replaced by the grid's width.
    hasInitializedValues = true;
}

void UIScreenWidthGridAdapter::SetMaxCellWidthFromCurrent() {
    InitGrid();
    if (uikit::UIGrid* grid = targetGrid.get()) maxCellWidth = grid->cellWidth;
    hasInitializedValues = true;
}

void UIScreenWidthGridAdapter::Reset() {
    InitGrid();
    hasInitializedValues = SetCurrentCellWidthToMinAndMax();
}

void UIScreenWidthGridAdapter::ApplyCellWidth() { ApplyCellWidth(GetCurrentScreenAspect()); }

void UIScreenWidthGridAdapter::ApplyCellWidth(float aspect) {
    InitGrid();
    // An adapter whose values were never set takes over the grid's present width. With a cell
    // width of 200 both ends become 200 and the result below is 200 at any aspect, so the layout
    // does not collapse to zero.
    if (!hasInitializedValues && ScreenAspect::Approximately(minCellWidth, 0.0f) &&
        ScreenAspect::Approximately(maxCellWidth, 0.0f)) {
        hasInitializedValues = SetCurrentCellWidthToMinAndMax();
    } else {
        hasInitializedValues = true;
    }
    // Stored before the early return, so a missing grid does not cause a new attempt on every
    // frame; the next one comes with an aspect change or an explicit apply.
    lastScreenAspect = aspect;
    uikit::UIGrid* grid = targetGrid.get();
    if (aspect <= 0.0f || grid == nullptr) return;
    // For 200 to 240, an 18:9 screen gives about 220 and a 4:3 screen (factor -1) gives 160. The
    // width has to be written before Reposition for that call to see it.
    grid->cellWidth = minCellWidth + GetLerpValue(aspect) * (maxCellWidth - minCellWidth);
    grid->Reposition();
}

void UIScreenWidthGridAdapter::Update() {
    const float aspect = GetCurrentScreenAspect();
    if (!ScreenAspect::Approximately(aspect, lastScreenAspect)) ApplyCellWidth(aspect);
}

// ---- local x position ----

void UIScreenWidthLocalPositionXAdapter::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "targetTransform", targetTransform, context);
    context.Read(fields, "minLocalPositionX", minLocalPositionX);
    context.Read(fields, "maxLocalPositionX", maxLocalPositionX);
    ReadState(fields, hasInitializedValues, lastScreenAspect, context);
}

// Resolved on each call and never cached, so there is no init step as for the grid, and clearing
// the reference falls back to the adapter's own object.
engine::GameObject* UIScreenWidthLocalPositionXAdapter::GetTargetTransform() const {
    if (engine::GameObject* t = targetTransform.get()) return t;
    return gameObject();
}

bool UIScreenWidthLocalPositionXAdapter::SetCurrentLocalPositionXToMinAndMax() {
    engine::GameObject* t = GetTargetTransform();
    if (t == nullptr) return false;
    minLocalPositionX = maxLocalPositionX = t->localPosition.x;
    return true;
}

void UIScreenWidthLocalPositionXAdapter::SetMinLocalPositionXFromCurrent() {
    if (engine::GameObject* t = GetTargetTransform()) minLocalPositionX = t->localPosition.x;
    hasInitializedValues = true;
}

void UIScreenWidthLocalPositionXAdapter::SetMaxLocalPositionXFromCurrent() {
    if (engine::GameObject* t = GetTargetTransform()) maxLocalPositionX = t->localPosition.x;
    hasInitializedValues = true;
}

void UIScreenWidthLocalPositionXAdapter::ApplyLocalPositionX() { ApplyLocalPositionX(GetCurrentScreenAspect()); }

void UIScreenWidthLocalPositionXAdapter::ApplyLocalPositionX(float aspect) {
    // Zero is also a plausible position. To keep 0 at both ends for an object that stands
    // elsewhere, the flag must already be set; otherwise its present x is taken.
    if (!hasInitializedValues && ScreenAspect::Approximately(minLocalPositionX, 0.0f) &&
        ScreenAspect::Approximately(maxLocalPositionX, 0.0f)) {
        hasInitializedValues = SetCurrentLocalPositionXToMinAndMax();
    } else {
        hasInitializedValues = true;
    }
    lastScreenAspect = aspect;
    engine::GameObject* t = GetTargetTransform();
    if (aspect <= 0.0f || t == nullptr) return;
    // Only x is written; y and z stay with whatever else positions the object. From 0 to 100, 4:3
    // gives -100.
    t->localPosition.x = minLocalPositionX + GetLerpValue(aspect) * (maxLocalPositionX - minLocalPositionX);
}

void UIScreenWidthLocalPositionXAdapter::Update() {
    const float aspect = GetCurrentScreenAspect();
    if (!ScreenAspect::Approximately(aspect, lastScreenAspect)) ApplyLocalPositionX(aspect);
}

// ---- local scale ----

void UIScreenWidthLocalScaleAdapter::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "targetTransform", targetTransform, context);
    ReadVector3(fields, "minLocalScale", minLocalScale, context);
    ReadVector3(fields, "maxLocalScale", maxLocalScale, context);
    ReadState(fields, hasInitializedValues, lastScreenAspect, context);
}

engine::GameObject* UIScreenWidthLocalScaleAdapter::GetTargetTransform() const {
    if (engine::GameObject* t = targetTransform.get()) return t;
    return gameObject();
}

bool UIScreenWidthLocalScaleAdapter::SetCurrentLocalScaleToMinAndMax() {
    engine::GameObject* t = GetTargetTransform();
    if (t == nullptr) return false;
    minLocalScale = maxLocalScale = t->localScale;
    return true;
}

void UIScreenWidthLocalScaleAdapter::SetMinLocalScaleFromCurrent() {
    if (engine::GameObject* t = GetTargetTransform()) minLocalScale = t->localScale;
    hasInitializedValues = true;
}

void UIScreenWidthLocalScaleAdapter::SetMaxLocalScaleFromCurrent() {
    if (engine::GameObject* t = GetTargetTransform()) maxLocalScale = t->localScale;
    hasInitializedValues = true;
}

void UIScreenWidthLocalScaleAdapter::ApplyLocalScale() { ApplyLocalScale(GetCurrentScreenAspect()); }

void UIScreenWidthLocalScaleAdapter::ApplyLocalScale(float aspect) {
    // Both scales must be zero in all components to count as unset; one non-zero end is enough to
    // use the pair as given.
    if (!hasInitializedValues && NearlyEqual(minLocalScale, {}) && NearlyEqual(maxLocalScale, {})) {
        hasInitializedValues = SetCurrentLocalScaleToMinAndMax();
    } else {
        hasInitializedValues = true;
    }
    lastScreenAspect = aspect;
    engine::GameObject* t = GetTargetTransform();
    if (aspect <= 0.0f || t == nullptr) return;
    const float f = GetLerpValue(aspect);
    // One factor serves all axes, but each has its own range: from (1, 1, 1) to (1.2, 1.2, 1),
    // 18:9 gives about (1.1, 1.1, 1), with z unchanged.
    t->localScale = {minLocalScale.x + f * (maxLocalScale.x - minLocalScale.x),
                     minLocalScale.y + f * (maxLocalScale.y - minLocalScale.y),
                     minLocalScale.z + f * (maxLocalScale.z - minLocalScale.z)};
}

void UIScreenWidthLocalScaleAdapter::Update() {
    const float aspect = GetCurrentScreenAspect();
    if (!ScreenAspect::Approximately(aspect, lastScreenAspect)) ApplyLocalScale(aspect);
}

// ---- widget width ----

void UIScreenWidthWidgetAdapter::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "targetWidget", targetWidget, context);
    context.Read(fields, "minWidgetWidth", minWidgetWidth);
    context.Read(fields, "maxWidgetWidth", maxWidgetWidth);
    ReadState(fields, hasInitializedValues, lastScreenAspect, context);
}

void UIScreenWidthWidgetAdapter::InitWidget() {
    // Asks for the base widget type; an assigned reference is kept.
    if (targetWidget || gameObject() == nullptr) return;
    targetWidget = gameObject()->GetComponent<uikit::UIWidget>().get();
}

bool UIScreenWidthWidgetAdapter::SetCurrentWidthToMinAndMax() {
    uikit::UIWidget* w = targetWidget.get();
    if (w == nullptr) return false;
    minWidgetWidth = maxWidgetWidth = w->width();
    return true;
}

void UIScreenWidthWidgetAdapter::SetMinWidthFromCurrent() {
    InitWidget();
    if (uikit::UIWidget* w = targetWidget.get()) minWidgetWidth = w->width();
    hasInitializedValues = true;
}

void UIScreenWidthWidgetAdapter::SetMaxWidthFromCurrent() {
    InitWidget();
    if (uikit::UIWidget* w = targetWidget.get()) maxWidgetWidth = w->width();
    hasInitializedValues = true;
}

void UIScreenWidthWidgetAdapter::Reset() {
    InitWidget();
    hasInitializedValues = SetCurrentWidthToMinAndMax();
}

void UIScreenWidthWidgetAdapter::ApplyWidth() { ApplyWidth(GetCurrentScreenAspect()); }

void UIScreenWidthWidgetAdapter::ApplyWidth(float aspect) {
    InitWidget();
    // Widths are integers, so exact comparison is enough here.
    if (!hasInitializedValues && minWidgetWidth == 0 && maxWidgetWidth == 0) {
        hasInitializedValues = SetCurrentWidthToMinAndMax();
    } else {
        hasInitializedValues = true;
    }
    lastScreenAspect = aspect;
    uikit::UIWidget* w = targetWidget.get();
    if (aspect <= 0.0f || w == nullptr) return;
    // Rounding matters beyond true halves: at 18:9 the factor lands just under 0.5, so 100 to 200
    // yields slightly less than 150, which a bare cast would cut to 149.
    const float value = static_cast<float>(minWidgetWidth) +
                        GetLerpValue(aspect) * static_cast<float>(maxWidgetWidth - minWidgetWidth);
    // Halves go to the even neighbour (the default rounding mode).
    w->set_width(static_cast<int>(std::nearbyint(value)));
}

void UIScreenWidthWidgetAdapter::Update() {
    const float aspect = GetCurrentScreenAspect();
    if (!ScreenAspect::Approximately(aspect, lastScreenAspect)) ApplyWidth(aspect);
}

// ---- backgrounds ----

void UIBGAdapt::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    ReadSceneRef(fields, "bg1", bg1, context);
    ReadSceneRef(fields, "bg2", bg2, context);
}

void UIBGAdapt::Awake() {
    // The literal is the same float as 16.0f / 9.0f, so 1920x1080 compares equal and counts as
    // wide, while 1280x800 (1.6) does not.
    const bool wide = static_cast<float>(engine::Screen::width()) / static_cast<float>(engine::Screen::height()) >=
                      1.7777778f;
    // The two get opposite states, and an unset reference is skipped without affecting the other.
    if (engine::GameObject* a = bg1.get()) a->SetActive(!wide);
    if (engine::GameObject* b = bg2.get()) b->SetActive(wide);
}

// Each string equals the TypeName() of its class; keep the two in step when renaming.
void RegisterScreenAdapters() {
    engine::ComponentFactory::Register<UIScreenWidthGridAdapter>("UIScreenWidthGridAdapter");
    engine::ComponentFactory::Register<UIScreenWidthLocalPositionXAdapter>("UIScreenWidthLocalPositionXAdapter");
    engine::ComponentFactory::Register<UIScreenWidthLocalScaleAdapter>("UIScreenWidthLocalScaleAdapter");
    engine::ComponentFactory::Register<UIScreenWidthWidgetAdapter>("UIScreenWidthWidgetAdapter");
    engine::ComponentFactory::Register<UIBGAdapt>("UIBGAdapt");
}
