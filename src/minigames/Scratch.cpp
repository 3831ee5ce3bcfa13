/*
 * Lets the player rub a picture off a card with the pointer, in two ways. ScratchTest copies the
 * picture into a render texture and stamps a brush on it that lowers alpha, while
 * ScratchCalculator can measure progress on its own grid over the widget. ChangeTexturePixel
 * instead recolours pixels of a CPU copy and counts them. Each Update turns the mouse position
 * into a point on the widget and works only while the button is held and scratching is enabled.
 * ScratchTest must have run Start before it can draw, and RestorePic leaves scratching disabled
 * until SetCanChange(true).
 */
#include "minigames/Scratch.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/RenderTexture.h"
#include "engine/Rendering.h"
#include "sdk/NativeUtils.h"
#include "ui/IMO.h"
#include "uikit/Controls.h"
#include "uikit/Widgets.h"

namespace {

using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

constexpr const char* kBrushPass = "Scratch/Brush";

// The pointer's point in the widget's own space shifted by half its size (integer halves), seen
// through `camera`: for a centred widget (0, 0) is its lower-left corner.
Vector2 TouchPoint(const uikit::UIWidget& widget, const engine::Camera* camera) {
    // A point outside every widget, so the callers' range checks reject it without a special case
    // for a missing camera.
    if (camera == nullptr) return {-1.0f, -1.0f};
    const engine::GameObject* go = widget.gameObject();
    // The mouse has no depth of its own; borrowing the widget's puts the unprojected point at the
    // widget's distance from the camera.
    const float depth = camera->WorldToScreenPoint(go->position()).z;
    const Vector3 mouse = engine::Input::mousePosition();
    const Vector3 world = camera->ScreenToWorldPoint({mouse.x, mouse.y, depth});
    const Vector3 local = go->InverseTransformPoint(world);
    // For a 200 x 100 widget, the local point (-100, -50) becomes (0, 0) and the centre becomes
    // (100, 50).
    return {local.x + static_cast<float>(widget.width() / 2), local.y + static_cast<float>(widget.height() / 2)};
}

// Raises the cue through the event hub; the hub logs what goes wrong and never throws here.
// The map holds the cue's one entry and nothing else (refilled only when it holds anything else);
// the hub gets that same map written once, so a cue writes no text.
void RaiseCue(nlohmann::json& args) {
    static const NativeUtils::PreparedEvent kCueEvent(nlohmann::ordered_json{{"Method", "PlayScratchAudio"}});
    // Whether the map is the cue's own: one entry, "Method", whose value is the cue's name.
    const auto isCue = [&args] {
        if (!args.is_object() || args.size() != 1) return false;
        const auto only = args.begin();
        return std::string_view(only.key()) == "Method" && only->is_string() &&
               std::string_view(only->get_ref<const std::string&>()) == "PlayScratchAudio";
    };
    if (!isCue()) args = {{"Method", "PlayScratchAudio"}};
    // A failed cue ends as a warning, so the scratching that raised it carries on.
    try {
        NativeUtils::CallBackToLua(kCueEvent);
    } catch (const std::exception& e) {
        engine::Debug::LogWarning(std::string("PlayScratchAudio: ") + e.what());
    }
}

template <class T>
T* Mapped(const engine::InstanceMap& map, T* p) {
    return map.Map(p);
}

}  // namespace

namespace Game::Logic::ScratchCard {

// Takes over the configured fields alone. The grid, the widget pointer and the enable flag belong
// to one instance and are set up by Awake.
ScratchCalculator::ScratchCalculator(const ScratchCalculator& other)
    : GameBehaviour(other), cam(other.cam), xGapCount(other.xGapCount), yGapCount(other.yGapCount) {}

void ScratchCalculator::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "xGapCount", xGapCount);
    context.Read(fields, "yGapCount", yGapCount);
    if (auto it = fields.find("cam"); it != fields.end()) cam = context.ResolveComponent<engine::Camera>(*it);
}

