#include "engine/RenderTexture.h"

#include <stdexcept>
#include <string>

namespace engine {

namespace {

RenderTexture* g_active = nullptr;
std::weak_ptr<Object> g_activeRef;
int g_screenClears = 0;

}  // namespace

RenderTexture::RenderTexture(int width, int height, int depth, RenderTextureFormat format)
    : Texture2D(width < 1 || height < 1 ? throw std::invalid_argument("render texture size " + std::to_string(width) + " x " +
                                                                      std::to_string(height) + " below 1")
                                        : width,
                height, TextureFormat::ARGB32, false, "RenderTexture"),
      depth_(depth),
      renderFormat_(format) {
    if (depth != 0 && depth != 16 && depth != 24) throw std::invalid_argument("render texture depth " + std::to_string(depth));
}

bool RenderTexture::Create() {
    if (!Object::IsAlive(this)) return false;
    created_ = true;
    return true;
}

void RenderTexture::Release() {
    if (!created_) return;
    created_ = false;
    ++releases_;
}

void RenderTexture::OnAssetDestroyed() {
    if (g_active == this) {
        g_active = nullptr;
        g_activeRef.reset();
    }
    created_ = false;
}

RenderTexture* RenderTexture::active() {
    if (g_active && g_activeRef.expired()) g_active = nullptr;
    return g_active;
}

void RenderTexture::set_active(RenderTexture* texture) {
    g_active = texture;
    g_activeRef = texture ? texture->weak_from_this() : std::weak_ptr<Object>{};
}

void RenderTexture::ClearActive(bool clearDepth, bool clearColor, Color color) {
    RenderTexture* target = active();
    if (!target) {
        ++g_screenClears;
        return;
    }
    target->Create();
    ++target->clears_;
    target->lastClearDepth_ = clearDepth;
    if (clearColor) target->lastClear_ = color;
}

int RenderTexture::screenClearCount() { return g_screenClears; }

}  // namespace engine
