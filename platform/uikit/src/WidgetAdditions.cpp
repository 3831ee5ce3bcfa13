// The widget members this app adds to the toolkit: grey drawing, colour without alpha, table
// spreading; the sprite's fills, clip window, per-language pictures and presets; the label's
// effects and presets; the texture widget's presets.

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/GameObject.h"
#include "uikit/Layout.h"
#include "uikit/TextPrinter.h"
#include "uikit/Widgets.h"

namespace uikit {

namespace {

// Falls back to a newly made shader of the same name when the lookup finds none, so a program that
// lacks the shader asset still gets something to assign.
std::shared_ptr<engine::Shader> NamedShader(const char* name) {
    if (auto s = engine::Shader::Find(name)) return s;
    return engine::Shader::Create({name, 1, true, 3000, {"_MainTex"}});
}

engine::Color WithAlpha(engine::Color c, float a) { return {c.r, c.g, c.b, c.a * a}; }

// Appends one quad with corners in the order bottom left, top left, top right, bottom right. The
// three arrays grow by four together, since an entry in one belongs to the same index in the
// others. Swapping u0 with u1, or v0 with v1, mirrors the picture without changing the vertex
// order.
void Quad(UIGeometry& g, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, engine::Color c) {
    g.verts.insert(g.verts.end(), {{x0, y0, 0.0f}, {x0, y1, 0.0f}, {x1, y1, 0.0f}, {x1, y0, 0.0f}});
    g.uvs.insert(g.uvs.end(), {{u0, v0}, {u0, v1}, {u1, v1}, {u1, v0}});
    g.cols.insert(g.cols.end(), {c, c, c, c});
}

// Texture rectangle from (u0, v0) at the bottom left to (u1, v1) at the top right. After a flip
// the first value may be the larger one, so code that cuts a piece out must interpolate rather
// than compare.
struct UvRect {
    float u0, v0, u1, v1;
};

}  // namespace

// ---- UIWidget ----

void UIWidget::set_isGray(bool gray) {
    // The shader is replaced only on a real change. Leaving grey selects the standard coloured
    // shader, not whichever shader the widget had before, so a custom shader must be set again
    // afterwards.
    if (gray == isGray_) return;
    isGray_ = gray;
    set_shader(NamedShader(gray ? kGrayShader : kColoredShader));
}

// Compares and replaces only red, green and blue; the alpha passed in is ignored and the current
// one kept, so a running fade is not disturbed.
void UIWidget::SetColorNoAlpha(engine::Color c) {
    const engine::Color now = color();
    if (now.r == c.r && now.g == c.g && now.b == c.b) return;
    set_color({c.r, c.g, c.b, now.a});
}

bool UIWidget::hasTable() const { return gameObject() != nullptr && gameObject()->GetComponent<UITable>() != nullptr; }

bool UIWidget::hasTableInPraent() const {
    return gameObject() != nullptr && gameObject()->GetComponentInParent<UITable>() != nullptr;
}

// Hands the widget's current size to a table on the same object and lays it out again. Nothing
// happens for an inactive object, or for a table that does not spread its cells by area. The area
// is stored before Reposition so that the layout can use the new size.
void UIWidget::ResizeTableAverageArea() {
    engine::GameObject* go = gameObject();
    if (go == nullptr || !go->activeInHierarchy()) return;
    auto table = go->GetComponent<UITable>();
    if (!table || !table->ifAverageByArea) return;
    table->averageArea = {static_cast<float>(width()), static_cast<float>(height())};
    table->Reposition();
}

// ---- UISprite: fills ----

float UISprite::pixelSize() const {
    UIAtlas* a = atlas();
    return a != nullptr ? a->pixelSize : 1.0f;
}

void UISprite::set_modifyClipReduceSize(engine::Vector2 value) {
    const engine::Vector2 d = value - mModifyClipReduceSize;
    // Compares squared lengths, so a change shorter than 0.00001 units is ignored and causes no
    // rebuild. The stored value stays put in that case, which lets a series of tiny steps add up
    // until it counts. The offset setter below works the same way.
    if (d.x * d.x + d.y * d.y < 1e-10f) return;
    mModifyClipReduceSize = value;
    MarkAsChanged();
}

void UISprite::set_modifyClipOffset(engine::Vector2 value) {
    const engine::Vector2 d = value - mModifyClipOffset;
    if (d.x * d.x + d.y * d.y < 1e-10f) return;
    mModifyClipOffset = value;
    MarkAsChanged();
}

// Builds the quads in the widget's local space, centred on the origin, and appends them to g. A
// missing atlas or an unknown sprite name leaves g as it was. Borders and tile sizes are in atlas
// pixels and become widget units through pixelSize.
void UISprite::OnFill(UIGeometry& g) const {
    UIAtlas* a = atlas();
    const UIAtlas::Sprite* sp = a != nullptr ? a->GetSprite(spriteName_) : nullptr;
    if (sp == nullptr) return;
    // The lower limit of 1 keeps the divisions below defined while the atlas reports no size.
    const float tw = static_cast<float>(std::max(a->atlasWidth(), 1));
    const float th = static_cast<float>(std::max(a->atlasHeight(), 1));
    // Texture coordinates of a pixel rectangle (x, y from the atlas's top-left corner).
    const auto uv = [&](float x, float y, float w, float h) {
        // Atlas pixels count down from the top and texture v counts up from the bottom, so y is
        // turned over. In an atlas 256 pixels high, a sprite at y = 0 with height 64 gets v from
        // 0.75 to 1.
        return UvRect{x / tw, 1.0f - (y + h) / th, (x + w) / tw, 1.0f - y / th};
    };
    const bool flipX = flip == Flip::Horizontally || flip == Flip::Both;
    const bool flipY = flip == Flip::Vertically || flip == Flip::Both;
    const auto flipped = [&](UvRect r) {
        if (flipX) std::swap(r.u0, r.u1);
        if (flipY) std::swap(r.v0, r.v1);
        return r;
    };
    const engine::Color c = WithAlpha(color(), finalAlpha() / std::max(alpha(), 1e-6f) * alpha());
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    const float x0 = -w / 2.0f;
    const float y0 = -h / 2.0f;
    const float x1 = w / 2.0f;
    const float y1 = h / 2.0f;
    const float px = pixelSize();
    const UvRect outer = uv(static_cast<float>(sp->x), static_cast<float>(sp->y), static_cast<float>(sp->width),
                            static_cast<float>(sp->height));
    const float innerW = static_cast<float>(sp->width - sp->borderLeft - sp->borderRight);
    const float innerH = static_cast<float>(sp->height - sp->borderTop - sp->borderBottom);
    const UvRect inner = uv(static_cast<float>(sp->x + sp->borderLeft), static_cast<float>(sp->y + sp->borderTop),
                            innerW, innerH);

    // Tiles of size T over the drawing area from its bottom-left corner, the last column and
    // row cut with their texture coordinates in proportion; each quad inset by `inset`.
    const auto tile = [&](UvRect r, engine::Vector2 T, engine::Vector2 inset) {
        // The flip happens here, so callers pass the rectangle unflipped; flipping it beforehand
        // would cancel the effect.
        r = flipped(r);
        // Both loops advance by the tile size and would not end with a size of zero, which is why
        // each caller checks for a minimum size first.
        for (float ty = y0; ty < y1; ty += T.y) {
            float ty1 = ty + T.y;
            float v1 = r.v1;
            if (ty1 > y1) {
                v1 = r.v0 + (r.v1 - r.v0) * (y1 - ty) / T.y;
                ty1 = y1;
            }
            for (float tx = x0; tx < x1; tx += T.x) {
                float tx1 = tx + T.x;
                float u1 = r.u1;
                if (tx1 > x1) {
                    // The cut tile shows only the share of the picture that fits. A width of 25
                    // with tiles of 10 gives two whole tiles and a third 5 wide that ends halfway
                    // between u0 and u1. Interpolating from u0 also works when a flip has made u1
                    // the smaller value.
                    u1 = r.u0 + (r.u1 - r.u0) * (x1 - tx) / T.x;
                    tx1 = x1;
                }
                Quad(g, tx + inset.x, ty + inset.y, tx1 - inset.x, ty1 - inset.y, r.u0, r.v0, u1, v1, c);
            }
        }
    };

    switch (type) {
        case Type::Simple: {
            const UvRect r = flipped(outer);
            Quad(g, x0, y0, x1, y1, r.u0, r.v0, r.u1, r.v1, c);
            break;
        }
        case Type::Sliced:
        case Type::Advanced: {
            const float bl = static_cast<float>(sp->borderLeft) * px;
            const float br = static_cast<float>(sp->borderRight) * px;
            const float bt = static_cast<float>(sp->borderTop) * px;
            const float bb = static_cast<float>(sp->borderBottom) * px;
            // The four grid lines per axis: outer edge, border, border, outer edge. The limits
            // keep a border line from leaving the widget when the widget is narrower than the
            // border.
            const float xs[4] = {x0, std::min(x0 + bl, x1), std::max(x1 - br, x0), x1};
            const float ys[4] = {y0, std::min(y0 + bb, y1), std::max(y1 - bt, y0), y1};
            // Outer and inner rectangles are flipped alike, so the texture coordinates keep
            // running in one direction across the grid.
            const UvRect o = flipped(outer);
            const UvRect in = flipped(inner);
            const float us[4] = {o.u0, in.u0, in.u1, o.u1};
            const float vs[4] = {o.v0, in.v0, in.v1, o.v1};
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col) {
                    // Cells without width or height are dropped. A sprite without borders
                    // therefore produces just the centre cell, which then covers the whole widget.
                    if (xs[col] == xs[col + 1] || ys[row] == ys[row + 1]) continue;
                    Quad(g, xs[col], ys[row], xs[col + 1], ys[row + 1], us[col], vs[row], us[col + 1], vs[row + 1], c);
                }
            }
            break;
        }
        case Type::Tiled: {
            const engine::Vector2 T{innerW * px, innerH * px};
            // Tiles this small would mean a vast number of quads, or a loop that never ends when
            // the borders leave no inner area, so nothing is drawn.
            if (T.x < 0.01f || T.y < 0.01f) return;
            tile(inner, T, {});
            break;
        }
        case Type::Filled: {
            const float f = fillAmount();
            if (f <= 0.0f) return;
            UvRect r = flipped(outer);
            float fx0 = x0, fx1 = x1, fy0 = y0, fy1 = y1;
            if (fillDirection == FillDirection::Horizontal) {
                if (invert) {
                    // Position and texture are cut by the same share, so the picture is uncovered
                    // rather than squeezed. For a width of 100 and a fill of 0.25, the inverted
                    // case draws from x = 25 to 50 with the last quarter of the texture; the
                    // normal case draws from -50 to -25 with the first quarter.
                    fx0 = x1 - w * f;
                    r.u0 = r.u1 - (r.u1 - r.u0) * f;
                } else {
                    fx1 = x0 + w * f;
                    r.u1 = r.u0 + (r.u1 - r.u0) * f;
                }
            } else if (invert) {
                fy0 = y1 - h * f;
                r.v0 = r.v1 - (r.v1 - r.v0) * f;
            } else {
                fy1 = y0 + h * f;
                r.v1 = r.v0 + (r.v1 - r.v0) * f;
            }
            Quad(g, fx0, fy0, fx1, fy1, r.u0, r.v0, r.u1, r.v1, c);
            break;
        }
        case Type::ModifyClip: {
            const engine::Vector2 T{innerW * px, innerH * px};
            if (T.x < 2.0f || T.y < 2.0f) return;
            const engine::Vector2 R = mModifyClipReduceSize;
            const engine::Vector2 O = mModifyClipOffset;
            const float du = inner.u1 - inner.u0;
            const float dv = inner.v1 - inner.v0;
            UvRect r = inner;
            // Half of the reduction is trimmed from each side of the texture window, to match the
            // inset that is passed to tile. With tiles of 20 and a reduction of 4, a tenth of the
            // texture goes on each side and the quad is drawn 16 wide, so the picture keeps its
            // scale and neighbouring tiles stand 4 apart.
            r.u0 += du * (R.x / 2.0f) / T.x;
            r.u1 -= du * (R.x / 2.0f) / T.x;
            r.v0 += dv * (R.y / 2.0f) / T.y;
            r.v1 -= dv * (R.y / 2.0f) / T.y;
            // The offset moves both edges by the same amount, so it slides the window over the
            // picture without resizing it. An offset of 5 on a tile of 20 shifts it by a quarter
            // of the inner width.
            r.u0 += du * O.x / T.x;
            r.u1 += du * O.x / T.x;
            r.v0 += dv * O.y / T.y;
            r.v1 += dv * O.y / T.y;
            tile(r, T, R * 0.5f);
            break;
        }
    }
}

