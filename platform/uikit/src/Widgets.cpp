/*
 * Turns widgets placed under panels into ordered draw calls for the engine's render stages. An
 * enabled widget registers with the nearest panel on its own object or above, and its changes mark
 * that panel dirty. The prepare stage rebuilds dirty panels, merging widgets that are neighbours
 * in depth order and share material, texture and shader, and then renumbers the render queues
 * across the enabled panels. The draw stage afterwards hands each draw call's material to those
 * widgets that have a render hook. The enabled panels sit in one shared list, which rebuilding,
 * numbering and drawing all read in the same sorted order.
 */
#include "uikit/Widgets.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/Scene.h"
#include "uikit/TextPrinter.h"

namespace uikit {

namespace {

// An empty list counts as "not given" and yields the fallback, so callers pass the current value
// to keep it. Three numbers get an alpha of 1: [1, 0.5, 0] becomes (1, 0.5, 0, 1).
engine::Color ReadColor(const nlohmann::json& fields, std::string_view field, engine::TemplateContext& context,
                        engine::Color fallback) {
    std::vector<float> c;
    context.Read(fields, field, c);
    if (c.empty()) return fallback;
    // The indexing below needs Fail not to return, as a shorter list has no c[2]. The same holds
    // for the other length checks in the Deserialize methods.
    if (c.size() != 3 && c.size() != 4) context.Fail(field, "a colour needs 3 or 4 numbers");
    return {c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0f};
}

// Markup inside brackets that the printer would not print.
bool IsMarkup(std::string_view tag) { return TextPrinter::IsMarkupTag(tag); }

// Enabled panels, in enable order.
std::vector<UIPanel*>& Panels() {
    // Registration list in the order of OnEnable calls. The pointers are not owning: OnEnable adds
    // a panel and OnDisable must take it out again. Readers that need drawing order go through
    // EnabledPanels, which sorts a copy.
    static std::vector<UIPanel*> panels;
    return panels;
}
// Grows with each panel enabled and is never reset, so two panels of equal depth always have
// distinct values to break the tie. Re-enabling a panel moves it behind its equals.
std::int64_t g_enableCounter = 0;

// The cache is weak, so it does not keep the shader alive. A cached shader is used only while it
// is not destroyed and a lookup by its name still gives the same object; otherwise it is looked up
// afresh, and created if the lookup finds nothing.
std::shared_ptr<engine::Shader> DefaultShader() {
    static std::weak_ptr<engine::Shader> cached;
    if (auto s = cached.lock(); s && !s->IsDestroyed() && engine::Shader::Find(s->name()) == s) return s;
    auto found = engine::Shader::Find("UI/Transparent Colored");
    if (!found) found = engine::Shader::Create({"UI/Transparent Colored", 1, true, 3000, {"_MainTex"}});
    cached = found;
    return found;
}

// Returned by reference on purpose: UILabel::material fills this one slot on demand and the
// shutdown listener empties it.
std::shared_ptr<engine::Material>& FontMaterial() {
    static std::shared_ptr<engine::Material> material;
    return material;
}

// The render pass: dirty panels rebuild (prepare stage), draw calls hand their material to
// their widgets (draw stage); draw calls are items of the composite order.
void PrepareStage() {
    bool rebuilt = false;
    auto panels = UIPanel::EnabledPanels();
    for (UIPanel* p : panels) {
        if (!p->isDirty()) continue;
        p->RebuildAllDrawCalls();
        rebuilt = true;
    }
    static_cast<void>(rebuilt);
}

// EnabledPanels returns a copy, so a hook that enables or disables a panel does not shift the list
// walked here.
void DrawStage() {
    auto panels = UIPanel::EnabledPanels();
    for (UIPanel* p : panels) {
        // A hook may change the panel: walk by index and hold the draw call being drawn.
        for (size_t i = 0; i < p->drawCalls().size(); ++i) {
            UIDrawCall* dc = p->drawCalls()[i].get();
            for (size_t k = 0; k < dc->widgets().size(); ++k) {
                UIWidget* w = dc->widgets()[k];
                // The drawCall() comparison skips a widget that has been moved to another draw
                // call, or has left its panel, since this one was built.
                if (w->onRender.empty() || !engine::Object::IsAlive(w) || w->drawCall() != dc) continue;
                std::shared_ptr<UIDrawCall> hold = p->drawCalls()[i];
                w->onRender(hold->dynamicMaterial().get());
                // If the hook led to a rebuild, this slot may hold another draw call or none. The
                // remaining widgets belong to the old one, so the walk over them stops and goes on
                // with the next index of the new list.
                if (i >= p->drawCalls().size() || p->drawCalls()[i] != hold) break;
            }
        }
    }
}

// Describes each draw call as one item of the composite order. The source pointer is not owning,
// so the item is good only as long as the panel keeps that draw call.
void DrawItems(std::vector<engine::DrawItem>& out) {
    for (UIPanel* p : UIPanel::EnabledPanels()) {
        for (const auto& dc : p->drawCalls()) {
            engine::DrawItem item;
            item.kind = engine::DrawItem::Kind::DrawCall;
            item.source = dc.get();
            item.renderQueue = dc->renderQueue();
            const int layer = engine::SortingLayer::NameToID(dc->sortingLayerName());
            // A layer name that has no ID gives a negative number and is treated as layer ID 0.
            item.sortingLayerValue = engine::SortingLayer::GetLayerValueFromID(layer < 0 ? 0 : layer);
            item.sortingOrder = dc->sortingOrder();
            item.creationOrder = dc->creationOrder();
            item.name = p->gameObject() != nullptr ? p->gameObject()->name() : std::string();
            // The name lists the panel's object and then the widgets merged into the draw call,
            // for example "Window [Icon, Title]".
            item.name += " [";
            for (size_t i = 0; i < dc->widgets().size(); ++i) {
                if (i != 0) item.name += ", ";
                const UIWidget* w = dc->widgets()[i];
                item.name += w->gameObject() != nullptr ? w->gameObject()->name() : std::string("?");
            }
            item.name += "]";
            out.push_back(std::move(item));
        }
    }
}

// The value itself is not used; its initialiser is what registers the hooks, once, during static
// initialisation. Removing the constant would stop panels from being rebuilt and drawn.
const bool kHooks = [] {
    engine::Graphics::AddRenderHook(engine::RenderStage::Prepare, PrepareStage);
    engine::Graphics::AddRenderHook(engine::RenderStage::Draw, DrawStage);
    engine::Graphics::AddDrawSource(DrawItems);
    // The font material sits in a function-local static, which would otherwise hold it until after
    // the engine has shut down.
    engine::Engine::AddShutdownListener([] { FontMaterial().reset(); });
    return true;
}();

// The region is centre x, centre y, width, height. The corners come out in the order (min x, min
// y), (min x, max y), (max x, max y), (max x, min y). A region of {10, 0, 100, 40} spans x from
// -40 to 60 and y from -20 to 20. Without an object the corners stay in local space.
std::array<engine::Vector3, 4> CornersOf(const engine::GameObject* go, engine::Vector4 region) {
    const float x0 = region.x - region.z / 2.0f;
    const float x1 = region.x + region.z / 2.0f;
    const float y0 = region.y - region.w / 2.0f;
    const float y1 = region.y + region.w / 2.0f;
    std::array<engine::Vector3, 4> c{engine::Vector3{x0, y0, 0.0f}, engine::Vector3{x0, y1, 0.0f}, engine::Vector3{x1, y1, 0.0f},
                                     engine::Vector3{x1, y0, 0.0f}};
    if (go != nullptr) {
        const engine::Vector3 origin = go->position();
        const engine::Quaternion rotation = go->rotation();
        const engine::Vector3 scale = go->lossyScale();
        // Scale comes first, then rotation, then translation; another order would skew or misplace
        // corners of a scaled and rotated object.
        for (auto& p : c) p = origin + rotation * engine::Vector3::Scale(scale, p);
    }
    return c;
}

}  // namespace

// ---- UIWidget ----

UIWidget::UIWidget(const UIWidget& other)
    : engine::GameBehaviour(other),
      excludeFromBounds(other.excludeFromBounds),
      hideIfOffScreen(other.hideIfOffScreen),
      depth_(other.depth_),
      width_(other.width_),
      height_(other.height_),
      color_(other.color_),
      material_(other.material_),
      shader_(other.shader_),
      pivot_(other.pivot_) {}

// The counter goes up even without a panel, while the dirty mark needs one. A widget that joins a
// panel later is covered by AddWidget, which marks the panel itself.
void UIWidget::MarkAsChanged() {
    ++changes_;
    if (panel_ != nullptr) panel_->SetDirty();
}

void UIWidget::set_material(std::shared_ptr<engine::Material> material) {
    material_ = std::move(material);
    MarkAsChanged();
}

// The widget's own shader wins over that of its material. BuildDrawCalls uses this result, so an
// override also splits the widget from neighbours that share the material.
std::shared_ptr<engine::Shader> UIWidget::shader() const {
    if (shader_) return shader_;
    if (auto m = material()) return m->shader();
    return nullptr;
}

void UIWidget::set_shader(std::shared_ptr<engine::Shader> shader) {
    shader_ = std::move(shader);
    MarkAsChanged();
}

// The raw pointer can outlive its draw call, so the weak reference is tested before the pointer is
// dereferenced. The last test covers a draw call that something still holds after it was
// destroyed.
UIDrawCall* UIWidget::drawCall() const {
    if (drawCallPtr_ == nullptr || drawCall_.expired() || drawCallPtr_->IsDestroyed()) return nullptr;
    return drawCallPtr_;
}

std::array<engine::Vector3, 4> UIWidget::worldCorners() const {
    const float w = static_cast<float>(width_);
    const float h = static_cast<float>(height_);
    // The pivot is a fraction of the size and sits at the local origin, so the centre lies (0.5 -
    // pivot) sizes away. With width 100, a pivot x of 0 puts the centre at 50 and the edges at 0
    // and 100.
    return CornersOf(gameObject(), {(0.5f - pivot_.x) * w, (0.5f - pivot_.y) * h, w, h});
}

void UIWidget::set_pivotOffset(engine::Vector2 pivot) {
    if (pivot == pivot_) return;
    pivot_ = pivot;
    MarkAsChanged();
}

// Brings the registration in line with the hierarchy and can be called at any time: when nothing
// changed it returns early. A disabled widget wants no panel, and a panel that is found but not
// active counts as none. The old panel lets go before the new one takes over, so the widget is
// never in two lists.
void UIWidget::AssignPanel() {
    UIPanel* wanted = isActiveAndEnabled() ? UIPanel::Find(gameObject()) : nullptr;
    if (wanted != nullptr && !wanted->isActiveAndEnabled()) wanted = nullptr;
    if (wanted == panel_) return;
    if (panel_ != nullptr) panel_->RemoveWidget(this);
    panel_ = wanted;
    drawCall_.reset();
    if (panel_ != nullptr) panel_->AddWidget(this);
}

void UIWidget::OnEnable() { AssignPanel(); }

void UIWidget::OnDisable() {
    if (panel_ != nullptr) panel_->RemoveWidget(this);
    panel_ = nullptr;
    drawCall_.reset();
}

void UIWidget::OnTransformParentChanged() { AssignPanel(); }

void UIWidget::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "depth", depth_);
    // Width and height start from the current values and go through the setters, so that the lower
    // bounds apply to loaded sizes too.
    int w = width_;
    int h = height_;
    context.Read(fields, "width", w);
    context.Read(fields, "height", h);
    set_width(w);
    set_height(h);
    color_ = ReadColor(fields, "color", context, color_);
    // A separate "alpha" field overrides the fourth number of "color": [1, 1, 1, 0.5] with an
    // alpha of 0.8 ends at 0.8. Without the field the colour's own alpha stays, so it has to be
    // read after the colour.
    float a = color_.a;
    context.Read(fields, "alpha", a);
    color_.a = a;
    std::vector<float> pivot;
    context.Read(fields, "pivot", pivot);
    if (!pivot.empty()) {
        if (pivot.size() != 2) context.Fail("pivot", "a pivot needs 2 numbers");
        pivot_ = {pivot[0], pivot[1]};
    }
}

