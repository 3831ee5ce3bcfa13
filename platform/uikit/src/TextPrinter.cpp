/*
 * Lays out a string with bracket markup as glyph boxes, and derives mesh quads, printed size,
 * caret position and link rectangles from them. One walk over the text, Walker::Run, does the
 * placing for all of these, so what is drawn, measured and clickable agrees. The y axis points up:
 * a newline lowers y by the font size, and lines are not wrapped. Separate helpers parse colours
 * and compute a ring of offsets.
 */
#include "uikit/TextPrinter.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace uikit {

namespace {

bool IsHex(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isxdigit(ch) != 0; });
}

// A character that is not a hex digit counts as 0, the same as '0', so callers test the text with
// IsHex first.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Needs two characters from the given position on: "80" gives 128 / 255, about 0.5.
float HexByte(std::string_view s, size_t at) {
    return static_cast<float>(HexValue(s[at]) * 16 + HexValue(s[at + 1])) / 255.0f;
}

bool IsStyleTag(std::string_view tag) {
    std::string_view t = tag;
    if (!t.empty() && t.front() == '/') t.remove_prefix(1);
    if (t == "b" || t == "i" || t == "u" || t == "s" || t == "c" || t == "sub" || t == "sup" || t == "url") return true;
    // Tests the whole tag, not the one without its slash, so "/url=x" is no style tag and gets
    // printed.
    return tag.rfind("url=", 0) == 0;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A symbol-size tag: which value it sets and the number (nullopt: not a symbol-size tag).
enum class SizeTag { Width, Height, OffsetY };
struct ParsedTag {
    SizeTag tag;
    std::optional<float> value;  // empty: the number was not finite (ignored)
};

// There are three outcomes: nullopt means the text is no size tag and is printed, a tag without a
// value is swallowed without effect, and a tag with a value changes the next symbol. " Width =
// +24" is accepted as width 24, and "width=inf" is swallowed.
std::optional<ParsedTag> ParseSizeTag(std::string_view inner) {
    const size_t eq = inner.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name(Trim(inner.substr(0, eq)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SizeTag tag;
    if (name == "width") {
        tag = SizeTag::Width;
    } else if (name == "height") {
        tag = SizeTag::Height;
    } else if (name == "offsety") {
        tag = SizeTag::OffsetY;
    } else {
        return std::nullopt;
    }
    std::string_view number = Trim(inner.substr(eq + 1));
    // std::from_chars does not accept a leading plus sign, so it is removed beforehand.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    double v = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
    // The number has to reach the end of the text, so "24px" is refused as a whole instead of
    // being read as 24.
    if (number.empty() || end != number.data() + number.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return std::nullopt;  // not a number: printed as text
    }
    ParsedTag parsed{tag, std::nullopt};
    if (ec == std::errc() && std::isfinite(v)) {
        // Clamped while still a double, so that the conversion to float cannot overflow.
        parsed.value = static_cast<float>(std::clamp(v, -static_cast<double>(TextPrinter::kMaxSymbolTagValue),
                                                     static_cast<double>(TextPrinter::kMaxSymbolTagValue)));
    } else if (ec == std::errc::result_out_of_range && std::isfinite(v)) {
        parsed.value = 0.0f;  // underflow
    }
    return parsed;
}

const InlineSymbol* MatchSymbol(std::string_view text, size_t at, const std::vector<InlineSymbol>* symbols) {
    if (symbols == nullptr) return nullptr;
    const InlineSymbol* best = nullptr;
    for (const auto& s : *symbols) {
        // The subtraction is unsigned, so the position must not lie beyond the end of the text.
        if (s.sequence.empty() || s.sequence.size() > text.size() - at) continue;
        if (text.compare(at, s.sequence.size(), s.sequence) != 0) continue;
        // The longest sequence wins: with ":)" and ":))" both defined, the text ":))" becomes one
        // symbol. Among equal lengths the first in the list is kept.
        if (best == nullptr || s.sequence.size() > best->sequence.size()) best = &s;
    }
    return best;
}

size_t Utf8Length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead >> 5) == 0x6) return 2;
    if ((lead >> 4) == 0xE) return 3;
    if ((lead >> 3) == 0x1E) return 4;
    // Stray continuation bytes and invalid lead bytes count as one byte, so the walk moves forward
    // even through broken text.
    return 1;
}

