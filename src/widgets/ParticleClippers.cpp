/*
 * Swaps particle materials to clipping shaders and keeps their clip rectangle in step with a
 * widget. One table, read by shader name and component kind, answers keep, fallback or a named
 * shader. ParticleClipper collects and swaps in Start, then only writes the rectangle in Update
 * unless it refreshes. The particle-system clippers resolve the table's targets once in Start,
 * because their UpdateClip repeats the swap check every frame. That repetition is stable only
 * while each shader a column produces is left alone by the same column.
 */
#include "widgets/ParticleClippers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/GameObject.h"
#include "skeleton/Skeleton.h"

namespace {

using Rule = ParticleClipShaderRule;
using Kind = Rule::Kind;

constexpr Rule::Action Keep{Kind::Keep, nullptr};
constexpr Rule::Action Fallback{Kind::Fallback, nullptr};
// Swap and Map treat NoSwap just like Keep: there is no target, so the shader stays.
constexpr Rule::Action NoSwap{Kind::NoSwap, nullptr};
constexpr Rule::Action To(const char* name) { return {Kind::Named, name}; }

constexpr const char* kAdditiveClip = "VesperilShader/Particles/AdditiveClip";
constexpr const char* kAlphaBlendedClip = "VesperilShader/Particles/Alpha Blended Clip";
constexpr const char* kDisturbanceClip = "VesperilShader/Particles/DisturbanceAddMaskClip";
constexpr const char* kDisturbanceArea = "VesperilShader/Particles DisturbanceAddMask Area Clip";
constexpr const char* kIntensityArea = "VesperilShader/ParticleIntensity Area Clip";
constexpr const char* kAlmightyClip = "MG/Almighty_AdditiveClip";

int AreaId() {
    static const int id = engine::PropertyToID("_Area");
    return id;
}

// Packs corners 0 and 2 and drops z: corners at (-2, -1) and (3, 4) give (-2, -1, 3, 4).
engine::Vector4 AreaOf(const uikit::UIWidget& w) {
    const auto c = w.worldCorners();
    return {c[0].x, c[0].y, c[2].x, c[2].y};
}

}  // namespace

const std::vector<ParticleClipShaderRule>& ParticleClipShaderTable() {
    // Rows are addressed by position, which targets_ mirrors, and actions by ParticleClipperKind.
    // A clip shader needs a row of its own: for SystemClipper1, ParticleIntensity becomes the
    // intensity area shader, whose row says Keep. Without that row the next frame would replace it
    // with the fallback.
    static const std::vector<Rule> table = {
        {"VesperilShader/Particles/Additive", {To(kAdditiveClip), To(kAdditiveClip), To(kAdditiveClip)}},
        {kAdditiveClip, {To(kAdditiveClip), Keep, Keep}},
        {"VesperilShader/Particles/Alpha Blended", {To(kAlphaBlendedClip), To(kAlphaBlendedClip), To(kAlphaBlendedClip)}},
        {kAlphaBlendedClip, {To(kAlphaBlendedClip), Keep, Keep}},
        {"VesperilShader/Particles/DisturbanceAddMask", {To(kDisturbanceClip), Fallback, To(kDisturbanceArea)}},
        {kDisturbanceClip, {To(kDisturbanceClip), Fallback, Fallback}},
        {"VesperilShader/Particles/ParticleIntensity", {Fallback, Fallback, To(kIntensityArea)}},
        {"VesperilShader/Particles/AdditiveAdvanced", {Keep, Keep, Keep}},
        {"VesperilShader/Particles/AlphaBlendedAdvanced", {Keep, Keep, Keep}},
        {"MG/Almighty_Additive", {To(kAlmightyClip), To(kAlmightyClip), To(kAlmightyClip)}},
        {kAlmightyClip, {To(kAlmightyClip), Keep, Keep}},
        {"MG/Almighty_Blend", {Keep, Keep, Keep}},
        {ParticleSystemClipper1::kFallbackShader, {Fallback, Fallback, Keep}},
        {kDisturbanceArea, {Fallback, Fallback, Keep}},
        {kIntensityArea, {Fallback, Fallback, Keep}},
        {ParticleSystemClipper::kFallbackShader, {Fallback, Keep, Fallback}},
        {nullptr, {NoSwap, Fallback, Fallback}},
    };
    return table;
}

