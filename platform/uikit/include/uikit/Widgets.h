#pragma once
// Panels and widgets of the headless widget toolkit.
//
// A widget is a rectangle drawn by the panel above it: depth (draw order within the panel),
// size in pixels, colour and alpha, and a visibility test against its panel's clip region.
// Geometry is kept simple: a widget's place is the sum of the local positions from the panel's
// object down to the widget's object (scale and rotation are not applied); its rectangle is
// centred on that place. A panel has a depth (its order among panels), a render-queue mode, a
// clip region in its own space, moved by a clip offset, and raises onClipMove when that offset
// changes. Main thread only.
//
// Template type names are the class names ("UIWidget", "UIPanel", "UILabel", ...).

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "uikit/Events.h"

namespace uikit {

class UIPanel;

class UIWidget : public engine::GameBehaviour {
public:
    UIWidget() = default;
    UIWidget(const UIWidget&) = default;
    std::string TypeName() const override { return "UIWidget"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int depth() const { return depth_; }
    void set_depth(int depth);
    int width() const { return width_; }
    int height() const { return height_; }
    // Negative sizes are taken as 0.
    void set_width(int width);
    void set_height(int height);
    engine::Color color() const { return color_; }
    void set_color(engine::Color color);
    float alpha() const { return color_.a; }
    void set_alpha(float alpha);
    // The alpha times the alpha of every panel above it.
    float finalAlpha() const;

    // The nearest panel on this object or above it (nullptr when none).
    UIPanel* panel() const;
    // The widget's rectangle in its panel's space.
    engine::Rect localRect() const;
    // Inside (or touching) its panel's visible region; a widget without a panel, or below a
    // panel that does not clip, is visible. An inactive object is never visible.
    bool isVisible() const;

    // Bumped on every change of depth, size, colour or alpha (what a renderer would redraw on).
    int changeCount() const { return changes_; }
    void MarkAsChanged() { ++changes_; }

private:
    int depth_ = 0;
    int width_ = 100;
    int height_ = 100;
    engine::Color color_ = engine::Color::white();
    int changes_ = 0;
};

enum class RenderQueue { Automatic = 0, StartAt = 1, Explicit = 2 };
enum class Clipping { None = 0, SoftClip = 1 };

class UIPanel : public engine::GameBehaviour {
public:
    UIPanel() = default;
    UIPanel(const UIPanel& other);
    std::string TypeName() const override { return "UIPanel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    int depth() const { return depth_; }
    void set_depth(int depth) { depth_ = depth; }
    RenderQueue renderQueue() const { return renderQueue_; }
    void set_renderQueue(RenderQueue mode) { renderQueue_ = mode; }
    int startingRenderQueue = 3000;
    float alpha() const { return alpha_; }
    void set_alpha(float alpha) { alpha_ = alpha; }

    Clipping clipping() const { return clipping_; }
    void set_clipping(Clipping clipping) { clipping_ = clipping; }
    // Centre x, centre y, width, height, in the panel's space, before the offset.
    engine::Vector4 baseClipRegion() const { return clipRegion_; }
    void set_baseClipRegion(engine::Vector4 region) { clipRegion_ = region; }
    engine::Vector2 clipOffset() const { return clipOffset_; }
    // Moves the clip region; raises onClipMove when it changed.
    void set_clipOffset(engine::Vector2 offset);
    // The visible region in the panel's space (the clip region moved by the offset).
    engine::Rect finalClipRect() const;
    // The same as centre x, centre y, width, height.
    engine::Vector4 finalClipRegion() const;

    Multicast<UIPanel*> onClipMove;

    // Panels of the loaded scenes ordered by depth (equal depths keep scene order).
    static std::vector<UIPanel*> SortedPanels();

private:
    int depth_ = 0;
    RenderQueue renderQueue_ = RenderQueue::Automatic;
    float alpha_ = 1.0f;
    Clipping clipping_ = Clipping::None;
    engine::Vector4 clipRegion_{0.0f, 0.0f, 300.0f, 200.0f};
    engine::Vector2 clipOffset_{};
};

// A sprite atlas: named pictures with their pixel sizes. Lives as a component on an atlas
// template, which sprites reference.
class UIAtlas : public engine::GameBehaviour {
public:
    struct Sprite {
        std::string name;
        int width = 0;
        int height = 0;
    };
    UIAtlas() = default;
    UIAtlas(const UIAtlas&) = default;
    std::string TypeName() const override { return "UIAtlas"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"sprites": [{"name": "btn", "width": 64, "height": 32}, ...]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::vector<Sprite> sprites;
    const Sprite* GetSprite(const std::string& name) const;
};

class UISprite : public UIWidget, public engine::ReferenceHolder {
public:
    enum class Type { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3 };
    UISprite() = default;
    UISprite(const UISprite&) = default;
    std::string TypeName() const override { return "UISprite"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    UIAtlas* atlas() const;
    void set_atlas(UIAtlas* atlas);
    const std::string& spriteName() const { return spriteName_; }
    void set_spriteName(std::string name);
    Type type = Type::Simple;
    float fillAmount() const { return fillAmount_; }
    void set_fillAmount(float amount);  // clamped to 0..1
    // The sprite's size from its atlas; nothing when the atlas does not have it.
    void MakePixelPerfect();

private:
    UIAtlas* atlas_ = nullptr;
    std::weak_ptr<engine::Object> atlasRef_;
    // Keeps an atlas that lives in a loaded template (not in the scene) alive.
    std::shared_ptr<engine::Object> atlasOwner_;
    std::string spriteName_;
    float fillAmount_ = 1.0f;
};

class UILabel : public UIWidget {
public:
    enum class Effect { None = 0, Shadow = 1, Outline = 2, Outline8 = 3 };
    UILabel() = default;
    UILabel(const UILabel&) = default;
    std::string TypeName() const override { return "UILabel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    // The text as given; markup ("[ff0000]red[-]", "[b]...[/b]") is kept as text.
    const std::string& text() const { return text_; }
    void set_text(std::string text);
    // The text without markup when supportEncoding is on (what would be printed).
    std::string printedText() const;
    bool supportEncoding = true;
    int fontSize = 20;
    Effect effectStyle = Effect::None;
    engine::Color effectColor = engine::Color::black();
    engine::Vector2 effectDistance{1.0f, 1.0f};
    bool applyGradient = false;
    engine::Color gradientTop = engine::Color::white();
    engine::Color gradientBottom{0.7f, 0.7f, 0.7f, 1.0f};

private:
    std::string text_;
};

class UITexture : public UIWidget {
public:
    UITexture() = default;
    UITexture(const UITexture&) = default;
    std::string TypeName() const override { return "UITexture"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"mainTexture": {"$asset": "Textures/Icon", "type": "Texture2D"}, "uvRect": [x, y, w, h]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    const std::shared_ptr<engine::Texture2D>& mainTexture() const { return texture_; }
    void set_mainTexture(std::shared_ptr<engine::Texture2D> texture);
    engine::Rect uvRect{0.0f, 0.0f, 1.0f, 1.0f};
    // The texture's size.
    void MakePixelPerfect();

private:
    std::shared_ptr<engine::Texture2D> texture_;
};

// The root of a toolkit hierarchy; the first one in the scene is the UI root that positions
// are measured against (engine::FindObjectOfType<UIRoot>()). Only the marker: its sizing is
// built whole by the drawing work.
class UIRoot : public engine::GameBehaviour {
public:
    UIRoot() = default;
    UIRoot(const UIRoot&) = default;
    std::string TypeName() const override { return "UIRoot"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

// Toolkit helpers on scene objects.
class UIToolkit {
public:
    UIToolkit() = delete;
    // The toolkit's activation: activates or deactivates the object; activating also wakes the
    // panels and widgets below it (their changes are counted, so they redraw).
    static void SetActive(engine::GameObject* go, bool state);
    // The object's place relative to `ancestor` (sum of local positions; ancestor excluded).
    static engine::Vector3 RelativePosition(const engine::GameObject& go, const engine::GameObject* ancestor);
};

}  // namespace uikit