// State of one walk over the text. The glyphs, colours and links lists run in parallel, with one
// entry per glyph. The text is a view and the settings a reference, so both must outlive the
// walker. Callers fill the fields by position, so their order must not change.
struct Walker {
    std::string_view text;
    const TextPrinter::Settings& settings;
    std::vector<TextPrinter::Glyph> glyphs;
    std::vector<engine::Color> colours;  // per glyph
    std::vector<int> links;              // per glyph: the index in urls, -1 outside a link
    std::vector<std::string_view> urls;
    int link = -1;
    // Colours to return to, one for each colour tag that is still open.
    std::vector<engine::Color> stack;
    size_t end = 0;  // where the walk stops (the caret's index)
    float lastX = 0.0f;
    float lastY = 0.0f;

    void Run() {
        const float size = static_cast<float>(std::max(settings.fontSize, 0));
        const float advance = TextPrinter::GlyphAdvance(std::max(settings.fontSize, 0));
        float x = settings.origin.x;
        float y = settings.origin.y;
        // Sizes from tags wait here until the next symbol uses them, with -1 meaning not set.
        // Ordinary characters in between neither use nor clear them.
        float pendingW = -1.0f;
        float pendingH = -1.0f;
        float pendingOffset = 0.0f;
        engine::Color colour = engine::Color::white();
        size_t i = 0;
        // The end is tested only between whole elements. When it falls inside a symbol or a
        // multi-byte character, that element is still walked completely and the caret lands after
        // it.
        while (i < text.size() && i < end) {
            const char c = text[i];
            if (c == '\n') {
                x = settings.origin.x;
                y -= size;
                ++i;
                continue;
            }
            // A bracket that is never closed, or that encloses no known tag, falls through and is
            // printed as an ordinary character.
            if (settings.encoding && c == '[') {
                const size_t close = text.find(']', i + 1);
                if (close != std::string_view::npos) {
                    const std::string_view inner = text.substr(i + 1, close - i - 1);
                    bool consumed = true;
                    if ((inner.size() == 6 || inner.size() == 8) && IsHex(inner)) {
                        // In "[ff0000]a[-]b" white is saved here, a becomes red, and "[-]" brings
                        // white back for b.
                        stack.push_back(colour);
                        colour = {HexByte(inner, 0), HexByte(inner, 2), HexByte(inner, 4),
                                  inner.size() == 8 ? HexByte(inner, 6) : 1.0f};
                    } else if (inner == "-") {
                        // A surplus "[-]" is swallowed and leaves the colour alone.
                        if (!stack.empty()) {
                            colour = stack.back();
                            stack.pop_back();
                        }
                    } else if (IsStyleTag(inner)) {
                        // drawn the same in this printer; links remember their span
                        if (inner.rfind("url=", 0) == 0) {
                            // Each such tag opens a link of its own, even if the previous one was
                            // not closed or has the same target.
                            urls.push_back(inner.substr(4));
                            link = static_cast<int>(urls.size()) - 1;
                        } else if (inner == "/url") {
                            link = -1;
                        }
                    } else if (auto tag = ParseSizeTag(inner)) {
                        if (tag->value) {
                            if (tag->tag == SizeTag::Width) pendingW = *tag->value;
                            if (tag->tag == SizeTag::Height) pendingH = *tag->value;
                            if (tag->tag == SizeTag::OffsetY) pendingOffset = *tag->value;
                        }
                    } else {
                        consumed = false;
                    }
                    if (consumed) {
                        i = close + 1;
                        continue;
                    }
                }
            }
            TextPrinter::Glyph g;
            g.index = i;
            if (const InlineSymbol* s = MatchSymbol(text, i, settings.symbols)) {
                // At least 1, because these are divisors for the scale; the drawn size below still
                // uses the symbol's real measurements.
                const float sw = std::max(s->width, 1.0f);
                const float sh = std::max(s->height, 1.0f);
                float scaleX = 1.0f;
                float scaleY = 1.0f;
                // With both sizes given, each axis scales on its own; with one, the proportions
                // are kept. A symbol of 40 by 20 with only a width of 80 gets scale 2 on both axes
                // and is drawn 80 by 40.
                if (pendingW > 0.0f && pendingH > 0.0f) {
                    scaleX = pendingW / sw;
                    scaleY = pendingH / sh;
                } else if (pendingW > 0.0f) {
                    scaleX = scaleY = pendingW / sw;
                } else if (pendingH > 0.0f) {
                    scaleX = scaleY = pendingH / sh;
                }
                const float offset = pendingOffset;
                g.symbol = true;
                g.drawn = true;
                g.x0 = x;
                g.x1 = x + s->width * scaleX;
                // The symbol hangs down from the top of the line, and a positive offset lifts it.
                // The pen's y is unchanged, so later glyphs are not affected.
                g.y1 = y + offset;
                g.y0 = g.y1 - s->height * scaleY;
                g.advance = s->advance * scaleX;
                pendingW = -1.0f;
                pendingH = -1.0f;
                pendingOffset = 0.0f;
                i += s->sequence.size();
            } else {
                // White space takes up its advance and gets a glyph entry, but Print makes no quad
                // for it.
                g.drawn = std::isspace(static_cast<unsigned char>(c)) == 0;
                g.x0 = x;
                g.x1 = x + advance;
                g.y1 = y;
                g.y0 = y - size;
                g.advance = advance;
                // The minimum keeps the index inside the text when it ends in the middle of a
                // multi-byte character.
                i += std::min(Utf8Length(static_cast<unsigned char>(c)), text.size() - i);
            }
            x += g.advance;
            glyphs.push_back(g);
            colours.push_back(colour);
            links.push_back(link);
        }
        lastX = x;
        lastY = y;
    }
};