// ---- UISprite: pictures per language ----

namespace {
// One set of callbacks shared by all sprites. Being a local static, it is constructed on first
// use, so setting the services during static initialisation works whatever the order of the source
// files.
UISprite::LanguageServices& Services() {
    static UISprite::LanguageServices services;
    return services;
}
std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}
}  // namespace

void UISprite::SetLanguageServices(LanguageServices services) { Services() = std::move(services); }
const UISprite::LanguageServices& UISprite::languageServices() { return Services(); }

// Rebuilds two parallel lists: lower-case language codes, and at the same index the sprite name
// for that language, or an empty string where the atlas has none. InitLanguageList reads them, so
// this has to run first. When no codes are available the old lists are left as they are.
void UISprite::ResetMuliteLanguage() {
    if (!mIsMulitLanguage) return;
    std::vector<std::string> codes = Services().commonLanguages ? Services().commonLanguages() : std::vector<std::string>();
    if (codes.empty()) return;
    mMulitLanguageList.assign(codes.size(), std::string());
    mCommonSupLang.assign(codes.size(), std::string());
    for (size_t i = 0; i < codes.size(); ++i) mCommonSupLang[i] = Lower(codes[i]);
    // The base: the name without "_<code>" for the longest listed code it ends with, else
    // without its last 3 characters.
    const std::string& name = spriteName_;
    size_t cut = std::string::npos;
    for (const std::string& code : mCommonSupLang) {
        const std::string suffix = "_" + code;
        if (code.empty() || name.size() < suffix.size()) continue;
        if (Lower(name.substr(name.size() - suffix.size())) != suffix) continue;
        const size_t at = name.size() - suffix.size();
        // The earliest cut belongs to the longest matching suffix. With the codes "hant" and
        // "zh_hant", the name "title_zh_hant" matches at 8 and at 5; taking 5 leaves the base
        // "title" instead of "title_zh".
        if (cut == std::string::npos || at < cut) cut = at;
    }
    if (cut == std::string::npos) {
        // A name too short to lose three characters has no usable base, so both lists are emptied
        // and InitLanguageList will find no match.
        if (name.size() < 3) {
            mMulitLanguageList.clear();
            mCommonSupLang.clear();
            return;
        }
        // Assumes an underscore and a two-letter code: "icon_fr" with "fr" not listed is cut at 4
        // and gives "icon".
        cut = name.size() - 3;
    }
    const std::string base = name.substr(0, cut);
    UIAtlas* a = atlas();
    for (size_t i = 0; i < codes.size(); ++i) {
        // Uses the code in its original spelling, not the lower-case copy, because the lookup is
        // by the sprite's own name.
        const std::string candidate = base + "_" + codes[i];
        if (a != nullptr && a->GetSprite(candidate) != nullptr) mMulitLanguageList[i] = candidate;
    }
}

