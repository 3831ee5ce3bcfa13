/*
 * Loads the board's nodes from templates, keeps their references valid across copies and shows the
 * effect of a ball's contact. Loading runs through the base node first, then adds the references
 * of the derived type; a copy gets its pointers mapped to its own tree afterwards.
 * PlayContactEffect is the entry point at run time: the recharge node reads the power from the
 * board, the hole restarts its tweens, and the ring node runs a coroutine that shares its
 * remaining light time with later contacts.
 */
#include "minigames/VuzirBallNode.h"

#include "engine/ComponentFactory.h"
#include "engine/Debug.h"
#include "engine/GameObject.h"
#include "minigames/VuzirBallManager.h"

namespace VuzirBallGame {

namespace {

// Reads into an int that starts at the current value, so an absent field keeps its default. The
// range is checked on the int before the cast: with last = 4, a 4 passes and a 5 or a -1 is
// reported.
template <class E>
void ReadEnum(const nlohmann::json& fields, engine::TemplateContext& context, const char* field, E& out, int last) {
    int value = static_cast<int>(out);
    context.Read(fields, field, value);
    if (value < 0 || value > last) context.Fail(field, "out of the enumeration's range (0 to " + std::to_string(last) + ")");
    out = static_cast<E>(value);
}

// The pointer's own type picks the component type to resolve. An absent field leaves the pointer
// as it was.
template <class T>
void ReadRef(const nlohmann::json& fields, engine::TemplateContext& context, const char* field, T*& out) {
    if (auto it = fields.find(field); it != fields.end()) out = context.ResolveComponent<T>(*it);
}

// A referenced component that still lives, else nullptr.
template <class T>
T* Live(T* p) {
    return engine::Object::IsAlive(p) ? p : nullptr;
}

}  // namespace

void VuzirBallNode::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    engine::GameBehaviour::Deserialize(fields, context);
    ReadEnum(fields, context, "nodeType", nodeType, 4);
    // The upper limit follows kResultHoleCount, so result types must stay numbered without gaps up
    // to that count.
    ReadEnum(fields, context, "rewardResultType", rewardResultType, kResultHoleCount);
}

// The registered strings match what each class returns from TypeName; change both together.
void VuzirBallNode::RegisterComponents() {
    engine::ComponentFactory::Register<VuzirBallNode>("VuzirBallNode");
    engine::ComponentFactory::Register<VuzirBallRechargeNode>("VuzirBallRechargeNode");
    engine::ComponentFactory::Register<VuzirBallRewardHoleNode>("VuzirBallRewardHoleNode");
    engine::ComponentFactory::Register<VuzirBallSRingNode>("VuzirBallSRingNode");
}

// ---- recharge node ----

void VuzirBallRechargeNode::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    VuzirBallNode::Deserialize(fields, context);
    ReadRef(fields, context, "firstRingSp", firstRingSp);
    ReadRef(fields, context, "secondRingSp", secondRingSp);
    ReadRef(fields, context, "contactPar", contactPar);
}

// A copied node starts with the pointers of its source. Mapping them makes the copy drive its own
// sprites and particles and not those of the original.
void VuzirBallRechargeNode::RemapReferences(const engine::InstanceMap& map) {
    firstRingSp = map.Map(firstRingSp);
    secondRingSp = map.Map(secondRingSp);
    contactPar = map.Map(contactPar);
}

void VuzirBallRechargeNode::UpdateRechargeState() {
    // Without a board the power counts as 0, so the rings are shown empty. A power of 25 gives a
    // fill of 0.25.
    const int power = VuzirBallManager::IsValid() ? VuzirBallManager::Instance()->rechargePower : 0;
    const float fill = static_cast<float>(power) / 100.0f;
    if (uikit::UISprite* first = Live(firstRingSp)) {
        first->set_fillAmount(fill);
    } else {
        engine::Debug::LogError("VuzirBall Error: firstRingSp is null");
    }
    if (uikit::UISprite* second = Live(secondRingSp)) {
        second->set_fillAmount(fill);
    } else {
        engine::Debug::LogError("VuzirBall Error: secondRingSp is null");
    }
}

