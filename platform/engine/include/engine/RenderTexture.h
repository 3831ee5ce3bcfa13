#pragma once
// Render textures: textures that blits draw into, with their pixels kept on the CPU so that
// what was drawn can be read back (GetPixel). 8-bit RGBA pixels, (x, y) from the bottom left.
//
// A render texture made with the constructor is created at once (transparent black); Release
// frees its pixels (it then reads clear everywhere and IsCreated is false) and the next blit into
// it, or Create, brings them back transparent. Destroying one releases it.
//
// Temporary render textures come from a pool: GetTemporary hands out a free one of the same size
// and depth when there is one, else a new one; ReleaseTemporary gives it back. The pool keeps at
// most kMaxFreeTemporaries free textures (the oldest go first); a reused one holds whatever its
// last user left. liveTemporaryCount() counts the temporaries handed out and not given back: a
// texture that is never given back stays counted (and alive) until the engine shuts down, which
// empties the pool.
//
// Blits (engine/Rendering.h, Graphics::Blit) draw one texture into a render texture, either as a
// plain copy or through a material whose shader runs a CPU pass (Graphics::RegisterBlitPass) in
// place of its GPU program.
//
// The active target: one render texture at a time is the target of drawing that names none
// (RenderTexture::active(), none at start: the screen); ClearActive clears it (its pixels set
// to the colour), counted on the texture with the colour used; a clear with no active target
// clears the screen and is counted process-wide. A destroyed texture is no longer active.
// Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Texture.h"

namespace engine {

// The pixel format a render texture was asked for (kept as data: every render texture here
// holds 8-bit RGBA pixels).
enum class RenderTextureFormat { Default = 0, ARGB32 = 1 };

class RenderTexture : public Texture {
public:
    static constexpr int kMaxSize = 16384;
    static constexpr int kMaxFreeTemporaries = 8;

    // Throws std::invalid_argument on a size not in 1..kMaxSize or a depth not 0, 16, 24 or 32.
    RenderTexture(int width, int height, int depth = 0, std::string name = {});
    RenderTexture(int width, int height, int depth, RenderTextureFormat format, std::string name = {});
    ~RenderTexture() override;
    std::string TypeName() const override { return "RenderTexture"; }

    int width() const override { return width_; }
    int height() const override { return height_; }
    // Bits of the depth buffer (0, 16, 24 or 32).
    int depth() const { return depth_; }
    bool isTemporary() const { return temporary_; }
    RenderTextureFormat renderFormat() const { return renderFormat_; }

    bool IsCreated() const { return !pixels_.empty(); }
    // Allocates transparent pixels when released; nothing when created.
    void Create();
    void Release();

    // What was drawn at (x, y); clear outside the texture or while released.
    Color GetPixel(int x, int y) const;
    // Writes one pixel (creating the texture when released); outside the texture nothing happens.
    void SetPixel(int x, int y, Color color);
    // Every pixel set to one colour (creating the texture when released).
    void Clear(Color color);
    // The pixels, rows from the top, width * height * 4 bytes (empty while released). Blit passes
    // write here.
    std::vector<std::uint8_t>& pixels() { return pixels_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

    // ---- the active target ----
    // The target drawing and ReadPixels (engine/Capture.h) use; nullptr: the screen. A
    // destroyed target is no longer active.
    static RenderTexture* active();
    static void set_active(RenderTexture* texture);
    // Clears the active target's colour (and depth) to `color`.
    static void ClearActive(bool clearDepth, bool clearColor, Color color);
    // Clears of the screen (no active target) so far.
    static int screenClearCount();
    int clearCount() const { return clears_; }
    Color lastClearColor() const { return lastClear_; }

    // ---- the temporary pool ----
    // Throws std::invalid_argument as the constructor does.
    static std::shared_ptr<RenderTexture> GetTemporary(int width, int height, int depthBuffer = 0);
    // Gives a temporary back. nullptr does nothing; a texture that is not a handed-out temporary
    // is left alone with a warning in the engine log.
    static void ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture);
    static int liveTemporaryCount();
    static int freeTemporaryCount();
    // Drops every temporary, handed out or free (the engine's shutdown does it).
    static void ResetTemporaries();

protected:
    const std::uint8_t* sampledPixels() const override { return pixels_.empty() ? nullptr : pixels_.data(); }
    void OnAssetDestroyed() override;

private:
    int width_;
    int height_;
    int depth_;
    bool temporary_ = false;
    RenderTextureFormat renderFormat_ = RenderTextureFormat::Default;
    int clears_ = 0;
    Color lastClear_{};
    std::vector<std::uint8_t> pixels_;
};

}  // namespace engine
