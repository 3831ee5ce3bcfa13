#pragma once
// A texture widget that shows nothing and holds a place in the toolkit's depth order with a
// draw call of its own: it draws one transparent white pixel of a texture made for it alone
// ("UIFxDepthAnchorTex_<scene name>_<instance id>", hide flags 61), so the toolkit never
// batches it with another widget. The effect binder (UIEffectPreviewBinder) creates these as
// its anchors, sets their depths and reads their draw calls' render queue and sorting order.
//
// Assigning any texture leaves the anchor showing its own. On creation and on every enable it
// is put back to its defaults (own texture, alpha 1, 1 x 1, left out of bounds, drawn also
// off screen). When destroyed it destroys its texture (deferred while playing, at once while
// editing) and asks the nearest binder on its object or its active ancestors to rebuild a lost
// main anchor one frame later. Names, hide flags, parents and depths of anchor objects are the
// binder's. Main thread only.

#include <memory>
#include <string>

#include "engine/Assets.h"
#include "uikit/Widgets.h"

class UIFxDepthAnchorWidget : public uikit::UITexture {
public:
    static constexpr int AnchorPixelSize = 1;

    UIFxDepthAnchorWidget() = default;
    // A copy makes its own texture when it first needs one.
    UIFxDepthAnchorWidget(const UIFxDepthAnchorWidget& other) : uikit::UITexture(other) {}
    ~UIFxDepthAnchorWidget() override;
    std::string TypeName() const override { return "UIFxDepthAnchorWidget"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }

    // Reading makes sure the own texture exists and is the one shown; writing ignores the value.
    std::shared_ptr<engine::Texture> mainTexture() const override;
    void set_mainTexture(std::shared_ptr<engine::Texture> texture) override;
    int minWidth() const override { return AnchorPixelSize; }
    int minHeight() const override { return AnchorPixelSize; }

    void ApplyAnchorDefaults();
    // Makes the own texture; nothing when it exists.
    void AllocateInstanceAnchorTexture() const;
    // The own texture (nullptr before it is made or after the widget is destroyed).
    const std::shared_ptr<engine::Texture2D>& instanceAnchorTexture() const { return instanceAnchorTex_; }

protected:
    void Awake() override;
    void OnEnable() override;
    void OnDestroy() override;

private:
    mutable std::shared_ptr<engine::Texture2D> instanceAnchorTex_;
};
