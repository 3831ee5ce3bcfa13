/*
 * Feeds the mask shader's inputs into the overlay's material as the overlay renders. OnEnable
 * finds the overlay and panel and hooks OnRender to the overlay's render event. The script-side
 * ShowMask only stores a request; OnRender decides whether to pass it to the material-side
 * ShowMask, which picks one of three mask setters and then writes the matrix. Update ends a timed
 * follow, and OnDisable or the destructor removes the hook.
 */
#include "widgets/GuideMask.h"

#include "engine/GameObject.h"
#include "engine/Time.h"
#include "widgets/UISceneObjects.h"

namespace {

struct Ids {
    int vertexOffset = engine::PropertyToID("vertexOffset");
    int clipAtten = engine::PropertyToID("internalClipAtten");
    int matrix = engine::PropertyToID("internalWorldToMaskMatrix");
    int maskTex = engine::PropertyToID("_MaskTex");
    int offset = engine::PropertyToID("_Offset");
    int mainTex = engine::PropertyToID("_MainTex");
};

// The ids are looked up on the first call and kept for the rest of the run.
const Ids& Id() {
    static const Ids ids;
    return ids;
}

constexpr const char* kSpriteKeyword = "UseSpriteMask";

}  // namespace

GuideMask::~GuideMask() { Unhook(); }

void GuideMask::OnEnable() {
    engine::GameObject* go = gameObject();
    m_texture = go->GetComponentInChildren<uikit::UITexture>(true).get();
    m_uiPanel = go->GetComponentInParent<uikit::UIPanel>().get();
    m_startVertexOffset = {};
    if (uikit::UIPanel* p = m_uiPanel.get()) {
        // The difference of two world positions is a direction with length, so it is converted as
        // a vector, without the root's own position entering the result.
        const engine::Vector3 relative = go->position() - p->gameObject()->position();
        engine::GameObject* root = UISceneObjects::UIRoot();
        m_startVertexOffset = root != nullptr ? root->InverseTransformVector(relative) : relative;
    }
    // Enabling again may find another overlay, so the earlier hook goes first; otherwise two hooks
    // could feed the mask.
    Unhook();
    if (uikit::UITexture* overlay = m_texture.get()) {
        // The hook captures a bare this, so the weak reference is checked before each use, in case
        // the overlay renders after this component is gone.
        std::weak_ptr<engine::Object> self = weak_from_this();
        token_ = overlay->onRender.Add([this, self](engine::Material* material) {
            auto alive = self.lock();
            if (!alive || alive->IsDestroyed()) return;
            OnRender(material);
        });
        hooked_ = overlay;
    }
}

void GuideMask::OnDisable() { Unhook(); }

void GuideMask::Unhook() {
    if (token_ != 0) {
        // Removal goes through hooked_, not m_texture, because OnEnable has already pointed
        // m_texture at the new overlay when it calls this.
        if (uikit::UITexture* overlay = hooked_.get()) overlay->onRender.Remove(token_);
    }
    token_ = 0;
    hooked_ = nullptr;
}

void GuideMask::ShowMask(float atten, uikit::UIWidget* target, int maskType, float alpha, float followTargetDuration,
                         float scale, engine::Vector3 offset) {
    currentAtten = atten;
    currentTarget = target;
    curretnMaskType = maskType == 1 ? MaskType::Sprite : maskType == 2 ? MaskType::Texture : MaskType::Widget;
    currentAlpha = alpha;
    targetTweenDuration = followTargetDuration;
    m_scale = scale;
    m_offset = offset;
    isAlwaysFollow = false;
    tempFollow = false;
    // A duration of 0.5 follows for half a second, -1 follows until the next request or reset, and
    // 0 sets neither flag.
    if (followTargetDuration > 0.0f) {
        tempFollow = true;
    } else if (followTargetDuration < 0.0f) {
        isAlwaysFollow = true;
    }
}

void GuideMask::ResetMask() {
    isAlwaysFollow = false;
    tempFollow = false;
    // Without a target OnRender returns early, so no later render overwrites the reset value
    // written below.
    currentTarget = nullptr;
    if (engine::Material* m = currentMaterial.get()) m->SetVector(Id().clipAtten, {0.5f, 0.0f, 0.0f, 0.0f});
}

void GuideMask::OnRender(engine::Material* material) {
    if (material == nullptr) return;
    uikit::UIWidget* target = currentTarget.get();
    const bool following = isAlwaysFollow || tempFollow;
    // ShowMask records the material it fed, so an unchanged material counts as new only once.
    const bool newMaterial = material != currentMaterial.get();
    if (target == nullptr) return;  // nothing to cut a hole for
    if (following || newMaterial) ShowMask(material, currentAtten, curretnMaskType, target);
}

void GuideMask::Update() {
    if (!tempFollow) return;
    timer += engine::Time::deltaTime();
    // The timer returns to zero only here. A 1 second request made 0.3 seconds into a running
    // follow therefore lasts about 0.7 seconds.
    if (timer > targetTweenDuration) {
        tempFollow = false;
        timer = 0.0f;
    }
}

