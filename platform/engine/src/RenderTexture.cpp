// Render textures, their temporary pool, the texture base's sampling and the CPU blits.

#include "engine/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "engine/Debug.h"
#include "engine/Engine.h"
#include "engine/Input.h"
#include "engine/Rendering.h"

namespace engine {
namespace {

// Clamps first, so values outside 0..1 saturate instead of wrapping; 0.5 becomes 127.5 and rounds
// to 128.
std::uint8_t ToByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Byte offset of pixel (x, y), y from the bottom, in rows stored from the top.
size_t At(int width, int height, int x, int y) {
    // In a 4 x 3 image, pixel (1, 0) lies in the last stored row: (2 * 4 + 1) * 4 = byte 36.
    return (static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
}

// A temporary sits in one list at a time: GetTemporary puts it in live, ReleaseTemporary moves it
// to free. Both lists own their textures, so one that is not released stays allocated until
// ResetTemporaries.
struct Pool {
    std::vector<std::shared_ptr<RenderTexture>> live;  // handed out
    std::vector<std::shared_ptr<RenderTexture>> free;  // oldest first
};

Pool& ThePool() {
    static Pool pool;
    return pool;
}

struct BlitState {
    // Held by shared pointer so that Draw can keep a pass alive while it runs, even if the pass
    // registers a new function under its own name.
    std::map<std::string, std::shared_ptr<Graphics::BlitPass>, std::less<>> passes;
    bool recording = false;
    std::vector<Graphics::BlitRecord> records;
};

BlitState& Blits() {
    static BlitState state;
    return state;
}

// The active target; a weak reference tells whether it still lives.
struct Active {
    RenderTexture* texture = nullptr;
    std::weak_ptr<Object> ref;
    int screenClears = 0;
};

Active& ActiveTarget() {
    static Active active;
    return active;
}

// Registered when this constant is initialised. At shutdown the pool lets go of its textures and
// the active target is forgotten; textures that someone else still holds live on.
const int kShutdown = Engine::AddShutdownListener([] {
    RenderTexture::ResetTemporaries();
    ActiveTarget().texture = nullptr;
    ActiveTarget().ref.reset();
});

// Throws std::invalid_argument. The constructor checks before allocating pixels, and GetTemporary
// before searching the pool.
void CheckSize(int width, int height, int depth) {
    if (width < 1 || height < 1 || width > RenderTexture::kMaxSize || height > RenderTexture::kMaxSize)
        throw std::invalid_argument(
            fmt::format("render texture size {} x {} outside 1..{}", width, height, RenderTexture::kMaxSize));
    if (depth != 0 && depth != 16 && depth != 24 && depth != 32)
        throw std::invalid_argument(fmt::format("render texture depth {} is not 0, 16, 24 or 32", depth));
}

// Notes a blit while recording is on. Draw calls it before doing any work, so a blit that goes to
// the screen or stops at an unregistered pass is recorded too. A null dest means the screen, whose
// current size is stored.
void Record(const Texture* source, const RenderTexture* dest, const Material* material, int pass,
            const std::vector<Vector2>* taps) {
    BlitState& b = Blits();
    if (!b.recording) return;
    Graphics::BlitRecord r;
    if (source != nullptr) {
        r.sourceWidth = source->width();
        r.sourceHeight = source->height();
    }
    r.toScreen = dest == nullptr;
    r.destWidth = dest ? dest->width() : Screen::width();
    r.destHeight = dest ? dest->height() : Screen::height();
    r.material = material;
    if (material != nullptr) r.materialName = material->name();
    r.pass = pass;
    r.multiTap = taps != nullptr;
    // The caller's list lasts just for the blit, so the record takes a copy.
    if (taps != nullptr) r.taps = *taps;
    b.records.push_back(std::move(r));
}

// Point-sampled copy of source into dest (a straight copy when the sizes match).
void Copy(const Texture& source, RenderTexture& dest) {
    auto& out = dest.pixels();
    const int w = dest.width();
    const int h = dest.height();
    if (const auto* rt = dynamic_cast<const RenderTexture*>(&source); rt == &dest) return;
    // Equal sizes need no resampling, so the bytes are copied whole and skip the round trip
    // through floats. A source that is not a created render texture goes through the sampling loop
    // even at equal size.
    if (source.width() == w && source.height() == h) {
        if (const auto* src = dynamic_cast<const RenderTexture*>(&source); src != nullptr && src->IsCreated()) {
            out = src->pixels();
            return;
        }
    }
    // Samples at pixel centres, hence the 0.5. From a source 4 wide to a dest 2 wide, x = 0 gives
    // u = 0.25 and column 1, x = 1 gives u = 0.75 and column 3.
    const Vector2 texel = dest.texelSize();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Color c = source.Sample({(static_cast<float>(x) + 0.5f) * texel.x, (static_cast<float>(y) + 0.5f) * texel.y});
            const size_t at = At(w, h, x, y);
            out[at] = ToByte(c.r);
            out[at + 1] = ToByte(c.g);
            out[at + 2] = ToByte(c.b);
            out[at + 3] = ToByte(c.a);
        }
    }
}

// The mean of the source at each tap offset, for a multi-tap blit without a CPU pass.
void MeanOfTaps(const Texture& source, RenderTexture& dest, const std::vector<Vector2>& taps) {
    const int w = dest.width();
    const int h = dest.height();
    const Vector2 texel = dest.texelSize();
    // Results go to a separate buffer because source and dest may be the same texture; writing in
    // place would let later pixels sample finished ones.
    std::vector<std::uint8_t> out(dest.pixels().size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Vector2 uv{(static_cast<float>(x) + 0.5f) * texel.x, (static_cast<float>(y) + 0.5f) * texel.y};
            Color sum = Color::clear();
            for (const Vector2& t : taps) {
                // Offsets are in uv units, not pixels. A tap beyond the border reads the edge
                // pixel, as Texel clamps.
                const Color c = source.Sample(uv + t);
                sum.r += c.r;
                sum.g += c.g;
                sum.b += c.b;
                sum.a += c.a;
            }
            // Not zero: Draw comes here only with a non-empty list.
            const float n = static_cast<float>(taps.size());
            const size_t at = At(w, h, x, y);
            out[at] = ToByte(sum.r / n);
            out[at + 1] = ToByte(sum.g / n);
            out[at + 2] = ToByte(sum.b / n);
            out[at + 3] = ToByte(sum.a / n);
        }
    }
    dest.pixels() = std::move(out);
}