// The depth decides both the place in the drawing order and which widgets are neighbours that can
// merge, so a new value needs a rebuild. An equal value is dropped to spare one.
void UIWidget::set_depth(int depth) {
    if (depth_ == depth) return;
    depth_ = depth;
    MarkAsChanged();
}

void UIWidget::set_width(int width) {
    // The largest of the three wins, so the size is never negative nor below the minimum: a width
    // of -5 with a minimum of 20 gives 20.
    width_ = std::max({0, minWidth(), width});
    MarkAsChanged();
    if (autoResizeAverageArea) ResizeTableAverageArea();
}

void UIWidget::set_height(int height) {
    height_ = std::max({0, minHeight(), height});
    MarkAsChanged();
    if (autoResizeAverageArea) ResizeTableAverageArea();
}

void UIWidget::set_color(engine::Color color) {
    color_ = color;
    MarkAsChanged();
}

void UIWidget::set_alpha(float alpha) {
    color_.a = alpha;
    MarkAsChanged();
}

// Multiplies the widget's alpha by that of each panel on the way to the root, including one on the
// widget's own object. A widget at 0.8 under two nested panels at 0.5 gives 0.8 * 0.5 * 0.5 = 0.2.
float UIWidget::finalAlpha() const {
    float a = color_.a;
    for (const engine::GameObject* o = gameObject(); o != nullptr; o = o->parent()) {
        for (const auto& c : o->components()) {
            if (const auto* p = dynamic_cast<const UIPanel*>(c.get())) a *= p->alpha();
        }
    }
    return a;
}

