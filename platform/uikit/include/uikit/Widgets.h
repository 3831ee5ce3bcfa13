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
#include <functional>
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
#include "uikit/UIMath.h"

namespace uikit {

class UIPanel;
class UIDrawCall;
class UITable;

// What a widget draws, in its object's space: quads of four vertices (bottom-left, top-left,
// top-right, bottom-right), each with a texture coordinate and a colour.
struct UIGeometry {
    std::vector<engine::Vector3> verts;
    std::vector<engine::Vector2> uvs;
    std::vector<engine::Color> cols;
    // The vertices in the panel's space, as ApplyTransform left them (what the draw call copies).
    std::vector<engine::Vector3> rtpVerts;
    void Clear() {
        verts.clear();
        uvs.clear();
        cols.clear();
        rtpVerts.clear();
    }
    int quadCount() const { return static_cast<int>(verts.size() / 4); }
    // rtpVerts = verts through `toPanel` (the widget's object space to its panel's space).
    void ApplyTransform(const engine::Matrix4x4& toPanel);
};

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
    // Overridable: a widget whose alpha is another object's (a skeleton's).
    virtual float alpha() const { return color_.a; }
    virtual void set_alpha(float alpha);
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
    // Asks for the widget's visibility and geometry to be worked out again (here: marks it
    // changed, so its panel redraws it), with includeChildren also every widget below its object.
    // Counted in invalidateCount.
    void Invalidate(bool includeChildren);
    int invalidateCount() const { return invalidations_; }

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
    // The widget's geometry, as the panel would draw it (nothing for a plain widget).
    virtual void OnFill(UIGeometry& geometry) const { static_cast<void>(geometry); }

    // ---- grey drawing, colour without alpha, placeholders and table spreading ----
    static constexpr const char* kGrayShader = "Unlit/Transparent Grayed";
    static constexpr const char* kColoredShader = "Unlit/Transparent Colored";
    bool isGray() const { return isGray_; }
    // A different value switches the widget's shader to kGrayShader (true) or kColoredShader.
    void set_isGray(bool gray);
    // Takes red, green and blue from c and keeps the alpha; nothing when they are the same.
    void SetColorNoAlpha(engine::Color c);
    // True for invisible placeholder widgets, which own a draw call but show nothing.
    virtual bool virtualWidget() const { return false; }
    // A table layout on this object; on this object or one of its parents.
    bool hasTable() const;
    bool hasTableInPraent() const;
    // With the object active and a table on it whose ifAverageByArea is set: the table's
    // averageArea becomes this widget's size and the table repositions at once.
    void ResizeTableAverageArea();
    // Runs ResizeTableAverageArea whenever the widget's size is set.
    bool autoResizeAverageArea = false;

    // ---- pivot ----
    // The widget's pivot as fractions of its size from its bottom-left corner ((0.5, 0.5), the
    // centre, by default): the point of the rectangle that sits on the widget's object.
    // Template field "pivot": [x, y].
    engine::Vector2 pivotOffset() const { return pivot_; }
    void set_pivotOffset(engine::Vector2 pivot);