// The common path of the three blits. It records the call, binds the source to the material, stops
// if the target is the screen, and makes sure dest has pixels. Then the shader's CPU pass does the
// work if one is named; otherwise the built-in mean or copy does.
void Draw(const std::shared_ptr<Texture>& source, const std::shared_ptr<RenderTexture>& dest, Material* material,
          int pass, const std::vector<Vector2>* taps) {
    Record(source.get(), dest.get(), material, pass, taps);
    // The binding outlasts the blit and also happens for the screen, so the material keeps a
    // reference to source afterwards.
    if (material != nullptr) material->set_mainTexture(source);
    if (!dest) return;  // the screen
    dest->Create();
    std::shared_ptr<Graphics::BlitPass> cpu;
    if (material != nullptr && material->shader() && !material->shader()->cpuPass().empty()) {
        const std::string& name = material->shader()->cpuPass();
        auto& passes = Blits().passes;
        auto it = passes.find(name);
        // A missing pass is an error, not a reason to fall back to a plain copy; dest keeps the
        // pixels it had.
        if (it == passes.end()) {
            Debug::LogError(fmt::format("Blit: shader '{}' names the pass '{}', which is not registered",
                                        material->shader()->name(), name));
            return;
        }
        cpu = it->second;
    }
    if (cpu) {
        (*cpu)(Graphics::BlitContext{source.get(), *dest, *material, pass, taps});
        return;
    }
    // Checked after the CPU pass, which may run without a source; the built-in copy and mean need
    // one.
    if (!source) return;
    if (taps != nullptr && !taps->empty()) {
        MeanOfTaps(*source, *dest, *taps);
    } else {
        Copy(*source, *dest);
    }
}

}  // namespace

// ---- Texture ----

Vector2 Texture::texelSize() const {
    const int w = width();
    const int h = height();
    // A texture without an extent yields 0 rather than a division by zero.
    return {w > 0 ? 1.0f / static_cast<float>(w) : 0.0f, h > 0 ? 1.0f / static_cast<float>(h) : 0.0f};
}

