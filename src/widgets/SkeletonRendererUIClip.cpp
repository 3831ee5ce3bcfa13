/*
 * Feeds the clip areas of the enclosing panels to a skeleton's private materials, so that its
 * shader can cut it off where the panels end. Enabling makes the copies, and isClip decides
 * whether they are in the override map. Each LateUpdate then picks the shader for the clip count
 * and fills up to three property slots, innermost panel first. The copies outlive a disabling and
 * are replaced only at the next enabling.
 */
#include "widgets/SkeletonRendererUIClip.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "uikit/UIMath.h"
#include "widgets/SkeletonAtlasCopies.h"

namespace {

std::array<int, 3> Ids(const char* base) {
    return {engine::PropertyToID(std::string(base) + "0"), engine::PropertyToID(std::string(base) + "1"),
            engine::PropertyToID(std::string(base) + "2")};
}

// The names are built once and n is clamped, so 5 gives the name ending in "2" and -1 the one
// ending in "0".
const std::string& ClipShaderName(int n) {
    static const std::array<std::string, 3> names = {std::string(SkeletonRendererUIClip::kClipShaderPrefix) + "0",
                                                     std::string(SkeletonRendererUIClip::kClipShaderPrefix) + "1",
                                                     std::string(SkeletonRendererUIClip::kClipShaderPrefix) + "2"};
    return names[static_cast<size_t>(std::clamp(n, 0, 2))];
}

}  // namespace

const std::array<int, 3>& SkeletonRendererUIClip::clipRangeIds() {
    static const std::array<int, 3> ids = Ids("_ClipRange");
    return ids;
}
const std::array<int, 3>& SkeletonRendererUIClip::clipArgsIds() {
    static const std::array<int, 3> ids = Ids("_ClipArgs");
    return ids;
}
const std::array<int, 3>& SkeletonRendererUIClip::clipOffsetIds() {
    static const std::array<int, 3> ids = Ids("_ClipOffset");
    return ids;
}

void SkeletonRendererUIClip::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "isClip", isClip);
}

void SkeletonRendererUIClip::set_IsClip(bool on) {
    // Setting the same value again must not reinstall the copies or empty the map.
    if (on == isClip) return;
    isClip = on;
    if (on) {
        Install();
    } else {
        Remove();
    }
}

// For positive sizes both branches yield u, since u < v exactly when aspect < W / H; the root's
// width therefore spans 2 x aspect. With a 1280 x 720 root, aspect 4/3 gives u = 0.00208 and v =
// 0.00278, and min takes u; aspect 2 gives u = 0.003125, and max takes u.
float SkeletonRendererUIClip::ClipScale(float aspect, float rootWidth, float rootHeight) {
    const float u = 2.0f * aspect / rootWidth;
    const float v = 2.0f / rootHeight;
    return aspect < rootWidth / rootHeight ? std::min(u, v) : std::max(u, v);
}

void SkeletonRendererUIClip::OnEnable() {
    // This must run before _skeletonRenderer is reassigned, because the old copies have to leave
    // the map of the skeleton they were installed in.
    DropCopies();
    auto anim = gameObject() != nullptr ? gameObject()->GetComponent<skeleton::SkeletonAnimation>() : nullptr;
    _skeletonRenderer = anim.get();
    // Copies are made even with isClip off, so that switching it on later only has to install
    // them.
    if (anim) _customMaterials = MakeAtlasCopies(*anim);
    if (isClip) Install();
}

void SkeletonRendererUIClip::OnDisable() { Remove(); }

void SkeletonRendererUIClip::OnDestroy() { DropCopies(); }

void SkeletonRendererUIClip::Install() {
    if (skeleton::SkeletonAnimation* anim = _skeletonRenderer.get()) InstallAtlasCopies(*anim, _customMaterials);
}

void SkeletonRendererUIClip::Remove() {
    // The whole map is emptied, including entries that did not come from this component. The
    // copies stay in _customMaterials for a later Install.
    if (skeleton::SkeletonAnimation* anim = _skeletonRenderer.get()) anim->customMaterialOverride().clear();
}

void SkeletonRendererUIClip::DropCopies() { DestroyAtlasCopies(_skeletonRenderer.get(), _customMaterials); }

void SkeletonRendererUIClip::LateUpdate() {
    if (isClip) UpdateClip();
}

