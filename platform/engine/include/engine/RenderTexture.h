#pragma once
// Render textures: textures that cameras and video players draw into. There are no pixels to
// draw here; what drawing code does to a render texture is recorded and read back from it.
//
// A render texture is a Texture2D (so texture widgets show it) with a depth-buffer size (0, 16
// or 24 bits) and a render-texture format. Create() makes its surface on the GPU (recorded as
// created); Release() frees the surface and keeps the object (IsCreated() false until the next
// Create); engine::Destroy ends the object. One render texture at a time is the active target
// (RenderTexture::active(), none at start); ClearActive clears the active target's colour and
// depth, counted on that texture with the colour used (clearing with no active target clears
// the screen: counted process-wide). Textures a video player or camera writes into are created
// on their first use. Main thread only.

#include <memory>
#include <string>

#include "engine/Assets.h"
#include "engine/Math.h"

namespace engine {

enum class RenderTextureFormat { Default = 0, ARGB32 = 1 };

class RenderTexture : public Texture2D {
public:
    // Throws std::invalid_argument on a size below 1 or above kMaxSize, or a depth other than
    // 0, 16 or 24.
    RenderTexture(int width, int height, int depth, RenderTextureFormat format = RenderTextureFormat::Default);
    std::string TypeName() const override { return "RenderTexture"; }

    int depth() const { return depth_; }
    RenderTextureFormat renderFormat() const { return renderFormat_; }

    // Makes the surface (nothing when made already); false for a destroyed texture.
    bool Create();
    bool IsCreated() const { return created_; }
    // Frees the surface; the object stays usable and Create makes it again.
    void Release();
    int releaseCount() const { return releases_; }

    // The active target; nullptr is the screen.
    static RenderTexture* active();
    static void set_active(RenderTexture* texture);
    // Clears the active target (created on demand).
    static void ClearActive(bool clearDepth, bool clearColor, Color color);
    // Clears of the screen (no active target) so far.
    static int screenClearCount();

    int clearCount() const { return clears_; }
    Color lastClearColor() const { return lastClear_; }
    bool lastClearDepth() const { return lastClearDepth_; }

protected:
    void OnAssetDestroyed() override;

private:
    int depth_;
    RenderTextureFormat renderFormat_;
    bool created_ = false;
    int releases_ = 0;
    int clears_ = 0;
    Color lastClear_{};
    bool lastClearDepth_ = false;
};

}  // namespace engine
