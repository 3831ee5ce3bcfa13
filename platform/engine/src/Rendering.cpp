/*
 * Keeps the data side of rendering: shaders, materials, sorting layers, renderers, particle timing
 * and cameras, with the frame loop that drives callbacks over them. Renderers and cameras enter
 * lists of raw pointers when constructed and leave them when destroyed; CompositeOrder and
 * RenderFrame filter those lists for what is visible. Names of shader properties become integer
 * ids that materials and property blocks use as keys. RenderFrame runs the prepare hooks, the
 * will-render callbacks per camera, the draw hooks, the image effects and then post-processing,
 * and logs exceptions from hooks and effects so the frame continues. Registries, counters and
 * hooks are process-wide, and the property id table alone has a lock.
 */
#include "engine/Rendering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "EngineInternal.h"
#include "engine/ComponentFactory.h"
#include "engine/Engine.h"
#include "engine/GameObject.h"
#include "engine/Input.h"
#include "engine/RenderTexture.h"
#include "engine/Time.h"

namespace engine {
namespace {

using nlohmann::json;

// ---- property ids ----

struct PropertyIds {
    std::mutex mutex;
    std::unordered_map<std::string, int> ids;
    // Starts at 1, so 0 is not handed out as an id.
    int next = 1;
};

PropertyIds& Ids() {
    static PropertyIds ids;
    return ids;
}

// ---- shader registry, sorting layers ----

std::map<std::string, std::shared_ptr<Shader>, std::less<>>& ShaderRegistry() {
    // The transparent comparator lets Find search with a string_view without building a string.
    static std::map<std::string, std::shared_ptr<Shader>, std::less<>> registry;
    return registry;
}

std::vector<std::string>& Layers() {
    // A layer's index here is both its id and its place in the draw order. Index 0 is the fallback
    // for unknown layers, so the list must not become empty.
    static std::vector<std::string> layers{"Default"};
    return layers;
}

// Raised by both Material constructors and lowered once per material, on destruction as an asset
// or in the destructor.
int g_liveMaterials = 0;
// One sequence shared by renderers and cameras; it is not reset at shutdown, so numbers stay
// unique and later objects sort after earlier ones.
std::int64_t g_creation = 0;
std::int64_t g_renderedFrames = 0;
Graphics::Stats g_stats;

// ---- registries of live renderers and cameras ----

std::vector<Renderer*>& AllRenderers() {
    // Does not own its entries. The destructor takes each renderer out, which keeps the pointers
    // valid.
    static std::vector<Renderer*> renderers;
    return renderers;
}

std::vector<Camera*>& AllCameras() {
    static std::vector<Camera*> cameras;
    return cameras;
}

// Erasing keeps the order of the rest; an item that is not listed is ignored.
template <class T>
void Unlist(std::vector<T*>& list, T* item) {
    auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) list.erase(it);
}

// The function is shared, so copying a Hook is cheap and a hook that removes itself stays alive
// until its call returns.
struct Hook {
    int id;
    RenderStage stage;
    std::shared_ptr<std::function<void()>> hook;
};

struct Hooks {
    std::vector<Hook> hooks;
    std::vector<std::pair<int, std::shared_ptr<Graphics::DrawSource>>> sources;
    // Hooks and draw sources draw ids from the same counter, so the id of one cannot remove the
    // other.
    int next = 1;
    // Lists a render stage copies its hooks into, kept for the next frames; one per nesting
    // level, as a hook may render again.
    std::vector<std::vector<Hook>> spareLists;
};

Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

// A linear search over id and value pairs. The pointer holds until the list next changes.
template <class V>
V* FindValue(std::vector<std::pair<int, V>>& list, int id) {
    for (auto& [k, v] : list) {
        if (k == id) return &v;
    }
    return nullptr;
}

template <class V>
const V* FindValue(const std::vector<std::pair<int, V>>& list, int id) {
    for (const auto& [k, v] : list) {
        if (k == id) return &v;
    }
    return nullptr;
}

// Overwrites an existing entry instead of adding a second, so an id occurs once per list;
// SameValues depends on that.
template <class V>
void SetValue(std::vector<std::pair<int, V>>& list, int id, V value) {
    if (V* v = FindValue(list, id)) {
        *v = std::move(value);
    } else {
        list.emplace_back(id, std::move(value));
    }
}

// Engine state that goes with an engine run.
const int kShutdown = Engine::AddShutdownListener([] {
    Shader::ResetRegistry();
    SortingLayer::Reset();
    g_renderedFrames = 0;
});

// ---- file reading ----

[[noreturn]] void Fail(const std::string& source, const std::string& detail) { throw ResourceError(source, detail); }

json ReadObject(std::string_view text, const std::string& source, const char* what) {
    json root = ParseJsonAsset(text, source);
    if (!root.is_object()) Fail(source, fmt::format("expected a {} (a JSON object), found {}", what, JsonTypeName(root)));
    return root;
}

// A missing key leaves out untouched, so the value it already has serves as the default. The
// pointer passed on, such as "/passCount", names the place in the file.
template <class T>
void ReadOptional(const json& root, const char* key, T& out, const std::string& source) {
    auto it = root.find(key);
    if (it == root.end()) return;
    detail::ReadJsonValue(*it, out, source, std::string("/") + key);
}

Vector4 ReadVector(const json& v, const std::string& source, const std::string& pointer) {
    std::vector<float> c;
    detail::ReadJsonValue(v, c, source, pointer);
    if (c.size() != 4) Fail(source, fmt::format("at {}: a vector needs 4 numbers, found {}", pointer, c.size()));
    return {c[0], c[1], c[2], c[3]};
}

}  // namespace

