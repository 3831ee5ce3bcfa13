/*
 * Writes widget draw-call queues into materials in two phases. Start looks up the renderers and
 * skeletons, and the mode decides whether the materials written are the renderer's copies, the
 * shared assets or entries of a process-wide registry. OnWillRenderObject then works out the queue
 * afresh and pushes it into those materials. OnDestroy hands back what set-up took: skeleton
 * copies are destroyed, and registry slots are counted down by the recorded keys. The registry's
 * two maps use the same keys and have to change together.
 */
#include "widgets/RenderQueueFollowers.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "engine/Scene.h"

namespace {

// A function-local static is built at first use, so the registry does not depend on the order of
// static initialisation.
std::map<std::string, std::shared_ptr<engine::Material>>& ShareDict() {
    static std::map<std::string, std::shared_ptr<engine::Material>> dict;
    return dict;
}
std::map<std::string, int>& ShareCounts() {
    static std::map<std::string, int> counts;
    return counts;
}

// Writes only on a change, so a steady queue costs a comparison per render and leaves the material
// untouched.
void SetQueue(engine::Material* m, int queue) {
    if (engine::Object::IsAlive(m) && m->renderQueue() != queue) m->set_renderQueue(queue);
}

}  // namespace

// ---- ModifyRenderQ

void ModifyRenderQ::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "RenderQ", RenderQ);
}

void ModifyRenderQ::Start() {
    if (gameObject() == nullptr) return;
    auto r = gameObject()->GetComponent<engine::Renderer>();
    if (!r || !r->sharedMaterial()) return;
    if (auto m = r->material()) m->set_renderQueue(RenderQ);
}

// ---- ModifyRenderQPanelOri

void ModifyRenderQPanelOri::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    if (auto it = fields.find("bindTarget"); it != fields.end()) bindTarget = context.ResolveComponent<uikit::UIWidget>(*it);
}

void ModifyRenderQPanelOri::Start() {
    if (gameObject() == nullptr) return;
    // The fallback is chosen once: a bindTarget destroyed later is not replaced by the own widget,
    // and the material then keeps its last queue.
    if (!bindTarget) bindTarget = gameObject()->GetComponent<uikit::UIWidget>().get();
    _renderer = gameObject()->GetComponent<engine::Renderer>().get();
}

void ModifyRenderQPanelOri::OnWillRenderObject() {
    uikit::UIWidget* target = bindTarget.get();
    engine::Renderer* r = _renderer.get();
    // A widget may have no draw call yet; until it has one, the material keeps the queue it came
    // with.
    if (target == nullptr || target->drawCall() == nullptr || r == nullptr || !r->sharedMaterial()) return;
    renderQueue_ReadOnly = target->drawCall()->renderQueue();
    SetQueue(r->material().get(), renderQueue_ReadOnly);
}

// ---- RenderQPanelFollower

void RenderQPanelFollower::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    context.Read(fields, "offset", offset);
}

// The pointers own nothing and hold good only while the renderers live, so callers should ask
// again rather than store them.
std::vector<engine::Renderer*> RenderQPanelFollower::renderers() const {
    std::vector<engine::Renderer*> out;
    for (const auto& w : rendererDic_) {
        if (auto r = w.lock(); r && !r->IsDestroyed()) out.push_back(r.get());
    }
    return out;
}

const skeleton::SkeletonAnimation::MaterialMap& RenderQPanelFollower::SkeletonCopies(const skeleton::SkeletonAnimation& anim) const {
    // Gives an unknown skeleton an empty map that outlives the call, since the result is a
    // reference.
    static const skeleton::SkeletonAnimation::MaterialMap kNone;
    for (const auto& e : skeletonAnimDic_) {
        if (e.anim.lock().get() == &anim) return e.copies;
    }
    return kNone;
}

int RenderQPanelFollower::SkeletonOffset(const skeleton::SkeletonAnimation& anim) const {
    for (const auto& e : skeletonAnimDic_) {
        if (e.anim.lock().get() == &anim) return e.skeletonOffset;
    }
    return 0;
}