// Switches to the picture for the selected language, or keeps the current one if the language is
// not listed or has no picture. The comparison is exact against lower-case codes, so the service
// has to return its code in lower case. Without a service the language is "en".
void UISprite::InitLanguageList() {
    const std::string language = Services().selectedLanguage ? Services().selectedLanguage() : std::string("en");
    const auto it = std::find(mCommonSupLang.begin(), mCommonSupLang.end(), language);
    if (it == mCommonSupLang.end()) return;
    const auto index = static_cast<size_t>(it - mCommonSupLang.begin());
    if (index >= mMulitLanguageList.size() || mMulitLanguageList[index].empty()) return;
    set_spriteName(mMulitLanguageList[index]);
    // Has to follow the name change, so that the snap works from the new picture.
    if (mIsMulitLanguageSnap) MakePixelPerfect();
}

void UISprite::SetPresetSprite() {
    if (mPresetSprite == oldPresetSprite) return;
    if (mPresetSprite == PresetSprite::None) {
        oldPresetSprite = PresetSprite::None;
    } else if (*PresetSpritePicture(mPresetSprite) != '\0') {
        oldPresetSprite = mPresetSprite;
    }
}

// ---- UITexture ----

void UITexture::OnFill(UIGeometry& g) const {
    if (!mainTexture()) return;
    const float w = static_cast<float>(width());
    const float h = static_cast<float>(height());
    Quad(g, -w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f, uvRect.x, uvRect.y, uvRect.xMax(), uvRect.yMax(),
         WithAlpha(color(), finalAlpha() / std::max(alpha(), 1e-6f) * alpha()));
}

