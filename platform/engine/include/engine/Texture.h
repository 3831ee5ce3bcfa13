#pragma once
// The common base of the engine's textures: a 2-D texture (engine/Assets.h) and a render
// texture (engine/RenderTexture.h). A widget or a material holds a texture of either kind.
//
// What a shader would sample (Texel, Sample) comes from the texture's own pixels: a 2-D
// texture's last upload (its pixels as loaded when it was never uploaded), a render texture's
// current contents. Pixels are 8-bit RGBA; (x, y) count from the bottom-left pixel.

#include <cstdint>

#include "engine/Math.h"
#include "engine/Object.h"

namespace engine {

class Texture : public Object {
public:
    virtual int width() const = 0;
    virtual int height() const = 0;
    // One over the size, (1 / width, 1 / height); 0 on a side of 0 pixels.
    Vector2 texelSize() const;

    // The pixel a shader would read at (x, y), clamped to the edges; clear for a texture
    // without pixels.
    Color Texel(int x, int y) const;
    // Point sampling at texture coordinates (u, v) in 0..1, clamped to the edges.
    Color Sample(Vector2 uv) const;

protected:
    Texture() = default;
    explicit Texture(std::string name) : Object(std::move(name)) {}
    // The RGBA bytes a shader samples, rows from the top (width * height * 4 bytes), or nullptr.
    virtual const std::uint8_t* sampledPixels() const = 0;
};

}  // namespace engine