// Compares text, not pointers, and returns the first match, so an earlier row wins over a later
// one with the same name.
int ParticleClipRowFor(const std::string& shaderName) {
    const auto& table = ParticleClipShaderTable();
    for (size_t i = 0; i < table.size(); ++i) {
        // The last row carries no name of its own; any other reader of source must handle the null
        // pointer too.
        const char* source = table[i].source != nullptr ? table[i].source : skeleton::SkeletonAnimation::kDefaultShaderName;
        if (shaderName == source) return static_cast<int>(i);
    }
    return -1;
}

ParticleClipShaderRule::Action ParticleClipActionFor(ParticleClipperKind kind, const std::string& shaderName) {
    const int row = ParticleClipRowFor(shaderName);
    // The -1 has to be caught before the cast to size_t, which would turn it into a huge index.
    // ParticleIntensity is row 6: kinds 0 and 1 get Fallback, kind 2 the named area shader.
    if (row < 0) return Fallback;
    return ParticleClipShaderTable()[static_cast<size_t>(row)].actions[static_cast<size_t>(kind)];
}

// ---- ParticleClipper

ParticleClipper::ParticleClipper(const ParticleClipper& other)
    : engine::GameBehaviour(other),
      clippingWidget(other.clippingWidget),
      clippedRenderers(other.clippedRenderers),
      rootGo(other.rootGo),
      isReFresh(other.isReFresh),
      clipShader(other.clipShader) {}

void ParticleClipper::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("clippingWidget"); it != fields.end()) clippingWidget = context.ResolveComponent<uikit::UIWidget>(*it);
    if (auto it = fields.find("rootGo"); it != fields.end()) rootGo = context.ResolveObject(*it);
    context.Read(fields, "isReFresh", isReFresh);
    if (auto it = fields.find("clipShader"); it != fields.end()) clipShader = context.ResolveAsset<engine::Shader>(*it);
    if (auto it = fields.find("clippedRenderers"); it != fields.end()) {
        if (!it->is_array()) context.Fail("clippedRenderers", "expected a list of render groups");
        for (const auto& g : *it) {
            if (!g.is_object()) context.FailAt(g, "a render group is an object with \"renderer\" and \"shader\"");
            RenderGroup group;
            if (auto r = g.find("renderer"); r != g.end()) group.renderer = context.ResolveComponent<engine::Renderer>(*r);
            if (auto sh = g.find("shader"); sh != g.end()) group.shader = context.ResolveAsset<engine::Shader>(*sh);
            // Groups are appended in template order. One whose renderer resolves to null is passed
            // over later by Swap and Update.
            clippedRenderers.push_back(std::move(group));
        }
    }
}

// Redirects the scene references to an instance's own objects; the shaders are assets and stay as
// they are.
void ParticleClipper::RemapReferences(const engine::InstanceMap& map) {
    clippingWidget.Remap(map);
    rootGo.Remap(map);
    for (auto& g : clippedRenderers) g.renderer.Remap(map);
}

// The renderer list, clipShader and skeletonShader must all be ready before Swap reads them.
// Without rootGo no search happens here, so only the listed groups are handled until a refresh.
void ParticleClipper::Start() {
    if (rootGo) Search();
    if (!clipShader) clipShader = engine::Shader::Find(kDefaultClipShader);
    if (!clippingWidget && gameObject() != nullptr) clippingWidget = gameObject()->GetComponent<uikit::UIWidget>().get();
    skeletonShader = engine::Shader::Find(skeleton::SkeletonAnimation::kDefaultShaderName);
    if (clippingWidget) Swap();
}

