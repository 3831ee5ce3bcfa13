#include "uikit/Layout.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Time.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {

std::vector<engine::GameObject*> LayoutChildren(const engine::GameObject& go, bool hideInactive) {
    std::vector<engine::GameObject*> out;
    for (const auto& c : go.children()) {
        if (hideInactive && !c->activeSelf()) continue;
        out.push_back(c.get());
    }
    return out;
}

engine::Vector2 Size(const engine::GameObject& go) {
    if (auto w = go.GetComponent<UIWidget>()) return {static_cast<float>(w->width()), static_cast<float>(w->height())};
    return {};
}

}  // namespace

// ---- UIGrid ----

void UIGrid::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    int a = static_cast<int>(arrangement);
    context.Read(fields, "arrangement", a);
    if (a < 0 || a > 1) context.Fail("arrangement", "the arrangement is 0 (horizontal) or 1 (vertical)");
    arrangement = static_cast<Arrangement>(a);
    context.Read(fields, "maxPerLine", maxPerLine);
    context.Read(fields, "cellWidth", cellWidth);
    context.Read(fields, "cellHeight", cellHeight);
    context.Read(fields, "hideInactive", hideInactive);
}

void UIGrid::Reposition() {
    if (gameObject() == nullptr) return;
    int i = 0;
    for (engine::GameObject* child : LayoutChildren(*gameObject(), hideInactive)) {
        const int along = maxPerLine > 0 ? i % maxPerLine : i;
        const int across = maxPerLine > 0 ? i / maxPerLine : 0;
        const int col = arrangement == Arrangement::Horizontal ? along : across;
        const int row = arrangement == Arrangement::Horizontal ? across : along;
        child->localPosition = {static_cast<float>(col) * cellWidth, -static_cast<float>(row) * cellHeight,
                                child->localPosition.z};
        ++i;
    }
    onReposition();
}

void UIGrid::Start() {
    Reposition();
    set_enabled(false);
}

void UIGrid::LateUpdate() {
    repositionNow = false;
    Reposition();
    set_enabled(false);
}

// ---- UITable ----

void UITable::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "columns", columns);
    std::vector<float> p;
    context.Read(fields, "padding", p);
    if (!p.empty()) {
        if (p.size() != 2) context.Fail("padding", "padding needs 2 numbers");
        padding = {p[0], p[1]};
    }
    context.Read(fields, "hideInactive", hideInactive);
}

void UITable::Reposition() {
    if (gameObject() == nullptr) return;
    const auto items = LayoutChildren(*gameObject(), hideInactive);
    const size_t cols = columns > 0 ? static_cast<size_t>(columns) : std::max<size_t>(items.size(), 1);
    const size_t rows = (items.size() + cols - 1) / cols;
    std::vector<float> widths(cols, 0.0f);
    std::vector<float> heights(rows, 0.0f);
    for (size_t i = 0; i < items.size(); ++i) {
        const engine::Vector2 s = Size(*items[i]);
        widths[i % cols] = std::max(widths[i % cols], s.x + padding.x * 2.0f);
        heights[i / cols] = std::max(heights[i / cols], s.y + padding.y * 2.0f);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        float x = padding.x;
        for (size_t c = 0; c < i % cols; ++c) x += widths[c];
        float y = padding.y;
        for (size_t r = 0; r < i / cols; ++r) y += heights[r];
        items[i]->localPosition = {x, -y, items[i]->localPosition.z};
    }
    onReposition();
}

void UITable::Start() {
    Reposition();
    set_enabled(false);
}

void UITable::LateUpdate() {
    repositionNow = false;
    Reposition();
    set_enabled(false);
}

// ---- UIScrollView ----

void UIScrollView::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    int m = static_cast<int>(movement);
    context.Read(fields, "movement", m);
    if (m < 0 || m > 2) context.Fail("movement", "the movement is 0 to 2");
    movement = static_cast<Movement>(m);
    context.Read(fields, "momentumDamping", momentumDamping);
    momentumDamping = std::clamp(momentumDamping, 0.0f, 0.99f);
}

UIPanel* UIScrollView::panel() const {
    return gameObject() ? gameObject()->GetComponent<UIPanel>().get() : nullptr;
}

void UIScrollView::MoveRelative(engine::Vector3 delta) {
    if (gameObject() == nullptr) return;
    if (movement == Movement::Horizontal) delta.y = 0.0f;
    if (movement == Movement::Vertical) delta.x = 0.0f;
    delta.z = 0.0f;
    gameObject()->localPosition = gameObject()->localPosition + delta;
    if (UIPanel* p = panel()) p->set_clipOffset(p->clipOffset() - engine::Vector2{delta.x, delta.y});
}