void VuzirBallRechargeNode::PlayContactEffect() {
    UpdateRechargeState();
    if (engine::ParticleSystem* particles = Live(contactPar)) particles->Play();
}

// ---- result hole ----

void VuzirBallRewardHoleNode::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    VuzirBallNode::Deserialize(fields, context);
    ReadRef(fields, context, "enterHolePar", enterHolePar);
    ReadRef(fields, context, "tween", tween);
    ReadRef(fields, context, "tweenEffect", tweenEffect);
    ReadRef(fields, context, "tweenPosEffect", tweenPosEffect);
}

void VuzirBallRewardHoleNode::RemapReferences(const engine::InstanceMap& map) {
    enterHolePar = map.Map(enterHolePar);
    tween = map.Map(tween);
    tweenEffect = map.Map(tweenEffect);
    tweenPosEffect = map.Map(tweenPosEffect);
}

void VuzirBallRewardHoleNode::PlayContactEffect() {
    if (engine::ParticleSystem* particles = Live(enterHolePar)) particles->Play();
    uikit::UITweener* tweens[] = {Live(tween), Live(tweenEffect), Live(tweenPosEffect)};
    for (uikit::UITweener* t : tweens) {
        if (t == nullptr) continue;
        // Rewinding first makes a second arrival replay the tween in full, even when the first run
        // is still going or has already ended.
        t->ResetToBeginning();
        t->PlayForward();
    }
}

// ---- ring node ----

void VuzirBallSRingNode::Deserialize(const nlohmann::json& fields, engine::TemplateContext& context) {
    VuzirBallNode::Deserialize(fields, context);
    context.Read(fields, "constShotDuration", constShotDuration);
}

void VuzirBallSRingNode::Start() {
    efGo = nullptr;
    efGoRef_.reset();
    if (gameObject()->childCount() > 0) {
        efGo = gameObject()->GetChild(0);
        // The weak reference is kept beside the raw pointer so that later code can tell whether
        // the child still exists before touching efGo.
        efGoRef_ = efGo->shared_from_this();
        efGo->SetActive(false);
    }
    displayEfCoro.reset();
}

void VuzirBallSRingNode::PlayContactEffect() {
    // The weak reference is tested before Live, so a pointer to a freed object is not passed on.
    engine::GameObject* light = efGoRef_.expired() ? nullptr : Live(efGo);
    if (light != nullptr && light->activeInHierarchy()) {
        // The running routine reads this field at its next tick, so a contact extends the light
        // without a second routine.
        dispareTime = constShotDuration;
        return;
    }
    // Reached with a running routine when the light is not active in the hierarchy, for example
    // under an inactive parent. A second routine would count the same time down twice as fast.
    if (displayEfCoro && !displayEfCoro->isDone()) return;
    displayEfCoro = StartCoroutine(DisplayEffect());
}

// With 0 left at the start, the first tick gives -0.1 and the light goes off after 0.1 s. A
// contact during that time sets 0.2, which the ticks take to 0.1 and then 0, so the light lasts
// two ticks from there.
engine::Routine VuzirBallSRingNode::DisplayEffect() {
    engine::GameObject* light = efGoRef_.expired() ? nullptr : Live(efGo);
    if (light == nullptr) {
        displayEfCoro.reset();
        co_return;
    }
    light->SetActive(true);
    while (true) {
        co_await engine::WaitForSeconds{0.1f};
        dispareTime -= 0.1f;
        if (dispareTime <= 0.0f) {
            // The child may have been destroyed during the wait, so it is checked again before
            // use.
            if (!efGoRef_.expired() && Live(efGo) != nullptr) efGo->SetActive(false);
            displayEfCoro.reset();
            co_return;
        }
    }
}

}  // namespace VuzirBallGame