engine::Color Multiply(engine::Color a, engine::Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }

}  // namespace

std::vector<TextPrinter::Glyph> TextPrinter::Layout(std::string_view text, const Settings& settings) {
    Walker w{text, settings, {}, {}, {}, {}, -1, {}, text.size(), 0.0f, 0.0f};
    w.Run();
    return std::move(w.glyphs);
}

void TextPrinter::Print(std::string_view text, const Settings& settings, UIGeometry& geometry) {
    Walker w{text, settings, {}, {}, {}, {}, -1, {}, text.size(), 0.0f, 0.0f};
    w.Run();
    for (size_t k = 0; k < w.glyphs.size(); ++k) {
        const Glyph& g = w.glyphs[k];
        if (!g.drawn) continue;
        // The corners go bottom left, top left, top right, bottom right. The uvs and colours below
        // must keep this order, or the gradient and texture would be turned.
        geometry.verts.push_back({g.x0, g.y0, 0.0f});
        geometry.verts.push_back({g.x0, g.y1, 0.0f});
        geometry.verts.push_back({g.x1, g.y1, 0.0f});
        geometry.verts.push_back({g.x1, g.y0, 0.0f});
        geometry.uvs.push_back({0.0f, 0.0f});
        geometry.uvs.push_back({0.0f, 1.0f});
        geometry.uvs.push_back({1.0f, 1.0f});
        geometry.uvs.push_back({1.0f, 0.0f});
        // Symbols take only the tint, so neither colour tags nor the gradient recolour them.
        const engine::Color base = g.symbol ? settings.tint : Multiply(settings.tint, w.colours[k]);
        if (settings.gradient && !g.symbol) {
            const engine::Color bottom = Multiply(base, settings.gradientBottom);
            const engine::Color top = Multiply(base, settings.gradientTop);
            geometry.cols.insert(geometry.cols.end(), {bottom, top, top, bottom});
        } else {
            geometry.cols.insert(geometry.cols.end(), {base, base, base, base});
        }
    }
}