void GuideMask::OnApplicationFocus(bool focused) {
    if (!focused) return;
    engine::Material* m = currentMaterial.get();
    uikit::UIWidget* target = currentTarget.get();
    // Feeds directly, since OnRender would skip a material it already knows when no follow is
    // running.
    if (m != nullptr && target != nullptr) ShowMask(m, currentAtten, curretnMaskType, target);
}

void GuideMask::ShowMask(engine::Material* material, float atten, MaskType maskType, uikit::UIWidget* target) {
    if (material == nullptr || target == nullptr) return;
    if (uikit::UITexture* overlay = m_texture.get()) overlay->set_alpha(currentAlpha);
    currentMaterial = material;
    const engine::Vector3 v = m_startVertexOffset + m_offset;
    material->SetVector(Id().vertexOffset, {v.x, v.y, v.z, 0.0f});
    material->SetVector(Id().clipAtten, {atten, 1.0f, 0.0f, 0.0f});
    switch (maskType) {
        case MaskType::Sprite:
            SetSpriteMask(material, atten, target);
            break;
        case MaskType::Texture:
            SetTextureMask(material, atten, target);
            break;
        case MaskType::Widget:
            SetWidgetMask(material, atten, target);
            break;
    }
    // Read from right to left: overlay local space to world, world to the target's local space,
    // then into the target's 0..1 area.
    m_MaskAreaMatrix = GetMaskAreaMatrix(*target) * target->gameObject()->worldToLocalMatrix() * gameObject()->localToWorldMatrix();
    material->SetMatrix(Id().matrix, m_MaskAreaMatrix);
}

void GuideMask::SetSpriteMask(engine::Material* material, float atten, uikit::UIWidget* target) {
    auto* sprite = dynamic_cast<uikit::UISprite*>(target);
    uikit::UIAtlas* atlas = sprite != nullptr ? sprite->atlas() : nullptr;
    const uikit::UIAtlas::Sprite* data = atlas != nullptr ? atlas->GetSprite(sprite->spriteName()) : nullptr;
    std::shared_ptr<engine::Texture> texture = atlas != nullptr ? atlas->spriteMaterial()->GetTexture(Id().mainTex) : nullptr;
    // A null data also covers a target that is no sprite, a sprite without an atlas and a name the
    // atlas lacks, so sprite and atlas are valid below this check.
    if (data == nullptr || !texture || texture->width() <= 0 || texture->height() <= 0) {
        // Not a sprite with a picture in an atlas: a plain rectangle.
        SetWidgetMask(material, atten, target);
        return;
    }
    const float W = static_cast<float>(texture->width());
    const float H = static_cast<float>(texture->height());
    material->SetTexture(Id().maskTex, texture);
    // The atlas counts y from the top while the shader's offset counts from the bottom, hence the
    // flip. A 64 x 32 sprite at (128, 16) in a 256 x 128 atlas gives (0.25, 0.25, 0.5, 0.625), the
    // last from (128 - 16 - 32) / 128.
    material->SetVector(Id().offset, {static_cast<float>(data->width) / W, static_cast<float>(data->height) / H,
                                      static_cast<float>(data->x) / W,
                                      (H - static_cast<float>(data->y) - static_cast<float>(data->height)) / H});
    material->EnableKeyword(kSpriteKeyword);
}

void GuideMask::SetTextureMask(engine::Material* material, float atten, uikit::UIWidget* target) {
    auto* texture = dynamic_cast<uikit::UITexture*>(target);
    if (texture == nullptr) {
        SetWidgetMask(material, atten, target);
        return;
    }
    material->SetTexture(Id().maskTex, texture->mainTexture());
    material->SetVector(Id().offset, {1.0f, 1.0f, 0.0f, 0.0f});
    // The same material may have served a sprite before, so the keyword has to be switched off
    // explicitly.
    material->DisableKeyword(kSpriteKeyword);
}

void GuideMask::SetWidgetMask(engine::Material* material, float, uikit::UIWidget*) {
    // Clears the picture an earlier sprite or texture target may have left on the material.
    material->SetTexture(Id().maskTex, nullptr);
    material->SetVector(Id().offset, {1.0f, 1.0f, 0.0f, 0.0f});
    material->DisableKeyword(kSpriteKeyword);
}

engine::Matrix4x4 GuideMask::GetMaskAreaMatrix(const uikit::UIWidget& target) const {
    // With width 200, scale 1 and pivot.x 0.5, local x -100 maps to 0 and 100 to 1. At scale 2 the
    // divisor is 400, so 0..1 spans -200 to 200 and the hole is twice as wide.
    const float ws = static_cast<float>(target.width()) * m_scale;
    const float hs = static_cast<float>(target.height()) * m_scale;
    const engine::Vector2 pivot = target.pivotOffset();
    engine::Matrix4x4 m = engine::Matrix4x4::zero();
    // A target without extent (0 wide or high, or a scale of 0) maps everything onto its pivot.
    m.SetRow(0, {ws != 0.0f ? 1.0f / ws : 0.0f, 0.0f, 0.0f, pivot.x});
    m.SetRow(1, {0.0f, hs != 0.0f ? 1.0f / hs : 0.0f, 0.0f, pivot.y});
    // Row 2 stays zero, which drops depth from the result, while this row keeps w at 1 for points.
    m.SetRow(3, {0.0f, 0.0f, 0.0f, 1.0f});
    return m;
}