// Gives a name the same id for the life of the process: the first name gets 1, the second 2, and
// asking for the first again returns 1. It can be called from several threads.
int PropertyToID(std::string_view name) {
    PropertyIds& p = Ids();
    std::lock_guard lock(p.mutex);
    auto [it, added] = p.ids.try_emplace(std::string(name), p.next);
    // The counter moves on only when the name was new; try_emplace leaves an existing entry as it
    // is.
    if (added) ++p.next;
    return it->second;
}

// ---- Shader ----

Shader::Shader(Desc desc)
    : Object(std::move(desc.name)),
      passCount_(desc.passCount),
      supported_(desc.supported),
      renderQueue_(desc.renderQueue),
      properties_(std::move(desc.properties)) {
    // Ids are looked up once here, so HasProperty compares integers instead of strings.
    propertyIds_.reserve(properties_.size());
    for (const auto& p : properties_) propertyIds_.push_back(PropertyToID(p));
}

std::shared_ptr<Shader> Shader::Create(Desc desc) {
    static_cast<void>(kShutdown);
    auto shader = std::make_shared<Shader>(std::move(desc));
    // A shader of the same name is replaced in the registry; materials that hold the older one
    // keep it.
    ShaderRegistry()[shader->name()] = shader;
    return shader;
}

std::shared_ptr<Shader> Shader::Find(std::string_view name) {
    auto& r = ShaderRegistry();
    auto it = r.find(name);
    // A destroyed shader stays listed until it is replaced or the registry is reset, so being
    // found is not enough.
    if (it == r.end() || !IsAlive(it->second.get())) return nullptr;
    return it->second;
}

void Shader::ResetRegistry() { ShaderRegistry().clear(); }

bool Shader::HasProperty(int id) const { return std::find(propertyIds_.begin(), propertyIds_.end(), id) != propertyIds_.end(); }

// Builds and registers a shader from JSON. The name argument is the default and a "name" in the
// file overrides it; bad values throw through Fail with the source and the place.
std::shared_ptr<Shader> Shader::Parse(std::string_view text, std::string name, const std::string& source) {
    const json root = ReadObject(text, source, "shader");
    Desc desc;
    desc.name = std::move(name);
    ReadOptional(root, "name", desc.name, source);
    if (desc.name.empty()) Fail(source, "at /name: a shader needs a name");
    ReadOptional(root, "passCount", desc.passCount, source);
    if (desc.passCount < 0 || desc.passCount > 64) Fail(source, "at /passCount: expected 0..64 passes");
    ReadOptional(root, "supported", desc.supported, source);
    ReadOptional(root, "renderQueue", desc.renderQueue, source);
    if (desc.renderQueue < 0 || desc.renderQueue > 5000) Fail(source, "at /renderQueue: expected a queue 0..5000");
    ReadOptional(root, "properties", desc.properties, source);
    for (size_t i = 0; i < desc.properties.size(); ++i) {
        if (desc.properties[i].empty()) Fail(source, fmt::format("at /properties/{}: a property needs a name", i));
    }
    std::string cpuPass;
    // Read before Create, so a file with a bad value fails without leaving a half-configured
    // shader in the registry.
    ReadOptional(root, "cpuPass", cpuPass, source);
    auto shader = Create(std::move(desc));
    shader->set_cpuPass(std::move(cpuPass));
    return shader;
}

// ---- Material ----

Material::Material(std::shared_ptr<Shader> shader, std::string name) : Object(std::move(name)), shader_(std::move(shader)) {
    ++g_liveMaterials;
}

// Copies values, shader, queue and keywords, but not counted_: the copy is tallied on its own. The
// constructor also raises the copy statistic, which shows how many instances Renderer::materials()
// and others make.
Material::Material(const Material& source)
    : Object(source.name()), PropertyValues(source), shader_(source.shader_), queue_(source.queue_), keywords_(source.keywords_) {
    ++g_liveMaterials;
    ++g_stats.materialCopies;
}

Material::~Material() {
    // Skipped when OnAssetDestroyed has already taken this material out of the count; otherwise it
    // would be subtracted twice.
    if (counted_) --g_liveMaterials;
}

void Material::OnAssetDestroyed() {
    if (counted_) --g_liveMaterials;
    counted_ = false;
}

int Material::liveCount() { return g_liveMaterials; }

std::shared_ptr<Texture> Material::mainTexture() const {
    // The id is resolved on the first call and kept, which saves the lock and the lookup
    // afterwards.
    static const int kMainTex = PropertyToID("_MainTex");
    return GetTexture(kMainTex);
}

void Material::set_mainTexture(std::shared_ptr<Texture> texture) {
    static const int kMainTex = PropertyToID("_MainTex");
    SetTexture(kMainTex, std::move(texture));
}

// A queue set on the material wins, 0 included; a negative one means the shader's, and without a
// shader it is 2000.
int Material::renderQueue() const {
    if (queue_ >= 0) return queue_;
    return shader_ ? shader_->renderQueue() : 2000;
}

