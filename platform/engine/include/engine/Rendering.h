#pragma once
// What the engine would draw with, without pixels: shaders, materials and their properties,
// property ids, material property blocks, sorting layers, renderers (mesh, skinned mesh,
// particle, line, trail), particle systems, cameras, and the render pass of each frame.
// Everything a caller writes is kept and read back from that state. Main thread only.
//
// Shaders live in a registry by name (Shader::Find); loading a shader resource registers it.
// A material holds its shader, render queue, float, vector, matrix and texture properties and
// its keywords; copying one (the copy constructor) keeps all of these and the name.
//
// Renderers hold shared materials. Reading materials() gives the renderer's own instances: at
// the first read each slot that does not hold one of them gets a copy of its material named
// name + " (Instance)", which then becomes the shared material of the slot too. A renderer has
// one property block of its own and one per material slot.
//
// The render pass (Engine::Step, after the interface pass and before the end-of-frame routines):
//   1. RenderStage::Prepare hooks (the widget toolkit rebuilds its dirty panels here);
//   2. for every enabled camera in depth order, OnWillRenderObject on the objects of the
//      visible renderers whose layer the camera sees;
//   3. RenderStage::Draw hooks (draw calls render);
//   4. image effects: IImageEffect::OnRenderImage on the components of each camera's object;
//      then, for a camera whose object carries enabled IImagePostProcess components, its image
//      passes through them in component order (below).
//
// Composite order (Graphics::CompositeOrder): what would reach the screen, one item per visible
// renderer's material slot and per draw call of the registered draw sources, sorted by sorting
// layer value, then sorting order, then render queue, then creation order.
//
// Blits (Graphics::Blit, Graphics::BlitMultiTap) draw a texture into a render texture
// (engine/RenderTexture.h) on the CPU: a plain blit copies (point sampling when the sizes
// differ); a blit through a material sets the material's "_MainTex" to the source and runs the
// CPU pass its shader names (Shader::cpuPass, registered with Graphics::RegisterBlitPass);
// a shader without one copies as a plain blit does, and a multi-tap blit without one writes the
// mean of the source sampled at each tap offset (texture coordinates). A blit to no render
// texture draws to the screen: recorded, nothing kept.
//
// Cameras map world points to screen pixels and back: the camera looks along its object's +z,
// screen x along its +x and screen y along its +y (scale ignored); a screen point's z is the
// depth along the view direction in world units. Orthographic (the default), orthographicSize
// is half the view's height in world units; perspective, fieldOfView is the vertical angle in
// degrees. The view is the camera's rect on the screen (engine/Input.h, Screen).
//
// Test hooks: Graphics::stats() counts property-block writes, render-queue writes and material
// copies; Material::liveCount() the materials that exist and are not destroyed;
// Graphics::RecordBlits(true) keeps a record of every blit until turned off (off by default).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/Assets.h"
#include "engine/Component.h"
#include "engine/Math.h"
#include "engine/Template.h"
#include "engine/Texture.h"

namespace engine {

class Camera;
class RenderTexture;

// Property ids: one process-wide number per property name, never reused.
int PropertyToID(std::string_view name);

class Shader : public Object {
public:
    struct Desc {
        std::string name;
        int passCount = 1;
        bool supported = true;
        int renderQueue = 2000;
        std::vector<std::string> properties;  // declared property names
    };
    explicit Shader(Desc desc);
    std::string TypeName() const override { return "Shader"; }

    // A new shader, registered under its name (replacing an earlier one of that name).
    static std::shared_ptr<Shader> Create(Desc desc);
    // The registered shader of that name, or nullptr (also for a destroyed one).
    static std::shared_ptr<Shader> Find(std::string_view name);
    // Decodes a shader file (docs/formats.md, "Shaders") and registers it. Throws ResourceError.
    static std::shared_ptr<Shader> Parse(std::string_view text, std::string name, const std::string& source);
    // Forgets every registered shader (the engine's shutdown does it).
    static void ResetRegistry();