engine::Vector2 TextPrinter::CalculatePrintedSize(std::string_view text, const Settings& settings) {
    Settings s = settings;
    // Starting from zero makes the furthest right and lowest coordinates equal to the width and
    // the negated height.
    s.origin = {};
    Walker w{text, s, {}, {}, {}, {}, -1, {}, text.size(), 0.0f, 0.0f};
    w.Run();
    float maxX = 0.0f;
    float minY = 0.0f;
    for (const Glyph& g : w.glyphs) {
        maxX = std::max(maxX, g.x0 + g.advance);
        maxX = std::max(maxX, g.drawn ? g.x1 : 0.0f);
        minY = std::min(minY, g.y0);
    }
    // Counts the last line even if it holds no glyph: "a" plus a newline at font size 20 ends with
    // y at -20, so the bottom is -40 and the height 40.
    const float lineBottom = w.lastY - static_cast<float>(std::max(settings.fontSize, 0));
    minY = std::min(minY, text.empty() ? 0.0f : lineBottom);
    return {maxX, -minY};
}

engine::Vector2 TextPrinter::CaretPosition(std::string_view text, const Settings& settings, size_t index) {
    // Walks only up to the index and reports where the pen stopped: the left edge of the next
    // glyph and the top of its line. An index past the end means the end of the text.
    Walker w{text, settings, {}, {}, {}, {}, -1, {}, std::min(index, text.size()), 0.0f, 0.0f};
    w.Run();
    return {w.lastX, w.lastY};
}

std::vector<TextPrinter::LinkSpan> TextPrinter::Links(std::string_view text, const Settings& settings) {
    std::vector<LinkSpan> out;
    if (!settings.encoding) return out;
    Walker w{text, settings, {}, {}, {}, {}, -1, {}, text.size(), 0.0f, 0.0f};
    w.Run();
    out.reserve(w.urls.size());
    // Every link gets an entry, even one enclosing no glyphs, whose rectangles then stay empty.
    // Entries keep the order of the walker's urls, because the glyphs refer to them by index.
    for (std::string_view url : w.urls) out.push_back({std::string(url), {}});
    for (size_t k = 0; k < w.glyphs.size(); ++k) {
        if (w.links[k] < 0) continue;
        const Glyph& g = w.glyphs[k];
        const float right = std::max(g.x1, g.x0 + g.advance);
        // A newline inside a link changes the glyph's top edge and so starts another rectangle; a
        // symbol lifted by an offset does the same.
        std::vector<engine::Rect>& rects = out[static_cast<size_t>(w.links[k])].rects;
        // The same line continues the last rectangle when the glyph before was of this link.
        if (!rects.empty() && k > 0 && w.links[k - 1] == w.links[k] && w.glyphs[k - 1].y1 == g.y1) {
            // Grows the rectangle to cover both: one from x 0 to 10 and a glyph from 10 to 22 give
            // 0 to 22.
            engine::Rect& r = rects.back();
            const float x0 = std::min(r.x, g.x0);
            const float x1 = std::max(r.xMax(), right);
            const float y0 = std::min(r.y, g.y0);
            const float y1 = std::max(r.yMax(), g.y1);
            r = {x0, y0, x1 - x0, y1 - y0};
        } else {
            rects.push_back({g.x0, g.y0, right - g.x0, g.y1 - g.y0});
        }
    }
    return out;
}

bool TextPrinter::IsMarkupTag(std::string_view inner) {
    // These tests must match the ones in Walker::Run, or callers would take text for markup that
    // the printer shows, or the reverse.
    if ((inner.size() == 6 || inner.size() == 8) && IsHex(inner)) return true;
    return inner == "-" || IsStyleTag(inner) || ParseSizeTag(inner).has_value();
}

