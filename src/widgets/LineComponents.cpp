/*
 * Turns two points into the width and rotation of a stretched widget, keeps one object on another,
 * and feeds a direction to materials. A line goes through DrawLineWidget, which calls
 * LineWidgetWidth first so that bad input throws before anything is touched; LineItem::DrawLine
 * records its points and colour only after that call returns. The two per-frame components fetch
 * their referenced object again on every Update and do nothing while it is null.
 */
#include "widgets/LineComponents.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Rendering.h"
#include "widgets/TemplateFields.h"

// ---- LineItem ----

int LineWidgetWidth(std::string_view caller, engine::Vector3 start, engine::Vector3 end, float worldScale) {
    const auto finite = [](engine::Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    // The negated comparison catches zero, negatives and NaN; isfinite is left to catch infinity,
    // which would otherwise pass and give a width of 0.
    if (!(worldScale > 0.0f) || !std::isfinite(worldScale))
        throw std::invalid_argument(std::string(caller) + ": worldScale must be a positive number");
    if (!finite(start) || !finite(end)) throw std::invalid_argument(std::string(caller) + ": the points must be finite numbers");
    const engine::Vector3 d = end - start;
    // Squared in double because a float component of 1e20 would overflow when squared as a float.
    const double length = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y +
                                    static_cast<double>(d.z) * d.z);
    const double width = std::floor(length / worldScale);
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined. A length of 10 at scale 4 gives 2.5 and so 2; an infinite length, from a
    // subtraction that overflowed, ends as the largest int.
    return width < static_cast<double>(std::numeric_limits<int>::max()) ? static_cast<int>(width)
                                                                         : std::numeric_limits<int>::max();
}

void LineItem::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("line"); it != fields.end()) line = context.ResolveComponent<uikit::UITexture>(*it);
    if (auto it = fields.find("lineTweenAlpha"); it != fields.end()) {
        lineTweenAlpha = context.ResolveComponent<uikit::TweenAlpha>(*it);
    }
}

void LineItem::RemapReferences(const engine::InstanceMap& map) {
    line.Remap(map);
    lineTweenAlpha.Remap(map);
}

// The arc cosine of d.x over the length drops the sign of y: (0, 5, 0) and (0, -5, 0) both give
// 90, and DrawLineWidget puts the sign back. z counts in the length, so (3, 0, 4) gives acos(0.6),
// about 53 degrees.
float LineItem::AngleOf(engine::Vector3 d) {
    const double length = std::sqrt(static_cast<double>(d.x) * d.x + static_cast<double>(d.y) * d.y +
                                     static_cast<double>(d.z) * d.z);
    if (length < 1e-15) return 0.0f;
    // Rounding can push the ratio just past 1, where acos returns NaN.
    const double c = std::clamp(static_cast<double>(d.x) / length, -1.0, 1.0);
    return static_cast<float>(std::acos(c)) * 57.29578f;
}

void DrawLineWidget(std::string_view caller, engine::GameObject& self, uikit::UITexture* widget, engine::Vector3 start,
                    engine::Vector3 end, engine::Color colour, float worldScale, int depth) {
    const int width = LineWidgetWidth(caller, start, end, worldScale);
    const engine::Vector3 d = end - start;
    const float a = LineItem::AngleOf(d);
    // The object is turned even when there is no widget to size. (1, 1, 0) gives 45 and (1, -1, 0)
    // gives -45; a level line to the left gives -180, the same rotation as 180.
    self.localEulerAngles = {0.0f, 0.0f, d.y > 0.0f ? a : -a};
    if (widget == nullptr) return;
    widget->set_color(colour);
    widget->set_width(width);
    widget->set_depth(depth);
}

void ReplayLineFade(uikit::TweenAlpha* tween) {
    if (tween == nullptr) return;
    tween->set_enabled(true);
    tween->ResetToBeginning();
    tween->PlayForward();
}

void LineItem::DrawLine(engine::Vector3 startPos, engine::Vector3 endPos, engine::Color lineColor, float worldScale, int depth) {
    DrawLineWidget("LineItem.DrawLine", *gameObject(), line.get(), startPos, endPos, lineColor, worldScale, depth);
    startPosition = startPos;
    endPosition = endPos;
    color = lineColor;
}

void LineItem::BeginTweenAlpha() { ReplayLineFade(lineTweenAlpha.get()); }

// ---- TestFollow ----

void TestFollow::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("aim"); it != fields.end()) m_aim = context.ResolveObject(*it);
    ReadVector3(fields, "offset", m_offset, context);
}

// The offset is added before the parent's transform, so the parent's rotation and scale act on it
// but the aim's own do not: (0, 10, 0) below a parent that doubles lengths lands 20 world units
// away. Without a parent, local and world position are the same.
engine::Vector3 TestFollow::OffsetPoint(const engine::GameObject& aim) const {
    const engine::Vector3 local = aim.localPosition + m_offset;
    engine::GameObject* parent = aim.parent();
    return parent != nullptr ? parent->TransformPoint(local) : local;
}

void TestFollow::set_aim(engine::GameObject* aim) {
    m_aim = aim;
    // The jump goes to the aim's bare position; a non-zero offset is added from the next Update
    // on.
    if (engine::GameObject* a = m_aim.get()) gameObject()->SetPosition(a->position());
}

void TestFollow::set_offset(engine::Vector3 offset) {
    m_offset = offset;
    engine::GameObject* a = m_aim.get();
    // A zero offset moves nothing here; the next Update puts the object back on the aim itself.
    if (a != nullptr && !IsZero(m_offset)) gameObject()->SetPosition(OffsetPoint(*a));
}

void TestFollow::Update() {
    engine::GameObject* a = m_aim.get();
    if (a == nullptr) return;
    gameObject()->SetPosition(IsZero(m_offset) ? a->position() : OffsetPoint(*a));
}

// ---- LightDirSet ----

void LightDirSet::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("target"); it != fields.end()) target = context.ResolveObject(*it);
}

engine::Vector3 LightDirSet::LightDirection() const {
    const engine::GameObject* go = gameObject();
    return go->TransformVector(-go->forward());
}

void LightDirSet::Update() {
    engine::GameObject* t = target.get();
    if (t == nullptr) return;
    // Looked up once and shared by every instance, as the id belongs to the name and not to an
    // object.
    static const int kLightDir = engine::PropertyToID("_LightDir");
    const engine::Vector3 v = LightDirection();
    for (const auto& renderer : t->GetComponentsInChildren<engine::MeshRenderer>(false)) {
        if (!renderer->gameObject()->activeInHierarchy()) continue;
        // The fourth component is 0 because this is a direction, not a point. Renderers without a
        // material are passed over, and a material shared by several just receives the same value
        // again.
        if (auto material = renderer->sharedMaterial()) material->SetVector(kLightDir, {v.x, v.y, v.z, 0.0f});
    }
}
