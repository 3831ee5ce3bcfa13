#include "uikit/Widgets.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace uikit {

namespace {

engine::Color ReadColor(const nlohmann::json& fields, std::string_view field, engine::TemplateContext& context,
                        engine::Color fallback) {
    std::vector<float> c;
    context.Read(fields, field, c);
    if (c.empty()) return fallback;
    if (c.size() != 3 && c.size() != 4) context.Fail(field, "a colour needs 3 or 4 numbers");
    return {c[0], c[1], c[2], c.size() == 4 ? c[3] : 1.0f};
}

bool IsHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isxdigit(ch) != 0; });
}

// Markup inside brackets that the printer would not print.
bool IsMarkup(std::string_view tag) {
    if ((tag.size() == 6 || tag.size() == 8) && IsHex(tag)) return true;
    if (tag == "-") return true;
    std::string_view t = tag;
    if (!t.empty() && t.front() == '/') t.remove_prefix(1);
    if (t == "b" || t == "i" || t == "u" || t == "s" || t == "c" || t == "sub" || t == "sup" || t == "url") return true;
    return tag.rfind("url=", 0) == 0;
}

}  // namespace

// ---- UIWidget ----

void UIWidget::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "depth", depth_);
    int w = width_;
    int h = height_;
    context.Read(fields, "width", w);
    context.Read(fields, "height", h);
    set_width(w);
    set_height(h);
    color_ = ReadColor(fields, "color", context, color_);
    float a = color_.a;
    context.Read(fields, "alpha", a);
    color_.a = a;
}

void UIWidget::set_depth(int depth) {
    if (depth_ == depth) return;
    depth_ = depth;
    MarkAsChanged();
}

void UIWidget::set_width(int width) {
    width_ = std::max(0, width);
    MarkAsChanged();
}

void UIWidget::set_height(int height) {
    height_ = std::max(0, height);
    MarkAsChanged();
}

void UIWidget::set_color(engine::Color color) {
    color_ = color;
    MarkAsChanged();
}

void UIWidget::set_alpha(float alpha) {
    color_.a = alpha;
    MarkAsChanged();
}

float UIWidget::finalAlpha() const {
    float a = color_.a;
    for (const engine::GameObject* o = gameObject(); o != nullptr; o = o->parent()) {
        for (const auto& p : o->GetComponents<UIPanel>()) a *= p->alpha();
    }
    return a;
}

UIPanel* UIWidget::panel() const {
    if (gameObject() == nullptr) return nullptr;
    return gameObject()->GetComponentInParent<UIPanel>().get();
}

engine::Rect UIWidget::localRect() const {
    engine::Vector3 pos{};
    if (UIPanel* p = panel(); p != nullptr && gameObject() != nullptr) {
        pos = UIToolkit::RelativePosition(*gameObject(), p->gameObject());
    } else if (gameObject() != nullptr) {
        pos = UIToolkit::RelativePosition(*gameObject(), nullptr);
    }
    const float w = static_cast<float>(width_);
    const float h = static_cast<float>(height_);
    return {pos.x - w / 2.0f, pos.y - h / 2.0f, w, h};
}

bool UIWidget::isVisible() const {
    if (gameObject() == nullptr || !gameObject()->activeInHierarchy()) return false;
    UIPanel* p = panel();
    if (p == nullptr || p->clipping() == Clipping::None) return true;
    const engine::Rect r = localRect();
    const engine::Rect clip = p->finalClipRect();
    return r.x <= clip.xMax() && r.xMax() >= clip.x && r.y <= clip.yMax() && r.yMax() >= clip.y;
}

// ---- UIPanel ----

UIPanel::UIPanel(const UIPanel& other) = default;

void UIPanel::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "depth", depth_);
    int mode = static_cast<int>(renderQueue_);
    context.Read(fields, "renderQueue", mode);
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

void UIPanel::set_clipOffset(engine::Vector2 offset) {
    if (offset == clipOffset_) return;
    clipOffset_ = offset;
    onClipMove(this);
}

engine::Rect UIPanel::finalClipRect() const {
    return {clipRegion_.x + clipOffset_.x - clipRegion_.z / 2.0f, clipRegion_.y + clipOffset_.y - clipRegion_.w / 2.0f,
            clipRegion_.z, clipRegion_.w};
}