    int passCount() const { return passCount_; }
    bool isSupported() const { return supported_; }
    int renderQueue() const { return renderQueue_; }
    const std::vector<std::string>& properties() const { return properties_; }
    bool HasProperty(int id) const;
    // The registered blit pass (Graphics::RegisterBlitPass) that stands for the shader's program
    // in blits (a shader file's "cpuPass"); empty for none.
    const std::string& cpuPass() const { return cpuPass_; }
    void set_cpuPass(std::string name) { cpuPass_ = std::move(name); }

private:
    std::string cpuPass_;
    int passCount_;
    bool supported_;
    int renderQueue_;
    std::vector<std::string> properties_;
    std::vector<int> propertyIds_;
};

// Named property values (float, vector, matrix, texture) by property id: what materials and
// property blocks hold.
class PropertyValues {
public:
    void SetFloat(int id, float value);
    void SetVector(int id, Vector4 value);
    void SetMatrix(int id, const Matrix4x4& value);
    void SetTexture(int id, std::shared_ptr<Texture> texture);
    // The value set, or 0, (0, 0, 0, 0), identity, nullptr when none was.
    float GetFloat(int id) const;
    Vector4 GetVector(int id) const;
    Matrix4x4 GetMatrix(int id) const;
    std::shared_ptr<Texture> GetTexture(int id) const;
    bool HasFloat(int id) const;
    bool HasVector(int id) const;

protected:
    bool NoValues() const { return floats_.empty() && vectors_.empty() && matrices_.empty() && textures_.empty(); }
    void ClearValues();
    bool SameValues(const PropertyValues& other) const;

private:
    std::vector<std::pair<int, float>> floats_;
    std::vector<std::pair<int, Vector4>> vectors_;
    std::vector<std::pair<int, Matrix4x4>> matrices_;
    std::vector<std::pair<int, std::shared_ptr<Texture>>> textures_;
};

class Material : public Object, public PropertyValues {
public:
    // Finds the shader a material file names; nullptr when there is none.
    using ShaderResolver = std::function<std::shared_ptr<Shader>(std::string_view name)>;

    explicit Material(std::shared_ptr<Shader> shader, std::string name = {});
    // A copy: shader, render queue, properties, keywords and name (counted in Graphics::stats).
    Material(const Material& source);
    Material& operator=(const Material&) = delete;
    ~Material() override;
    std::string TypeName() const override { return "Material"; }

    // Decodes a material file (docs/formats.md, "Materials"). An unknown shader, a malformed
    // file or a value of the wrong kind throws ResourceError.
    static std::shared_ptr<Material> Parse(std::string_view text, std::string name, const std::string& source,
                                           const ShaderResolver& shaders);

    const std::shared_ptr<Shader>& shader() const { return shader_; }
    void set_shader(std::shared_ptr<Shader> shader) { shader_ = std::move(shader); }
    // The queue set on the material, or the shader's (2000 without shader) when none is set.
    int renderQueue() const;
    // Counted in Graphics::stats().renderQueueWrites. -1 goes back to the shader's queue.
    void set_renderQueue(int queue);
    // The shader's pass count, 0 without shader.
    int passCount() const { return shader_ ? shader_->passCount() : 0; }
    // The texture property "_MainTex".
    std::shared_ptr<Texture> mainTexture() const;
    void set_mainTexture(std::shared_ptr<Texture> texture);

    // The shader declares the property (false without shader).
    bool HasProperty(int id) const { return shader_ && shader_->HasProperty(id); }
    bool HasProperty(std::string_view name) const { return HasProperty(PropertyToID(name)); }

    void EnableKeyword(std::string_view keyword);
    void DisableKeyword(std::string_view keyword);
    bool IsKeywordEnabled(std::string_view keyword) const;
    const std::vector<std::string>& shaderKeywords() const { return keywords_; }

    // Materials that exist and are not destroyed.
    static int liveCount();

private:
    void OnAssetDestroyed() override;