void Material::set_renderQueue(int queue) {
    ++g_stats.renderQueueWrites;
    // Negative values collapse to -1, the mark for "use the shader's queue"; -7 is stored as -1.
    queue_ = queue < 0 ? -1 : queue;
}

void Material::EnableKeyword(std::string_view keyword) {
    // Adding only when absent keeps the list free of duplicates.
    if (!IsKeywordEnabled(keyword)) keywords_.emplace_back(keyword);
}

void Material::DisableKeyword(std::string_view keyword) {
    std::erase_if(keywords_, [&](const std::string& k) { return k == keyword; });
}

bool Material::IsKeywordEnabled(std::string_view keyword) const {
    return std::find(keywords_.begin(), keywords_.end(), keyword) != keywords_.end();
}

// Builds a material from JSON. The shader comes from the given resolver, or from the registry when
// there is none; a file without a shader gives a material without one, while a name that cannot be
// resolved fails. The remaining sections are optional.
std::shared_ptr<Material> Material::Parse(std::string_view text, std::string name, const std::string& source,
                                          const ShaderResolver& shaders) {
    const json root = ReadObject(text, source, "material");
    std::string shaderName;
    ReadOptional(root, "shader", shaderName, source);
    std::shared_ptr<Shader> shader;
    if (!shaderName.empty()) {
        shader = shaders ? shaders(shaderName) : Shader::Find(shaderName);
        if (!shader) Fail(source, fmt::format("at /shader: no shader named \"{}\"", shaderName));
    }
    ReadOptional(root, "name", name, source);
    auto material = std::make_shared<Material>(std::move(shader), std::move(name));
    if (auto it = root.find("renderQueue"); it != root.end()) {
        int queue = -1;
        detail::ReadJsonValue(*it, queue, source, "/renderQueue");
        if (queue < -1 || queue > 5000) Fail(source, "at /renderQueue: expected a queue 0..5000, or -1 for the shader's");
        // Set directly, so loading a file does not count as a render queue write in the
        // statistics.
        material->queue_ = queue;
    }
    // Returns null for a missing section, which the callers skip, and fails if the section is
    // something other than an object.
    auto section = [&](const char* key) -> const json* {
        auto it = root.find(key);
        if (it == root.end()) return nullptr;
        if (!it->is_object()) Fail(source, fmt::format("at /{}: expected an object of named values, found {}", key, JsonTypeName(*it)));
        return &*it;
    };
    if (const json* floats = section("floats")) {
        for (const auto& [k, v] : floats->items()) {
            float f = 0.0f;
            detail::ReadJsonValue(v, f, source, "/floats/" + k);
            material->SetFloat(PropertyToID(k), f);
        }
    }
    if (const json* vectors = section("vectors")) {
        for (const auto& [k, v] : vectors->items()) material->SetVector(PropertyToID(k), ReadVector(v, source, "/vectors/" + k));
    }
    if (const json* matrices = section("matrices")) {
        for (const auto& [k, v] : matrices->items()) {
            std::vector<float> m;
            detail::ReadJsonValue(v, m, source, "/matrices/" + k);
            if (m.size() != 16) Fail(source, fmt::format("at /matrices/{}: a matrix needs 16 numbers, found {}", k, m.size()));
            Matrix4x4 matrix;
            // The 16 numbers go in as they stand in the file, without transposing, so the file
            // must use the order of Matrix4x4::m.
            std::copy(m.begin(), m.end(), matrix.m.begin());
            material->SetMatrix(PropertyToID(k), matrix);
        }
    }
    std::vector<std::string> keywords;
    ReadOptional(root, "keywords", keywords, source);
    for (const auto& k : keywords) {
        if (k.empty()) Fail(source, "at /keywords: a keyword needs a name");
        material->EnableKeyword(k);
    }
    return material;
}

// ---- PropertyValues ----

void PropertyValues::ClearValues() {
    floats_.clear();
    vectors_.clear();
    matrices_.clear();
    textures_.clear();
}
void PropertyValues::SetFloat(int id, float value) { SetValue(floats_, id, value); }
void PropertyValues::SetVector(int id, Vector4 value) { SetValue(vectors_, id, value); }
void PropertyValues::SetMatrix(int id, const Matrix4x4& value) { SetValue(matrices_, id, value); }
void PropertyValues::SetTexture(int id, std::shared_ptr<Texture> texture) { SetValue(textures_, id, std::move(texture)); }
// An id that was not set reads as 0; HasFloat tells it from a stored 0.
float PropertyValues::GetFloat(int id) const {
    const float* v = FindValue(floats_, id);
    return v ? *v : 0.0f;
}
Vector4 PropertyValues::GetVector(int id) const {
    const Vector4* v = FindValue(vectors_, id);
    return v ? *v : Vector4{};
}
Matrix4x4 PropertyValues::GetMatrix(int id) const {
    const Matrix4x4* v = FindValue(matrices_, id);
    return v ? *v : Matrix4x4{};
}
std::shared_ptr<Texture> PropertyValues::GetTexture(int id) const {
    const auto* v = FindValue(textures_, id);
    return v ? *v : nullptr;
}
bool PropertyValues::HasFloat(int id) const { return FindValue(floats_, id) != nullptr; }
bool PropertyValues::HasVector(int id) const { return FindValue(vectors_, id) != nullptr; }