void ScratchCalculator::RemapReferences(const engine::InstanceMap& map) { cam = Mapped(map, cam); }

void ScratchCalculator::Awake() {
    // Reset divides by these counts, so 0 and negative values are raised to 1, which means a
    // single area along that axis.
    if (xGapCount < 2) xGapCount = 1;
    if (yGapCount < 2) yGapCount = 1;
    // A camera found here replaces the one named in the template; otherwise the template's stays.
    if (engine::GameObject* child = IMO::ChildCamera()) {
        if (auto c = child->GetComponent<engine::Camera>()) cam = c.get();
    }
    // Must come before Reset, which reads the widget's size.
    _uiWidget = gameObject()->GetComponent<uikit::UIWidget>().get();
    Reset();
}

void ScratchCalculator::Reset() {
    // Counting stays off after a reset until ScratchTest::SetCanChange(true), or another caller,
    // sets the flag again.
    enable = false;
    _progress = 0.0f;
    _areaList.clear();
    const int w = _uiWidget ? _uiWidget->width() : 0;
    const int h = _uiWidget ? _uiWidget->height() : 0;
    // Integer division: a width of 100 with 3 columns gives areas 33 wide. A widget narrower than
    // its column count gives 0, and Update then marks nothing.
    pixelsPerArea = {static_cast<float>(w / xGapCount), static_cast<float>(h / yGapCount)};
    for (int x = 0; x < xGapCount; ++x) {
        for (int y = 0; y < yGapCount; ++y) {
            _areaList[{x, y}] = {{static_cast<float>(x), static_cast<float>(y)}, false};
        }
    }
}

float ScratchCalculator::GetProgress() {
    int visited = 0;
    for (const auto& [key, cell] : _areaList) visited += cell.IsVisited ? 1 : 0;
    // A fraction from 0 to 1: 3 visited areas out of 12 give 0.25.
    _progress = _areaList.empty() ? 0.0f : static_cast<float>(visited) / static_cast<float>(_areaList.size());
    return _progress;
}

void ScratchCalculator::Update() {
    if (!engine::Input::GetMouseButton(0) || !enable || !engine::Object::IsAlive(_uiWidget)) return;
    const Vector2 p = TouchPoint(*_uiWidget, engine::Object::IsAlive(cam) ? cam : nullptr);
    if (p.x >= 0.0f && p.x < static_cast<float>(_uiWidget->width()) && p.y >= 0.0f &&
        p.y < static_cast<float>(_uiWidget->height()) && pixelsPerArea.x > 0.0f && pixelsPerArea.y > 0.0f) {
        const auto key = std::make_pair(static_cast<int>(p.x / pixelsPerArea.x), static_cast<int>(p.y / pixelsPerArea.y));
        // The lookup can miss: with areas 33 wide on a width of 100, x = 99 falls in column 3
        // while the columns end at 2, so that leftover strip counts for nothing.
        if (auto it = _areaList.find(key); it != _areaList.end()) it->second.IsVisited = true;
    }
    GetProgress();
}

}  // namespace Game::Logic::ScratchCard

// ---- ScratchTest ----

int ScratchTest::OffsetScale = engine::PropertyToID("_OffsetScale");
// DrawAt writes the material under these two ids and the brush pass reads them back, so both sides
// must keep the same meaning for the components.
int ScratchTest::BrushScale = engine::PropertyToID("_BrushScale");

// The render texture, the saved original picture and the cells are not copied, so a clone builds
// its own in Start and never draws on the card it was cloned from. The brush material is shared,
// which works because DrawAt sets both of its vectors before each stamp.
ScratchTest::ScratchTest(const ScratchTest& other)
    : GameBehaviour(other),
      brushMaterial(other.brushMaterial),
      tex2d(other.tex2d),
      cam(other.cam),
      Radius(other.Radius),
      scratchParticle(other.scratchParticle),
      testOffset(other.testOffset),
      cellGap(other.cellGap),
      preWarm(other.preWarm),
      useBeizier(other.useBeizier),
      calculator(other.calculator),
      debug(other.debug),
      isCanChangePix(other.isCanChangePix) {}