void ParticleClipper::Update() {
    // A refresh drops the whole list, designer groups and their chosen shaders included, so from
    // then on the table decides. Clearing first matters because Search only appends and would pile
    // up duplicates each frame.
    if (isReFresh) {
        clippedRenderers.clear();
        Search();
        Swap();
    }
    uikit::UIWidget* w = clippingWidget.get();
    if (w == nullptr) return;
    const engine::Vector4 area = AreaOf(*w);
    for (const auto& g : clippedRenderers) {
        engine::Renderer* r = g.renderer.get();
        if (r == nullptr || !r->sharedMaterial()) continue;
        r->material()->SetVector(AreaId(), area);
    }
}

void ParticleClipper::Search() {
    engine::GameObject* root = rootGo.get();
    if (root == nullptr) root = gameObject();
    if (root == nullptr) return;
    for (const auto& r : root->GetComponentsInChildren<engine::Renderer>(false)) clippedRenderers.push_back(RenderGroup{r.get(), nullptr});
}

// A shader set on the group wins without a look at the current one; otherwise the table chooses. A
// null target, from Keep or a failed lookup, leaves the material as it is.
void ParticleClipper::Swap() {
    for (const auto& g : clippedRenderers) {
        engine::Renderer* r = g.renderer.get();
        if (r == nullptr || !r->sharedMaterial()) continue;
        const auto m = r->material();
        std::shared_ptr<engine::Shader> target = g.shader;
        if (!target) {
            if (!m->shader()) continue;
            const std::string& name = m->shader()->name();
            if (skeletonShader && name == skeletonShader->name()) continue;
            const auto action = ParticleClipActionFor(ParticleClipperKind::Clipper, name);
            switch (action.kind) {
                case Kind::Keep:
                case Kind::NoSwap: break;
                case Kind::Fallback: target = clipShader; break;
                case Kind::Named: target = engine::Shader::Find(action.name); break;
            }
        }
        if (target && target != m->shader()) m->set_shader(target);
    }
}

// ---- ParticleSystemClipperBase

std::vector<std::weak_ptr<engine::Renderer>> ParticleSystemClipperBase::ParticleRenderers(const engine::GameObject& root,
                                                                                          bool includeInactive) {
    // Weak pointers keep the list from prolonging a renderer's life. A particle system without a
    // renderer on its own object adds nothing.
    std::vector<std::weak_ptr<engine::Renderer>> out;
    for (const auto& ps : root.GetComponentsInChildren<engine::ParticleSystem>(includeInactive)) {
        if (ps->gameObject() == nullptr) continue;
        if (auto r = ps->gameObject()->GetComponent<engine::ParticleSystemRenderer>()) out.push_back(r);
    }
    return out;
}

std::vector<engine::Renderer*> ParticleSystemClipperBase::handledRenderers() const {
    std::vector<engine::Renderer*> out;
    for (const auto& w : renderers_) {
        // A lock can succeed on a destroyed object that something still holds, so both checks are
        // needed. The raw pointers returned carry no ownership.
        if (auto r = w.lock(); r && !r->IsDestroyed()) out.push_back(r.get());
    }
    return out;
}

void ParticleSystemClipperBase::Start() {
    if (gameObject() != nullptr) m_widget = gameObject()->GetComponent<uikit::UIWidget>().get();
    fallback_ = engine::Shader::Find(fallbackName_);
    const auto& table = ParticleClipShaderTable();
    // One slot per table row, null where the action is not Named or the shader was not found. This
    // spares Map a Shader::Find per material and frame.
    targets_.assign(table.size(), nullptr);
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& a = table[i].actions[static_cast<size_t>(kind_)];
        if (a.kind == Kind::Named) targets_[i] = engine::Shader::Find(a.name);
    }
    if (gameObject() != nullptr) {
        const bool all = kind_ == ParticleClipperKind::SystemClipper1;
        auto found = ParticleRenderers(*gameObject(), all);
        // SystemClipper1 keeps what is already listed: its designer's renderers and those added
        // before Start.
        if (!all) renderers_.clear();
        renderers_.insert(renderers_.end(), found.begin(), found.end());
    }
    hasList_ = true;
    if (m_widget) UpdateClip();
}

