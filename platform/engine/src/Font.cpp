/*
 * Records every request for characters and, for a dynamic font, decodes the UTF-8 text and adds
 * its code points to the glyph set.
 */
#include "engine/Font.h"

#include <utility>

namespace engine {
namespace {

// Decodes one UTF-8 sequence at `i`, advancing it; a malformed sequence gives U+FFFD and
// skips one byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    // char may be signed, so bytes from 0x80 up must become unsigned before the range and mask
    // tests.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int extra = 0;
    char32_t c = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {  // cut short
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + static_cast<std::size_t>(k));
        // Only the lead byte is skipped, so decoding resumes at the byte that broke the sequence:
        // C3 41 gives U+FFFD and then 'A'.
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        c = (c << 6) | (b & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

}  // namespace

Font::Font(std::string name, bool dynamic) : Object(std::move(name)), dynamic_(dynamic) {}

void Font::RequestCharactersInTexture(std::string_view characters, int size) {
    requests_.push_back(Request{std::string(characters), size});
    if (!dynamic_) return;
    // The loop needs no step of its own, since NextCodePoint advances i by at least one byte.
    for (std::size_t i = 0; i < characters.size();) glyphs_.insert(NextCodePoint(characters, i));
}

}  // namespace engine
