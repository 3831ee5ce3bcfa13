// The label printer with markup on (texts from other players reach labels): arbitrary bytes as
// the text, every effect style. No crash, every vertex finite, and the quads drawn never more
// than the label's budget of quads per printed glyph.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/GameObject.h"
#include "uikit/TextPrinter.h"
#include "uikit/Widgets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const std::vector<uikit::InlineSymbol> symbols = {{":)", 20, 20, 22}, {"<3", 32, 16, 30}, {"\xE2\x98\xBA", 1, 1, 0}};
    const int style = data[0] % 11;
    const float distance = static_cast<float>(data[1] % 8) * 0.75f;
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    auto go = engine::GameObject::CreateDetached("Label");
    auto label = go->AddComponent<uikit::UILabel>();
    label->supportEncoding = true;
    label->symbols = symbols;
    label->effectStyle = static_cast<uikit::UILabel::Effect>(style);
    label->effectDistance = {distance, distance * 0.5f};
    label->mCustomEffectDistance = {distance, 1, distance, 2};
    label->set_text(text);

    uikit::UIGeometry g;
    label->OnFill(g);
    if (g.verts.size() != g.uvs.size() || g.verts.size() != g.cols.size() || g.verts.size() % 4 != 0) std::abort();
    for (const auto& v : g.verts) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) std::abort();
    }
    uikit::TextPrinter::Settings s;
    s.symbols = &symbols;
    const auto glyphs = uikit::TextPrinter::Layout(text, s);
    size_t drawn = 0;
    for (const auto& glyph : glyphs) drawn += glyph.drawn ? 1 : 0;
    if (static_cast<size_t>(g.quadCount()) > drawn * static_cast<size_t>(label->QuadsPerCharacter())) std::abort();
    const auto size2 = uikit::TextPrinter::CalculatePrintedSize(text, s);
    if (!std::isfinite(size2.x) || !std::isfinite(size2.y)) std::abort();
    static_cast<void>(uikit::TextPrinter::CaretPosition(text, s, text.size() / 2));
    static_cast<void>(label->printedText());
    return 0;
}