void UITexture::SetPresetTexture() {
    if (mPresetTexture == oldPresetTexture) return;
    if (mPresetTexture == PresetTexture::None) {
        oldPresetTexture = PresetTexture::None;
    } else if (*PresetTexturePicture(mPresetTexture) != '\0') {
        oldPresetTexture = mPresetTexture;
    }
}

// ---- UILabel: effects ----

int UILabel::GetOutlineFillLayerCount() const {
    const int a = UIMath::RoundToInt(std::fabs(effectDistance.x));
    const int b = UIMath::RoundToInt(std::fabs(effectDistance.y));
    return (2 * a + 1) * (2 * b + 1);
}

namespace {
// The eight neighbours, clockwise from the top. Diagonals use full steps on both axes, so scaling
// by a size traces a square rather than a circle.
constexpr engine::Vector2 kEightDirections[8] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};

std::vector<engine::Vector2> RingOf(UILabel::Effect e, engine::Vector4 custom) {
    switch (e) {
        case UILabel::Effect::Outline1121: return TextPrinter::GetModifyOffset(1, 1, 2, 1);
        case UILabel::Effect::Outline1122: return TextPrinter::GetModifyOffset(1, 1, 2, 2);
        case UILabel::Effect::Outline1132: return TextPrinter::GetModifyOffset(1, 1, 3, 2);
        case UILabel::Effect::Custom:
            // A custom setting that is practically zero yields no ring at all, so only the text
            // itself is printed.
            if (custom.sqrMagnitude() < 1e-10f) return {};
            return TextPrinter::GetModifyOffset(custom.x, custom.y, custom.z, custom.w);
        default: return {};
    }
}