// Compares without regard to the order of setting: {1: a, 2: b} equals {2: b, 1: a}. Since ids are
// unique within a list, equal sizes and a one-way check are enough. Textures are compared by
// pointer, not by pixels.
bool PropertyValues::SameValues(const PropertyValues& other) const {
    auto same = [](const auto& x, const auto& y) {
        if (x.size() != y.size()) return false;
        for (const auto& [k, v] : x) {
            const auto* found = FindValue(y, k);
            if (found == nullptr || !(*found == v)) return false;
        }
        return true;
    };
    return same(floats_, other.floats_) && same(vectors_, other.vectors_) && same(matrices_, other.matrices_) &&
           same(textures_, other.textures_);
}

// ---- SortingLayer ----

int SortingLayer::Add(std::string_view name) {
    static_cast<void>(kShutdown);
    auto& layers = Layers();
    if (int id = NameToID(name); id >= 0) return id;
    layers.emplace_back(name);
    return static_cast<int>(layers.size()) - 1;
}

int SortingLayer::NameToID(std::string_view name) {
    const auto& layers = Layers();
    for (size_t i = 0; i < layers.size(); ++i) {
        if (layers[i] == name) return static_cast<int>(i);
    }
    return -1;
}

// The value is the id itself, as layers sort in the order they were added; an unknown id counts as
// layer 0.
int SortingLayer::GetLayerValueFromID(int id) {
    return id >= 0 && id < static_cast<int>(Layers().size()) ? id : 0;
}

std::string SortingLayer::IDToName(int id) {
    const auto& layers = Layers();
    return id >= 0 && id < static_cast<int>(layers.size()) ? layers[static_cast<size_t>(id)] : layers[0];
}

// Ids handed out before a reset may afterwards be out of range or stand for another layer.
void SortingLayer::Reset() { Layers() = {"Default"}; }

// ---- Renderer ----

Renderer::Renderer() : creation_(Graphics::NextCreationOrder()) { AllRenderers().push_back(this); }

// The copy takes its own creation number, so where layer, order and queue tie it draws after its
// original.
Renderer::Renderer(const Renderer& other)
    : Behaviour(other),
      shared_(other.shared_),
      sortingOrder_(other.sortingOrder_),
      sortingLayerID_(other.sortingLayerID_),
      block_(other.block_),
      slotBlocks_(other.slotBlocks_),
      creation_(Graphics::NextCreationOrder()) {
    // A copy shares the original's instances as plain materials; it makes its own at first read.
    AllRenderers().push_back(this);
}

// Must run for each renderer, as VisibleRenderers follows the raw pointers in the list.
Renderer::~Renderer() { Unlist(AllRenderers(), this); }

void Renderer::Deserialize(const json& fields, TemplateContext& context) {
    if (auto it = fields.find("materials"); it != fields.end()) {
        if (!it->is_array()) context.Fail("materials", "materials must be an array");
        std::vector<std::shared_ptr<Material>> list;
        // A null entry is kept as an empty slot, so the materials after it keep their indexes.
        for (const auto& ref : *it) list.push_back(ref.is_null() ? nullptr : context.ResolveAsset<Material>(ref));
        set_sharedMaterials(std::move(list));
    }
    context.Read(fields, "sortingOrder", sortingOrder_);
    std::string layer;
    context.Read(fields, "sortingLayerName", layer);
    // Without a layer name the current layer stays; an unknown name selects layer 0.
    if (!layer.empty()) set_sortingLayerName(layer);
    // Starts from the current state, so a missing "enabled" key changes nothing.
    bool on = enabled();
    context.Read(fields, "enabled", on);
    set_enabled(on);
}

void Renderer::set_sharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
    shared_ = std::move(materials);
    // Instances of removed slots are dropped. Those that remain are matched against the new slots
    // by materials().
    if (instances_.size() > shared_.size()) instances_.resize(shared_.size());
}

void Renderer::set_sharedMaterial(std::shared_ptr<Material> material) { set_sharedMaterials({std::move(material)}); }

// Makes the slots private to this renderer. A slot that does not yet hold its own instance gets a
// copy of its material, which then replaces the shared one: "Rock" becomes "Rock (Instance)". A
// second call copies nothing, so edits made through the result persist and do not reach other
// renderers.
const std::vector<std::shared_ptr<Material>>& Renderer::materials() {
    instances_.resize(shared_.size());
    for (size_t i = 0; i < shared_.size(); ++i) {
        const auto& m = shared_[i];
        // Skips empty slots and slots that already hold their instance. After set_sharedMaterials
        // puts in another material, the comparison fails and a new copy is made.
        if (!m || (instances_[i] && instances_[i] == m)) continue;
        auto instance = std::make_shared<Material>(*m);
        instance->set_name(m->name() + " (Instance)");
        instances_[i] = instance;
        shared_[i] = std::move(instance);
    }
    return shared_;
}

std::shared_ptr<Material> Renderer::material() {
    // Instances the whole list, not just the first slot.
    const auto& list = materials();
    return list.empty() ? nullptr : list[0];
}

// Looks in the instances, not in the slots, so an instance still counts as owned after its slot
// was given another material, until it is replaced or its slot is removed.
bool Renderer::OwnsInstance(const Material* material) const {
    if (material == nullptr) return false;
    return std::any_of(instances_.begin(), instances_.end(), [&](const auto& m) { return m.get() == material; });
}

void Renderer::set_sortingLayerName(std::string_view name) {
    const int id = SortingLayer::NameToID(name);
    sortingLayerID_ = id < 0 ? 0 : id;
}