void RenderQPanelFollower::Start() {
    engine::GameObject* go = gameObject();
    if (go == nullptr) return;
    auto self = go->GetComponent<UIInvisibleWidget>();
    selfwidget_ = self.get();
    if (auto root = go->GetComponentInParent<UIInvisibleWidgetRoot>()) {
        widget_ = root.get();
    } else {
        // With the own widget as reference the two depths cancel out, which leaves offset alone as
        // the step.
        widget_ = self.get();
    }
    // A root alone is enough to pass here, but OnWillRenderObject needs the own widget too and
    // returns without it.
    if (!widget_) {
        engine::Debug::LogWarning(kNoWidgetWarning);
        return;
    }
    auto anim = go->GetComponent<skeleton::SkeletonAnimation>();
    for (const auto& r : go->GetComponents<engine::Renderer>()) {
        // A skeleton on the object claims all of its renderers: the first one creates the entry,
        // further ones find it known, and none reaches rendererDic_.
        if (anim) {
            const bool known = std::any_of(skeletonAnimDic_.begin(), skeletonAnimDic_.end(),
                                           [&](const SkeletonEntry& e) { return e.anim.lock() == anim; });
            if (known) continue;
            SkeletonEntry entry;
            entry.anim = anim;
            // The queue the skeleton draws at now: its renderer's material, else its first atlas material.
            std::shared_ptr<engine::Material> current = r->sharedMaterial();
            if (!current) {
                auto atlas = anim->AtlasMaterials();
                if (!atlas.empty()) current = atlas.front();
            }
            // Keeps the skeleton's own distance from 3000: a start queue of 3005 gives 5. It is
            // read once, before the copies are written, so later queues do not feed back into it.
            entry.skeletonOffset = current ? current->renderQueue() - 3000 : 0;
            if (anim->skeletonData) {
                entry.hasCopies = true;
                for (const auto& atlas : anim->skeletonData->atlases) {
                    if (!atlas) continue;
                    for (const auto& m : atlas->materials) {
                        // A material used by several atlases gets a single copy, because the
                        // override map holds one entry per atlas material.
                        if (m && entry.copies.find(m) == entry.copies.end()) entry.copies[m] = std::make_shared<engine::Material>(*m);
                    }
                }
            }
            skeletonAnimDic_.push_back(std::move(entry));
            continue;
        }
        // Shared empties the list before each push, so of three renderers the third alone remains.
        // ShareRegistry has to swap the slots now, so that the render step finds the registry's
        // copies in them.
        switch (mode_) {
            case Mode::Copies: break;
            case Mode::Shared: rendererDic_.clear(); break;
            case Mode::ShareRegistry: ShareMaterials(*r); break;
        }
        rendererDic_.push_back(r);
    }
}

void RenderQPanelFollower::OnWillRenderObject() {
    uikit::UIWidget* w = widget_.get();
    UIInvisibleWidget* self = selfwidget_.get();
    if (w == nullptr || self == nullptr || w->drawCall() == nullptr) return;
    const int q = w->drawCall()->renderQueue();
    // With offset 1, own depth 12 and reference depth 10 the step is 3, so a draw-call queue of
    // 3004 becomes 3007. Depths are read on each render, so a change shows at the next one.
    const int step = offset + self->depth() - w->depth();
    for (const auto& weak : rendererDic_) {
        auto r = weak.lock();
        if (!r || r->IsDestroyed()) continue;
        // The shared modes must not call materials(), which would give this renderer copies of its
        // own and cut it off from the shared ones.
        const auto& mats = mode_ == Mode::Copies ? r->materials() : r->sharedMaterials();
        for (const auto& m : mats) SetQueue(m.get(), q + step);
    }
    for (auto& e : skeletonAnimDic_) {
        auto anim = e.anim.lock();
        if (!anim || anim->IsDestroyed() || !e.hasCopies) continue;
        auto& overrides = anim->customMaterialOverride();
        for (const auto& [atlas, copy] : e.copies) {
            SetQueue(copy.get(), e.skeletonOffset + q + step);
            // Installed again on each render, so the copy returns if something else removed or
            // replaced the override.
            overrides[atlas] = copy;
        }
    }
}