void ScratchTest::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("brushMaterial"); it != fields.end()) brushMaterial = context.ResolveAsset<engine::Material>(*it);
    if (auto it = fields.find("tex2d"); it != fields.end()) tex2d = context.ResolveComponent<uikit::UITexture>(*it);
    if (auto it = fields.find("cam"); it != fields.end()) cam = context.ResolveComponent<engine::Camera>(*it);
    if (auto it = fields.find("scratchParticle"); it != fields.end())
        scratchParticle = context.ResolveComponent<engine::ParticleSystem>(*it);
    if (auto it = fields.find("calculator"); it != fields.end())
        calculator = context.ResolveComponent<Game::Logic::ScratchCard::ScratchCalculator>(*it);
    context.Read(fields, "Radius", Radius);
    context.Read(fields, "cellGap", cellGap);
    std::vector<float> offset;
    context.Read(fields, "testOffset", offset);
    // A missing or empty list keeps the current offset; any other length than 2 is reported as a
    // failure.
    if (!offset.empty()) {
        if (offset.size() != 2) context.Fail("testOffset", "an offset needs 2 numbers");
        testOffset = {offset[0], offset[1]};
    }
    context.Read(fields, "preWarm", preWarm);
    context.Read(fields, "useBeizier", useBeizier);
    context.Read(fields, "debug", debug);
    context.Read(fields, "isCanChangePix", isCanChangePix);
}

// These are pointers to components, which a copied hierarchy has its own instances of. The brush
// material is an asset and needs no mapping.
void ScratchTest::RemapReferences(const engine::InstanceMap& map) {
    tex2d = Mapped(map, tex2d);
    cam = Mapped(map, cam);
    scratchParticle = Mapped(map, scratchParticle);
    calculator = Mapped(map, calculator);
}

