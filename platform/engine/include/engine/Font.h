#pragma once
// Fonts. A dynamic font renders the glyphs it is asked for into its own glyph texture on
// demand; RequestCharactersInTexture asks for a set of characters ahead of time, so drawing
// them later costs nothing. There are no pixels here: the font keeps every request in order
// and the set of characters its texture holds, and tests read them back. A font that is not
// dynamic has a fixed glyph set and ignores requests (they are still recorded). Main thread only.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Object.h"

namespace engine {

class Font : public Object {
public:
    explicit Font(std::string name, bool dynamic = true);
    std::string TypeName() const override { return "Font"; }

    bool dynamic() const { return dynamic_; }

    struct Request {
        std::string characters;  // UTF-8, as given
        int size = 0;            // 0: the font's own size
    };
    // Renders the characters of `characters` (UTF-8; a malformed byte counts as U+FFFD) into the
    // glyph texture at `size` pixels.
    void RequestCharactersInTexture(std::string_view characters, int size = 0);
    // Whether the glyph texture holds the character (at any size).
    bool HasCharacter(char32_t c) const { return glyphs_.contains(c); }
    const std::vector<Request>& requests() const { return requests_; }
    std::size_t glyphCount() const { return glyphs_.size(); }

private:
    bool dynamic_;
    std::vector<Request> requests_;
    std::set<char32_t> glyphs_;
};

}  // namespace engine