// A widget that is not registered, for instance because it is disabled, still gets an answer from
// the hierarchy. A result from here therefore does not mean that the panel has the widget in its
// list.
UIPanel* UIWidget::panel() const {
    if (panel_ != nullptr) return panel_;
    if (gameObject() == nullptr) return nullptr;
    return gameObject()->GetComponentInParent<UIPanel>().get();
}

// Rectangle in the panel's space, or the root's if there is no panel. It is built from summed
// local positions, so rotation and scale do not count. At x 10 with width 40 and pivot 0.5 it runs
// from -10 to 30.
engine::Rect UIWidget::localRect() const {
    engine::Vector3 pos{};
    if (UIPanel* p = panel(); p != nullptr && gameObject() != nullptr) {
        pos = UIToolkit::RelativePosition(*gameObject(), p->gameObject());
    } else if (gameObject() != nullptr) {
        pos = UIToolkit::RelativePosition(*gameObject(), nullptr);
    }
    const float w = static_cast<float>(width_);
    const float h = static_cast<float>(height_);
    return {pos.x - pivot_.x * w, pos.y - pivot_.y * h, w, h};
}

bool UIWidget::isVisible() const {
    if (gameObject() == nullptr || !gameObject()->activeInHierarchy()) return false;
    UIPanel* p = panel();
    if (p == nullptr || p->clipping() == Clipping::None) return true;
    const engine::Rect r = localRect();
    const engine::Rect clip = p->finalClipRect();
    // Overlap test that includes the edges: with a clip from 0 to 100, a widget that starts
    // exactly at 100 still counts as visible.
    return r.x <= clip.xMax() && r.xMax() >= clip.x && r.y <= clip.yMax() && r.yMax() >= clip.y;
}

// ---- UIPanel ----

UIPanel::UIPanel(const UIPanel& other)
    : engine::GameBehaviour(other),
      startingRenderQueue(other.startingRenderQueue),
      useSortingOrder(other.useSortingOrder),
      sortingOrder(other.sortingOrder),
      sortingLayerName(other.sortingLayerName),
      clipSoftness(other.clipSoftness),
      depth_(other.depth_),
      renderQueue_(other.renderQueue_),
      alpha_(other.alpha_),
      clipping_(other.clipping_),
      clipRegion_(other.clipRegion_),
      clipOffset_(other.clipOffset_) {}

void UIPanel::OnEnable() {
    enableOrder_ = ++g_enableCounter;
    Panels().push_back(this);
    dirty_ = true;
    // Widgets that woke before this panel, or that belonged to a panel further up.
    if (gameObject() == nullptr) return;
    // Inactive widgets are passed over, as their own OnEnable assigns them later. The panel must
    // already be active and enabled here, or AssignPanel would refuse it.
    for (const auto& w : gameObject()->GetComponentsInChildren<UIWidget>(false)) {
        if (w->isActiveAndEnabled()) w->AssignPanel();
    }
}

// The panel leaves the shared list first and lets its widgets go before it looks for new homes for
// them, so nothing done in the last step can reach back into this panel's old lists.
void UIPanel::OnDisable() {
    std::erase(Panels(), this);
    // The copy is needed because widgets_ is emptied below while the last loop still has to visit
    // the same widgets.
    auto widgets = widgets_;
    for (UIWidget* w : widgets) {
        // The link is cut directly instead of through RemoveWidget. With panel_ already null, the
        // later AssignPanel has no old panel to sign off from.
        w->panel_ = nullptr;
        w->drawCall_.reset();
    }
    widgets_.clear();
    for (auto& dc : drawCalls_) {
        // The material is the draw call's own copy, made in its constructor, so it goes together
        // with the draw call. The widget's base material is left alone.
        if (dc->material_) engine::DestroyImmediate(dc->material_.get());
        engine::DestroyImmediate(dc.get());
    }
    drawCalls_.clear();
    // Widgets below that now fall to a panel further up.
    for (UIWidget* w : widgets) {
        if (engine::Object::IsAlive(w) && w->isActiveAndEnabled()) w->AssignPanel();
    }
}