engine::Rect UIScrollView::contentBounds() const {
    if (gameObject() == nullptr) return {};
    float minX = std::numeric_limits<float>::max();
    float minY = minX;
    float maxX = std::numeric_limits<float>::lowest();
    float maxY = maxX;
    bool any = false;
    for (const auto& w : gameObject()->GetComponentsInChildren<UIWidget>(false)) {
        if (w->gameObject() == gameObject()) continue;
        const engine::Rect r = w->localRect();
        minX = std::min(minX, r.x);
        minY = std::min(minY, r.y);
        maxX = std::max(maxX, r.xMax());
        maxY = std::max(maxY, r.yMax());
        any = true;
    }
    if (!any) return {};
    return {minX, minY, maxX - minX, maxY - minY};
}

SpringDirection UIScrollView::springDirection() const {
    UIPanel* p = panel();
    if (p == nullptr) return SpringDirection::Non;
    const engine::Rect b = contentBounds();
    const engine::Rect clip = p->finalClipRect();
    constexpr float kSlack = 0.001f;
    if (movement == Movement::Horizontal) {
        if (clip.x < b.x - kSlack) return SpringDirection::Head;
        if (clip.xMax() > b.xMax() + kSlack) return SpringDirection::Tail;
        return SpringDirection::Non;
    }
    if (clip.yMax() > b.yMax() + kSlack) return SpringDirection::Head;
    if (clip.y < b.y - kSlack) return SpringDirection::Tail;
    return SpringDirection::Non;
}

void UIScrollView::ContentGoToEnd(SpringDirection direction) { onContentGoToEnd(direction); }

void UIScrollView::Press(bool pressed) {
    if (pressed) {
        pressed_ = true;
        moving_ = false;
        momentum_ = {};
        return;
    }
    if (!pressed_) return;
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        moving_ = true;
        onDragFinished();
    }
    onSpringDirection(springDirection());
}

void UIScrollView::Drag(engine::Vector2 delta) {
    if (!pressed_) return;
    if (!dragging_) {
        dragging_ = true;
        onDragStarted();
    }
    momentum_ = {delta.x, delta.y, 0.0f};
    MoveRelative(momentum_);
}

void UIScrollView::LateUpdate() {
    if (moving_ && !pressed_) {
        momentum_ = momentum_ * momentumDamping;
        if (momentum_.magnitude() < 0.5f) {
            moving_ = false;
            momentum_ = {};
            onStoppedMoving();
        } else {
            MoveRelative(momentum_);
            onMomentumMove();
        }
    }
    const SpringDirection end = springDirection();
    if (end != lastEnd_) {
        lastEnd_ = end;
        if (end != SpringDirection::Non) onContentGoToEnd(end);
    }
}

void UIDragScrollView::OnUIPress(bool isPressed) {
    if (gameObject() == nullptr) return;
    if (auto sv = gameObject()->GetComponentInParent<UIScrollView>()) sv->Press(isPressed);
}

void UIDragScrollView::OnUIDrag(engine::Vector2 delta) {
    if (gameObject() == nullptr) return;
    if (auto sv = gameObject()->GetComponentInParent<UIScrollView>()) sv->Drag(delta);
}

// ---- UIWrapContent ----

void UIWrapContent::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "itemSize", itemSize);
    context.Read(fields, "vertical", vertical);
    context.Read(fields, "minIndex", minIndex);
    context.Read(fields, "maxIndex", maxIndex);
    if (itemSize <= 0) context.Fail("itemSize", "the item size must be above 0");
}

void UIWrapContent::Start() {
    SortBasedOnScrollMovement();
    auto p = gameObject() ? gameObject()->GetComponentInParent<UIPanel>() : nullptr;
    if (!p) return;
    panel_ = p.get();
    panelRef_ = p->weak_from_this();
    token_ = p->onClipMove.Add([this](UIPanel*) { WrapOnMove(); });
}

void UIWrapContent::OnDestroy() {
    if (auto alive = panelRef_.lock()) panel_->onClipMove.Remove(token_);
}

void UIWrapContent::WrapOnMove() {
    if (gameObject() == nullptr || itemSize <= 0 || panelRef_.expired()) return;
    const std::vector<std::shared_ptr<engine::GameObject>> items = gameObject()->children();
    const float extent = static_cast<float>(itemSize) * static_cast<float>(items.size()) / 2.0f;
    const engine::Rect clip = panel_->finalClipRect();
    const float centre = vertical ? clip.y + clip.height / 2.0f : clip.x + clip.width / 2.0f;
    for (const auto& child : items) {
        const engine::Vector3 pos = UIToolkit::RelativePosition(*child, panel_->gameObject());
        const float along = (vertical ? pos.y : pos.x) - centre;
        float shift = 0.0f;
        if (along > extent) shift = -2.0f * extent;
        if (along < -extent) shift = 2.0f * extent;
        if (shift == 0.0f) continue;
        const float place = (vertical ? child->localPosition.y : child->localPosition.x) + shift;
        const float index = std::nearbyint((vertical ? -place : place) / static_cast<float>(itemSize));
        if (minIndex != maxIndex && (index < static_cast<float>(minIndex) || index > static_cast<float>(maxIndex))) continue;
        if (vertical) {
            child->localPosition.y = place;
        } else {
            child->localPosition.x = place;
        }
        onInitializeItemGo(child.get(), index);
    }
}

