/*
 * Keeps one in-memory image of the screen and copies parts of it into textures. Each pixel access
 * first matches the image to the current screen size, so no separate set-up call is needed.
 * ReadPixels takes its pixels from the active render texture if one is set, otherwise from this
 * image; Camera::Render always samples this image.
 */
#include "engine/Capture.h"

#include <algorithm>
#include <cmath>

#include "engine/Input.h"
#include "engine/Rendering.h"

namespace engine {
namespace {


struct Screen_ {
    int width = 0;
    int height = 0;
    std::vector<Color> pixels;

    void Follow() {
        const int w = Screen::width();
        const int h = Screen::height();
        // An unchanged size keeps the pixels; a change of either side drops them all and starts
        // from black.
        if (w == width && h == height) return;
        width = w;
        height = h;
        pixels.assign(static_cast<std::size_t>(std::max(0, w)) * static_cast<std::size_t>(std::max(0, h)), Color::black());
    }
};

Screen_& Scr() {
    static Screen_ s;
    return s;
}

}  // namespace


Color ScreenBuffer::GetPixel(int x, int y) {
    Screen_& s = Scr();
    s.Follow();
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return Color::clear();
    // Rows are stored in reverse, with y = 0 last: at 10 by 4, the pixel (3, 0) is at index (4 - 1
    // - 0) * 10 + 3 = 33.
    return s.pixels[static_cast<std::size_t>(s.height - 1 - y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)];
}

void ScreenBuffer::SetPixel(int x, int y, Color color) {
    Screen_& s = Scr();
    s.Follow();
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
    s.pixels[static_cast<std::size_t>(s.height - 1 - y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)] = color;
}

void ScreenBuffer::Fill(Color color) {
    Screen_& s = Scr();
    s.Follow();
    std::fill(s.pixels.begin(), s.pixels.end(), color);
}

void ScreenBuffer::Reset() {
    // The empty image has size 0 by 0, so the next access sizes it anew.
    Scr() = Screen_{};
    RenderTexture::set_active(nullptr);
}

void ReadPixels(Texture2D& into, Rect area, int destX, int destY) {
    // The casts drop fractions toward zero, and a width or height below 1 copies nothing.
    const int x0 = static_cast<int>(area.x);
    const int y0 = static_cast<int>(area.y);
    const int w = static_cast<int>(area.width);
    const int h = static_cast<int>(area.height);
    RenderTexture* const source = RenderTexture::active();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Color c = source ? source->GetPixel(x0 + x, y0 + y) : ScreenBuffer::GetPixel(x0 + x, y0 + y);
            into.SetPixel(destX + x, destY + y, c);
        }
    }
}

void Camera::Render() {
    if (!targetTexture || targetTexture->IsDestroyed()) return;
    RenderTexture& t = *targetTexture;
    const float sw = static_cast<float>(Screen::width());
    const float sh = static_cast<float>(Screen::height());
    const float vx = rect.x * sw;
    const float vy = rect.y * sh;
    const float vw = rect.width * sw;
    const float vh = rect.height * sh;
    for (int y = 0; y < t.height(); ++y) {
        for (int x = 0; x < t.width(); ++x) {
            // Samples at the centre of each target pixel: with vx = 0, vw = 100 and a target 4
            // wide, x = 1 gives 1.5 * 100 / 4 = 37.5, so column 37. The floor sends -0.5 to -1,
            // which reads as clear, where a plain cast would give column 0.
            const int sx = static_cast<int>(std::floor(vx + (static_cast<float>(x) + 0.5f) * vw / static_cast<float>(t.width())));
            const int sy = static_cast<int>(std::floor(vy + (static_cast<float>(y) + 0.5f) * vh / static_cast<float>(t.height())));
            t.SetPixel(x, y, ScreenBuffer::GetPixel(sx, sy));
        }
    }
}

}  // namespace engine