    // ---- geometry buffer, post-fill and render-queue callbacks ----
    // What the panel filled at its last rebuild that drew the widget. While fillGeometry is on,
    // every rebuild clears it, fills it (OnFill, when FillGeometry() is above 0), raises
    // onPostFill and applies the widget's transform. Off, the panel never clears or refills it:
    // it only applies the transform again, and the widget draws when it holds vertices.
    UIGeometry& geometry() { return geometry_; }
    const UIGeometry& geometry() const { return geometry_; }
    bool fillGeometry = true;
    using OnPostFill = std::function<void(UIWidget* widget, int vertexCount, const std::vector<engine::Vector3>& verts,
                                          const std::vector<engine::Vector2>& uvs, const std::vector<engine::Color>& cols)>;
    OnPostFill onPostFill;
    // Told the new queue of the widget's draw call. A draw call takes a copy of the callback of
    // its first widget when it is created and calls that copy whenever its queue is set to a
    // different value; clearing the widget's callback later does not reach that copy.
    using OnRenderQueueChanged = std::function<void(int renderQueue)>;
    OnRenderQueueChanged onRenderQueueChanged;
    // The panel's step for one widget: fills (see geometry()) and transforms; the vertex count.
    int UpdateGeometry();

protected:
    void OnEnable() override;
    void OnDisable() override;
    void OnTransformParentChanged() override;

private:
    friend class UIPanel;
    void AssignPanel();
    bool isGray_ = false;
    int depth_ = 0;
    int width_ = 100;
    int height_ = 100;
    engine::Color color_ = engine::Color::white();
    int changes_ = 0;
    int invalidations_ = 0;
    std::shared_ptr<engine::Material> material_;
    std::shared_ptr<engine::Shader> shader_;
    UIPanel* panel_ = nullptr;  // assigned while enabled
    std::weak_ptr<engine::Object> drawCall_;
    UIDrawCall* drawCallPtr_ = nullptr;
    engine::Vector2 pivot_{0.5f, 0.5f};
    UIGeometry geometry_;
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
    // With soft clipping, whether the softness counts as padding inside the clip region.
    bool softBorderPadding = true;
    // The move (in the panel object's space) that brings a box [min, max] of that space within
    // the visible region (finalClipRect): a box larger than the region on an axis is moved so
    // that it covers the region, a smaller one so that its left and top edges meet the
    // region's.
    engine::Vector3 CalculateConstrainOffset(engine::Vector2 min, engine::Vector2 max) const;
    // Moves `target` (a child of the panel's object or below it) by the offset that keeps the
    // bounds of its widgets within the region: at once, or by its SpringPosition otherwise;
    // true when it had to move.
    bool ConstrainTargetToBounds(engine::GameObject& target, bool immediate);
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
    // The copy of its first widget's onRenderQueueChanged taken at creation (may be empty).
    const UIWidget::OnRenderQueueChanged& onRenderQueueChanged() const { return onRenderQueueChanged_; }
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
    UIWidget::OnRenderQueueChanged onRenderQueueChanged_;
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
    // A picture: its rectangle in the atlas texture (pixels from the top-left corner) and its
    // borders (the part a sliced or tiled fill keeps out of the inner rectangle).
    struct Sprite {
        std::string name;
        int width = 0;
        int height = 0;
        // The sprite's place in the atlas texture, in pixels from its top-left corner.
        int x = 0;
        int y = 0;
        int borderLeft = 0;
        int borderRight = 0;
        int borderTop = 0;
        int borderBottom = 0;
    };
    UIAtlas() = default;
    UIAtlas(const UIAtlas&) = default;
    std::string TypeName() const override { return "UIAtlas"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"sprites": [{"name": "btn", "x": 0, "y": 0, "width": 64, "height": 32, "border": [l, r, t, b]}, ...],
    //  "texture": {"$asset": "Atlases/Common", "type": "Texture2D"}, "textureWidth": 512,
    //  "textureHeight": 512, "pixelSize": 1}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;

    std::vector<Sprite> sprites;
    const Sprite* GetSprite(const std::string& name) const;
    // The size of the atlas in pixels (texture coordinates are fractions of it): the texture's
    // when there is one, else textureWidth x textureHeight.
    int textureWidth = 512;
    int textureHeight = 512;
    int atlasWidth() const;
    int atlasHeight() const;
    float pixelSize = 1.0f;
    // The material its sprites draw with (made at first use, one per atlas); its "_MainTex" is
    // the atlas texture when there is one.
    std::shared_ptr<engine::Material> spriteMaterial() const;
    // The picture holding every sprite (template field "texture": a texture asset); its size is
    // the atlas size. May be none.
    std::shared_ptr<engine::Texture2D> texture;

private:
    mutable std::shared_ptr<engine::Material> material_;
};

// The designer's preset pictures of sprites and texture widgets (the names of the pictures they
// stand for; applying a preset only records it at run time).
enum class PresetSprite {
    None = 0, YelloLong, BlueLong, GreenLong, RedLong, GreyLong, YelloShort, BlueShort, GreenShort, RedShort,
    GreyShort, Mask, Close, Back, TipsCenter
};
enum class PresetTexture { None = 0, BottomSmall, BottomMiddle, BottomBig };
// The picture name ("" for None or an unknown value) and the designer's label.
const char* PresetSpritePicture(PresetSprite preset);
const char* PresetSpriteDisplayName(PresetSprite preset);
const char* PresetTexturePicture(PresetTexture preset);
const char* PresetTextureDisplayName(PresetTexture preset);

class UISprite : public UIWidget, public engine::ReferenceHolder {
public:
    // ModifyClip: a tiled fill that shows a window of the picture (see OnFill).
    enum class Type { Simple = 0, Sliced = 1, Tiled = 2, Filled = 3, Advanced = 4, ModifyClip = 5 };
    enum class Flip { Nothing = 0, Horizontally = 1, Vertically = 2, Both = 3 };
    enum class FillDirection { Horizontal = 0, Vertical = 1 };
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
    // The vertices OnFill gives (0 without an atlas that has the picture).
    int FillGeometry() const override;