void ScratchTest::RegisterBrushPass() {
    // The pass is registered by name for the whole process, so the first card to wake installs it
    // and later ones find it there. The lambda captures nothing and may outlive that card.
    if (engine::Graphics::HasBlitPass(kBrushPass)) return;
    engine::Graphics::RegisterBlitPass(kBrushPass, [](const engine::Graphics::BlitContext& b) {
        const Vector4 at = b.material.GetVector(OffsetScale);
        const Vector4 scale = b.material.GetVector(BrushScale);
        // Brush sizes per texture size: a product of 10 makes the brush one tenth of the texture
        // wide.
        const float sx = at.z * scale.x;
        const float sy = at.w * scale.y;
        // Guards the divisions below. DrawAt sends a zero scale for a Radius of 0, which therefore
        // draws nothing.
        if (sx <= 0.0f || sy <= 0.0f) return;
        engine::RenderTexture& dest = b.dest;
        const int w = dest.width();
        const int h = dest.height();
        // The brush covers [x, x + 1 / sx] x [y, y + 1 / sy] in texture coordinates.
        const int x0 = std::max(0, static_cast<int>(std::floor(at.x * static_cast<float>(w))));
        // Rounding outwards may take in a pixel too many, which the tests on bx and by sort out. A
        // brush entirely off the texture leaves an empty range.
        const int x1 = std::min(w - 1, static_cast<int>(std::ceil((at.x + 1.0f / sx) * static_cast<float>(w))));
        const int y0 = std::max(0, static_cast<int>(std::floor(at.y * static_cast<float>(h))));
        const int y1 = std::min(h - 1, static_cast<int>(std::ceil((at.y + 1.0f / sy) * static_cast<float>(h))));
        auto& px = dest.pixels();
        for (int y = y0; y <= y1; ++y) {
            // Measured at the pixel's centre, hence the half.
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            const float by = (v - at.y) * sy;
            if (by < 0.0f || by >= 1.0f) continue;
            for (int x = x0; x <= x1; ++x) {
                const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
                const float bx = (u - at.x) * sx;
                if (bx < 0.0f || bx >= 1.0f) continue;
                float alpha = 0.0f;
                if (b.source != nullptr) {
                    alpha = b.source->Sample({bx, by}).a;
                } else {
                    const float dx = bx - 0.5f;
                    const float dy = by - 0.5f;
                    // Without a brush texture the stamp is a filled disc: 0.25 is the square of
                    // the radius 0.5 in brush coordinates.
                    alpha = dx * dx + dy * dy <= 0.25f ? 1.0f : 0.0f;
                }
                if (alpha <= 0.0f) continue;
                // v grows upwards but the rows are stored top first, so y is flipped; the 3 picks
                // alpha out of four bytes. In a 4 x 3 texture, x = 1 and y = 0 give (2 * 4 + 1) *
                // 4 + 3 = 39.
                const size_t i = (static_cast<size_t>(h - 1 - y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 4 + 3;
                // Only alpha changes, and it can only fall. Stamps multiply: 200 under a brush
                // alpha of 0.5 becomes 100, then 50. The cap at 1 keeps the factor from going
                // negative.
                px[i] = static_cast<std::uint8_t>(std::lround(static_cast<float>(px[i]) * (1.0f - std::min(alpha, 1.0f))));
            }
        }
    });
}

void ScratchTest::Awake() { RegisterBrushPass(); }

void ScratchTest::Start() {
    if (tex2d == nullptr) tex2d = gameObject()->GetComponent<uikit::UITexture>().get();
    if (!engine::Object::IsAlive(tex2d)) {
        engine::Debug::LogError("ScratchTest: no texture widget on " + gameObject()->name());
        return;
    }
    // Has to be saved before Init, which puts the render texture in the widget's place; RestorePic
    // draws from this picture.
    _originPic = tex2d->mainTexture();
    Init();
    RefillCellList();
}

void ScratchTest::OnDestroy() { ReleaseTexture(); }

void ScratchTest::ReleaseTexture() {
    // Only a temporary texture is handed back; for any other, dropping the reference is enough.
    if (renderTexture && renderTexture->isTemporary()) engine::RenderTexture::ReleaseTemporary(renderTexture);
    renderTexture.reset();
}

std::shared_ptr<engine::Texture> ScratchTest::WidgetTexture() const {
    return engine::Object::IsAlive(tex2d) ? tex2d->mainTexture() : nullptr;
}

void ScratchTest::Init() {
    auto picture = WidgetTexture();
    if (!picture || picture->width() <= 0 || picture->height() <= 0) {
        engine::Debug::LogError("ScratchTest.Init: the card widget shows no texture");
        return;
    }
    // On a repeated Init the widget may be showing this very texture, which makes it the source of
    // the blit. It is therefore released only after the copy is done.
    auto previous = renderTexture;
    renderTexture = engine::RenderTexture::GetTemporary(picture->width(), picture->height());
    engine::Graphics::Blit(picture, renderTexture);
    if (previous && previous != renderTexture && previous->isTemporary()) engine::RenderTexture::ReleaseTemporary(previous);
    // Set only once the copy exists; until then Update returns before it draws.
    _mInited = true;
    tex2d->set_mainTexture(renderTexture);
}

void ScratchTest::RefillCellList() {
    _areaList.clear();
    auto picture = WidgetTexture();
    // A gap of 0 or less would break the division, so it counts as 1. Update applies the same
    // rule, and the two must agree for its keys to match.
    const int gap = std::max(cellGap, 1);
    cellCountX = picture ? picture->width() / gap : 0;
    cellCountY = picture ? picture->height() / gap : 0;
    // The bound is inclusive to cover the remainder: a width of 100 with a gap of 30 gives
    // cellCountX 3, and pixel 99 lies in column 3.
    for (int x = 0; x <= cellCountX; ++x) {
        for (int y = 0; y <= cellCountY; ++y) {
            _areaList[{x, y}] = {{static_cast<float>(x), static_cast<float>(y)}, false};
        }
    }
}

void ScratchTest::SetCanChange(bool needChange) {
    isCanChangePix = needChange;
    // Drawing and measuring are switched together, so progress does not grow while the card is
    // locked.
    if (engine::Object::IsAlive(calculator)) calculator->enable = needChange;
    // Stops in both cases; Update starts the particles again with the next stroke.
    if (engine::Object::IsAlive(scratchParticle)) scratchParticle->Stop();
}

void ScratchTest::RestorePic() {
    // Draws into the existing render texture, which the widget already shows, so the widget needs
    // no new texture.
    if (_originPic && renderTexture) engine::Graphics::Blit(_originPic, renderTexture);
    RefillCellList();
    progress = 0.0f;
    // Arms the half-way cue of GetPlayAudio again.
    isShowVideo = true;
    isCanChangePix = false;
    preWarm = true;
    if (engine::Object::IsAlive(calculator)) calculator->Reset();
}

float ScratchTest::GetProgress() {
    // A living calculator takes precedence, and the progress field and the cells here are then
    // left out of the result.
    if (engine::Object::IsAlive(calculator)) return calculator->GetProgress();
    int visited = 0;
    for (const auto& [key, cell] : _areaList) visited += cell.IsVisited ? 1 : 0;
    progress = _areaList.empty() ? 0.0f : static_cast<float>(visited) / static_cast<float>(_areaList.size());
    return progress;
}

float ScratchTest::Progress() const {
    if (engine::Object::IsAlive(calculator)) return calculator->GetProgress();
    // Being const, this does not recount: without a calculator it gives the result of the last
    // GetProgress call, or 0 after RestorePic.
    return progress;
}

void ScratchTest::GetPlayAudio() {
    // Fires once at half the card; clearing the flag keeps later calls quiet until RestorePic.
    if (Progress() >= 0.5f && isShowVideo) {
        SendCue();
        isShowVideo = false;
    }
}

void ScratchTest::SendCue() { RaiseCue(args); }

void ScratchTest::IfPlayParticle(bool ifPlay) {
    if (!engine::Object::IsAlive(scratchParticle)) return;
    // Update asks for this in every frame of a stroke, so a system that is already playing is not
    // started again.
    if (ifPlay && !scratchParticle->isPlaying()) scratchParticle->Play();
    if (!ifPlay && scratchParticle->isPlaying()) scratchParticle->Stop();
}

Vector2 ScratchTest::GetTouchPoint() const {
    if (!engine::Object::IsAlive(tex2d)) return {-1.0f, -1.0f};
    return TouchPoint(*tex2d, engine::Object::IsAlive(cam) ? cam : nullptr);
}

// A quadratic curve that runs from mid to end and is pulled towards start, which is the control
// point despite its name. It returns segments + 1 points; 1 segment or fewer gives just the two
// ends.
std::vector<Vector2> ScratchTest::Beizier(Vector2 start, Vector2 mid, Vector2 end, int segments) {
    std::vector<Vector2> points;
    points.reserve(static_cast<size_t>(std::max(segments, 1)) + 1);
    points.push_back(mid);
    for (int k = 1; k < segments; ++k) {
        const float t = static_cast<float>(k) / static_cast<float>(segments);
        const float u = 1.0f - t;
        // With 2 segments the one inner point has t = 0.5 and weighs mid 0.25, start 0.5 and end
        // 0.25.
        points.push_back(mid * (u * u) + start * (2.0f * t * u) + end * (t * t));
    }
    points.push_back(end);
    return points;
}

// Here u and v place the brush's lower-left corner in texture coordinates, not its centre.
void ScratchTest::DrawAt(float u, float v) {
    if (!brushMaterial || !renderTexture) return;
    const float s = static_cast<float>(Radius) / 40.0f;
    brushMaterial->SetVector(OffsetScale, {u, v, 10.0f, 10.0f});
    // The ratio keeps the brush round on an oblong card. At Radius 40 on a 200 x 100 widget, s is
    // 1 and the ratio 2, so the brush covers 1/20 of the width and 1/10 of the height, 10 units
    // each way.
    brushMaterial->SetVector(BrushScale, {s != 0.0f ? _ratio / s : 0.0f, s != 0.0f ? 1.0f / s : 0.0f, 0.0f, 0.0f});
    engine::Graphics::Blit(brushMaterial->mainTexture(), renderTexture, *brushMaterial);
    if (engine::Object::IsAlive(tex2d)) tex2d->set_mainTexture(renderTexture);
    // Sent per stamp, so a frame that fills in a curve raises several cues.
    SendCue();
}

void ScratchTest::Update() {
    const bool held = engine::Input::GetMouseButton(0);
    if (held && isCanChangePix && engine::Object::IsAlive(tex2d)) {
        auto picture = WidgetTexture();
        const float texW = picture ? static_cast<float>(picture->width()) : 0.0f;
        const float texH = picture ? static_cast<float>(picture->height()) : 0.0f;
        const float ww = static_cast<float>(tex2d->width());
        const float wh = static_cast<float>(tex2d->height());
        const Vector2 p = GetTouchPoint();
        // Scales from widget units to texture pixels: 50 on a 200-wide widget showing a 400-wide
        // texture becomes 100. An empty side yields -1 and fails the range test.
        const Vector2 pix{ww > 0.0f ? p.x / ww * texW : -1.0f, wh > 0.0f ? p.y / wh * texH : -1.0f};
        const auto ix = static_cast<int>(pix.x);
        const auto iy = static_cast<int>(pix.y);
        if (texW > 0.0f && ix >= 0 && iy >= 0 && ix < static_cast<int>(texW) && iy < static_cast<int>(texH)) {
            // A new stroke has no history, so its first point serves as the control point too.
            if (firstFrame) startPos = pix;
            // The height is above 0 here, since otherwise pix.y would be -1 and the test above
            // would have failed.
            _ratio = ww / wh;
            if (!_mInited) return;
            const int gap = std::max(cellGap, 1);
            const auto key = std::make_pair(static_cast<int>(std::floor(pix.x / static_cast<float>(gap))),
                                            static_cast<int>(std::floor(pix.y / static_cast<float>(gap))));
            // Marks the cell under the pointer alone, however wide the brush is; cells crossed by
            // the curve stamps below are not marked.
            if (auto it = _areaList.find(key); it != _areaList.end()) it->second.IsVisited = true;
            const float s = static_cast<float>(Radius) / 40.0f;
            const float ox = testOffset.x / _ratio * s;
            DrawAt(ox + pix.x / texW, testOffset.y + pix.y / texH);
            if (useBeizier && !firstFrame && s > 0.0f) {
                const float d = (pix - lastPos).magnitude();
                // Closes the gap that a fast pointer leaves between two frames; moves of up to s
                // pixels need no extra stamps.
                if (d > s) {
                    // With s = 2, a move of 5 pixels gives 2 segments, and one of 50 gives 25, cut
                    // to 10 to bound the blits per frame.
                    const int n = std::clamp(static_cast<int>(d / s), 1, 10);
                    const auto points = Beizier(startPos, lastPos, pix, n);
                    for (const Vector2& q : points) DrawAt(ox + q.x / texW, testOffset.y + q.y / texH);
                    // The last point before the end becomes the control point of the next curve. A
                    // single segment has no inner point, so the old one stays.
                    if (points.size() >= 3) startPos = points[points.size() - 2];
                }
            }
            if (engine::Object::IsAlive(scratchParticle)) {
                const engine::Camera* camera = engine::Object::IsAlive(cam) ? cam : nullptr;
                if (camera != nullptr) {
                    const Vector3 mouse = engine::Input::mousePosition();
                    // Uses the particle object's own depth, so it follows the pointer without
                    // changing its distance from the camera.
                    const float depth = camera->WorldToScreenPoint(scratchParticle->gameObject()->position()).z;
                    scratchParticle->gameObject()->SetPosition(camera->ScreenToWorldPoint({mouse.x, mouse.y, depth}));
                }
                IfPlayParticle(true);
            }
            // Updated last, because the curve above still needs the previous frame's point.
            lastPos = pix;
            firstFrame = false;
        } else {
            // Leaving the card ends the stroke, so coming back in elsewhere does not draw a line
            // across it.
            firstFrame = true;
        }
    }
    if (!held) {
        // Releasing the button also ends the stroke, even when scratching is disabled.
        firstFrame = true;
        IfPlayParticle(false);
    }
    if (debug) GetProgress();
}

// ---- ChangeTexturePixel ----

ChangeTexturePixel::ChangeTexturePixel(const ChangeTexturePixel& other)
    : GameBehaviour(other), Radius(other.Radius), cam(other.cam), Col(other.Col), isCanChangePix(other.isCanChangePix) {}

void ChangeTexturePixel::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "Radius", Radius);
    std::vector<float> col;
    context.Read(fields, "Col", col);
    if (!col.empty()) {
        // An absent or empty list keeps the current colour.
        if (col.size() != 4) context.Fail("Col", "a colour needs 4 numbers");
        Col = {col[0], col[1], col[2], col[3]};
    }
    if (auto it = fields.find("cam"); it != fields.end()) cam = context.ResolveComponent<engine::Camera>(*it);
    context.Read(fields, "isCanChangePix", isCanChangePix);
}