void ParticleSystemClipperBase::Update() {
    if (m_widget) UpdateClip();
}

// Null means leave the shader alone. The row is kept because it also indexes targets_; Named comes
// only from a real row, so that index is never -1.
std::shared_ptr<engine::Shader> ParticleSystemClipperBase::Map(const engine::Shader& current) const {
    const int row = ParticleClipRowFor(current.name());
    const auto action = row < 0 ? Fallback : ParticleClipShaderTable()[static_cast<size_t>(row)].actions[static_cast<size_t>(kind_)];
    switch (action.kind) {
        case Kind::Keep:
        case Kind::NoSwap: return nullptr;
        case Kind::Fallback: return fallback_;
        case Kind::Named: return targets_.empty() ? nullptr : targets_[static_cast<size_t>(row)];
    }
    return nullptr;
}

// Does nothing until Start has found a widget. Since the check is repeated, a shader assigned
// later is mapped on the next update. A renderer listed twice is handled twice with the same
// result.
void ParticleSystemClipperBase::UpdateClip() {
    uikit::UIWidget* w = m_widget.get();
    if (w == nullptr) return;
    const engine::Vector4 area = AreaOf(*w);
    const bool every = kind_ == ParticleClipperKind::SystemClipper1;
    for (const auto& weak : renderers_) {
        auto r = weak.lock();
        if (!r || r->IsDestroyed() || !r->sharedMaterial()) continue;
        const auto& mats = r->materials();
        const size_t count = every ? mats.size() : 1;
        // The second bound covers an empty material list when count is 1.
        for (size_t i = 0; i < count && i < mats.size(); ++i) {
            engine::Material* m = mats[i].get();
            if (!engine::Object::IsAlive(m)) continue;
            if (m->shader()) {
                auto target = Map(*m->shader());
                if (target && !target->IsDestroyed() && target != m->shader()) m->set_shader(std::move(target));
            }
            m->SetVector(AreaId(), area);
        }
    }
}

// ---- ParticleSystemClipper1

void ParticleSystemClipper1::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    auto it = fields.find("renderers");
    if (it == fields.end()) return;
    if (!it->is_array()) context.Fail("renderers", "expected a list of renderers");
    // Held as scene references until Start, so that RemapReferences can still redirect them.
    for (const auto& ref : *it) designed_.emplace_back(context.ResolveComponent<engine::Renderer>(ref));
}

void ParticleSystemClipper1::RemapReferences(const engine::InstanceMap& map) {
    for (auto& r : designed_) r.Remap(map);
}

// Converts the designer's references to weak pointers, dropping unresolved ones. This must precede
// the base Start, which appends the found renderers and clips the whole list.
void ParticleSystemClipper1::Start() {
    for (const auto& ref : designed_) {
        if (engine::Renderer* r = ref.get()) renderers_.push_back(std::static_pointer_cast<engine::Renderer>(r->shared_from_this()));
    }
    designed_.clear();
    ParticleSystemClipperBase::Start();
}

// Adding an object twice lists its renderers twice. Before Start there is no widget, so they are
// only stored and the clip in Start covers them.
void ParticleSystemClipper1::AddParticleSystem(engine::GameObject* obj) {
    if (!engine::Object::IsAlive(obj)) return;
    auto found = ParticleRenderers(*obj, true);
    renderers_.insert(renderers_.end(), found.begin(), found.end());
    if (widget() != nullptr) UpdateClip();
}

// Walks the object as it is now, so a child moved elsewhere since it was added stays listed. Each
// match erases all of its entries, duplicates and designer-listed ones included.
void ParticleSystemClipper1::RemoveParticleSystem(engine::GameObject* obj) {
    if (!engine::Object::IsAlive(obj)) return;
    for (const auto& w : ParticleRenderers(*obj, true)) {
        auto gone = w.lock();
        std::erase_if(renderers_, [&](const std::weak_ptr<engine::Renderer>& r) { return r.lock() == gone; });
    }
}
