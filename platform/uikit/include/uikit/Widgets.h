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
// Draw calls. Each panel turns its widgets into draw calls by one rule: the enabled widgets
// that fill geometry (a plain UIWidget fills none; a widget with hideIfOffScreen outside its
// panel's clip region is skipped) are sorted stably by depth, and neighbours with the same
// material, main texture and shader share a draw call. Render queues: the automatic panels, in
// panel order (depth, then the order in which they were enabled), number their draw calls from
// 3000 on, one queue each, and take their first queue as starting queue; a StartAt panel gives
// its draw calls the starting queue + their index; an Explicit panel gives all of them the
// starting queue. A draw call's sorting order is its panel's when the panel uses its sorting
// order (sortingLayerName then too), else 0 on the default layer. Every draw call owns a copy
// of its material (or a material made for it) whose render queue it keeps at its own, and
// hands that copy to its widgets' onRender hooks in the render pass's draw stage.
//
// A panel rebuilds its draw calls when asked (RebuildAllDrawCalls, Refresh) and, when a widget
// of it changed (SetDirty), in the render pass's prepare stage; queues are renumbered after
// every rebuild.
//
// Template type names are the class names ("UIWidget", "UIPanel", "UILabel", ...).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Rendering.h"
#include "engine/Template.h"
#include "uikit/Events.h"

namespace uikit {

class UIPanel;
class UIDrawCall;

class UIWidget : public engine::GameBehaviour {
public:
    UIWidget() = default;
    // A copy keeps the settings, not the panel or the draw call.
    UIWidget(const UIWidget& other);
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

    // Bumped on every change of depth, size, colour or alpha (what a renderer would redraw on);
    // the widget's panel is marked dirty.
    int changeCount() const { return changes_; }
    void MarkAsChanged();

    // ---- drawing ----
    // Overridable by each widget kind: the material, main texture and shader it draws with.
    virtual std::shared_ptr<engine::Material> material() const { return material_; }
    virtual void set_material(std::shared_ptr<engine::Material> material);
    virtual std::shared_ptr<engine::Texture> mainTexture() const { return nullptr; }
    virtual void set_mainTexture(std::shared_ptr<engine::Texture> texture) { static_cast<void>(texture); }
    virtual std::shared_ptr<engine::Shader> shader() const;
    virtual void set_shader(std::shared_ptr<engine::Shader> shader);
    // Vertices the widget fills (0: it draws nothing and gets no draw call).
    virtual int FillGeometry() const { return 0; }
    // Sizes below these are raised to them.
    virtual int minWidth() const { return 0; }
    virtual int minHeight() const { return 0; }
    // Left out of bounds calculations (scroll views, tables).
    bool excludeFromBounds = false;
    // Not drawn while outside its panel's clip region.
    bool hideIfOffScreen = false;
    // The draw call that drew the widget at the panel's last rebuild (nullptr when none).
    UIDrawCall* drawCall() const;
    // World-space corners: bottom-left, top-left, top-right, bottom-right, the widget's rectangle
    // (placed on its object by its pivot) through its object's full transform.
    std::array<engine::Vector3, 4> worldCorners() const;
    // Raised in the render pass with the material of the widget's draw call. Hooks run in the
    // order added (a new one after those already there); each is removed by its token.
    Multicast<engine::Material*> onRender;

    // ---- pivot ----
    // The widget's pivot as fractions of its size from its bottom-left corner ((0.5, 0.5), the
    // centre, by default): the point of the rectangle that sits on the widget's object.
    // Template field "pivot": [x, y].
    engine::Vector2 pivotOffset() const { return pivot_; }
    void set_pivotOffset(engine::Vector2 pivot);

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnTransformParentChanged() override;

private:
    friend class UIPanel;
    void AssignPanel();
    int depth_ = 0;
    int width_ = 100;
    int height_ = 100;
    engine::Color color_ = engine::Color::white();
    int changes_ = 0;
    std::shared_ptr<engine::Material> material_;
    std::shared_ptr<engine::Shader> shader_;
    UIPanel* panel_ = nullptr;  // assigned while enabled
    std::weak_ptr<engine::Object> drawCall_;
    UIDrawCall* drawCallPtr_ = nullptr;
    engine::Vector2 pivot_{0.5f, 0.5f};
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