    std::shared_ptr<Shader> shader_;
    int queue_ = -1;
    std::vector<std::string> keywords_;
    bool counted_ = true;
};

// Property values that override a renderer's materials without changing them.
class MaterialPropertyBlock : public PropertyValues {
public:
    bool isEmpty() const { return NoValues(); }
    void Clear() { ClearValues(); }
    friend bool operator==(const MaterialPropertyBlock& a, const MaterialPropertyBlock& b) { return a.SameValues(b); }
};

// Named sorting layers in order; "Default" (id 0) always exists and is first.
class SortingLayer {
public:
    // Appends a layer (a known name keeps its place); returns its id.
    static int Add(std::string_view name);
    // Id of a layer name, or -1 when unknown.
    static int NameToID(std::string_view name);
    // The layer's place in the order (Default 0, then 1, 2 ... in the order added); 0 for an
    // unknown id.
    static int GetLayerValueFromID(int id);
    static std::string IDToName(int id);
    // Only "Default" again (the engine's shutdown does it).
    static void Reset();
};

class Renderer : public Behaviour {
public:
    ~Renderer() override;
    std::string TypeName() const override { return "Renderer"; }
    Renderer* AsRenderer() override { return this; }
    const Renderer* AsRenderer() const override { return this; }
    // {"materials": [{"$asset": "Materials/Fx", "type": "Material"}, null], "sortingOrder": 0,
    //  "sortingLayerName": "Default", "enabled": true}
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return shared_; }
    void set_sharedMaterials(std::vector<std::shared_ptr<Material>> materials);
    // Slot 0, nullptr when there is none; setting it makes the list that one material.
    std::shared_ptr<Material> sharedMaterial() const { return shared_.empty() ? nullptr : shared_[0]; }
    void set_sharedMaterial(std::shared_ptr<Material> material);
    // The renderer's own instances (see above); an empty slot stays empty.
    const std::vector<std::shared_ptr<Material>>& materials();
    std::shared_ptr<Material> material();
    // True when the material is one of this renderer's own instances.
    bool OwnsInstance(const Material* material) const;

    int sortingOrder() const { return sortingOrder_; }
    void set_sortingOrder(int order) { sortingOrder_ = order; }
    // An unknown or empty name is the default layer.
    std::string sortingLayerName() const { return SortingLayer::IDToName(sortingLayerID_); }
    void set_sortingLayerName(std::string_view name);
    int sortingLayerID() const { return sortingLayerID_; }

    // Copies the renderer's block (or that of one material slot) into `block`.
    void GetPropertyBlock(MaterialPropertyBlock& block) const;
    void GetPropertyBlock(MaterialPropertyBlock& block, int materialIndex) const;
    // Stores a copy of `block` (counted in Graphics::stats().blockWrites).
    void SetPropertyBlock(const MaterialPropertyBlock& block);
    void SetPropertyBlock(const MaterialPropertyBlock& block, int materialIndex);
    bool HasPropertyBlock() const { return !block_.isEmpty(); }

    // Enabled, on an active object of a loaded scene, with at least one material.
    bool isVisible() const;
    // Order of creation among renderers (for the composite order).
    std::int64_t creationOrder() const { return creation_; }

    // Every renderer that is visible now, in creation order.
    static std::vector<Renderer*> VisibleRenderers();

protected:
    Renderer();
    Renderer(const Renderer& other);

private:
    std::vector<std::shared_ptr<Material>> shared_;
    std::vector<std::shared_ptr<Material>> instances_;  // per slot; nullptr when not made
    int sortingOrder_ = 0;
    int sortingLayerID_ = 0;
    MaterialPropertyBlock block_;
    std::vector<MaterialPropertyBlock> slotBlocks_;
    std::int64_t creation_;
};

class MeshRenderer : public Renderer {
public:
    MeshRenderer() = default;
    MeshRenderer(const MeshRenderer&) = default;
    std::string TypeName() const override { return "MeshRenderer"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
};

// A mesh renderer whose mesh is merged from several sources (a subtype of a mesh renderer).
class BatchedMeshRenderer : public MeshRenderer {
public:
    BatchedMeshRenderer() = default;
    BatchedMeshRenderer(const BatchedMeshRenderer&) = default;
    std::string TypeName() const override { return "BatchedMeshRenderer"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
};

class SkinnedMeshRenderer : public Renderer {
public:
    SkinnedMeshRenderer() = default;
    SkinnedMeshRenderer(const SkinnedMeshRenderer&) = default;
    std::string TypeName() const override { return "SkinnedMeshRenderer"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
};

class ParticleSystemRenderer : public Renderer {
public:
    ParticleSystemRenderer() = default;
    ParticleSystemRenderer(const ParticleSystemRenderer&) = default;
    std::string TypeName() const override { return "ParticleSystemRenderer"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
};

// A polyline through its positions, drawn from startWidth to endWidth.
class LineRenderer : public Renderer {
public:
    LineRenderer() = default;
    LineRenderer(const LineRenderer&) = default;
    std::string TypeName() const override { return "LineRenderer"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }

