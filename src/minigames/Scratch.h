#pragma once
// Scratch cards: a UI texture widget whose covering picture the player rubs away.
//
// ScratchTest draws a brush into a render texture copy of the card's picture, one blit through
// the brush material per stamp ("Scratch/Brush" pass: the brush texture, or a round brush when
// the material has none, placed at "_OffsetScale" (x, y: texture coordinates of the brush's
// lower-left corner; z, w: 10) and scaled by "_BrushScale", erases the cover's alpha where it
// lands). Fast strokes are filled along a quadratic Bezier curve (at most 12 stamps a frame);
// progress is counted on a grid of cellGap-pixel cells, or on an attached ScratchCalculator's
// coarser grid over the widget. Every stamp sends the audio cue {"Method":"PlayScratchAudio"}
// through NativeUtils.CallBackToLua, and GetPlayAudio sends it once per fresh card when half of
// it is scratched. The card's render texture is a temporary: released when the card is
// destroyed and before a new Init.
//
// ChangeTexturePixel edits a CPU copy of the card's picture instead: every pixel within Radius
// of the touched pixel (offsets -Radius .. Radius - 1 on both axes) becomes Col, each counted
// once; the share changed over all pixels is the progress (the cue once at 0.5, scratched at
// 0.65). Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"

namespace engine {
class Camera;
class Material;
class ParticleSystem;
class RenderTexture;
class Texture;
class Texture2D;
}  // namespace engine

namespace uikit {
class UITexture;
class UIWidget;
}  // namespace uikit

struct ScratchAreaCell {
    engine::Vector2 Position;  // column, row
    bool IsVisited = false;
};

namespace Game::Logic::ScratchCard {

struct ScratchCalculateArea {
    engine::Vector2 Position;
    bool IsVisited = false;
};

// A coarse progress grid of xGapCount x yGapCount cells over a widget.
class ScratchCalculator : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    ScratchCalculator() = default;
    ScratchCalculator(const ScratchCalculator& other);
    std::string TypeName() const override { return "ScratchCalculator"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"xGapCount": 3, "yGapCount": 1, "cam": {"$ref": ..., "component": "Camera"}}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    uikit::UIWidget* _uiWidget = nullptr;
    engine::Camera* cam = nullptr;
    int xGapCount = 3;
    int yGapCount = 1;
    std::map<std::pair<int, int>, ScratchCalculateArea> _areaList;
    float _progress = 0.0f;
    bool enable = false;
    engine::Vector2 pixelsPerArea{};

    void Reset();
    // Visited cells over all cells.
    float GetProgress();

protected:
    void Awake() override;

private:
    void Update() override;
};

}  // namespace Game::Logic::ScratchCard

class ScratchTest : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    ScratchTest() = default;
    ScratchTest(const ScratchTest& other);
    std::string TypeName() const override { return "ScratchTest"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"brushMaterial": {"$asset": "Materials/ScratchBrush", "type": "Material"}, "tex2d": {"$ref":
    //  ...}, "cam": ..., "scratchParticle": ..., "calculator": ..., "Radius": 20, "cellGap": 40,
    //  "testOffset": [-0.05, -0.05], "useBeizier": true, "debug": false, "isCanChangePix": false}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    std::shared_ptr<engine::RenderTexture> renderTexture;
    std::shared_ptr<engine::Material> brushMaterial;
    uikit::UITexture* tex2d = nullptr;
    engine::Camera* cam = nullptr;
    bool _mInited = false;
    int Radius = 20;
    engine::ParticleSystem* scratchParticle = nullptr;
    std::shared_ptr<engine::Texture> _originPic;
    engine::Vector2 testOffset{-0.05f, -0.05f};
    float _ratio = 0.0f;
    float progress = 0.0f;
    std::map<std::pair<int, int>, ScratchAreaCell> _areaList;
    int cellGap = 40;
    int cellCountX = 0;
    int cellCountY = 0;
    bool preWarm = true;
    bool useBeizier = true;
    Game::Logic::ScratchCard::ScratchCalculator* calculator = nullptr;
    bool debug = false;
    nlohmann::json args = nlohmann::json::object();
    bool isShowVideo = true;
    bool isCanChangePix = false;
    static int OffsetScale;
    static int BrushScale;
    engine::Vector2 startPos{};
    engine::Vector2 lastPos{};
    bool firstFrame = true;

    void SetCom(engine::Camera* curCamera) { cam = curCamera; }
    void SetCanChange(bool needChange);
    void Init();
    void RefillCellList();
    void RestorePic();
    float GetProgress();
    float Progress() const;
    void set_Progress(float value) { progress = value; }
    bool GetModifiRatio() { return GetProgress() >= 0.5f; }
    void GetPlayAudio();
    void IfPlayParticle(bool ifPlay);
    engine::Vector2 GetTouchPoint() const;
    static std::vector<engine::Vector2> Beizier(engine::Vector2 start, engine::Vector2 mid, engine::Vector2 end,
                                                int segments);

    // The brush pass of the card's shader, registered once per process.
    static void RegisterBrushPass();

protected:
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

private:
    void Update() override;
    void DrawAt(float u, float v);
    void SendCue();
    void ReleaseTexture();
    std::shared_ptr<engine::Texture> WidgetTexture() const;
};

class ChangeTexturePixel : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    ChangeTexturePixel() = default;
    ChangeTexturePixel(const ChangeTexturePixel& other);
    std::string TypeName() const override { return "ChangeTexturePixel"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"Radius": 20, "Col": [0, 0, 0, 0], "cam": ..., "isCanChangePix": false}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    uikit::UITexture* mUITex = nullptr;
    std::shared_ptr<engine::Texture2D> MyTex;
    int Radius = 20;
    engine::Camera* cam = nullptr;
    engine::Color Col{0.0f, 0.0f, 0.0f, 0.0f};
    int modifiedPixels = 0;
    float modificationRatio = 0.0f;
    bool isCanChangePix = false;
    bool isShowVideo = true;
    nlohmann::json args = nlohmann::json::object();

    void SetCom(engine::Camera* curCamera) { cam = curCamera; }
    void SetCanChange(bool needChange) { isCanChangePix = needChange; }
    void RestorePic();
    // modifiedPixels over all pixels >= 0.65, counted and compared in double precision.
    bool GetModifiRatio() const;
    void GetPlayAudio();
    // Scratches around pixel (x, y) with Radius and Col (the two last arguments are not used).
    void ChangePixelColorByCircle(int x, int y, int radius = 0, engine::Color col = {});
    std::pair<int, int> WorldPos2Pix(engine::Vector3 worldPos) const;
    bool IsMouseInImage(int x, int y) const;

protected:
    void Awake() override;

private:
    void Update() override;
    void CopyPicture();
    // The pixels changed since the last restore, one flag per pixel row by row from the bottom
    // (what a set of pixel keys such as "12FF7", column "FF" row, would hold).
    std::vector<std::uint8_t> modified_;
};

// Registers ScratchTest, ScratchCalculator and ChangeTexturePixel with the component factory.
void RegisterScratchComponents();