    Multicast<UIPanel*> onClipMove;

    // Panels of the loaded scenes ordered by depth (equal depths keep scene order).
    static std::vector<UIPanel*> SortedPanels();

    // ---- widgets and draw calls ----
    // The enabled widgets assigned to this panel, in the order of the last SortWidgets (new
    // ones appended).
    const std::vector<UIWidget*>& widgets() const { return widgets_; }
    // Orders the widgets stably by depth.
    void SortWidgets();
    // Draw calls of the last rebuild, in draw order.
    const std::vector<std::shared_ptr<UIDrawCall>>& drawCalls() const { return drawCalls_; }
    // Marks the panel for a rebuild in the next render pass.
    void SetDirty() { dirty_ = true; }
    bool isDirty() const { return dirty_; }
    // Rebuilds the draw calls now (and renumbers the queues of all panels).
    void RebuildAllDrawCalls();
    // Marks dirty and rebuilds now.
    void Refresh();
    // Rebuilds of this panel so far.
    int rebuildCount() const { return rebuilds_; }

    bool useSortingOrder = false;
    int sortingOrder = 0;
    std::string sortingLayerName;

    // Clipping panels from this one up through its parent panels.
    int clipCount() const;
    engine::Vector2 clipSoftness{4.0f, 4.0f};
    // The region that clips, in the panel's space (centre x, centre y, width, height): the
    // moved clip region while clipping; else the viewport (UIRoot size, or the screen) on the
    // panel's origin.
    engine::Vector4 finalClipRegion() const;
    // World corners (bottom-left, top-left, top-right, bottom-right) of finalClipRegion through
    // the panel object's full transform; without clipping, of the viewport through the UIRoot's
    // transform when there is one.
    std::array<engine::Vector3, 4> worldCorners() const;
    // The nearest panel above this panel's object.
    UIPanel* parentPanel() const;
    // The panel that owns `go`: the nearest one on it or above it (nullptr when none).
    static UIPanel* Find(const engine::GameObject* go);
    // Enabled panels in panel order (depth, then enable order).
    static std::vector<UIPanel*> EnabledPanels();

protected:
    void OnEnable() override;
    void OnDisable() override;

private:
    friend class UIWidget;
    void AddWidget(UIWidget* widget);
    void RemoveWidget(UIWidget* widget);
    void BuildDrawCalls();
    static void RenumberQueues();

    std::vector<UIWidget*> widgets_;
    std::vector<std::shared_ptr<UIDrawCall>> drawCalls_;
    bool dirty_ = true;
    int rebuilds_ = 0;
    std::int64_t enableOrder_ = 0;

    int depth_ = 0;
    RenderQueue renderQueue_ = RenderQueue::Automatic;
    float alpha_ = 1.0f;
    Clipping clipping_ = Clipping::None;
    engine::Vector4 clipRegion_{0.0f, 0.0f, 300.0f, 200.0f};
    engine::Vector2 clipOffset_{};
};

// One batch of a panel's widgets, drawn at one render queue and sorting order.
class UIDrawCall : public engine::Object {
public:
    UIDrawCall(UIPanel* panel, std::shared_ptr<engine::Material> baseMaterial, std::shared_ptr<engine::Texture> texture,
               std::shared_ptr<engine::Shader> shader);
    std::string TypeName() const override { return "UIDrawCall"; }