Color Texture::Texel(int x, int y) const {
    const int w = width();
    const int h = height();
    const std::uint8_t* p = sampledPixels();
    if (p == nullptr || w <= 0 || h <= 0) return Color::clear();
    // Coordinates outside the image take the nearest edge pixel, so there is no wrapping.
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    p += At(w, h, x, y);
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

Color Texture::Sample(Vector2 uv) const {
    // With width 4, u = 0.99 gives column 3; u = 1 gives 4, which Texel clamps back to 3.
    const auto x = static_cast<int>(std::floor(uv.x * static_cast<float>(width())));
    const auto y = static_cast<int>(std::floor(uv.y * static_cast<float>(height())));
    return Texel(x, y);
}

// ---- RenderTexture ----

RenderTexture::RenderTexture(int width, int height, int depth, std::string name)
    : Texture(std::move(name)), width_(width), height_(height), depth_(depth) {
    static_cast<void>(kShutdown);
    CheckSize(width, height, depth);
    Create();
}

RenderTexture::RenderTexture(int width, int height, int depth, RenderTextureFormat format, std::string name)
    : RenderTexture(width, height, depth, std::move(name)) {
    // Stored after the delegated constructor has allocated the pixels, which take four bytes each
    // whatever the format.
    renderFormat_ = format;
}

RenderTexture::~RenderTexture() {
    // Without this the active target would keep the address of a dead object.
    if (ActiveTarget().texture == this) ActiveTarget() = {};
}

void RenderTexture::OnAssetDestroyed() {
    if (ActiveTarget().texture == this) ActiveTarget() = {};
    Release();
}

// Drops a target whose owner has let it go before returning it, so the caller gets null instead of
// a dangling pointer.
RenderTexture* RenderTexture::active() {
    auto& target = ActiveTarget();
    if (target.texture && target.ref.expired()) target = {};
    return target.texture;
}

void RenderTexture::set_active(RenderTexture* texture) {
    auto& target = ActiveTarget();
    target.texture = texture;
    // The texture must be owned by a shared_ptr. Otherwise the weak reference is empty, counts as
    // expired, and the next active() returns null.
    target.ref = texture ? texture->weak_from_this() : std::weak_ptr<Object>{};
}

void RenderTexture::ClearActive(bool /*clearDepth*/, bool clearColor, Color color) {
    RenderTexture* target = active();
    if (!target) {
        ++ActiveTarget().screenClears;
        return;
    }
    // Counts clears that leave the colour alone as well; lastClear_ changes on a colour clear
    // alone.
    ++target->clears_;
    if (!clearColor) return;
    target->Clear(color);
    target->lastClear_ = color;
}

int RenderTexture::screenClearCount() { return ActiveTarget().screenClears; }

void RenderTexture::Create() {
    // An existing buffer keeps its contents, so calling this repeatedly is harmless. New pixels
    // start as transparent black.
    if (pixels_.empty()) pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4, 0);
}

void RenderTexture::Release() {
    pixels_.clear();
    // clear() alone keeps the capacity; this asks for the memory back. Create, Clear or an
    // in-range SetPixel allocates again later.
    pixels_.shrink_to_fit();
}

Color RenderTexture::GetPixel(int x, int y) const {
    // Unlike Texel, positions outside the image give a clear colour instead of the edge pixel.
    if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clear();
    return Texel(x, y);
}

void RenderTexture::SetPixel(int x, int y, Color color) {
    // Tested before Create, so a write outside the image does not allocate a released texture.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    Create();
    const size_t at = At(width_, height_, x, y);
    pixels_[at] = ToByte(color.r);
    pixels_[at + 1] = ToByte(color.g);
    pixels_[at + 2] = ToByte(color.b);
    pixels_[at + 3] = ToByte(color.a);
}

void RenderTexture::Clear(Color color) {
    Create();
    const std::uint8_t px[4] = {ToByte(color.r), ToByte(color.g), ToByte(color.b), ToByte(color.a)};
    for (size_t i = 0; i < pixels_.size(); i += 4) std::copy(px, px + 4, pixels_.begin() + static_cast<std::ptrdiff_t>(i));
}