std::vector<engine::Vector2> TextPrinter::GetModifyOffset(float top, float left, float bottom, float right) {
    // Fractions are dropped, and a value that is not finite counts as 0.
    const auto whole = [](float v) { return std::isfinite(v) ? std::trunc(v) : 0.0f; };
    const float t = whole(top);
    const float l = whole(left);
    const float b = whole(bottom);
    const float r = whole(right);
    // Up, left, down and right, so that neighbours in the array are also neighbours around the
    // circle.
    const engine::Vector2 axis[4] = {{0.0f, t}, {-l, 0.0f}, {0.0f, -b}, {r, 0.0f}};
    std::vector<engine::Vector2> out(axis, axis + 4);
    const float largest = std::max({t, l, b, r});
    const float smallest = std::min({t, l, b, r});
    if (largest < 1.0f) return out;
    // The number of extra points per quarter grows with the difference between the sides, up to
    // 64. Sides of 3, 1, 3 and 1 give 2 per quarter, so 4 + 4 * 2 = 12 offsets; equal sides give
    // just the four on the axes.
    const int k = static_cast<int>(std::min(largest - smallest, 64.0f));
    for (int q = 0; q < 4; ++q) {
        const engine::Vector2 a = axis[q];
        const engine::Vector2 c = axis[(q + 1) % 4];
        const float la = a.magnitude();
        const float lc = c.magnitude();
        for (int j = 1; j <= k; ++j) {
            // Dividing by k + 2 keeps the fraction below 1, so the next axis offset is not
            // repeated. With k = 2 the fractions are 0.25 and 0.5.
            const float f = static_cast<float>(j) / static_cast<float>(k + 2);
            engine::Vector2 p;
            // An arm of length 0 has no direction to turn from, so the points lie on a straight
            // line instead.
            if (la <= 0.0f || lc <= 0.0f) {
                p = a + (c - a) * f;
            } else {
                // Direction turned by the share of the angle, length interpolated.
                const float angA = std::atan2(a.y, a.x);
                float angC = std::atan2(c.y, c.x);
                // Wrapped below into half a turn either way to take the short way round. From left
                // (pi) to down (-pi / 2) the difference is -3 pi / 2, which becomes pi / 2.
                float d = angC - angA;
                while (d > static_cast<float>(M_PI)) d -= 2.0f * static_cast<float>(M_PI);
                while (d < -static_cast<float>(M_PI)) d += 2.0f * static_cast<float>(M_PI);
                const float ang = angA + d * f;
                const float len = la + (lc - la) * f;
                p = {std::cos(ang) * len, std::sin(ang) * len};
            }
            out.push_back(p);
        }
    }
    return out;
}

bool TextPrinter::ParseHtmlColor(std::string_view text, engine::Color& colour) {
    // On each failing path the caller's colour is left as it was.
    if (text.empty() || text.front() != '#') return false;
    std::string_view hex = text.substr(1);
    if (!IsHex(hex)) return false;
    if (hex.size() == 3) {
        // Multiplying by 17 doubles the digit: f gives 255, and 8 gives 136, the same as 88 in the
        // long form.
        colour = {static_cast<float>(HexValue(hex[0]) * 17) / 255.0f, static_cast<float>(HexValue(hex[1]) * 17) / 255.0f,
                  static_cast<float>(HexValue(hex[2]) * 17) / 255.0f, 1.0f};
        return true;
    }
    if (hex.size() != 6 && hex.size() != 8) return false;
    // Six digits carry no alpha, so the colour is opaque.
    colour = {HexByte(hex, 0), HexByte(hex, 2), HexByte(hex, 4), hex.size() == 8 ? HexByte(hex, 6) : 1.0f};
    return true;
}

}  // namespace uikit