void Renderer::GetPropertyBlock(MaterialPropertyBlock& block) const { block = block_; }

void Renderer::GetPropertyBlock(MaterialPropertyBlock& block, int materialIndex) const {
    // A slot without a block of its own clears the caller's, so no values from an earlier use
    // remain in it.
    if (materialIndex < 0 || materialIndex >= static_cast<int>(slotBlocks_.size())) {
        block.Clear();
        return;
    }
    block = slotBlocks_[static_cast<size_t>(materialIndex)];
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block) {
    ++g_stats.blockWrites;
    block_ = block;
}

void Renderer::SetPropertyBlock(const MaterialPropertyBlock& block, int materialIndex) {
    if (materialIndex < 0) throw std::out_of_range("SetPropertyBlock: negative material index");
    ++g_stats.blockWrites;
    // Grows the list up to the index: writing slot 2 of an empty list also creates blank blocks
    // for slots 0 and 1. The index is not checked against the number of materials.
    if (materialIndex >= static_cast<int>(slotBlocks_.size())) slotBlocks_.resize(static_cast<size_t>(materialIndex) + 1);
    slotBlocks_[static_cast<size_t>(materialIndex)] = block;
}

// Needs an enabled renderer on an object that is active in a scene, and at least one living
// material. The camera's culling mask is not part of this test.
bool Renderer::isVisible() const {
    const GameObject* o = gameObject();
    if (IsDestroyed() || o == nullptr || !enabled() || o->scene() == nullptr || !o->activeInHierarchy()) return false;
    return std::any_of(shared_.begin(), shared_.end(), [](const auto& m) { return IsAlive(m.get()); });
}

std::vector<Renderer*> Renderer::VisibleRenderers() {
    std::vector<Renderer*> out;
    for (Renderer* r : AllRenderers()) {
        if (r->isVisible()) out.push_back(r);
    }
    // Oldest first, which gives callers a repeatable order.
    std::sort(out.begin(), out.end(), [](Renderer* a, Renderer* b) { return a->creation_ < b->creation_; });
    return out;
}

// ---- ParticleSystem ----

ParticleSystem::ParticleSystem(const ParticleSystem& other)
    : Component(other), duration(other.duration), loop(other.loop), startLifetime(other.startLifetime), startColor(other.startColor) {}

void ParticleSystem::Deserialize(const json& fields, TemplateContext& context) {
    context.Read(fields, "duration", duration);
    context.Read(fields, "loop", loop);
    context.Read(fields, "startLifetime", startLifetime);
    std::vector<float> colour;
    context.Read(fields, "startColor", colour);
    // An absent or empty array keeps the current colour; other lengths than four are rejected.
    if (!colour.empty()) {
        if (colour.size() != 4) context.Fail("startColor", "expected [r, g, b, a]");
        startColor = {colour[0], colour[1], colour[2], colour[3]};
    }
}

void ParticleSystem::Play() {
    // Playing again while already playing does not restart the clock.
    if (playing_) return;
    playing_ = true;
    start_ = Time::time();
    simulated_ = 0.0;
}

void ParticleSystem::Stop() {
    if (!playing_) return;
    // Must come before playing_ is cleared, as playingUntil() would then return the old
    // aliveUntil_. Emission ends now and the last particles live out their time: with duration 5
    // and lifetime 2 from time 0, a stop at 1 gives min(7, 3) = 3, and a stop at 6 gives min(7, 8)
    // = 7.
    aliveUntil_ = std::min(playingUntil(), Time::time() + static_cast<double>(startLifetime));
    playing_ = false;
}

// Ends the life of leftover particles at once; a system that is playing goes on from time zero.
void ParticleSystem::Clear() {
    aliveUntil_ = 0.0;
    if (playing_) {
        start_ = Time::time();
        simulated_ = 0.0;
    }
}

void ParticleSystem::Simulate(float t) {
    if (!playing_) Play();
    // Moves the system's own clock ahead without touching the engine's time; a negative step
    // counts as 0.
    simulated_ += std::max(0.0f, t);
}

float ParticleSystem::time() const {
    if (!playing_) return 0.0f;
    return static_cast<float>(Time::time() - start_ + simulated_);
}

// The engine time at which the last particle dies. Started at 10 with 1 second simulated, duration
// 5 and lifetime 2, that is 10 - 1 + 5 + 2 = 16. Simulated time brings the end nearer, and a loop
// has no end.
double ParticleSystem::playingUntil() const {
    if (!playing_) return aliveUntil_;
    if (loop) return std::numeric_limits<double>::infinity();
    return start_ - simulated_ + static_cast<double>(duration) + static_cast<double>(startLifetime);
}

// Also true for a stopped system while its last particles live; at the end time itself it is
// false.
bool ParticleSystem::IsAlive() const { return Time::time() < playingUntil(); }

// ---- Camera ----

Camera::Camera() : creation_(Graphics::NextCreationOrder()) { AllCameras().push_back(this); }

Camera::Camera(const Camera& other)
    : Behaviour(other),
      rect(other.rect),
      depth(other.depth),
      cullingMask(other.cullingMask),
      orthographic(other.orthographic),
      orthographicSize(other.orthographicSize),
      fieldOfView(other.fieldOfView),
      nearClipPlane(other.nearClipPlane),
      farClipPlane(other.farClipPlane),
      clearFlags(other.clearFlags),
      targetTexture(other.targetTexture),
      creation_(Graphics::NextCreationOrder()) {
    AllCameras().push_back(this);
}