// Takes the longest-waiting free texture with exactly this size and depth, or makes a new one. A
// reused texture keeps the pixels of its last use, so a caller that needs a blank one must clear
// it.
std::shared_ptr<RenderTexture> RenderTexture::GetTemporary(int width, int height, int depthBuffer) {
    CheckSize(width, height, depthBuffer);
    Pool& pool = ThePool();
    std::shared_ptr<RenderTexture> texture;
    for (auto it = pool.free.begin(); it != pool.free.end(); ++it) {
        const auto& t = *it;
        if (t->width_ == width && t->height_ == height && t->depth_ == depthBuffer && !t->IsDestroyed()) {
            // Copied before the erase, which invalidates the element that t refers to.
            texture = t;
            pool.free.erase(it);
            break;
        }
    }
    if (!texture) {
        texture = std::make_shared<RenderTexture>(width, height, depthBuffer, "TempBuffer");
        texture->temporary_ = true;
    }
    // A reused texture may have had its pixels released by an earlier holder.
    texture->Create();
    pool.live.push_back(texture);
    return texture;
}

void RenderTexture::ReleaseTemporary(const std::shared_ptr<RenderTexture>& texture) {
    if (!texture) return;
    Pool& pool = ThePool();
    auto it = std::find(pool.live.begin(), pool.live.end(), texture);
    // A second release of the same texture ends here, so it cannot enter the free list twice and
    // be handed to two users.
    if (it == pool.live.end()) {
        Debug::LogWarning(fmt::format("ReleaseTemporary: render texture '{}' is not a temporary in use", texture->name()));
        return;
    }
    pool.live.erase(it);
    // A destroyed texture leaves the pool instead of waiting for reuse.
    if (texture->IsDestroyed()) return;
    pool.free.push_back(texture);
    // Over the limit, the front entry goes: the one that has been free the longest.
    if (pool.free.size() > static_cast<size_t>(kMaxFreeTemporaries)) pool.free.erase(pool.free.begin());
}

int RenderTexture::liveTemporaryCount() {
    const Pool& pool = ThePool();
    return static_cast<int>(pool.live.size());
}

int RenderTexture::freeTemporaryCount() { return static_cast<int>(ThePool().free.size()); }

// Textures still held elsewhere stay valid, but releasing them afterwards finds them in neither
// list and logs a warning.
void RenderTexture::ResetTemporaries() {
    Pool& pool = ThePool();
    pool.live.clear();
    pool.free.clear();
}

// ---- Graphics blits ----

void Graphics::RegisterBlitPass(std::string name, BlitPass pass) {
    // Draw reads an empty name as "no CPU pass", so a pass registered under one could not be
    // reached.
    if (name.empty() || !pass) throw std::invalid_argument("RegisterBlitPass: a pass needs a name and a function");
    Blits().passes[std::move(name)] = std::make_shared<BlitPass>(std::move(pass));
}

bool Graphics::HasBlitPass(std::string_view name) { return Blits().passes.find(name) != Blits().passes.end(); }

void Graphics::Blit(const std::shared_ptr<Texture>& source, const std::shared_ptr<RenderTexture>& dest) {
    Draw(source, dest, nullptr, -1, nullptr);
}

void Graphics::Blit(const std::shared_ptr<Texture>& source, const std::shared_ptr<RenderTexture>& dest,
                    Material& material, int pass) {
    Draw(source, dest, &material, pass, nullptr);
}

void Graphics::BlitMultiTap(const std::shared_ptr<Texture>& source, const std::shared_ptr<RenderTexture>& dest,
                            Material& material, std::vector<Vector2> offsets) {
    // An empty list is still recorded as a multi-tap blit, though without a CPU pass Draw falls
    // back to a plain copy.
    Draw(source, dest, &material, -1, &offsets);
}

void Graphics::RecordBlits(bool on) {
    BlitState& b = Blits();
    // Switching on starts a fresh list, even if recording was on already; switching off leaves the
    // records readable.
    if (on) b.records.clear();
    b.recording = on;
}

// The live list, not a copy: a further recorded blit can move its elements.
const std::vector<Graphics::BlitRecord>& Graphics::blitRecords() { return Blits().records; }

}  // namespace engine
