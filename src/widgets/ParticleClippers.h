#pragma once
// Particle effects inside a clipped UI area swap their materials' shaders to clip variants that
// discard everything outside the world rectangle "_Area" = (x0, y0, x1, y1), the bottom-left and
// top-right world corners of a widget, written every frame into every handled material (also
// into those whose shader stays). All three work on per-renderer material copies, so shared
// assets and other effects keep their plain shaders; nothing is restored afterwards.
//
//   ParticleClipper         designer-listed render groups plus every active renderer under
//                           rootGo (or the own object when re-finding every frame with
//                           isReFresh); first material copy; the rectangle of clippingWidget
//                           (the own widget when unset); fallback clipShader, else
//                           "ClipperShader/Particles Additive Area Clip". Target shaders are
//                           looked up when the swap runs; skeleton materials are not touched.
//   ParticleSystemClipper   the renderers of the active particle systems on the object and
//                           below, found once; first material copy; the own widget; fallback
//                           "Ormstead/Particles Additive Area Clip".
//   ParticleSystemClipper1  the renderers of all particle systems on the object and below,
//                           inactive ones too, plus AddParticleSystem; every material copy; the
//                           own widget; fallback "VesperilShader/Particles Additive Area Clip".
//
// Which shader a material gets follows one table (ParticleClipShaderTable), matched by exact
// name. A target that is not registered, or a material without shader, keeps its shader;
// destroyed renderers are skipped. Main thread only.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/Component.h"
#include "engine/Rendering.h"
#include "uikit/Widgets.h"
#include "widgets/SceneRef.h"

// The swap table: per shader name, what each of the three components does.
struct ParticleClipShaderRule {
    enum class Kind { Keep, Fallback, Named, NoSwap };
    struct Action {
        Kind kind = Kind::Fallback;
        const char* name = nullptr;  // Named: the target shader
    };
    const char* source;  // nullptr: the skeleton runtime's default shader
    std::array<Action, 3> actions;  // ParticleClipper, ParticleSystemClipper, ParticleSystemClipper1
};
enum class ParticleClipperKind { Clipper = 0, SystemClipper = 1, SystemClipper1 = 2 };
// The 17 named rows in order; any other shader takes the fallback in every column.
const std::vector<ParticleClipShaderRule>& ParticleClipShaderTable();
// The row of a shader name (the default skeleton shader's included), -1 for any other.
int ParticleClipRowFor(const std::string& shaderName);
// The action of a column for a shader name.
ParticleClipShaderRule::Action ParticleClipActionFor(ParticleClipperKind kind, const std::string& shaderName);

// One renderer to clip, with the clip shader the designer chose for it (none: the table decides).
struct RenderGroup {
    SceneRef<engine::Renderer> renderer;
    std::shared_ptr<engine::Shader> shader;
};

class ParticleClipper : public engine::GameBehaviour, public engine::ReferenceHolder {
public:
    static constexpr const char* kDefaultClipShader = "ClipperShader/Particles Additive Area Clip";
    ParticleClipper() = default;
    ParticleClipper(const ParticleClipper& other);
    std::string TypeName() const override { return "ParticleClipper"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"clippingWidget": ref, "rootGo": {"$ref": "path"}, "isReFresh": false,
    //  "clipShader": {"$asset": "Shaders/X", "type": "Shader"},
    //  "clippedRenderers": [{"renderer": ref, "shader": {"$asset": ..., "type": "Shader"}}]}
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;

    SceneRef<uikit::UIWidget> clippingWidget;
    std::vector<RenderGroup> clippedRenderers;
    SceneRef<engine::GameObject> rootGo;
    bool isReFresh = false;
    std::shared_ptr<engine::Shader> clipShader;
    std::shared_ptr<engine::Shader> skeletonShader;

protected:
    void Start() override;
    void Update() override;

private:
    void Search();
    void Swap();
};

// The shared part of the two particle-system clippers.
class ParticleSystemClipperBase : public engine::GameBehaviour {
public:
    // The renderers handled, destroyed ones left out.
    std::vector<engine::Renderer*> handledRenderers() const;
    // One clip update now (what every frame does while the widget exists).
    void UpdateClip();
    uikit::UIWidget* widget() const { return m_widget.get(); }

protected:
    explicit ParticleSystemClipperBase(ParticleClipperKind kind, const char* fallback) : kind_(kind), fallbackName_(fallback) {}
    ParticleSystemClipperBase(const ParticleSystemClipperBase& other)
        : engine::GameBehaviour(other), kind_(other.kind_), fallbackName_(other.fallbackName_) {}
    void Start() override;
    void Update() override;
    // Renderers of the particle systems on `root` and below.
    static std::vector<std::weak_ptr<engine::Renderer>> ParticleRenderers(const engine::GameObject& root, bool includeInactive);

    std::vector<std::weak_ptr<engine::Renderer>> renderers_;
    bool hasList_ = false;

private:
    std::shared_ptr<engine::Shader> Map(const engine::Shader& current) const;
    ParticleClipperKind kind_;
    const char* fallbackName_;
    SceneRef<uikit::UIWidget> m_widget;
    std::shared_ptr<engine::Shader> fallback_;
    std::vector<std::shared_ptr<engine::Shader>> targets_;  // per table row
};

class ParticleSystemClipper : public ParticleSystemClipperBase {
public:
    static constexpr const char* kFallbackShader = "Ormstead/Particles Additive Area Clip";
    ParticleSystemClipper() : ParticleSystemClipperBase(ParticleClipperKind::SystemClipper, kFallbackShader) {}
    std::string TypeName() const override { return "ParticleSystemClipper"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
};

class ParticleSystemClipper1 : public ParticleSystemClipperBase, public engine::ReferenceHolder {
public:
    static constexpr const char* kFallbackShader = "VesperilShader/Particles Additive Area Clip";
    ParticleSystemClipper1() : ParticleSystemClipperBase(ParticleClipperKind::SystemClipper1, kFallbackShader) {}
    std::string TypeName() const override { return "ParticleSystemClipper1"; }
    std::shared_ptr<engine::Component> Clone() const override { return engine::CloneOf(*this); }
    // {"renderers": [ref, ...]}: a designer-set list, kept before the found renderers.
    void Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) override;
    void RemapReferences(const engine::InstanceMap& map) override;
    // Appends the renderers of every particle system on obj and below (inactive ones too), then,
    // with a widget, updates the clip at once.
    void AddParticleSystem(engine::GameObject* obj);
    // Takes those renderers out of the list; their materials keep the clip shaders.
    void RemoveParticleSystem(engine::GameObject* obj);

protected:
    void Start() override;

private:
    std::vector<SceneRef<engine::Renderer>> designed_;
};