// Fill offsets, capped so that a huge effect distance cannot ask for millions of copies.
constexpr int kMaxFillReach = 16;
}  // namespace

// Number of copies that OnFill places under the text for the current effect. The two must change
// together. A fill distance of (1, 1) gives 3 * 3 - 1 = 8 copies, the centre being left to the
// text; with the shadow it is 9. At the cap of 16 on both axes the fill reaches 33 * 33 - 1 =
// 1088.
int UILabel::EffectCopyCount() const {
    const int fill = [&] {
        const int a = std::min(UIMath::RoundToInt(std::fabs(effectDistance.x)), kMaxFillReach);
        const int b = std::min(UIMath::RoundToInt(std::fabs(effectDistance.y)), kMaxFillReach);
        return (2 * a + 1) * (2 * b + 1) - 1;
    }();
    switch (effectStyle) {
        case Effect::None: return 0;
        case Effect::Shadow: return 1;
        case Effect::Outline: return 4;
        case Effect::Outline8: return 8;
        case Effect::Outline1121:
        case Effect::Outline1122:
        case Effect::Outline1132:
        case Effect::Custom: return static_cast<int>(RingOf(effectStyle, mCustomEffectDistance).size());
        // Two rings of eight directions each.
        case Effect::DoubleOutline: return 16;
        case Effect::OutlineFill: return fill;
        case Effect::OutlineShadow: return fill + 1;
    }
    return 0;
}

namespace {

// How a label prints: its text's top-left corner at the widget's top-left (centred rectangle).
TextPrinter::Settings PrintSettings(const UILabel& label, float finalAlpha) {
    TextPrinter::Settings s;
    s.fontSize = label.fontSize;
    s.encoding = label.supportEncoding;
    // Points into the label instead of copying, so the settings must not outlive it.
    s.symbols = &label.symbols;
    // The alpha is replaced by the final alpha passed in, not multiplied with the colour's own.
    s.tint = {label.color().r, label.color().g, label.color().b, finalAlpha};
    s.origin = {-static_cast<float>(label.width()) / 2.0f, static_cast<float>(label.height()) / 2.0f};
    s.gradient = label.applyGradient;
    s.gradientTop = label.gradientTop;
    s.gradientBottom = label.gradientBottom;
    return s;
}

}  // namespace