    // ---- fills ----
    // Simple: one quad over the widget with the picture's rectangle. Sliced and Advanced: nine
    // quads, the borders at their pixel size (times the pixel size) and the middle stretched.
    // Tiled: the inner rectangle repeated at T = its pixel size times the pixel size, from the
    // widget's bottom-left corner; the last column and row are cut and their texture
    // coordinates cut in proportion; nothing when T is below 0.01 on an axis. Filled: one quad
    // cut to fillAmount along fillDirection (from the left or bottom, from the other end with
    // invert). Flips mirror the texture coordinates. All vertices take the widget's colour
    // with its final alpha.
    // ModifyClip, with R = modifyClipReduceSize and O = modifyClipOffset: the inner texture
    // rectangle shrunk on each side by (R / 2) / T of its size and moved by O / T of its size;
    // tiles as for Tiled, each quad inset by R / 2 on every side; nothing when T is below 2 on
    // an axis.
    void OnFill(UIGeometry& geometry) const override;
    Flip flip = Flip::Nothing;
    FillDirection fillDirection = FillDirection::Horizontal;
    bool invert = false;
    // Multiplies the picture's pixel size (the atlas's pixel size is applied too).
    float pixelSize() const;
    engine::Vector2 modifyClipReduceSize() const { return mModifyClipReduceSize; }
    engine::Vector2 modifyClipOffset() const { return mModifyClipOffset; }
    // A value at a squared distance of at least 1e-10 from the stored one is stored and marks
    // the widget changed; a nearer one changes nothing.
    void set_modifyClipReduceSize(engine::Vector2 value);
    void set_modifyClipOffset(engine::Vector2 value);

    // ---- pictures per language ----
    // The services the language lists read: the app's common language codes and the player's
    // chosen language (the preference "SelectLanguage", "en" when none is stored). Installed by
    // the application core; without them the common list is empty and the language is "en".
    struct LanguageServices {
        std::function<std::vector<std::string>()> commonLanguages;
        std::function<std::string()> selectedLanguage;
    };
    static void SetLanguageServices(LanguageServices services);
    static const LanguageServices& languageServices();

    bool isMulitLanguage() const { return mIsMulitLanguage; }
    void set_isMulitLanguage(bool on) { mIsMulitLanguage = on; }
    const std::vector<std::string>& mulitLanguageList() const { return mMulitLanguageList; }
    const std::vector<std::string>& commonSupLang() const { return mCommonSupLang; }
    // After switching the picture, resize the widget to the picture's pixel size.
    bool mIsMulitLanguageSnap = false;
    // With isMulitLanguage set and a non-empty common list: commonSupLang becomes the codes in
    // lower case and mulitLanguageList, per code, the picture "<base>_<code>" where the atlas
    // has it, else "". The base is the current picture name without its suffix "_<code>" for a
    // listed code (the longest that matches), else without its last 3 characters; a name
    // shorter than that leaves both lists empty.
    virtual void ResetMuliteLanguage();
    // Shows the chosen language's picture when commonSupLang lists the language and the entry
    // is not empty (resized to its pixel size with mIsMulitLanguageSnap); else nothing changes.
    void InitLanguageList();