engine::Vector4 UIPanel::finalClipRegion() const {
    return {clipRegion_.x + clipOffset_.x, clipRegion_.y + clipOffset_.y, clipRegion_.z, clipRegion_.w};
}

std::vector<UIPanel*> UIPanel::SortedPanels() {
    auto panels = engine::FindObjectsOfType<UIPanel>();
    std::stable_sort(panels.begin(), panels.end(), [](UIPanel* a, UIPanel* b) { return a->depth() < b->depth(); });
    return panels;
}

// ---- UIAtlas ----

void UIAtlas::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    auto it = fields.find("sprites");
    if (it == fields.end()) return;
    if (!it->is_array()) context.Fail("sprites", "sprites must be an array");
    for (const auto& s : *it) {
        if (!s.is_object() || !s.contains("name") || !s["name"].is_string()) {
            context.FailAt(s, "a sprite needs a \"name\"");
        }
        Sprite sprite;
        sprite.name = s["name"].get<std::string>();
        context.Read(s, "width", sprite.width);
        context.Read(s, "height", sprite.height);
        sprites.push_back(std::move(sprite));
    }
}

const UIAtlas::Sprite* UIAtlas::GetSprite(const std::string& name) const {
    for (const auto& s : sprites) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// ---- UISprite ----

void UISprite::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UIWidget::Deserialize(fields, context);
    if (auto it = fields.find("atlas"); it != fields.end() && !it->is_null()) {
        if (it->is_object() && it->contains("$asset")) {
            auto root = context.ResolveAsset<engine::GameObject>(*it);
            auto atlas = root ? root->GetComponentInChildren<UIAtlas>() : nullptr;
            if (!atlas) context.Fail("atlas", "the referenced template carries no UIAtlas");
            atlasOwner_ = root;
            set_atlas(atlas.get());
        } else {
            set_atlas(context.ResolveComponent<UIAtlas>(*it));
        }
    }
    context.Read(fields, "spriteName", spriteName_);
    int t = static_cast<int>(type);
    context.Read(fields, "type", t);
    if (t < 0 || t > 3) context.Fail("type", "the sprite type is 0 to 3");
    type = static_cast<Type>(t);
    float fill = fillAmount_;
    context.Read(fields, "fillAmount", fill);
    set_fillAmount(fill);
}

void UISprite::RemapReferences(const engine::InstanceMap& map) {
    if (atlas_ != nullptr && !atlasRef_.expired()) set_atlas(map.Map(atlas_));
}

UIAtlas* UISprite::atlas() const {
    auto alive = atlasRef_.lock();
    if (!alive || alive->IsDestroyed()) return nullptr;
    return atlas_;
}

void UISprite::set_atlas(UIAtlas* atlas) {
    atlas_ = atlas;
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
    if (effect < 0 || effect > 3) context.Fail("effectStyle", "the effect is 0 to 3");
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
}

void UILabel::set_text(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    MarkAsChanged();
}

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
        out.push_back(text_[i]);
    }
    return out;
}

// ---- UITexture ----

void UITexture::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    UIWidget::Deserialize(fields, context);
    if (auto it = fields.find("mainTexture"); it != fields.end()) texture_ = context.ResolveAsset<engine::Texture2D>(*it);
    std::vector<float> uv;
    context.Read(fields, "uvRect", uv);
    if (!uv.empty()) {
        if (uv.size() != 4) context.Fail("uvRect", "a rectangle needs 4 numbers");
        uvRect = {uv[0], uv[1], uv[2], uv[3]};
    }
}

void UITexture::set_mainTexture(std::shared_ptr<engine::Texture2D> texture) {
    texture_ = std::move(texture);
    MarkAsChanged();
}

void UITexture::MakePixelPerfect() {
    if (!texture_) return;
    set_width(texture_->width());
    set_height(texture_->height());
}

// ---- UIToolkit ----

void UIToolkit::SetActive(engine::GameObject* go, bool state) {
    if (!engine::Object::IsAlive(go)) return;
    go->SetActive(state);
    if (state) {
        for (const auto& w : go->GetComponentsInChildren<UIWidget>()) w->MarkAsChanged();
    }
}

engine::Vector3 UIToolkit::RelativePosition(const engine::GameObject& go, const engine::GameObject* ancestor) {
    engine::Vector3 pos{};
    for (const engine::GameObject* o = &go; o != nullptr && o != ancestor; o = o->parent()) pos = pos + o->localPosition;
    return pos;
}

}  // namespace uikit