void UIWidget::Invalidate(bool includeChildren) {
    ++invalidations_;
    MarkAsChanged();
    if (!includeChildren || gameObject() == nullptr) return;
    for (const auto& w : gameObject()->GetComponentsInChildren<UIWidget>(true)) {
        // The widget itself has been counted above, and skipping it here keeps its counter from
        // rising twice for one call.
        if (w.get() == this) continue;
        ++w->invalidations_;
        w->MarkAsChanged();
    }
}

// Lays the text out with the same settings as the drawing, so the link rectangles line up with the
// printed glyphs. The alpha of 1 is arbitrary, as only positions are wanted.
std::vector<TextPrinter::LinkSpan> LabelLinks(const UILabel& label) {
    return TextPrinter::Links(label.text(), PrintSettings(label, 1.0f));
}

// Converts the point into the label's local space, where the link rectangles lie, and returns the
// first link hit. Edges count as inside, so on a shared edge the earlier link wins. The result is
// empty when nothing is hit or when the label does not interpret markup.
std::string UILabel::GetUrlAtPosition(engine::Vector3 worldPos) const {
    if (gameObject() == nullptr || !supportEncoding) return {};
    const engine::Vector3 local = gameObject()->InverseTransformPoint(worldPos);
    for (const auto& link : LabelLinks(*this)) {
        for (const engine::Rect& r : link.rects) {
            if (local.x >= r.x && local.x <= r.xMax() && local.y >= r.y && local.y <= r.yMax()) return link.url;
        }
    }
    return {};
}