void UIPanel::AddWidget(UIWidget* widget) {
    // Keeps each widget in the list once, since BuildDrawCalls would otherwise put it into the
    // draw calls twice.
    if (std::find(widgets_.begin(), widgets_.end(), widget) == widgets_.end()) widgets_.push_back(widget);
    dirty_ = true;
}

void UIPanel::RemoveWidget(UIWidget* widget) {
    std::erase(widgets_, widget);
    // The existing draw calls drop the widget at once instead of at the next rebuild. Otherwise
    // the draw stage and the item names would still read a pointer to a widget that has left and
    // may be gone.
    for (auto& dc : drawCalls_) std::erase(dc->widgets_, widget);
    dirty_ = true;
}

// Reorders the stored list itself, while BuildDrawCalls sorts a copy. Widgets of equal depth keep
// their relative order, and that order then also decides ties in later rebuilds.
void UIPanel::SortWidgets() {
    std::stable_sort(widgets_.begin(), widgets_.end(), [](UIWidget* a, UIWidget* b) { return a->depth() < b->depth(); });
}

// Rebuilds right away, for callers that need the draw calls before the next prepare stage.
// BuildDrawCalls clears the dirty mark set here.
void UIPanel::Refresh() {
    SetDirty();
    RebuildAllDrawCalls();
}

// Only this panel's draw calls are rebuilt, but the queues of every enabled panel are renumbered:
// automatic numbers run on from panel to panel, so one more draw call here shifts those behind it.
void UIPanel::RebuildAllDrawCalls() {
    BuildDrawCalls();
    RenumberQueues();
}

void UIPanel::BuildDrawCalls() {
    // Cleared before the work starts, so a change reported while the geometry is being updated
    // marks the panel dirty again and is picked up by the next pass.
    dirty_ = false;
    ++rebuilds_;
    std::vector<UIWidget*> order = widgets_;
    // Drawing order is by rising depth, with ties in list order. Only direct neighbours in this
    // order merge: materials A, A, B, A give three draw calls, because pulling the last A forward
    // would draw it beneath B.
    std::stable_sort(order.begin(), order.end(), [](UIWidget* a, UIWidget* b) { return a->depth() < b->depth(); });
    std::vector<std::shared_ptr<UIDrawCall>> old = std::move(drawCalls_);
    drawCalls_.clear();
    size_t reuse = 0;
    UIDrawCall* current = nullptr;
    for (UIWidget* w : order) {
        // Reset before the skips below, so a widget left out of this build reports no draw call
        // instead of its former one.
        w->drawCall_.reset();
        if (!w->isActiveAndEnabled()) continue;
        if (w->hideIfOffScreen && !w->isVisible()) continue;
        // A widget without geometry is skipped before its material is looked at, so it neither
        // opens a draw call nor splits its neighbours.
        if (w->UpdateGeometry() <= 0) continue;
        auto material = w->material();
        auto texture = w->mainTexture();
        auto shader = w->shader();
        if (current == nullptr || !current->Matches(material.get(), texture.get(), shader.get())) {
            std::shared_ptr<UIDrawCall> dc;
            // Keep the draw call (and its material copy) of the same place when it draws the same.
            if (reuse < old.size() && old[reuse] && old[reuse]->Matches(material.get(), texture.get(), shader.get())) {
                dc = std::move(old[reuse]);
            } else {
                dc = std::make_shared<UIDrawCall>(this, material, texture, shader);
                // The callback comes from the first widget of a new draw call. Widgets merged in
                // later do not add theirs, and a reused draw call keeps the one it has.
                dc->onRenderQueueChanged_ = w->onRenderQueueChanged;
            }
            ++reuse;
            // A reused draw call still lists the widgets of the last build, which would show up
            // twice without this.
            dc->widgets_.clear();
            dc->depthStart_ = w->depth();
            drawCalls_.push_back(dc);
            current = dc.get();
        }
        current->widgets_.push_back(w);
        current->depthEnd_ = w->depth();
        w->drawCall_ = current->weak_from_this();
        w->drawCallPtr_ = current;
    }
    for (auto& dc : old) {
        // Entries that were reused have been moved out and are null; what remains here has no
        // place in the new list.
        if (!dc) continue;
        if (dc->material_) engine::DestroyImmediate(dc->material_.get());
        engine::DestroyImmediate(dc.get());
    }
}

// Automatic panels share one counter starting at 3000, in drawing order: with two and then one
// draw calls they get 3000, 3001 and 3002. StartAt counts up from the panel's own start, so 3100
// gives 3100, 3101, and Explicit gives all its draw calls the same number. Neither of these two
// moves the shared counter.
void UIPanel::RenumberQueues() {
    int automatic = 3000;
    for (UIPanel* p : EnabledPanels()) {
        const int order = p->useSortingOrder ? p->sortingOrder : 0;
        const std::string layer = p->useSortingOrder ? p->sortingLayerName : std::string();
        for (size_t i = 0; i < p->drawCalls_.size(); ++i) {
            int queue = p->startingRenderQueue;
            switch (p->renderQueue_) {
                case RenderQueue::Automatic:
                    // Writes the assigned number back, so in this mode a start value set from
                    // outside is overwritten as soon as the panel has a draw call.
                    if (i == 0) p->startingRenderQueue = automatic;
                    queue = automatic++;
                    break;
                case RenderQueue::StartAt: queue = p->startingRenderQueue + static_cast<int>(i); break;
                case RenderQueue::Explicit: queue = p->startingRenderQueue; break;
            }
            p->drawCalls_[i]->SetQueue(queue, order, layer);
        }
    }
}

// Sorted by depth, then by the order of enabling. Returned by value, so callers can enable or
// disable panels while walking the result.
std::vector<UIPanel*> UIPanel::EnabledPanels() {
    std::vector<UIPanel*> panels = Panels();
    std::stable_sort(panels.begin(), panels.end(), [](UIPanel* a, UIPanel* b) {
        if (a->depth_ != b->depth_) return a->depth_ < b->depth_;
        return a->enableOrder_ < b->enableOrder_;
    });
    return panels;
}