Camera::~Camera() { Unlist(AllCameras(), this); }

void Camera::Deserialize(const json& fields, TemplateContext& context) {
    context.Read(fields, "depth", depth);
    context.Read(fields, "cullingMask", cullingMask);
    context.Read(fields, "orthographic", orthographic);
    context.Read(fields, "orthographicSize", orthographicSize);
    context.Read(fields, "fieldOfView", fieldOfView);
    context.Read(fields, "nearClipPlane", nearClipPlane);
    context.Read(fields, "farClipPlane", farClipPlane);
    std::vector<float> r;
    context.Read(fields, "rect", r);
    if (!r.empty()) {
        if (r.size() != 4) context.Fail("rect", "a viewport needs 4 numbers");
        rect = {r[0], r[1], r[2], r[3]};
    }
}

// rect holds fractions of the screen: x 0.5 and width 0.5 on a screen 1920 wide give 960 and 960.
Rect Camera::pixelRect() const {
    const auto w = static_cast<float>(Screen::width());
    const auto h = static_cast<float>(Screen::height());
    return {rect.x * w, rect.y * h, rect.width * w, rect.height * h};
}

float Camera::aspect() const {
    const Rect r = pixelRect();
    // An empty viewport counts as square, which avoids a division by zero.
    return r.width > 0.0f && r.height > 0.0f ? r.width / r.height : 1.0f;
}

namespace {

// Half the view's extent at depth z, in world units (x, y).
Vector2 HalfExtent(const Camera& c, float z) {
    // An orthographic view has the same extent at each depth. In perspective it grows with z: a
    // vertical field of view of 90 degrees at z = 10 gives about 10, as tan(45°) is 1.
    const float halfH = c.orthographic ? c.orthographicSize
                                       : z * std::tan(c.fieldOfView * 0.5f * 3.14159265358979f / 180.0f);
    return {halfH * c.aspect(), halfH};
}

void CameraPose(const Camera& c, Vector3& position, Quaternion& rotation) {
    const GameObject* o = c.gameObject();
    // A camera without an object looks from the origin without rotation.
    position = o ? o->position() : Vector3{};
    rotation = o ? o->rotation() : Quaternion::identity();
}

}  // namespace

// Brings the point into the camera's space, scales it by the view's half extent to -1..1, and maps
// that onto the viewport in pixels. A point on the view axis lands in the middle. z keeps the
// depth along the axis, which ScreenToWorldPoint needs for the way back.
Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    Vector3 position;
    Quaternion rotation;
    CameraPose(*this, position, rotation);
    const Vector3 local = rotation.inverse() * (world - position);
    const Rect view = pixelRect();
    const Vector2 half = HalfExtent(*this, local.z);
    // The extent is 0 at depth 0 in perspective; such points go to the viewport's centre line
    // instead of dividing by zero.
    const float nx = half.x != 0.0f ? local.x / half.x : 0.0f;
    const float ny = half.y != 0.0f ? local.y / half.y : 0.0f;
    return {view.x + (nx + 1.0f) * 0.5f * view.width, view.y + (ny + 1.0f) * 0.5f * view.height, local.z};
}

// Reverses WorldToScreenPoint. screen.z is the depth in front of the camera, not a pixel value; in
// perspective with z = 0 each screen position gives the camera's own position.
Vector3 Camera::ScreenToWorldPoint(Vector3 screen) const {
    Vector3 position;
    Quaternion rotation;
    CameraPose(*this, position, rotation);
    const Rect view = pixelRect();
    const Vector2 half = HalfExtent(*this, screen.z);
    // The left edge gives -1, the middle 0 and the right edge 1.
    const float nx = view.width != 0.0f ? (screen.x - view.x) / view.width * 2.0f - 1.0f : 0.0f;
    const float ny = view.height != 0.0f ? (screen.y - view.y) / view.height * 2.0f - 1.0f : 0.0f;
    return position + rotation * Vector3{nx * half.x, ny * half.y, screen.z};
}

std::vector<Camera*> Camera::allCameras() {
    std::vector<Camera*> out;
    for (Camera* c : AllCameras()) {
        const GameObject* o = c->gameObject();
        if (!c->IsDestroyed() && c->enabled() && o != nullptr && o->scene() != nullptr && o->activeInHierarchy()) out.push_back(c);
    }
    std::sort(out.begin(), out.end(), [](Camera* a, Camera* b) {
        // Lower depth renders first; equal depths fall back to age, which keeps the order steady
        // between frames.
        if (a->depth != b->depth) return a->depth < b->depth;
        return a->creation_ < b->creation_;
    });
    return out;
}

// ---- Graphics ----

Graphics::Stats& Graphics::stats() { return g_stats; }
// Leaves the count of live materials and the number of rendered frames alone, as they are kept
// apart from the statistics.
void Graphics::ResetStats() { g_stats = {}; }
std::int64_t Graphics::NextCreationOrder() { return ++g_creation; }
std::int64_t Graphics::renderedFrames() { return g_renderedFrames; }