// Appends the label's quads to g, relying on draw order: whatever is added later covers what came
// before. Without an effect the text goes straight into g; otherwise it is laid out once and the
// result is reused for each copy.
void UILabel::OnFill(UIGeometry& g) const {
    const float fa = finalAlpha();
    const TextPrinter::Settings s = PrintSettings(*this, fa);
    if (effectStyle == Effect::None) {
        TextPrinter::Print(text_, s, g);
        return;
    }
    // The text into a buffer of its own, then the copies (bottom layer first) and the text.
    thread_local UIGeometry text;
    // The buffer lives on between calls on the same thread, so it still holds the previous label's
    // glyphs until cleared.
    text.Clear();
    TextPrinter::Print(text_, s, text);
    const size_t count = text.verts.size();
    if (count == 0) return;
    const size_t layers = static_cast<size_t>(QuadsPerCharacter());
    g.verts.reserve(g.verts.size() + count * layers);
    g.uvs.reserve(g.uvs.size() + count * layers);
    g.cols.reserve(g.cols.size() + count * layers);

    auto sh = shader();
    // The shader is recognised by its name alone, so renaming one changes how effect colours are
    // prepared here.
    const bool premultiplied = sh && sh->name().find("Premultiplied") != std::string::npos;
    const auto effect = [&](engine::Color c) {
        // The final alpha goes in before the premultiplication, so that red, green and blue fade
        // too. Full red with alpha 0.5 at a final alpha of 0.5 becomes red 0.25, alpha 0.25.
        c.a *= fa;
        if (premultiplied) c = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
        return c;
    };
    // Repeats all glyphs shifted by (x, y) in one flat colour, which drops gradients and inline
    // colours from the effect. It reads from the separate text buffer, so growing g cannot disturb
    // the source.
    const auto copy = [&](float x, float y, engine::Color c) {
        for (const engine::Vector3& v : text.verts) g.verts.push_back({v.x + x, v.y + y, v.z});
        g.uvs.insert(g.uvs.end(), text.uvs.begin(), text.uvs.end());
        g.cols.insert(g.cols.end(), count, c);
    };
    const float dx = effectDistance.x;
    const float dy = effectDistance.y;
    const engine::Color ec = effect(effectColor);

    switch (effectStyle) {
        // Local y points up, so the sign is turned over: a positive distance puts the shadow to
        // the lower right.
        case Effect::Shadow: copy(dx, -dy, ec); break;
        case Effect::Outline:
            copy(dx, -dy, ec);
            copy(-dx, dy, ec);
            copy(dx, dy, ec);
            copy(-dx, -dy, ec);
            break;
        case Effect::Outline8:
            copy(dx, -dy, ec);
            copy(-dx, dy, ec);
            copy(dx, dy, ec);
            copy(-dx, -dy, ec);
            copy(-dx, 0, ec);
            copy(dx, 0, ec);
            copy(0, dy, ec);
            copy(0, -dy, ec);
            break;
        case Effect::Outline1121:
        case Effect::Outline1122:
        case Effect::Outline1132:
        case Effect::Custom:
            for (const engine::Vector2 o : RingOf(effectStyle, mCustomEffectDistance)) copy(o.x, o.y, ec);
            break;
        case Effect::DoubleOutline: {
            const engine::Color outer = effect(mEffectColorDouble);
            // The outer ring takes its distance from y and is laid down first; the inner ring
            // takes x and covers it where they overlap.
            for (const engine::Vector2 d : kEightDirections) {
                copy(d.x * mDoubleOutlineInOutSize.y, d.y * mDoubleOutlineInOutSize.y, outer);
            }
            for (const engine::Vector2 d : kEightDirections) {
                copy(d.x * mDoubleOutlineInOutSize.x, d.y * mDoubleOutlineInOutSize.x, ec);
            }
            break;
        }
        case Effect::OutlineShadow:
        case Effect::OutlineFill: {
            if (effectStyle == Effect::OutlineShadow) {
                // The expanded shadow under everything: each glyph quad grown away from its centre.
                const size_t first = g.verts.size();
                copy(mEffectShadowDistance.x, -mEffectShadowDistance.y, effect(mEffectShadowColor));
                const float ax = std::fabs(dx);
                const float ay = std::fabs(dy);
                // Relies on four vertices per glyph, with the first and third at opposite corners,
                // as their midpoint serves as the centre.
                for (size_t q = first; q + 3 < g.verts.size(); q += 4) {
                    const float cx = (g.verts[q].x + g.verts[q + 2].x) / 2.0f;
                    const float cy = (g.verts[q].y + g.verts[q + 2].y) / 2.0f;
                    for (size_t v = q; v < q + 4; ++v) {
                        // Each corner moves away from the centre, which was worked out before any
                        // corner changed. A glyph from x = 0 to 10 with a distance of 2 becomes -2
                        // to 12.
                        g.verts[v].x += g.verts[v].x < cx ? -ax : ax;
                        g.verts[v].y += g.verts[v].y < cy ? -ay : ay;
                    }
                }
            }
            // Rounding and cap must stay the same as in EffectCopyCount, or the count no longer
            // matches the copies made here.
            const int a = std::min(UIMath::RoundToInt(std::fabs(dx)), kMaxFillReach);
            const int b = std::min(UIMath::RoundToInt(std::fabs(dy)), kMaxFillReach);
            for (int i = -a; i <= a; ++i) {
                for (int j = -b; j <= b; ++j) {
                    if (i != 0 || j != 0) copy(static_cast<float>(i), static_cast<float>(j), ec);
                }
            }
            break;
        }
        case Effect::None: break;
    }
    // The real text goes in last, with its own colours, so that it lies on top of all the copies.
    g.verts.insert(g.verts.end(), text.verts.begin(), text.verts.end());
    g.uvs.insert(g.uvs.end(), text.uvs.begin(), text.uvs.end());
    g.cols.insert(g.cols.end(), text.cols.begin(), text.cols.end());
}

// This setter and the three after it skip equal values, so that assigning the same setting every
// frame does not force a rebuild.
void UILabel::set_effectColorDouble(engine::Color c) {
    if (c == mEffectColorDouble) return;
    mEffectColorDouble = c;
    MarkAsChanged();
}
void UILabel::set_effectShadowColor(engine::Color c) {
    if (c == mEffectShadowColor) return;
    mEffectShadowColor = c;
    MarkAsChanged();
}
void UILabel::set_doubleOutlineInOutSize(engine::Vector2 v) {
    if (v == mDoubleOutlineInOutSize) return;
    mDoubleOutlineInOutSize = v;
    MarkAsChanged();
}
void UILabel::set_effectShadowDistance(engine::Vector2 v) {
    if (v == mEffectShadowDistance) return;
    mEffectShadowDistance = v;
    MarkAsChanged();
}