// Counts this panel and each panel above it that clips. It comes to 2 for a clipping panel inside
// a plain one inside another clipping one.
int UIPanel::clipCount() const {
    int count = 0;
    for (const UIPanel* p = this; p != nullptr; p = p->parentPanel()) {
        if (p->clipping_ != Clipping::None) ++count;
    }
    return count;
}

// Centre and size, not corner and size. A panel without clipping reports the root's manual size,
// or the screen size if there is no root, centred on the origin.
engine::Vector4 UIPanel::finalClipRegion() const {
    if (clipping_ != Clipping::None) {
        return {clipRegion_.x + clipOffset_.x, clipRegion_.y + clipOffset_.y, clipRegion_.z, clipRegion_.w};
    }
    const UIRoot* root = UIRoot::Find(gameObject());
    if (root != nullptr) return {0.0f, 0.0f, static_cast<float>(root->manualWidth), static_cast<float>(root->manualHeight)};
    return {0.0f, 0.0f, static_cast<float>(engine::Screen::width()), static_cast<float>(engine::Screen::height())};
}

std::array<engine::Vector3, 4> UIPanel::worldCorners() const {
    if (clipping_ == Clipping::None) {
        // Without clipping the region is measured from the root, so the root's transform has to be
        // applied, not the panel's own.
        if (const UIRoot* root = UIRoot::Find(gameObject())) return CornersOf(root->gameObject(), finalClipRegion());
    }
    return CornersOf(gameObject(), finalClipRegion());
}

UIPanel* UIPanel::parentPanel() const {
    const engine::GameObject* go = gameObject();
    if (go == nullptr || go->parent() == nullptr) return nullptr;
    // The search begins one level up because Find also looks at the object it is given and would
    // return this very panel.
    return Find(go->parent());
}

UIPanel* UIPanel::Find(const engine::GameObject* go) {
    for (const engine::GameObject* o = go; o != nullptr; o = o->parent()) {
        if (auto p = o->GetComponent<UIPanel>()) return p.get();
    }
    return nullptr;
}

// ---- UIDrawCall ----

UIDrawCall::UIDrawCall(UIPanel* panel, std::shared_ptr<engine::Material> baseMaterial, std::shared_ptr<engine::Texture> texture,
                       std::shared_ptr<engine::Shader> shader)
    : engine::Object("UIDrawCall"),
      panel_(panel),
      baseMaterial_(std::move(baseMaterial)),
      texture_(std::move(texture)),
      shader_(std::move(shader)),
      creation_(engine::Graphics::NextCreationOrder()) {
    // The draw call works on a copy, because its queue, shader and texture differ from those of
    // other draw calls; setting them on the base material would change each widget that shares it.
    if (baseMaterial_) {
        material_ = std::make_shared<engine::Material>(*baseMaterial_);
        if (shader_ && shader_ != material_->shader()) material_->set_shader(shader_);
    } else {
        material_ = std::make_shared<engine::Material>(shader_ ? shader_ : DefaultShader(), "UIDrawCall");
    }
    material_->set_name(material_->name() + " (UIDrawCall)");
    if (texture_) material_->SetTexture(engine::PropertyToID("_MainTex"), texture_);
    material_->set_hideFlags(engine::HideFlags::DontSaveInEditor | engine::HideFlags::DontSaveInBuild);
}

// Compares identity, not content, and uses the base material because the copy is unique to this
// draw call. Two null pointers match, so widgets without a material can merge as well.
bool UIDrawCall::Matches(const engine::Material* m, const engine::Texture* t, const engine::Shader* s) const {
    return baseMaterial_.get() == m && texture_.get() == t && shader_.get() == s;
}

void UIDrawCall::SetQueue(int queue, int order, const std::string& layer) {
    // Has to be worked out before renderQueue_ is overwritten. The order and layer are stored on
    // each call, but only a new queue number triggers the callback.
    const bool changed = queue != renderQueue_;
    renderQueue_ = queue;
    sortingOrder_ = order;
    sortingLayerName_ = layer;
    if (material_ && material_->renderQueue() != queue) material_->set_renderQueue(queue);
    if (changed && onRenderQueueChanged_) {
        // A copy: the callback may clear itself.
        auto callback = onRenderQueueChanged_;
        callback(queue);
    }
}

// ---- UIRoot ----

void UIRoot::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "manualWidth", manualWidth);
    context.Read(fields, "manualHeight", manualHeight);
}

UIRoot* UIRoot::Find(const engine::GameObject* go) {
    for (const engine::GameObject* o = go; o != nullptr; o = o->parent()) {
        if (auto r = o->GetComponent<UIRoot>()) return r.get();
    }
    return nullptr;
}

void UIPanel::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "depth", depth_);
    context.Read(fields, "useSortingOrder", useSortingOrder);
    context.Read(fields, "sortingOrder", sortingOrder);
    context.Read(fields, "sortingLayerName", sortingLayerName);
    int mode = static_cast<int>(renderQueue_);
    context.Read(fields, "renderQueue", mode);
    // The range is checked on the plain int, before the cast, so the switch in RenumberQueues only
    // meets modes it handles. "clipping" below follows the same pattern.
    if (mode < 0 || mode > 2) context.Fail("renderQueue", "the render-queue mode is 0, 1 or 2");
    renderQueue_ = static_cast<RenderQueue>(mode);
    context.Read(fields, "startingRenderQueue", startingRenderQueue);
    context.Read(fields, "alpha", alpha_);
    int clip = static_cast<int>(clipping_);
    context.Read(fields, "clipping", clip);
    if (clip < 0 || clip > 1) context.Fail("clipping", "clipping is 0 (none) or 1 (soft clip)");
    clipping_ = static_cast<Clipping>(clip);
    std::vector<float> region;
    context.Read(fields, "clipRegion", region);
    if (!region.empty()) {
        if (region.size() != 4) context.Fail("clipRegion", "a clip region needs 4 numbers");
        clipRegion_ = {region[0], region[1], region[2], region[3]};
    }
    std::vector<float> offset;
    context.Read(fields, "clipOffset", offset);
    if (!offset.empty()) {
        if (offset.size() != 2) context.Fail("clipOffset", "a clip offset needs 2 numbers");
        clipOffset_ = {offset[0], offset[1]};
    }
}