    // ---- presets ----
    bool mUsePresetSprite = false;
    PresetSprite mPresetSprite = PresetSprite::None;
    PresetSprite oldPresetSprite = PresetSprite::None;
    // When the preset differs from the last applied one: None records None, a preset with a
    // picture is recorded; the picture itself is not changed.
    void SetPresetSprite();

private:
    bool mIsMulitLanguage = false;
    std::vector<std::string> mMulitLanguageList;
    std::vector<std::string> mCommonSupLang;
    engine::Vector2 mModifyClipReduceSize{};
    engine::Vector2 mModifyClipOffset{};
    UIAtlas* atlas_ = nullptr;
    std::weak_ptr<engine::Object> atlasRef_;
    // Keeps an atlas that lives in a loaded template (not in the scene) alive.
    std::shared_ptr<engine::Object> atlasOwner_;
    std::string spriteName_;
    float fillAmount_ = 1.0f;
};

// A picture drawn inline in a label's text where its character sequence appears (an emoji):
// its size in pixels and how far it advances the line.
struct InlineSymbol {
    std::string sequence;
    float width = 0.0f;
    float height = 0.0f;
    float advance = 0.0f;
};

// Preset colours, font sizes and fonts of labels (uikit/TextPrinter.h has their tables).
enum class PresetColor {
    None = 0, White, DeepBlue, LightBlue_DarkBg, LightBlue_BrightBg, Cyan_DarkBg, Cyan_BrightBg, Blue_DarkBg,
    Blue_BrightBg, Green_DarkBg, Green_BrightBg, Purple_DarkBg, Purple_BrightBg, Orange_DarkBg, Orange_BrightBg,
    Red_DarkBg, Red_BrightBg, Yellow_DarkBg, Yellow_BrightBg, Grey_DarkBg, Grey_BrightBg, BlueBlack
};
enum class PresetFontSize {
    None = 0, BigTitle, BigTipsTitle, SmallTitleOne, SmallTitleTwo, Text, SmallTipsOne, SmallTipsTwo, SmallTipsThree,
    BigTitlePlusTwo, BigTitlePlus, SmallTitleThree
};
enum class PresetFont { None = 0, Normal = 1, BlackItalic = 2 };

class UILabel : public UIWidget {
public:
    // 0 to 3 are the toolkit's; the others draw the copies described at OnFill.
    enum class Effect {
        None = 0, Shadow = 1, Outline = 2, Outline8 = 3, Outline1121 = 4, Outline1122 = 5, Outline1132 = 6,
        DoubleOutline = 7, Custom = 8, OutlineShadow = 9, OutlineFill = 10
    };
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
    // The font's inline pictures.
    std::vector<InlineSymbol> symbols;
    std::shared_ptr<engine::Material> material() const override;
    // The vertices OnFill gives.
    int FillGeometry() const override;

    // ---- effects ----
    // The text as the printer prints it (uikit/TextPrinter.h) in the label's colour and final
    // alpha, with the effect's copies under it (drawn first): Shadow one copy at (dx, -dy);
    // Outline four at (±dx, ±dy); Outline8 those and (±dx, 0), (0, ±dy); Outline1121, 1122, 1132
    // the ring of TextPrinter::GetModifyOffset with (top, left, bottom, right) = (1, 1, 2, 1),
    // (1, 1, 2, 2), (1, 1, 3, 2); Custom the ring of mCustomEffectDistance (x top, y left, z
    // bottom, w right), none when all are zero; DoubleOutline the outer ring of eight at
    // direction x doubleOutlineInOutSize.y in effectColorDouble, then the inner ring at
    // direction x doubleOutlineInOutSize.x; OutlineFill a copy at every whole offset within
    // (RoundToInt|dx|, RoundToInt|dy|) except (0, 0); OutlineShadow first the glyph quads grown
    // by (|dx|, |dy|) and moved by (effectShadowDistance.x, -effectShadowDistance.y) in
    // effectShadowColor, then the OutlineFill copies. Copies take the effect colour (alpha
    // times the final alpha; colour premultiplied by it when the shader's name says
    // "Premultiplied").
    void OnFill(UIGeometry& geometry) const override;
    // (2 RoundToInt|dx| + 1) x (2 RoundToInt|dy| + 1).
    int GetOutlineFillLayerCount() const;
    // The copies of the text the effect draws.
    int EffectCopyCount() const;
    // Quads drawn per printed character: every copy plus the text (EffectCopyCount() + 1).
    int QuadsPerCharacter() const { return EffectCopyCount() + 1; }