void ChangeTexturePixel::RemapReferences(const engine::InstanceMap& map) { cam = Mapped(map, cam); }

void ChangeTexturePixel::Awake() {
    mUITex = gameObject()->GetComponent<uikit::UITexture>().get();
    CopyPicture();
}

void ChangeTexturePixel::CopyPicture() {
    if (!engine::Object::IsAlive(mUITex)) throw std::logic_error("ChangeTexturePixel: no texture widget on " + gameObject()->name());
    auto shown = std::dynamic_pointer_cast<engine::Texture2D>(mUITex->mainTexture());
    if (!shown) throw std::logic_error("ChangeTexturePixel: the card widget shows no 2-D texture");
    // A texture that cannot be read on the CPU fails here (std::logic_error from GetPixels).
    auto copy = std::make_shared<engine::Texture2D>(shown->width(), shown->height(), shown->format(), false);
    copy->SetPixels(shown->GetPixels());
    copy->Apply();
    // Reached only after the pixels were read, so an exception above leaves the previous texture,
    // marks and widget as they were.
    MyTex = std::move(copy);
    // One mark per pixel, row by row, indexed py * width + px in ChangePixelColorByCircle; its
    // size must match MyTex.
    modified_.assign(static_cast<size_t>(MyTex->width()) * static_cast<size_t>(MyTex->height()), 0);
    mUITex->set_mainTexture(MyTex);
}