// Listeners are told after the new offset is stored, and only when it differs, so a listener that
// sets the same offset again does not loop.
void UIPanel::set_clipOffset(engine::Vector2 offset) {
    if (offset == clipOffset_) return;
    clipOffset_ = offset;
    onClipMove(this);
}

// Turns centre and size into minimum corner and size: a region of {0, 0, 200, 100} with an offset
// of (10, 0) gives x -90, y -50, width 200, height 100. It does not look at the clipping mode;
// isVisible tests that first.
engine::Rect UIPanel::finalClipRect() const {
    return {clipRegion_.x + clipOffset_.x - clipRegion_.z / 2.0f, clipRegion_.y + clipOffset_.y - clipRegion_.w / 2.0f,
            clipRegion_.z, clipRegion_.w};
}

// Draws on an object search instead of the registration list, and leaves panels of equal depth in
// the order found, whereas EnabledPanels breaks such ties by enable order.
std::vector<UIPanel*> UIPanel::SortedPanels() {
    auto panels = engine::FindObjectsOfType<UIPanel>();
    std::stable_sort(panels.begin(), panels.end(), [](UIPanel* a, UIPanel* b) { return a->depth() < b->depth(); });
    return panels;
}

// ---- UIAtlas ----

void UIAtlas::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto t = fields.find("texture"); t != fields.end()) texture = context.ResolveAsset<engine::Texture2D>(*t);
    context.Read(fields, "textureWidth", textureWidth);
    context.Read(fields, "textureHeight", textureHeight);
    context.Read(fields, "pixelSize", pixelSize);
    // The declared size is required even when a texture is given, because atlasWidth and
    // atlasHeight fall back on it once the texture is missing or destroyed.
    if (textureWidth <= 0 || textureHeight <= 0) context.Fail("textureWidth", "the atlas texture needs a size above 0");
    auto it = fields.find("sprites");
    if (it == fields.end()) return;
    if (!it->is_array()) context.Fail("sprites", "sprites must be an array");
    for (const auto& s : *it) {
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string()) {
            context.FailAt(s, "a sprite needs a \"name\"");
        }
        Sprite sprite;
        sprite.name = s["name"].get<std::string>();
        context.Read(s, "x", sprite.x);
        context.Read(s, "y", sprite.y);
        context.Read(s, "width", sprite.width);
        context.Read(s, "height", sprite.height);
        std::vector<int> border;
        context.Read(s, "border", border);
        if (!border.empty()) {
            if (border.size() != 4) context.FailAt(s, "a border needs 4 numbers (left, right, top, bottom)");
            sprite.borderLeft = border[0];
            sprite.borderRight = border[1];
            sprite.borderTop = border[2];
            sprite.borderBottom = border[3];
        }
        sprites.push_back(std::move(sprite));
    }
}

int UIAtlas::atlasWidth() const { return texture && !texture->IsDestroyed() ? texture->width() : textureWidth; }
int UIAtlas::atlasHeight() const { return texture && !texture->IsDestroyed() ? texture->height() : textureHeight; }