void RenderQPanelFollower::OnDestroy() {
    // The override copies are this component's: out of the skeleton's map, then destroyed.
    for (auto& e : skeletonAnimDic_) {
        if (auto anim = e.anim.lock()) {
            auto& overrides = anim->customMaterialOverride();
            for (const auto& [atlas, copy] : e.copies) {
                auto it = overrides.find(atlas);
                // An override that someone else has put in the place of this copy is left alone.
                if (it != overrides.end() && it->second == copy) overrides.erase(it);
            }
        }
        // Runs even when the skeleton is already gone, since the copies belong to this component.
        for (const auto& [atlas, copy] : e.copies) {
            if (engine::Object::IsAlive(copy.get())) engine::DestroyImmediate(copy.get());
        }
        e.copies.clear();
    }
}

// ---- PSShareMatInstanceRenderQ

void PSShareMatInstanceRenderQ::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    RenderQPanelFollower::Deserialize(fields, context);
    context.Read(fields, "shareFlag", shareFlag);
}

const std::map<std::string, std::shared_ptr<engine::Material>>& PSShareMatInstanceRenderQ::renderShareMatInsDict() { return ShareDict(); }
const std::map<std::string, int>& PSShareMatInstanceRenderQ::counterRenderShareMatInsDict() { return ShareCounts(); }

void PSShareMatInstanceRenderQ::Start() {
    engine::GameObject* go = gameObject();
    if (go != nullptr) {
        // The reference widget's depth at set-up goes into every key made here.
        uikit::UIWidget* reference = nullptr;
        if (auto root = go->GetComponentInParent<UIInvisibleWidgetRoot>()) {
            reference = root.get();
        } else if (auto self = go->GetComponent<UIInvisibleWidget>()) {
            reference = self.get();
        }
        // Without a reference the 0 reaches no key, because the base Start stops before it shares
        // materials.
        setupDepth_ = reference != nullptr ? reference->depth() : 0;
    }
    // Has to come after setupDepth_ is set: the base Start calls ShareMaterials, which builds the
    // keys from it.
    RenderQPanelFollower::Start();
}

void PSShareMatInstanceRenderQ::ShareMaterials(engine::Renderer& renderer) {
    auto& dict = ShareDict();
    auto& counts = ShareCounts();
    std::vector<std::shared_ptr<engine::Material>> list;
    for (const auto& m : renderer.materials()) {
        if (!m) {
            // Empty slots stay in the list, so that the later materials keep their slot numbers.
            list.push_back(nullptr);
            continue;
        }
        // Flag "hall", material "glow" and depth 10 give "hall_glow&10". The first user's material
        // is the one copied, and later users of the key take on its look.
        std::string key = shareFlag + "_" + m->name() + "&" + std::to_string(setupDepth_);
        auto& shared = dict[key];
        if (!engine::Object::IsAlive(shared.get())) {
            shared = std::make_shared<engine::Material>(*m);
            counts[key] = 0;
        }
        list.push_back(shared);
        // Counted per slot: a renderer with the same material in two slots adds 2 and records the
        // key twice, which OnDestroy gives back one by one.
        ++counts[key];
        takenKeys_.push_back(std::move(key));
    }
    renderer.set_sharedMaterials(std::move(list));
}

void PSShareMatInstanceRenderQ::OnDestroy() {
    RenderQPanelFollower::OnDestroy();
    // Exactly the keys taken at set-up, whatever the reference depth is now.
    auto& dict = ShareDict();
    auto& counts = ShareCounts();
    for (const auto& key : takenKeys_) {
        auto it = counts.find(key);
        if (it == counts.end()) continue;
        // With a count of 3 and the key held twice here, the count drops to 1 and the copy lives
        // on for the other user.
        if (--it->second > 0) continue;
        counts.erase(it);
        if (auto d = dict.find(key); d != dict.end()) {
            if (engine::Object::IsAlive(d->second.get())) engine::DestroyImmediate(d->second.get());
            dict.erase(d);
        }
    }
    // Keeps a repeated call from counting the same slots down twice.
    takenKeys_.clear();
}