    float startWidth = 1.0f;
    float endWidth = 1.0f;
    int positionCount() const { return static_cast<int>(positions_.size()); }
    // Grows with points at the origin or drops points from the end; negative counts as 0.
    void set_positionCount(int count);
    // Out of range throws std::out_of_range.
    Vector3 GetPosition(int index) const;
    void SetPosition(int index, Vector3 position);
    // Sets the first min(count, positions.size()) points; the count stays.
    void SetPositions(const std::vector<Vector3>& positions);
    const std::vector<Vector3>& positions() const { return positions_; }

private:
    std::vector<Vector3> positions_;
};

class TrailRenderer : public Renderer {
public:
    TrailRenderer() = default;
    TrailRenderer(const TrailRenderer&) = default;
    std::string TypeName() const override { return "TrailRenderer"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
};

// Emission state of a particle effect, on game time (Time::time). Playing, it is alive while it
// loops or until duration + startLifetime after the start; stopped, until the last particles'
// lifetime has run out; cleared, not at all unless it plays.
class ParticleSystem : public Component {
public:
    ParticleSystem() = default;
    ParticleSystem(const ParticleSystem& other);
    std::string TypeName() const override { return "ParticleSystem"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    // {"duration": 5, "loop": true, "startLifetime": 5}
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    float duration = 5.0f;
    bool loop = true;
    float startLifetime = 5.0f;
    // The main module's start colour, a constant colour (template field "startColor": [r, g, b, a]);
    // nothing is drawn here, the colour is kept for whoever reads it.
    Color startColor = Color::white();

    void Play();
    void Stop();
    void Clear();
    // Moves the effect's own time forward by t seconds (playing it when it was not).
    void Simulate(float t);
    bool isPlaying() const { return playing_; }
    bool IsAlive() const;
    // Seconds since Play, simulated time included.
    float time() const;
    // The moment (game time) until which the effect is alive; +infinity while it loops.
    double playingUntil() const;

private:
    bool playing_ = false;
    double start_ = 0.0;
    double simulated_ = 0.0;
    double aliveUntil_ = 0.0;
};

class Camera : public Behaviour {
public:
    Camera();
    Camera(const Camera& other);
    ~Camera() override;
    std::string TypeName() const override { return "Camera"; }
    std::shared_ptr<Component> Clone() const override { return CloneOf(*this); }
    // {"depth": 0, "rect": [0, 0, 1, 1], "cullingMask": -1}
    void Deserialize(const nlohmann::json& fields, TemplateContext& context) override;

    // Normalised viewport rectangle.
    Rect rect{0.0f, 0.0f, 1.0f, 1.0f};
    float depth = 0.0f;
    // Bit i set: objects on layer i are seen.
    int cullingMask = -1;
    bool orthographic = true;
    float orthographicSize = 1.0f;
    float fieldOfView = 60.0f;
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000.0f;
    // Kept as set (there is no rasteriser): what the camera clears.
    enum class ClearFlags { Skybox = 1, SolidColor = 2, Depth = 3, Nothing = 4 };
    ClearFlags clearFlags = ClearFlags::Skybox;
    // Where Render draws; empty: the screen (engine/Capture.h).
    std::shared_ptr<RenderTexture> targetTexture;
    // Renders the camera now into its target texture: the screen's image (ScreenBuffer) under
    // the camera's viewport, scaled to the texture. Without a target nothing is drawn.
    void Render();

    // The view on the screen in pixels (rect times the screen size).
    Rect pixelRect() const;
    // Width over height of the view (1 for an empty view).
    float aspect() const;
    // Screen pixels (x, y) and the depth along the view direction (z) of a world point.
    Vector3 WorldToScreenPoint(Vector3 world) const;
    // The world point at screen pixels (x, y) and depth z. A perspective camera maps every
    // point at depth 0 to its own position.
    Vector3 ScreenToWorldPoint(Vector3 screen) const;