void UIWrapContent::SortBasedOnScrollMovement() {
    if (gameObject() == nullptr) return;
    int i = 0;
    for (const auto& child : gameObject()->children()) {
        const float along = static_cast<float>(i * itemSize);
        child->localPosition = vertical ? engine::Vector3{0.0f, -along, 0.0f} : engine::Vector3{along, 0.0f, 0.0f};
        ++i;
    }
    WrapContent();
}

void UIWrapContent::WrapContent() {
    if (gameObject() == nullptr || itemSize <= 0) return;
    const std::vector<std::shared_ptr<engine::GameObject>> items = gameObject()->children();
    for (const auto& child : items) {
        const float along = vertical ? -child->localPosition.y : child->localPosition.x;
        const float realIndex = std::nearbyint(along / static_cast<float>(itemSize));
        onInitializeItemGo(child.get(), realIndex);
    }
}

// ---- SpringPanel ----

std::shared_ptr<SpringPanel> SpringPanel::Begin(engine::GameObject& go, engine::Vector3 pos, float strength) {
    auto sp = go.GetComponent<SpringPanel>();
    if (!sp) sp = go.AddComponent<SpringPanel>();
    sp->target = pos;
    sp->strength = strength;
    sp->set_enabled(true);
    return sp;
}

void SpringPanel::Update() {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    const float t = std::min(1.0f, strength * engine::Time::unscaledDeltaTime());
    const engine::Vector3 before = go->localPosition;
    engine::Vector3 next = engine::Vector3::Lerp(before, target, t);
    const bool arrived = engine::Vector3::Distance(next, target) < 0.01f;
    if (arrived) next = target;
    go->localPosition = next;
    if (auto p = go->GetComponent<UIPanel>()) {
        const engine::Vector3 d = next - before;
        p->set_clipOffset(p->clipOffset() - engine::Vector2{d.x, d.y});
    }
    if (arrived) {
        set_enabled(false);
        onFinished();
    }
}

// ---- UICenterOnChild ----

void UICenterOnChild::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "springStrength", springStrength);
}

void UICenterOnChild::CenterOn(engine::GameObject* child) {
    if (!engine::Object::IsAlive(child) || gameObject() == nullptr) return;
    centered_ = child;
    onCenter(child);
    auto sv = gameObject()->GetComponentInParent<UIScrollView>();
    UIPanel* p = sv ? sv->panel() : nullptr;
    if (p == nullptr) {
        onFinished();
        return;
    }
    engine::GameObject* panelGo = p->gameObject();
    const engine::Vector3 childPos = UIToolkit::RelativePosition(*child, panelGo);
    const engine::Rect clip = p->finalClipRect();
    engine::Vector3 offset{childPos.x - (clip.x + clip.width / 2.0f), childPos.y - (clip.y + clip.height / 2.0f), 0.0f};
    if (sv->movement == UIScrollView::Movement::Horizontal) offset.y = 0.0f;
    if (sv->movement == UIScrollView::Movement::Vertical) offset.x = 0.0f;
    auto spring = SpringPanel::Begin(*panelGo, panelGo->localPosition - offset, springStrength);
    auto token = std::make_shared<Multicast<>::Token>(0);
    std::weak_ptr<engine::Object> self = weak_from_this();
    std::weak_ptr<engine::Object> springRef = spring->weak_from_this();
    *token = spring->onFinished.Add([this, self, springRef, token] {
        if (auto s = std::dynamic_pointer_cast<SpringPanel>(springRef.lock())) s->onFinished.Remove(*token);
        auto me = self.lock();
        if (me && !me->IsDestroyed()) onFinished();
    });
}

void UICenterOnChild::Recenter() {
    if (gameObject() == nullptr) return;
    auto sv = gameObject()->GetComponentInParent<UIScrollView>();
    UIPanel* p = sv ? sv->panel() : nullptr;
    engine::GameObject* best = nullptr;
    float bestDistance = std::numeric_limits<float>::max();
    for (const auto& child : gameObject()->children()) {
        if (!child->activeSelf()) continue;
        float d = 0.0f;
        if (p != nullptr) {
            const engine::Vector3 pos = UIToolkit::RelativePosition(*child, p->gameObject());
            const engine::Rect clip = p->finalClipRect();
            d = engine::Vector3::Distance(pos, {clip.x + clip.width / 2.0f, clip.y + clip.height / 2.0f, 0.0f});
        }
        if (d < bestDistance) {
            bestDistance = d;
            best = child.get();
        }
    }
    if (best != nullptr) CenterOn(best);
}

}  // namespace uikit
