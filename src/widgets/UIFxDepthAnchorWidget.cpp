/*
 * Keeps a one-pixel transparent texture per widget and makes sure it is the one the widget shows.
 * The texture is made on first need, and reading, assigning or resetting to the defaults all pass
 * through that same step. Awake and OnEnable apply the defaults; OnDestroy gives up the texture
 * and then notifies the nearest effect binder up the hierarchy.
 */
#include "widgets/UIFxDepthAnchorWidget.h"

#include "engine/Application.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"
#include "widgets/UIEffectPreviewBinder.h"

UIFxDepthAnchorWidget::~UIFxDepthAnchorWidget() = default;

void UIFxDepthAnchorWidget::AllocateInstanceAnchorTexture() const {
    // A texture destroyed from outside still leaves a non-null pointer, so the destroyed flag is
    // tested too and a new one is made.
    if (instanceAnchorTex_ && !instanceAnchorTex_->IsDestroyed()) return;
    const engine::GameObject* go = gameObject();
    const std::string scene = go != nullptr && go->scene() != nullptr ? go->scene()->name() : std::string();
    auto texture = std::make_shared<engine::Texture2D>(AnchorPixelSize, AnchorPixelSize, engine::TextureFormat::RGBA32, false,
                                                       "UIFxDepthAnchorTex_" + scene + "_" + std::to_string(GetInstanceID()));
    texture->SetPixel(0, 0, {1.0f, 1.0f, 1.0f, 0.0f});
    texture->Apply(false, false);
    texture->set_hideFlags(61);
    instanceAnchorTex_ = std::move(texture);
}

std::shared_ptr<engine::Texture> UIFxDepthAnchorWidget::mainTexture() const {
    AllocateInstanceAnchorTexture();
    // The getter is const but must repair the stored texture, hence the cast. It stores only on a
    // difference, so plain reads do not write.
    if (storedTexture() != instanceAnchorTex_) const_cast<UIFxDepthAnchorWidget*>(this)->StoreTexture(instanceAnchorTex_);
    return instanceAnchorTex_;
}

void UIFxDepthAnchorWidget::set_mainTexture(std::shared_ptr<engine::Texture> texture) {
    static_cast<void>(texture);
    AllocateInstanceAnchorTexture();
    StoreTexture(instanceAnchorTex_);
}

void UIFxDepthAnchorWidget::ApplyAnchorDefaults() {
    // The null is ignored by the setter; the call is made for its effect of storing the widget's
    // own texture.
    set_mainTexture(nullptr);
    set_alpha(1.0f);
    set_width(AnchorPixelSize);
    set_height(AnchorPixelSize);
    excludeFromBounds = true;
    hideIfOffScreen = false;
}

void UIFxDepthAnchorWidget::Awake() { ApplyAnchorDefaults(); }

void UIFxDepthAnchorWidget::OnEnable() {
    // The toolkit's registration with the panel, then the anchor's defaults.
    uikit::UIWidget::OnEnable();
    ApplyAnchorDefaults();
}

void UIFxDepthAnchorWidget::OnDestroy() {
    if (instanceAnchorTex_) {
        if (engine::Application::isPlaying()) {
            engine::Destroy(instanceAnchorTex_.get());
        } else {
            engine::DestroyImmediate(instanceAnchorTex_.get());
        }
        instanceAnchorTex_.reset();
    }
    for (engine::GameObject* o = gameObject(); o != nullptr; o = o->parent()) {
        // The widget's own object is searched even when inactive, while inactive ancestors are
        // passed over. The first binder found ends the walk, so binders further up are not told.
        if (o != gameObject() && !o->activeInHierarchy()) continue;
        if (auto binder = o->GetComponent<UIEffectPreviewBinder>()) {
            binder->ScheduleDepthAnchorRebuildAfterChildDestroy();
            return;
        }
    }
}