void ChangeTexturePixel::RestorePic() {
    isShowVideo = true;
    modifiedPixels = 0;
    modificationRatio = 0.0f;
    isCanChangePix = false;
    CopyPicture();
}

bool ChangeTexturePixel::GetModifiRatio() const {
    if (!MyTex) return false;
    // Multiplied as doubles, so a large picture cannot overflow an int.
    const double all = static_cast<double>(MyTex->width()) * static_cast<double>(MyTex->height());
    // A 100 x 100 picture passes from 6500 changed pixels on.
    return all > 0.0 && static_cast<double>(modifiedPixels) / all >= 0.65;
}

void ChangeTexturePixel::GetPlayAudio() {
    // The cue has its own threshold of one half, below the 0.65 of GetModifiRatio.
    if (modificationRatio >= 0.5f && isShowVideo) {
        RaiseCue(args);
        isShowVideo = false;
    }
}

// Paints a disc around (x, y) with the Radius and Col fields, clipped to the texture, then updates
// the ratio and lets GetPlayAudio decide on the cue.
void ChangeTexturePixel::ChangePixelColorByCircle(int x, int y, int radius, engine::Color col) {
    static_cast<void>(radius);
    static_cast<void>(col);
    if (!MyTex) return;
    const int w = MyTex->width();
    const int h = MyTex->height();
    const double limit = static_cast<double>(Radius);
    // The range stops one short of +Radius. Away from the borders, a Radius of 2 covers rows of 1,
    // 3, 4 and 3 pixels, 11 in all.
    for (int dy = -Radius; dy < Radius; ++dy) {
        const int py = y + dy;
        if (py < 0 || py >= h) continue;
        for (int dx = -Radius; dx < Radius; ++dx) {
            const int px = x + dx;
            if (px < 0 || px >= w) continue;
            if (std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy) > limit) continue;
            std::uint8_t& seen = modified_[static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px)];
            // Counts a pixel once however often the pointer passes, which keeps the ratio at 1 or
            // below.
            if (seen != 0) continue;
            MyTex->SetPixel(px, py, Col);
            seen = 1;
            ++modifiedPixels;
        }
    }
    // Applied once for the whole disc instead of per pixel.
    MyTex->Apply();
    modificationRatio = static_cast<float>(static_cast<double>(modifiedPixels) / (static_cast<double>(w) * h));
    GetPlayAudio();
}