// ---- UILabel: presets ----

void UILabel::Start() {
    if (mUsePresetColor) ApplyPresetColor();
    if (mUsePresetFont) SetPresetFont();
    if (mUsePresetFontSize) SetPresetFontSize();
}

// Always fills in colour, with the current colour when it returns false. It returns true once per
// change of preset: the preset is remembered, and asking again for the same one gives false. A
// preset without a colour text, or with one that cannot be parsed, is not remembered and is tried
// again on the next call.
bool UILabel::TryMapPresetColor(PresetColor preset, engine::Color& colour) {
    colour = color();
    if (preset == PresetColor::None || preset == oldPresetColor) return false;
    std::string hex = LabelPresets::ColorHex(preset);
    if (hex.empty()) return false;
    // The parser is given the form with a leading hash, so "ff8800" is passed on as "#ff8800".
    if (hex.front() != '#') hex.insert(hex.begin(), '#');
    engine::Color parsed;
    if (!TextPrinter::ParseHtmlColor(hex, parsed)) return false;
    oldPresetColor = preset;
    colour = parsed;
    return true;
}

void UILabel::ApplyPresetColor() {
    engine::Color c;
    if (!TryMapPresetColor(mPresetColor, c)) return;
    set_color(c);
    MarkAsChanged();
}

void UILabel::SetPresetFontSize() {
    if (mPresetFontSize == oldPresetFontSize || mPresetFontSize == PresetFontSize::None) return;
    const int size = LabelPresets::FontSize(mPresetFontSize);
    // A size that is not positive is ignored and the preset not remembered, so a later call tries
    // it again.
    if (size <= 0) return;
    fontSize = size;
    MarkAsChanged();
    oldPresetFontSize = mPresetFontSize;
}

void UILabel::SetPresetFont() { static_cast<void>(LabelPresets::FontPath(mPresetFont)); }

}  // namespace uikit

// ---- geometry buffer ----

namespace uikit {

// Writes to a second array and leaves the local vertices alone, so the transform can be applied
// again after a move without refilling.
void UIGeometry::ApplyTransform(const engine::Matrix4x4& toPanel) {
    rtpVerts.resize(verts.size());
    for (size_t i = 0; i < verts.size(); ++i) rtpVerts[i] = toPanel.MultiplyPoint3x4(verts[i]);
}

// Refills the buffer if filling is on, then transforms it into the panel's space. With filling
// off, the vertices from before are kept and only transformed again. The return value is the count
// that decided about drawing; 0 means there is nothing to draw, and the transformed vertices are
// then left untouched.
int UIWidget::UpdateGeometry() {
    // With filling on, the widget's own count decides whether it draws.
    int count = 0;
    if (fillGeometry) {
        count = FillGeometry();
        // OnFill only appends, so the old geometry has to go first. This also happens when the
        // count is 0, so a widget that stops drawing does not keep stale quads.
        geometry_.Clear();
        if (count > 0) OnFill(geometry_);
        // The hook runs even when OnFill was skipped, and before the transform, so it sees
        // vertices in the widget's local space.
        if (onPostFill) onPostFill(this, static_cast<int>(geometry_.verts.size()), geometry_.verts, geometry_.uvs, geometry_.cols);
    } else {
        count = static_cast<int>(geometry_.verts.size());
    }
    if (count <= 0) return 0;
    const engine::GameObject* go = gameObject();
    const UIPanel* p = panel();
    if (go == nullptr) {
        geometry_.ApplyTransform(engine::Matrix4x4::identity());
    } else if (p != nullptr && p->gameObject() != nullptr) {
        // Read from right to left: widget to world, then world to panel. Without a panel the
        // vertices stay in world space, and without an object they keep their local values.
        geometry_.ApplyTransform(p->gameObject()->worldToLocalMatrix() * go->localToWorldMatrix());
    } else {
        geometry_.ApplyTransform(go->localToWorldMatrix());
    }
    return count;
}

}  // namespace uikit