int Graphics::AddRenderHook(RenderStage stage, std::function<void()> hook) {
    if (!hook) throw std::invalid_argument("AddRenderHook: no hook");
    Hooks& h = TheHooks();
    const int id = h.next++;
    h.hooks.push_back({id, stage, std::make_shared<std::function<void()>>(std::move(hook))});
    return id;
}

void Graphics::RemoveRenderHook(int id) {
    // An unknown id is ignored. If this is called from a hook, the stage in progress still runs
    // its copied list, so the removed hook may be called once more.
    std::erase_if(TheHooks().hooks, [id](const Hook& h) { return h.id == id; });
}

int Graphics::AddDrawSource(DrawSource source) {
    if (!source) throw std::invalid_argument("AddDrawSource: no source");
    Hooks& h = TheHooks();
    const int id = h.next++;
    h.sources.emplace_back(id, std::make_shared<DrawSource>(std::move(source)));
    return id;
}

void Graphics::RemoveDrawSource(int id) {
    std::erase_if(TheHooks().sources, [id](const auto& s) { return s.first == id; });
}

// Lists what is to be drawn, back to front: one item per living material slot of the visible
// renderers, then whatever the draw sources append, sorted together.
std::vector<DrawItem> Graphics::CompositeOrder() {
    std::vector<DrawItem> items;
    for (Renderer* r : Renderer::VisibleRenderers()) {
        const auto& mats = r->sharedMaterials();
        for (size_t i = 0; i < mats.size(); ++i) {
            // Dead and empty slots give no item, but the index still advances, so materialIndex
            // remains the renderer's slot number.
            if (!Object::IsAlive(mats[i].get())) continue;
            DrawItem item;
            item.kind = DrawItem::Kind::Renderer;
            item.source = r;
            item.materialIndex = static_cast<int>(i);
            item.renderQueue = mats[i]->renderQueue();
            item.sortingLayerValue = SortingLayer::GetLayerValueFromID(r->sortingLayerID());
            item.sortingOrder = r->sortingOrder();
            item.creationOrder = r->creationOrder();
            item.name = r->gameObject()->name();
            items.push_back(std::move(item));
        }
    }
    // Iterates over a copy, as a source may add or remove sources while it runs.
    auto sources = TheHooks().sources;
    for (auto& [id, source] : sources) (*source)(items);
    // Keys in falling weight: layer, order, queue, age, slot. Layer 0 with order 5 comes before
    // layer 1 with order -3. The sort is stable, so items that tie on each key stay in the order
    // they were appended.
    std::stable_sort(items.begin(), items.end(), [](const DrawItem& a, const DrawItem& b) {
        if (a.sortingLayerValue != b.sortingLayerValue) return a.sortingLayerValue < b.sortingLayerValue;
        if (a.sortingOrder != b.sortingOrder) return a.sortingOrder < b.sortingOrder;
        if (a.renderQueue != b.renderQueue) return a.renderQueue < b.renderQueue;
        if (a.creationOrder != b.creationOrder) return a.creationOrder < b.creationOrder;
        return a.materialIndex < b.materialIndex;
    });
    return items;
}

