/*
 * Lays children out in rows that break when the next child would pass the line width, which
 * LineWidth picks from a setting, a referenced widget or the objects around the table. Reposition
 * measures each child, collects it into the open row and places a row only once it is complete,
 * because the height of its tallest child must be known first. The reference is a raw pointer
 * paired with a weak one, and lineWidthReference yields null once the widget is gone.
 */
#include "widgets/UIFlowTable.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Template.h"
#include "uikit/UIMath.h"

using engine::GameObject;
using uikit::Bounds;
using uikit::UIMath;

void UIFlowTable::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    uikit::UITable::Deserialize(fields, context);
    context.Read(fields, "maxLineWidth", maxLineWidth);
    context.Read(fields, "wrapOversizedItem", wrapOversizedItem);
    if (auto it = fields.find("lineWidthReference"); it != fields.end() && !it->is_null()) {
        set_lineWidthReference(context.ResolveComponent<uikit::UIWidget>(*it));
    }
}

void UIFlowTable::RemapReferences(const engine::InstanceMap& map) {
    // A dead reference is left alone, so the map is not handed a dangling pointer. A live one goes
    // back through the setter, which renews the weak pointer too.
    if (lineWidthReference() != nullptr) set_lineWidthReference(map.Map(reference_));
}

uikit::UIWidget* UIFlowTable::lineWidthReference() const {
    auto alive = referenceRef_.lock();
    return alive && !alive->IsDestroyed() ? reference_ : nullptr;
}

void UIFlowTable::set_lineWidthReference(uikit::UIWidget* widget) {
    reference_ = widget;
    referenceRef_ = widget ? widget->weak_from_this() : std::weak_ptr<engine::Object>();
}

float UIFlowTable::LineWidth() const {
    if (maxLineWidth > 0) return static_cast<float>(maxLineWidth);
    if (uikit::UIWidget* r = lineWidthReference(); r != nullptr && r->width() > 0) return static_cast<float>(r->width());
    GameObject* go = gameObject();
    if (go == nullptr) return 0.0f;
    if (auto w = go->GetComponent<uikit::UIWidget>(); w && w->width() > 0) return static_cast<float>(w->width());
    if (uikit::UIPanel* p = panel()) {
        const float pw = p->finalClipRegion().z;
        if (pw > 0.0f) return pw;
    }
    GameObject* parent = go->parent();
    if (parent == nullptr) return 0.0f;
    // A panel on the parent settles the result even when its width is 0, so the parent's widget is
    // asked only where there is no such panel.
    if (auto p = parent->GetComponent<uikit::UIPanel>()) return std::max(0.0f, p->finalClipRegion().z);
    if (auto w = parent->GetComponent<uikit::UIWidget>()) return static_cast<float>(std::max(0, w->width()));
    return 0.0f;
}

void UIFlowTable::Reposition() {
    GameObject* go = gameObject();
    if (go == nullptr) return;
    if (engine::Application::isPlaying() && !initDone() && go->activeInHierarchy()) Init();
    repositionNow = false;
    const std::vector<GameObject*> children = GetChildList();
    if (!children.empty()) {
        float L = LineWidth();
        if (L <= 0.0f) L = 10000.0f;
        const engine::Vector2 cp = UIMath::GetPivotOffset(cellAlignment);
        const float cpx = std::clamp(cp.x, 0.0f, 1.0f);
        const float cpy = std::clamp(cp.y, 0.0f, 1.0f);
        float X = 0.0f;
        float Y = 0.0f;
        struct Entry {
            GameObject* child;
            Bounds b;
        };
        std::vector<Entry> row;
        const auto closeRow = [&] {
            float H = 0.0f;
            for (const Entry& e : row) H = std::max(H, e.b.size().y);
            float x = 0.0f;
            for (const Entry& e : row) {
                const Bounds& b = e.b;
                engine::Vector3& pos = e.child->localPosition;
                const float lx = x + b.extents().x - b.center().x - (cpx * b.min.x - padding.x);
                float ly = 0.0f;
                if (direction == Direction::Down) {
                    // The middle term aligns a short child within the row. With Y 0, H 40, no
                    // padding and a child 20 high centred on its origin, cpy 1 gives -10 (top
                    // edges level) and cpy 0 gives -30 (bottom edges level).
                    ly = -Y - b.extents().y - b.center().y + ((b.size().y - H) * (1.0f - cpy)) - padding.y;
                } else {
                    ly = Y + b.extents().y - b.center().y - (cpy * (b.size().y - H) - padding.y);
                }
                pos = {UIMath::RoundHundredths(lx), UIMath::RoundHundredths(ly), UIMath::RoundHundredths(pos.z)};
                x += b.size().x + 2.0f * padding.x;
            }
            X = 0.0f;
            Y += H + 2.0f * padding.y;
            row.clear();
        };
        for (GameObject* child : children) {
            Bounds b = UIMath::CalculateRelativeWidgetBounds(*child, *child, !hideInactive);
            b.min = engine::Vector3::Scale(b.min, child->localScale);
            b.max = engine::Vector3::Scale(b.max, child->localScale);
            const float w = b.size().x;
            if (w >= L && wrapOversizedItem && !row.empty()) closeRow();
            // With L 300, padding.x 5 and children 100 wide, each takes 110: the third would reach
            // 330, so it opens a new row.
            if (!row.empty() && L < X + w + 2.0f * padding.x) closeRow();
            row.push_back({child, b});
            X += w + 2.0f * padding.x;
        }
        // The loop closes a row only when a later child needs a new one, so the last row is still
        // waiting here.
        closeRow();
        ApplyPivot(children);
    }
    FinishReposition();
}