std::pair<int, int> ChangeTexturePixel::WorldPos2Pix(Vector3 worldPos) const {
    // Fails IsMouseInImage, so the caller paints nothing.
    if (!engine::Object::IsAlive(mUITex) || !MyTex) return {-1, -1};
    const Vector3 local = mUITex->gameObject()->InverseTransformPoint(worldPos);
    const float ww = static_cast<float>(mUITex->width());
    const float wh = static_cast<float>(mUITex->height());
    // Widget units per texture pixel: a 200-wide widget with a 400-wide texture gives 0.5, so a
    // local x of -50 lands on (-50 + 100) / 0.5 = 100.
    const float rx = ww / static_cast<float>(MyTex->width());
    const float ry = wh / static_cast<float>(MyTex->height());
    const float fx = (local.x + static_cast<float>(mUITex->width() / 2)) / rx;
    const float fy = (local.y + static_cast<float>(mUITex->height() / 2)) / ry;
    return {static_cast<int>(fx), static_cast<int>(fy)};
}

bool ChangeTexturePixel::IsMouseInImage(int x, int y) const {
    return MyTex && x >= 0 && y >= 0 && x < MyTex->width() && y < MyTex->height();
}

void ChangeTexturePixel::Update() {
    if (!engine::Input::GetMouseButton(0) || !isCanChangePix || !engine::Object::IsAlive(mUITex)) return;
    const engine::Camera* seeing = engine::Object::IsAlive(cam) ? cam : nullptr;
    const engine::Camera* events = uikit::UICamera::currentCamera();
    // Both cameras are needed: cam supplies the widget's depth, and the UI's current camera turns
    // the mouse into a world point.
    if (seeing == nullptr || events == nullptr) return;
    const float depth = seeing->WorldToScreenPoint(mUITex->gameObject()->position()).z;
    const Vector3 mouse = engine::Input::mousePosition();
    const Vector3 world = events->ScreenToWorldPoint({mouse.x, mouse.y, depth});
    const auto [x, y] = WorldPos2Pix(world);
    // The bounds check comes first because WorldPos2Pix can return points outside the picture.
    if (IsMouseInImage(x, y)) ChangePixelColorByCircle(x, y);
}

void RegisterScratchComponents() {
    engine::ComponentFactory::Register<ScratchTest>("ScratchTest");
    // The registered name spells the namespace with dots, and templates have to use exactly this
    // string.
    engine::ComponentFactory::Register<Game::Logic::ScratchCard::ScratchCalculator>("Game.Logic.ScratchCard.ScratchCalculator");
    engine::ComponentFactory::Register<ChangeTexturePixel>("ChangeTexturePixel");
}