    // Enabled cameras on active objects of the loaded scenes, by depth (ties in creation order).
    static std::vector<Camera*> allCameras();

private:
    std::int64_t creation_;
};

// Receives the camera's image after drawing (components on a camera's object).
class IImageEffect {
public:
    virtual ~IImageEffect() = default;
    virtual void OnRenderImage(Camera& camera) = 0;
};

// Post-processes the camera's image (components on a camera's object, run while enabled on an
// active object). The engine takes the image as a temporary render texture of the camera's
// pixel size (cleared: nothing is drawn here), hands it to the first effect with a temporary of
// the same size as destination, that one to the next, and the last effect's destination is the
// screen (nullptr). An effect that leaves its destination untouched passes on a clear image.
// Every temporary the engine takes is given back before the frame goes on; what an effect takes
// itself is its own to give back.
class IImagePostProcess {
public:
    virtual ~IImagePostProcess() = default;
    virtual void OnRenderImage(const std::shared_ptr<RenderTexture>& source, const std::shared_ptr<RenderTexture>& destination) = 0;
};

// One drawn thing of the composite order.
struct DrawItem {
    enum class Kind { DrawCall, Renderer };
    Kind kind = Kind::Renderer;
    const Object* source = nullptr;  // the renderer, or the draw call object
    int materialIndex = 0;           // renderer slot
    int renderQueue = 0;
    int sortingLayerValue = 0;
    int sortingOrder = 0;
    std::int64_t creationOrder = 0;
    std::string name;  // object name (renderer) or the draw source's name for it
};

enum class RenderStage { Prepare, Draw };

class Graphics {
public:
    Graphics() = delete;
    struct Stats {
        std::int64_t blockWrites = 0;
        std::int64_t renderQueueWrites = 0;
        std::int64_t materialCopies = 0;
    };
    static Stats& stats();
    static void ResetStats();

    // Process-wide hooks of the render pass (kept across engines); an exception is logged.
    static int AddRenderHook(RenderStage stage, std::function<void()> hook);
    static void RemoveRenderHook(int id);
    // Process-wide sources of draw items other than renderers (the toolkit's draw calls).
    using DrawSource = std::function<void(std::vector<DrawItem>&)>;
    static int AddDrawSource(DrawSource source);
    static void RemoveDrawSource(int id);

    // Everything drawn now, in the composite order (see above).
    static std::vector<DrawItem> CompositeOrder();
    // A creation number shared by renderers, cameras and draw sources' items.
    static std::int64_t NextCreationOrder();
    // Frames rendered since the engine started.
    static std::int64_t renderedFrames();

    // ---- blits (see above) ----
    // What a CPU pass is given. `dest` is created before the pass runs.
    struct BlitContext {
        const Texture* source = nullptr;  // may be nullptr
        RenderTexture& dest;
        const Material& material;
        int pass = -1;                          // -1: every pass of the shader
        const std::vector<Vector2>* taps = nullptr;  // a multi-tap blit's offsets, else nullptr
    };
    using BlitPass = std::function<void(const BlitContext&)>;
    // Registers (or replaces) a pass under its name; process-wide, kept across engines.
    static void RegisterBlitPass(std::string name, BlitPass pass);
    static bool HasBlitPass(std::string_view name);

    // A plain copy of source into dest (nothing to draw without a source). dest nullptr: the screen.
    static void Blit(const std::shared_ptr<Texture>& source, const std::shared_ptr<RenderTexture>& dest);
    // Through a material: "_MainTex" = source, then the shader's CPU pass. A shader naming an
    // unregistered pass logs an error and leaves dest unchanged.
    static void Blit(const std::shared_ptr<Texture>& source, const std::shared_ptr<RenderTexture>& dest,
                     Material& material, int pass = -1);
    // Through a material with a list of 2-D tap offsets (texture coordinates).
    static void BlitMultiTap(const std::shared_ptr<Texture>& source, const std::shared_ptr<RenderTexture>& dest,
                             Material& material, std::vector<Vector2> offsets);

    struct BlitRecord {
        int sourceWidth = 0;  // 0 x 0 without a source
        int sourceHeight = 0;
        int destWidth = 0;  // the screen's size for a blit to the screen
        int destHeight = 0;
        bool toScreen = false;
        const Material* material = nullptr;  // nullptr for a plain blit
        std::string materialName;
        int pass = -1;
        bool multiTap = false;
        std::vector<Vector2> taps;
    };
    // On: starts a new record (earlier records are dropped); off: stops recording, records kept.
    static void RecordBlits(bool on);
    static const std::vector<BlitRecord>& blitRecords();
};

// Registers the renderer, particle system and camera types with the component factory.
void RegisterRenderingComponents();

}  // namespace engine
