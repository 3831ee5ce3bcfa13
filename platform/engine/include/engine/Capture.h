#pragma once
// Reading back what is drawn. There is no rasteriser: the screen's image is a buffer of RGBA
// pixels (ScreenBuffer) that stands for the last composited frame, which tests paint; a camera
// with a target texture (Camera::Render) copies the part of that image under its viewport into
// the render texture (engine/RenderTexture.h); ReadPixels copies from the active render texture
// (RenderTexture::active), or from the screen without one, into a Texture2D, as the engine's
// read-back does.
//
// Main thread only. The screen buffer follows Screen's size (cleared to black when the size
// changes) and is cleared at engine shutdown, with the active render texture.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Assets.h"
#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/RenderTexture.h"

namespace engine {

class ScreenBuffer {
public:
    ScreenBuffer() = delete;
    static Color GetPixel(int x, int y);  // from the bottom-left; outside: clear
    static void SetPixel(int x, int y, Color color);
    static void Fill(Color color);
    static void Reset();
};

// Copies the area (pixels, from the bottom-left, truncated to whole pixels) of the active render
// texture, or of the screen, into `into` at (destX, destY) from its bottom-left; pixels outside
// the source read as clear, pixels outside `into` are dropped. Apply uploads them.
void ReadPixels(Texture2D& into, Rect area, int destX, int destY);

}  // namespace engine