// With duplicate names the first entry wins. The result points into the sprites vector, so it must
// not be kept across a change to that list.
const UIAtlas::Sprite* UIAtlas::GetSprite(const std::string& name) const {
    for (const auto& s : sprites) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Made on first use and again after it was destroyed. Callers share one material object, which
// matters because Matches compares materials by identity.
std::shared_ptr<engine::Material> UIAtlas::spriteMaterial() const {
    if (!material_ || material_->IsDestroyed()) {
        material_ = std::make_shared<engine::Material>(DefaultShader(), gameObject() != nullptr ? gameObject()->name() : "UIAtlas");
    }
    static const int kMainTex = engine::PropertyToID("_MainTex");
    // Checked on each call, so a texture replaced after the material was made still reaches it.
    if (material_->GetTexture(kMainTex) != texture) material_->SetTexture(kMainTex, texture);
    return material_;
}

// A material set on the sprite itself comes before the atlas's. The base version is called by its
// qualified name, since a plain call would end up here again.
std::shared_ptr<engine::Material> UISprite::material() const {
    if (auto m = UIWidget::material()) return m;
    UIAtlas* a = atlas();
    return a != nullptr ? a->spriteMaterial() : nullptr;
}

// The geometry goes into a temporary that is thrown away; only the number of vertices is returned.
int UISprite::FillGeometry() const {
    UIGeometry g;
    OnFill(g);
    return static_cast<int>(g.verts.size());
}

std::shared_ptr<engine::Material> UILabel::material() const {
    if (auto m = UIWidget::material()) return m;
    auto& font = FontMaterial();
    // The variable is a reference to the shared slot, so the material made here also serves the
    // other labels that have none of their own.
    if (!font || font->IsDestroyed()) font = std::make_shared<engine::Material>(DefaultShader(), "UIFont");
    return font;
}

int UILabel::FillGeometry() const {
    UIGeometry g;
    OnFill(g);
    return static_cast<int>(g.verts.size());
}

// ---- UISprite ----

void UISprite::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UIWidget::Deserialize(fields, context);
    if (auto it = fields.find("atlas"); it != fields.end() && !it->is_null()) {
        // Two forms are accepted: an object with "$asset" names another template, whose tree is
        // searched for an atlas, while anything else is resolved as a reference to a component.
        if (it->is_object() && it->contains("$asset")) {
            auto root = context.ResolveAsset<engine::GameObject>(*it);
            auto atlas = root ? root->GetComponentInChildren<UIAtlas>() : nullptr;
            if (!atlas) context.Fail("atlas", "the referenced template carries no UIAtlas");
            // set_atlas keeps only a raw pointer and a weak reference, so the sprite must hold the
            // loaded template itself or its atlas could vanish.
            atlasOwner_ = root;
            set_atlas(atlas.get());
        } else {
            set_atlas(context.ResolveComponent<UIAtlas>(*it));
        }
    }
    context.Read(fields, "spriteName", spriteName_);
    int t = static_cast<int>(type);
    context.Read(fields, "type", t);
    if (t < 0 || t > 5) context.Fail("type", "the sprite type is 0 to 5");
    type = static_cast<Type>(t);
    int f = static_cast<int>(flip);
    context.Read(fields, "flip", f);
    if (f < 0 || f > 3) context.Fail("flip", "the flip is 0 to 3");
    flip = static_cast<Flip>(f);
    int dir = static_cast<int>(fillDirection);
    context.Read(fields, "fillDirection", dir);
    if (dir < 0 || dir > 1) context.Fail("fillDirection", "the fill direction is 0 (horizontal) or 1 (vertical)");
    fillDirection = static_cast<FillDirection>(dir);
    context.Read(fields, "invert", invert);
    const auto readVector = [&](const char* field, engine::Vector2& out) {
        std::vector<float> v;
        context.Read(fields, field, v);
        if (v.empty()) return;
        if (v.size() != 2) context.Fail(field, "expected two numbers");
        out = {v[0], v[1]};
    };
    readVector("modifyClipReduceSize", mModifyClipReduceSize);
    readVector("modifyClipOffset", mModifyClipOffset);
    context.Read(fields, "isMulitLanguage", mIsMulitLanguage);
    context.Read(fields, "isMulitLanguageSnap", mIsMulitLanguageSnap);
    context.Read(fields, "mulitLanguageList", mMulitLanguageList);
    context.Read(fields, "commonSupLang", mCommonSupLang);
    // The two lists belong together entry by entry, so a difference in length is rejected while
    // loading.
    if (mMulitLanguageList.size() != mCommonSupLang.size()) {
        context.Fail("mulitLanguageList", "the picture list and the language list must be as long as each other");
    }
    context.Read(fields, "usePresetSprite", mUsePresetSprite);
    int preset = static_cast<int>(mPresetSprite);
    context.Read(fields, "presetSprite", preset);
    if (preset < 0 || preset > 14) context.Fail("presetSprite", "the preset sprite is 0 to 14");
    mPresetSprite = static_cast<PresetSprite>(preset);
    float fill = fillAmount_;
    context.Read(fields, "fillAmount", fill);
    // Goes through the setter so that loaded values are clamped as well.
    set_fillAmount(fill);
}

void UISprite::RemapReferences(const engine::InstanceMap& map) {
    // atlas_ is a bare pointer, so it is only passed to the map while the weak reference shows
    // that the atlas still exists.
    if (atlas_ != nullptr && !atlasRef_.expired()) set_atlas(map.Map(atlas_));
}

// Tells two cases apart: lock() fails once the atlas is freed, and IsDestroyed catches one that
// was destroyed but is still held somewhere. Other methods should come through here rather than
// read atlas_.
UIAtlas* UISprite::atlas() const {
    auto alive = atlasRef_.lock();
    if (!alive || alive->IsDestroyed()) return nullptr;
    return atlas_;
}

void UISprite::set_atlas(UIAtlas* atlas) {
    atlas_ = atlas;
    // Pointer and weak reference must change together, because atlas() judges the first by the
    // second. The sprite does not keep the atlas alive through either.
    atlasRef_ = atlas ? atlas->weak_from_this() : std::weak_ptr<engine::Object>();
    MarkAsChanged();
}

void UISprite::set_spriteName(std::string name) {
    spriteName_ = std::move(name);
    MarkAsChanged();
}

void UISprite::set_fillAmount(float amount) {
    fillAmount_ = std::clamp(amount, 0.0f, 1.0f);
    MarkAsChanged();
}

// Takes the sprite's size as listed in the atlas. Without an atlas or a matching name the size
// stays as it is, and the setters still enforce the minimum.
void UISprite::MakePixelPerfect() {
    UIAtlas* a = atlas();
    if (a == nullptr) return;
    if (const auto* s = a->GetSprite(spriteName_)) {
        set_width(s->width);
        set_height(s->height);
    }
}

// ---- UILabel ----