    UIPanel* panel() const { return panel_; }
    int renderQueue() const { return renderQueue_; }
    int sortingOrder() const { return sortingOrder_; }
    const std::string& sortingLayerName() const { return sortingLayerName_; }
    // The draw call's own material (a copy of the widgets' material, or one made for it).
    const std::shared_ptr<engine::Material>& dynamicMaterial() const { return material_; }
    const std::shared_ptr<engine::Material>& baseMaterial() const { return baseMaterial_; }
    const std::shared_ptr<engine::Texture>& mainTexture() const { return texture_; }
    const std::shared_ptr<engine::Shader>& shader() const { return shader_; }
    const std::vector<UIWidget*>& widgets() const { return widgets_; }
    int depthStart() const { return depthStart_; }
    int depthEnd() const { return depthEnd_; }
    std::int64_t creationOrder() const { return creation_; }
    bool Matches(const engine::Material* m, const engine::Texture* t, const engine::Shader* s) const;

private:
    friend class UIPanel;
    void SetQueue(int queue, int order, const std::string& layer);
    UIPanel* panel_;
    std::shared_ptr<engine::Material> baseMaterial_;
    std::shared_ptr<engine::Texture> texture_;
    std::shared_ptr<engine::Shader> shader_;
    std::shared_ptr<engine::Material> material_;
    std::vector<UIWidget*> widgets_;
    int renderQueue_ = 3000;
    int sortingOrder_ = 0;
    std::string sortingLayerName_;
    int depthStart_ = 0;
    int depthEnd_ = 0;
    std::int64_t creation_;
};

// The root of a UI hierarchy: the size the UI is laid out for (manual size in pixels); the
// first one in the scene is the UI root that positions are measured against
// (engine::FindObjectOfType<UIRoot>()).
class UIRoot : public engine::GameBehaviour {
public:
    std::string TypeName() const override { return "UIRoot"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"manualWidth": 1280, "manualHeight": 720}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    int manualWidth = 1280;
    int manualHeight = 720;
    // The nearest root on `go` or above it.
    static UIRoot* Find(const engine::GameObject* go);
};

// A sprite atlas: named pictures with their pixel sizes. Lives as a component on an atlas
// template, which sprites reference.
class UIAtlas : public engine::GameBehaviour {
public:
    struct Sprite {
        std::string name;
        int width = 0;
        int height = 0;
        // The sprite's place in the atlas texture, in pixels from its top-left corner.
        int x = 0;
        int y = 0;
    };
    UIAtlas() = default;
    UIAtlas(const UIAtlas&) = default;
    std::string TypeName() const override { return "UIAtlas"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"sprites": [{"name": "btn", "width": 64, "height": 32}, ...]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::vector<Sprite> sprites;
    const Sprite* GetSprite(const std::string& name) const;
    // The material its sprites draw with (made at first use, one per atlas); its "_MainTex" is
    // the atlas texture when there is one.
    std::shared_ptr<engine::Material> spriteMaterial() const;
    // The picture holding every sprite (template field "texture": a texture asset); its size is
    // the atlas size. May be none.
    std::shared_ptr<engine::Texture2D> texture;

private:
    mutable std::shared_ptr<engine::Material> material_;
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
    std::shared_ptr<engine::Material> material() const override;
    // 4 with an atlas that has the sprite, else 0.
    int FillGeometry() const override;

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
    std::shared_ptr<engine::Material> material() const override;
    // 4 per printed character that is not white space.
    int FillGeometry() const override;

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
    // The texture shown is either kind: a 2-D texture or a render texture.
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::shared_ptr<engine::Texture> mainTexture() const override { return texture_; }
    void set_mainTexture(std::shared_ptr<engine::Texture> texture) override;
    engine::Rect uvRect{0.0f, 0.0f, 1.0f, 1.0f};
    // The texture's size.
    void MakePixelPerfect();
    // 4 with a texture, else 0.
    int FillGeometry() const override { return mainTexture() ? 4 : 0; }

protected:
    // The stored texture, for widgets that override mainTexture.
    const std::shared_ptr<engine::Texture>& storedTexture() const { return texture_; }
    void StoreTexture(std::shared_ptr<engine::Texture> texture);

private:
    std::shared_ptr<engine::Texture> texture_;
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
