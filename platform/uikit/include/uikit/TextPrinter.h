#pragma once
// The text printer of the widget toolkit: turns a label's text into glyph quads. Measuring,
// printing, the caret and the positions of characters all walk the text by one rule:
//
// - A glyph is a quad advance wide and fontSize high, advance = fontSize / 2; white space
//   advances without a quad; "\n" starts a new line fontSize lower. The first line's top is
//   the origin given; lines run to the right from its x.
// - With markup on, bracket tags are not printed: colours "[rrggbb]" / "[rrggbbaa]" (tint the
//   following glyphs) and "[-]" (back to the colour before), "[b]", "[i]", "[u]", "[s]",
//   "[c]", "[sub]", "[sup]", "[url=...]" and their closing forms; symbol-size tags
//   "[name=value]" with name "width", "height" or "offsety" (case and surrounding blanks
//   ignored) and a number (sign, decimals and exponent allowed; a value that is not finite is
//   ignored, magnitudes are capped at 4096) set the pending width, height and vertical offset
//   of the next inline symbol. Any other bracket is printed as text.
// - An inline symbol is drawn where its sequence starts (the longest sequence wins). With a
//   pending width and height it is drawn width / symbol width by height / symbol height (the
//   symbol's sizes taken as at least 1); with only one of them that ratio scales both ways;
//   its advance uses the horizontal scale; a pending offset moves it up by that many pixels.
//   The pending values then reset, so a tag affects one symbol.
// Main thread only (no state is kept between calls).

#include <string>
#include <string_view>
#include <vector>

#include "engine/Math.h"
#include "uikit/Widgets.h"

namespace uikit {

class TextPrinter {
public:
    TextPrinter() = delete;

    struct Settings {
        int fontSize = 20;
        bool encoding = true;
        const std::vector<InlineSymbol>* symbols = nullptr;
        engine::Color tint = engine::Color::white();
        // Top-left corner of the first line.
        engine::Vector2 origin{};
        bool gradient = false;
        engine::Color gradientTop = engine::Color::white();
        engine::Color gradientBottom = engine::Color::white();
    };

    // One printed character or symbol: the index of its first byte in the text, its quad's
    // corners, and whether it drew a quad.
    struct Glyph {
        size_t index = 0;
        float x0 = 0.0f;
        float y0 = 0.0f;
        float x1 = 0.0f;
        float y1 = 0.0f;
        float advance = 0.0f;
        bool drawn = false;
        bool symbol = false;
    };

    static float GlyphAdvance(int fontSize) { return static_cast<float>(fontSize) * 0.5f; }
    // Quads, one per drawn glyph, appended to geometry.
    static void Print(std::string_view text, const Settings& settings, UIGeometry& geometry);
    // Width of the widest line and height of all lines.
    static engine::Vector2 CalculatePrintedSize(std::string_view text, const Settings& settings);
    // The glyphs in text order (drawn or not).
    static std::vector<Glyph> Layout(std::string_view text, const Settings& settings);
    // Where the caret stands before the character at byte index `index` (after the last one
    // for an index at or past the end): its x and the top of its line.
    static engine::Vector2 CaretPosition(std::string_view text, const Settings& settings, size_t index);
    // Whether the text between "[" and "]" is markup (not printed).
    static bool IsMarkupTag(std::string_view inner);

    // ---- links ----
    // A link of the text: the address of a "[url=address]" tag (up to its "]", as written) and
    // the rectangles of the glyphs it covers up to "[/url]" (or the end of the text, or the next
    // "[url=...]"): one rectangle per line, from the first glyph's left edge to the last one's
    // right edge, the line's top to its bottom, in the printer's space. A link without glyphs has
    // no rectangles. Without markup (settings.encoding false) there are no links.
    struct LinkSpan {
        std::string url;
        std::vector<engine::Rect> rects;
    };
    static std::vector<LinkSpan> Links(std::string_view text, const Settings& settings);

    // The ring of offsets of the asymmetric outlines: each distance truncated; the four axis
    // points (0, top), (-left, 0), (0, -bottom), (right, 0); then, when the largest distance is
    // at least 1, k = largest - smallest points per quarter (top to left, left to bottom,
    // bottom to right, right to top), the j-th the spherical interpolation between the
    // quarter's axis points at j / (k + 2).
    static std::vector<engine::Vector2> GetModifyOffset(float top, float left, float bottom, float right);

    // Parses an HTML colour ("#rrggbb", "#rrggbbaa", "#rgb"); false when it is not one.
    static bool ParseHtmlColor(std::string_view text, engine::Color& colour);

    // Largest magnitude a symbol-size tag may set.
    static constexpr float kMaxSymbolTagValue = 4096.0f;
};

// The links of a label's text with their rectangles in the label object's space, as the label
// prints them.
std::vector<TextPrinter::LinkSpan> LabelLinks(const UILabel& label);

// The preset tables of labels.
class LabelPresets {
public:
    LabelPresets() = delete;
    // Hexadecimal colour text ("" for None or an unknown value) and the designer's label.
    static const char* ColorHex(PresetColor preset);
    static const char* ColorDisplayName(PresetColor preset);
    // The font size (0 for None or an unknown value) and the designer's label.
    static int FontSize(PresetFontSize preset);
    static const char* FontSizeDisplayName(PresetFontSize preset);
    // The font template's asset path ("" for None) and the designer's label.
    static const char* FontPath(PresetFont preset);
    static const char* FontDisplayName(PresetFont preset);
};

}  // namespace uikit