void UILabel::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UIWidget::Deserialize(fields, context);
    context.Read(fields, "text", text_);
    context.Read(fields, "supportEncoding", supportEncoding);
    context.Read(fields, "fontSize", fontSize);
    int effect = static_cast<int>(effectStyle);
    context.Read(fields, "effectStyle", effect);
    if (effect < 0 || effect > 10) context.Fail("effectStyle", "the effect is 0 to 10");
    effectStyle = static_cast<Effect>(effect);
    effectColor = ReadColor(fields, "effectColor", context, effectColor);
    std::vector<float> distance;
    context.Read(fields, "effectDistance", distance);
    if (!distance.empty()) {
        if (distance.size() != 2) context.Fail("effectDistance", "an effect distance needs 2 numbers");
        effectDistance = {distance[0], distance[1]};
    }
    context.Read(fields, "applyGradient", applyGradient);
    gradientTop = ReadColor(fields, "gradientTop", context, gradientTop);
    gradientBottom = ReadColor(fields, "gradientBottom", context, gradientBottom);
    mEffectColorDouble = ReadColor(fields, "effectColorDouble", context, mEffectColorDouble);
    mEffectShadowColor = ReadColor(fields, "effectShadowColor", context, mEffectShadowColor);
    // Copies n numbers to consecutive floats starting at out, so the target type must have its
    // components in a row from x onwards. An empty list leaves the target as it was.
    const auto readFloats = [&](const char* field, size_t n, float* out) {
        std::vector<float> v;
        context.Read(fields, field, v);
        if (v.empty()) return;
        if (v.size() != n) context.Fail(field, "expected " + std::to_string(n) + " numbers");
        std::copy(v.begin(), v.end(), out);
    };
    readFloats("doubleOutlineInOutSize", 2, &mDoubleOutlineInOutSize.x);
    readFloats("effectShadowDistance", 2, &mEffectShadowDistance.x);
    readFloats("customEffectDistance", 4, &mCustomEffectDistance.x);
    // The auto reference lets one helper serve the different preset enums. max is the highest
    // value allowed, so it has to be raised when an enum gains an entry.
    const auto readEnum = [&](const char* field, int max, auto& out) {
        int v = static_cast<int>(out);
        context.Read(fields, field, v);
        if (v < 0 || v > max) context.Fail(field, "the preset is 0 to " + std::to_string(max));
        out = static_cast<std::remove_reference_t<decltype(out)>>(v);
    };
    context.Read(fields, "usePresetFont", mUsePresetFont);
    readEnum("presetFont", 2, mPresetFont);
    context.Read(fields, "usePresetFontSize", mUsePresetFontSize);
    readEnum("presetFontSize", 11, mPresetFontSize);
    context.Read(fields, "usePresetColor", mUsePresetColor);
    readEnum("presetColor", 21, mPresetColor);
    auto it = fields.find("symbols");
    if (it != fields.end()) {
        if (!it->is_array()) context.Fail("symbols", "symbols must be an array");
        for (const auto& sym : *it) {
            if (!sym.is_object() || !sym.contains("sequence") || !sym["sequence"].is_string()) {
                context.FailAt(sym, "a symbol needs a \"sequence\"");
            }
            InlineSymbol symbol;
            symbol.sequence = sym["sequence"].get<std::string>();
            context.Read(sym, "width", symbol.width);
            context.Read(sym, "height", symbol.height);
            // The width serves as the default for the advance, so it has to be read first: a width
            // of 24 with no "advance" gives an advance of 24.
            symbol.advance = symbol.width;
            context.Read(sym, "advance", symbol.advance);
            symbols.push_back(std::move(symbol));
        }
    }
}

void UILabel::set_text(std::string text) {
    // Setting the same text again costs no rebuild, so callers may do it freely.
    if (text == text_) return;
    text_ = std::move(text);
    MarkAsChanged();
}

// Drops the tags that IsMarkup accepts and keeps other brackets as text. If b is such a tag,
// "a[b]c" gives "ac": at index 1 the closing bracket is found at 3, i is set to 3 and the loop
// moves on to 4. With encoding switched off the text comes back unchanged.
std::string UILabel::printedText() const {
    if (!supportEncoding) return text_;
    std::string out;
    out.reserve(text_.size());
    for (size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '[') {
            const size_t close = text_.find(']', i + 1);
            if (close != std::string::npos && IsMarkup(std::string_view(text_).substr(i + 1, close - i - 1))) {
                i = close;
                continue;
            }
        }
        // An opening bracket that starts no tag is copied alone and the scan goes on with the very
        // next character, so a real tag just behind it is still found.
        out.push_back(text_[i]);
    }
    return out;
}

// ---- UITexture ----

void UITexture::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UIWidget::Deserialize(fields, context);
    // Assigned directly and not through StoreTexture, so loading a template does not raise
    // OnTextureChanged.
    if (auto it = fields.find("mainTexture"); it != fields.end()) texture_ = context.ResolveAsset<engine::Texture2D>(*it);
    std::vector<float> uv;
    context.Read(fields, "uvRect", uv);
    if (!uv.empty()) {
        if (uv.size() != 4) context.Fail("uvRect", "a rectangle needs 4 numbers");
        uvRect = {uv[0], uv[1], uv[2], uv[3]};
    }
    context.Read(fields, "usePresetTexture", mUsePresetTexture);
    int preset = static_cast<int>(mPresetTexture);
    context.Read(fields, "presetTexture", preset);
    if (preset < 0 || preset > 3) context.Fail("presetTexture", "the preset texture is 0 to 3");
    mPresetTexture = static_cast<PresetTexture>(preset);
}

void UITexture::set_mainTexture(std::shared_ptr<engine::Texture> texture) { StoreTexture(std::move(texture)); }

// The new texture is stored and the panel marked before the callback runs, so a listener already
// sees the final state. An equal texture ends early and raises nothing.
void UITexture::StoreTexture(std::shared_ptr<engine::Texture> texture) {
    if (texture == texture_) return;
    texture_ = std::move(texture);
    MarkAsChanged();
    OnTextureChanged(this);
}

// Takes over the texture's own size, subject to the minimum in the setters. Without a texture the
// size is left alone.
void UITexture::MakePixelPerfect() {
    auto texture = mainTexture();
    if (!texture) return;
    set_width(texture->width());
    set_height(texture->height());
}

// ---- UIToolkit ----

void UIToolkit::SetActive(engine::GameObject* go, bool state) {
    if (!engine::Object::IsAlive(go)) return;
    go->SetActive(state);
    if (state) {
        // Comes after the activation because widgets get their panel in OnEnable; before that,
        // MarkAsChanged would have no panel to mark.
        for (const auto& w : go->GetComponentsInChildren<UIWidget>()) w->MarkAsChanged();
    }
}

// Sums local positions from go upwards and stops before the ancestor, whose own position is left
// out: 5 under a parent at 10 under an ancestor at 100 gives 15. Rotation and scale are ignored.
// If the ancestor is null or not on the way up, the sum runs through to the root.
engine::Vector3 UIToolkit::RelativePosition(const engine::GameObject& go, const engine::GameObject* ancestor) {
    engine::Vector3 pos{};
    for (const engine::GameObject* o = &go; o != nullptr && o != ancestor; o = o->parent()) pos = pos + o->localPosition;
    return pos;
}

}  // namespace uikit