void SkeletonRendererUIClip::UpdateClip() {
    uikit::UIPanel* panel = uikit::UIPanel::Find(gameObject());
    // Stored before the root check, so panel() also reports a panel that has no UI root. The
    // search is repeated each call, which follows a skeleton moved to another panel.
    _panel = panel;
    if (panel == nullptr || uikit::UIRoot::Find(panel->gameObject()) == nullptr) return;

    const std::string& wanted = ClipShaderName(std::min(panel->clipCount(), 2));
    std::shared_ptr<engine::Shader> found;
    bool looked = false;
    for (const auto& [atlas, copy] : _customMaterials) {
        if (copy->shader() && copy->shader()->name() == wanted) continue;
        // One lookup serves all copies in this call, and none is made while their shader names
        // already match.
        if (!looked) {
            found = engine::Shader::Find(wanted);
            looked = true;
        }
        copy->set_shader(found);
    }

    // The height is raised to at least 1 so that a window of no height does not divide by 0.
    const float aspect = static_cast<float>(engine::Screen::width()) / static_cast<float>(std::max(engine::Screen::height(), 1));
    int slot = 0;
    for (uikit::UIPanel* p = panel; p != nullptr && slot < 3; p = p->parentPanel()) {
        // A panel without clipping takes no slot: with a clipping inner panel, a plain middle one
        // and a clipping outer one, slots 0 and 1 are filled.
        if (p->clipping() == uikit::Clipping::None) continue;
        const uikit::UIRoot* root = uikit::UIRoot::Find(p->gameObject());
        // The starting panel's root was checked above, so this fallback is not null.
        if (root == nullptr) root = uikit::UIRoot::Find(panel->gameObject());
        const float s = ClipScale(aspect, static_cast<float>(root->manualWidth), static_cast<float>(root->manualHeight));
        const engine::Vector4 region = p->finalClipRegion();
        float cx = region.x * s;
        float cy = region.y * s;
        // z and w are full sizes, hence the halving. A region of 400 x 200 at s = 0.0025 gives hx
        // = 0.5 and hy = 0.25.
        float hx = region.z * s * 0.5f;
        float hy = region.w * s * 0.5f;
        // A panel of no width or height (or a region that is not finite) clips everything: a
        // zero area, kept finite for the shader instead of dividing by 0.
        if (!std::isfinite(cx) || !std::isfinite(cy)) cx = cy = 0.0f;
        // The negated comparison also catches NaN, which a plain hx < kMinClipHalfSize would let
        // through; isfinite is needed for infinity.
        if (!(hx >= kMinClipHalfSize) || !std::isfinite(hx)) hx = kMinClipHalfSize;
        if (!(hy >= kMinClipHalfSize) || !std::isfinite(hy)) hy = kMinClipHalfSize;
        const float angle = uikit::UIMath::WrapAngle(p->gameObject()->rotation().eulerAngles().z);
        // Negated like the position below, so the pair undoes the panel's turn and place. A world
        // angle of 330 wraps to -30 and gives theta = +0.524, with sine 0.5 and cosine 0.866.
        const float theta = angle * -std::numbers::pi_v<float> / 180.0f;
        const engine::Vector3 pos = p->gameObject()->position();
        const engine::Vector2 soft = p->clipSoftness * s;
        // Scaled softness against scaled half size: a half width of 0.5 with softness 4 at s =
        // 0.0025 gives 0.5 / 0.01 = 50.
        const float sharpX = soft.x > 0.0f ? hx / soft.x : 1000.0f;
        const float sharpY = soft.y > 0.0f ? hy / soft.y : 1000.0f;
        const engine::Vector4 offset{-pos.x, -pos.y, 0.0f, 0.0f};
        // Used as x * z + x-offset this is (x - cx) / hx, which takes the region's edges to -1 and
        // +1. The 400 x 200 region centred on 0 gives (0, 0, 2, 4).
        const engine::Vector4 range{-cx / hx, -cy / hy, 1.0f / hx, 1.0f / hy};
        const engine::Vector4 args{sharpX, sharpY, std::sin(theta), std::cos(theta)};
        const auto i = static_cast<size_t>(slot);
        for (const auto& [atlas, copy] : _customMaterials) {
            copy->SetVector(clipOffsetIds()[i], offset);
            copy->SetVector(clipRangeIds()[i], range);
            copy->SetVector(clipArgsIds()[i], args);
        }
        ++slot;
    }
}