namespace detail {

namespace {

// The camera's image through the enabled post-process effects of its object (see Rendering.h).
void PostProcess(Camera& camera) {
    // The weak reference guards the raw effect pointer beside it, since one effect may destroy a
    // later one.
    std::vector<std::pair<std::weak_ptr<Object>, IImagePostProcess*>> effects;
    for (const auto& c : camera.gameObject()->components()) {
        auto* effect = dynamic_cast<IImagePostProcess*>(c.get());
        auto* behaviour = dynamic_cast<Behaviour*>(c.get());
        if (effect == nullptr || c->IsDestroyed() || (behaviour != nullptr && !behaviour->isActiveAndEnabled())) continue;
        effects.emplace_back(c, effect);
    }
    if (effects.empty()) return;
    const Rect view = camera.pixelRect();
    // GetTemporary throws for sizes outside 1..kMaxSize, so an empty viewport becomes a single
    // pixel.
    const int w = std::clamp(static_cast<int>(view.width), 1, RenderTexture::kMaxSize);
    const int h = std::clamp(static_cast<int>(view.height), 1, RenderTexture::kMaxSize);
    std::shared_ptr<RenderTexture> source = RenderTexture::GetTemporary(w, h, 24);
    source->Clear(Color::clear());
    for (std::size_t i = 0; i < effects.size(); ++i) {
        // The last effect gets a null dest, which a blit takes as the screen. Three effects thus
        // need two textures between them besides the first source.
        const bool last = i + 1 == effects.size();
        std::shared_ptr<RenderTexture> dest;
        if (!last) {
            dest = RenderTexture::GetTemporary(w, h, 24);
            dest->Clear(Color::clear());
        }
        auto owner = effects[i].first.lock();
        if (owner && !owner->IsDestroyed()) {
            // An exception is caught per effect, so the temporaries are still released and the
            // remaining effects run.
            try {
                effects[i].second->OnRenderImage(source, dest);
            } catch (...) {
                LogHookException(std::current_exception(), static_cast<Component&>(*owner), "OnRenderImage");
            }
        }
        // Released as soon as its reader is done, so the chain holds at most two temporaries at a
        // time and later steps can reuse them.
        RenderTexture::ReleaseTemporary(source);
        source = dest;
    }
}

}  // namespace

// Renders one frame in fixed stages. Hooks, will-render callbacks and effects may destroy objects,
// so the cameras are listed once after the prepare stage and checked for life again before each
// use.
void RenderFrame() {
    auto runStage = [](RenderStage stage) {
        Hooks& all = TheHooks();
        // A copy, as a hook may add or remove hooks; made in a kept list, so a frame allocates
        // nothing for it.
        std::vector<Hook> hooks;
        // Taking the list out of the spares leaves a nested frame to use another one or start its
        // own.
        if (!all.spareLists.empty()) {
            hooks = std::move(all.spareLists.back());
            all.spareLists.pop_back();
        }
        for (const Hook& h : all.hooks)
            if (h.stage == stage) hooks.push_back(h);
        for (auto& h : hooks) {
            try {
                (*h.hook)();
            } catch (...) {
                LogCallbackException(std::current_exception(), "render hook");
            }
        }
        // Drops the references to the hooks but keeps the capacity for the next stage.
        hooks.clear();
        TheHooks().spareLists.push_back(std::move(hooks));
    };
    runStage(RenderStage::Prepare);
    const std::vector<Camera*> cameras = Camera::allCameras();
    // Tells whether the raw pointer at the same index may still be followed; expired() must be
    // tested before the camera is touched.
    std::vector<std::weak_ptr<Object>> alive;
    for (Camera* c : cameras) alive.push_back(c->weak_from_this());
    for (size_t ci = 0; ci < cameras.size(); ++ci) {
        if (alive[ci].expired() || cameras[ci]->IsDestroyed()) continue;
        const int mask = cameras[ci]->cullingMask;
        // Gathered before the first callback, as a callback may destroy renderers and so change
        // the list being walked.
        std::vector<std::weak_ptr<Object>> objects;
        for (Renderer* r : Renderer::VisibleRenderers()) {
            const int layer = r->gameObject()->layer;
            // A mask of 5 (binary 101) shows layers 0 and 2 and hides layer 1. Layers outside
            // 0..31 have no bit and pass unculled; the range test also keeps the shift valid.
            if (layer >= 0 && layer < 32 && ((static_cast<unsigned>(mask) >> layer) & 1u) == 0) continue;
            objects.push_back(r->gameObject()->weak_from_this());
        }
        for (auto& w : objects) {
            auto o = w.lock();
            if (o && !o->IsDestroyed()) Lifecycle::NotifyWillRender(static_cast<GameObject&>(*o));
        }
    }
    runStage(RenderStage::Draw);
    for (size_t ci = 0; ci < cameras.size(); ++ci) {
        if (alive[ci].expired() || cameras[ci]->IsDestroyed() || cameras[ci]->gameObject() == nullptr) continue;
        // A copy, so that an effect can add or remove components on the camera's object during the
        // loop.
        auto components = cameras[ci]->gameObject()->components();
        for (auto& c : components) {
            auto* effect = dynamic_cast<IImageEffect*>(c.get());
            if (effect == nullptr || c->IsDestroyed()) continue;
            try {
                effect->OnRenderImage(*cameras[ci]);
            } catch (...) {
                LogHookException(std::current_exception(), *c, "OnRenderImage");
            }
        }
    }
    for (size_t ci = 0; ci < cameras.size(); ++ci) {
        if (alive[ci].expired() || cameras[ci]->IsDestroyed() || cameras[ci]->gameObject() == nullptr) continue;
        PostProcess(*cameras[ci]);
    }
    // Counts the frame once its stages are through, even if there was no camera.
    ++g_renderedFrames;
}

}  // namespace detail

void RegisterRenderingComponents() {
    ComponentFactory::Register<MeshRenderer>("MeshRenderer");
    ComponentFactory::Register<BatchedMeshRenderer>("BatchedMeshRenderer");
    ComponentFactory::Register<SkinnedMeshRenderer>("SkinnedMeshRenderer");
    ComponentFactory::Register<ParticleSystemRenderer>("ParticleSystemRenderer");
    ComponentFactory::Register<LineRenderer>("LineRenderer");
    ComponentFactory::Register<TrailRenderer>("TrailRenderer");
    ComponentFactory::Register<ParticleSystem>("ParticleSystem");
    ComponentFactory::Register<Camera>("Camera");
}

namespace {
// The comma expression registers the component types during static initialisation, so they need no
// explicit call.
const bool kRegistered = (RegisterRenderingComponents(), true);
}  // namespace

// ---- line renderer ----

void LineRenderer::set_positionCount(int count) { positions_.resize(static_cast<size_t>(std::max(0, count))); }

Vector3 LineRenderer::GetPosition(int index) const {
    // Valid indexes are 0..positionCount() - 1; set_positionCount must make room first, as
    // SetPosition does not grow the list either.
    if (index < 0 || index >= positionCount()) throw std::out_of_range("LineRenderer.GetPosition: index " + std::to_string(index));
    return positions_[static_cast<size_t>(index)];
}

void LineRenderer::SetPosition(int index, Vector3 position) {
    if (index < 0 || index >= positionCount()) throw std::out_of_range("LineRenderer.SetPosition: index " + std::to_string(index));
    positions_[static_cast<size_t>(index)] = position;
}

void LineRenderer::SetPositions(const std::vector<Vector3>& positions) {
    // Does not change the count: five positions given to a line of three fill three and drop two,
    // and fewer leave the tail as it was.
    const size_t n = std::min(positions.size(), positions_.size());
    std::copy(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(n), positions_.begin());
}

}  // namespace engine