    engine::Color effectColorDouble() const { return mEffectColorDouble; }
    void set_effectColorDouble(engine::Color c);
    engine::Color effectShadowColor() const { return mEffectShadowColor; }
    void set_effectShadowColor(engine::Color c);
    engine::Vector2 doubleOutlineInOutSize() const { return mDoubleOutlineInOutSize; }
    void set_doubleOutlineInOutSize(engine::Vector2 v);
    engine::Vector2 effectShadowDistance() const { return mEffectShadowDistance; }
    void set_effectShadowDistance(engine::Vector2 v);
    engine::Vector4 mCustomEffectDistance{};

    // ---- presets ----
    bool mUsePresetFont = false;
    PresetFont mPresetFont = PresetFont::None;
    bool mUsePresetFontSize = false;
    PresetFontSize mPresetFontSize = PresetFontSize::None;
    bool usePresetColor() const { return mUsePresetColor; }
    void set_usePresetColor(bool on) { mUsePresetColor = on; }
    PresetColor presetColor() const { return mPresetColor; }
    void set_presetColor(PresetColor preset) { mPresetColor = preset; }
    PresetFont oldPresetFont = PresetFont::None;
    PresetFontSize oldPresetFontSize = PresetFontSize::None;
    PresetColor oldPresetColor = PresetColor::None;
    // None, or the preset applied last: the current colour and false. Otherwise the preset's
    // colour and true (recorded as the one applied last); a preset without a colour gives the
    // current colour and false.
    bool TryMapPresetColor(PresetColor preset, engine::Color& colour);
    void ApplyPresetColor();
    // A preset other than None and the one applied last sets its size and is recorded.
    void SetPresetFontSize();
    // Looks the font up; fonts are not switched at run time.
    void SetPresetFont();

    // ---- links ----
    // The address of the "[url=...]" link printed under a world position (the label's rectangle
    // as OnFill prints it, through its object's transform; uikit::LabelLinks gives the spans), or
    // "" when no link is there.
    std::string GetUrlAtPosition(engine::Vector3 worldPos) const;

protected:
    // Applies the chosen presets before the first frame.
    void Start() override;

private:
    std::string text_;
    engine::Color mEffectColorDouble = engine::Color::black();
    engine::Color mEffectShadowColor = engine::Color::black();
    engine::Vector2 mDoubleOutlineInOutSize{1.0f, 2.0f};
    engine::Vector2 mEffectShadowDistance{};
    bool mUsePresetColor = false;
    PresetColor mPresetColor = PresetColor::None;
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
    // Replacing the picture with a different one raises OnTextureChanged after the change.
    void set_mainTexture(std::shared_ptr<engine::Texture> texture) override;
    engine::Rect uvRect{0.0f, 0.0f, 1.0f, 1.0f};
    // The texture's size.
    void MakePixelPerfect();
    // 4 with a texture, else 0.
    int FillGeometry() const override { return mainTexture() ? 4 : 0; }
    void OnFill(UIGeometry& geometry) const override;
    Multicast<UITexture*> OnTextureChanged;

    bool mUsePresetTexture = false;
    PresetTexture mPresetTexture = PresetTexture::None;
    PresetTexture oldPresetTexture = PresetTexture::None;
    // As UISprite::SetPresetSprite.
    void SetPresetTexture();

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
